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

#include "srgb_encoder.h"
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
class Averager final : public CellAverager {
public:
    using Sum = SumFor<Sample, Weighted, Srgb>;
    static constexpr bool kReal = std::is_floating_point_v<Sample>;
    static constexpr int kAlpha = Alpha ? Channels - 1 : -1;
    static_assert(!(kReal && Srgb), "the sRGB transfer is for integer channels");
    static_assert(Alpha || !Weighted, "weighting needs alpha");

    // The sRGB tables are had here (built on first use), before anything
    // is written, and kept at hand for the passes.
    explicit Averager(Rounding rounding)
        : rounding_(rounding),
          linear_(Srgb ? Table().LinearValues() : nullptr),
          encoder_(Srgb ? &Encoder() : nullptr)
    {
    }

    size_t SumBytesPerColumn() const override { return sizeof(Sum) * Channels; }

    void AddRow(const uint8_t *row, uint32_t weight, int32_t begin, int32_t end, bool first,
                void *sums) const override
    {
        if (first) {
            AddRowTo<true>(row, WeightOf(weight), begin, end, static_cast<Sum *>(sums));
        } else {
            AddRowTo<false>(row, WeightOf(weight), begin, end, static_cast<Sum *>(sums));
        }
    }

    void FinishCells(const void *sumsIn, int32_t sumsBegin, const AxisTable &columns,
                     int32_t cellBegin, int32_t cellEnd, uint8_t *out) const override
    {
        const Sum *sums = static_cast<const Sum *>(sumsIn);
        for (int32_t c = cellBegin; c < cellEnd; ++c) {
            const size_t slot = size_t(c);
            Sum cell[Channels] = {};
            const int32_t first = columns.first[slot];
            SumRun(sums + size_t(first - sumsBegin) * Channels,
                   columns.weights.data() + columns.offset[slot], columns.count[slot], cell);
            Store(cell, out + size_t(c - cellBegin) * Stored * sizeof(Sample));
        }
    }

    void SumCellPart(const void *sumsIn, int32_t sumsBegin, const AxisTable &columns, int32_t cell,
                     int32_t begin, int32_t end, bool first, void *cellSums) const override
    {
        Sum *running = static_cast<Sum *>(cellSums);
        if (first) {
            std::fill_n(running, Channels, Sum(0));
        }
        const size_t slot = size_t(cell);
        const int32_t runBegin = columns.first[slot];
        const int32_t from = std::max(begin, runBegin);
        const int32_t to = std::min(end, runBegin + columns.count[slot]);
        if (from >= to) {
            return;
        }
        SumRun(static_cast<const Sum *>(sumsIn) + size_t(from - sumsBegin) * Channels,
               columns.weights.data() + columns.offset[slot] + (from - runBegin), to - from,
               running);
    }

    void FinishCell(const void *cellSums, uint8_t *out) const override
    {
        Store(static_cast<const Sum *>(cellSums), out);
    }

private:
    static Sample Load(const uint8_t *pixel, int k)
    {
        Sample value;
        std::memcpy(&value, pixel + size_t(k) * sizeof(Sample), sizeof value);
        return value;
    }

    static const auto &Table()
    {
        if constexpr (sizeof(Sample) == 1) {
            return Srgb8();
        } else {
            return Srgb16();
        }
    }

    static const auto &Encoder()
    {
        if constexpr (sizeof(Sample) == 1) {
            return SrgbEncoder8();
        } else {
            return SrgbEncoder16();
        }
    }

    static Sum WeightOf(uint32_t overlap)
    {
        if constexpr (kReal) {
            return double(overlap) / kSubPixels;  // exact
        } else {
            return Sum(overlap);
        }
    }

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

    // The vertical pass with the first row's case apart, so that each loop
    // body is fixed.  The first row's sums are 0 + term, not term: for
    // floats that turns -0 into +0, as the reference's sums do.
    template <bool First>
    void AddRowTo(const uint8_t *row, Sum w, int32_t begin, int32_t end, Sum *sums) const
    {
        const uint8_t *pixel = row + size_t(begin) * Stored * sizeof(Sample);
        Sum *out = sums;
        for (int32_t x = begin; x < end; ++x) {
            Sample alpha{};
            if constexpr (Weighted) {
                alpha = Load(pixel, kAlpha);
            }
            for (int k = 0; k < Channels; ++k) {
                const Sum term = w * Value(Load(pixel, k), alpha, k);
                out[k] = (First ? Sum(0) : out[k]) + term;
            }
            pixel += Stored * sizeof(Sample);
            out += Channels;
        }
    }

    // running[k] += weight * sums[k] over a run of columns, in increasing
    // column order; zero weights skipped for floats (0 * NaN is NaN), and
    // harmless for integers.
    static void SumRun(const Sum *sums, const uint16_t *weights, int32_t count, Sum *running)
    {
        for (int32_t t = 0; t < count; ++t) {
            if (kReal && weights[t] == 0) {
                continue;
            }
            const Sum w = WeightOf(weights[t]);
            for (int k = 0; k < Channels; ++k) {
                running[k] = running[k] + w * sums[size_t(t) * Channels + size_t(k)];
            }
        }
    }

    void StoreSample(uint8_t *pixel, int k, Sample value) const
    {
        std::memcpy(pixel + size_t(k) * sizeof(Sample), &value, sizeof value);
    }

    // The cell's pixel from its sums (weights adding up to 65536).
    void Store(const Sum *cell, uint8_t *pixel) const
    {
        for (int k = 0; k < Channels; ++k) {
            const bool colour = k != kAlpha;
            if constexpr (kReal) {
                double value = cell[k];
                if (Weighted && colour) {
                    value = cell[kAlpha] == 0 ? 0.0 : cell[k] / cell[kAlpha];
                }
                StoreSample(pixel, k, Sample(value));
            } else if (Weighted && colour) {
                StoreSample(pixel, k, Sample(WeightedMean(cell[k], cell[kAlpha])));
            } else if (Srgb && colour) {
                StoreSample(pixel, k, Sample(encoder_->Encode(uint64_t(cell[k]), rounding_)));
            } else {
                const Sum half = rounding_ == Rounding::Nearest ? Sum(32768) : Sum(0);
                StoreSample(pixel, k, Sample((cell[k] + half) >> 16));
            }
        }
        for (int k = Channels; k < Stored; ++k) {
            StoreSample(pixel, k, Sample(0));
        }
    }

    // colour sum / alpha sum, by the rounding rule (or through the table).
    uint32_t WeightedMean(Sum colour, Sum alpha) const
    {
        if (alpha == 0) {
            return 0;
        }
        const uint64_t c = colour, a = alpha;
        if constexpr (Srgb) {
            // 8-bit: c < 2^40, so c * 2^16 fits 64 bits; 16-bit: c < 2^56.
            using Wide = std::conditional_t<sizeof(Sample) == 1, uint64_t, unsigned __int128>;
            const auto mean = uint64_t((Wide(c) << 16) / a);
            return encoder_->Encode(mean, rounding_);
        } else {
            // c < 2^48: 2c + a stays far inside 64 bits.
            return uint32_t(rounding_ == Rounding::Down ? c / a : (2 * c + a) / (2 * a));
        }
    }

    Rounding rounding_;
    const uint32_t *linear_;
    const std::remove_reference_t<decltype(Encoder())> *encoder_;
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
