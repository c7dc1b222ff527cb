// Area averaging between two images in memory, by a separable route that
// gives, byte for byte, what the cell-by-cell resampler gives.
//
// Why separable works: a candidate's weight is ox * oy, the product of its
// horizontal and vertical overlaps with the cell, so a cell's lane sum is
//   sum over rows sy of oy * (sum over columns sx of ox * v(sx, sy))
// and either sum can be taken first.  In general the vertical one is taken
// first, once per destination row and source column, then the horizontal
// one per cell.  Where rows are enlarged, each destination row draws from
// at most two source rows, and the horizontal sums are taken first, once
// per source row, then blended.
//
// Precision budget, per lane:
//  - sums along one axis: the overlaps of one cell along an axis add up to
//    at most 256, so such a sum is at most 255 * 256 = 65280 and is exact
//    in 16 bits;
//  - both axes: at most 65280 * 256 < 2^24, exact in 32 bits;
//  - the result is the sum shifted right by 16, as the cell loop forms it.
// Source area outside the readable image adds 255 (white) for every unit
// of area it covers, exactly as the cell loop counts it.
//
// Shortcuts give the same bytes with less work: where every cell lies
// inside one source pixel (a same-size copy or a whole-number enlargement)
// pixels are copied; where every cell is a 2 x 2 block, the four are added
// at once.  Every pass works on the bytes of the images' own layout (1, 3
// or 4 bytes a pixel), one channel a lane.
#ifndef VELORIN_KERNEL_AREA_SCALE_H
#define VELORIN_KERNEL_AREA_SCALE_H

#include <cstddef>
#include <cstdint>

#include "resampler.h"

namespace velorin::kernel {

struct ConstImage32 {
    const uint32_t *pixels;
    ptrdiff_t stride;  // in pixels
    int32_t width;
    int32_t height;
};

struct Image32 {
    uint32_t *pixels;
    ptrdiff_t stride;  // in pixels
    int32_t width;
    int32_t height;
};

// An image of 1, 3 or 4 bytes a pixel, each byte one 8-bit channel, rows
// `stride` bytes apart.  Channel k is averaged as lane k; a pixel of fewer
// than four bytes reads its missing lanes as 0 and never stores them.
struct ConstPixelRows {
    const uint8_t *bytes;
    ptrdiff_t stride;  // in bytes
    int32_t width;
    int32_t height;
    int32_t bytesPerPixel;
};

struct PixelRows {
    uint8_t *bytes;
    ptrdiff_t stride;  // in bytes
    int32_t width;
    int32_t height;
    int32_t bytesPerPixel;
};

// Which code computes the passes.  Every route gives identical words.
// Avx512 (AVX-512 F, BW, VL, VBMI and VNNI beside AVX2) has passes of its own only
// where they pay: elsewhere it runs the AVX2 passes.  Neon is AArch64's
// Advanced SIMD, which every ARMv8-A processor has.
enum class Route {
    Best,
    Scalar,
    Sse2,
    Avx2,
    Avx512,
    Neon
};

// Whether this build and this processor can run a route.
bool RouteAvailable(Route route);

// Whether this build holds the route's code, whatever the processor.
bool RouteCompiledIn(Route route);

// The route Best stands for here.
Route BestRoute();

// The route a request runs here: Best's, the route itself where this build
// and processor run it, else Scalar.
Route ResolveRoute(Route requested);

const char *RouteName(Route route);

struct ScaleOptions {
    int threads = 0;  // 0: as many as pay off, up to the processors available
    Route route = Route::Best;
    bool averageFourthLane = false;  // false: lane 3 is written 0
    // How each cell's sum becomes a level: Rounding::Down (the surface
    // entries' rule) or Rounding::Nearest, (sum + 32768) >> 16.  Every
    // route and shortcut gives the resampler's bytes for either.
    Rounding rounding = Rounding::Down;
    // Source columns a strip of columns may span; 0: kStripColumns.  Rows
    // wider than that are scaled a strip of columns at a time, so that the
    // working memory does not grow with the width (see WorkingBytesBound).
    // The result is the same for every value.
    int32_t stripColumns = 0;
};

// The default strip: at most this many source columns, and a quarter as
// many destination columns.
constexpr int32_t kStripColumns = 32768;

// What a call allocates at most, beyond the two images (and the stacks of
// its helper threads), with the default strips: per thread, the
// intermediate sums and working rows of one strip; per call, the strip's
// tables.  Widths are the source's and destination's in pixels.
constexpr uint64_t WorkingBytesBound(uint64_t srcWidth, uint64_t dstWidth, uint64_t threads)
{
    const uint64_t columns = srcWidth < kStripColumns ? srcWidth : kStripColumns;
    const uint64_t cells = dstWidth < kStripColumns / 4 ? dstWidth : kStripColumns / 4;
    return 4096 + threads * (1024 + 72 * columns + 24 * cells) + 16 * columns + 96 * cells;
}

// Scales srcRect of src onto dstRect of dst.  Source pixels outside src
// count as white; destination cells outside dst are not written; other
// destination pixels are not touched.  A zero source extent writes
// nothing, a negative one (with positive destination extents) writes 0.
// Throws std::bad_alloc when its tables cannot be had, before it writes.
void ScaleArea(const ConstImage32 &src, const ScaleRect &srcRect, const Image32 &dst,
               const ScaleRect &dstRect, const ScaleOptions &options = {});

// The same for images of 1, 3 or 4 bytes a pixel (both of one layout).
// Rows need no alignment.
void ScaleArea(const ConstPixelRows &src, const ScaleRect &srcRect, const PixelRows &dst,
               const ScaleRect &dstRect, const ScaleOptions &options = {});

}  // namespace velorin::kernel

#endif
