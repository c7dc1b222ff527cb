// The AVX-512 route of the typed kernel: the AVX2 passes
// (typed_passes_avx2.h) with AVX-512 (F, BW, VL, VBMI, VNNI) forms of the
// steps where those pay.  Only these functions are compiled for those
// sets, each by its own target attribute, and they run only where the
// processor reports them.
//
// What differs from the AVX2 passes:
//  - vertical pass: 8-bit samples (but weighted sRGB) and linear 16-bit
//    ones take word dot products, two rows a step (AddWordRows,
//    AddSixteenBitWords); 8-bit sRGB codes are decoded by byte permutes
//    instead of gathers;
//  - horizontal pass: pixels of three or four lanes take four columns a
//    step, four cells reduced together (SumCellsByQuads);
//  - finishing: sixteen lanes at once, but for sRGB colour, which the
//    AVX2 steps encode by gathers (FinishSixteens).
#include "typed_passes_avx2.h"

#include <immintrin.h>

#include <memory>

#define VELORIN_AVX512 \
    __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vnni")))

namespace velorin::kernel {
namespace {

// GCC 12 warns that the undefined merge source of the AVX-512 intrinsics'
// masked builtins may be used uninitialized wherever they are not folded
// to their plain form; the plain intrinsics never read it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

template <class Sample, int Stored, int Channels, bool Alpha, bool Weighted, bool Srgb>
class Avx512VectorAverager final
    : public avx2::Avx2Passes<Avx512VectorAverager<Sample, Stored, Channels, Alpha, Weighted, Srgb>,
                              Sample, Stored, Channels, Alpha, Weighted, Srgb> {
    using Passes = typename Avx512VectorAverager::Avx2Passes;
    friend Passes;
    using Passes::AddRowsFrom;
    using Passes::linear_;
    using Passes::padded_;
    using Passes::rounding_;
    using Passes::StoreCellSums;
    using Passes::taps_;
    using typename Passes::CSum;
    using typename Passes::Pixel;
    using typename Passes::VSum;

public:
    explicit Avx512VectorAverager(Rounding rounding) : Passes(rounding)
    {
        if constexpr (kWordDecode) {
            for (uint32_t c = 0; c < 256; ++c) {
                const uint32_t biased = linear_[c] ^ 0x8000u;  // linear_[c] - 32768 as a word
                linearLow_[c] = uint8_t(biased);
                linearHigh_[c] = uint8_t(biased >> 8);
            }
        }
    }

    Route PassesRoute() const override { return Route::Avx512; }

private:
    // ---- Vertical pass, integers -------------------------------------------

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
    static constexpr bool kWordRows = sizeof(Sample) == 1 && !(Weighted && Srgb);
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
        constexpr __mmask64 kAlphaBytes = Pixel::AlphaMask(64);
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
            const __m512i spread = _mm512_broadcast_i32x4(Passes::AlphaWordSpread());
            constexpr __mmask32 kAlphaWords = __mmask32(Pixel::AlphaMask(32));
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
    static constexpr bool kSixteenBitWords = sizeof(Sample) == 2 && !Srgb && !Weighted;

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

    // The integer vertical pass's wider forms, where they apply.
    static constexpr bool kWideRows = !Passes::kReal && (kWordRows || kSixteenBitWords);

    VELORIN_AVX512 void AddWideRows(const uint8_t *const *at, const uint32_t *weights,
                                    int32_t count, size_t n, bool first, uint32_t *sums) const
    {
        if constexpr (kWordRows) {
            AddWordRows(at, weights, count, n, first, sums);
        } else {
            AddSixteenBitWords(at, weights, count, n, first, sums);
        }
    }

    // ---- Horizontal pass ----------------------------------------------------

    // On the AVX-512 route, pixels of three or four lanes take four columns
    // a step (runs padded to a multiple of four): one register of four
    // 128-bit parts, a column's lanes in each (three-lane columns loaded
    // into lanes 0-2 of each part, lane 3 zero), each part multiplied by
    // its column's overlap.  Four cells are then summed together: the
    // registers of cells 0-3 transposed by parts and added give cell k's
    // lanes in part k, four pixels' sums in one register.  Cells [begin,
    // end) to lanes, Stored a cell.
    static constexpr bool kQuadTaps = Passes::kLaneFinish && Stored >= 3;

    // A cell's register: its run's columns, four a part each, weighted
    // (taps, a multiple of four, at least four).
    VELORIN_AVX512 static __m512i QuadSums(const VSum *run, const CSum *weights, int32_t taps)
    {
        constexpr __mmask16 kColumnLanes = Pixel::PixelPerPartMask(16, 4);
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
                _mm512_mask_storeu_epi32(
                    out, (1u << (4 * Stored)) - 1,
                    _mm512_maskz_compress_epi32(Pixel::PixelPerPartMask(16, 4), total));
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

    // ---- Finishing sixteen lanes at a time ---------------------------------

    // FinishLanes' vector steps sixteen lanes at a time, as far as they go
    // (but for sRGB colour, which the eight-lane steps encode by gathers);
    // returns how far that is.
    VELORIN_AVX512 int32_t FinishSixteens(const uint32_t *lanes, int32_t n, uint8_t *out) const
    {
        constexpr __mmask16 kAlphaLanes16 = Pixel::AlphaMask(16);
        constexpr __mmask16 kZeroLanes16 = Pixel::ZeroMask(16);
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
        const __m512i alpha = _mm512_shuffle_epi32(sum, _MM_PERM_ENUM(Pixel::kAlphaPick));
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

    static constexpr bool kSixteenLanes = !Srgb;

    // See AddWordRows.
    alignas(64) uint8_t linearLow_[kWordDecode ? 256 : 1] = {};
    alignas(64) uint8_t linearHigh_[kWordDecode ? 256 : 1] = {};
};

#pragma GCC diagnostic pop

}  // namespace

std::unique_ptr<CellAverager> Avx512Averager(const PixelFormat &format, const AveragingRules &rules)
{
    return FamilyAverager<avx2::Family<Avx512VectorAverager>>(format, rules);
}

}  // namespace velorin::kernel
