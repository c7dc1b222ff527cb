# 32-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-i686-posix).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VELORIN_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
# The compiler's default x87 arithmetic keeps extra precision in registers,
# which breaks the bit-identical double sums every route must give; SSE2
# rounds each operation as the 64-bit build does.  With it GCC also
# realigns the stack where a function needs 32-byte vectors, since a
# caller on this system promises only 4 bytes.
string(APPEND CMAKE_C_FLAGS_INIT " -msse2 -mfpmath=sse")
string(APPEND CMAKE_CXX_FLAGS_INIT " -msse2 -mfpmath=sse")
