// The buffered entry: both bitmaps copied into memory, scaled there, and
// the destination written back in one transfer.
#include <velorin/velorin.h>

#include <velorin/kernel/area_scale.h>
#include "snapshot.h"

namespace {

velorin::kernel::ConstImage32 ReadView(const velorin::PixelSnapshot &snapshot)
{
    return {snapshot.words, snapshot.width, snapshot.width, snapshot.height};
}

velorin::kernel::Image32 WriteView(const velorin::PixelSnapshot &snapshot)
{
    return {snapshot.words, snapshot.width, snapshot.width, snapshot.height};
}

}  // namespace

extern "C" void VELORIN_CALL vlrStretchBltFast(HDC hdcDest, int32_t xDest, int32_t yDest,
                                               int32_t wDest, int32_t hDest, HDC hdcSrc,
                                               int32_t xSrc, int32_t ySrc, int32_t wSrc,
                                               int32_t hSrc) noexcept
{
    // The destination is taken first; both are taken before any pixel is
    // computed, so a surface that is both source and destination is read
    // as it was when the call began.
    // The snapshots' bitmap records are not needed here: the sizes travel
    // with the snapshots.
    const velorin::OwnedSnapshot dstPixels(velorin::SnapshotSurface(hdcDest, nullptr));
    if (!dstPixels) {
        return;
    }
    const velorin::OwnedSnapshot srcPixels(velorin::SnapshotSurface(hdcSrc, nullptr));
    if (!srcPixels) {
        return;
    }
    // No exception may leave the library: a failure to get the kernel's
    // tables leaves the destination as it was.
    try {
        velorin::kernel::ScaleArea(ReadView(srcPixels.Get()), {xSrc, ySrc, wSrc, hSrc},
                                   WriteView(dstPixels.Get()), {xDest, yDest, wDest, hDest});
    } catch (...) {
        return;
    }
    velorin::WriteBackSnapshot(dstPixels.Get(), hdcDest);
}
