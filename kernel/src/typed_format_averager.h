// What every family of typed passes (portable, SSE2, AVX2 and AVX-512)
// shares about one format and its rules: the sRGB tables, how part of a
// cell's run adds into its running sums, and how a cell's sums become its
// pixel.  Each family's averager derives from it and brings its own
// vertical pass and horizontal pass; the steps here are the plain loops
// those fall back on for what their wide steps leave over.
#ifndef VELORIN_KERNEL_TYPED_FORMAT_AVERAGER_H
#define VELORIN_KERNEL_TYPED_FORMAT_AVERAGER_H

#include <velorin/kernel/srgb.h>
#include <velorin/kernel/wide.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#include "srgb_encoder.h"
#include "typed_passes.h"

namespace velorin::kernel {

// Where a pixel's samples lie among the lanes of the vector passes, which
// hold pixels side by side, Stored lanes each, alpha (if any) the last
// averaged one.  The lane masks, alpha shuffles and spreads of every route
// are derived here from the layout, so that a route or a layout added
// cannot get one of them wrong on its own.
template <int Stored, int Channels, bool Alpha>
struct PixelLanes {
    static constexpr int kAlpha = Alpha ? Channels - 1 : -1;  // alpha's lane in a pixel

    // Bit j set where lane j of `lanes` lanes of whole pixels holds alpha.
    static constexpr uint64_t AlphaMask(int lanes)
    {
        uint64_t mask = 0;
        for (int j = 0; j < lanes; ++j) {
            mask |= j % Stored == kAlpha ? uint64_t(1) << j : 0;
        }
        return mask;
    }

    // Bit j set where lane j is written 0 (the fourth byte).
    static constexpr uint64_t ZeroMask(int lanes)
    {
        uint64_t mask = 0;
        for (int j = 0; j < lanes; ++j) {
            mask |= j % Stored >= Channels ? uint64_t(1) << j : 0;
        }
        return mask;
    }

    // Bit j set where lane j holds a sample, when each part of `width`
    // lanes holds one pixel from its first lane on.
    static constexpr uint64_t PixelPerPartMask(int lanes, int width)
    {
        uint64_t mask = 0;
        for (int j = 0; j < lanes; ++j) {
            mask |= j % width < Stored ? uint64_t(1) << j : 0;
        }
        return mask;
    }

    // The lane of the alpha of lane j's pixel (lane j itself without alpha).
    static constexpr int AlphaOf(int j) { return Alpha ? j - j % Stored + kAlpha : j; }

    // A shuffle's four 2-bit picks that give each of four lanes its
    // pixel's alpha.
    static constexpr int kAlphaPick =
        AlphaOf(0) | AlphaOf(1) << 2 | AlphaOf(2) << 4 | AlphaOf(3) << 6;

    // A byte shuffle of eight 16-bit lanes that gives each its pixel's alpha.
    static constexpr std::array<int8_t, 16> AlphaWordBytes()
    {
        std::array<int8_t, 16> bytes{};
        for (int b = 0; b < 16; ++b) {
            bytes[size_t(b)] = int8_t(2 * AlphaOf(b / 2) + b % 2);
        }
        return bytes;
    }

    // Two columns side by side in eight lanes: lane j's column, and the
    // lane of column 1 that lane j of column 0 faces (the last lane for
    // those past it).
    static constexpr int ColumnOf(int j) { return j < Stored ? 0 : 1; }
    static constexpr int SecondColumnLane(int j) { return j + Stored < 8 ? j + Stored : 7; }

    // `mask` as a vector constant: lane j all ones where bit j is set.
    template <class Lane, int Count>
    static constexpr std::array<Lane, Count> Ones(uint64_t mask)
    {
        std::array<Lane, Count> lanes{};
        for (int j = 0; j < Count; ++j) {
            lanes[size_t(j)] = mask >> j & 1 ? Lane(-1) : Lane(0);
        }
        return lanes;
    }
};

// Sample: the channel type; Channels averaged of Stored a pixel (the rest
// written 0); Alpha: the last channel is alpha; Weighted: colour weighted
// by it; Srgb: colour through the sRGB tables.  VSum: a vertical sum, Lanes
// of them a source column; CSum: a cell's running sum (the same type or
// wider).
template <class Sample, int Channels, int Stored, int Lanes, bool Alpha, bool Weighted, bool Srgb,
          class VSum, class CSum>
class FormatAverager : public CellAverager {
public:
    static constexpr bool kReal = std::is_floating_point_v<Sample>;
    using Pixel = PixelLanes<Stored, Channels, Alpha>;
    static constexpr int kAlpha = Pixel::kAlpha;
    static_assert(!(kReal && Srgb), "the sRGB transfer is for integer channels");
    static_assert(Alpha || !Weighted, "weighting needs alpha");
    static_assert(Lanes * sizeof(CSum) <= kCellSumBytes, "cell sums fit their buffer");

    // The sRGB tables are had here (built on first use), before anything
    // is written, and kept at hand for the passes.
    explicit FormatAverager(Rounding rounding)
        : rounding_(rounding),
          linear_(Srgb ? Table().LinearValues() : nullptr),
          encoder_(Srgb ? &Encoder() : nullptr)
    {
    }

    size_t SumBytesPerColumn() const override { return sizeof(VSum) * Lanes; }

    void SumCellPart(const void *sumsIn, int32_t sumsBegin, const AxisTable &columns, int32_t cell,
                     int32_t begin, int32_t end, bool first, void *cellSums) const override
    {
        CSum *running = static_cast<CSum *>(cellSums);
        if (first) {
            std::fill_n(running, Lanes, CSum(0));
        }
        const RunPart part = PartOfRun(columns, cell, begin, end);
        AddRun(static_cast<const VSum *>(sumsIn) + size_t(part.from - sumsBegin) * Lanes,
               columns.weights.data() + part.weightAt, part.count, running);
    }

    void FinishCell(const void *cellSums, uint8_t *out) const override
    {
        Finish(static_cast<const CSum *>(cellSums), out);
    }

protected:
    static const auto &Table() { return SrgbTableFor<Sample>(); }
    static const auto &Encoder() { return SrgbEncoderFor<Sample>(); }

    // running[k] += overlap * sums[k] over a run of columns, in increasing
    // column order; zero overlaps skipped for floats (0 * NaN is NaN),
    // harmless for integers.
    static void AddRun(const VSum *sums, const uint16_t *weights, int32_t count, CSum *running)
    {
        for (int32_t t = 0; t < count; ++t) {
            if (kReal && weights[t] == 0) {
                continue;
            }
            const CSum w = WeightOf(weights[t]);
            for (int k = 0; k < Lanes; ++k) {
                running[k] = running[k] + w * CSum(sums[size_t(t) * Lanes + size_t(k)]);
            }
        }
    }

    // An overlap (1/256 units) as a weight of the sums' type.
    template <class Weight = CSum>
    static Weight WeightOf(uint32_t overlap)
    {
        if constexpr (std::is_floating_point_v<Weight>) {
            return Weight(overlap) / kSubPixels;  // exact
        } else {
            return Weight(overlap);
        }
    }

    // Sample i of a row from at on; samples need no alignment.
    static Sample LoadSample(const uint8_t *at, size_t i)
    {
        Sample value;
        std::memcpy(&value, at + i * sizeof(Sample), sizeof value);
        return value;
    }

    static void StoreSample(uint8_t *pixel, int k, Sample value)
    {
        std::memcpy(pixel + size_t(k) * sizeof(Sample), &value, sizeof value);
    }

    // What sample i of a row from at on adds to the vertical sums of the
    // vector passes (a lane a sample, Lanes == Stored) before its weight:
    // the sample, or for colour its linear value (sRGB), times its pixel's
    // alpha (weighted).
    auto ScalarValue(const uint8_t *at, size_t i) const
    {
        const size_t lane = i % Stored;
        const bool colour = int(lane) != kAlpha;
        if constexpr (kReal) {
            const double value = LoadSample(at, i);
            if (Weighted && colour) {
                return value * double(LoadSample(at, i - lane + size_t(kAlpha)));
            }
            return value;
        } else {
            uint32_t value = LoadSample(at, i);
            if (Srgb && colour) {
                value = linear_[value];
            }
            if (Weighted && colour) {
                value *= uint32_t(LoadSample(at, i - lane + size_t(kAlpha)));
            }
            return value;
        }
    }

    // The vector passes' vertical sums of samples i to n, one at a time:
    // what their row adders leave past their last whole step.  Floats add
    // in the order the reference does, 0 + w0 * v0 + w1 * v1 + ...
    void AddRowsFrom(size_t i, const uint8_t *const *at, const uint32_t *weights, int32_t count,
                     size_t n, bool first, VSum *sums) const
    {
        for (; i < n; ++i) {
            VSum sum = first ? VSum(0) : sums[i];
            for (int32_t k = 0; k < count; ++k) {
                if constexpr (kReal) {
                    sum = sum + double(weights[k]) / kSubPixels * ScalarValue(at[k], i);
                } else {
                    sum += weights[k] * ScalarValue(at[k], i);
                }
            }
            sums[i] = sum;
        }
    }

    // The cell's pixel from its sums (weights adding up to 65536).
    void Finish(const CSum *cell, uint8_t *pixel) const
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
                const uint64_t half = rounding_ == Rounding::Nearest ? 32768 : 0;
                StoreSample(pixel, k, Sample((uint64_t(cell[k]) + half) >> 16));
            }
        }
        for (int k = Channels; k < Stored; ++k) {
            StoreSample(pixel, k, Sample(0));
        }
    }

    // colour sum / alpha sum, by the rounding rule (or through the table).
    uint32_t WeightedMean(uint64_t c, uint64_t a) const
    {
        if (a == 0) {
            return 0;
        }
        if constexpr (Srgb) {
            // 8-bit: c < 2^40, so c * 2^16 fits 64 bits; 16-bit: c < 2^56.
            using Wide = std::conditional_t<sizeof(Sample) == 1, uint64_t, U128>;
            const auto mean = uint64_t((Wide(c) << 16) / a);
            return encoder_->Encode(mean, rounding_);
        } else if constexpr (sizeof(Sample) == 1) {
            // c < 2^32 and a < 2^24 are exact in double, and so is 2c + a.
            // The quotient's floor n is at least 1 / (2a) >= 2^-25 below
            // n + 1, far more than the rounding of a quotient below 2^9, so
            // the correctly rounded quotient has the same floor.
            const double q = rounding_ == Rounding::Down ? double(c) / double(a)
                                                         : double(2 * c + a) / double(2 * a);
            return uint32_t(q);
        } else {
            // c < 2^48: 2c + a stays far inside 64 bits.
            return uint32_t(rounding_ == Rounding::Down ? c / a : (2 * c + a) / (2 * a));
        }
    }

    Rounding rounding_;
    const uint32_t *linear_;  // the sRGB decode table (sRGB only)
    const std::remove_reference_t<decltype(Encoder())> *encoder_;
};

}  // namespace velorin::kernel

#endif
