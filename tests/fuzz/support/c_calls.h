// Calls made from C, where an enumeration argument may carry any value of
// its integer type; forming such a value in C++ would itself be undefined.
#ifndef VELORIN_TESTS_FUZZ_C_CALLS_H
#define VELORIN_TESTS_FUZZ_C_CALLS_H

#include <velorin/scale.h>

#ifdef __cplusplus
extern "C" {
#endif

int FuzzScaleFromC(const void *src, ptrdiff_t srcStride, int32_t srcWidth, int32_t srcHeight,
                   void *dst, ptrdiff_t dstStride, int32_t dstWidth, int32_t dstHeight,
                   int32_t bytesPerPixel, int fourth, int32_t threads);

const char *FuzzStatusTextFromC(int status);

#ifdef __cplusplus
}
#endif

#endif
