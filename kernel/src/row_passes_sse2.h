// Pieces of the SSE2 route that the AVX2 route shares.
#ifndef VELORIN_KERNEL_ROW_PASSES_SSE2_H
#define VELORIN_KERNEL_ROW_PASSES_SSE2_H

#include <emmintrin.h>

#include "row_passes.h"

namespace velorin::kernel {

// One column of the vertical pass, biased, for the columns a wide step
// leaves over.
void StoreBiasedColumnSse2(const uint32_t *const *rows, const uint16_t *weights, int32_t count,
                           int32_t x, bool accumulate, uint16_t *out);

void HorizontalSse2(const uint16_t *sums, const AxisTable &columns, uint32_t rowCovered,
                    bool keepLane3, uint32_t *out);

// Sum of biased column sums run[k] times weights[k] for k in [begin, end),
// four 32-bit lanes.  Two columns a step: their lanes interleaved, so that
// pmaddwd multiplies each by its weight and adds the pair.
inline __m128i SumPairsSse2(const uint16_t *run, const uint16_t *weights, int32_t begin,
                            int32_t end)
{
    __m128i sum = _mm_setzero_si128();
    int32_t k = begin;
    for (; k + 2 <= end; k += 2) {
        const __m128i two = _mm_loadu_si128(reinterpret_cast<const __m128i *>(run + 4 * k));
        const __m128i paired = _mm_unpacklo_epi16(two, _mm_srli_si128(two, 8));
        const __m128i weight = _mm_set1_epi32(int32_t(weights[k] | uint32_t(weights[k + 1]) << 16));
        sum = _mm_add_epi32(sum, _mm_madd_epi16(paired, weight));
    }
    if (k < end) {
        const __m128i one = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(run + 4 * k));
        const __m128i paired = _mm_unpacklo_epi16(one, _mm_setzero_si128());
        sum = _mm_add_epi32(sum, _mm_madd_epi16(paired, _mm_set1_epi32(int32_t(weights[k]))));
    }
    return sum;
}

// What turns a cell's biased sum into its true sum: the bias back out, and
// the white part in.
inline __m128i CellCorrection(uint32_t columnCovered, uint32_t rowCovered)
{
    return _mm_set1_epi32(
        int32_t(32768u * columnCovered + WhiteContribution(columnCovered, rowCovered)));
}

// The same correction for four cells at once, as
//   columnCovered * (32768 - 255 * rowCovered) + 255 * 65536,
// computed modulo 2^32 like every sum here.
struct CorrectionTerms {
    __m128i perColumnUnit;
    __m128i constant;
};

inline CorrectionTerms CorrectionTermsFor(uint32_t rowCovered)
{
    return {_mm_set1_epi32(int32_t(32768u - kWhite * rowCovered)),
            _mm_set1_epi32(int32_t(kWhite * kCellArea))};
}

// Removes the bias, adds the white part, shifts down and packs one pixel.
inline uint32_t FinishCellSse2(__m128i sum, uint32_t columnCovered, uint32_t rowCovered)
{
    sum = _mm_srli_epi32(_mm_add_epi32(sum, CellCorrection(columnCovered, rowCovered)), 16);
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
inline __m128i SumFixedTapsSse2(const uint16_t *run, const AxisTable &columns, int32_t c)
{
    __m128i sum = _mm_setzero_si128();
    for (int32_t p = 0; p < columns.taps / 2; ++p) {
        const __m128i two = _mm_loadu_si128(reinterpret_cast<const __m128i *>(run + 8 * p));
        const __m128i paired = _mm_unpacklo_epi16(two, _mm_srli_si128(two, 8));
        const __m128i weight =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(PairedWeightsAt(columns, c, p)));
        sum = _mm_add_epi32(sum, _mm_madd_epi16(paired, weight));
    }
    return sum;
}

// Where cell c's run starts in the intermediate row.
inline const uint16_t *RunOf(const uint16_t *sums, const AxisTable &columns, int32_t c)
{
    return sums + 4 * size_t(columns.first[size_t(c)] - columns.spanBegin);
}

// Cells [c, cells) of the fixed layout one at a time: what a pass that
// takes several cells a step leaves over.
inline void FinishFixedCellsSse2(const uint16_t *sums, const AxisTable &columns, int32_t c,
                                 uint32_t rowCovered, bool keepLane3, uint32_t *out)
{
    for (; c < columns.cells; ++c) {
        const __m128i sum = SumFixedTapsSse2(RunOf(sums, columns, c), columns, c);
        out[c] = ClearLane3Unless(FinishCellSse2(sum, columns.covered[size_t(c)], rowCovered),
                                  keepLane3);
    }
}

}  // namespace velorin::kernel

#endif
