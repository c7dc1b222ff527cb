# 64-bit ARM Linux with Debian's cross compiler (g++-aarch64-linux-gnu);
# the test programs run under qemu's user-mode emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VELORIN_ARM64_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${VELORIN_ARM64_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VELORIN_ARM64_TRIPLE}-g++)
set(CMAKE_AR ${VELORIN_ARM64_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VELORIN_ARM64_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${VELORIN_ARM64_TRIPLE}-objdump CACHE FILEPATH "")
set(CMAKE_NM ${VELORIN_ARM64_TRIPLE}-nm CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${VELORIN_ARM64_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# AArch64 GCC fuses a multiply and an add into one rounding by default;
# float results must be the bytes the other architectures give.  The root
# CMakeLists.txt says so too, but only for the project's own targets.
set(CMAKE_C_FLAGS_INIT "-ffp-contract=off")
set(CMAKE_CXX_FLAGS_INIT "-ffp-contract=off")

# The test programs run under qemu, named here rather than left to a
# binfmt registration the machine may lack, with the target's libraries
# from the cross toolchain.  VELORIN_ARM64_CPU picks the processor model:
# cortex-a72 (plain ARMv8-A NEON, the Raspberry Pi 4's) or max (every
# extension qemu knows, dot products among them).
set(VELORIN_ARM64_CPU cortex-a72 CACHE STRING "The processor qemu emulates for the tests")
#
# The guest's library path is the toolchain's too: where the arm64 C
# library is also installed for the machine (libc6:arm64, which the arm64
# packages' build pulls in), the toolchain's loader would otherwise find
# that one through the machine's loader cache, and a loader and a C
# library of two builds hang the first thread a program starts.
find_program(VELORIN_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64 REQUIRED)
set(VELORIN_QEMU_GUEST
  -L /usr/${VELORIN_ARM64_TRIPLE} -E LD_LIBRARY_PATH=/usr/${VELORIN_ARM64_TRIPLE}/lib)
set(CMAKE_CROSSCOMPILING_EMULATOR
  ${VELORIN_QEMU_AARCH64} ${VELORIN_QEMU_GUEST} -cpu ${VELORIN_ARM64_CPU})
