// NEON passes of the exact precision (AArch64 Advanced SIMD), for the
// formats the AVX2 exact passes take: integer channels averaged on their
// own (straight or premultiplied, linear or sRGB), when every sum of the
// image stays below 2^32 (SumsFit32).  Weighting and floats take the
// portable exact passes.
//
// Arithmetic, the portable passes' sums (integers: any order gives them):
//  - vertical pass: a lane a stored sample (RGBX's fourth summed and never
//    read), widened to 32 bits and multiplied by the overlap into the sums
//    (mla by a scalar; the product is below the sums' bound, so the
//    product's low 32 bits are the product), or by umlal from 16 bits where
//    the overlaps are below 2^16; sRGB colour is its linear value, looked
//    up a sample at a time (NEON has no gather), alpha as stored;
//  - horizontal pass: a pixel of three or four lanes one register (three
//    lanes load a fourth: SumPaddingBytes), times each tap's overlap; one
//    lane four taps a register, added across; two lanes one at a time;
//  - finishing: lanes divided by T four at a time through TotalDivider32's
//    multiplier (umull's high halves), after the rounding's bias (sums plus
//    floor(T / 2) stay below 2^32), and narrowed to samples eight a step;
//    sRGB colour lanes through the encoder, one at a time, as on AVX2.
#include <arm_neon.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>

#include "total_divider.h"
#include "typed_passes.h"
#include "typed_passes_exact.h"

namespace velorin::kernel {
namespace {

// Premultiplied and straight alpha add alike: Alpha only says which lane
// sRGB leaves linear.
template <class Sample, int Stored, int Channels, bool Alpha, bool Srgb>
class ExactNeon final : public exact::Exact32Frame<ExactNeon<Sample, Stored, Channels, Alpha, Srgb>,
                                                   Sample, Stored, Channels, Alpha, Srgb> {
    using Frame = exact::Exact32Frame<ExactNeon, Sample, Stored, Channels, Alpha, Srgb>;
    friend Frame;
    using Frame::divider32_;
    using Frame::EncodeSrgbLanes;
    using Frame::round_;
    using Frame::Value;

public:
    static constexpr int32_t kBatch = 64;  // cells finished at once

    using Frame::Frame;

    size_t SumPaddingBytes() const override { return 4 * sizeof(uint32_t); }
    Route PassesRoute() const override { return Route::Neon; }

    void AddRows(const uint8_t *const *rows, const uint32_t *weights, int32_t count, int32_t begin,
                 int32_t end, bool first, void *sumsIn) const override
    {
        auto *sums = static_cast<uint32_t *>(sumsIn);
        const size_t n = size_t(end - begin) * Stored;
        const Sample *at[kRowBatch];
        for (int32_t k = 0; k < count; ++k) {
            at[k] = reinterpret_cast<const Sample *>(rows[k]) + size_t(begin) * Stored;
        }
        size_t i = 0;
        if (!Srgb &&
            std::all_of(weights, weights + count, [](uint32_t w) { return w <= UINT16_MAX; })) {
            i = AddRowsWidening(at, weights, count, n, first, sums);
        }
        for (; i + 8 <= n; i += 8) {
            uint32x4_t low = first ? vdupq_n_u32(0) : vld1q_u32(sums + i);
            uint32x4_t high = first ? vdupq_n_u32(0) : vld1q_u32(sums + i + 4);
            for (int32_t k = 0; k < count; ++k) {
                uint32x4_t valuesLow, valuesHigh;
                if constexpr (Srgb) {
                    alignas(16) uint32_t linear[8];
                    for (size_t j = 0; j < 8; ++j) {
                        linear[j] = Value(reinterpret_cast<const uint8_t *>(at[k]), i + j);
                    }
                    valuesLow = vld1q_u32(linear);
                    valuesHigh = vld1q_u32(linear + 4);
                } else {
                    const uint16x8_t values = Eight(at[k] + i);
                    valuesLow = vmovl_u16(vget_low_u16(values));
                    valuesHigh = vmovl_high_u16(values);
                }
                low = vmlaq_n_u32(low, valuesLow, weights[k]);
                high = vmlaq_n_u32(high, valuesHigh, weights[k]);
            }
            vst1q_u32(sums + i, low);
            vst1q_u32(sums + i + 4, high);
        }
        for (; i < n; ++i) {
            uint32_t sum = first ? 0 : sums[i];
            for (int32_t k = 0; k < count; ++k) {
                sum += weights[k] * Value(reinterpret_cast<const uint8_t *>(at[k]), i);
            }
            sums[i] = sum;
        }
    }

    void FinishCells(const void *sumsIn, int32_t sumsBegin, const AxisTable &columns,
                     int32_t cellBegin, int32_t cellEnd, uint8_t *out) const override
    {
        const auto *sums = static_cast<const uint32_t *>(sumsIn);
        alignas(16) uint32_t lanes[kBatch * Stored + 8];
        for (int32_t batch = cellBegin; batch < cellEnd; batch += kBatch) {
            const int32_t batchEnd = std::min(cellEnd, batch + kBatch);
            for (int32_t c = batch; c < batchEnd; ++c) {
                const size_t slot = size_t(c);
                CellSums(sums + size_t(columns.first[slot] - sumsBegin) * Stored,
                         columns.exactWeights.data() + columns.offset[slot], columns.count[slot],
                         lanes + size_t(c - batch) * Stored);
            }
            FinishLanes(lanes, (batchEnd - batch) * Stored,
                        out + size_t(batch - cellBegin) * Stored * sizeof(Sample));
        }
    }

private:
    // Overlaps below 2^16 multiply the 16-bit samples and widen into the
    // sums in one step (umlal); returns the samples done.
    static size_t AddRowsWidening(const Sample *const *at, const uint32_t *weights, int32_t count,
                                  size_t n, bool first, uint32_t *sums)
    {
        size_t i = 0;
        for (; i + 16 <= n; i += 16) {
            uint32x4_t s0 = first ? vdupq_n_u32(0) : vld1q_u32(sums + i);
            uint32x4_t s1 = first ? vdupq_n_u32(0) : vld1q_u32(sums + i + 4);
            uint32x4_t s2 = first ? vdupq_n_u32(0) : vld1q_u32(sums + i + 8);
            uint32x4_t s3 = first ? vdupq_n_u32(0) : vld1q_u32(sums + i + 12);
            for (int32_t k = 0; k < count; ++k) {
                const auto w = uint16_t(weights[k]);
                const uint16x8_t low = Eight(at[k] + i), high = Eight(at[k] + i + 8);
                s0 = vmlal_n_u16(s0, vget_low_u16(low), w);
                s1 = vmlal_high_n_u16(s1, low, w);
                s2 = vmlal_n_u16(s2, vget_low_u16(high), w);
                s3 = vmlal_high_n_u16(s3, high, w);
            }
            vst1q_u32(sums + i, s0);
            vst1q_u32(sums + i + 4, s1);
            vst1q_u32(sums + i + 8, s2);
            vst1q_u32(sums + i + 12, s3);
        }
        return i;
    }

    static uint16x8_t Eight(const Sample *at)
    {
        if constexpr (sizeof(Sample) == 1) {
            return vmovl_u8(vld1_u8(at));
        } else {
            return vld1q_u16(at);
        }
    }

    // One cell's sums across its run, in the lanes of one column; three
    // lanes write a fourth.
    static void CellSums(const uint32_t *run, const uint32_t *weights, int32_t count, uint32_t *out)
    {
        if constexpr (Stored >= 3) {
            uint32x4_t sum = vdupq_n_u32(0);
            for (int32_t t = 0; t < count; ++t) {
                sum = vmlaq_n_u32(sum, vld1q_u32(run + size_t(t) * Stored), weights[t]);
            }
            vst1q_u32(out, sum);
        } else if constexpr (Stored == 1) {
            uint32x4_t four = vdupq_n_u32(0);
            int32_t t = 0;
            for (; t + 4 <= count; t += 4) {
                four = vmlaq_u32(four, vld1q_u32(run + t), vld1q_u32(weights + t));
            }
            uint32_t sum = vaddvq_u32(four);
            for (; t < count; ++t) {
                sum += weights[t] * run[t];
            }
            out[0] = sum;
        } else {
            uint32_t sum[Stored] = {};
            for (int32_t t = 0; t < count; ++t) {
                for (int k = 0; k < Stored; ++k) {
                    sum[k] += weights[t] * run[size_t(t) * Stored + size_t(k)];
                }
            }
            std::memcpy(out, sum, sizeof sum);
        }
    }

    // floor(n / T) in four lanes, n below 2^32 (TotalDivider32).
    uint32x4_t DivideFour(uint32x4_t n) const
    {
        if (divider32_.Shift() == 0) {
            return n;
        }
        const uint32_t m = divider32_.Multiplier();
        const uint64x2_t low = vmull_n_u32(vget_low_u32(n), m);
        const uint64x2_t high = vmull_high_n_u32(n, m);
        const uint32x4_t t = vuzp2q_u32(vreinterpretq_u32_u64(low), vreinterpretq_u32_u64(high));
        const uint32x4_t q = vaddq_u32(t, vshrq_n_u32(vsubq_u32(n, t), 1));
        return vshlq_u32(q, vdupq_n_s32(-(divider32_.Shift() - 1)));
    }

    // Lanes past Channels (RGBX's fourth) are written 0: Stored is 4 there,
    // so they fall on the same lane of every step of four.
    static constexpr uint32_t Kept(int j) { return j % Stored < Channels ? ~0u : 0u; }

    void FinishLanes(uint32_t *lanes, int32_t n, uint8_t *out) const
    {
        std::fill_n(lanes + n, 8, 0u);  // the last step's lanes past n
        const uint32x4_t bias = vdupq_n_u32(uint32_t(round_.Bias()));
        const uint32x4_t kept = {Kept(0), Kept(1), Kept(2), Kept(3)};
        const auto quotients = [&](int32_t i) {
            return vandq_u32(DivideFour(vaddq_u32(vld1q_u32(lanes + i), bias)), kept);
        };
        int32_t i = 0;
        for (; i + 8 <= n; i += 8) {
            const uint16x8_t words =
                vcombine_u16(vmovn_u32(quotients(i)), vmovn_u32(quotients(i + 4)));
            if constexpr (sizeof(Sample) == 1) {
                vst1_u8(out + i, vmovn_u16(words));
            } else {
                vst1q_u16(reinterpret_cast<uint16_t *>(out) + i, words);
            }
        }
        if (i < n) {
            alignas(16) uint32_t values[8];
            vst1q_u32(values, quotients(i));
            vst1q_u32(values + 4, quotients(i + 4));
            for (int32_t j = 0; i + j < n; ++j) {
                const auto sample = Sample(values[j]);
                std::memcpy(out + size_t(i + j) * sizeof(Sample), &sample, sizeof sample);
            }
        }
        EncodeSrgbLanes(lanes, n, out);
    }
};

}  // namespace

std::unique_ptr<CellAverager> NeonExactAverager(const PixelFormat &format,
                                                const AveragingRules &rules, uint64_t total)
{
    return exact::Exact32Averager<exact::Exact32Family<ExactNeon>>(format, rules, total);
}

}  // namespace velorin::kernel
