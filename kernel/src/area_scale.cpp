#include <velorin/kernel/area_scale.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "axis_table.h"
#include "pixel_rows.h"
#include "row_passes.h"

namespace velorin::kernel {
namespace {

// Below this many pixel operations a second thread costs more than it saves.
constexpr int64_t kWorkPerExtraThread = int64_t(1) << 20;

bool ProcessorHasAvx2()
{
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

RowPasses PassesFor(Route route)
{
    switch (route == Route::Best ? BestRoute() : route) {
    case Route::Avx2:
        return Avx2Passes();
    case Route::Sse2:
        return Sse2Passes();
    default:
        return ScalarPasses();
    }
}

// Everything the row loop needs; made once per call.
struct Plan {
    const ConstPixelRows *src;
    const PixelRows *dst;
    AxisGeometry columns;
    AxisGeometry rows;
    IndexRange visibleColumns;
    IndexRange visibleRows;
    RowPasses passes;
    bool keepLane3;
    StripLimits limits;
    bool halvesRows;  // every visible row is a whole-number halving, fully readable
};

// How large a strip may be: at most `columns` source columns and a quarter
// as many cells, and no more than the call's visible cells and the source
// columns they draw from, so that a small call gets small tables.  The
// tables' vector layout is given room for runs padded to an even length.
StripLimits LimitsFor(int32_t columns, const AxisGeometry &axis, const IndexRange &cells)
{
    int64_t first = 0, unused = 0, last = 0;
    RunWalker(axis, cells.begin).Peek(first, unused);
    RunWalker(axis, cells.end - 1).Peek(unused, last);
    const int64_t span = std::max<int64_t>(last - first + 1, 1);
    const int64_t most = std::max<int64_t>(16, columns);
    StripLimits limits{};
    limits.span = std::min(most, span);
    limits.cells = std::min(std::max<int64_t>(4, most / 4), cells.end - cells.begin);
    limits.weights = limits.span + limits.cells;
    limits.pairedWords = 2 * (limits.span + 4 * limits.cells);
    return limits;
}

// Whether every visible cell of the axis draws from exactly two readable
// sources, 128 units each: a whole-number halving.
bool HalvesEveryCell(const AxisGeometry &axis, const IndexRange &cells)
{
    return axis.srcExtent == 2 * axis.dstExtent && cells.end > cells.begin &&
           axis.srcOrigin + 2 * cells.begin >= axis.readBegin &&
           axis.srcOrigin + 2 * cells.end <= axis.readEnd;
}

bool HalvesEveryCell(const AxisTable &table)
{
    return table.regular && table.taps == 2 && table.weights[0] == 128 && table.weights[1] == 128;
}

// What one thread works in: widened source rows, the destination row
// before narrowing, and the intermediate sums, each for a strip at most the
// plan's limits.  Made for every thread before any thread starts, so that a
// shortage of memory shows before any destination pixel is written.
struct Workspace {
    explicit Workspace(const Plan &plan)
        : source(*plan.src, plan.limits.span, plan.passes.widen),
          destination(*plan.dst, plan.limits.cells, plan.passes.narrow),
          // Spare columns past the span for the padded runs of the fixed
          // layout; they are multiplied by zero overlaps only.
          sums(4 * (size_t(plan.limits.span) + size_t(kMaxFixedTaps)))
    {
    }
    SourceRows source;
    DestinationRows destination;
    std::vector<uint16_t> sums;
};

void HalveRows(const Plan &plan, const AxisTable &columns, Workspace &work, int64_t begin,
               int64_t end)
{
    for (int64_t j = begin; j < end; ++j) {
        const auto y = static_cast<int32_t>(plan.rows.srcOrigin + 2 * j);
        const int64_t outRow = plan.rows.dstOrigin + j;
        plan.passes.halving(work.source.Row(y), work.source.Row(y + 1), columns.cells,
                            plan.keepLane3, work.destination.Begin(outRow));
        work.destination.Finish(outRow);
    }
}

// The vertical pass for the destination row the walker is at, over the
// strip's columns, kRowGroup source rows at a time so that only a few
// widened rows are needed at once; moves the walker to the next row and
// returns the row's readable coverage.
uint32_t SumRun(const Plan &plan, const AxisTable &columns, Workspace &work, RunWalker &rows)
{
    const int32_t width = columns.spanEnd - columns.spanBegin;
    const uint32_t *group[kRowGroup];
    uint16_t weights[kRowGroup];
    int32_t n = 0;
    int64_t groupTop = 0;
    bool accumulate = false;
    const auto flush = [&] {
        plan.passes.vertical(group, weights, n, 0, width, accumulate, work.sums.data());
        accumulate = true;
        n = 0;
    };
    const uint32_t covered = rows.Next([&](int64_t s, int64_t overlap) {
        if (overlap <= 0) {
            return;
        }
        // Rows of one group stay within as many rows as the cache has
        // slots, so that none of them evicts another.
        if (n == kRowGroup || (n > 0 && s - groupTop >= kCachedRows)) {
            flush();
        }
        if (n == 0) {
            groupTop = s;
        }
        group[n] = work.source.Row(static_cast<int32_t>(plan.rows.srcOrigin + s));
        weights[n] = static_cast<uint16_t>(overlap);
        ++n;
    });
    if (n > 0 || !accumulate) {
        flush();
    }
    return covered;
}

// A strip of one cell whose run of columns is longer than the working rows
// hold: summed a part of the run at a time, in plain loops straight from
// the source bytes.  Only very large reductions come here.
void LongRunRows(const Plan &plan, const AxisTable &columns, Workspace &work, int64_t begin,
                 int64_t end)
{
    const ConstPixelRows &src = *plan.src;
    const int32_t lanes = src.bytesPerPixel;
    const int64_t cell = columns.firstCell - plan.columns.dstOrigin;
    const int64_t cellLeft = kSubPixels * cell, cellRight = cellLeft + kSubPixels;
    const int64_t runBegin = columns.first[0], runEnd = runBegin + columns.count[0];
    uint16_t *sums = work.sums.data();
    RunWalker rows(plan.rows, begin);
    for (int64_t j = begin; j < end; ++j) {
        const RunWalker atRow = rows;
        const uint32_t rowCovered = rows.Next([](int64_t, int64_t) {});
        uint32_t lane[4] = {0, 0, 0, 0};
        for (int64_t a = runBegin; a < runEnd; a += plan.limits.span) {
            const int64_t b = std::min(runEnd, a + plan.limits.span);
            std::fill(sums, sums + 4 * (b - a), uint16_t(0));
            RunWalker walk = atRow;
            walk.Next([&](int64_t s, int64_t overlap) {
                if (overlap <= 0) {
                    return;
                }
                const uint8_t *row = src.bytes + (plan.rows.srcOrigin + s) * src.stride;
                for (int64_t x = a; x < b; ++x) {
                    for (int32_t k = 0; k < lanes; ++k) {
                        uint16_t &sum = sums[4 * (x - a) + k];
                        sum = static_cast<uint16_t>(sum + row[x * lanes + k] * overlap);
                    }
                }
            });
            FloorStepper edge(a - plan.columns.srcOrigin, kSubPixels * plan.columns.dstExtent,
                              plan.columns.srcExtent);
            for (int64_t x = a; x < b; ++x) {
                const int64_t left = edge.value();
                edge.Next();
                const int64_t overlap =
                    std::min(cellRight, edge.value()) - std::max(cellLeft, left);
                if (overlap <= 0) {
                    continue;
                }
                for (int32_t k = 0; k < 4; ++k) {
                    lane[k] += uint32_t(sums[4 * (x - a) + k]) * uint32_t(overlap);
                }
            }
        }
        const uint32_t white = WhiteContribution(columns.covered[0], rowCovered);
        uint32_t pixel = 0;
        for (int32_t k = 0; k < 4; ++k) {
            pixel |= (((lane[k] + white) >> 16) & 0xFFu) << (8 * k);
        }
        const int64_t outRow = plan.rows.dstOrigin + j;
        *work.destination.Begin(outRow) = ClearLane3Unless(pixel, plan.keepLane3);
        work.destination.Finish(outRow);
    }
}

// Visible rows [begin, end), counted from the destination origin, of one
// strip of columns.
void ScaleBand(const Plan &plan, const AxisTable &columns, Workspace &work, int64_t begin,
               int64_t end)
{
    work.destination.SetColumns(columns.firstCell, columns.cells);
    if (columns.longRun) {
        LongRunRows(plan, columns, work, begin, end);
        return;
    }
    work.source.SetColumns(columns.spanBegin, columns.spanEnd);
    if (plan.halvesRows && HalvesEveryCell(columns)) {
        HalveRows(plan, columns, work, begin, end);
        return;
    }
    RunWalker rows(plan.rows, begin);
    for (int64_t j = begin; j < end; ++j) {
        const uint32_t rowCovered = SumRun(plan, columns, work, rows);
        const int64_t outRow = plan.rows.dstOrigin + j;
        plan.passes.horizontal(work.sums.data(), columns, rowCovered, plan.keepLane3,
                               work.destination.Begin(outRow));
        work.destination.Finish(outRow);
    }
}

int ThreadsFor(const Plan &plan, int requested)
{
    // Each thread takes a band of whole destination rows.
    constexpr int kMostThreads = 64;
    const int64_t visibleRows = plan.visibleRows.end - plan.visibleRows.begin;
    const int64_t visibleColumns = plan.visibleColumns.end - plan.visibleColumns.begin;
    const int bands = int(std::min<int64_t>(visibleRows, kMostThreads));
    if (requested > 0) {
        return std::min(requested, bands);
    }
    // Source rows and columns a destination row and cell draw from.
    const double rowsPerCell = double(plan.rows.srcExtent) / double(plan.rows.dstExtent) + 1;
    const double sourceColumns =
        std::min(double(visibleColumns) *
                     (double(plan.columns.srcExtent) / double(plan.columns.dstExtent) + 1),
                 double(plan.columns.readEnd - plan.columns.readBegin));
    const double work =
        double(visibleRows) * (rowsPerCell * sourceColumns + double(visibleColumns));
    const int available = int(std::max(1u, std::thread::hardware_concurrency()));
    const double payingOff = 1 + work / double(kWorkPerExtraThread);
    return int(std::min<double>({payingOff, double(available), double(bands)}));
}

// One strip over every visible row, split into one band a thread.  Threads
// start and end here; if one cannot be started its band runs on this
// thread.
void ScaleStrip(const Plan &plan, const AxisTable &columns, std::vector<Workspace> &workspaces)
{
    const int threads = int(workspaces.size());
    std::vector<std::thread> helpers;
    const int64_t total = plan.visibleRows.end - plan.visibleRows.begin;
    int64_t begin = plan.visibleRows.begin;
    for (int t = 0; t < threads; ++t) {
        const int64_t end = plan.visibleRows.begin + total * (t + 1) / threads;
        Workspace &work = workspaces[size_t(t)];
        if (t + 1 < threads) {
            try {
                helpers.emplace_back(ScaleBand, std::cref(plan), std::cref(columns), std::ref(work),
                                     begin, end);
            } catch (...) {
                ScaleBand(plan, columns, work, begin, end);
            }
        } else {
            ScaleBand(plan, columns, work, begin, end);
        }
        begin = end;
    }
    for (std::thread &helper : helpers) {
        helper.join();
    }
}

// Every strip of columns in turn.  All working memory is had before the
// first strip starts.
void ScaleAllStrips(const Plan &plan, int threads)
{
    AxisTable columns;
    ReserveStrip(columns, plan.limits);
    std::vector<Workspace> workspaces;
    workspaces.reserve(size_t(threads));
    for (int t = 0; t < threads; ++t) {
        workspaces.emplace_back(plan);
    }
    for (int64_t cell = plan.visibleColumns.begin; cell < plan.visibleColumns.end;) {
        cell = BuildStrip(plan.columns, cell, plan.visibleColumns.end, plan.limits, columns);
        ScaleStrip(plan, columns, workspaces);
    }
}

void FillVisibleCells(const PixelRows &dst, const ScaleRect &dstRect)
{
    const IndexRange columns = CellsInside(dstRect.x, dstRect.w, 0, dst.width);
    const IndexRange rows = CellsInside(dstRect.y, dstRect.h, 0, dst.height);
    for (int64_t j = rows.begin; j < rows.end; ++j) {
        uint8_t *row = dst.bytes + (dstRect.y + j) * dst.stride;
        std::fill(row + (dstRect.x + columns.begin) * dst.bytesPerPixel,
                  row + (dstRect.x + columns.end) * dst.bytesPerPixel, uint8_t(0));
    }
}

}  // namespace

bool RouteAvailable(Route route)
{
    switch (route) {
    case Route::Best:
    case Route::Scalar:
        return true;
    case Route::Sse2:
#if defined(VELORIN_X86_ROUTES)
        return true;
#else
        return false;
#endif
    case Route::Avx2:
#if defined(VELORIN_X86_ROUTES)
        return ProcessorHasAvx2();
#else
        return false;
#endif
    }
    return false;
}

Route BestRoute()
{
    if (RouteAvailable(Route::Avx2)) {
        return Route::Avx2;
    }
    return RouteAvailable(Route::Sse2) ? Route::Sse2 : Route::Scalar;
}

const char *RouteName(Route route)
{
    switch (route) {
    case Route::Best:
        return "best";
    case Route::Scalar:
        return "scalar";
    case Route::Sse2:
        return "sse2";
    case Route::Avx2:
        return "avx2";
    }
    return "?";
}

void ScaleArea(const ConstPixelRows &src, const ScaleRect &srcRect, const PixelRows &dst,
               const ScaleRect &dstRect, const ScaleOptions &options)
{
    if (dstRect.w <= 0 || dstRect.h <= 0 || srcRect.w == 0 || srcRect.h == 0) {
        return;
    }
    if (srcRect.w < 0 || srcRect.h < 0) {
        // Every footprint is inverted: no source pixel covers any cell.
        FillVisibleCells(dst, dstRect);
        return;
    }
    Plan plan{};
    plan.src = &src;
    plan.dst = &dst;
    plan.columns = {srcRect.x, srcRect.w, dstRect.x, dstRect.w, 0, src.width, 0, dst.width};
    plan.rows = {srcRect.y, srcRect.h, dstRect.y, dstRect.h, 0, src.height, 0, dst.height};
    plan.visibleColumns = plan.columns.Cells();
    plan.visibleRows = plan.rows.Cells();
    if (plan.visibleColumns.end <= plan.visibleColumns.begin ||
        plan.visibleRows.end <= plan.visibleRows.begin) {
        return;
    }
    plan.passes = PassesFor(RouteAvailable(options.route) ? options.route : Route::Scalar);
    plan.keepLane3 = options.averageFourthLane;
    plan.limits = LimitsFor(options.stripColumns > 0 ? options.stripColumns : kStripColumns,
                            plan.columns, plan.visibleColumns);
    plan.halvesRows = HalvesEveryCell(plan.rows, plan.visibleRows);
    ScaleAllStrips(plan, ThreadsFor(plan, options.threads));
}

void ScaleArea(const ConstImage32 &src, const ScaleRect &srcRect, const Image32 &dst,
               const ScaleRect &dstRect, const ScaleOptions &options)
{
    constexpr ptrdiff_t word = sizeof(uint32_t);
    ScaleArea(ConstPixelRows{reinterpret_cast<const uint8_t *>(src.pixels), src.stride * word,
                             src.width, src.height, 4},
              srcRect,
              PixelRows{reinterpret_cast<uint8_t *>(dst.pixels), dst.stride * word, dst.width,
                        dst.height, 4},
              dstRect, options);
}

}  // namespace velorin::kernel
