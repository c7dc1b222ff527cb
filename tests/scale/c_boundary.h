// Calls made from C, where an enumeration argument may carry any value of
// its integer type.  Forming such a value in C++ would itself be undefined,
// so the tests of unknown fourth-byte rules and statuses go through here.
#ifndef VELORIN_TESTS_SCALE_C_BOUNDARY_H
#define VELORIN_TESTS_SCALE_C_BOUNDARY_H

#include <velorin/scale.h>

#ifdef __cplusplus
extern "C" {
#endif

vlrStatus ScaleFromC(const void *src, ptrdiff_t srcStride, int32_t srcWidth, int32_t srcHeight,
                     void *dst, ptrdiff_t dstStride, int32_t dstWidth, int32_t dstHeight,
                     int32_t bytesPerPixel, int fourth, int32_t threads);

const char *StatusTextFromC(int status);

/* vlrScale with options made by VLR_OPTIONS_INIT in C, then set to round
 * to nearest. */
vlrStatus ScaleNearestFromC(const vlrImage *src, const vlrImage *dst);

#ifdef __cplusplus
}
#endif

#endif
