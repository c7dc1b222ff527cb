// The frame the SSE2 and NEON typed passes share: one pixel's sums a
// register or two, 32-bit integer sums or double float ones, every cell's
// run padded to one length (PadColumnWeights).  The frame walks rows and
// cells; the instruction set's class (Derived) brings the arithmetic:
//   AddIntegerRows / AddRealRows (the vertical pass over n samples) and
//   SumAndFinish (one cell over its padded run, into its pixel).
#ifndef VELORIN_KERNEL_TYPED_VECTOR_FRAME_H
#define VELORIN_KERNEL_TYPED_VECTOR_FRAME_H

#include <type_traits>
#include <vector>

#include "typed_format_averager.h"
#include "typed_passes.h"

namespace velorin::kernel {

template <class Sample>
using VectorSumOf = std::conditional_t<std::is_floating_point_v<Sample>, double, uint32_t>;

template <class Derived, class Sample, int Stored, int Channels, bool Alpha, bool Weighted,
          bool Srgb>
class VectorFrame : public FormatAverager<Sample, Channels, Stored, Stored, Alpha, Weighted, Srgb,
                                          VectorSumOf<Sample>, VectorSumOf<Sample>> {
    using Base = FormatAverager<Sample, Channels, Stored, Stored, Alpha, Weighted, Srgb,
                                VectorSumOf<Sample>, VectorSumOf<Sample>>;

public:
    using Sum = VectorSumOf<Sample>;
    static_assert(Base::kReal || sizeof(Sample) == 1 || (!Weighted && !Srgb),
                  "16-bit values beyond the samples themselves are not summed here");
    static_assert(!(Weighted && Srgb), "8-bit weighted sRGB is not summed here");

    explicit VectorFrame(Rounding rounding) : Base(rounding) {}

    void AddRow(const uint8_t *row, uint32_t weight, int32_t begin, int32_t end, bool first,
                void *sums) const override
    {
        AddRows(&row, &weight, 1, begin, end, first, sums);
    }

    void AddRows(const uint8_t *const *rows, const uint32_t *weights, int32_t count, int32_t begin,
                 int32_t end, bool first, void *sumsIn) const override
    {
        const uint8_t *at[kRowBatch];
        for (int32_t k = 0; k < count; ++k) {
            at[k] = rows[k] + size_t(begin) * Stored * sizeof(Sample);
        }
        Sum *sums = static_cast<Sum *>(sumsIn);
        const size_t n = size_t(end - begin) * Stored;
        const auto &self = static_cast<const Derived &>(*this);
        if constexpr (Base::kReal) {
            self.AddRealRows(at, weights, count, n, first, sums);
        } else {
            self.AddIntegerRows(at, weights, count, n, first, sums);
        }
    }

    void FinishCells(const void *sumsIn, int32_t sumsBegin, const AxisTable &columns,
                     int32_t cellBegin, int32_t cellEnd, uint8_t *out) const override
    {
        const Sum *sums = static_cast<const Sum *>(sumsIn);
        for (int32_t c = cellBegin; c < cellEnd; ++c) {
            const size_t slot = size_t(c);
            const Sum *run = sums + size_t(columns.first[slot] - sumsBegin) * Stored;
            uint8_t *pixel = out + size_t(c - cellBegin) * Stored * sizeof(Sample);
            static_cast<const Derived &>(*this).SumAndFinish(
                run, padded_.data() + slot * size_t(taps_), pixel);
        }
    }

    size_t SumPaddingBytes() const override { return paddingBytes_; }

    void Prepare(const AxisTable &columns) override
    {
        const PaddedColumns layout = PadColumnWeights(columns, this->SumBytesPerColumn(), 1,
                                                      padded_, Base::template WeightOf<Sum>);
        taps_ = layout.taps;
        paddingBytes_ = layout.paddingBytes;
    }

protected:
    int32_t taps_ = 0;  // every run's length in padded_

private:
    size_t paddingBytes_ = 0;
    std::vector<Sum> padded_;
};

// What a frame's family takes: 16-bit weighted or sRGB colour, and 8-bit
// weighted sRGB colour, outgrow its 32-bit sums and stay on the portable
// passes.
template <class Sample, bool Weighted, bool Srgb>
constexpr bool VectorFrameTakes()
{
    if constexpr (sizeof(Sample) == 2) {
        return !Weighted && !Srgb;
    }
    return !(Weighted && Srgb);
}

}  // namespace velorin::kernel

#endif
