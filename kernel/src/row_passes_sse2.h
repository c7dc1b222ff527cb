// Pieces of the SSE2 route that the AVX2 route shares.  Sums are kept
// biased by -32768 in the intermediate row so that the horizontal passes
// can multiply and add pairs with pmaddwd, whose inputs are signed 16-bit:
// a biased sum lies in [-32768, 32512] and a weight in [0, 256].  The bias
// comes back out as 32768 times the column weights' sum.
#ifndef VELORIN_KERNEL_ROW_PASSES_SSE2_H
#define VELORIN_KERNEL_ROW_PASSES_SSE2_H

#include <emmintrin.h>

#include <cstring>

#include "row_passes.h"

namespace velorin::kernel {

// The vertical pass for the bytes [begin, bytes) a wide step leaves over.
void VerticalTailSse2(const uint8_t *const *rows, const uint16_t *weights, int32_t count,
                      int32_t begin, int32_t bytes, bool accumulate, uint16_t *out);

// Horizontal passes of the SSE2 route, which the AVX2 route falls back to.
void HorizontalOneSse2(const uint16_t *sums, const AxisTable &columns, uint32_t rowCovered,
                       const CellFinish &finish, void *out);
template <int Lanes>
void HorizontalLanesSse2(const uint16_t *sums, const AxisTable &columns, uint32_t rowCovered,
                         const CellFinish &finish, void *out);

// Cells [begin, end) of a one-lane row one at a time, from the plain
// overlaps: what the wide steps leave over.
void FinishOneCellsSse2(const uint16_t *sums, const AxisTable &columns, int32_t begin, int32_t end,
                        uint32_t rowCovered, const CellFinish &finish, uint8_t *out);

// Two columns' sums of `Lanes` lanes side by side, as pmaddwd takes them:
// lane k of the first column next to lane k of the second.
template <int Lanes>
inline __m128i PairColumns(__m128i two)
{
    return _mm_unpacklo_epi16(two, _mm_srli_si128(two, 2 * Lanes));
}

// Sum of biased column sums run[k] times weights[k] for k in [begin, end),
// four 32-bit lanes (lane 3 anything for three-lane rows).  Two columns a
// step.
template <int Lanes>
inline __m128i SumPairsSse2(const uint16_t *run, const uint16_t *weights, int32_t begin,
                            int32_t end)
{
    __m128i sum = _mm_setzero_si128();
    int32_t k = begin;
    for (; k + 2 <= end; k += 2) {
        const __m128i two =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(run + ptrdiff_t(Lanes) * k));
        const __m128i weight = _mm_set1_epi32(int32_t(weights[k] | uint32_t(weights[k + 1]) << 16));
        sum = _mm_add_epi32(sum, _mm_madd_epi16(PairColumns<Lanes>(two), weight));
    }
    if (k < end) {
        const __m128i one =
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(run + ptrdiff_t(Lanes) * k));
        const __m128i paired = _mm_unpacklo_epi16(one, _mm_setzero_si128());
        sum = _mm_add_epi32(sum, _mm_madd_epi16(paired, _mm_set1_epi32(int32_t(weights[k]))));
    }
    return sum;
}

// What turns a cell's biased sum into its true sum, ready to shift: the
// bias back out, the white part and the rounding in.
inline uint32_t CellCorrectionValue(uint32_t columnCovered, uint32_t rowCovered,
                                    const CellFinish &finish)
{
    return 32768u * columnCovered + WhiteContribution(columnCovered, rowCovered) +
           finish.roundingBias;
}

inline __m128i CellCorrection(uint32_t columnCovered, uint32_t rowCovered, const CellFinish &finish)
{
    return _mm_set1_epi32(int32_t(CellCorrectionValue(columnCovered, rowCovered, finish)));
}

// The same correction for several cells at once, as
//   columnCovered * (32768 - 255 * rowCovered) + 255 * 65536 + rounding,
// computed modulo 2^32 like every sum here.
struct CorrectionTerms {
    uint32_t perColumnUnit;
    uint32_t constant;
};

inline CorrectionTerms CorrectionTermsFor(uint32_t rowCovered, const CellFinish &finish)
{
    return {32768u - kWhite * rowCovered, kWhite * kCellArea + finish.roundingBias};
}

// Removes the bias, adds the white part, shifts down and packs one pixel.
inline uint32_t FinishCellSse2(__m128i sum, uint32_t columnCovered, uint32_t rowCovered,
                               const CellFinish &finish)
{
    sum = _mm_srli_epi32(_mm_add_epi32(sum, CellCorrection(columnCovered, rowCovered, finish)), 16);
    const __m128i words = _mm_packs_epi32(sum, sum);
    return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
}

// Four corrected sums shifted down and packed into four pixels.
inline __m128i PackFourCells(__m128i a, __m128i b, __m128i c, __m128i d)
{
    const __m128i ab = _mm_packs_epi32(_mm_srli_epi32(a, 16), _mm_srli_epi32(b, 16));
    const __m128i cd = _mm_packs_epi32(_mm_srli_epi32(c, 16), _mm_srli_epi32(d, 16));
    return _mm_packus_epi16(ab, cd);
}

inline __m128i Lane3Mask(bool keepLane3)
{
    return _mm_set1_epi32(keepLane3 ? -1 : 0x00FFFFFF);
}

// Cell c's padded run of the fixed layout: taps / 2 pairs, each multiplied
// by its pre-repeated pair of overlaps.
template <int Lanes>
inline __m128i SumFixedTapsSse2(const uint16_t *run, const AxisTable &columns, int32_t c)
{
    __m128i sum = _mm_setzero_si128();
    for (int32_t p = 0; p < columns.taps / 2; ++p) {
        const __m128i two =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(run + ptrdiff_t(2 * Lanes) * p));
        const __m128i weight =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(PairedWeightsAt(columns, c, p)));
        sum = _mm_add_epi32(sum, _mm_madd_epi16(PairColumns<Lanes>(two), weight));
    }
    return sum;
}

// Where cell c's run starts in the intermediate row.
template <int Lanes>
inline const uint16_t *RunOf(const uint16_t *sums, const AxisTable &columns, int32_t c)
{
    return sums + ptrdiff_t(Lanes) * (columns.first[size_t(c)] - columns.spanBegin);
}

// Cells [c, cells) of the fixed layout one at a time: what a pass that
// takes several cells a step leaves over.
template <int Lanes>
inline void FinishFixedCellsSse2(const uint16_t *sums, const AxisTable &columns, int32_t c,
                                 uint32_t rowCovered, const CellFinish &finish, uint32_t *out)
{
    for (; c < columns.cells; ++c) {
        const __m128i sum = SumFixedTapsSse2<Lanes>(RunOf<Lanes>(sums, columns, c), columns, c);
        out[c] = ClearLane3Unless(
            FinishCellSse2(sum, columns.covered[size_t(c)], rowCovered, finish), finish.keepLane3);
    }
}

// Cells [c, cells) of HorizontalSumsPass from the biased intermediate row:
// four lanes of the fixed layout with pmaddwd, anything else cell by cell.
template <int Lanes>
inline void HorizontalSumsTailSse2(const uint16_t *sums, const AxisTable &columns, int32_t c,
                                   int16_t *out)
{
    if (Lanes == 1 || columns.taps == 0) {
        CellSumsScalar(sums, columns, Lanes, true, c, columns.cells, out);
        return;
    }
    // The biased sum less 32768 times the cell's overlaps (256), plus
    // 32768 times 255: the sum less 32768.
    const __m128i correction = _mm_set1_epi32(32768 * 255);
    for (; c < columns.cells; ++c) {
        const __m128i sum = _mm_add_epi32(
            SumFixedTapsSse2<Lanes>(RunOf<Lanes>(sums, columns, c), columns, c), correction);
        alignas(16) int16_t lanes[8];
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes), _mm_packs_epi32(sum, sum));
        std::memcpy(out + Lanes * ptrdiff_t(c), lanes, Lanes * sizeof(int16_t));
    }
}

template <int Lanes>
void HorizontalSumsSse2(const uint16_t *sums, const AxisTable &columns, int16_t *out);

}  // namespace velorin::kernel

#endif
