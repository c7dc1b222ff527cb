/* Compiled as C: the public header must build as C, and these calls pass
 * enumeration values the way a C caller can. */
#include "c_boundary.h"

vlrStatus ScaleFromC(const void *src, ptrdiff_t srcStride, int32_t srcWidth, int32_t srcHeight,
                     void *dst, ptrdiff_t dstStride, int32_t dstWidth, int32_t dstHeight,
                     int32_t bytesPerPixel, int fourth, int32_t threads)
{
    return vlrScaleImage(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth, dstHeight,
                         bytesPerPixel, (vlrFourthByte)fourth, threads);
}

const char *StatusTextFromC(int status)
{
    return vlrStatusText((vlrStatus)status);
}

vlrStatus ScaleNearestFromC(const vlrImage *src, const vlrImage *dst)
{
    vlrOptions options = VLR_OPTIONS_INIT;
    options.rounding = VLR_ROUND_NEAREST;
    return vlrScale(src, dst, &options);
}
