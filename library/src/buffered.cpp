// The buffered entry: both bitmaps copied into memory, scaled there, and
// the destination written back in one transfer.
#include <velorin/velorin.h>

#include "resampler.h"
#include "snapshot.h"

namespace {

void ResampleBetweenSnapshots(const velorin::PixelSnapshot &dstPixels,
                              const velorin::ScaleRect &dst,
                              const velorin::PixelSnapshot &srcPixels,
                              const velorin::ScaleRect &src)
{
    const int64_t srcStride = srcPixels.width, dstStride = dstPixels.width;
    const uint32_t *srcWords = srcPixels.words;
    uint32_t *dstWords = dstPixels.words;
    velorin::AreaAverage(
        src, dst, [=](int32_t x, int32_t y) { return srcWords[y * srcStride + x]; },
        [=](int32_t x, int32_t y, uint32_t value) { dstWords[y * dstStride + x] = value; },
        velorin::PixelArea::Sized(srcPixels.width, srcPixels.height),
        velorin::PixelArea::Sized(dstPixels.width, dstPixels.height));
}

}  // namespace

extern "C" void vlrStretchBltFast(HDC hdcDest, int32_t xDest, int32_t yDest, int32_t wDest,
                                  int32_t hDest, HDC hdcSrc, int32_t xSrc, int32_t ySrc,
                                  int32_t wSrc, int32_t hSrc) noexcept
{
    // The destination is taken first; both are taken before any pixel is
    // computed, so a surface that is both source and destination is read
    // as it was when the call began.
    BITMAP record{};
    const velorin::OwnedSnapshot dstPixels(velorin::SnapshotSurface(hdcDest, &record));
    if (!dstPixels) {
        return;
    }
    const velorin::OwnedSnapshot srcPixels(velorin::SnapshotSurface(hdcSrc, &record));
    if (!srcPixels) {
        return;
    }
    ResampleBetweenSnapshots(dstPixels.get(), {xDest, yDest, wDest, hDest}, srcPixels.get(),
                             {xSrc, ySrc, wSrc, hSrc});
    velorin::WriteBackSnapshot(dstPixels.get(), hdcDest);
}
