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
// finished by the same passes as the one-shot call, so the bytes are the
// same.
#include <velorin/kernel/typed_scale.h>

#include <vector>

#include "axis_table.h"
#include "typed_passes.h"

namespace velorin::kernel {

struct TypedStream::State {
    AxisTable columns;
    AxisTable rows;
    std::unique_ptr<CellAverager> averager;
    std::vector<uint64_t> sums;     // vertical sums of the open row over the source span
    std::vector<uint8_t> finished;  // one destination row
    int32_t pushed = 0;
    int32_t done = 0;   // destination rows handed to the sink
    bool open = false;  // sums hold part of row `done`
    bool stopped = false;
};

TypedStream::TypedStream(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight,
                         const PixelFormat &format, const AveragingRules &rules)
    : state_(std::make_unique<State>())
{
    State &s = *state_;
    s.columns = BuildWholeAxisTable(srcWidth, dstWidth);
    s.rows = BuildWholeAxisTable(srcHeight, dstHeight);
    s.averager = AveragerFor(format, rules, Route::Best);
    const size_t span = size_t(s.columns.spanEnd - s.columns.spanBegin);
    s.sums.resize((span * s.averager->SumBytesPerColumn() + 7) / 8);
    s.finished.resize(size_t(dstWidth) * size_t(BytesPerPixel(format)));
}

TypedStream::~TypedStream() = default;

bool TypedStream::Push(const uint8_t *rows, ptrdiff_t stride, int32_t count, TypedRowSink sink,
                       void *context)
{
    State &s = *state_;
    if (s.stopped) {
        return false;
    }
    const AxisTable &table = s.rows;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t *row = rows + ptrdiff_t(i) * stride;
        const int32_t sy = s.pushed++;
        while (s.done < table.cells && table.first[size_t(s.done)] <= sy) {
            const size_t r = size_t(s.done);
            const int32_t last = table.first[r] + table.count[r] - 1;
            const uint16_t weight = table.weights[table.offset[r] + size_t(sy - table.first[r])];
            if (weight != 0) {
                s.averager->AddRow(row, weight, s.columns.spanBegin, s.columns.spanEnd, !s.open,
                                   s.sums.data());
                s.open = true;
            }
            if (sy < last) {
                break;
            }
            s.averager->FinishCells(s.sums.data(), s.columns.spanBegin, s.columns, 0,
                                    s.columns.cells, s.finished.data());
            s.open = false;
            const int32_t y = s.done++;
            if (!sink(context, y, s.finished.data())) {
                s.stopped = true;
                return false;
            }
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
