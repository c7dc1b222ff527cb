// The AVX2 passes of the typed kernel, as a template that the AVX2 route
// (typed_passes_avx2.cpp) instantiates as they are and the AVX-512 route
// (typed_passes_avx512.cpp) derives from, with its own forms of the steps
// where those pay.  Only these functions are compiled for AVX2, each by
// its own target attribute (never a whole file: the inline functions they
// share with the portable code must stay portable), and they run only where
// the processor reports AVX2.
//
// Arithmetic (the same sums as the portable passes, in the same order
// where the order shows):
//  - vertical pass: every sample of a row is one lane, channels of a pixel
//    side by side, so straight and premultiplied samples need no shuffle;
//    a batch of rows is added into each group of lanes before it is
//    stored.  Integers: 32-bit lanes, value * overlap, where the value is
//    the sample, its linear value (sRGB: looked up by gather) or colour *
//    alpha (weighted); floats: 64-bit lanes, 0 + wy * v + ... down the rows
//    in order, no contraction.
//  - horizontal pass: every cell's run padded with zero overlaps to one
//    length (PadColumnWeights), so that each cell's loop is the same; one
//    pixel's lanes a register, summed across the run in increasing column
//    order; a pixel of three lanes loads a fourth (SumPaddingBytes keeps it
//    readable) and drops it.  Integer pixels of three or four lanes take
//    two columns a step, since their sums may be added in any order.
//  - finishing: cells with 32-bit sums are summed a batch at a time and
//    finished eight lanes at once: straight integers round in the register; 8-bit sRGB colour is
//    encoded there too, by two gathers from the encoder's tables; weighted
//    8-bit colour is a single-precision quotient set right by its exact
//    remainder (see WeightedEight).  Wider sums (floats, other sRGB
//    colour) are finished a cell at a time through the encoder.
//
// Precision budget (v < 2^b, w <= 256 along one axis, 2^16 for a cell):
//   vertical sums:  8-bit: v, linear[v] < 2^16 and v * a < 2^16, so below
//                   2^24; linear[v] * a < 2^24 below 2^32;  16-bit: v below
//                   2^24, linear[v] < 2^24 below 2^32.  All in 32 bits.
//   cell sums:      below 2^32 but for 8-bit weighted sRGB (2^40) and
//                   16-bit sRGB (2^40), which sum in 64-bit lanes.
// 16-bit weighted colour (v * a < 2^32, vertical sums to 2^40) stays on the
// portable passes.
#ifndef VELORIN_KERNEL_TYPED_PASSES_AVX2_H
#define VELORIN_KERNEL_TYPED_PASSES_AVX2_H

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "typed_format_averager.h"
#include "typed_passes.h"

#define VELORIN_AVX2 __attribute__((target("avx2")))

namespace velorin::kernel::avx2 {

// The sums: vertical sums in 32-bit lanes (doubles for floats); a cell's
// sums in 64 bits where they outgrow 32 (8-bit weighted sRGB and 16-bit
// sRGB colour, see above).
template <class Sample>
using VSumOf = std::conditional_t<std::is_floating_point_v<Sample>, double, uint32_t>;
template <class Sample, bool Weighted, bool Srgb>
constexpr bool kWideCellOf =
    !std::is_floating_point_v<Sample> && Srgb && (sizeof(Sample) == 2 || Weighted);
template <class Sample, bool Weighted, bool Srgb>
using CSumOf =
    std::conditional_t<std::is_floating_point_v<Sample>, double,
                       std::conditional_t<kWideCellOf<Sample, Weighted, Srgb>, uint64_t, uint32_t>>;

// The AVX2 passes of one format.  Derived is the averager that runs them
// (CRTP): a route with wider forms of some steps (AVX-512) derives from
// these, turns them on by its own kWideRows, kQuadTaps and kSixteenLanes,
// and brings AddWideRows, SumCellsByQuads and FinishSixteens.
template <class Derived, class Sample, int Stored, int Channels, bool Alpha, bool Weighted,
          bool Srgb>
class Avx2Passes : public FormatAverager<Sample, Channels, Stored, Stored, Alpha, Weighted, Srgb,
                                         VSumOf<Sample>, CSumOf<Sample, Weighted, Srgb>> {
protected:
    using Base = FormatAverager<Sample, Channels, Stored, Stored, Alpha, Weighted, Srgb,
                                VSumOf<Sample>, CSumOf<Sample, Weighted, Srgb>>;
    using Base::AddRowsFrom;
    using Base::encoder_;
    using Base::Finish;
    using Base::kReal;
    using Base::linear_;
    using Base::rounding_;
    using Pixel = typename Base::Pixel;

public:
    using VSum = VSumOf<Sample>;
    using CSum = CSumOf<Sample, Weighted, Srgb>;
    static constexpr bool kWideCell = kWideCellOf<Sample, Weighted, Srgb>;
    // Integer sums of three or four lanes take two columns a step (floats
    // cannot: their sums must be added one column after another).
    static constexpr bool kTapPairs = !kReal && !kWideCell && Stored >= 3;
    static_assert(!(sizeof(Sample) == 2 && Weighted), "16-bit weighted colour is not summed here");

    explicit Avx2Passes(Rounding rounding) : Base(rounding) {}

    Route PassesRoute() const override { return Route::Avx2; }

    void AddRow(const uint8_t *row, uint32_t weight, int32_t begin, int32_t end, bool first,
                void *sums) const override
    {
        AddRows(&row, &weight, 1, begin, end, first, sums);
    }

    VELORIN_AVX2 void AddRows(const uint8_t *const *rows, const uint32_t *weights, int32_t count,
                              int32_t begin, int32_t end, bool first, void *sumsIn) const override
    {
        const uint8_t *at[kRowBatch];
        for (int32_t k = 0; k < count; ++k) {
            at[k] = rows[k] + size_t(begin) * Stored * sizeof(Sample);
        }
        VSum *sums = static_cast<VSum *>(sumsIn);
        const size_t n = size_t(end - begin) * Stored;
        if constexpr (kReal) {
            AddRealRows(at, weights, count, n, first, sums);
        } else {
            if constexpr (Derived::kWideRows) {
                Self().AddWideRows(at, weights, count, n, first, sums);
            } else if constexpr (kNarrowWeighted) {
                AddWeightedBytes(at, weights, count, n, first, sums);
            } else {
                AddIntegerRows(at, weights, count, n, first, sums);
            }
        }
    }

    VELORIN_AVX2 void FinishCells(const void *sumsIn, int32_t sumsBegin, const AxisTable &columns,
                                  int32_t cellBegin, int32_t cellEnd, uint8_t *out) const override
    {
        const VSum *sums = static_cast<const VSum *>(sumsIn);
        const auto runOf = [&](int32_t c) {
            return sums + size_t(columns.first[size_t(c)] - sumsBegin) * Stored;
        };
        const auto weightsOf = [&](int32_t c) {
            return padded_.data() + size_t(c) * size_t(taps_);
        };
        if constexpr (kLaneFinish) {
            // Sums of a batch of cells first, then their pixels eight lanes
            // at a time: each step is short, so many cells are in flight.
            alignas(32) uint32_t lanes[kFinishBatch * Stored + 4];
            for (int32_t batch = cellBegin; batch < cellEnd; batch += kFinishBatch) {
                const int32_t batchEnd = std::min(cellEnd, batch + kFinishBatch);
                if constexpr (Derived::kQuadTaps) {
                    Self().SumCellsByQuads(sums, sumsBegin, columns, batch, batchEnd, lanes);
                } else {
                    for (int32_t c = batch; c < batchEnd; ++c) {
                        StoreCellSums(CellSums(runOf(c), weightsOf(c)),
                                      lanes + size_t(c - batch) * Stored);
                    }
                }
                FinishLanes(lanes, (batchEnd - batch) * Stored,
                            out + size_t(batch - cellBegin) * Stored * sizeof(Sample));
            }
        } else if constexpr (kReal && Stored >= 3) {
            // Runs of a length known at compile time (reductions up to
            // about 3, 4 and 7 to 1) take loops the compiler unrolls:
            // no branch inside a cell, so that the processor runs
            // several cells' chains of adds at once.
            switch (taps_) {
            case 4:
                return FinishRealCells<4>(sums, sumsBegin, columns, cellBegin, cellEnd, out);
            case 5:
                return FinishRealCells<5>(sums, sumsBegin, columns, cellBegin, cellEnd, out);
            case 8:
                return FinishRealCells<8>(sums, sumsBegin, columns, cellBegin, cellEnd, out);
            default:
                return FinishRealCells<0>(sums, sumsBegin, columns, cellBegin, cellEnd, out);
            }
        } else {
            for (int32_t c = cellBegin; c < cellEnd; ++c) {
                SumAndFinish(runOf(c), weightsOf(c),
                             out + size_t(c - cellBegin) * Stored * sizeof(Sample));
            }
        }
    }

    size_t SumPaddingBytes() const override { return paddingBytes_; }

    void Prepare(const AxisTable &columns) override
    {
        const PaddedColumns layout = PadColumnWeights(columns, this->SumBytesPerColumn(),
                                                      Derived::kQuadTaps ? 4
                                                      : kTapPairs        ? 2
                                                                         : 1,
                                                      padded_, Base::template WeightOf<CSum>);
        taps_ = layout.taps;
        paddingBytes_ = layout.paddingBytes;
        if constexpr (kReal) {
            tapsBeforeZero_.resize(size_t(columns.cells));
            for (size_t c = 0; c < tapsBeforeZero_.size(); ++c) {
                const CSum *w = padded_.data() + c * size_t(taps_);
                tapsBeforeZero_[c] = int32_t(std::find(w, w + taps_, CSum(0)) - w);
            }
        }
    }

protected:
    // The wider forms a derived route turns on (none here).
    static constexpr bool kWideRows = false;      // AddWideRows for the integer vertical pass
    static constexpr bool kQuadTaps = false;      // SumCellsByQuads for cells' lane sums
    static constexpr bool kSixteenLanes = false;  // FinishSixteens before FinishLanes' steps

    const Derived &Self() const { return static_cast<const Derived &>(*this); }

    // ---- Vertical pass, integers -------------------------------------------

    // Eight samples from i on, one a 32-bit lane.
    VELORIN_AVX2 static __m256i LoadEight(const uint8_t *at, size_t i)
    {
        if constexpr (sizeof(Sample) == 1) {
            __m128i bytes;
            bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(at + i));
            return _mm256_cvtepu8_epi32(bytes);
        } else {
            return _mm256_cvtepu16_epi32(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 2 * i)));
        }
    }

    // Lanes that hold alpha, as a blend mask (eight lanes are whole pixels
    // of two or four samples).
    static constexpr int kAlphaLanes = int(Pixel::AlphaMask(8));

    // What eight samples add before their weight.
    VELORIN_AVX2 __m256i Values(__m256i raw) const
    {
        __m256i value = raw;
        if constexpr (Srgb) {
            value = _mm256_i32gather_epi32(reinterpret_cast<const int *>(linear_), raw, 4);
            if constexpr (Alpha) {
                value = _mm256_blend_epi32(value, raw, kAlphaLanes);
            }
        }
        if constexpr (Weighted) {
            const __m256i alpha = _mm256_shuffle_epi32(raw, Pixel::kAlphaPick);
            value = _mm256_blend_epi32(_mm256_mullo_epi32(value, alpha), raw, kAlphaLanes);
        }
        return value;
    }

    // 8-bit colour weighted by alpha, linear: sixteen samples a step in
    // 16-bit lanes.  Overlap times alpha is below 2^16 (256 * 255), so each
    // lane takes value * (w * a) in one 16-bit multiply for the low half
    // and one for the high, colour value c and alpha's value 1, giving the
    // vertical pass's c * a * w and a * w below 2^24.  Interleaving the
    // halves puts samples 0-3 and 8-11 in one register and 4-7 and 12-15 in
    // the other; the sums are put back in order when they are stored.
    static constexpr bool kNarrowWeighted = sizeof(Sample) == 1 && Weighted && !Srgb;

    // Each pixel's alpha, its last 16-bit lane, spread over its lanes by a
    // byte shuffle (eight lanes of whole pixels of two or four samples).
    VELORIN_AVX2 static __m128i AlphaWordSpread()
    {
        static constexpr auto kBytes = Pixel::AlphaWordBytes();
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(kBytes.data()));
    }

    VELORIN_AVX2 void AddWeightedBytes(const uint8_t *const *at, const uint32_t *weights,
                                       int32_t count, size_t n, bool first, uint32_t *sums) const
    {
        __m256i w[kRowBatch];
        for (int32_t k = 0; k < count; ++k) {
            w[k] = _mm256_set1_epi16(int16_t(weights[k]));  // at most 256
        }
        // Each pixel's alpha (its last byte) spread over its lanes.
        const __m256i spread = _mm256_broadcastsi128_si256(AlphaWordSpread());
        const __m256i one = _mm256_set1_epi16(1);
        size_t i = 0;
        for (; i + 16 <= n; i += 16) {
            __m256i low = _mm256_setzero_si256(), high = _mm256_setzero_si256();
            if (!first) {
                const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sums + i));
                const __m256i b =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sums + i + 8));
                low = _mm256_permute2x128_si256(a, b, 0x20);
                high = _mm256_permute2x128_si256(a, b, 0x31);
            }
            for (int32_t k = 0; k < count; ++k) {
                const __m256i raw = _mm256_cvtepu8_epi16(
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(at[k] + i)));
                const __m256i alphaWeight =
                    _mm256_mullo_epi16(_mm256_shuffle_epi8(raw, spread), w[k]);
                const __m256i value = _mm256_blend_epi16(raw, one, kAlphaLanes);
                const __m256i lo = _mm256_mullo_epi16(value, alphaWeight);
                const __m256i hi = _mm256_mulhi_epu16(value, alphaWeight);
                low = _mm256_add_epi32(low, _mm256_unpacklo_epi16(lo, hi));
                high = _mm256_add_epi32(high, _mm256_unpackhi_epi16(lo, hi));
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(sums + i),
                                _mm256_permute2x128_si256(low, high, 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(sums + i + 8),
                                _mm256_permute2x128_si256(low, high, 0x31));
        }
        AddRowsFrom(i, at, weights, count, n, first, sums);
    }

    VELORIN_AVX2 void AddIntegerRows(const uint8_t *const *at, const uint32_t *weights,
                                     int32_t count, size_t n, bool first, uint32_t *sums) const
    {
        __m256i w[kRowBatch];
        for (int32_t k = 0; k < count; ++k) {
            w[k] = _mm256_set1_epi32(int32_t(weights[k]));
        }
        const auto start = [&](size_t i) VELORIN_AVX2 {
            return first ? _mm256_setzero_si256()
                         : _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sums + i));
        };
        size_t i = 0;
        for (; i + 32 <= n; i += 32) {
            __m256i s0 = start(i), s1 = start(i + 8), s2 = start(i + 16), s3 = start(i + 24);
            for (int32_t k = 0; k < count; ++k) {
                s0 = _mm256_add_epi32(s0, _mm256_mullo_epi32(Values(LoadEight(at[k], i)), w[k]));
                s1 =
                    _mm256_add_epi32(s1, _mm256_mullo_epi32(Values(LoadEight(at[k], i + 8)), w[k]));
                s2 = _mm256_add_epi32(s2,
                                      _mm256_mullo_epi32(Values(LoadEight(at[k], i + 16)), w[k]));
                s3 = _mm256_add_epi32(s3,
                                      _mm256_mullo_epi32(Values(LoadEight(at[k], i + 24)), w[k]));
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(sums + i), s0);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(sums + i + 8), s1);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(sums + i + 16), s2);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(sums + i + 24), s3);
        }
        for (; i + 8 <= n; i += 8) {
            __m256i s0 = start(i);
            for (int32_t k = 0; k < count; ++k) {
                s0 = _mm256_add_epi32(s0, _mm256_mullo_epi32(Values(LoadEight(at[k], i)), w[k]));
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(sums + i), s0);
        }
        AddRowsFrom(i, at, weights, count, n, first, sums);
    }

    // ---- Vertical pass, floats ---------------------------------------------

    static constexpr int kAlphaDoubles = int(Pixel::AlphaMask(4));

    VELORIN_AVX2 static __m256d RealValues(const uint8_t *at, size_t i)
    {
        const __m256d raw = _mm256_cvtps_pd(_mm_loadu_ps(reinterpret_cast<const float *>(at) + i));
        if constexpr (Weighted) {
            const __m256d alpha = _mm256_permute4x64_pd(raw, Pixel::kAlphaPick);
            return _mm256_blend_pd(_mm256_mul_pd(raw, alpha), raw, kAlphaDoubles);
        } else {
            return raw;
        }
    }

    VELORIN_AVX2 void AddRealRows(const uint8_t *const *at, const uint32_t *weights, int32_t count,
                                  size_t n, bool first, double *sums) const
    {
        __m256d w[kRowBatch];
        for (int32_t k = 0; k < count; ++k) {
            w[k] = _mm256_set1_pd(double(weights[k]) / kSubPixels);
        }
        // The first row's sums are 0 + term, as the reference forms them.
        const auto start = [&](size_t i) VELORIN_AVX2 {
            return first ? _mm256_setzero_pd() : _mm256_loadu_pd(sums + i);
        };
        size_t i = 0;
        for (; i + 16 <= n; i += 16) {
            __m256d s0 = start(i), s1 = start(i + 4), s2 = start(i + 8), s3 = start(i + 12);
            for (int32_t k = 0; k < count; ++k) {
                s0 = _mm256_add_pd(s0, _mm256_mul_pd(w[k], RealValues(at[k], i)));
                s1 = _mm256_add_pd(s1, _mm256_mul_pd(w[k], RealValues(at[k], i + 4)));
                s2 = _mm256_add_pd(s2, _mm256_mul_pd(w[k], RealValues(at[k], i + 8)));
                s3 = _mm256_add_pd(s3, _mm256_mul_pd(w[k], RealValues(at[k], i + 12)));
            }
            _mm256_storeu_pd(sums + i, s0);
            _mm256_storeu_pd(sums + i + 4, s1);
            _mm256_storeu_pd(sums + i + 8, s2);
            _mm256_storeu_pd(sums + i + 12, s3);
        }
        for (; i + 4 <= n; i += 4) {
            __m256d s0 = start(i);
            for (int32_t k = 0; k < count; ++k) {
                s0 = _mm256_add_pd(s0, _mm256_mul_pd(w[k], RealValues(at[k], i)));
            }
            _mm256_storeu_pd(sums + i, s0);
        }
        AddRowsFrom(i, at, weights, count, n, first, sums);
    }

    // ---- Horizontal pass and finishing --------------------------------------

    // One cell: its run's sums weighted and added in increasing column
    // order, then rounded into its pixel, over the padded run (taps_ long).
    // A float product whose weight is 0 is replaced by +0, which leaves a
    // sum that starts at +0 unchanged: as if skipped.  (Floats of three or
    // four lanes go to FinishRealCells.)
    VELORIN_AVX2 void SumAndFinish(const VSum *run, const CSum *weights, uint8_t *pixel) const
    {
        alignas(32) CSum cell[4] = {};
        if constexpr (kReal) {
            __m128d sum = _mm_setzero_pd();
            for (int32_t t = 0; t < taps_; ++t) {
                const __m128d w = _mm_set1_pd(weights[t]);
                const __m128d used = _mm_cmpneq_pd(w, _mm_setzero_pd());
                const __m128d lanes =
                    Stored == 2 ? _mm_loadu_pd(run + t * Stored) : _mm_load_sd(run + t * Stored);
                sum = _mm_add_pd(sum, _mm_and_pd(_mm_mul_pd(w, lanes), used));
            }
            _mm_store_pd(cell, sum);
        } else if constexpr (kWideCell) {
            // 64-bit lanes: the products of 32-bit sums and overlaps.
            if constexpr (Stored >= 3) {
                __m256i sum = _mm256_setzero_si256();
                for (int32_t t = 0; t < taps_; ++t) {
                    const __m256i w = _mm256_set1_epi64x(int64_t(weights[t]));
                    const __m256i lanes = _mm256_cvtepu32_epi64(
                        _mm_loadu_si128(reinterpret_cast<const __m128i *>(run + t * Stored)));
                    sum = _mm256_add_epi64(sum, _mm256_mul_epu32(lanes, w));
                }
                _mm256_store_si256(reinterpret_cast<__m256i *>(cell), sum);
            } else {
                for (int32_t t = 0; t < taps_; ++t) {
                    for (int k = 0; k < Stored; ++k) {
                        cell[k] += weights[t] * run[t * Stored + k];
                    }
                }
            }
        }
        Finish(cell, pixel);
    }

    // Float cells of three or four lanes, Taps columns a run (0: taps_).
    // Only the products from a cell's first weight of 0 on need masking:
    // in all but the largest reductions, those of the padding past its run.
    template <int32_t Taps>
    VELORIN_AVX2 void FinishRealCells(const VSum *sums, int32_t sumsBegin, const AxisTable &columns,
                                      int32_t cellBegin, int32_t cellEnd, uint8_t *out) const
    {
        const int32_t taps = Taps != 0 ? Taps : taps_;
        const CSum *weights = padded_.data() + size_t(cellBegin) * size_t(taps);
        for (int32_t c = cellBegin; c < cellEnd; ++c, weights += taps) {
            const VSum *run = sums + size_t(columns.first[size_t(c)] - sumsBegin) * Stored;
            __m256d sum = _mm256_setzero_pd();
            if (tapsBeforeZero_[size_t(c)] >= taps) {
                for (int32_t t = 0; t < taps; ++t) {
                    sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_set1_pd(weights[t]),
                                                           _mm256_loadu_pd(run + t * Stored)));
                }
            } else {
                for (int32_t t = 0; t < taps; ++t) {
                    sum = _mm256_add_pd(sum, RealTerm(run, weights, t));
                }
            }
            uint8_t *pixel = out + size_t(c - cellBegin) * Stored * sizeof(Sample);
            if (!Weighted && c + 1 < cellEnd) {
                // Four floats; a three-lane cell's fourth lands on the next
                // cell's first, written after it.
                _mm_storeu_ps(reinterpret_cast<float *>(pixel), _mm256_cvtpd_ps(sum));
            } else {
                FinishRealSum(sum, pixel);
            }
        }
    }

    // Column t of a float cell's run, three or four lanes, times its
    // weight; +0 where the weight is 0.
    VELORIN_AVX2 static __m256d RealTerm(const VSum *run, const CSum *weights, int32_t t)
    {
        const __m256d w = _mm256_set1_pd(weights[t]);
        const __m256d used = _mm256_cmp_pd(w, _mm256_setzero_pd(), _CMP_NEQ_OQ);
        return _mm256_and_pd(_mm256_mul_pd(w, _mm256_loadu_pd(run + t * Stored)), used);
    }

    // A float cell of three or four lanes from its sums.
    VELORIN_AVX2 void FinishRealSum(__m256d sum, uint8_t *pixel) const
    {
        if constexpr (!Weighted) {
            float values[4];
            _mm_storeu_ps(values, _mm256_cvtpd_ps(sum));
            std::memcpy(pixel, values, Stored * sizeof(float));
        } else {
            alignas(32) CSum cell[4];
            _mm256_store_pd(cell, sum);
            Finish(cell, pixel);
        }
    }

    // ---- Integer cells finished eight lanes at a time ----------------------

    // Cells whose sums are 32-bit lanes: their pixels can be finished many
    // lanes at once, whatever cell a lane belongs to, since every pixel's
    // lanes are side by side and eight lanes hold whole pixels but for
    // three-lane ones (which have no alpha, so every lane is finished
    // alike).
    static constexpr bool kLaneFinish = !kReal && !kWideCell;
    static constexpr int32_t kFinishBatch = 64;

    // One cell's lane sums over its padded run, in lanes 0 to Stored - 1.
    VELORIN_AVX2 __m128i CellSums(const VSum *run, const CSum *weights) const
    {
        if constexpr (kTapPairs) {
            // Two columns a step, their lanes side by side in one register
            // (three-lane columns at lanes 0-2 and 3-5), each lane's weight
            // spread from the pair of overlaps.
            const __m256i spread = _mm256_setr_epi32(
                Pixel::ColumnOf(0), Pixel::ColumnOf(1), Pixel::ColumnOf(2), Pixel::ColumnOf(3),
                Pixel::ColumnOf(4), Pixel::ColumnOf(5), Pixel::ColumnOf(6), Pixel::ColumnOf(7));
            __m256i sum = _mm256_setzero_si256();
            for (int32_t t = 0; t < taps_; t += 2) {
                const __m256i pair = _mm256_castsi128_si256(
                    _mm_loadl_epi64(reinterpret_cast<const __m128i *>(weights + t)));
                const __m256i w = _mm256_permutevar8x32_epi32(pair, spread);
                const __m256i lanes =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(run + t * Stored));
                sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(lanes, w));
            }
            const __m256i second = _mm256_permutevar8x32_epi32(
                sum, _mm256_setr_epi32(Pixel::SecondColumnLane(0), Pixel::SecondColumnLane(1),
                                       Pixel::SecondColumnLane(2), Pixel::SecondColumnLane(3), 7, 7,
                                       7, 7));
            return _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_castsi256_si128(second));
        } else if constexpr (Stored == 2) {
            __m128i sum = _mm_setzero_si128();
            for (int32_t t = 0; t < taps_; ++t) {
                const __m128i w = _mm_set1_epi32(int32_t(weights[t]));
                const __m128i lanes =
                    _mm_loadl_epi64(reinterpret_cast<const __m128i *>(run + t * Stored));
                sum = _mm_add_epi32(sum, _mm_mullo_epi32(lanes, w));
            }
            return sum;
        } else {
            uint32_t sum = 0;
            for (int32_t t = 0; t < taps_; ++t) {
                sum += uint32_t(weights[t]) * run[t];
            }
            return _mm_cvtsi32_si128(int32_t(sum));
        }
    }

    // Lanes 0 to Stored - 1 of sum at out; three-lane cells write a fourth
    // lane, which the next cell's sums overwrite (out has room for it).
    VELORIN_AVX2 static void StoreCellSums(__m128i sum, uint32_t *out)
    {
        if constexpr (Stored >= 3) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), sum);
        } else if constexpr (Stored == 2) {
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out), sum);
        } else {
            *out = uint32_t(_mm_cvtsi128_si32(sum));
        }
    }

    // Samples from n lane sums (whole pixels).  The lanes a vector step
    // leaves over are finished a pixel at a time, from the pixel boundary
    // at or before them (what the step wrote there is written again, the
    // same).
    VELORIN_AVX2 void FinishLanes(const uint32_t *lanes, int32_t n, uint8_t *out) const
    {
        int32_t i = 0;
        if constexpr (Derived::kSixteenLanes) {
            i = Self().FinishSixteens(lanes, n, out);
        }
        for (; i + 8 <= n; i += 8) {
            const __m256i value =
                FinishEight(_mm256_load_si256(reinterpret_cast<const __m256i *>(lanes + i)));
            if constexpr (sizeof(Sample) == 1) {
                const __m256i words = _mm256_packus_epi32(value, value);
                const __m256i bytes = _mm256_packus_epi16(words, words);
                const __m256i both =
                    _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 0, 4, 0, 4, 0, 4));
                _mm_storel_epi64(reinterpret_cast<__m128i *>(out + i),
                                 _mm256_castsi256_si128(both));
            } else {
                const __m256i words =
                    _mm256_permute4x64_epi64(_mm256_packus_epi32(value, value), 0x08);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * size_t(i)),
                                 _mm256_castsi256_si128(words));
            }
        }
        for (int32_t j = i - i % Stored; j < n; j += Stored) {
            Finish(lanes + j, out + size_t(j) * sizeof(Sample));
        }
    }

    // Lanes that hold alpha, and lanes written 0 (the fourth byte), in
    // eight lanes of whole pixels.
    static constexpr int kZeroLanes8 = int(Pixel::ZeroMask(8));

    // Eight samples' values (below 2^16) from their lane sums, as Finish
    // forms each.
    VELORIN_AVX2 __m256i FinishEight(__m256i sum) const
    {
        const __m256i half = _mm256_set1_epi32(rounding_ == Rounding::Nearest ? 32768 : 0);
        const __m256i plain = _mm256_srli_epi32(_mm256_add_epi32(sum, half), 16);
        __m256i value = plain;
        if constexpr (Weighted) {
            value = _mm256_blend_epi32(WeightedEight(sum), plain, kAlphaLanes);
        } else if constexpr (Srgb) {
            value = _mm256_blend_epi32(EncodeEight(sum), plain, kAlphaLanes);
        }
        if constexpr (kZeroLanes8 != 0) {
            value = _mm256_blend_epi32(value, _mm256_setzero_si256(), kZeroLanes8);
        }
        return value;
    }

    // 8-bit sRGB colour encoded in the register, eight means at once, as
    // SrgbEncoder::Encode does it: the bucket's start code, then one step
    // up where the next code's threshold is not above the mean.  Every
    // 32-bit mean has a bucket, so lanes of no use (alpha) still read
    // inside the tables.
    VELORIN_AVX2 __m256i EncodeEight(__m256i mean) const
    {
        const Rounding rounding = rounding_;
        const __m256i bucket = _mm256_srli_epi32(mean, SrgbEncoder<SrgbTable8>::kShift);
        const __m256i start = _mm256_and_si256(
            _mm256_i32gather_epi32(reinterpret_cast<const int *>(encoder_->StartCodes(rounding)),
                                   bucket, 2),
            _mm256_set1_epi32(0xFFFF));
        const __m256i next = _mm256_i32gather_epi32(
            reinterpret_cast<const int *>(encoder_->NextThresholds(rounding)), start, 4);
        // next > mean, unsigned: -1 where the start code stays.
        const __m256i flip = _mm256_set1_epi32(INT32_MIN);
        const __m256i stays =
            _mm256_cmpgt_epi32(_mm256_xor_si256(next, flip), _mm256_xor_si256(mean, flip));
        return _mm256_add_epi32(_mm256_sub_epi32(start, _mm256_set1_epi32(-1)), stays);
    }

    // Weighted 8-bit colour from its sums in the register, as WeightedMean
    // forms it, eight lanes at once: q = floor(n / d), with n = c and d = a
    // rounding down, n = 2c + a and d = 2a to nearest, 0 where the pixel's
    // alpha sum a is 0.  A single-precision quotient is within 2^-14 of
    // n / d (q < 256; c, the quotient and the added half each rounded
    // once), so its floor is q or a neighbour; the remainder n - q * d,
    // exact in 32 bits however n and q * d wrap (it lies in [-d, 2d) and
    // d < 2^25), says which.  Alpha lanes get anything.
    VELORIN_AVX2 __m256i WeightedEight(__m256i sum) const
    {
        const bool nearest = rounding_ == Rounding::Nearest;
        const __m256i alpha = _mm256_shuffle_epi32(sum, Pixel::kAlphaPick);
        // Sums below 2^32 as floats, rounded once: both 16-bit halves
        // convert exactly, and so does the high half's scaling.
        const __m256 colour = _mm256_add_ps(
            _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(sum, 16)), _mm256_set1_ps(65536.0f)),
            _mm256_cvtepi32_ps(_mm256_and_si256(sum, _mm256_set1_epi32(0xFFFF))));
        __m256 estimate = _mm256_div_ps(colour, _mm256_cvtepi32_ps(alpha));  // a < 2^24: exact
        __m256i n = sum, d = alpha;
        if (nearest) {
            estimate = _mm256_add_ps(estimate, _mm256_set1_ps(0.5f));
            n = _mm256_add_epi32(_mm256_add_epi32(sum, sum), alpha);
            d = _mm256_add_epi32(alpha, alpha);
        }
        __m256i q = _mm256_cvttps_epi32(estimate);
        const __m256i r = _mm256_sub_epi32(n, _mm256_mullo_epi32(q, d));
        // -1 where r < 0 (q one too large), +1 where r >= d (one too small).
        q = _mm256_add_epi32(q, _mm256_cmpgt_epi32(_mm256_setzero_si256(), r));
        q = _mm256_sub_epi32(q, _mm256_cmpgt_epi32(r, _mm256_sub_epi32(d, _mm256_set1_epi32(1))));
        return _mm256_andnot_si256(_mm256_cmpeq_epi32(alpha, _mm256_setzero_si256()), q);
    }

    int32_t taps_ = 0;  // every run's length in padded_
    size_t paddingBytes_ = 0;
    std::vector<CSum> padded_;
    // Floats: how many of a cell's taps come before its first weight of 0.
    std::vector<int32_t> tapsBeforeZero_;
};

// The formats these passes take: all but 16-bit weighted colour, whose
// vertical sums outgrow the lanes these keep.  Averager: a class template
// over the sample type, Stored, Channels, Alpha, Weighted and Srgb.  GCC
// gives what is instantiated over a template template argument weak
// linkage even where that argument is in an unnamed namespace, so each
// route's averager needs a name of its own, or the linker keeps one
// route's passes for both.
template <template <class, int, int, bool, bool, bool> class Averager>
struct Family {
    template <class Sample, int Channels, int Stored, bool Alpha, bool Weighted, bool Srgb>
    static std::unique_ptr<CellAverager> Make(Rounding rounding)
    {
        return std::make_unique<Averager<Sample, Stored, Channels, Alpha, Weighted, Srgb>>(
            rounding);
    }
    template <class Sample, bool Weighted, bool Srgb>
    static constexpr bool Takes()
    {
        return !(sizeof(Sample) == 2 && Weighted);
    }
};

}  // namespace velorin::kernel::avx2

#endif
