#include <velorin/kernel/area_scale.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "axis_table.h"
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
    const ConstImage32 *src;
    const Image32 *dst;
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

void HalveRows(const Plan &plan, int32_t begin, int32_t end)
{
    const int32_t column = plan.columns.first[0];
    for (int32_t r = begin; r < end; ++r) {
        const uint32_t *top = plan.src->pixels + ptrdiff_t(plan.rows.first[size_t(r)]) * plan.src->stride;
        uint32_t *out = plan.dst->pixels + ptrdiff_t(plan.rows.firstCell + r) * plan.dst->stride +
                        ptrdiff_t(plan.columns.firstCell);
        plan.passes.halving(top + column, top + plan.src->stride + column, plan.columns.cells,
                            plan.keepLane3, out);
    }
}

// Destination rows [begin, end) of the visible ones, with an intermediate
// row and a list of source row pointers of this thread's own.
void ScaleRows(const Plan &plan, int32_t begin, int32_t end)
{
    if (HalvesEveryCell(plan.columns) && HalvesEveryCell(plan.rows)) {
        HalveRows(plan, begin, end);
        return;
    }
    const AxisTable &columns = plan.columns;
    const AxisTable &rows = plan.rows;
    // Spare columns past the span for the padded runs of the fixed layout;
    // they are multiplied by zero overlaps only.
    const size_t span = size_t(columns.spanEnd - columns.spanBegin) + size_t(columns.taps);
    std::vector<uint16_t> sums(4 * span);
    std::vector<const uint32_t *> sourceRows;

    for (int32_t r = begin; r < end; ++r) {
        const int32_t count = rows.count[size_t(r)];
        sourceRows.resize(size_t(count));
        for (int32_t k = 0; k < count; ++k) {
            sourceRows[size_t(k)] = plan.src->pixels + ptrdiff_t(rows.first[size_t(r)] + k) * plan.src->stride;
        }
        plan.passes.vertical(sourceRows.data(), rows.weights.data() + rows.offset[size_t(r)], count,
                             columns.spanBegin, columns.spanEnd, sums.data());
        uint32_t *out = plan.dst->pixels + ptrdiff_t(rows.firstCell + r) * plan.dst->stride +
                        ptrdiff_t(columns.firstCell);
        plan.passes.horizontal(sums.data(), columns, rows.covered[size_t(r)], plan.keepLane3, out);
    }
}

int ThreadsFor(const Plan &plan, int requested)
{
    if (requested > 0) {
        return std::min(requested, std::max(plan.rows.cells, 1));
    }
    const int64_t work = int64_t(plan.rows.weights.size()) * (plan.columns.spanEnd - plan.columns.spanBegin) +
                         int64_t(plan.rows.cells) * plan.columns.cells;
    const int available = int(std::max(1u, std::thread::hardware_concurrency()));
    return work >= kWorkPerExtraThread ? std::min(available, 2) : 1;
}

// Splits the rows into one band a thread.  Threads start and end here; if
// one cannot be started its band runs on this thread.
void ScaleAllRows(const Plan &plan, int threads)
{
    std::vector<std::thread> helpers;
    const int32_t total = plan.rows.cells;
    int32_t begin = 0;
    for (int t = 0; t < threads; ++t) {
        const int32_t end = int32_t(int64_t(total) * (t + 1) / threads);
        if (t + 1 < threads) {
            try {
                helpers.emplace_back(ScaleRows, std::cref(plan), begin, end);
            } catch (...) {
                ScaleRows(plan, begin, end);
            }
        } else {
            ScaleRows(plan, begin, end);
        }
        begin = end;
    }
    for (std::thread &helper : helpers) {
        helper.join();
    }
}

void FillVisibleCells(const Image32 &dst, const ScaleRect &dstRect, uint32_t value)
{
    const IndexRange columns = CellsInside(dstRect.x, dstRect.w, 0, dst.width);
    const IndexRange rows = CellsInside(dstRect.y, dstRect.h, 0, dst.height);
    for (int64_t j = rows.begin; j < rows.end; ++j) {
        uint32_t *row = dst.pixels + ptrdiff_t(dstRect.y + j) * dst.stride;
        std::fill(row + dstRect.x + columns.begin, row + dstRect.x + columns.end, value);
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

void ScaleArea(const ConstImage32 &src, const ScaleRect &srcRect, const Image32 &dst,
               const ScaleRect &dstRect, const ScaleOptions &options)
{
    if (dstRect.w <= 0 || dstRect.h <= 0 || srcRect.w == 0 || srcRect.h == 0) {
        return;
    }
    if (srcRect.w < 0 || srcRect.h < 0) {
        // Every footprint is inverted: no source pixel covers any cell.
        FillVisibleCells(dst, dstRect, 0);
        return;
    }
    Plan plan{&src,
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

}  // namespace velorin::kernel
