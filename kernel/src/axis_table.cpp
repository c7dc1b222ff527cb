/*
 * Builds, for one axis, each destination cell's run of source indices and its overlaps, either a
 * strip at a time within reserved StripLimits or for a range of a whole axis. BuildStrip clears
 * the table, checks each cell's untrimmed run against the limits, and appends trimmed cells with
 * AppendCell. Finish then points empty cells inside the span and derives the vector layouts.
 * LayOutForVectors picks the paired words for rows of several lanes, or for one lane the single
 * weights and shuffle windows. BuildAxisTable takes the exact or the Fixed256 walker path and then
 * moves every source index by sourceOrigin.
 */
#include "axis_table.h"

namespace velorin::kernel {
namespace {

// True when each cell has exactly taps candidates, starts taps after the previous one and matches
// cell 0's covered and weights. With taps 2 and first[0] 10, cell 3 must start at 16. An odd
// longest count fails, since taps was rounded up to even.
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

// Four repeated words a pair of overlaps, for three and four lanes.
void LayOutPairs(AxisTable &table)
{
    const int32_t pairs = table.taps / 2;
    // Rounds the cell count up to even so that an odd last cell's partner block exists,
    // zero-filled. With cells 5 and taps 4 this gives 6 * 2 * 4 = 48 words.
    const size_t cellsInTwos = size_t(table.cells + 1) / 2 * 2;
    table.pairedWeights.assign(cellsInTwos * size_t(pairs) * 4, 0);
    for (int32_t c = 0; c < table.cells; ++c) {
        const uint16_t *weights = table.weights.data() + table.offset[size_t(c)];
        const auto weightAt = [&](int32_t k) -> uint32_t {
            // Candidates past the cell's count read as 0, padding every run to taps.
            return k < table.count[size_t(c)] ? weights[k] : 0u;
        };
        for (int32_t p = 0; p < pairs; ++p) {
            // The even candidate goes in the low 16 bits, the odd one in the high.
            const auto pair = static_cast<int32_t>(weightAt(2 * p) | weightAt(2 * p + 1) << 16);
            // With taps 4, cell 3's pair 1 starts at ((1 * 2 + 1) * 2 + 1) * 4 = 28.
            std::fill_n(
                table.pairedWeights.begin() + std::ptrdiff_t(PairedWeightsIndex(table.taps, c, p)),
                4, pair);
        }
    }
}

void LayOutByteWindows(AxisTable &table)
{
    // singleTaps 2, 4, 8 or 16 gives 8, 4, 2 or 1 cells per group. Whole groups only, so leftover
    // cells get no window.
    const int32_t taps = table.singleTaps, perGroup = 16 / taps;
    const int32_t groups = table.cells / perGroup;
    for (int32_t g = 0; g < groups; ++g) {
        const int32_t base = table.first[size_t(perGroup * g)];
        for (int32_t i = 0; i < perGroup; ++i) {
            const int32_t at = table.first[size_t(perGroup * g + i)] - base;
            // An empty cell's first was set to spanBegin, so it can lie before the group's base.
            // One cell that does not fit empties both vectors.
            if (at < 0 || at + taps > 16) {
                table.byteWindowFirst.clear();
                table.byteWindowShuffle.clear();
                return;
            }
            for (int32_t b = 0; b < taps; ++b) {
                table.byteWindowShuffle.push_back(static_cast<uint8_t>(at + b));
            }
        }
        // Unlike windowFirst, this is kept absolute, not relative to spanBegin.
        table.byteWindowFirst.push_back(base);
    }
}

void LayOutSingles(AxisTable &table)
{
    // Smallest power of two at or above taps. taps is even and at most kMaxFixedTaps, so 6 becomes
    // 8.
    table.singleTaps = 2;
    while (table.singleTaps < table.taps) {
        table.singleTaps *= 2;
    }
    const auto taps = size_t(table.singleTaps);
    // Positions past a cell's count stay 0.
    table.singleWeights.assign(size_t(table.cells) * taps, 0);
    for (int32_t c = 0; c < table.cells; ++c) {
        std::copy_n(table.weights.begin() + table.offset[size_t(c)], table.count[size_t(c)],
                    table.singleWeights.begin() + std::ptrdiff_t(size_t(c) * taps));
    }
    LayOutByteWindows(table);
    if (table.singleTaps != 2) {
        return;
    }
    const int32_t groups = table.cells / 4;
    for (int32_t g = 0; g < groups; ++g) {
        const int32_t base = table.first[size_t(4 * g)];
        for (int32_t i = 0; i < 4; ++i) {
            const int32_t at = table.first[size_t(4 * g + i)] - base;
            // The cell's two columns at and at + 1 must lie within the eight from base. Each
            // column is 2 bytes, so at 3 shuffles bytes 6, 7, 8, 9.
            if (at < 0 || at + 1 > 7) {
                table.windowFirst.clear();
                table.windowShuffle.clear();
                return;
            }
            for (int32_t b = 0; b < 4; ++b) {
                table.windowShuffle.push_back(static_cast<uint8_t>(2 * at + b));
            }
        }
        table.windowFirst.push_back(base - table.spanBegin);
    }
}

// The vector layouts, when no cell has more than kMaxFixedTaps candidates.
void LayOutForVectors(AxisTable &table, int32_t lanes)
{
    // The cells == 0 test keeps max_element off an empty range.
    const int32_t longest =
        table.cells == 0 ? 0 : *std::max_element(table.count.begin(), table.count.end());
    // Leaves taps 0 and no vector layout for an empty table or a cell beyond kMaxFixedTaps.
    if (longest == 0 || longest > kMaxFixedTaps) {
        return;
    }
    // Rounds up to even: 3 becomes 4, 4 stays 4.
    table.taps = (longest + 1) / 2 * 2;
    table.regular = RunsAreRegular(table);
    if (lanes == 1) {
        LayOutSingles(table);
    } else {
        LayOutPairs(table);
    }
}

// Resets every field but firstCell, which callers set next. clear() keeps vector capacity, so
// storage from ReserveStrip survives between strips.
void Clear(AxisTable &table)
{
    table.cells = 0;
    table.spanBegin = table.spanEnd = 0;
    table.first.clear();
    table.count.clear();
    table.offset.clear();
    table.covered.clear();
    table.weights.clear();
    table.taps = 0;
    table.pairedWeights.clear();
    table.regular = false;
    table.wholeCells = false;
    table.longRun = false;
    table.singleTaps = 0;
    table.singleWeights.clear();
    table.windowFirst.clear();
    table.windowShuffle.clear();
    table.byteWindowFirst.clear();
    table.byteWindowShuffle.clear();
    table.exactWeights.clear();
    table.exactSpan = 0;
}

// Words of the vector layout for `cells` cells of at most `longest`
// candidates.
int64_t PairedWordsFor(int64_t cells, int64_t longest)
{
    // Returns 0 here because no paired layout is built for such a table, so it takes none of the
    // pairedWords budget.
    if (longest > kMaxFixedTaps) {
        return 0;
    }
    // The same size LayOutPairs assigns. With 5 cells and longest 3 this is 6 * 2 * 4 = 48.
    return (cells + 1) / 2 * 2 * ((longest + 1) / 2) * 4;
}

// Appends the walker's next cell to the table, its run trimmed of empty
// overlaps at both ends.  With storeWeights false only first, count and
// covered are kept.
void AppendCell(const AxisGeometry &axis, RunWalker &walker, AxisTable &table, bool storeWeights)
{
    const size_t start = table.weights.size();
    int64_t firstKept = -1, lastKept = -1;
    // Overlaps [0, 40, 0, 30, 0] set firstKept at s1 and lastKept at s3. They push 40, 0, 30, 0,
    // and the resize below leaves 40, 0, 30.
    const uint32_t covered = walker.Next([&](int64_t s, int64_t overlap) {
        if (overlap > 0) {
            if (firstKept < 0) {
                firstKept = s;
            }
            lastKept = s;
        }
        // Leading empty overlaps are not stored; inner ones are, as 0.
        if (storeWeights && firstKept >= 0) {
            table.weights.push_back(static_cast<uint16_t>(std::max<int64_t>(overlap, 0)));
        }
    });
    const int64_t count = firstKept < 0 ? 0 : lastKept - firstKept + 1;
    if (storeWeights) {
        table.weights.resize(start + size_t(count));  // trailing empty ones dropped
    }
    // first is absolute, srcOrigin plus the walker's source-relative index. An empty cell gets 0
    // until Finish moves it.
    table.first.push_back(count > 0 ? static_cast<int32_t>(axis.srcOrigin + firstKept) : 0);
    table.count.push_back(static_cast<int32_t>(count));
    // An empty cell still records where its overlaps would start.
    table.offset.push_back(static_cast<uint32_t>(start));
    table.covered.push_back(covered);
    if (count > 0) {
        const auto begin = static_cast<int32_t>(axis.srcOrigin + firstKept);
        const auto end = static_cast<int32_t>(axis.srcOrigin + lastKept + 1);
        // After Clear both are 0, so an empty span marks that no run has been kept yet. The span
        // then grows to the union of kept runs.
        const bool any = table.spanEnd > table.spanBegin;
        table.spanBegin = any ? std::min(table.spanBegin, begin) : begin;
        table.spanEnd = any ? std::max(table.spanEnd, end) : end;
    }
    ++table.cells;
}

void Finish(AxisTable &table, int32_t lanes)
{
    // A cell with nothing readable still has its (zero-weighted) run read
    // by the padded vector passes: point it inside the span.
    for (int32_t c = 0; c < table.cells; ++c) {
        if (table.count[size_t(c)] == 0) {
            table.first[size_t(c)] = table.spanBegin;
        }
    }
    // all_of on no cells gives true.
    table.wholeCells = std::all_of(table.covered.begin(), table.covered.end(),
                                   [](uint32_t covered) { return covered == kSubPixels; });
    // A long-run table stores no overlaps, so it gets no vector layout.
    if (!table.longRun) {
        LayOutForVectors(table, lanes);
    }
}

}  // namespace

StripLimits LimitsFor(int64_t columns, const AxisGeometry &axis, const IndexRange &cells)
{
    int64_t first = 0, unused = 0, last = 0;
    // Untrimmed candidates: the first cell's first and, below, the last cell's last. unused takes
    // the other end.
    RunWalker(axis, cells.begin).Peek(first, unused);
    RunWalker(axis, cells.end - 1).Peek(unused, last);
    // At least 1, even when the ends cross.
    const int64_t span = std::max<int64_t>(last - first + 1, 1);
    const int64_t most = std::max<int64_t>(16, columns);
    StripLimits limits{};
    limits.span = std::min(most, span);
    // With columns 1000, a span of 300 and 50 visible cells: span 300, cells min(250, 50) = 50,
    // weights 350, pairedWords 2 * (300 + 200) = 1000.
    limits.cells = std::min(std::max<int64_t>(4, most / 4), cells.end - cells.begin);
    limits.weights = limits.span + limits.cells;
    limits.pairedWords = 2 * (limits.span + 4 * limits.cells);
    return limits;
}

void ReserveStrip(AxisTable &table, const StripLimits &limits, int32_t lanes)
{
    table.first.reserve(size_t(limits.cells));
    table.count.reserve(size_t(limits.cells));
    table.offset.reserve(size_t(limits.cells));
    table.covered.reserve(size_t(limits.cells));
    table.weights.reserve(size_t(limits.weights));
    // One lane reserves singleWeights and both shuffle kinds at 16 bytes per group. Several lanes
    // reserve pairedWeights only.
    if (lanes == 1) {
        table.singleWeights.reserve(2 * size_t(limits.pairedWords));
        table.windowFirst.reserve(size_t(limits.cells / 4));
        table.windowShuffle.reserve(size_t(limits.cells / 4) * 16);
        table.byteWindowFirst.reserve(size_t(limits.cells));
        table.byteWindowShuffle.reserve(size_t(limits.cells) * 16);
    } else {
        table.pairedWeights.reserve(size_t(limits.pairedWords));
    }
}

int64_t BuildStrip(const AxisGeometry &axis, int64_t cell, int64_t cellsEnd,
                   const StripLimits &limits, int32_t lanes, AxisTable &table)
{
    Clear(table);
    // Absolute destination index, unlike the cell argument.
    table.firstCell = axis.dstOrigin + cell;
    RunWalker walker(axis, cell);
    // Limits are checked on the untrimmed runs, which hold the trimmed ones.
    bool any = false;
    int64_t spanLo = 0, spanHi = 0, longest = 0;
    while (walker.cell() < cellsEnd) {
        int64_t first = 0, last = 0;
        walker.Peek(first, last);
        // Untrimmed length, 0 when the run is empty. Trimming only shortens it, so limits met here
        // hold for the stored run.
        const int64_t n = std::max<int64_t>(last - first + 1, 0);
        // Only a strip's first cell can become a long run. Its weights are not stored and the loop
        // stops, so the strip holds that one cell.
        if (table.cells == 0 && n > limits.span) {
            table.longRun = true;
            AppendCell(axis, walker, table, false);
            break;
        }
        // An empty run leaves the span as it is.
        const int64_t lo = n == 0 ? spanLo : (any ? std::min(spanLo, first) : first);
        const int64_t hi = n == 0 ? spanHi : (any ? std::max(spanHi, last + 1) : last + 1);
        // Each limit is checked against the table as it would be after this cell.
        const bool fits =
            hi - lo <= limits.span && table.cells + 1 <= limits.cells &&
            int64_t(table.weights.size()) + n <= limits.weights &&
            PairedWordsFor(table.cells + 1, std::max(longest, n)) <= limits.pairedWords;
        // The first cell is taken even when it does not fit, so each strip advances by at least
        // one cell.
        if (table.cells > 0 && !fits) {
            break;
        }
        if (n > 0) {
            any = true;
            spanLo = lo;
            spanHi = hi;
            // longest tracks untrimmed lengths, which bound the trimmed counts LayOutPairs sizes
            // by.
            longest = std::max(longest, n);
        }
        AppendCell(axis, walker, table, true);
    }
    Finish(table, lanes);
    return walker.cell();
}

namespace {

// Every overlap of an exact run is positive: no trimming, and the runs
// cover the sources from the first cell's first to the last cell's last
// in order.
AxisTable BuildExactAxisTable(int64_t srcExtent, int64_t dstExtent, int64_t cellBegin,
                              int64_t cellEnd)
{
    // Overlaps go to exactWeights and weights stays empty. taps stays 0, so no vector layout is
    // made.
    const ExactAxis axis(srcExtent, dstExtent);
    AxisTable table;
    table.firstCell = cellBegin;
    table.cells = int32_t(cellEnd - cellBegin);
    table.spanBegin = int32_t(axis.First(cellBegin));
    table.spanEnd = int32_t(axis.End(cellEnd - 1));
    table.exactSpan = uint32_t(axis.CellSpan());
    table.wholeCells = true;
    for (int64_t d = cellBegin; d < cellEnd; ++d) {
        const int64_t first = axis.First(d), end = axis.End(d);
        table.first.push_back(int32_t(first));
        table.count.push_back(int32_t(end - first));
        table.offset.push_back(uint32_t(table.exactWeights.size()));
        table.covered.push_back(table.exactSpan);
        for (int64_t s = first; s < end; ++s) {
            table.exactWeights.push_back(axis.Overlap(d, s));
        }
    }
    return table;
}

AxisGeometry WholeAxis(int64_t srcExtent, int64_t dstExtent)
{
    // Origins 0; every source index readable and every destination index writable.
    return {0, srcExtent, 0, dstExtent, 0, srcExtent, 0, dstExtent};
}

}  // namespace

IndexRange KeptRun(RunWalker &walker)
{
    // {-1, -1} survives only when no overlap is positive. Inner zero overlaps fall between begin
    // and end.
    IndexRange kept{-1, -1};
    walker.Next([&](int64_t s, int64_t overlap) {
        if (overlap > 0) {
            kept.begin = kept.begin < 0 ? s : kept.begin;
            kept.end = s + 1;
        }
    });
    return kept;
}

AxisTable BuildAxisTable(int64_t srcExtent, int64_t dstExtent, Precision precision,
                         int64_t cellBegin, int64_t cellEnd, int64_t sourceOrigin)
{
    AxisTable table;
    if (precision == Precision::Exact) {
        table = BuildExactAxisTable(srcExtent, dstExtent, cellBegin, cellEnd);
    } else {
        const AxisGeometry axis = WholeAxis(srcExtent, dstExtent);
        // Walks the cells with no limits, then repeats Finish's empty-cell and wholeCells steps
        // without the vector layouts.
        Clear(table);
        table.firstCell = cellBegin;
        RunWalker walker(axis, cellBegin);
        while (walker.cell() < cellEnd) {
            AppendCell(axis, walker, table, true);
        }
        for (int32_t c = 0; c < table.cells; ++c) {
            if (table.count[size_t(c)] == 0) {
                table.first[size_t(c)] = table.spanBegin;
            }
        }
        table.wholeCells = std::all_of(table.covered.begin(), table.covered.end(),
                                       [](uint32_t covered) { return covered == kSubPixels; });
    }
    // Runs keep their overlaps; only where they are read from moves.
    const auto origin = int32_t(sourceOrigin);
    for (int32_t &first : table.first) {
        first -= origin;
    }
    table.spanBegin -= origin;
    table.spanEnd -= origin;
    return table;
}

AxisTable BuildWholeAxisTable(int64_t srcExtent, int64_t dstExtent, Precision precision)
{
    // Every cell of the axis, with sources counted from 0.
    return BuildAxisTable(srcExtent, dstExtent, precision, 0, dstExtent, 0);
}

IndexRange SourceNeed(int64_t srcExtent, int64_t dstExtent, Precision precision, int64_t cellBegin,
                      int64_t cellEnd)
{
    if (precision == Precision::Exact) {
        const ExactAxis axis(srcExtent, dstExtent);
        return {axis.First(cellBegin), axis.End(cellEnd - 1)};
    }
    // Footprints move right with the cells, so the first cell's first kept
    // source is the least of all and the last cell's last the greatest.
    const AxisGeometry axis = WholeAxis(srcExtent, dstExtent);
    RunWalker first(axis, cellBegin), last(axis, cellEnd - 1);
    // KeptRun steps each walker past its one cell; only the first cell's begin and the last cell's
    // end are used.
    return {KeptRun(first).begin, KeptRun(last).end};
}

}  // namespace velorin::kernel
