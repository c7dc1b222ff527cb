// The direct entry: the resampler bound to the platform's single-pixel
// read and write, and whole-number ratios handed to its stretching copy.
#include <velorin/velorin.h>

#include <velorin/kernel/resampler.h>
#include "surface_bounds.h"
#include "whole_ratio.h"

namespace {

int32_t ResampleThroughPixels(HDC hdcDest, const velorin::kernel::ScaleRect &dst, HDC hdcSrc,
                              const velorin::kernel::ScaleRect &src)
{
    // A pixel the platform cannot read answers CLR_INVALID, whose three low
    // lanes are 255: white.  Reading only inside the source bitmap and
    // letting the resampler add the rest as white gives the same sums
    // without one platform call per missing pixel.
    velorin::kernel::AreaAverage(
        src, dst, [hdcSrc](int32_t x, int32_t y) { return GetPixel(hdcSrc, x, y); },
        [hdcDest](int32_t x, int32_t y, uint32_t value) { SetPixelV(hdcDest, x, y, value); },
        velorin::SurfaceArea(hdcSrc), velorin::SurfaceArea(hdcDest));
    return 1;
}

}  // namespace

extern "C" int32_t VELORIN_CALL vlrStretchBlt(HDC hdcDest, int32_t xDest, int32_t yDest,
                                              int32_t wDest, int32_t hDest, HDC hdcSrc,
                                              int32_t xSrc, int32_t ySrc, int32_t wSrc,
                                              int32_t hSrc) noexcept
{
    // The heights are only tested when the widths pass.
    if (velorin::IsWholeRatio(wDest, wSrc) && velorin::IsWholeRatio(hDest, hSrc)) {
        return StretchBlt(hdcDest, xDest, yDest, wDest, hDest, hdcSrc, xSrc, ySrc, wSrc, hSrc,
                          SRCCOPY);
    }
    return ResampleThroughPixels(hdcDest, {xDest, yDest, wDest, hDest}, hdcSrc,
                                 {xSrc, ySrc, wSrc, hSrc});
}
