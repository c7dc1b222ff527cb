// The passes of the separable route and its shortcuts, one implementation
// per instruction set.  A route's vertical pass writes the intermediate row
// in whatever form its horizontal passes read; the bytes that come out are
// the same for every route.
//
// Rows are bytes, each byte one 8-bit channel.  The vertical pass does not
// care how many channels a pixel has: it sums byte by byte, so that the
// intermediate row holds, for every source column, one 16-bit sum a
// channel ("lanes": 1, 3 or 4), channels of a column side by side.
#ifndef VELORIN_KERNEL_ROW_PASSES_H
#define VELORIN_KERNEL_ROW_PASSES_H

#include <velorin/kernel/area_scale.h>

#include <cstddef>
#include <cstdint>

#include "axis_table.h"

namespace velorin::kernel {

// How a cell's sum becomes a level, and what lane 3 gets.
struct CellFinish {
    uint32_t roundingBias;  // 0 (round down) or 32768 (to nearest, ties up)
    bool keepLane3;         // 4-byte pixels: average lane 3 (else write 0)
};

inline CellFinish FinishFor(const ScaleOptions &options)
{
    return {options.rounding == Rounding::Nearest ? kCellArea / 2 : 0u, options.averageFourthLane};
}

// Vertical pass for one destination row: for each of `bytes` bytes of the
// given source rows (each pointing at the strip's first byte), the
// overlap-weighted sum into out.  With accumulate, the sums are added to
// what out holds, so a long run of rows can be taken a few at a time;
// 16-bit sums stay exact however they are split, since a cell's row
// overlaps add up to at most 256.
using VerticalPass = void (*)(const uint8_t *const *rows, const uint16_t *weights, int32_t count,
                              int32_t bytes, bool accumulate, uint16_t *out);

// Horizontal pass for one destination row: every cell of columns, from the
// intermediate row (indexed from columns.spanBegin) and the row's readable
// vertical coverage.  One lane: columns.cells bytes to out.  Three and four
// lanes: columns.cells 32-bit words to out (lane 3 of three-lane words is
// anything), which must be aligned for words.
using HorizontalPass = void (*)(const uint16_t *sums, const AxisTable &columns, uint32_t rowCovered,
                                const CellFinish &finish, void *out);

// The horizontal pass alone, over one source row: for every cell the lane
// sums h = sum of overlap x byte (at most 65280), stored as h - 32768 in 16
// bits, as many a cell as the pixel has lanes.  The intermediate row is the
// vertical pass of that one row with weight 1.  Only for tables whose
// cells are all wholly readable.
using HorizontalSumsPass = void (*)(const uint16_t *sums, const AxisTable &columns, int16_t *out);

// The same sums straight from a source row's bytes (row points at its
// column 0; columns [0, readable) may be read), skipping the vertical
// pass.  Returns false, doing nothing, where the route has no such pass
// for the table.
using HorizontalBytesPass = bool (*)(const uint8_t *row, int32_t readable, const AxisTable &columns,
                                     int16_t *out);

// A destination row of `cells` pixels of 1, 3 or 4 bytes from two rows of
// such sums: each lane (wa * a + wb * b + correction) >> 16, where the
// correction takes the 32768s back out and adds the white part and the
// rounding.  Lane 3 of four-byte pixels is written 0 unless kept.
using BlendPass = void (*)(const int16_t *a, const int16_t *b, uint32_t wa, uint32_t wb,
                           uint32_t correction, int32_t cells, int32_t bytesPerPixel,
                           bool keepLane3, uint8_t *out);

// Both passes at once for a whole-number halving on both axes, fully
// readable: every cell is a 2 x 2 block with weights of 128 x 128, so its
// sum shifted down by 16 is the four pixels' lane sum shifted down by 2
// (after adding 2 when rounding to nearest).  top and bottom point at the
// block row's first source byte; out at the first cell's byte.
using HalvingPass = void (*)(const uint8_t *top, const uint8_t *bottom, int32_t cells,
                             const CellFinish &finish, uint8_t *out);

// Pixels copied `factor` times each along the row: out gets `cells` pixels,
// the first being copy number `phase` (0 <= phase < factor) of in[0].  Lane
// 3 of four-byte pixels is cleared unless kept.  With factor 1 this is a
// copy.
using ReplicatePass = void (*)(const uint8_t *in, int32_t factor, int32_t phase, int32_t cells,
                               bool keepLane3, uint8_t *out);

// 32-bit words to pixels of 3 (or 4) bytes.
using NarrowPass = void (*)(const uint32_t *words, int32_t count, int32_t bytesPerPixel,
                            uint8_t *out);

struct LayoutPasses {
    HorizontalPass horizontal;
    HorizontalSumsPass horizontalSums;
    HorizontalBytesPass horizontalBytes;
    HalvingPass halving;
    ReplicatePass replicate;
};

struct RowPasses {
    VerticalPass vertical;
    BlendPass blend;
    LayoutPasses one;    // 1 byte a pixel
    LayoutPasses three;  // 3 bytes a pixel
    LayoutPasses four;   // 4 bytes a pixel
    NarrowPass narrow;

    const LayoutPasses &For(int32_t bytesPerPixel) const
    {
        return bytesPerPixel == 1 ? one : bytesPerPixel == 3 ? three : four;
    }
};

// The portable pieces, which the vector routes use for what their wide
// steps leave over.
void NarrowScalar(const uint32_t *words, int32_t count, int32_t bytesPerPixel, uint8_t *out);
void HalvingScalar(const uint8_t *top, const uint8_t *bottom, int32_t cells, int32_t bytesPerPixel,
                   const CellFinish &finish, uint8_t *out);
void ReplicateScalar(const uint8_t *in, int32_t bytesPerPixel, int32_t factor, int32_t phase,
                     int32_t cells, bool keepLane3, uint8_t *out);
void BlendScalar(const int16_t *a, const int16_t *b, uint32_t wa, uint32_t wb, uint32_t correction,
                 int32_t cells, int32_t bytesPerPixel, bool keepLane3, uint8_t *out);

// No HorizontalBytesPass for the table.
bool NoHorizontalBytes(const uint8_t *row, int32_t readable, const AxisTable &columns,
                       int16_t *out);

// Cells [begin, end) of HorizontalBytesPass, a byte at a time.
void CellSumsFromBytes(const uint8_t *row, const AxisTable &columns, int32_t lanes, int32_t begin,
                       int32_t end, int16_t *out);

// Cells [begin, end) of HorizontalSumsPass from an intermediate row whose
// sums are kept biased by -32768 (the vector routes) or not.
void CellSumsScalar(const uint16_t *sums, const AxisTable &columns, int32_t lanes, bool biased,
                    int32_t begin, int32_t end, int16_t *out);

RowPasses ScalarPasses();
RowPasses Sse2Passes();
RowPasses Avx2Passes();
RowPasses NeonPasses();  // AArch64 builds only

// The route whose passes a request runs: Best is the best this processor
// runs, a route it cannot run gets the portable passes, and AVX-512 (for
// which these passes have no form of their own) gets AVX2's.
Route RouteToRun(Route requested);

// Whether the horizontal passes' cells must go through a row of words
// (then NarrowPass) to reach rows of bytesPerPixel bytes at `bytes`, each
// `stride` bytes after the last: three-byte pixels, and four-byte ones
// whose words would not be aligned.
inline bool WritesViaWords(int32_t bytesPerPixel, const uint8_t *bytes, ptrdiff_t stride)
{
    return bytesPerPixel == 3 ||
           (bytesPerPixel == 4 && (reinterpret_cast<uintptr_t>(bytes) % alignof(uint32_t) != 0 ||
                                   stride % ptrdiff_t(sizeof(uint32_t)) != 0));
}

// The passes of RouteToRun(requested).
RowPasses PassesFor(Route requested);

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
