// The AVX2 passes of the typed kernel, and the AVX-512 route: the same
// passes with AVX-512 (F, BW, VL, VBMI, VNNI) forms of the steps where
// those pay.
// Only these functions are compiled for those sets; they run only where
// the processor reports them.
//
// Arithmetic (the same sums as the portable passes, in the same order
// where the order shows):
//  - vertical pass: every sample of a row is one lane, channels of a pixel
//    side by side, so straight and premultiplied samples need no shuffle;
//    a batch of rows is added into each group of lanes before it is
//    stored.  Integers: 32-bit lanes, value * overlap, where the value is
//    the sample, its linear value (sRGB: looked up by gather, or for 8-bit
//    codes on the AVX-512 route by byte permutes) or colour *
//    alpha (weighted); floats: 64-bit lanes, 0 + wy * v + ... down the rows
//    in order, no contraction.
//  - horizontal pass: every cell's run padded with zero overlaps to one
//    length (PadColumnWeights), so that each cell's loop is the same; one
//    pixel's lanes a register, summed across the run in increasing column
//    order; a pixel of three lanes loads a fourth (SumPaddingBytes keeps it
//    readable) and drops it.  Integer pixels of three or four lanes take
//    two columns a step, since their sums may be added in any order.
//    On the AVX-512 route, pixels of three or four lanes take four
//    columns a step, four cells reduced together (SumCellsByQuads).
//  - finishing: cells with 32-bit sums are summed a batch at a time and
//    finished eight lanes at once (sixteen on the AVX-512 route, but for
//    sRGB): straight integers round in the register; 8-bit sRGB colour is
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
// GCC 12 warns that the undefined merge source of the AVX-512 intrinsics'
// masked builtins may be used uninitialized wherever they are not folded
// to their plain form; the plain intrinsics never read it.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#include "typed_format_averager.h"
#include "typed_passes.h"

#define VELORIN_AVX2 __attribute__((target("avx2")))
#define VELORIN_AVX512 \
    __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vnni")))

namespace velorin::kernel {
namespace {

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

template <bool Avx512, class Sample, int Stored, int Channels, bool Alpha, bool Weighted, bool Srgb>
class VectorAverager final
    : public FormatAverager<Sample, Channels, Stored, Stored, Alpha, Weighted, Srgb, VSumOf<Sample>,
                            CSumOf<Sample, Weighted, Srgb>> {
    using Base = FormatAverager<Sample, Channels, Stored, Stored, Alpha, Weighted, Srgb,
                                VSumOf<Sample>, CSumOf<Sample, Weighted, Srgb>>;
    using Base::encoder_;
    using Base::Finish;
    using Base::kAlpha;
    using Base::kReal;
    using Base::linear_;
    using Base::LoadSample;
    using Base::rounding_;

public:
    using VSum = VSumOf<Sample>;
    using CSum = CSumOf<Sample, Weighted, Srgb>;
    static constexpr bool kWideCell = kWideCellOf<Sample, Weighted, Srgb>;
    // Integer sums of three or four lanes take two columns a step (floats
    // cannot: their sums must be added one column after another).
    static constexpr bool kTapPairs = !kReal && !kWideCell && Stored >= 3;
    static_assert(!(sizeof(Sample) == 2 && Weighted), "16-bit weighted colour is not summed here");

    explicit VectorAverager(Rounding rounding) : Base(rounding)
    {
        if constexpr (kWordDecode) {
            for (uint32_t c = 0; c < 256; ++c) {
                const uint32_t biased = linear_[c] ^ 0x8000u;  // linear_[c] - 32768 as a word
                linearLow_[c] = uint8_t(biased);
                linearHigh_[c] = uint8_t(biased >> 8);
            }
        }
    }

    Route PassesRoute() const override { return Avx512 ? Route::Avx512 : Route::Avx2; }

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
            if constexpr (kWordRows) {
                AddWordRows(at, weights, count, n, first, sums);
            } else if constexpr (kSixteenBitWords) {
                AddSixteenBitWords(at, weights, count, n, first, sums);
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
                if constexpr (kQuadTaps) {
                    SumCellsByQuads(sums, sumsBegin, columns, batch, batchEnd, lanes);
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
                                                      kQuadTaps   ? 4
                                                      : kTapPairs ? 2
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

private:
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
    static constexpr int kAlphaLanes = !Alpha ? 0 : Stored == 4 ? 0x88 : 0xAA;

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
            const __m256i alpha = _mm256_shuffle_epi32(raw, Stored == 4 ? 0xFF : 0xF5);
            value = _mm256_blend_epi32(_mm256_mullo_epi32(value, alpha), raw, kAlphaLanes);
        }
        return value;
    }

    uint32_t ScalarValue(const uint8_t *at, size_t i) const
    {
        const size_t lane = i % Stored;
        const bool colour = int(lane) != kAlpha;
        uint32_t value = LoadSample(at, i);
        if (Srgb && colour) {
            value = linear_[value];
        }
        if (Weighted && colour) {
            value *= uint32_t(LoadSample(at, i - lane + size_t(kAlpha)));
        }
        return value;
    }

    // Samples i to n one at a time: what is left past the integer row
    // adders' last whole step.
    void AddRowsFrom(size_t i, const uint8_t *const *at, const uint32_t *weights, int32_t count,
                     size_t n, bool first, uint32_t *sums) const
    {
        for (; i < n; ++i) {
            uint32_t sum = first ? 0 : sums[i];
            for (int32_t k = 0; k < count; ++k) {
                sum += weights[k] * ScalarValue(at[k], i);
            }
            sums[i] = sum;
        }
    }

    // 8-bit colour weighted by alpha, linear: sixteen samples a step in
    // 16-bit lanes.  Overlap times alpha is below 2^16 (256 * 255), so each
    // lane takes value * (w * a) in one 16-bit multiply for the low half
    // and one for the high, colour value c and alpha's value 1, giving the
    // vertical pass's c * a * w and a * w below 2^24.  Interleaving the
    // halves puts samples 0-3 and 8-11 in one register and 4-7 and 12-15 in
    // the other; the sums are put back in order when they are stored.
    static constexpr bool kNarrowWeighted = sizeof(Sample) == 1 && Weighted && !Srgb;

    VELORIN_AVX2 void AddWeightedBytes(const uint8_t *const *at, const uint32_t *weights,
                                       int32_t count, size_t n, bool first, uint32_t *sums) const
    {
        __m256i w[kRowBatch];
        for (int32_t k = 0; k < count; ++k) {
            w[k] = _mm256_set1_epi16(int16_t(weights[k]));  // at most 256
        }
        // Each pixel's alpha (its last byte) spread over its lanes.
        const __m256i spread =
            Stored == 4 ? _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15,
                                           6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15)
                        : _mm256_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15,
                                           2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15);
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
                const __m256i value = _mm256_blend_epi16(raw, one, Stored == 4 ? 0x88 : 0xAA);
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

    // 8-bit samples on the AVX-512 route (all but weighted sRGB, whose sums
    // are wide), 64 samples a step: each sample's value less 32768 as a
    // signed 16-bit word, two rows multiplied and added by their overlaps
    // in one step (word pairs, |(v - 32768) * w| <= 2^23), and 32768 times
    // the overlaps' sum added back once.  Values: the sample; for sRGB
    // colour its linear value, looked up without a gather (the 256 values
    // kept as a plane of low bytes and one of high bytes, four registers
    // each, each plane read by two 128-entry byte permutes and a blend by
    // the code's top bit); for weighted colour, colour * alpha (< 2^16).
    // The words come out of the byte and word interleaves in an order of
    // their own: accumulator k of a step holds, in its 128-bit part j,
    // samples 16j + 4k to 16j + 4k + 3, and Transpose puts them in order
    // (and back).  The same sums as AddIntegerRows and AddWeightedBytes.
    static constexpr bool kWordRows = Avx512 && sizeof(Sample) == 1 && !(Weighted && Srgb);
    static constexpr bool kWordDecode = kWordRows && Srgb;

    VELORIN_AVX512 static void Transpose(__m512i (&v)[4])
    {
        const __m512i u0 = _mm512_shuffle_i32x4(v[0], v[1], 0x88);
        const __m512i u1 = _mm512_shuffle_i32x4(v[0], v[1], 0xDD);
        const __m512i u2 = _mm512_shuffle_i32x4(v[2], v[3], 0x88);
        const __m512i u3 = _mm512_shuffle_i32x4(v[2], v[3], 0xDD);
        v[0] = _mm512_shuffle_i32x4(u0, u2, 0x88);
        v[1] = _mm512_shuffle_i32x4(u1, u3, 0x88);
        v[2] = _mm512_shuffle_i32x4(u0, u2, 0xDD);
        v[3] = _mm512_shuffle_i32x4(u1, u3, 0xDD);
    }

    // 64 samples' values less 32768, as words in the interleaved order
    // (first: bytes 0-7 of each 128-bit part, second: bytes 8-15).
    VELORIN_AVX512 void WordsOfSixtyFour(const uint8_t *at, const __m512i (&low)[4],
                                         const __m512i (&high)[4], __m512i &first8,
                                         __m512i &second8) const
    {
        // Alpha keeps its stored value (64 bytes are whole pixels of two or
        // four samples).
        constexpr __mmask64 kAlphaBytes = !Alpha        ? 0
                                          : Stored == 4 ? 0x8888888888888888ull
                                                        : 0xAAAAAAAAAAAAAAAAull;
        const __m512i raw = _mm512_loadu_si512(at);
        const __m512i flip = _mm512_set1_epi16(int16_t(0x8000));
        if constexpr (kWordDecode) {
            const __mmask64 top = _mm512_movepi8_mask(raw);
            __m512i lo = _mm512_mask_blend_epi8(top, _mm512_permutex2var_epi8(low[0], raw, low[1]),
                                                _mm512_permutex2var_epi8(low[2], raw, low[3]));
            __m512i hi =
                _mm512_mask_blend_epi8(top, _mm512_permutex2var_epi8(high[0], raw, high[1]),
                                       _mm512_permutex2var_epi8(high[2], raw, high[3]));
            if constexpr (Alpha) {
                lo = _mm512_mask_blend_epi8(kAlphaBytes, lo, raw);
                hi = _mm512_mask_blend_epi8(kAlphaBytes, hi, _mm512_set1_epi8(char(0x80)));
            }
            first8 = _mm512_unpacklo_epi8(lo, hi);
            second8 = _mm512_unpackhi_epi8(lo, hi);
            return;
        }
        first8 = _mm512_unpacklo_epi8(raw, _mm512_setzero_si512());
        second8 = _mm512_unpackhi_epi8(raw, _mm512_setzero_si512());
        if constexpr (Weighted) {
            // Each pixel's alpha (its last word) spread over its words.
            const __m512i spread = _mm512_broadcast_i32x4(
                Stored == 4
                    ? _mm_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15)
                    : _mm_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15));
            constexpr __mmask32 kAlphaWords = Stored == 4 ? 0x88888888u : 0xAAAAAAAAu;
            first8 = _mm512_mask_mullo_epi16(first8, __mmask32(~kAlphaWords), first8,
                                             _mm512_shuffle_epi8(first8, spread));
            second8 = _mm512_mask_mullo_epi16(second8, __mmask32(~kAlphaWords), second8,
                                              _mm512_shuffle_epi8(second8, spread));
        }
        first8 = _mm512_xor_si512(first8, flip);
        second8 = _mm512_xor_si512(second8, flip);
    }

    // Rows in pairs for the word dot products, an odd last row with a
    // weight-0 partner: each pair's two overlaps as the two words of every
    // 32-bit lane, and 32768 times the sum of all the overlaps, which the
    // words' bias takes away.
    struct RowPairs {
        __m512i weights[kRowBatch / 2];
        const uint8_t *rows[kRowBatch];
        __m512i bias;
    };

    VELORIN_AVX512 static void PairRows(const uint8_t *const *at, const uint32_t *weights,
                                        int32_t count, RowPairs &pairs)
    {
        uint32_t weightSum = 0;
        for (int32_t k = 0; k < count; k += 2) {
            const uint32_t second = k + 1 < count ? weights[k + 1] : 0;
            pairs.weights[k / 2] = _mm512_set1_epi32(int32_t(weights[k] | (second << 16)));
            pairs.rows[k] = at[k];
            pairs.rows[k + 1] = k + 1 < count ? at[k + 1] : at[k];
            weightSum += weights[k] + second;
        }
        pairs.bias = _mm512_set1_epi32(int32_t(32768 * weightSum));
    }

    VELORIN_AVX512 void AddWordRows(const uint8_t *const *at, const uint32_t *weights,
                                    int32_t count, size_t n, bool first, uint32_t *sums) const
    {
        __m512i low[4] = {}, high[4] = {};
        if constexpr (kWordDecode) {
            for (int j = 0; j < 4; ++j) {
                low[j] = _mm512_load_si512(linearLow_ + 64 * j);
                high[j] = _mm512_load_si512(linearHigh_ + 64 * j);
            }
        }
        RowPairs pairs;
        PairRows(at, weights, count, pairs);
        const __m512i *pairWeights = pairs.weights;
        const uint8_t *const *partner = pairs.rows;
        const __m512i bias = pairs.bias;
        size_t i = 0;
        for (; i + 64 <= n; i += 64) {
            __m512i acc[4];
            for (int j = 0; j < 4; ++j) {
                acc[j] = first ? _mm512_setzero_si512() : _mm512_loadu_si512(sums + i + 16 * j);
            }
            if (!first) {
                Transpose(acc);
            }
            for (int32_t k = 0; k < count; k += 2) {
                __m512i a0, a1, b0, b1;
                WordsOfSixtyFour(partner[k] + i, low, high, a0, a1);
                WordsOfSixtyFour(partner[k + 1] + i, low, high, b0, b1);
                const __m512i w = pairWeights[k / 2];
                acc[0] = _mm512_dpwssd_epi32(acc[0], _mm512_unpacklo_epi16(a0, b0), w);
                acc[1] = _mm512_dpwssd_epi32(acc[1], _mm512_unpackhi_epi16(a0, b0), w);
                acc[2] = _mm512_dpwssd_epi32(acc[2], _mm512_unpacklo_epi16(a1, b1), w);
                acc[3] = _mm512_dpwssd_epi32(acc[3], _mm512_unpackhi_epi16(a1, b1), w);
            }
            Transpose(acc);
            for (int j = 0; j < 4; ++j) {
                _mm512_storeu_si512(sums + i + 16 * j, _mm512_add_epi32(acc[j], bias));
            }
        }
        AddRowsFrom(i, at, weights, count, n, first, sums);
    }

    // Linear 16-bit samples on the AVX-512 route, 32 samples a step, as
    // AddWordRows takes bytes: each sample less 32768 as a signed word, two
    // rows' words interleaved and multiplied and added by their overlaps
    // at once (|(v - 32768) * w| <= 2^23), 32768 times the overlaps' sum
    // added back once.  The interleave leaves samples 8j to 8j + 3 in
    // 128-bit part j of one accumulator and 8j + 4 to 8j + 7 in the other;
    // 64-bit permutes take them to and from their order.  The same sums as
    // AddIntegerRows.
    static constexpr bool kSixteenBitWords = Avx512 && sizeof(Sample) == 2 && !Srgb && !Weighted;

    VELORIN_AVX512 void AddSixteenBitWords(const uint8_t *const *at, const uint32_t *weights,
                                           int32_t count, size_t n, bool first,
                                           uint32_t *sums) const
    {
        RowPairs pairs;
        PairRows(at, weights, count, pairs);
        const __m512i flip = _mm512_set1_epi16(int16_t(0x8000));
        const __m512i toLow = _mm512_setr_epi64(0, 1, 4, 5, 8, 9, 12, 13);
        const __m512i toHigh = _mm512_setr_epi64(2, 3, 6, 7, 10, 11, 14, 15);
        const __m512i fromFirst = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
        const __m512i fromSecond = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
        size_t i = 0;
        for (; i + 32 <= n; i += 32) {
            __m512i low = _mm512_setzero_si512(), high = _mm512_setzero_si512();
            if (!first) {
                const __m512i s0 = _mm512_loadu_si512(sums + i);
                const __m512i s1 = _mm512_loadu_si512(sums + i + 16);
                low = _mm512_permutex2var_epi64(s0, toLow, s1);
                high = _mm512_permutex2var_epi64(s0, toHigh, s1);
            }
            for (int32_t k = 0; k < count; k += 2) {
                const __m512i a = _mm512_xor_si512(_mm512_loadu_si512(pairs.rows[k] + 2 * i), flip);
                const __m512i b =
                    _mm512_xor_si512(_mm512_loadu_si512(pairs.rows[k + 1] + 2 * i), flip);
                const __m512i w = pairs.weights[k / 2];
                low = _mm512_dpwssd_epi32(low, _mm512_unpacklo_epi16(a, b), w);
                high = _mm512_dpwssd_epi32(high, _mm512_unpackhi_epi16(a, b), w);
            }
            _mm512_storeu_si512(
                sums + i,
                _mm512_add_epi32(_mm512_permutex2var_epi64(low, fromFirst, high), pairs.bias));
            _mm512_storeu_si512(
                sums + i + 16,
                _mm512_add_epi32(_mm512_permutex2var_epi64(low, fromSecond, high), pairs.bias));
        }
        AddRowsFrom(i, at, weights, count, n, first, sums);
    }

    // ---- Vertical pass, floats ---------------------------------------------

    static constexpr int kAlphaDoubles = !Alpha ? 0 : Stored == 4 ? 0x8 : 0xA;

    VELORIN_AVX2 static __m256d RealValues(const uint8_t *at, size_t i)
    {
        const __m256d raw = _mm256_cvtps_pd(_mm_loadu_ps(reinterpret_cast<const float *>(at) + i));
        if constexpr (Weighted) {
            const __m256d alpha =
                Stored == 4 ? _mm256_permute4x64_pd(raw, 0xFF) : _mm256_permute_pd(raw, 0xF);
            return _mm256_blend_pd(_mm256_mul_pd(raw, alpha), raw, kAlphaDoubles);
        } else {
            return raw;
        }
    }

    static double ScalarRealValue(const uint8_t *at, size_t i)
    {
        const size_t lane = i % Stored;
        const double value = LoadSample(at, i);
        if (Weighted && int(lane) != kAlpha) {
            return value * double(LoadSample(at, i - lane + size_t(kAlpha)));
        }
        return value;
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
        for (; i < n; ++i) {
            double sum = first ? 0.0 : sums[i];
            for (int32_t k = 0; k < count; ++k) {
                sum = sum + double(weights[k]) / kSubPixels * ScalarRealValue(at[k], i);
            }
            sums[i] = sum;
        }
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
            const __m256i spread = Stored == 4 ? _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1)
                                               : _mm256_setr_epi32(0, 0, 0, 1, 1, 1, 1, 1);
            __m256i sum = _mm256_setzero_si256();
            for (int32_t t = 0; t < taps_; t += 2) {
                const __m256i pair = _mm256_castsi128_si256(
                    _mm_loadl_epi64(reinterpret_cast<const __m128i *>(weights + t)));
                const __m256i w = _mm256_permutevar8x32_epi32(pair, spread);
                const __m256i lanes =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(run + t * Stored));
                sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(lanes, w));
            }
            const __m256i second =
                Stored == 4
                    ? _mm256_permute2x128_si256(sum, sum, 0x01)
                    : _mm256_permutevar8x32_epi32(sum, _mm256_setr_epi32(3, 4, 5, 6, 7, 7, 7, 7));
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

    // On the AVX-512 route, pixels of three or four lanes take four columns
    // a step (runs padded to a multiple of four): one register of four
    // 128-bit parts, a column's lanes in each (three-lane columns loaded
    // into lanes 0-2 of each part, lane 3 zero), each part multiplied by
    // its column's overlap.  Four cells are then summed together: the
    // registers of cells 0-3 transposed by parts and added give cell k's
    // lanes in part k, four pixels' sums in one register.  Cells [begin,
    // end) to lanes, Stored a cell.
    static constexpr bool kQuadTaps = Avx512 && kLaneFinish && Stored >= 3;

    // A cell's register: its run's columns, four a part each, weighted
    // (taps, a multiple of four, at least four).
    VELORIN_AVX512 static __m512i QuadSums(const VSum *run, const CSum *weights, int32_t taps)
    {
        constexpr __mmask16 kColumnLanes = Stored == 4 ? 0xFFFF : 0x7777;
        const __m512i spread = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
        const auto step = [&](int32_t t) VELORIN_AVX512 {
            const __m512i w = _mm512_permutexvar_epi32(
                spread, _mm512_castsi128_si512(
                            _mm_loadu_si128(reinterpret_cast<const __m128i *>(weights + t))));
            return _mm512_mullo_epi32(
                _mm512_maskz_expandloadu_epi32(kColumnLanes, run + t * Stored), w);
        };
        __m512i sum = step(0);
        for (int32_t t = 4; t < taps; t += 4) {
            sum = _mm512_add_epi32(sum, step(t));
        }
        return sum;
    }

    VELORIN_AVX512 void SumCellsByQuads(const VSum *sums, int32_t sumsBegin,
                                        const AxisTable &columns, int32_t begin, int32_t end,
                                        uint32_t *lanes) const
    {
        // Runs of four or eight columns at most (reductions up to about 3
        // and 7 to 1) are the common cases: with the run's length known,
        // the four cells' registers need no loop and stay in registers.
        if (taps_ == 4) {
            SumCellsByQuadsOf<4>(sums, sumsBegin, columns, begin, end, lanes);
        } else if (taps_ == 8) {
            SumCellsByQuadsOf<8>(sums, sumsBegin, columns, begin, end, lanes);
        } else {
            SumCellsByQuadsOf<0>(sums, sumsBegin, columns, begin, end, lanes);
        }
    }

    // Taps 0: taps_ of them.
    template <int32_t Taps>
    VELORIN_AVX512 void SumCellsByQuadsOf(const VSum *sums, int32_t sumsBegin,
                                          const AxisTable &columns, int32_t begin, int32_t end,
                                          uint32_t *lanes) const
    {
        const int32_t taps = Taps != 0 ? Taps : taps_;
        const CSum *padded = padded_.data();
        const int32_t *first = columns.first.data();
        const auto cellSums = [&](int32_t c) VELORIN_AVX512 {
            return QuadSums(sums + size_t(first[c] - sumsBegin) * Stored,
                            padded + size_t(c) * size_t(taps), taps);
        };
        int32_t c = begin;
        for (; c + 4 <= end; c += 4) {
            __m512i cells[4];
            for (int k = 0; k < 4; ++k) {
                cells[k] = cellSums(c + k);
            }
            Transpose(cells);
            const __m512i total = _mm512_add_epi32(_mm512_add_epi32(cells[0], cells[1]),
                                                   _mm512_add_epi32(cells[2], cells[3]));
            uint32_t *out = lanes + size_t(c - begin) * Stored;
            if constexpr (Stored == 4) {
                _mm512_storeu_si512(out, total);
            } else {
                _mm512_mask_storeu_epi32(out, 0x0FFF, _mm512_maskz_compress_epi32(0x7777, total));
            }
        }
        for (; c < end; ++c) {
            const __m512i sum = cellSums(c);
            const __m256i half =
                _mm256_add_epi32(_mm512_castsi512_si256(sum), _mm512_extracti64x4_epi64(sum, 1));
            StoreCellSums(
                _mm_add_epi32(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1)),
                lanes + size_t(c - begin) * Stored);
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
        if constexpr (Avx512 && !Srgb) {
            i = FinishSixteens(lanes, n, out);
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

    // ---- AVX-512: sixteen lanes at a time ---------------------------------

    // FinishLanes' vector steps sixteen lanes at a time, as far as they go
    // (but for sRGB colour, which the eight-lane steps encode by gathers);
    // returns how far that is.
    VELORIN_AVX512 int32_t FinishSixteens(const uint32_t *lanes, int32_t n, uint8_t *out) const
    {
        constexpr __mmask16 kAlphaLanes16 = !Alpha ? 0 : Stored == 4 ? 0x8888 : 0xAAAA;
        constexpr __mmask16 kZeroLanes16 = Channels < Stored ? 0x8888 : 0;
        const __m512i half = _mm512_set1_epi32(rounding_ == Rounding::Nearest ? 32768 : 0);
        int32_t i = 0;
        for (; i + 16 <= n; i += 16) {
            const __m512i sum = _mm512_loadu_si512(lanes + i);
            __m512i value = _mm512_srli_epi32(_mm512_add_epi32(sum, half), 16);
            if constexpr (Weighted) {
                value = _mm512_mask_blend_epi32(kAlphaLanes16, WeightedSixteen(sum), value);
            }
            if constexpr (kZeroLanes16 != 0) {
                value = _mm512_maskz_mov_epi32(__mmask16(~kZeroLanes16), value);
            }
            if constexpr (sizeof(Sample) == 1) {
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm512_cvtepi32_epi8(value));
            } else {
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 2 * size_t(i)),
                                    _mm512_cvtepi32_epi16(value));
            }
        }
        return i;
    }

    // WeightedEight on sixteen lanes, with two shortcuts: the sums convert
    // to floats in one step (unsigned, rounded once as there), and the
    // quotient is estimated from alpha's approximate reciprocal (relative
    // error below 2^-14, so that the estimate, below 257, is within 1/32 of
    // n / d and its floor still q or a neighbour).
    VELORIN_AVX512 __m512i WeightedSixteen(__m512i sum) const
    {
        const bool nearest = rounding_ == Rounding::Nearest;
        const __m512i alpha = _mm512_shuffle_epi32(sum, _MM_PERM_ENUM(Stored == 4 ? 0xFF : 0xF5));
        __m512 estimate =
            _mm512_mul_ps(_mm512_cvtepu32_ps(sum), _mm512_rcp14_ps(_mm512_cvtepi32_ps(alpha)));
        __m512i n = sum, d = alpha;
        if (nearest) {
            estimate = _mm512_add_ps(estimate, _mm512_set1_ps(0.5f));
            n = _mm512_add_epi32(_mm512_add_epi32(sum, sum), alpha);
            d = _mm512_add_epi32(alpha, alpha);
        }
        __m512i q = _mm512_cvttps_epi32(estimate);
        const __m512i r = _mm512_sub_epi32(n, _mm512_mullo_epi32(q, d));
        const __m512i one = _mm512_set1_epi32(1);
        q = _mm512_mask_sub_epi32(q, _mm512_cmplt_epi32_mask(r, _mm512_setzero_si512()), q, one);
        q = _mm512_mask_add_epi32(q, _mm512_cmpge_epi32_mask(r, d), q, one);
        return _mm512_maskz_mov_epi32(_mm512_test_epi32_mask(alpha, alpha), q);
    }

    // Lanes that hold alpha, and lanes written 0 (the fourth byte), in
    // eight lanes of whole pixels.
    static constexpr int kZeroLanes8 = Channels < Stored ? 0x88 : 0;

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
        const __m256i alpha = _mm256_shuffle_epi32(sum, Stored == 4 ? 0xFF : 0xF5);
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

    // See AddWordRows.
    alignas(64) uint8_t linearLow_[kWordDecode ? 256 : 1] = {};
    alignas(64) uint8_t linearHigh_[kWordDecode ? 256 : 1] = {};
    int32_t taps_ = 0;  // every run's length in padded_
    size_t paddingBytes_ = 0;
    std::vector<CSum> padded_;
    // Floats: how many of a cell's taps come before its first weight of 0.
    std::vector<int32_t> tapsBeforeZero_;
};

// 16-bit weighted colour stays on the portable passes: its vertical sums
// outgrow the lanes these keep.
template <bool Avx512>
struct Family {
    template <class Sample, int Channels, int Stored, bool Alpha, bool Weighted, bool Srgb>
    static std::unique_ptr<CellAverager> Make(Rounding rounding)
    {
        return std::make_unique<
            VectorAverager<Avx512, Sample, Stored, Channels, Alpha, Weighted, Srgb>>(rounding);
    }
    template <class Sample, bool Weighted, bool Srgb>
    static constexpr bool Takes()
    {
        return !(sizeof(Sample) == 2 && Weighted);
    }
};

}  // namespace

std::unique_ptr<CellAverager> Avx2Averager(const PixelFormat &format, const AveragingRules &rules)
{
    return FamilyAverager<Family<false>>(format, rules);
}

std::unique_ptr<CellAverager> Avx512Averager(const PixelFormat &format, const AveragingRules &rules)
{
    return FamilyAverager<Family<true>>(format, rules);
}

}  // namespace velorin::kernel
