// The AVX2 route: the SSE2 route's arithmetic, eight columns a step in the
// vertical pass and four candidates a step in the horizontal one.  Only
// these functions are compiled for AVX2; they run only where the
// processor reports it.
#include <immintrin.h>

#include "row_passes_sse2.h"

#define VELORIN_AVX2 __attribute__((target("avx2")))

namespace velorin::kernel {
namespace {

VELORIN_AVX2 void VerticalAvx2(const uint32_t *const *rows, const uint16_t *weights, int32_t count,
                               int32_t spanBegin, int32_t spanEnd, uint16_t *out)
{
    const __m256i bias = _mm256_set1_epi16(int16_t(0x8000));
    int32_t x = spanBegin;
    for (; x + 8 <= spanEnd; x += 8, out += 32) {
        __m256i low = _mm256_setzero_si256(), high = _mm256_setzero_si256();
        for (int32_t k = 0; k < count; ++k) {
            const auto *source = reinterpret_cast<const __m128i *>(rows[k] + x);
            const __m256i weight = _mm256_set1_epi16(int16_t(weights[k]));
            // Widening each half in place keeps the columns in order.
            const __m256i first4 = _mm256_cvtepu8_epi16(_mm_loadu_si128(source));
            const __m256i last4 = _mm256_cvtepu8_epi16(_mm_loadu_si128(source + 1));
            low = _mm256_add_epi16(low, _mm256_mullo_epi16(first4, weight));
            high = _mm256_add_epi16(high, _mm256_mullo_epi16(last4, weight));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_xor_si256(low, bias));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 16), _mm256_xor_si256(high, bias));
    }
    for (; x < spanEnd; ++x, out += 4) {
        StoreBiasedColumnSse2(rows, weights, count, x, out);
    }
}

VELORIN_AVX2 void HorizontalAvx2(const uint16_t *sums, const AxisTable &columns,
                                 uint32_t rowCovered, bool keepLane3, uint32_t *out)
{
    for (int32_t c = 0; c < columns.cells; ++c) {
        const int32_t count = columns.count[size_t(c)];
        const uint16_t *run = sums + 4 * size_t(columns.first[size_t(c)] - columns.spanBegin);
        const uint16_t *weights = columns.weights.data() + columns.offset[size_t(c)];
        __m256i wide = _mm256_setzero_si256();
        int32_t k = 0;
        for (; k + 4 <= count; k += 4) {
            // Columns k, k+1 in the low half and k+2, k+3 in the high half,
            // interleaved lane by lane within each half.
            const __m256i four = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(run + 4 * k));
            const __m256i paired = _mm256_unpacklo_epi16(four, _mm256_srli_si256(four, 8));
            const int32_t lowPair = int32_t(weights[k] | uint32_t(weights[k + 1]) << 16);
            const int32_t highPair = int32_t(weights[k + 2] | uint32_t(weights[k + 3]) << 16);
            const __m256i weight = _mm256_set_epi32(highPair, highPair, highPair, highPair, lowPair,
                                                    lowPair, lowPair, lowPair);
            wide = _mm256_add_epi32(wide, _mm256_madd_epi16(paired, weight));
        }
        __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1));
        sum = _mm_add_epi32(sum, SumPairsSse2(run, weights, k, count));
        out[c] = ClearLane3Unless(FinishCellSse2(sum, columns.covered[size_t(c)], rowCovered),
                                  keepLane3);
    }
}

}  // namespace

RowPasses Avx2Passes()
{
    return {VerticalAvx2, HorizontalAvx2};
}

}  // namespace velorin::kernel
