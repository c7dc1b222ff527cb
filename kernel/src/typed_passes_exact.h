// The portable passes of the exact precision (Precision::Exact), as one
// template over the sample type, the channels, the rules and the sums'
// type; each pixel type's module instantiates the ones it needs.
//
// Weights are the whole-number overlaps of exact_axis.h (below 2^31), read
// from the tables' exactWeights.  The sums are chosen per image from the
// cell total T (typed_scale.h has the budget): 32 bits where every sum
// stays below 2^32 (SumsFit32; the rounding then takes 64), 64 bits where
// every sum and every step of the rounding stays below 2^64 (NarrowFits),
// else 128; double for floats.  A cell's sums are divided once: by T through a
// reciprocal (TotalDivider) on 64-bit sums, by 128-bit division on wide
// ones, and weighted colour by its alpha sum.
#ifndef VELORIN_KERNEL_TYPED_PASSES_EXACT_H
#define VELORIN_KERNEL_TYPED_PASSES_EXACT_H

#include <velorin/kernel/srgb.h>
#include <velorin/kernel/wide.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>

#include "srgb_encoder.h"
#include "total_divider.h"
#include "typed_passes.h"

namespace velorin::kernel::exact {

// What the exact passes of one image need beyond the rules.
struct Setup {
    Rounding rounding;
    uint64_t total;  // T = ax * ay, below 2^62
};

// Whether 64-bit sums serve a format at total T: every colour sum
// S < T * colourMax, with S + T / 2 (nearest) or 2C + A (weighted,
// nearest) formed from it, and for sRGB the remainder of a division
// (below T, or below an alpha sum A < T * alphaMax where weighted) times
// 2^16, all below 2^64.
template <class Sample, bool Weighted, bool Srgb>
bool NarrowFits(uint64_t total)
{
    const uint64_t codeMax = sizeof(Sample) == 1 ? 255 : 65535;
    const uint64_t linearMax = (codeMax + 1) * 256 - 1;
    const uint64_t colourMax = (Srgb ? linearMax : codeMax) * (Weighted ? codeMax : 1);
    const U128 limit = U128::FromWords(1, 0);
    if (!(U128::Product(total, 2 * colourMax + codeMax + 1) < limit)) {
        return false;
    }
    return !Srgb || U128::Product(total, (Weighted ? codeMax : 1) << 16) < limit;
}

// Whether 32-bit sums serve a format at total T: every sum, colour
// (S < T * colourMax) and alpha (A < T * codeMax), below 2^32 with room
// for the rounding's bias of T / 2.
template <class Sample, bool Weighted, bool Srgb>
bool SumsFit32(uint64_t total)
{
    const uint64_t codeMax = sizeof(Sample) == 1 ? 255 : 65535;
    const uint64_t linearMax = (codeMax + 1) * 256 - 1;
    const uint64_t colourMax = (Srgb ? linearMax : codeMax) * (Weighted ? codeMax : 1);
    return U128::Product(total, std::max(colourMax, codeMax) + 1) < U128(uint64_t(1) << 32);
}

// How a cell's exact sums become codes, sums below 2^64 (NarrowFits): by
// T through its reciprocal after the rounding's bias (floor((2s + T) / 2T)
// is floor((s + floor(T / 2)) / T), for odd T too); sRGB means as Encode
// takes them, floor(s * 2^16 / T), the quotient's whole part and then the
// remainder's 16 bits.  With the sRGB tables at hand (Srgb).
template <class Sample, bool Srgb>
class ExactRounding {
public:
    ExactRounding(Rounding rounding, uint64_t total)
        : rounding_(rounding),
          divider_(total),
          bias_(rounding == Rounding::Nearest ? total / 2 : 0),
          linear_(Srgb ? SrgbTableFor<Sample>().LinearValues() : nullptr),
          encoder_(Srgb ? &SrgbEncoderFor<Sample>() : nullptr)
    {
    }

    Rounding Rule() const { return rounding_; }
    uint64_t Total() const { return divider_.Total(); }
    uint64_t Bias() const { return bias_; }
    const uint32_t *LinearValues() const { return linear_; }

    uint64_t Rounded(uint64_t s) const { return divider_.Quotient(s + bias_); }
    uint64_t ScaledMean(uint64_t s) const
    {
        uint64_t remainder = 0;
        const uint64_t whole = divider_.Quotient(s, remainder);
        return whole << 16 | divider_.Quotient(remainder << 16);
    }
    uint32_t Encode(uint64_t mean) const { return encoder_->Encode(mean, rounding_); }

private:
    Rounding rounding_;
    TotalDivider divider_;
    uint64_t bias_;
    const uint32_t *linear_;  // the sRGB decode table (sRGB only)
    const std::remove_reference_t<decltype(SrgbEncoderFor<Sample>())> *encoder_;
};

template <class Sample, int Channels, int Stored, bool Alpha, bool Weighted, bool Srgb, class Sum>
class Averager final : public CellAverager {
public:
    static constexpr bool kReal = std::is_floating_point_v<Sample>;
    static constexpr int kAlpha = Alpha ? Channels - 1 : -1;
    static constexpr bool kWide = std::is_same_v<Sum, U128>;
    // What a cell's sums are finished in: 32-bit sums widen to 64.
    using Exact = std::conditional_t<kWide, U128, uint64_t>;
    static_assert(Alpha || !Weighted, "weighting needs alpha");
    static_assert(Channels * sizeof(Sum) <= kCellSumBytes, "cell sums fit their buffer");

    explicit Averager(const Setup &setup) : round_(setup.rounding, setup.total) {}

    size_t SumBytesPerColumn() const override { return sizeof(Sum) * Channels; }

    void AddRow(const uint8_t *row, uint32_t weight, int32_t begin, int32_t end, bool first,
                void *sums) const override
    {
        AddRowOfPixels<Sample, Stored, Channels, (Weighted ? kAlpha : -1)>(
            row, begin, end, first, static_cast<Sum *>(sums),
            [&](int k, Sample sample, Sample alpha) {
                return Times(weight, Sum(Value(sample, alpha, k)));
            });
    }

    void FinishCells(const void *sumsIn, int32_t sumsBegin, const AxisTable &columns,
                     int32_t cellBegin, int32_t cellEnd, uint8_t *out) const override
    {
        const Sum *sums = static_cast<const Sum *>(sumsIn);
        for (int32_t c = cellBegin; c < cellEnd; ++c) {
            const size_t slot = size_t(c);
            Sum cell[Channels] = {};
            AddRun(sums + size_t(columns.first[slot] - sumsBegin) * Channels,
                   columns.exactWeights.data() + columns.offset[slot], columns.count[slot], cell);
            Finish(cell, out + size_t(c - cellBegin) * Stored * sizeof(Sample));
        }
    }

    void SumCellPart(const void *sumsIn, int32_t sumsBegin, const AxisTable &columns, int32_t cell,
                     int32_t begin, int32_t end, bool first, void *cellSums) const override
    {
        Sum *running = static_cast<Sum *>(cellSums);
        if (first) {
            std::fill_n(running, Channels, Sum(0));
        }
        const RunPart part = PartOfRun(columns, cell, begin, end);
        AddRun(static_cast<const Sum *>(sumsIn) + size_t(part.from - sumsBegin) * Channels,
               columns.exactWeights.data() + part.weightAt, part.count, running);
    }

    void FinishCell(const void *cellSums, uint8_t *out) const override
    {
        Finish(static_cast<const Sum *>(cellSums), out);
    }

private:
    static void Store(uint8_t *pixel, int k, Sample value)
    {
        std::memcpy(pixel + size_t(k) * sizeof(Sample), &value, sizeof value);
    }

    // weight * value, exactly: every product is below the bound of the sums
    // it adds to (2^102 for the wide ones).
    static Sum Times(uint64_t weight, Sum value)
    {
        if constexpr (kReal) {
            return double(weight) * value;
        } else if constexpr (kWide) {
            return value * weight;
        } else {
            return Sum(value * Sum(weight));  // below the sums' bound
        }
    }

    // What channel k adds for one pixel, before its weight (below 2^40).
    auto Value(Sample sample, Sample alpha, int k) const
    {
        const bool colour = k != kAlpha;
        if constexpr (kReal) {
            return Weighted && colour ? double(sample) * double(alpha) : double(sample);
        } else {
            uint64_t value = Srgb && colour ? round_.LinearValues()[sample] : sample;
            if (Weighted && colour) {
                value *= alpha;
            }
            return value;
        }
    }

    // running[k] += weight * sums[k] across a run, in increasing column
    // order (no overlap of an exact run is 0).
    static void AddRun(const Sum *sums, const uint32_t *weights, int32_t count, Sum *running)
    {
        for (int32_t t = 0; t < count; ++t) {
            for (int k = 0; k < Channels; ++k) {
                running[k] = running[k] + Times(weights[t], sums[size_t(t) * Channels + size_t(k)]);
            }
        }
    }

    void Finish(const Sum *cell, uint8_t *pixel) const
    {
        for (int k = 0; k < Channels; ++k) {
            const bool colour = k != kAlpha;
            if constexpr (kReal) {
                double value = cell[k] / double(round_.Total());
                if (Weighted && colour) {
                    value = cell[kAlpha] == 0 ? 0.0 : cell[k] / cell[kAlpha];
                }
                Store(pixel, k, Sample(value));
            } else if (Weighted && colour) {
                Store(pixel, k, Sample(WeightedMean(cell[k], cell[kAlpha])));
            } else if (Srgb && colour) {
                Store(pixel, k, Sample(round_.Encode(ScaledMean(cell[k]))));
            } else {
                Store(pixel, k, Sample(RoundedMean(cell[k])));
            }
        }
        for (int k = Channels; k < Stored; ++k) {
            Store(pixel, k, Sample(0));
        }
    }

    // floor(s / T) by the rounding rule.
    uint64_t RoundedMean(Exact s) const
    {
        if constexpr (kWide) {
            return uint64_t((s + round_.Bias()) / round_.Total());
        } else {
            return round_.Rounded(s);
        }
    }

    // floor(s * 2^16 / T), the mean as Encode takes it.
    uint64_t ScaledMean(Exact s) const
    {
        if constexpr (kWide) {
            return uint64_t((s << 16) / round_.Total());
        } else {
            return round_.ScaledMean(s);
        }
    }

    // Colour sum over alpha sum, by the rounding rule or through the table.
    uint32_t WeightedMean(Exact c, Exact a) const
    {
        if (a == Exact(0)) {
            return 0;
        }
        if constexpr (kWide) {
            if constexpr (Srgb) {
                return round_.Encode(uint64_t(U128::Quotient(c << 16, a)));
            } else {
                return uint32_t(uint64_t(round_.Rule() == Rounding::Down
                                             ? U128::Quotient(c, a)
                                             : U128::Quotient((c << 1) + a, a << 1)));
            }
        } else if constexpr (Srgb) {
            const uint64_t whole = c / a, remainder = c % a;
            return round_.Encode(whole << 16 | (remainder << 16) / a);
        } else {
            return uint32_t(round_.Rule() == Rounding::Down ? c / a : (2 * c + a) / (2 * a));
        }
    }

    ExactRounding<Sample, Srgb> round_;
};

// The exact passes take every supported combination; Make picks the sums.
struct Family {
    template <class Sample, int Channels, int Stored, bool Alpha, bool Weighted, bool Srgb>
    static std::unique_ptr<CellAverager> Make(const Setup &setup)
    {
        if constexpr (std::is_floating_point_v<Sample>) {
            return std::make_unique<
                Averager<Sample, Channels, Stored, Alpha, Weighted, Srgb, double>>(setup);
        } else {
            if (SumsFit32<Sample, Weighted, Srgb>(setup.total)) {
                return std::make_unique<
                    Averager<Sample, Channels, Stored, Alpha, Weighted, Srgb, uint32_t>>(setup);
            }
            if (NarrowFits<Sample, Weighted, Srgb>(setup.total)) {
                return std::make_unique<
                    Averager<Sample, Channels, Stored, Alpha, Weighted, Srgb, uint64_t>>(setup);
            }
            return std::make_unique<
                Averager<Sample, Channels, Stored, Alpha, Weighted, Srgb, U128>>(setup);
        }
    }
    template <class Sample, bool Weighted, bool Srgb>
    static constexpr bool Takes()
    {
        return true;
    }
};

// What the vector exact passes (typed_exact_<set>.cpp) share: the rounding
// and the divider of an image's total, the value a sample adds (sRGB colour
// its linear value, alpha as stored), a cell wider than a strip summed part
// by part, and the sRGB colour lanes encoded one at a time.  Passes give
// CellSums(run, weights, count, out), writing a cell's Stored lanes (and at
// most one more), and FinishLanes(lanes, n, out), which reads 8 lanes past
// n.
template <class Passes, class Sample, int Stored, int Channels, bool Alpha, bool Srgb>
class Exact32Frame : public CellAverager {
public:
    static constexpr int kAlpha = Alpha ? Channels - 1 : -1;

    Exact32Frame(Rounding rounding, uint64_t total)
        : round_(rounding, total), divider32_(uint32_t(total))
    {
    }

    size_t SumBytesPerColumn() const override { return sizeof(uint32_t) * Stored; }

    void AddRow(const uint8_t *row, uint32_t weight, int32_t begin, int32_t end, bool first,
                void *sums) const override
    {
        this->AddRows(&row, &weight, 1, begin, end, first, sums);
    }

    void SumCellPart(const void *sumsIn, int32_t sumsBegin, const AxisTable &columns, int32_t cell,
                     int32_t begin, int32_t end, bool first, void *cellSums) const override
    {
        auto *running = static_cast<uint32_t *>(cellSums);
        if (first) {
            std::fill_n(running, Stored, 0u);
        }
        const RunPart part = PartOfRun(columns, cell, begin, end);
        uint32_t sums[Stored + 1];
        Passes::CellSums(
            static_cast<const uint32_t *>(sumsIn) + size_t(part.from - sumsBegin) * Stored,
            columns.exactWeights.data() + part.weightAt, part.count, sums);
        for (int k = 0; k < Stored; ++k) {
            running[k] += sums[k];
        }
    }

    void FinishCell(const void *cellSums, uint8_t *out) const override
    {
        alignas(32) uint32_t lanes[Stored + 8];
        std::memcpy(lanes, cellSums, sizeof(uint32_t) * Stored);
        static_cast<const Passes *>(this)->FinishLanes(lanes, Stored, out);
    }

protected:
    // What sample i of a row (counted from a pixel's first) adds before
    // its overlap.
    uint32_t Value(const uint8_t *at, size_t i) const
    {
        Sample value;
        std::memcpy(&value, at + i * sizeof(Sample), sizeof value);
        return Srgb && int(i % Stored) != kAlpha ? round_.LinearValues()[value] : uint32_t(value);
    }

    // The sRGB colour samples of n lanes of sums, over what the plain
    // division wrote there.
    void EncodeSrgbLanes(const uint32_t *lanes, int32_t n, uint8_t *out) const
    {
        if constexpr (Srgb) {
            for (int32_t i = 0; i < n; ++i) {
                const int k = i % Stored;
                if (k < Channels && k != kAlpha) {
                    const auto sample = Sample(round_.Encode(round_.ScaledMean(lanes[i])));
                    std::memcpy(out + size_t(i) * sizeof(Sample), &sample, sizeof sample);
                }
            }
        }
    }

    ExactRounding<Sample, Srgb> round_;
    TotalDivider32 divider32_;
};

// The vector exact passes (typed_exact_<set>.cpp) keep 32-bit sums: a
// family of them takes integer formats, not weighted, whose sums at the
// image's total stay below 2^32 (SumsFit32).  Passes<Sample, Stored,
// Channels, Alpha, Srgb> is made from the rounding and the total.
struct Setup32 {
    Rounding rounding;
    uint64_t total;
};

template <template <class, int, int, bool, bool> class Passes>
struct Exact32Family {
    template <class Sample, int Channels, int Stored, bool Alpha, bool Weighted, bool Srgb>
    static std::unique_ptr<CellAverager> Make(const Setup32 &setup)
    {
        if constexpr (!Takes<Sample, Weighted, Srgb>()) {
            return nullptr;
        } else {
            if (!SumsFit32<Sample, false, Srgb>(setup.total)) {
                return nullptr;
            }
            return std::make_unique<Passes<Sample, Stored, Channels, Alpha, Srgb>>(setup.rounding,
                                                                                   setup.total);
        }
    }
    template <class Sample, bool Weighted, bool Srgb>
    static constexpr bool Takes()
    {
        return !Weighted && !std::is_floating_point_v<Sample>;
    }
};

// A family's passes for a format at total T, or null.
template <class Family>
std::unique_ptr<CellAverager> Exact32Averager(const PixelFormat &format,
                                              const AveragingRules &rules, uint64_t total)
{
    const Setup32 setup{rules.rounding, total};
    switch (format.type) {
    case ChannelType::UInt8:
        return FamilyAverager<Family, uint8_t>(format.layout, rules, setup);
    case ChannelType::UInt16:
        return FamilyAverager<Family, uint16_t>(format.layout, rules, setup);
    case ChannelType::Float32:
        return nullptr;
    }
    return nullptr;
}

}  // namespace velorin::kernel::exact

#endif
