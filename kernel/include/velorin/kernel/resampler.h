// The area-averaging resampler, cell by cell.
//
// This is the plain form of the algorithm: every footprint edge and every
// candidate range is computed afresh for each cell, and the destination is
// visited column by column, top to bottom within a column.  The direct
// entry depends on that order, because its reads and writes go through the
// platform one pixel at a time and are observable (a source rectangle that
// overlaps the destination on one surface sees earlier writes).  It is also
// the reference that every faster route is tested against.
//
// Precision: positions are in 1/256 of a destination pixel.  A candidate's
// weight is ox * oy <= 256 * 256, the weights of one cell add up to 65536,
// so a lane sum stays below 255 * 65536 < 2^24 and fits any 32-bit
// accumulator.  Footprint edges are products of up to three factors below
// 2^31 and are formed in 128 bits, so extents of any size give the exact
// result instead of a wrapped one.
#ifndef VELORIN_KERNEL_RESAMPLER_H
#define VELORIN_KERNEL_RESAMPLER_H

#include <velorin/kernel/rounding.h>
#include <velorin/kernel/wide.h>
#include <algorithm>
#include <cstdint>
#include <limits>

namespace velorin::kernel {

// A rectangle as the scaling entries take it: origin and (signed) extent.
struct ScaleRect {
    int32_t x;
    int32_t y;
    int32_t w;
    int32_t h;
};

// A half-open pixel area in absolute coordinates.  64-bit so that "no
// limit" can be said without overflow in the arithmetic around it.
struct PixelArea {
    int64_t left;
    int64_t top;
    int64_t right;
    int64_t bottom;

    static constexpr PixelArea Unbounded()
    {
        constexpr int64_t big = std::numeric_limits<int64_t>::max() / 4;
        return {-big, -big, big, big};
    }
    static constexpr PixelArea Sized(int64_t width, int64_t height)
    {
        return {0, 0, std::max<int64_t>(width, 0), std::max<int64_t>(height, 0)};
    }
};

constexpr int kSubPixels = 256;              // units across one destination pixel
constexpr uint32_t kCellArea = 256u * 256u;  // weights of a fully covered cell
constexpr uint32_t kWhite = 255;             // what an unreadable source pixel counts as

// Left edge of source index s mapped into destination sub-pixel units:
// (256 * s * dstExtent) / srcExtent, truncated toward zero (256 * s fits
// a word; its product with the extent may not).
inline int64_t FootprintEdge(int64_t s, int64_t dstExtent, int64_t srcExtent)
{
    return DivideProduct(s * kSubPixels, dstExtent, srcExtent).quotient;
}

// First candidate of destination index d: (d * srcExtent) / dstExtent.
inline int64_t FirstCandidate(int64_t d, int64_t srcExtent, int64_t dstExtent)
{
    return d * srcExtent / dstExtent;
}

// Overlap of [a0, a1) and [b0, b1); zero or negative when they do not meet.
inline int64_t Overlap(int64_t a0, int64_t a1, int64_t b0, int64_t b1)
{
    return std::min(a1, b1) - std::max(a0, b0);
}

// Lane sums of one cell.
struct LaneSums {
    uint32_t lane[3] = {0, 0, 0};

    void Add(uint32_t value, uint32_t weight)
    {
        for (int k = 0; k < 3; ++k) {
            lane[k] += ((value >> (8 * k)) & 0xFFu) * weight;
        }
    }
    void AddUniform(uint32_t level, uint32_t weight)
    {
        for (uint32_t &sum : lane) {
            sum += level * weight;
        }
    }
    // Rounded to whole levels; lane 3 is always 0.  A sum is at most
    // 255 * 65536, so rounding up never passes 255.
    uint32_t Pack(Rounding rounding = Rounding::Down) const
    {
        const uint32_t bias = rounding == Rounding::Nearest ? kCellArea / 2 : 0u;
        uint32_t value = 0;
        for (int k = 0; k < 3; ++k) {
            value |= (((lane[k] + bias) >> 16) & 0xFFu) << (8 * k);
        }
        return value;
    }
};

// Index range [begin, end) of destination cells along one axis whose
// absolute position origin + index lies inside [lo, hi).
struct IndexRange {
    int64_t begin;
    int64_t end;
};

inline IndexRange CellsInside(int64_t origin, int64_t extent, int64_t lo, int64_t hi)
{
    return {std::max<int64_t>(0, lo - origin), std::min<int64_t>(extent, hi - origin)};
}

// Scales src onto dst.  read(x, y) gives the 32-bit pixel at absolute
// source coordinates; write(x, y, value) stores one at absolute
// destination coordinates.
//
// readable: where read may be called.  Source area outside it counts as
//   white and is added in one step per cell, so a rectangle far larger than
//   the bitmap behind it costs no more than the bitmap.
// writable: destination cells outside it are neither computed nor written.
//
// rounding: how each cell's sum becomes a level (down, as the surface
//   entries have it, unless asked).
//
// A zero source extent reads and writes nothing.  A negative one, with
// positive destination extents, gives footprints that cover nothing, so
// every cell comes out 0.
template <class Read, class Write>
void AreaAverage(const ScaleRect &src, const ScaleRect &dst, Read &&read, Write &&write,
                 const PixelArea &readable = PixelArea::Unbounded(),
                 const PixelArea &writable = PixelArea::Unbounded(),
                 Rounding rounding = Rounding::Down)
{
    if (dst.w <= 0 || dst.h <= 0 || src.w == 0 || src.h == 0) {
        return;
    }
    const int64_t wS = src.w, hS = src.h, wD = dst.w, hD = dst.h;

    // With positive extents the footprints tile the cell exactly, so what
    // the readable candidates do not cover is the unreadable (white) part.
    const uint32_t tiledWeight = (wS > 0 && hS > 0) ? kCellArea : 0;

    // Readable candidates, relative to the source origin.
    const int64_t readLeft = readable.left - src.x, readRight = readable.right - src.x;
    const int64_t readTop = readable.top - src.y, readBottom = readable.bottom - src.y;

    const IndexRange columns = CellsInside(dst.x, wD, writable.left, writable.right);
    const IndexRange rows = CellsInside(dst.y, hD, writable.top, writable.bottom);

    for (int64_t i = columns.begin; i < columns.end; ++i) {
        const int64_t cellLeft = kSubPixels * i, cellRight = cellLeft + kSubPixels;
        const int64_t sx0 = std::max(FirstCandidate(i, wS, wD), readLeft);
        const int64_t sx1 = std::min(FirstCandidate(i + 1, wS, wD), readRight - 1);

        for (int64_t j = rows.begin; j < rows.end; ++j) {
            const int64_t cellTop = kSubPixels * j, cellBottom = cellTop + kSubPixels;
            const int64_t sy0 = std::max(FirstCandidate(j, hS, hD), readTop);
            const int64_t sy1 = std::min(FirstCandidate(j + 1, hS, hD), readBottom - 1);

            LaneSums sums;
            uint32_t covered = 0;
            for (int64_t sx = sx0; sx <= sx1; ++sx) {
                const int64_t ox = Overlap(cellLeft, cellRight, FootprintEdge(sx, wD, wS),
                                           FootprintEdge(sx + 1, wD, wS));
                if (ox <= 0) {
                    continue;
                }
                for (int64_t sy = sy0; sy <= sy1; ++sy) {
                    const int64_t oy = Overlap(cellTop, cellBottom, FootprintEdge(sy, hD, hS),
                                               FootprintEdge(sy + 1, hD, hS));
                    if (oy <= 0) {
                        continue;
                    }
                    const auto weight = static_cast<uint32_t>(ox * oy);
                    sums.Add(
                        read(static_cast<int32_t>(src.x + sx), static_cast<int32_t>(src.y + sy)),
                        weight);
                    covered += weight;
                }
            }
            sums.AddUniform(kWhite, tiledWeight - covered);
            write(static_cast<int32_t>(dst.x + i), static_cast<int32_t>(dst.y + j),
                  sums.Pack(rounding));
        }
    }
}

}  // namespace velorin::kernel

#endif
