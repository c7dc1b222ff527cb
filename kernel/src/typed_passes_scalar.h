// The portable passes of the typed kernel, as one template over the sample
// type, the channels and the rules; each pixel type's module instantiates
// the ones it needs.  Plain loops, one channel at a time, loads and stores
// through memcpy so that samples need no alignment.
#ifndef VELORIN_KERNEL_TYPED_PASSES_SCALAR_H
#define VELORIN_KERNEL_TYPED_PASSES_SCALAR_H

#include <velorin/kernel/srgb.h>

#include <cstring>
#include <memory>
#include <type_traits>

#include "typed_format_averager.h"
#include "typed_passes.h"

namespace velorin::kernel::scalar {

// The sums' type (typed_scale.h has the budget): double for floats; for
// integers 32 bits where every sum stays below 2^32, else 64.
template <class Sample, bool Weighted, bool Srgb>
using SumFor = std::conditional_t<
    std::is_floating_point_v<Sample>, double,
    std::conditional_t<sizeof(Sample) == 1 ? (Weighted &&Srgb) : (Weighted || Srgb), uint64_t,
                       uint32_t>>;

template <class Sample, int Channels, int Stored, bool Alpha, bool Weighted, bool Srgb>
class Averager final
    : public FormatAverager<Sample, Channels, Stored, Channels, Alpha, Weighted, Srgb,
                            SumFor<Sample, Weighted, Srgb>, SumFor<Sample, Weighted, Srgb>> {
    using Base = FormatAverager<Sample, Channels, Stored, Channels, Alpha, Weighted, Srgb,
                                SumFor<Sample, Weighted, Srgb>, SumFor<Sample, Weighted, Srgb>>;
    using Base::kAlpha;
    using Base::kReal;
    using Base::linear_;
    using Base::WeightOf;

public:
    using Sum = SumFor<Sample, Weighted, Srgb>;

    explicit Averager(Rounding rounding) : Base(rounding) {}

    void AddRow(const uint8_t *row, uint32_t weight, int32_t begin, int32_t end, bool first,
                void *sums) const override
    {
        const Sum w = WeightOf(weight);
        AddRowOfPixels<Sample, Stored, Channels, (Weighted ? kAlpha : -1)>(
            row, begin, end, first, static_cast<Sum *>(sums),
            [&](int k, Sample sample, Sample alpha) { return w * Value(sample, alpha, k); });
    }

    void FinishCells(const void *sumsIn, int32_t sumsBegin, const AxisTable &columns,
                     int32_t cellBegin, int32_t cellEnd, uint8_t *out) const override
    {
        const Sum *sums = static_cast<const Sum *>(sumsIn);
        for (int32_t c = cellBegin; c < cellEnd; ++c) {
            const size_t slot = size_t(c);
            Sum cell[Channels] = {};
            const int32_t first = columns.first[slot];
            Base::AddRun(sums + size_t(first - sumsBegin) * Channels,
                         columns.weights.data() + columns.offset[slot], columns.count[slot], cell);
            this->Finish(cell, out + size_t(c - cellBegin) * Stored * sizeof(Sample));
        }
    }

private:
    // What channel k adds for one pixel, before its weight.
    Sum Value(Sample sample, Sample alpha, int k) const
    {
        const bool colour = k != kAlpha;
        if constexpr (kReal) {
            return Weighted && colour ? double(sample) * double(alpha) : double(sample);
        } else {
            Sum value = Srgb && colour ? Sum(linear_[sample]) : Sum(sample);
            if (Weighted && colour) {
                value *= Sum(alpha);
            }
            return value;
        }
    }
};

// The portable passes take every supported combination.
struct Family {
    template <class Sample, int Channels, int Stored, bool Alpha, bool Weighted, bool Srgb>
    static std::unique_ptr<CellAverager> Make(Rounding rounding)
    {
        return std::make_unique<Averager<Sample, Channels, Stored, Alpha, Weighted, Srgb>>(
            rounding);
    }
    template <class Sample, bool Weighted, bool Srgb>
    static constexpr bool Takes()
    {
        return true;
    }
};

}  // namespace velorin::kernel::scalar

#endif
