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

// Everything the row loop needs; built once per call.
struct Plan {
    const ConstPixelRows *src;
    const PixelRows *dst;
    AxisTable columns;
    AxisTable rows;
    RowPasses passes;
    bool keepLane3;
};

// A whole-number halving with every cell inside the source.
bool HalvesEveryCell(const AxisTable &axis)
{
    return axis.regular && axis.taps == 2 && axis.weights[0] == 128 && axis.weights[1] == 128;
}

void HalveRows(const Plan &plan, SourceRows &source, DestinationRows &destination, int32_t begin,
               int32_t end)
{
    const int32_t column = plan.columns.first[0];
    for (int32_t r = begin; r < end; ++r) {
        const int32_t y = plan.rows.first[size_t(r)];
        const uint32_t *top = source.Row(y) + column;
        const uint32_t *bottom = source.Row(y + 1) + column;
        const int64_t outRow = plan.rows.firstCell + r;
        plan.passes.halving(top, bottom, plan.columns.cells, plan.keepLane3,
                            destination.Begin(outRow));
        destination.Finish(outRow);
    }
}

// The vertical pass over a run of source rows, kRowGroup rows at a time so
// that only a few widened rows are needed at once.
void SumRun(const Plan &plan, SourceRows &source, int32_t r, uint16_t *sums)
{
    const AxisTable &rows = plan.rows;
    const int32_t first = rows.first[size_t(r)], count = rows.count[size_t(r)];
    const uint16_t *weights = rows.weights.data() + rows.offset[size_t(r)];
    const uint32_t *group[kRowGroup];
    int32_t k = 0;
    do {
        const int32_t n = std::min(kRowGroup, count - k);
        for (int32_t g = 0; g < n; ++g) {
            group[g] = source.Row(first + k + g);
        }
        plan.passes.vertical(group, weights + k, n, plan.columns.spanBegin, plan.columns.spanEnd,
                             k > 0, sums);
        k += n;
    } while (k < count);
}

// What one band of rows works in: widened source rows, the destination
// row before narrowing, and the intermediate sums.  Made for every band
// before any thread starts, so that a shortage of memory shows before any
// destination pixel is written.
struct Workspace {
    explicit Workspace(const Plan &plan)
        : source(*plan.src, plan.columns.spanBegin, plan.columns.spanEnd, plan.passes.widen),
          destination(*plan.dst, plan.columns.firstCell, plan.columns.cells, plan.passes.narrow),
          // Spare columns past the span for the padded runs of the fixed
          // layout; they are multiplied by zero overlaps only.
          sums(4 *
               (size_t(plan.columns.spanEnd - plan.columns.spanBegin) + size_t(plan.columns.taps)))
    {
    }
    SourceRows source;
    DestinationRows destination;
    std::vector<uint16_t> sums;
};

// Destination rows [begin, end) of the visible ones.
void ScaleRows(const Plan &plan, Workspace &work, int32_t begin, int32_t end)
{
    if (HalvesEveryCell(plan.columns) && HalvesEveryCell(plan.rows)) {
        HalveRows(plan, work.source, work.destination, begin, end);
        return;
    }
    for (int32_t r = begin; r < end; ++r) {
        SumRun(plan, work.source, r, work.sums.data());
        const int64_t outRow = plan.rows.firstCell + r;
        plan.passes.horizontal(work.sums.data(), plan.columns, plan.rows.covered[size_t(r)],
                               plan.keepLane3, work.destination.Begin(outRow));
        work.destination.Finish(outRow);
    }
}

int ThreadsFor(const Plan &plan, int requested)
{
    // Each thread takes a band of whole destination rows.
    constexpr int kMostThreads = 64;
    const int bands = int(std::min<int64_t>(plan.rows.cells, kMostThreads));
    if (requested > 0) {
        return std::min(requested, bands);
    }
    const int64_t work =
        int64_t(plan.rows.weights.size()) * (plan.columns.spanEnd - plan.columns.spanBegin) +
        int64_t(plan.rows.cells) * plan.columns.cells;
    const int available = int(std::max(1u, std::thread::hardware_concurrency()));
    const int64_t payingOff = 1 + work / kWorkPerExtraThread;
    return int(std::min<int64_t>({payingOff, available, bands}));
}

// Splits the rows into one band a thread.  Threads start and end here; if
// one cannot be started its band runs on this thread.
void ScaleAllRows(const Plan &plan, int threads)
{
    std::vector<Workspace> workspaces;
    workspaces.reserve(size_t(threads));
    for (int t = 0; t < threads; ++t) {
        workspaces.emplace_back(plan);
    }
    std::vector<std::thread> helpers;
    helpers.reserve(size_t(threads));
    const int32_t total = plan.rows.cells;
    int32_t begin = 0;
    for (int t = 0; t < threads; ++t) {
        const int32_t end = int32_t(int64_t(total) * (t + 1) / threads);
        Workspace &work = workspaces[size_t(t)];
        if (t + 1 < threads) {
            try {
                helpers.emplace_back(ScaleRows, std::cref(plan), std::ref(work), begin, end);
            } catch (...) {
                ScaleRows(plan, work, begin, end);
            }
        } else {
            ScaleRows(plan, work, begin, end);
        }
        begin = end;
    }
    for (std::thread &helper : helpers) {
        helper.join();
    }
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

bool RouteCompiledIn(Route route)
{
#if defined(VELORIN_X86_ROUTES)
    constexpr bool kVectorRoutes = true;
#else
    constexpr bool kVectorRoutes = false;
#endif
    return route == Route::Best || route == Route::Scalar || kVectorRoutes;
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
    Plan plan{
        &src,
        &dst,
        BuildAxisTable(srcRect.x, srcRect.w, dstRect.x, dstRect.w, 0, src.width, 0, dst.width),
        BuildAxisTable(srcRect.y, srcRect.h, dstRect.y, dstRect.h, 0, src.height, 0, dst.height),
        PassesFor(RouteAvailable(options.route) ? options.route : Route::Scalar),
        options.averageFourthLane};
    if (plan.columns.cells == 0 || plan.rows.cells == 0) {
        return;
    }
    ScaleAllRows(plan, ThreadsFor(plan, options.threads));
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
