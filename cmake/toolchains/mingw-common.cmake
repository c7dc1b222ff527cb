# What the two MinGW-w64 toolchain files share.  The including file sets
# VELORIN_MINGW_TRIPLE (i686-w64-mingw32 or x86_64-w64-mingw32) and
# CMAKE_SYSTEM_PROCESSOR first.
#
# The -posix compilers: the -win32 thread model of Debian's default ones has
# no std::thread, which the kernel's strips run on.  libgcc, libstdc++ and
# winpthread are linked in statically, so that the DLLs and test programs
# need nothing but the system's own libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${VELORIN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELORIN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELORIN_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${VELORIN_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VELORIN_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${VELORIN_MINGW_TRIPLE}-objdump CACHE FILEPATH "")
set(CMAKE_DLLTOOL ${VELORIN_MINGW_TRIPLE}-dlltool CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${VELORIN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GCC for Windows may spill 32- and 64-byte vectors to stack slots aligned
# to less than their size, where an aligned move faults (GCC bug 54412).
# The assembler turns every aligned vector move into its unaligned twin,
# which costs nothing on aligned data.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine, in one prefix for both architectures kept
# in the build folder (a 64-bit prefix runs 32-bit programs too), quiet,
# and without the prompts for the .NET and HTML runtimes it would offer.
# Wine's drawing interface runs on the host C library's heap: its checker,
# preloaded and strict, aborts at the first free of a block that Wine wrote
# past, so a call that makes Wine overrun its own buffer fails in that case,
# every run, instead of aborting some runs much later.  (Without the
# checker the loader says so and goes on.)
set(VELORIN_WINEPREFIX "${CMAKE_SOURCE_DIR}/build/wine-prefix" CACHE PATH
  "The Wine prefix the Windows test programs run in")
set(CMAKE_CROSSCOMPILING_EMULATOR
  env WINEPREFIX=${VELORIN_WINEPREFIX} WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml="
  LD_PRELOAD=libc_malloc_debug.so.0 GLIBC_TUNABLES=glibc.malloc.check=3 wine)
