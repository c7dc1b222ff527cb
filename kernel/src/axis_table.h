// Per-axis tables of the separable route: for every visible destination
// cell, the run of readable source indices it draws from and their
// overlaps in 1/256 units.  Built once per call and axis.
#ifndef VELORIN_KERNEL_AXIS_TABLE_H
#define VELORIN_KERNEL_AXIS_TABLE_H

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
};

// One axis: the source rectangle's origin and extent (extent > 0), the
// destination's (extent > 0), the readable source indices [readBegin,
// readEnd) and the writable destination indices [writeBegin, writeEnd).
AxisTable BuildAxisTable(int64_t srcOrigin, int64_t srcExtent, int64_t dstOrigin, int64_t dstExtent,
                         int64_t readBegin, int64_t readEnd, int64_t writeBegin, int64_t writeEnd);

}  // namespace velorin::kernel

#endif
