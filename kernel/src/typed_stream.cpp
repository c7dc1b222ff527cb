// The typed kernel fed a few source rows at a time.
//
// Source row sy adds its share to every destination row whose footprint
// it meets, in order.  A destination row is finished by its last source
// row; the next destination row cannot have started before that row, since
// the two rows' footprints meet only at one source-row boundary, and a
// source row whose overlap with a destination row is zero is never the
// first or last of that row's run.  So one row of vertical sums is open at
// a time, and the stream holds just that and the destination row it
// finishes.  Sums are added down each column in increasing row order and
// finished by the same passes as the one-shot call (the 8-bit kernel's
// for the cases it takes there), so the bytes are the same.  The rows'
// overlaps are worked out as the rows come instead of kept in a table, so
// that nothing held grows with the image height.
#include <velorin/kernel/typed_scale.h>

#include <algorithm>
#include <vector>

#include "axis_table.h"
#include "typed_area_passes.h"
#include "typed_passes.h"

namespace velorin::kernel {

struct TypedStream::State {
    State(int32_t srcHeight, int32_t dstHeight, Precision precision)
        : rows{0, srcHeight, 0, dstHeight, 0, srcHeight, 0, dstHeight},
          rowWalker(rows, 0),
          exactRows(srcHeight, dstHeight),
          exact(precision == Precision::Exact)
    {
        NextRun();
    }

    // Where the run of row `done` starts and ends: its first and last source
    // rows of positive overlap.  Every row has one, since the source rows'
    // footprints tile the axis.
    void NextRun()
    {
        if (exact) {
            runFirst = exactRows.First(done);
            runLast = exactRows.End(done) - 1;
            return;
        }
        const IndexRange run = KeptRun(rowWalker);
        runFirst = run.begin;
        runLast = run.end - 1;
    }

    // Overlap of source row sy with destination row `done`, 0 when none;
    // what the walker (and the one-shot call's table) gives for that pair.
    uint32_t Weight(int64_t sy) const
    {
        if (exact) {
            return exactRows.Overlap(done, sy);
        }
        const int64_t top = int64_t(kSubPixels) * done;
        const int64_t overlap =
            Overlap(top, top + kSubPixels, FootprintEdge(sy, rows.dstExtent, rows.srcExtent),
                    FootprintEdge(sy + 1, rows.dstExtent, rows.srcExtent));
        return static_cast<uint32_t>(std::max<int64_t>(overlap, 0));
    }

    AxisTable columns;
    AxisGeometry rows;
    RunWalker rowWalker;  // at the destination row after `done` (Fixed256)
    ExactAxis exactRows;
    bool exact;
    int64_t runFirst = 0;
    int64_t runLast = 0;
    std::unique_ptr<CellAverager> averager;
    std::vector<uint64_t> sums;     // vertical sums of the open row over the source span
    std::vector<uint8_t> finished;  // one destination row
    int32_t pushed = 0;
    int32_t done = 0;   // destination rows handed to the sink
    bool open = false;  // sums hold part of row `done`
    bool stopped = false;
};

TypedStream::TypedStream(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight,
                         const PixelFormat &format, const AveragingRules &asked, Route route)
    : state_(std::make_unique<State>(
          srcHeight, dstHeight,
          RulesToRun(asked, srcWidth, srcHeight, dstWidth, dstHeight).precision))
{
    const AveragingRules rules = RulesToRun(asked, srcWidth, srcHeight, dstWidth, dstHeight);
    State &s = *state_;
    s.averager = StreamAveragerFor(format, rules, route, srcWidth, dstWidth, s.columns,
                                   uint64_t(s.exactRows.CellSpan()));
    const size_t span = size_t(s.columns.spanEnd - s.columns.spanBegin);
    s.sums.resize((span * s.averager->SumBytesPerColumn() + s.averager->SumPaddingBytes() + 7) / 8);
    s.finished.resize(size_t(dstWidth) * size_t(BytesPerPixel(format)));
}

TypedStream::~TypedStream() = default;

// Each pass of the loop offers the rows from `i` on to the open destination
// row: those inside its run go to the vertical pass a batch at a time.  A
// row that finishes a destination row is offered again to the next ones,
// whose runs may start at it.
bool TypedStream::Push(const uint8_t *rows, ptrdiff_t stride, int32_t count, TypedRowSink sink,
                       void *context)
{
    State &s = *state_;
    if (s.stopped) {
        return false;
    }
    int32_t i = 0;
    while (i < count) {
        const int32_t sy = s.pushed;
        if (s.done >= s.rows.dstExtent || s.runFirst > sy) {
            ++s.pushed;  // no destination row left that draws from it
            ++i;
            continue;
        }
        const auto last = int32_t(s.runLast);
        const int32_t take = std::min(count - i, last - sy + 1);
        const uint8_t *batch[kRowBatch];
        uint32_t batchWeights[kRowBatch];
        int32_t taken = 0;
        for (int32_t k = 0; k < take; ++k) {
            const uint32_t weight = s.Weight(sy + k);
            if (weight != 0) {
                batch[taken] = rows + ptrdiff_t(i + k) * stride;
                batchWeights[taken++] = weight;
            }
            if (taken == kRowBatch || (k + 1 == take && taken > 0)) {
                s.averager->AddRows(batch, batchWeights, taken, s.columns.spanBegin,
                                    s.columns.spanEnd, !s.open, s.sums.data());
                s.open = true;
                taken = 0;
            }
        }
        if (sy + take - 1 < last) {
            s.pushed += take;
            i += take;
            continue;
        }
        // Row `last` finishes destination row `done` and stays on offer.
        s.pushed += take - 1;
        i += take - 1;
        s.averager->FinishCells(s.sums.data(), s.columns.spanBegin, s.columns, 0, s.columns.cells,
                                s.finished.data());
        s.open = false;
        const int32_t y = s.done++;
        if (s.done < s.rows.dstExtent) {
            s.NextRun();
        }
        if (!sink(context, y, s.finished.data())) {
            ++s.pushed;
            s.stopped = true;
            return false;
        }
    }
    return true;
}

int32_t TypedStream::RowsPushed() const
{
    return state_->pushed;
}

int32_t TypedStream::RowsDone() const
{
    return state_->done;
}

bool TypedStream::Stopped() const
{
    return state_->stopped;
}

}  // namespace velorin::kernel
