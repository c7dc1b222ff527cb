// Per-axis tables of the separable route: for every visible destination
// cell, the run of readable source indices it draws from and their
// overlaps in 1/256 units.  Built once per call and axis.
#ifndef VELORIN_KERNEL_AXIS_TABLE_H
#define VELORIN_KERNEL_AXIS_TABLE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velorin::kernel {

struct AxisTable {
    int64_t firstCell = 0;  // absolute destination index of the first visible cell
    int32_t cells = 0;      // visible cells
    // Source indices any cell draws from: [spanBegin, spanEnd), absolute.
    int32_t spanBegin = 0;
    int32_t spanEnd = 0;
    // Per cell: first source index, how many, where its overlaps start, and
    // their sum (256 when the whole cell is readable).
    std::vector<int32_t> first;
    std::vector<int32_t> count;
    std::vector<uint32_t> offset;
    std::vector<uint32_t> covered;
    std::vector<uint16_t> weights;

    // The same overlaps laid out for the vector passes, when no cell has
    // more than kMaxFixedTaps candidates: every cell padded with zero
    // overlaps to `taps` candidates (an even number), each pair of overlaps
    // as one 32-bit word repeated four times, ready for pmaddwd.  Cells go
    // in twos, their blocks side by side for each pair of candidates, so
    // that one 256-bit load serves two cells (see PairedWeightsAt).  A
    // padded run reads up to taps columns past its first, so the
    // intermediate row keeps that many spare columns.
    int32_t taps = 0;
    std::vector<int32_t> pairedWeights;

    // Whether every cell reads the next `taps` sources after the previous
    // cell's, with the same overlaps: a whole-number reduction by taps.
    // The passes can then stream through the intermediate row.
    bool regular = false;
};

// Where the four repeated words of candidate pair p of cell c start.
inline size_t PairedWeightsIndex(int32_t taps, int32_t c, int32_t p)
{
    const size_t pairs = size_t(taps / 2);
    return ((size_t(c / 2) * pairs + size_t(p)) * 2 + size_t(c % 2)) * 4;
}

inline const int32_t *PairedWeightsAt(const AxisTable &table, int32_t c, int32_t p)
{
    return table.pairedWeights.data() + PairedWeightsIndex(table.taps, c, p);
}

constexpr int32_t kMaxFixedTaps = 16;

// One axis: the source rectangle's origin and extent (extent > 0), the
// destination's (extent > 0), the readable source indices [readBegin,
// readEnd) and the writable destination indices [writeBegin, writeEnd).
AxisTable BuildAxisTable(int64_t srcOrigin, int64_t srcExtent, int64_t dstOrigin, int64_t dstExtent,
                         int64_t readBegin, int64_t readEnd, int64_t writeBegin, int64_t writeEnd);

}  // namespace velorin::kernel

#endif
