#include <velorin/kernel/area_scale.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "axis_table.h"
#include "band_runner.h"
#include "row_passes.h"

namespace velorin::kernel {
namespace {

bool ProcessorHasAvx2()
{
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

bool ProcessorHasAvx512()
{
#if defined(__x86_64__) || defined(__i386__)
    return ProcessorHasAvx2() && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vnni");
#else
    return false;
#endif
}

// Everything the row loops need; made once per call.
struct Plan {
    const ConstPixelRows *src;
    const PixelRows *dst;
    AxisGeometry columns;
    AxisGeometry rows;
    IndexRange visibleColumns;
    IndexRange visibleRows;
    RowPasses passes;
    LayoutPasses layout;  // the passes for this call's bytes a pixel
    CellFinish finish;
    StripLimits limits;

    int32_t BytesPerPixel() const { return src->bytesPerPixel; }
    const uint8_t *SourceRow(int64_t y) const { return src->bytes + y * src->stride; }
    uint8_t *DestinationPixel(int64_t x, int64_t y) const
    {
        return dst->bytes + y * dst->stride + x * dst->bytesPerPixel;
    }
};

// Whether every visible cell of the axis draws from exactly two readable
// sources, 128 units each: a whole-number halving.
bool HalvesEveryCell(const AxisGeometry &axis, const IndexRange &cells)
{
    return axis.srcExtent == 2 * axis.dstExtent &&
           axis.srcOrigin + 2 * cells.begin >= axis.readBegin &&
           axis.srcOrigin + 2 * cells.end <= axis.readEnd;
}

// Whether every visible cell of the axis lies inside one readable source
// pixel, as in a same-size copy or a whole-number enlargement: the
// destination extent is a whole multiple of the source's, so every
// footprint edge falls on a cell edge.  The cell's value is then that
// pixel's, exactly, however it is rounded.
bool CopiesEveryCell(const AxisGeometry &axis, const IndexRange &cells)
{
    if (axis.dstExtent % axis.srcExtent != 0) {
        return false;
    }
    const int64_t factor = axis.dstExtent / axis.srcExtent;
    return axis.srcOrigin + cells.begin / factor >= axis.readBegin &&
           axis.srcOrigin + (cells.end - 1) / factor < axis.readEnd;
}

// Splits the visible rows into one band a thread and runs band(begin, end,
// thread) for each.
template <class Band>
void ForEachBand(const Plan &plan, int threads, Band &&band)
{
    const int64_t first = plan.visibleRows.begin;
    const int64_t total = plan.visibleRows.end - first;
    RunBands(threads, [&](int t) {
        band(first + total * t / threads, first + total * (t + 1) / threads, t);
    });
}

// ---- Copies and whole-number enlargements -----------------------------------

// Every destination row is one source row with every pixel repeated a
// whole number of times; a row drawn from the same source row as the one
// above is a copy of it.
void ReplicateBand(const Plan &plan, int64_t begin, int64_t end)
{
    const int32_t bytesPerPixel = plan.BytesPerPixel();
    const int64_t factorX = plan.columns.dstExtent / plan.columns.srcExtent;
    const int64_t factorY = plan.rows.dstExtent / plan.rows.srcExtent;
    const int64_t cellBegin = plan.visibleColumns.begin;
    const auto cells = static_cast<int32_t>(plan.visibleColumns.end - cellBegin);
    const size_t rowBytes = size_t(cells) * size_t(bytesPerPixel);
    const int64_t sourceColumn = plan.columns.srcOrigin + cellBegin / factorX;
    const int64_t outColumn = plan.columns.dstOrigin + cellBegin;

    // A same-size copy of whole rows packed in both images is one block.
    if (factorX == 1 && factorY == 1 && plan.src->stride == plan.dst->stride &&
        ptrdiff_t(rowBytes) == plan.src->stride && (end - begin) * cells <= INT32_MAX) {
        plan.layout.replicate(
            plan.SourceRow(plan.rows.srcOrigin + begin) + sourceColumn * bytesPerPixel, 1, 0,
            int32_t((end - begin) * cells), plan.finish.keepLane3,
            plan.DestinationPixel(outColumn, plan.rows.dstOrigin + begin));
        return;
    }
    for (int64_t j = begin; j < end; ++j) {
        uint8_t *out = plan.DestinationPixel(outColumn, plan.rows.dstOrigin + j);
        if (j > begin && j / factorY == (j - 1) / factorY) {
            std::memcpy(out, out - plan.dst->stride, rowBytes);
            continue;
        }
        const uint8_t *in =
            plan.SourceRow(plan.rows.srcOrigin + j / factorY) + sourceColumn * bytesPerPixel;
        plan.layout.replicate(in, int32_t(factorX), int32_t(cellBegin % factorX), cells,
                              plan.finish.keepLane3, out);
    }
}

// ---- Whole-number halvings --------------------------------------------------

void HalveBand(const Plan &plan, int64_t begin, int64_t end)
{
    const int32_t bytesPerPixel = plan.BytesPerPixel();
    const int64_t cellBegin = plan.visibleColumns.begin;
    const auto cells = static_cast<int32_t>(plan.visibleColumns.end - cellBegin);
    const int64_t sourceByte = (plan.columns.srcOrigin + 2 * cellBegin) * bytesPerPixel;
    for (int64_t j = begin; j < end; ++j) {
        const uint8_t *top = plan.SourceRow(plan.rows.srcOrigin + 2 * j) + sourceByte;
        plan.layout.halving(
            top, top + plan.src->stride, cells, plan.finish,
            plan.DestinationPixel(plan.columns.dstOrigin + cellBegin, plan.rows.dstOrigin + j));
    }
}

// ---- The separable route ----------------------------------------------------

// Rows are enlarged: each destination row blends at most two source rows.
bool EnlargesRows(const Plan &plan)
{
    return plan.rows.dstExtent > plan.rows.srcExtent;
}

// What one thread works in: the intermediate sums; a row of words for the
// cells of layouts the horizontal pass cannot write in place; and, where
// rows are enlarged, two rows of horizontal sums.  Sized for a strip at the
// plan's limits and made for every thread before any thread starts, so
// that a shortage of memory shows before any destination pixel is written.
struct Workspace {
    explicit Workspace(const Plan &plan)
        // Spare columns past the span for the padded runs of the fixed
        // layouts; they are multiplied by zero overlaps only.
        : sums(4 * (size_t(plan.limits.span) + size_t(kMaxFixedTaps))),
          words(WritesViaWords(plan.dst->bytesPerPixel, plan.dst->bytes, plan.dst->stride)
                    ? size_t(plan.limits.cells)
                    : 0),
          rowSums(EnlargesRows(plan) ? 2 * 4 * size_t(plan.limits.cells) : 0)
    {
    }
    std::vector<uint16_t> sums;
    std::vector<uint32_t> words;
    std::vector<int16_t> rowSums;  // two rows of horizontal sums, see EnlargeRowsBand
};

// Rows enlarged, the horizontal pass first: each source row's horizontal
// sums are made once, into one of two rows (by the row number's parity,
// since a destination row draws from consecutive source rows), and every
// destination row is a blend of one or two of them.  That is the cell
// loop's sum taken in the other order, so the same bytes come out.  Only
// for strips whose cells are all wholly readable.
void EnlargeRowsBand(const Plan &plan, const AxisTable &columns, Workspace &work, int64_t begin,
                     int64_t end)
{
    const int32_t bytesPerPixel = plan.BytesPerPixel();
    const int32_t bytes = (columns.spanEnd - columns.spanBegin) * bytesPerPixel;
    const int64_t firstByte = int64_t(columns.spanBegin) * bytesPerPixel;
    int16_t *const rowSums[2] = {work.rowSums.data(),
                                 work.rowSums.data() + 4 * size_t(plan.limits.cells)};
    int64_t held[2] = {-1, -1};
    const auto sumsOf = [&](int64_t s) {
        const size_t slot = size_t(s & 1);
        if (held[slot] != s) {
            const uint8_t *row = plan.SourceRow(plan.rows.srcOrigin + s);
            if (!plan.layout.horizontalBytes(row, plan.src->width, columns, rowSums[slot])) {
                const uint8_t *strip = row + firstByte;
                const uint16_t one = 1;
                plan.passes.vertical(&strip, &one, 1, bytes, false, work.sums.data());
                plan.layout.horizontalSums(work.sums.data(), columns, rowSums[slot]);
            }
            held[slot] = s;
        }
        return rowSums[slot];
    };
    RunWalker rows(plan.rows, begin);
    for (int64_t j = begin; j < end; ++j) {
        int64_t sources[2] = {0, 0};
        uint32_t weights[2] = {0, 0};
        int32_t n = 0;
        const uint32_t rowCovered = rows.Next([&](int64_t s, int64_t overlap) {
            if (overlap > 0 && n < 2) {
                sources[n] = s;
                weights[n] = static_cast<uint32_t>(overlap);
                ++n;
            }
        });
        const int16_t *a = n > 0 ? sumsOf(sources[0]) : rowSums[0];
        const int16_t *b = n > 1 ? sumsOf(sources[1]) : a;
        const uint32_t correction = 32768u * rowCovered +
                                    WhiteContribution(kSubPixels, rowCovered) +
                                    plan.finish.roundingBias;
        plan.passes.blend(a, b, weights[0], weights[1], correction, columns.cells, bytesPerPixel,
                          plan.finish.keepLane3,
                          plan.DestinationPixel(columns.firstCell, plan.rows.dstOrigin + j));
    }
}

// The vertical pass for the destination row the walker is at, over the
// strip's columns, kRowGroup source rows at a time; moves the walker to the
// next row and returns the row's readable coverage.  Rows of no overlap
// are not read.
uint32_t SumRun(const Plan &plan, const AxisTable &columns, Workspace &work, RunWalker &rows)
{
    constexpr int32_t kRowGroup = 8;
    const int32_t bytesPerPixel = plan.BytesPerPixel();
    const int32_t bytes = (columns.spanEnd - columns.spanBegin) * bytesPerPixel;
    const int64_t firstByte = int64_t(columns.spanBegin) * bytesPerPixel;
    const uint8_t *group[kRowGroup];
    uint16_t weights[kRowGroup];
    int32_t n = 0;
    bool accumulate = false;
    const auto flush = [&] {
        plan.passes.vertical(group, weights, n, bytes, accumulate, work.sums.data());
        accumulate = true;
        n = 0;
    };
    const uint32_t covered = rows.Next([&](int64_t s, int64_t overlap) {
        if (overlap <= 0) {
            return;
        }
        if (n == kRowGroup) {
            flush();
        }
        group[n] = plan.SourceRow(plan.rows.srcOrigin + s) + firstByte;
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
void LongRunBand(const Plan &plan, const AxisTable &columns, Workspace &work, int64_t begin,
                 int64_t end)
{
    const int32_t lanes = plan.BytesPerPixel();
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
                const uint8_t *row = plan.SourceRow(plan.rows.srcOrigin + s);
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
        const uint32_t start =
            WhiteContribution(columns.covered[0], rowCovered) + plan.finish.roundingBias;
        uint8_t *out = plan.DestinationPixel(columns.firstCell, plan.rows.dstOrigin + j);
        for (int32_t k = 0; k < lanes; ++k) {
            out[k] = uint8_t((lane[k] + start) >> 16);
        }
        if (lanes == 4 && !plan.finish.keepLane3) {
            out[3] = 0;
        }
    }
}

// Visible rows [begin, end), counted from the destination origin, of one
// strip of columns.
void ScaleBand(const Plan &plan, const AxisTable &columns, Workspace &work, int64_t begin,
               int64_t end)
{
    if (columns.longRun) {
        LongRunBand(plan, columns, work, begin, end);
        return;
    }
    if (EnlargesRows(plan) && columns.wholeCells) {
        EnlargeRowsBand(plan, columns, work, begin, end);
        return;
    }
    const int32_t bytesPerPixel = plan.BytesPerPixel();
    const bool viaWords = !work.words.empty();
    RunWalker rows(plan.rows, begin);
    for (int64_t j = begin; j < end; ++j) {
        const uint32_t rowCovered = SumRun(plan, columns, work, rows);
        uint8_t *out = plan.DestinationPixel(columns.firstCell, plan.rows.dstOrigin + j);
        if (!viaWords) {
            plan.layout.horizontal(work.sums.data(), columns, rowCovered, plan.finish, out);
            continue;
        }
        plan.layout.horizontal(work.sums.data(), columns, rowCovered, plan.finish,
                               work.words.data());
        plan.passes.narrow(work.words.data(), columns.cells, bytesPerPixel, out);
    }
}

// Every strip of columns in turn, each over every visible row.  All working
// memory is had before the first strip starts.
void ScaleAllStrips(const Plan &plan, int threads)
{
    AxisTable columns;
    ReserveStrip(columns, plan.limits, plan.BytesPerPixel() == 1 ? 1 : 4);
    std::vector<Workspace> workspaces;
    workspaces.reserve(size_t(threads));
    for (int t = 0; t < threads; ++t) {
        workspaces.emplace_back(plan);
    }
    for (int64_t cell = plan.visibleColumns.begin; cell < plan.visibleColumns.end;) {
        cell = BuildStrip(plan.columns, cell, plan.visibleColumns.end, plan.limits,
                          plan.BytesPerPixel(), columns);
        ForEachBand(plan, threads, [&](int64_t begin, int64_t end, int t) {
            ScaleBand(plan, columns, workspaces[size_t(t)], begin, end);
        });
    }
}

int ThreadsFor(const Plan &plan, int requested)
{
    // Each thread takes a band of whole destination rows.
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

void FillVisibleCells(const PixelRows &dst, const ScaleRect &dstRect)
{
    const IndexRange columns = CellsInside(dstRect.x, dstRect.w, 0, dst.width);
    const IndexRange rows = CellsInside(dstRect.y, dstRect.h, 0, dst.height);
    // A rectangle beside the image on either axis has no visible cell; its
    // ranges come out reversed, not merely empty.
    if (columns.end <= columns.begin || rows.end <= rows.begin) {
        return;
    }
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
#if defined(VELORIN_X86_ROUTES)
    case Route::Sse2:
        return true;
    case Route::Avx2:
        return ProcessorHasAvx2();
    case Route::Avx512:
        return ProcessorHasAvx512();
#else
    case Route::Sse2:
    case Route::Avx2:
    case Route::Avx512:
        return false;
#endif
    case Route::Neon:
#if defined(VELORIN_NEON_ROUTES)
        return true;
#else
        return false;
#endif
    }
    return false;
}

bool RouteCompiledIn(Route route)
{
#if defined(VELORIN_X86_ROUTES)
    constexpr bool kX86Routes = true;
#else
    constexpr bool kX86Routes = false;
#endif
#if defined(VELORIN_NEON_ROUTES)
    constexpr bool kNeonRoutes = true;
#else
    constexpr bool kNeonRoutes = false;
#endif
    return route == Route::Best || route == Route::Scalar ||
           (route == Route::Neon ? kNeonRoutes : kX86Routes);
}

Route BestRoute()
{
    if (RouteAvailable(Route::Neon)) {
        return Route::Neon;
    }
    if (RouteAvailable(Route::Avx512)) {
        return Route::Avx512;
    }
    if (RouteAvailable(Route::Avx2)) {
        return Route::Avx2;
    }
    return RouteAvailable(Route::Sse2) ? Route::Sse2 : Route::Scalar;
}

Route ResolveRoute(Route requested)
{
    return requested == Route::Best    ? BestRoute()
           : RouteAvailable(requested) ? requested
                                       : Route::Scalar;
}

Route RouteToRun(Route requested)
{
    const Route route = ResolveRoute(requested);
    return route == Route::Avx512 ? Route::Avx2 : route;  // no AVX-512 form of these passes
}

RowPasses PassesFor(Route requested)
{
    switch (RouteToRun(requested)) {
    case Route::Avx2:
        return Avx2Passes();
    case Route::Sse2:
        return Sse2Passes();
#if defined(VELORIN_NEON_ROUTES)
    case Route::Neon:
        return NeonPasses();
#endif
    default:
        return ScalarPasses();
    }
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
    case Route::Avx512:
        return "avx512";
    case Route::Neon:
        return "neon";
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
    plan.passes = PassesFor(options.route);
    plan.layout = plan.passes.For(src.bytesPerPixel);
    plan.finish = FinishFor(options);
    const int threads = ThreadsFor(plan, options.threads);
    if (CopiesEveryCell(plan.columns, plan.visibleColumns) &&
        CopiesEveryCell(plan.rows, plan.visibleRows)) {
        ForEachBand(plan, threads,
                    [&](int64_t begin, int64_t end, int) { ReplicateBand(plan, begin, end); });
        return;
    }
    if (HalvesEveryCell(plan.columns, plan.visibleColumns) &&
        HalvesEveryCell(plan.rows, plan.visibleRows)) {
        ForEachBand(plan, threads,
                    [&](int64_t begin, int64_t end, int) { HalveBand(plan, begin, end); });
        return;
    }
    plan.limits = LimitsFor(options.stripColumns > 0 ? options.stripColumns : kStripColumns,
                            plan.columns, plan.visibleColumns);
    ScaleAllStrips(plan, threads);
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
