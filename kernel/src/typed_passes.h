// The passes of the typed kernel, one implementation per pixel type and
// instruction set (typed_<type>_<set>.cpp).  The driver (typed_scale.cpp)
// and the stream (typed_stream.cpp) know only this interface: they walk
// the axis tables, and a CellAverager does the arithmetic of one format.
#ifndef VELORIN_KERNEL_TYPED_PASSES_H
#define VELORIN_KERNEL_TYPED_PASSES_H

#include <velorin/kernel/area_scale.h>
#include <velorin/kernel/pixel_format.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "axis_table.h"

namespace velorin::kernel {

// Largest size of one cell's running sums (four channels of 64 bits).
constexpr size_t kCellSumBytes = 32;

class CellAverager {
public:
    virtual ~CellAverager() = default;

    // Bytes of vertical sums one source column takes.  Sums are 4- or
    // 8-byte words; the buffers given to the passes are 8-byte aligned.
    virtual size_t SumBytesPerColumn() const = 0;

    // Vertical pass: for source columns [begin, end) of one row (row points
    // at the row's first pixel), sums[x - begin] = (first ? 0 : sums[x -
    // begin]) + weight * v(x).  weight is an overlap in 1/256 units, never 0.
    virtual void AddRow(const uint8_t *row, uint32_t weight, int32_t begin, int32_t end, bool first,
                        void *sums) const = 0;

    // Horizontal pass and rounding: cells [cellBegin, cellEnd) of columns,
    // whose runs lie inside the summed columns starting at sumsBegin;
    // writes their pixels from out on.
    virtual void FinishCells(const void *sums, int32_t sumsBegin, const AxisTable &columns,
                             int32_t cellBegin, int32_t cellEnd, uint8_t *out) const = 0;

    // For one cell wider than a strip: adds the part of its run inside
    // [begin, end) (summed columns from sumsBegin) to its running sums
    // (set to 0 first when first), in increasing column order.
    virtual void SumCellPart(const void *sums, int32_t sumsBegin, const AxisTable &columns,
                             int32_t cell, int32_t begin, int32_t end, bool first,
                             void *cellSums) const = 0;
    // Rounds a cell's running sums into its pixel.
    virtual void FinishCell(const void *cellSums, uint8_t *out) const = 0;
};

// The portable passes of each pixel type (typed_u8_scalar.cpp, ...).
std::unique_ptr<CellAverager> ScalarAveragerU8(Layout layout, const AveragingRules &rules);
std::unique_ptr<CellAverager> ScalarAveragerU16(Layout layout, const AveragingRules &rules);
std::unique_ptr<CellAverager> ScalarAveragerF32(Layout layout, const AveragingRules &rules);

// The passes for a format on a route (routes without passes of their own
// for a format use the portable ones).
std::unique_ptr<CellAverager> AveragerFor(const PixelFormat &format, const AveragingRules &rules,
                                          Route route);

}  // namespace velorin::kernel

#endif
