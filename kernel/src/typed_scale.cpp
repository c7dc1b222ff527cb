// The typed kernel's one-shot call: per-axis tables, destination rows in
// bands (one a thread), and each row in strips of source columns whose
// vertical sums fit a bounded buffer.
#include <velorin/kernel/typed_scale.h>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

#include "axis_table.h"
#include "band_runner.h"
#include "typed_area_passes.h"
#include "typed_passes.h"

namespace velorin::kernel {
namespace {

// Vertical sums one thread keeps: a strip of source columns this wide in
// bytes, so that it stays in the caches and never grows with the image.
constexpr size_t kStripBytes = size_t(1) << 20;

// A run of cells whose source columns [columnBegin, columnEnd) fit one
// strip, or a single cell wider than a strip (wide), summed in pieces.
struct Strip {
    int32_t cellBegin;
    int32_t cellEnd;
    int32_t columnBegin;
    int32_t columnEnd;
    bool wide;
};

int32_t RunEnd(const AxisTable &table, int32_t cell)
{
    return table.first[size_t(cell)] + table.count[size_t(cell)];
}

std::vector<Strip> PlanStrips(const AxisTable &columns, int32_t stripColumns)
{
    std::vector<Strip> strips;
    int32_t c = 0;
    while (c < columns.cells) {
        const int32_t begin = columns.first[size_t(c)];
        if (RunEnd(columns, c) - begin > stripColumns) {
            strips.push_back({c, c + 1, begin, RunEnd(columns, c), true});
            ++c;
            continue;
        }
        int32_t end = c + 1;
        while (end < columns.cells && RunEnd(columns, end) - begin <= stripColumns) {
            ++end;
        }
        strips.push_back({c, end, begin, RunEnd(columns, end - 1), false});
        c = end;
    }
    return strips;
}

struct Plan {
    ConstImageBytes src;
    ImageBytes dst;
    int32_t pixelBytes;
    AxisTable columns;
    AxisTable rows;
    std::unique_ptr<CellAverager> averager;
    int32_t stripColumns;
    std::vector<Strip> strips;
    // Rows last (CellAverager::RowsLast): rows of cell sums kept in a ring
    // of ringRows, enough for every destination row's run of source rows.
    bool rowsLast = false;
    int32_t ringRows = 0;
};

// Most source rows one destination row may draw from for the rows to come
// last, so that the ring stays small.
constexpr int32_t kMostRingRows = kRowBatch;

int32_t LongestRun(const AxisTable &table)
{
    int32_t longest = 0;
    for (int32_t c = 0; c < table.cells; ++c) {
        longest = std::max(longest, table.count[size_t(c)]);
    }
    return longest;
}

// A thread's buffer in 8-byte words: the vertical sums of a strip, then,
// rows last, the ring's rows of cell sums.
size_t ColumnSumWords(const Plan &plan)
{
    return (size_t(plan.stripColumns) * plan.averager->SumBytesPerColumn() +
            plan.averager->SumPaddingBytes() + 7) /
           8;
}

size_t RowCellWords(const Plan &plan)
{
    return (size_t(plan.columns.cells) * plan.averager->RowCellBytes() +
            plan.averager->RowCellPaddingBytes() + 7) /
           8;
}

// Vertical sums of destination row r over source columns [begin, end),
// its rows with a non-zero overlap taken a batch at a time.
void SumColumns(const Plan &plan, int32_t r, int32_t begin, int32_t end, void *sums)
{
    const AxisTable &rows = plan.rows;
    const int32_t first = rows.first[size_t(r)], count = rows.count[size_t(r)];
    const uint8_t *batch[kRowBatch];
    uint32_t batchWeights[kRowBatch];
    int32_t taken = 0;
    bool firstBatch = true;
    for (int32_t k = 0; k < count; ++k) {
        const uint32_t weight = rows.WeightAt(r, k);
        if (weight != 0) {
            batch[taken] = plan.src.bytes + ptrdiff_t(first + k) * plan.src.stride;
            batchWeights[taken++] = weight;
        }
        if (taken == kRowBatch || (k + 1 == count && taken > 0)) {
            plan.averager->AddRows(batch, batchWeights, taken, begin, end, firstBatch, sums);
            firstBatch = false;
            taken = 0;
        }
    }
}

void ScaleRows(const Plan &plan, std::vector<uint64_t> &buffer, int32_t begin, int32_t end)
{
    void *sums = buffer.data();
    for (int32_t r = begin; r < end; ++r) {
        uint8_t *out = plan.dst.bytes + ptrdiff_t(r) * plan.dst.stride;
        for (const Strip &strip : plan.strips) {
            uint8_t *cells = out + ptrdiff_t(strip.cellBegin) * plan.pixelBytes;
            if (!strip.wide) {
                SumColumns(plan, r, strip.columnBegin, strip.columnEnd, sums);
                plan.averager->FinishCells(sums, strip.columnBegin, plan.columns, strip.cellBegin,
                                           strip.cellEnd, cells);
                continue;
            }
            alignas(8) unsigned char cellSums[kCellSumBytes];
            for (int32_t x = strip.columnBegin; x < strip.columnEnd; x += plan.stripColumns) {
                const int32_t pieceEnd =
                    int32_t(std::min<int64_t>(int64_t(x) + plan.stripColumns, strip.columnEnd));
                SumColumns(plan, r, x, pieceEnd, sums);
                plan.averager->SumCellPart(sums, x, plan.columns, strip.cellBegin, x, pieceEnd,
                                           x == strip.columnBegin, cellSums);
            }
            plan.averager->FinishCell(cellSums, cells);
        }
    }
}

// The same, rows last: each source row summed across into the ring once,
// when a destination row first needs it.
void ScaleRowsLast(const Plan &plan, std::vector<uint64_t> &buffer, int32_t begin, int32_t end)
{
    uint64_t *scratch = buffer.data();
    uint64_t *ring = scratch + ColumnSumWords(plan);
    const size_t rowWords = RowCellWords(plan);
    int32_t held[kMostRingRows];
    std::fill_n(held, kMostRingRows, -1);
    const AxisTable &rows = plan.rows;
    for (int32_t r = begin; r < end; ++r) {
        const void *cellRows[kRowBatch];
        uint32_t weights[kRowBatch];
        int32_t taken = 0;
        for (int32_t k = 0; k < rows.count[size_t(r)]; ++k) {
            const uint32_t weight = rows.WeightAt(r, k);
            if (weight == 0) {
                continue;
            }
            const int32_t source = rows.first[size_t(r)] + k;
            const int32_t slot = source % plan.ringRows;
            uint64_t *cells = ring + size_t(slot) * rowWords;
            if (held[slot] != source) {
                plan.averager->SumRowCells(plan.src.bytes + ptrdiff_t(source) * plan.src.stride,
                                           plan.columns, scratch, cells);
                held[slot] = source;
            }
            cellRows[taken] = cells;
            weights[taken++] = weight;
        }
        plan.averager->FinishRowCells(cellRows, weights, taken, plan.columns.cells,
                                      plan.dst.bytes + ptrdiff_t(r) * plan.dst.stride);
    }
}

int ThreadsFor(const Plan &plan, int requested)
{
    const int bands = int(std::min<int64_t>(plan.rows.cells, kMostThreads));
    if (requested > 0) {
        return std::min(requested, bands);
    }
    const int64_t work =
        int64_t(plan.rows.StoredWeights()) * (plan.columns.spanEnd - plan.columns.spanBegin) +
        int64_t(plan.rows.cells) * plan.columns.cells;
    const int available = int(std::max(1u, std::thread::hardware_concurrency()));
    return int(std::min<int64_t>({1 + work / kWorkPerExtraThread, available, bands}));
}

// One band of rows a thread; every buffer is had before any band starts,
// so that a shortage shows before a pixel is written.
void ScaleAllRows(const Plan &plan, int threads)
{
    const size_t words =
        ColumnSumWords(plan) + (plan.rowsLast ? size_t(plan.ringRows) * RowCellWords(plan) : 0);
    const auto scaleRows = plan.rowsLast ? ScaleRowsLast : ScaleRows;
    std::vector<std::vector<uint64_t>> buffers;
    buffers.reserve(size_t(threads));
    for (int t = 0; t < threads; ++t) {
        buffers.emplace_back(words);
    }
    const int64_t total = plan.rows.cells;
    RunBands(threads, [&](int band) {
        scaleRows(plan, buffers[size_t(band)], int32_t(total * band / threads),
                  int32_t(total * (band + 1) / threads));
    });
}

// The 8-bit kernel takes rectangles anywhere on its images: the whole
// mapping placed so that the window and the region are where its images
// are.  Source outside the window counts as white there, which adds nothing
// to a cell whose non-zero overlaps all lie inside it.
void ScaleWithAreaKernel(const ConstImageBytes &src, const ScaleRect &window, const ImageBytes &dst,
                         const ScaleRect &region, const WholeMapping &mapping,
                         const PixelFormat &format, const AveragingRules &rules,
                         const TypedOptions &options)
{
    const int32_t bytes = StoredChannels(format.layout);
    ScaleArea(ConstPixelRows{src.bytes, src.stride, src.width, src.height, bytes},
              ScaleRect{-window.x, -window.y, mapping.srcWidth, mapping.srcHeight},
              PixelRows{dst.bytes, dst.stride, dst.width, dst.height, bytes},
              ScaleRect{-region.x, -region.y, mapping.dstWidth, mapping.dstHeight},
              AreaKernelOptions(format, rules, options));
}

}  // namespace

std::unique_ptr<CellAverager> AveragerFor(const PixelFormat &format, const AveragingRules &rules,
                                          Route route, uint64_t total)
{
    std::unique_ptr<CellAverager> averager;
    if (rules.precision == Precision::Exact) {
        const Route chosen = ResolveRoute(route);
        if (chosen == Route::Avx2 || chosen == Route::Avx512) {
            averager = Avx2ExactAverager(format, rules, total);
            if (averager) {
                return averager;
            }
        }
#if defined(VELORIN_NEON_ROUTES)
        if (chosen == Route::Neon) {
            averager = NeonExactAverager(format, rules, total);
            if (averager) {
                return averager;
            }
        }
#endif
        switch (format.type) {
        case ChannelType::UInt8:
            averager = ExactAveragerU8(format.layout, rules, total);
            break;
        case ChannelType::UInt16:
            averager = ExactAveragerU16(format.layout, rules, total);
            break;
        case ChannelType::Float32:
            averager = ExactAveragerF32(format.layout, rules, total);
            break;
        }
        if (!averager) {
            throw std::invalid_argument("unsupported pixel format and rules");
        }
        return averager;
    }
    const Route chosen = ResolveRoute(route);
    if (chosen == Route::Avx512) {
        averager = Avx512Averager(format, rules);
    } else if (chosen == Route::Avx2) {
        averager = Avx2Averager(format, rules);
    } else if (chosen == Route::Sse2) {
        averager = Sse2Averager(format, rules);
    }
#if defined(VELORIN_NEON_ROUTES)
    if (chosen == Route::Neon) {
        averager = NeonAverager(format, rules);
    }
#endif
    if (averager) {
        return averager;
    }
    switch (format.type) {
    case ChannelType::UInt8:
        averager = ScalarAveragerU8(format.layout, rules);
        break;
    case ChannelType::UInt16:
        averager = ScalarAveragerU16(format.layout, rules);
        break;
    case ChannelType::Float32:
        averager = ScalarAveragerF32(format.layout, rules);
        break;
    }
    if (!averager) {
        throw std::invalid_argument("unsupported pixel format and rules");
    }
    return averager;
}

ScaleRect RegionSource(const WholeMapping &mapping, const ScaleRect &region, Precision precision)
{
    AveragingRules asked;
    asked.precision = precision;
    const Precision run =
        RulesToRun(asked, mapping.srcWidth, mapping.srcHeight, mapping.dstWidth, mapping.dstHeight)
            .precision;
    const IndexRange columns =
        SourceNeed(mapping.srcWidth, mapping.dstWidth, run, region.x, int64_t(region.x) + region.w);
    const IndexRange rows = SourceNeed(mapping.srcHeight, mapping.dstHeight, run, region.y,
                                       int64_t(region.y) + region.h);
    return {int32_t(columns.begin), int32_t(rows.begin), int32_t(columns.end - columns.begin),
            int32_t(rows.end - rows.begin)};
}

void ScaleTypedRegion(const ConstImageBytes &src, const ScaleRect &window, const ImageBytes &dst,
                      const ScaleRect &region, const WholeMapping &mapping,
                      const PixelFormat &format, const AveragingRules &asked,
                      const TypedOptions &options)
{
    const AveragingRules rules =
        RulesToRun(asked, mapping.srcWidth, mapping.srcHeight, mapping.dstWidth, mapping.dstHeight);
    if (options.useAreaKernel && GoesToAreaKernel(format, rules)) {
        ScaleWithAreaKernel(src, window, dst, region, mapping, format, rules, options);
        return;
    }
    Plan plan{src,
              dst,
              BytesPerPixel(format),
              BuildAxisTable(mapping.srcWidth, mapping.dstWidth, rules.precision, region.x,
                             int64_t(region.x) + region.w, window.x),
              BuildAxisTable(mapping.srcHeight, mapping.dstHeight, rules.precision, region.y,
                             int64_t(region.y) + region.h, window.y),
              nullptr,
              0,
              {}};
    plan.averager = AveragerFor(format, rules, options.route,
                                uint64_t(plan.columns.exactSpan) * plan.rows.exactSpan);
    plan.averager->Prepare(plan.columns);
    const int64_t span = plan.columns.spanEnd - plan.columns.spanBegin;
    const auto perStrip =
        int64_t(std::max<size_t>(1, kStripBytes / plan.averager->SumBytesPerColumn()));
    plan.stripColumns = int32_t(std::min(span, perStrip));
    plan.strips = PlanStrips(plan.columns, plan.stripColumns);
    plan.ringRows = LongestRun(plan.rows);
    plan.rowsLast = plan.stripColumns == span && plan.ringRows <= kMostRingRows &&
                    plan.averager->PrefersRowsLast(plan.columns, plan.rows);
    ScaleAllRows(plan, ThreadsFor(plan, options.threads));
}

void ScaleTyped(const ConstImageBytes &src, const ImageBytes &dst, const PixelFormat &format,
                const AveragingRules &rules, const TypedOptions &options)
{
    ScaleTypedRegion(
        src, ScaleRect{0, 0, src.width, src.height}, dst, ScaleRect{0, 0, dst.width, dst.height},
        WholeMapping{src.width, src.height, dst.width, dst.height}, format, rules, options);
}

}  // namespace velorin::kernel
