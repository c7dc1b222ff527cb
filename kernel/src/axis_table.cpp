#include "axis_table.h"

#include <velorin/kernel/resampler.h>

#include <algorithm>

namespace velorin::kernel {
namespace {

bool RunsAreRegular(const AxisTable &table)
{
    for (int32_t c = 0; c < table.cells; ++c) {
        const size_t i = size_t(c);
        if (table.count[i] != table.taps || table.first[i] != table.first[0] + c * table.taps ||
            table.covered[i] != table.covered[0] ||
            !std::equal(table.weights.begin() + table.offset[i],
                        table.weights.begin() + table.offset[i] + table.taps,
                        table.weights.begin())) {
            return false;
        }
    }
    return true;
}

void LayOutForVectors(AxisTable &table)
{
    const int32_t longest =
        table.count.empty() ? 0 : *std::max_element(table.count.begin(), table.count.end());
    if (longest == 0 || longest > kMaxFixedTaps) {
        return;
    }
    table.taps = (longest + 1) / 2 * 2;
    const int32_t pairs = table.taps / 2;
    const size_t cellsInTwos = size_t(table.cells + 1) / 2 * 2;
    table.pairedWeights.assign(cellsInTwos * size_t(pairs) * 4, 0);
    for (int32_t c = 0; c < table.cells; ++c) {
        const uint16_t *weights = table.weights.data() + table.offset[size_t(c)];
        const auto weightAt = [&](int32_t k) -> uint32_t {
            return k < table.count[size_t(c)] ? weights[k] : 0u;
        };
        for (int32_t p = 0; p < pairs; ++p) {
            const auto pair = static_cast<int32_t>(weightAt(2 * p) | weightAt(2 * p + 1) << 16);
            std::fill_n(
                table.pairedWeights.begin() + std::ptrdiff_t(PairedWeightsIndex(table.taps, c, p)),
                4, pair);
        }
    }
    table.regular = RunsAreRegular(table);
}

}  // namespace

AxisTable BuildAxisTable(int64_t srcOrigin, int64_t srcExtent, int64_t dstOrigin, int64_t dstExtent,
                         int64_t readBegin, int64_t readEnd, int64_t writeBegin, int64_t writeEnd)
{
    AxisTable table;
    const IndexRange cells = CellsInside(dstOrigin, dstExtent, writeBegin, writeEnd);
    if (cells.end <= cells.begin) {
        return table;
    }
    table.firstCell = dstOrigin + cells.begin;
    table.cells = static_cast<int32_t>(cells.end - cells.begin);
    table.first.resize(size_t(table.cells));
    table.count.resize(size_t(table.cells));
    table.offset.resize(size_t(table.cells));
    table.covered.resize(size_t(table.cells));

    // Readable candidates, relative to the source origin.
    const int64_t readLo = readBegin - srcOrigin, readHi = readEnd - srcOrigin;
    bool anySource = false;
    int64_t spanBegin = 0, spanEnd = 0;

    for (int64_t c = cells.begin; c < cells.end; ++c) {
        const size_t slot = size_t(c - cells.begin);
        const int64_t cellLeft = kSubPixels * c, cellRight = cellLeft + kSubPixels;
        int64_t s0 = std::max(FirstCandidate(c, srcExtent, dstExtent), readLo);
        int64_t s1 = std::min(FirstCandidate(c + 1, srcExtent, dstExtent), readHi - 1);

        // A run of sources, kept contiguous so the passes can load it in one
        // piece: empty overlaps are dropped from either end, and kept (as 0)
        // inside, where footprints narrower than one unit can stand.
        const auto overlapOf = [&](int64_t s) {
            return Overlap(cellLeft, cellRight, FootprintEdge(s, dstExtent, srcExtent),
                           FootprintEdge(s + 1, dstExtent, srcExtent));
        };
        while (s0 <= s1 && overlapOf(s0) <= 0) {
            ++s0;
        }
        while (s1 >= s0 && overlapOf(s1) <= 0) {
            --s1;
        }
        table.offset[slot] = static_cast<uint32_t>(table.weights.size());
        uint32_t covered = 0;
        for (int64_t s = s0; s <= s1; ++s) {
            const auto overlap = static_cast<uint32_t>(std::max<int64_t>(overlapOf(s), 0));
            table.weights.push_back(static_cast<uint16_t>(overlap));
            covered += overlap;
        }
        const int64_t count = std::max<int64_t>(s1 - s0 + 1, 0);
        table.first[slot] = count > 0 ? static_cast<int32_t>(srcOrigin + s0) : 0;
        table.count[slot] = static_cast<int32_t>(count);
        table.covered[slot] = covered;
        if (count > 0) {
            spanBegin = anySource ? std::min(spanBegin, srcOrigin + s0) : srcOrigin + s0;
            spanEnd = anySource ? std::max(spanEnd, srcOrigin + s1 + 1) : srcOrigin + s1 + 1;
            anySource = true;
        }
    }
    table.spanBegin = static_cast<int32_t>(spanBegin);
    table.spanEnd = static_cast<int32_t>(spanEnd);
    // A cell with nothing readable still has its (zero-weighted) run read
    // by the padded vector passes: point it inside the span.
    for (int32_t c = 0; c < table.cells; ++c) {
        if (table.count[size_t(c)] == 0) {
            table.first[size_t(c)] = table.spanBegin;
        }
    }
    LayOutForVectors(table);
    return table;
}

}  // namespace velorin::kernel
