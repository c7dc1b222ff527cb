// The 8-bit kernel (area_scale.cpp, row_passes.h) inside the typed one:
// which cases it computes, its options for them, and its row passes
// behind the CellAverager interface, so that the stream scales those
// cases as fast as the one-shot call and with its bytes.
#ifndef VELORIN_KERNEL_TYPED_AREA_PASSES_H
#define VELORIN_KERNEL_TYPED_AREA_PASSES_H

#include <velorin/kernel/area_scale.h>
#include <velorin/kernel/pixel_format.h>
#include <velorin/kernel/typed_scale.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "axis_table.h"
#include "row_passes.h"
#include "typed_passes.h"

namespace velorin::kernel {

// Whether the 8-bit kernel computes exactly this case: 8-bit channels,
// straight or premultiplied, linear, either rounding, in 1, 3 or 4 bytes
// a pixel, at the Fixed256 precision (its weights are 1/256 units).
bool GoesToAreaKernel(const PixelFormat &format, const AveragingRules &rules);

// The 8-bit kernel's options for a case it takes: lane 3 averaged for
// RGBA, written 0 for the fourth-byte-zero form.
ScaleOptions AreaKernelOptions(const PixelFormat &format, const AveragingRules &rules,
                               const TypedOptions &options);

// The 8-bit kernel's passes on a route, over one whole image of
// srcWidth -> dstWidth columns: 16-bit vertical sums a byte (kept as the
// route keeps them, biased on the vector routes), the kernel's strip
// tables for the whole width and its horizontal passes.  It finishes
// whole rows only, FinishCells taking every cell of the table at once,
// and never a cell in pieces; one row at a time, since it narrows through
// a row of words of its own.  So only the stream, which works that way,
// makes it (StreamAveragerFor).
class AreaRowAverager final : public CellAverager {
public:
    // Throws std::bad_alloc when its tables cannot be had.
    AreaRowAverager(const PixelFormat &format, const AveragingRules &rules, Route route,
                    int32_t srcWidth, int32_t dstWidth);

    size_t SumBytesPerColumn() const override;
    void AddRow(const uint8_t *row, uint32_t weight, int32_t begin, int32_t end, bool first,
                void *sums) const override;
    void AddRows(const uint8_t *const *rows, const uint32_t *weights, int32_t count, int32_t begin,
                 int32_t end, bool first, void *sums) const override;
    // cellBegin 0 and cellEnd columns.cells only; columns is the whole
    // axis of the widths given at construction.
    void FinishCells(const void *sums, int32_t sumsBegin, const AxisTable &columns,
                     int32_t cellBegin, int32_t cellEnd, uint8_t *out) const override;
    // Never called: no strip of the stream is narrower than a cell.  Both
    // stop the program.
    void SumCellPart(const void *sums, int32_t sumsBegin, const AxisTable &columns, int32_t cell,
                     int32_t begin, int32_t end, bool first, void *cellSums) const override;
    void FinishCell(const void *cellSums, uint8_t *out) const override;
    size_t SumPaddingBytes() const override;
    Route PassesRoute() const override { return route_; }

private:
    Route route_;
    RowPasses passes_;
    LayoutPasses layout_;
    CellFinish finish_;
    int32_t bytesPerPixel_;
    int32_t srcWidth_;
    int32_t dstWidth_;
    std::vector<AxisTable> strips_;
    mutable std::vector<uint32_t> words_;  // a row of cells, for 3- and 4-byte pixels
};

// The passes the stream takes, prepared, and in columns the table of the
// whole row it hands them: the 8-bit kernel's passes where they compute
// the case, which keep tables of their own and read only the span and
// the cell count; else AveragerFor's, with the whole axis table.  The
// exact precision needs the rows' cell span too (ExactAxis::CellSpan).
std::unique_ptr<CellAverager> StreamAveragerFor(const PixelFormat &format,
                                                const AveragingRules &rules, Route route,
                                                int32_t srcWidth, int32_t dstWidth,
                                                AxisTable &columns, uint64_t rowsSpan = 0);

}  // namespace velorin::kernel

#endif
