// The NEON passes of the typed kernel (AArch64 Advanced SIMD).
//
// The arithmetic of the SSE2 passes (typed_passes_sse2.cpp), which NEON
// says more directly:
//  - vertical pass, integers: values that fit 16 bits (8-bit samples, their
//    linear values, 8-bit colour * alpha, 16-bit samples) a 16-bit lane,
//    multiplied by the overlap and widened into 32-bit sums in one step
//    (umlal); a pixel's alpha reaches its colour lanes through a byte
//    table lookup (tbl); floats two 64-bit lanes a register;
//  - horizontal pass: one pixel's sums in one or two registers, the 32-bit
//    products of a sum below 2^24 and an overlap of at most 256 (mla);
//  - finishing as the portable passes, the plain rounding in the register.
// Float products and sums are separate instructions, never fused (no
// fmla), so that every sum is rounded where the reference rounds it.
// Formats whose sums need more (16-bit sRGB, 16-bit weighted, 8-bit
// weighted sRGB) stay on the portable passes.
#include <arm_neon.h>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#include "typed_vector_frame.h"

namespace velorin::kernel {
namespace {

template <class Sample, int Stored, int Channels, bool Alpha, bool Weighted, bool Srgb>
class NeonCellAverager final
    : public VectorFrame<NeonCellAverager<Sample, Stored, Channels, Alpha, Weighted, Srgb>, Sample,
                         Stored, Channels, Alpha, Weighted, Srgb> {
    using Frame = VectorFrame<NeonCellAverager, Sample, Stored, Channels, Alpha, Weighted, Srgb>;
    friend Frame;
    using Frame::AddRowsFrom;
    using Frame::Finish;
    using Frame::kReal;
    using Frame::linear_;
    using Frame::rounding_;
    using Frame::taps_;
    using Pixel = typename Frame::Pixel;

public:
    using Sum = typename Frame::Sum;

    explicit NeonCellAverager(Rounding rounding) : Frame(rounding) {}

    Route PassesRoute() const override { return Route::Neon; }

private:
    // ---- Vertical pass, integers -------------------------------------------

    // 16-bit lanes that hold alpha (eight lanes are whole pixels of two or
    // four samples).
    static uint16x8_t AlphaLanes()
    {
        static constexpr auto kLanes = Pixel::template Ones<uint16_t, 8>(Pixel::AlphaMask(8));
        return vld1q_u16(kLanes.data());
    }

    // What eight samples from i on add before their weight, a 16-bit lane
    // each.
    uint16x8_t Values(const uint8_t *at, size_t i) const
    {
        uint16x8_t raw;
        if constexpr (sizeof(Sample) == 1) {
            raw = vmovl_u8(vld1_u8(at + i));
        } else {
            raw = vld1q_u16(reinterpret_cast<const uint16_t *>(at + 2 * i));
        }
        if constexpr (Srgb) {
            const uint8_t *b = at + i;
            alignas(16) uint16_t linear[8];
            for (int k = 0; k < 8; ++k) {
                linear[k] = uint16_t(linear_[b[k]]);
            }
            if constexpr (Alpha) {
                return vbslq_u16(AlphaLanes(), raw, vld1q_u16(linear));
            } else {
                return vld1q_u16(linear);
            }
        } else if constexpr (Weighted) {
            static constexpr auto kPick = Pixel::AlphaWordBytes();
            const uint8x16_t pick = vreinterpretq_u8_s8(vld1q_s8(kPick.data()));
            const uint16x8_t alpha =
                vreinterpretq_u16_u8(vqtbl1q_u8(vreinterpretq_u8_u16(raw), pick));
            const uint16x8_t product = vmulq_u16(raw, alpha);  // below 2^16
            return vbslq_u16(AlphaLanes(), raw, product);
        } else {
            return raw;
        }
    }

    void AddIntegerRows(const uint8_t *const *at, const uint32_t *weights, int32_t count, size_t n,
                        bool first, uint32_t *sums) const
    {
        const auto start = [&](size_t i) {
            return first ? vdupq_n_u32(0) : vld1q_u32(sums + i);
        };
        size_t i = 0;
        for (; i + 16 <= n; i += 16) {
            uint32x4_t s0 = start(i), s1 = start(i + 4), s2 = start(i + 8), s3 = start(i + 12);
            for (int32_t k = 0; k < count; ++k) {
                const auto w = uint16_t(weights[k]);  // at most 256
                const uint16x8_t v0 = Values(at[k], i), v1 = Values(at[k], i + 8);
                s0 = vmlal_n_u16(s0, vget_low_u16(v0), w);
                s1 = vmlal_high_n_u16(s1, v0, w);
                s2 = vmlal_n_u16(s2, vget_low_u16(v1), w);
                s3 = vmlal_high_n_u16(s3, v1, w);
            }
            vst1q_u32(sums + i, s0);
            vst1q_u32(sums + i + 4, s1);
            vst1q_u32(sums + i + 8, s2);
            vst1q_u32(sums + i + 12, s3);
        }
        AddRowsFrom(i, at, weights, count, n, first, sums);
    }

    // ---- Vertical pass, floats ---------------------------------------------

    // Two samples from i on (i even), as doubles; weighted colour times its
    // alpha.  With four samples a pixel, the pixel's alpha is in the second
    // pair, which is why four samples are taken a step (see AddRealRows).
    static float64x2_t Pair(const uint8_t *at, size_t i)
    {
        return vcvt_f64_f32(vld1_f32(reinterpret_cast<const float *>(at + 4 * i)));
    }

    static void RealValues(const uint8_t *at, size_t i, float64x2_t &low, float64x2_t &high)
    {
        low = Pair(at, i);
        high = Pair(at, i + 2);
        if constexpr (Weighted && Stored == 4) {
            const float64x2_t alpha = vdupq_laneq_f64(high, 1);
            low = vmulq_f64(low, alpha);
            high = vcopyq_laneq_f64(high, 0, vmulq_f64(high, alpha), 0);
        } else if constexpr (Weighted) {
            low = vcopyq_laneq_f64(low, 0, vmulq_f64(low, vdupq_laneq_f64(low, 1)), 0);
            high = vcopyq_laneq_f64(high, 0, vmulq_f64(high, vdupq_laneq_f64(high, 1)), 0);
        }
    }

    void AddRealRows(const uint8_t *const *at, const uint32_t *weights, int32_t count, size_t n,
                     bool first, double *sums) const
    {
        float64x2_t w[kRowBatch];
        for (int32_t k = 0; k < count; ++k) {
            w[k] = vdupq_n_f64(double(weights[k]) / kSubPixels);
        }
        // The first row's sums are 0 + term, as the reference forms them.
        const auto start = [&](size_t i) {
            return first ? vdupq_n_f64(0) : vld1q_f64(sums + i);
        };
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            float64x2_t s0 = start(i), s1 = start(i + 2), s2 = start(i + 4), s3 = start(i + 6);
            for (int32_t k = 0; k < count; ++k) {
                float64x2_t v0, v1, v2, v3;
                RealValues(at[k], i, v0, v1);
                RealValues(at[k], i + 4, v2, v3);
                s0 = vaddq_f64(s0, vmulq_f64(w[k], v0));
                s1 = vaddq_f64(s1, vmulq_f64(w[k], v1));
                s2 = vaddq_f64(s2, vmulq_f64(w[k], v2));
                s3 = vaddq_f64(s3, vmulq_f64(w[k], v3));
            }
            vst1q_f64(sums + i, s0);
            vst1q_f64(sums + i + 2, s1);
            vst1q_f64(sums + i + 4, s2);
            vst1q_f64(sums + i + 6, s3);
        }
        AddRowsFrom(i, at, weights, count, n, first, sums);
    }

    // ---- Horizontal pass and finishing --------------------------------------

    // One cell: its run's sums weighted and added in increasing column
    // order, then rounded into its pixel, over the padded run (taps_ long).
    // A float product whose weight is 0 is replaced by +0, which leaves a
    // sum that starts at +0 unchanged: as if skipped.
    void SumAndFinish(const Sum *run, const Sum *weights, uint8_t *pixel) const
    {
        alignas(16) Sum cell[4] = {};
        if constexpr (kReal) {
            float64x2_t low = vdupq_n_f64(0), high = vdupq_n_f64(0);
            for (int32_t t = 0; t < taps_; ++t) {
                const float64x2_t w = vdupq_n_f64(weights[t]);
                const uint64x2_t used =
                    vreinterpretq_u64_u32(vmvnq_u32(vreinterpretq_u32_u64(vceqzq_f64(w))));
                const double *at = run + t * Stored;
                const float64x2_t lanes =
                    Stored == 1 ? vsetq_lane_f64(at[0], vdupq_n_f64(0), 0) : vld1q_f64(at);
                low = vaddq_f64(low, Kept(vmulq_f64(w, lanes), used));
                if constexpr (Stored >= 3) {
                    high = vaddq_f64(high, Kept(vmulq_f64(w, vld1q_f64(at + 2)), used));
                }
            }
            vst1q_f64(cell, low);
            vst1q_f64(cell + 2, high);
        } else if constexpr (Stored >= 2) {
            uint32x4_t sum = vdupq_n_u32(0);
            for (int32_t t = 0; t < taps_; ++t) {
                const uint32_t *at = run + t * Stored;
                const uint32x4_t lanes =
                    Stored == 2 ? vcombine_u32(vld1_u32(at), vdup_n_u32(0)) : vld1q_u32(at);
                sum = vmlaq_n_u32(sum, lanes, weights[t]);
            }
            if constexpr (!Weighted && !Srgb) {
                // (sum + half) >> 16, at most 65535, narrowed to the sample.
                const uint32x4_t half = vdupq_n_u32(rounding_ == Rounding::Nearest ? 32768 : 0);
                uint16x4_t value = vshrn_n_u32(vaddq_u32(sum, half), 16);
                if constexpr (Pixel::ZeroMask(4) != 0) {
                    static constexpr auto kKept =
                        Pixel::template Ones<uint16_t, 4>(~Pixel::ZeroMask(4));
                    value = vand_u16(value, vld1_u16(kKept.data()));
                }
                if constexpr (sizeof(Sample) == 1) {
                    const uint8x8_t bytes = vmovn_u16(vcombine_u16(value, value));
                    uint32_t word = vget_lane_u32(vreinterpret_u32_u8(bytes), 0);
                    std::memcpy(pixel, &word, Stored);
                } else {
                    alignas(8) uint16_t samples[4];
                    vst1_u16(samples, value);
                    std::memcpy(pixel, samples, Stored * sizeof(Sample));
                }
                return;
            }
            vst1q_u32(cell, sum);
        } else {
            uint32_t sum = 0;
            for (int32_t t = 0; t < taps_; ++t) {
                sum += uint32_t(weights[t]) * run[t];
            }
            cell[0] = sum;
        }
        Finish(cell, pixel);
    }

    static float64x2_t Kept(float64x2_t products, uint64x2_t used)
    {
        return vreinterpretq_f64_u64(vandq_u64(vreinterpretq_u64_f64(products), used));
    }
};

// 16-bit weighted or sRGB colour, and 8-bit weighted sRGB colour, stay on
// the portable passes here, as on SSE2.
struct NeonFamily {
    template <class Sample, int Channels, int Stored, bool Alpha, bool Weighted, bool Srgb>
    static std::unique_ptr<CellAverager> Make(Rounding rounding)
    {
        return std::make_unique<NeonCellAverager<Sample, Stored, Channels, Alpha, Weighted, Srgb>>(
            rounding);
    }
    template <class Sample, bool Weighted, bool Srgb>
    static constexpr bool Takes()
    {
        return VectorFrameTakes<Sample, Weighted, Srgb>();
    }
};

}  // namespace

std::unique_ptr<CellAverager> NeonAverager(const PixelFormat &format, const AveragingRules &rules)
{
    return FamilyAverager<NeonFamily>(format, rules);
}

}  // namespace velorin::kernel
