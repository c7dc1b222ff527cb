// The SSE2 passes of the typed kernel (the x86-64 baseline).
//
// The arithmetic of the AVX2 passes (typed_passes_avx2.cpp) with what
// SSE2 has:
//  - vertical pass, integers: values that fit 16 bits (8-bit samples, their
//    linear values, 8-bit colour * alpha, 16-bit samples) a 16-bit lane,
//    multiplied by the overlap in two halves (mullo, mulhi) and widened
//    into 32-bit sums; floats two 64-bit lanes a register;
//  - horizontal pass: one pixel's sums in one or two registers, 32-bit
//    products from two 64-bit multiplies (each below 2^32: a vertical sum
//    below 2^24 times an overlap of at most 256);
//  - finishing as the portable passes, the plain rounding in the register.
// Formats whose sums need more (16-bit sRGB, 16-bit weighted, 8-bit
// weighted sRGB) stay on the portable passes.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#include "typed_vector_frame.h"

namespace velorin::kernel {
namespace {

template <class Sample, int Stored, int Channels, bool Alpha, bool Weighted, bool Srgb>
class VectorAverager final
    : public VectorFrame<VectorAverager<Sample, Stored, Channels, Alpha, Weighted, Srgb>, Sample,
                         Stored, Channels, Alpha, Weighted, Srgb> {
    using Frame = VectorFrame<VectorAverager, Sample, Stored, Channels, Alpha, Weighted, Srgb>;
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

    explicit VectorAverager(Rounding rounding) : Frame(rounding) {}

    Route PassesRoute() const override { return Route::Sse2; }

private:
    // ---- Vertical pass, integers -------------------------------------------

    // 16-bit lanes that hold alpha (eight lanes are whole pixels of two or
    // four samples).
    static __m128i AlphaLanes()
    {
        static constexpr auto kLanes = Pixel::template Ones<int16_t, 8>(Pixel::AlphaMask(8));
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(kLanes.data()));
    }

    // What eight samples from i on add before their weight, a 16-bit lane
    // each.
    __m128i Values(const uint8_t *at, size_t i) const
    {
        __m128i raw;
        if constexpr (sizeof(Sample) == 1) {
            raw = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(at + i)),
                                    _mm_setzero_si128());
        } else {
            raw = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 2 * i));
        }
        if constexpr (Srgb) {
            const uint8_t *b = at + i;
            const __m128i linear = _mm_setr_epi16(int16_t(linear_[b[0]]), int16_t(linear_[b[1]]),
                                                  int16_t(linear_[b[2]]), int16_t(linear_[b[3]]),
                                                  int16_t(linear_[b[4]]), int16_t(linear_[b[5]]),
                                                  int16_t(linear_[b[6]]), int16_t(linear_[b[7]]));
            if constexpr (Alpha) {
                const __m128i mask = AlphaLanes();
                return _mm_or_si128(_mm_and_si128(mask, raw), _mm_andnot_si128(mask, linear));
            } else {
                return linear;
            }
        } else if constexpr (Weighted) {
            constexpr int kPick = Pixel::kAlphaPick;
            const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(raw, kPick), kPick);
            const __m128i product = _mm_mullo_epi16(raw, alpha);  // below 2^16
            const __m128i mask = AlphaLanes();
            return _mm_or_si128(_mm_and_si128(mask, raw), _mm_andnot_si128(mask, product));
        } else {
            return raw;
        }
    }

    // low, high += the 32-bit products of eight 16-bit values and a weight.
    static void MultiplyAdd(__m128i values, __m128i weight, __m128i &low, __m128i &high)
    {
        const __m128i lo = _mm_mullo_epi16(values, weight);
        const __m128i hi = _mm_mulhi_epu16(values, weight);
        low = _mm_add_epi32(low, _mm_unpacklo_epi16(lo, hi));
        high = _mm_add_epi32(high, _mm_unpackhi_epi16(lo, hi));
    }

    void AddIntegerRows(const uint8_t *const *at, const uint32_t *weights, int32_t count, size_t n,
                        bool first, uint32_t *sums) const
    {
        __m128i w[kRowBatch];
        for (int32_t k = 0; k < count; ++k) {
            w[k] = _mm_set1_epi16(int16_t(weights[k]));  // at most 256
        }
        const auto start = [&](size_t i) {
            return first ? _mm_setzero_si128()
                         : _mm_loadu_si128(reinterpret_cast<const __m128i *>(sums + i));
        };
        const auto store = [&](size_t i, __m128i value) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(sums + i), value);
        };
        size_t i = 0;
        for (; i + 16 <= n; i += 16) {
            __m128i s0 = start(i), s1 = start(i + 4), s2 = start(i + 8), s3 = start(i + 12);
            for (int32_t k = 0; k < count; ++k) {
                MultiplyAdd(Values(at[k], i), w[k], s0, s1);
                MultiplyAdd(Values(at[k], i + 8), w[k], s2, s3);
            }
            store(i, s0);
            store(i + 4, s1);
            store(i + 8, s2);
            store(i + 12, s3);
        }
        AddRowsFrom(i, at, weights, count, n, first, sums);
    }

    // ---- Vertical pass, floats ---------------------------------------------

    // Two samples from i on (i even), as doubles; weighted colour times its
    // alpha.  With four samples a pixel, the pixel's alpha is in the second
    // pair, which is why four samples are taken a step (see AddRealRows).
    static __m128d Pair(const uint8_t *at, size_t i)
    {
        return _mm_cvtps_pd(
            _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(at + 4 * i))));
    }

    static void RealValues(const uint8_t *at, size_t i, __m128d &low, __m128d &high)
    {
        low = Pair(at, i);
        high = Pair(at, i + 2);
        if constexpr (Weighted && Stored == 4) {
            const __m128d alpha = _mm_unpackhi_pd(high, high);
            low = _mm_mul_pd(low, alpha);
            high = _mm_move_sd(high, _mm_mul_pd(high, alpha));
        } else if constexpr (Weighted) {
            low = _mm_move_sd(low, _mm_mul_pd(low, _mm_unpackhi_pd(low, low)));
            high = _mm_move_sd(high, _mm_mul_pd(high, _mm_unpackhi_pd(high, high)));
        }
    }

    void AddRealRows(const uint8_t *const *at, const uint32_t *weights, int32_t count, size_t n,
                     bool first, double *sums) const
    {
        __m128d w[kRowBatch];
        for (int32_t k = 0; k < count; ++k) {
            w[k] = _mm_set1_pd(double(weights[k]) / kSubPixels);
        }
        // The first row's sums are 0 + term, as the reference forms them.
        const auto start = [&](size_t i) {
            return first ? _mm_setzero_pd() : _mm_loadu_pd(sums + i);
        };
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            __m128d s0 = start(i), s1 = start(i + 2), s2 = start(i + 4), s3 = start(i + 6);
            for (int32_t k = 0; k < count; ++k) {
                __m128d v0, v1, v2, v3;
                RealValues(at[k], i, v0, v1);
                RealValues(at[k], i + 4, v2, v3);
                s0 = _mm_add_pd(s0, _mm_mul_pd(w[k], v0));
                s1 = _mm_add_pd(s1, _mm_mul_pd(w[k], v1));
                s2 = _mm_add_pd(s2, _mm_mul_pd(w[k], v2));
                s3 = _mm_add_pd(s3, _mm_mul_pd(w[k], v3));
            }
            _mm_storeu_pd(sums + i, s0);
            _mm_storeu_pd(sums + i + 2, s1);
            _mm_storeu_pd(sums + i + 4, s2);
            _mm_storeu_pd(sums + i + 6, s3);
        }
        AddRowsFrom(i, at, weights, count, n, first, sums);
    }

    // ---- Horizontal pass and finishing --------------------------------------

    // Four 32-bit sums times a weight, each product below 2^32.
    static __m128i Multiply32(__m128i sums, __m128i weight)
    {
        const __m128i even = _mm_mul_epu32(sums, weight);
        const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(sums, 32), weight);
        return _mm_or_si128(_mm_and_si128(even, _mm_set_epi32(0, -1, 0, -1)),
                            _mm_slli_epi64(odd, 32));
    }

    // One cell: its run's sums weighted and added in increasing column
    // order, then rounded into its pixel, over the padded run (taps_ long).
    // A float product whose weight is 0 is replaced by +0, which leaves a
    // sum that starts at +0 unchanged: as if skipped.
    void SumAndFinish(const Sum *run, const Sum *weights, uint8_t *pixel) const
    {
        alignas(16) Sum cell[4] = {};
        if constexpr (kReal) {
            __m128d low = _mm_setzero_pd(), high = _mm_setzero_pd();
            for (int32_t t = 0; t < taps_; ++t) {
                const __m128d w = _mm_set1_pd(weights[t]);
                const __m128d used = _mm_cmpneq_pd(w, _mm_setzero_pd());
                const double *at = run + t * Stored;
                const __m128d lanes = Stored == 1 ? _mm_load_sd(at) : _mm_loadu_pd(at);
                low = _mm_add_pd(low, _mm_and_pd(_mm_mul_pd(w, lanes), used));
                if constexpr (Stored >= 3) {
                    high = _mm_add_pd(high, _mm_and_pd(_mm_mul_pd(w, _mm_loadu_pd(at + 2)), used));
                }
            }
            _mm_store_pd(cell, low);
            _mm_store_pd(cell + 2, high);
        } else if constexpr (Stored >= 2) {
            __m128i sum = _mm_setzero_si128();
            for (int32_t t = 0; t < taps_; ++t) {
                const __m128i lanes =
                    Stored == 2
                        ? _mm_loadl_epi64(reinterpret_cast<const __m128i *>(run + t * Stored))
                        : _mm_loadu_si128(reinterpret_cast<const __m128i *>(run + t * Stored));
                sum = _mm_add_epi32(sum, Multiply32(lanes, _mm_set1_epi32(int32_t(weights[t]))));
            }
            if constexpr (!Weighted && !Srgb) {
                // (sum + half) >> 16, at most 65535: sign-extended from 16
                // bits, it packs back to itself.
                const __m128i half = _mm_set1_epi32(rounding_ == Rounding::Nearest ? 32768 : 0);
                __m128i value = _mm_srli_epi32(_mm_add_epi32(sum, half), 16);
                if constexpr (Pixel::ZeroMask(4) != 0) {
                    static constexpr auto kKept =
                        Pixel::template Ones<int32_t, 4>(~Pixel::ZeroMask(4));
                    value = _mm_and_si128(
                        value, _mm_loadu_si128(reinterpret_cast<const __m128i *>(kKept.data())));
                }
                value = _mm_srai_epi32(_mm_slli_epi32(value, 16), 16);
                value = _mm_packs_epi32(value, value);
                if constexpr (sizeof(Sample) == 1) {
                    value = _mm_packus_epi16(value, value);
                }
                alignas(16) uint8_t bytes[16];
                _mm_store_si128(reinterpret_cast<__m128i *>(bytes), value);
                std::memcpy(pixel, bytes, Stored * sizeof(Sample));
                return;
            }
            _mm_store_si128(reinterpret_cast<__m128i *>(cell), sum);
        } else {
            uint32_t sum = 0;
            for (int32_t t = 0; t < taps_; ++t) {
                sum += uint32_t(weights[t]) * run[t];
            }
            cell[0] = sum;
        }
        Finish(cell, pixel);
    }
};

// 16-bit weighted or sRGB colour, and 8-bit weighted sRGB colour, stay on
// the portable passes here.
struct Family {
    template <class Sample, int Channels, int Stored, bool Alpha, bool Weighted, bool Srgb>
    static std::unique_ptr<CellAverager> Make(Rounding rounding)
    {
        return std::make_unique<VectorAverager<Sample, Stored, Channels, Alpha, Weighted, Srgb>>(
            rounding);
    }
    template <class Sample, bool Weighted, bool Srgb>
    static constexpr bool Takes()
    {
        return VectorFrameTakes<Sample, Weighted, Srgb>();
    }
};

}  // namespace

std::unique_ptr<CellAverager> Sse2Averager(const PixelFormat &format, const AveragingRules &rules)
{
    return FamilyAverager<Family>(format, rules);
}

}  // namespace velorin::kernel
