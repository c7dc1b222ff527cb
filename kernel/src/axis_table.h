// Per-axis geometry of the separable route: which source indices each
// destination cell draws from and their overlaps in 1/256 units, walked
// cell by cell without a division per step, and laid out in tables for a
// strip of cells at a time.
#ifndef VELORIN_KERNEL_AXIS_TABLE_H
#define VELORIN_KERNEL_AXIS_TABLE_H

#include <velorin/kernel/exact_axis.h>
#include <velorin/kernel/pixel_format.h>
#include <velorin/kernel/resampler.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velorin::kernel {

// One axis of a call, extents positive.  Indices are absolute; cells and
// sources are counted from the rectangles' origins where said.
struct AxisGeometry {
    int64_t srcOrigin;
    int64_t srcExtent;
    int64_t dstOrigin;
    int64_t dstExtent;
    int64_t readBegin;  // readable source indices [readBegin, readEnd)
    int64_t readEnd;
    int64_t writeBegin;  // writable destination indices [writeBegin, writeEnd)
    int64_t writeEnd;

    // Visible cells, counted from the destination origin.
    IndexRange Cells() const { return CellsInside(dstOrigin, dstExtent, writeBegin, writeEnd); }
};

// floor(n * multiplier / divisor) for n = n0, n0 + 1, ...: one division to
// start, then additions only.  multiplier < 2^40 and divisor < 2^31, so
// every step is exact in 64 bits.
class FloorStepper {
public:
    FloorStepper() = default;
    FloorStepper(int64_t n, int64_t multiplier, int64_t divisor)
        : n_(n),
          divisor_(divisor),
          stepQuotient_(multiplier / divisor),
          stepRemainder_(multiplier % divisor)
    {
        const ProductQuotient start = DivideProduct(n, multiplier, divisor);
        value_ = start.quotient;
        remainder_ = start.remainder;
    }
    int64_t n() const { return n_; }
    int64_t value() const { return value_; }
    void Next()
    {
        ++n_;
        value_ += stepQuotient_;
        remainder_ += stepRemainder_;
        if (remainder_ >= divisor_) {
            remainder_ -= divisor_;
            ++value_;
        }
    }

private:
    int64_t n_ = 0;
    int64_t value_ = 0;
    int64_t remainder_ = 0;
    int64_t divisor_ = 1;
    int64_t stepQuotient_ = 0;
    int64_t stepRemainder_ = 0;
};

// Walks the cells of one axis in rising order.  For each cell it visits the
// readable candidates the cell loop visits, in the same order, with their
// overlaps (zero or negative ones included, as the loop sees them), and
// moves to the next cell.  Footprint edges and first candidates come from
// steppers, so a walk costs a few additions per candidate.
class RunWalker {
public:
    // Starts at visible cell `cell`, counted from the destination origin.
    RunWalker(const AxisGeometry &axis, int64_t cell)
        : axis_(axis),
          cell_(cell),
          readLo_(axis.readBegin - axis.srcOrigin),
          readHi_(axis.readEnd - axis.srcOrigin),
          firstCandidate_(cell, axis.srcExtent, axis.dstExtent)
    {
    }

    int64_t cell() const { return cell_; }

    // The current cell's candidates: visit(s, overlap) with s counted from
    // the source origin; returns the sum of the positive overlaps.
    template <class Visit>
    uint32_t Next(Visit &&visit)
    {
        const int64_t cellLeft = kSubPixels * cell_, cellRight = cellLeft + kSubPixels;
        const int64_t s0 = std::max(firstCandidate_.value(), readLo_);
        firstCandidate_.Next();
        const int64_t s1 = std::min(firstCandidate_.value(), readHi_ - 1);
        ++cell_;
        uint32_t covered = 0;
        if (s0 > s1) {
            return covered;
        }
        if (!edgeValid_ || edge_.n() != s0) {
            edge_ = FloorStepper(s0, kSubPixels * axis_.dstExtent, axis_.srcExtent);
            edgeValid_ = true;
        }
        FloorStepper edge = edge_;
        for (int64_t s = s0; s <= s1; ++s) {
            const int64_t left = edge.value();
            if (s == s1) {
                // The next cell starts where this one ends.
                edge_ = edge;
            }
            edge.Next();
            const int64_t overlap = std::min(cellRight, edge.value()) - std::max(cellLeft, left);
            visit(s, overlap);
            if (overlap > 0) {
                covered += static_cast<uint32_t>(overlap);
            }
        }
        return covered;
    }

    // The current cell's candidates without visiting them: [first, last]
    // counted from the source origin (empty when first > last).
    void Peek(int64_t &first, int64_t &last) const
    {
        FloorStepper next = firstCandidate_;
        first = std::max(next.value(), readLo_);
        next.Next();
        last = std::min(next.value(), readHi_ - 1);
    }

private:
    AxisGeometry axis_;
    int64_t cell_;
    int64_t readLo_;
    int64_t readHi_;
    FloorStepper firstCandidate_;  // floor(cell * srcExtent / dstExtent)
    FloorStepper edge_;            // floor(256 * s * dstExtent / srcExtent)
    bool edgeValid_ = false;
};

// The cells of one strip along the horizontal axis: for every cell, the run
// of readable source indices it draws from and their overlaps.
struct AxisTable {
    int64_t firstCell = 0;  // absolute destination index of the first cell
    int32_t cells = 0;
    // Source indices the cells draw from: [spanBegin, spanEnd), counted
    // from the source origin the table was built with: absolute (origin 0)
    // for strip and whole-axis tables, less sourceOrigin for
    // BuildAxisTable's.
    int32_t spanBegin = 0;
    int32_t spanEnd = 0;
    // Per cell: first source index, how many, where its overlaps start, and
    // their sum (256 when the whole cell is readable).  A run is kept
    // contiguous: empty overlaps are dropped from either end, and kept (as
    // 0) inside, where footprints narrower than one unit can stand.
    std::vector<int32_t> first;
    std::vector<int32_t> count;
    std::vector<uint32_t> offset;
    std::vector<uint32_t> covered;
    std::vector<uint16_t> weights;
    // Whether every cell is wholly readable (covered 256), so that every
    // cell of a row takes the same correction.
    bool wholeCells = false;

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

    // The layout for rows of one lane instead of pairedWeights: every
    // cell's overlaps padded with zeros to singleTaps (2, 4, 8 or 16) 16-bit
    // weights, cell after cell, so that a cell's run and its weights are
    // loaded alike.
    int32_t singleTaps = 0;
    std::vector<int16_t> singleWeights;
    // With singleTaps 2, when the runs of every four cells lie within the
    // eight columns from the first one's: for each group of four cells,
    // that first column (counted from spanBegin) and the byte shuffle that
    // picks each cell's two sums out of the eight columns there.  Empty
    // otherwise.  Cells past the last whole group are not in it.
    std::vector<int32_t> windowFirst;
    std::vector<uint8_t> windowShuffle;
    // The same for one-lane source bytes: groups of 16 / singleTaps cells
    // whose runs lie within the 16 bytes from the first one's column
    // (absolute), and the byte shuffle that lays their runs out one after
    // the other, as singleWeights has them.  Empty when a group does not
    // fit.  Cells past the last whole group are not in it.
    std::vector<int32_t> byteWindowFirst;
    std::vector<uint8_t> byteWindowShuffle;

    // One cell whose run is longer than a strip may hold: its overlaps are
    // not stored, and it is summed a part of the run at a time.
    bool longRun = false;

    // The exact precision's overlaps (exact_axis.h) in place of weights,
    // where offset points, and the axis's cell span a, which every cell's
    // overlaps add up to (covered holds it too); 0 in the Fixed256 tables.
    // They need up to 31 bits, so they have a vector of their own and the
    // Fixed256 layouts stay as they are.
    std::vector<uint32_t> exactWeights;
    uint32_t exactSpan = 0;

    // Overlap t of cell c's run, by whichever precision the table has.
    uint32_t WeightAt(int32_t c, int32_t t) const
    {
        const size_t at = offset[size_t(c)] + size_t(t);
        return exactSpan != 0 ? exactWeights[at] : weights[at];
    }
    // Overlaps stored, for either precision.
    size_t StoredWeights() const { return weights.size() + exactWeights.size(); }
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

// How large a strip may be.  A table is reserved for these sizes once per
// call, before any pixel is written, and every strip is built within them.
// The vector layouts of rows of one lane take no more than pairedWords
// words either.
struct StripLimits {
    int64_t span;         // source indices a strip's cells may draw from
    int64_t cells;        // cells a strip may hold
    int64_t weights;      // stored overlaps
    int64_t pairedWords;  // words of the vector layout
};

// How large a strip may be: at most `columns` source columns and a quarter
// as many cells, and no more than the visible cells and the source columns
// they draw from, so that a small call gets small tables.  The tables'
// vector layouts are given room for runs padded to an even length.
StripLimits LimitsFor(int64_t columns, const AxisGeometry &axis, const IndexRange &cells);

// Reserves the table's storage for strips within the limits, with the
// vector layout for rows of `lanes` lanes (1, 3 or 4).
void ReserveStrip(AxisTable &table, const StripLimits &limits, int32_t lanes);

// Builds the table for the strip of visible cells that starts at `cell`
// (counted from the destination origin) and holds as many cells as the
// limits allow, at least one; returns the cell after the strip.  A first
// cell whose run alone exceeds the span limit makes a strip of its own with
// longRun set.  Never allocates beyond what ReserveStrip reserved.
int64_t BuildStrip(const AxisGeometry &axis, int64_t cell, int64_t cellsEnd,
                   const StripLimits &limits, int32_t lanes, AxisTable &table);

// The whole of one axis from source extent to destination extent (both
// positive, every index readable and writable) as one table without the
// vector layouts: the typed passes' tables, in either precision.
AxisTable BuildWholeAxisTable(int64_t srcExtent, int64_t dstExtent,
                              Precision precision = Precision::Fixed256);

// The cells [cellBegin, cellEnd) of that whole axis (0 <= cellBegin <
// cellEnd <= dstExtent) with the whole axis's runs and overlaps, their
// source indices counted from sourceOrigin: first, spanBegin and spanEnd
// are the whole axis's less sourceOrigin, so the passes read a window of
// the source that starts there.  firstCell is cellBegin.
AxisTable BuildAxisTable(int64_t srcExtent, int64_t dstExtent, Precision precision,
                         int64_t cellBegin, int64_t cellEnd, int64_t sourceOrigin);

// The first and last source index the walker's current Fixed256 cell gives
// a positive overlap, as [begin, end), stepping the walker to the next
// cell.  Every cell of a whole axis has one (its overlaps add up to 256);
// a cell with none gives {-1, -1}.
IndexRange KeptRun(RunWalker &walker);

// The source indices [begin, end) that cells [cellBegin, cellEnd) of that
// whole axis give a non-zero overlap: the span BuildAxisTable's table
// has, before the origin is taken off.  Allocates nothing.
IndexRange SourceNeed(int64_t srcExtent, int64_t dstExtent, Precision precision, int64_t cellBegin,
                      int64_t cellEnd);

}  // namespace velorin::kernel

#endif
