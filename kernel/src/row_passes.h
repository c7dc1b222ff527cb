// The two passes of the separable route, one implementation per
// instruction set.  A route's vertical pass writes the intermediate row
// in whatever form its horizontal pass reads; the words that come out are
// the same for every route.
#ifndef VELORIN_KERNEL_ROW_PASSES_H
#define VELORIN_KERNEL_ROW_PASSES_H

#include <velorin/kernel/area_scale.h>

#include <cstdint>

#include "axis_table.h"

namespace velorin::kernel {

// Vertical pass for one destination row: for each source column of
// [spanBegin, spanEnd), the overlap-weighted sum of the given source rows,
// four 16-bit lanes a column, into out.  With accumulate, the sums are added
// to what out holds, so a long run of rows can be taken a few at a time;
// 16-bit sums stay exact however they are split, since a cell's row
// overlaps add up to at most 256.
using VerticalPass = void (*)(const uint32_t *const *rows, const uint16_t *weights, int32_t count,
                              int32_t spanBegin, int32_t spanEnd, bool accumulate, uint16_t *out);

// Horizontal pass for one destination row: every visible cell of columns,
// from the intermediate row (indexed from columns.spanBegin) and the row's
// readable vertical coverage; writes columns.cells words to out.
using HorizontalPass = void (*)(const uint16_t *sums, const AxisTable &columns, uint32_t rowCovered,
                                bool keepLane3, uint32_t *out);

// Both passes at once for a whole-number halving on both axes, fully
// readable: every cell is a 2 x 2 block with weights of 128 x 128, so its
// sum shifted down by 16 is the four pixels' lane sum shifted down by 2.
// top and bottom point at the block row's first source column.
using HalvingPass = void (*)(const uint32_t *top, const uint32_t *bottom, int32_t cells,
                             bool keepLane3, uint32_t *out);

// Pixels of 1 or 3 bytes to 32-bit words (lane k from byte k, the rest 0)
// for columns [begin, end) of a row, into out[begin .. end); and back.
using WidenPass = void (*)(const uint8_t *row, int32_t bytesPerPixel, int32_t begin, int32_t end,
                           uint32_t *out);
using NarrowPass = void (*)(const uint32_t *words, int32_t count, int32_t bytesPerPixel,
                            uint8_t *out);

struct RowPasses {
    VerticalPass vertical;
    HorizontalPass horizontal;
    HalvingPass halving;
    WidenPass widen;
    NarrowPass narrow;
};

// The portable widening and narrowing, which the vector routes use for
// what their wide steps leave over.
void WidenScalar(const uint8_t *row, int32_t bytesPerPixel, int32_t begin, int32_t end,
                 uint32_t *out);
void NarrowScalar(const uint32_t *words, int32_t count, int32_t bytesPerPixel, uint8_t *out);

RowPasses ScalarPasses();
RowPasses Sse2Passes();
RowPasses Avx2Passes();

// What unreadable (white) area adds to each lane of a cell whose readable
// part is columnCovered x rowCovered units.
inline uint32_t WhiteContribution(uint32_t columnCovered, uint32_t rowCovered)
{
    return kWhite * (kCellArea - columnCovered * rowCovered);
}

// Lanes 0-2 of a sum shifted down to whole levels, lane 3 cleared unless
// kept.
inline uint32_t ClearLane3Unless(uint32_t pixel, bool keepLane3)
{
    return keepLane3 ? pixel : pixel & 0x00FFFFFFu;
}

}  // namespace velorin::kernel

#endif
