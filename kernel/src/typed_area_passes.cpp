#include "typed_area_passes.h"

#include <algorithm>
#include <cstdlib>

namespace velorin::kernel {
namespace {

// Bytes a vertical pass takes at one call at most: its count is 32 bits,
// and this many is a whole number of every route's steps.
constexpr int64_t kVerticalBytes = int64_t(1) << 30;

}  // namespace

bool GoesToAreaKernel(const PixelFormat &format, const AveragingRules &rules)
{
    return format.type == ChannelType::UInt8 && rules.transfer == Transfer::Linear &&
           rules.alpha != AlphaRule::Weighted && format.layout != Layout::GreyAlpha &&
           rules.precision == Precision::Fixed256;
}

ScaleOptions AreaKernelOptions(const PixelFormat &format, const AveragingRules &rules,
                               const TypedOptions &options)
{
    ScaleOptions area;
    area.threads = options.threads;
    area.route = options.route;
    area.averageFourthLane = format.layout == Layout::Rgba;
    area.rounding = rules.rounding;
    return area;
}

AreaRowAverager::AreaRowAverager(const PixelFormat &format, const AveragingRules &rules,
                                 Route route, int32_t srcWidth, int32_t dstWidth)
    : route_(RouteToRun(route)),
      passes_(PassesFor(route_)),
      layout_(passes_.For(BytesPerPixel(format))),
      finish_(FinishFor(AreaKernelOptions(format, rules, TypedOptions{1, route, true}))),
      bytesPerPixel_(BytesPerPixel(format)),
      srcWidth_(srcWidth),
      dstWidth_(dstWidth)
{
    // Limits that take in the whole row: as many columns as the row has,
    // and four times its cells, since a strip holds a quarter as many cells
    // as columns.  So no strip is a long run (no run is wider than the
    // row); the limits on the vector layouts may still end a strip early,
    // so there can be a few.
    const AxisGeometry axis{0, srcWidth, 0, dstWidth, 0, srcWidth, 0, dstWidth};
    const IndexRange cells = axis.Cells();
    const StripLimits limits = LimitsFor(int64_t(srcWidth) + 4 * int64_t(dstWidth), axis, cells);
    for (int64_t cell = cells.begin; cell < cells.end;) {
        cell = BuildStrip(axis, cell, cells.end, limits, bytesPerPixel_, strips_.emplace_back());
    }
    if (bytesPerPixel_ != 1) {
        words_.resize(size_t(dstWidth));
    }
}

size_t AreaRowAverager::SumBytesPerColumn() const
{
    return sizeof(uint16_t) * size_t(bytesPerPixel_);
}

// The intermediate row of the 8-bit kernel: room for four lanes a column
// and kMaxFixedTaps columns more, which the padded runs of the vector
// passes read and multiply by 0.
size_t AreaRowAverager::SumPaddingBytes() const
{
    const size_t columns = size_t(srcWidth_);
    return sizeof(uint16_t) *
           (4 * (columns + size_t(kMaxFixedTaps)) - size_t(bytesPerPixel_) * columns);
}

void AreaRowAverager::AddRow(const uint8_t *row, uint32_t weight, int32_t begin, int32_t end,
                             bool first, void *sums) const
{
    AddRows(&row, &weight, 1, begin, end, first, sums);
}

void AreaRowAverager::AddRows(const uint8_t *const *rows, const uint32_t *weights, int32_t count,
                              int32_t begin, int32_t end, bool first, void *sums) const
{
    const uint8_t *from[kRowBatch];
    uint16_t overlaps[kRowBatch];
    for (int32_t k = 0; k < count; ++k) {
        overlaps[k] = static_cast<uint16_t>(weights[k]);
    }
    const int64_t firstByte = int64_t(begin) * bytesPerPixel_;
    const int64_t total = int64_t(end - begin) * bytesPerPixel_;
    auto *out = static_cast<uint16_t *>(sums);
    for (int64_t done = 0; done < total; done += kVerticalBytes) {
        for (int32_t k = 0; k < count; ++k) {
            from[k] = rows[k] + firstByte + done;
        }
        passes_.vertical(from, overlaps, count, int32_t(std::min(kVerticalBytes, total - done)),
                         !first, out + done);
    }
}

void AreaRowAverager::FinishCells(const void *sums, int32_t sumsBegin, const AxisTable &columns,
                                  int32_t cellBegin, int32_t cellEnd, uint8_t *out) const
{
    if (cellBegin != 0 || cellEnd != dstWidth_ || columns.cells != dstWidth_) {
        std::abort();
    }
    const auto *row = static_cast<const uint16_t *>(sums);
    const auto pixelBytes = size_t(bytesPerPixel_);
    // One row: its stride does not matter.
    const bool viaWords = WritesViaWords(bytesPerPixel_, out, 0);
    for (const AxisTable &strip : strips_) {
        const uint16_t *stripSums = row + pixelBytes * size_t(strip.spanBegin - sumsBegin);
        const auto cell = size_t(strip.firstCell);
        // Every cell of a whole image is wholly readable: rows cover 256.
        layout_.horizontal(stripSums, strip, kSubPixels, finish_,
                           viaWords ? static_cast<void *>(words_.data() + cell)
                                    : static_cast<void *>(out + cell * pixelBytes));
    }
    if (viaWords) {
        passes_.narrow(words_.data(), dstWidth_, bytesPerPixel_, out);
    }
}

void AreaRowAverager::SumCellPart(const void *, int32_t, const AxisTable &, int32_t, int32_t,
                                  int32_t, bool, void *) const
{
    std::abort();
}

void AreaRowAverager::FinishCell(const void *, uint8_t *) const
{
    std::abort();
}

std::unique_ptr<CellAverager> StreamAveragerFor(const PixelFormat &format,
                                                const AveragingRules &rules, Route route,
                                                int32_t srcWidth, int32_t dstWidth,
                                                AxisTable &columns, uint64_t rowsSpan)
{
    if (GoesToAreaKernel(format, rules)) {
        // Every column is summed, even one whose footprint has no width at
        // the row's end: the rows are whole, so it can be read.
        columns = AxisTable{};
        columns.spanBegin = 0;
        columns.spanEnd = srcWidth;
        columns.cells = dstWidth;
        return std::make_unique<AreaRowAverager>(format, rules, route, srcWidth, dstWidth);
    }
    columns = BuildWholeAxisTable(srcWidth, dstWidth, rules.precision);
    std::unique_ptr<CellAverager> averager =
        AveragerFor(format, rules, route, uint64_t(columns.exactSpan) * rowsSpan);
    averager->Prepare(columns);
    return averager;
}

}  // namespace velorin::kernel
