/* Compiled as C: the values pass the boundary the way a C caller's do. */
#include "c_calls.h"

int FuzzScaleFromC(const void *src, ptrdiff_t srcStride, int32_t srcWidth, int32_t srcHeight,
                   void *dst, ptrdiff_t dstStride, int32_t dstWidth, int32_t dstHeight,
                   int32_t bytesPerPixel, int fourth, int32_t threads)
{
    return (int)vlrScaleImage(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth,
                              dstHeight, bytesPerPixel, (vlrFourthByte)fourth, threads);
}

const char *FuzzStatusTextFromC(int status)
{
    return vlrStatusText((vlrStatus)status);
}
