// The AVX2 route: the SSE2 route's arithmetic, eight columns a step in the
// vertical pass and four candidates a step in the horizontal one.  Only
// these functions are compiled for AVX2; they run only where the
// processor reports it.
#include <immintrin.h>

#include <cstring>

#include "row_passes_sse2.h"

#define VELORIN_AVX2 __attribute__((target("avx2")))

namespace velorin::kernel {
namespace {

VELORIN_AVX2 void VerticalAvx2(const uint32_t *const *rows, const uint16_t *weights, int32_t count,
                               int32_t spanBegin, int32_t spanEnd, bool accumulate, uint16_t *out)
{
    // A fresh sum starts at the bias; an accumulated one at what out holds.
    const auto start = [&](const uint16_t *at) VELORIN_AVX2 {
        return accumulate ? _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at))
                          : _mm256_set1_epi16(int16_t(0x8000));
    };
    int32_t x = spanBegin;
    for (; x + 8 <= spanEnd; x += 8, out += 32) {
        __m256i low = start(out), high = start(out + 16);
        for (int32_t k = 0; k < count; ++k) {
            const auto *source = reinterpret_cast<const __m128i *>(rows[k] + x);
            const __m256i weight = _mm256_set1_epi16(int16_t(weights[k]));
            // Widening each half in place keeps the columns in order.
            const __m256i first4 = _mm256_cvtepu8_epi16(_mm_loadu_si128(source));
            const __m256i last4 = _mm256_cvtepu8_epi16(_mm_loadu_si128(source + 1));
            low = _mm256_add_epi16(low, _mm256_mullo_epi16(first4, weight));
            high = _mm256_add_epi16(high, _mm256_mullo_epi16(last4, weight));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), low);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 16), high);
    }
    for (; x < spanEnd; ++x, out += 4) {
        StoreBiasedColumnSse2(rows, weights, count, x, accumulate, out);
    }
}

// Cells of the fixed layout with Taps candidates each, four at a time.
// Two cells share each 256-bit register, one in each half: their runs'
// columns interleaved lane by lane, their overlap pairs side by side in the
// table.  The four cells' corrections are computed in one register and
// spread to the cells with shuffles.
template <int Taps>
VELORIN_AVX2 void HorizontalTapsAvx2(const uint16_t *sums, const AxisTable &columns,
                                     uint32_t rowCovered, bool keepLane3, uint32_t *out)
{
    constexpr int Pairs = Taps / 2;
    const __m128i mask = Lane3Mask(keepLane3);
    const CorrectionTerms terms = CorrectionTermsFor(rowCovered);
    const int32_t *weights = columns.pairedWeights.data();
    int32_t c = 0;
    for (; c + 4 <= columns.cells; c += 4) {
        __m256i twoCells[2];
        for (int half = 0; half < 2; ++half) {
            const uint16_t *first = RunOf(sums, columns, c + 2 * half);
            const uint16_t *second = RunOf(sums, columns, c + 2 * half + 1);
            const int32_t *pairs = weights + size_t(c / 2 + half) * Pairs * 8;
            __m256i sum = _mm256_setzero_si256();
            for (int p = 0; p < Pairs; ++p) {
                const __m256i two = _mm256_set_m128i(
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(second + 8 * p)),
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(first + 8 * p)));
                const __m256i paired = _mm256_unpacklo_epi16(two, _mm256_srli_si256(two, 8));
                const __m256i weight =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pairs + 8 * p));
                sum = _mm256_add_epi32(sum, _mm256_madd_epi16(paired, weight));
            }
            twoCells[half] = sum;
        }
        const __m128i covered =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(columns.covered.data() + c));
        const __m128i corrections =
            _mm_add_epi32(_mm_mullo_epi32(covered, terms.perColumnUnit), terms.constant);
        const __m128i pixels = PackFourCells(_mm_add_epi32(_mm256_castsi256_si128(twoCells[0]),
                                                           _mm_shuffle_epi32(corrections, 0x00)),
                                             _mm_add_epi32(_mm256_extracti128_si256(twoCells[0], 1),
                                                           _mm_shuffle_epi32(corrections, 0x55)),
                                             _mm_add_epi32(_mm256_castsi256_si128(twoCells[1]),
                                                           _mm_shuffle_epi32(corrections, 0xAA)),
                                             _mm_add_epi32(_mm256_extracti128_si256(twoCells[1], 1),
                                                           _mm_shuffle_epi32(corrections, 0xFF)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + c), _mm_and_si128(pixels, mask));
    }
    FinishFixedCellsSse2(sums, columns, c, rowCovered, keepLane3, out);
}

// A whole-number reduction by two: cells c and c + 1 read four consecutive
// columns, so one load serves two cells and every cell has the same
// overlaps and correction.
VELORIN_AVX2 void HorizontalHalvingAvx2(const uint16_t *sums, const AxisTable &columns,
                                        uint32_t rowCovered, bool keepLane3, uint32_t *out)
{
    const __m128i mask = Lane3Mask(keepLane3);
    const __m256i weight = _mm256_set1_epi32(columns.pairedWeights[0]);
    const __m128i correction = CellCorrection(columns.covered[0], rowCovered);
    const uint16_t *run = RunOf(sums, columns, 0);
    const auto twoCells = [&](int32_t c) VELORIN_AVX2 {
        const __m256i four = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(run + 8 * c));
        const __m256i paired = _mm256_unpacklo_epi16(four, _mm256_srli_si256(four, 8));
        return _mm256_madd_epi16(paired, weight);
    };
    int32_t c = 0;
    for (; c + 4 <= columns.cells; c += 4) {
        const __m256i first = twoCells(c), second = twoCells(c + 2);
        const __m128i pixels =
            PackFourCells(_mm_add_epi32(_mm256_castsi256_si128(first), correction),
                          _mm_add_epi32(_mm256_extracti128_si256(first, 1), correction),
                          _mm_add_epi32(_mm256_castsi256_si128(second), correction),
                          _mm_add_epi32(_mm256_extracti128_si256(second, 1), correction));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + c), _mm_and_si128(pixels, mask));
    }
    FinishFixedCellsSse2(sums, columns, c, rowCovered, keepLane3, out);
}

VELORIN_AVX2 void HorizontalAvx2(const uint16_t *sums, const AxisTable &columns,
                                 uint32_t rowCovered, bool keepLane3, uint32_t *out)
{
    if (columns.regular && columns.taps == 2) {
        return HorizontalHalvingAvx2(sums, columns, rowCovered, keepLane3, out);
    }
    switch (columns.taps) {
    case 2:
        return HorizontalTapsAvx2<2>(sums, columns, rowCovered, keepLane3, out);
    case 4:
        return HorizontalTapsAvx2<4>(sums, columns, rowCovered, keepLane3, out);
    case 6:
        return HorizontalTapsAvx2<6>(sums, columns, rowCovered, keepLane3, out);
    case 8:
        return HorizontalTapsAvx2<8>(sums, columns, rowCovered, keepLane3, out);
    case 10:
        return HorizontalTapsAvx2<10>(sums, columns, rowCovered, keepLane3, out);
    case 12:
        return HorizontalTapsAvx2<12>(sums, columns, rowCovered, keepLane3, out);
    case 14:
        return HorizontalTapsAvx2<14>(sums, columns, rowCovered, keepLane3, out);
    case 16:
        return HorizontalTapsAvx2<16>(sums, columns, rowCovered, keepLane3, out);
    default:
        // Runs too long for the fixed layout: the SSE2 pass handles any
        // length.
        return HorizontalSse2(sums, columns, rowCovered, keepLane3, out);
    }
}

// Eight cells from sixteen source columns a step.  A byte shuffle puts the
// same lane of two neighbouring pixels side by side, so that one
// multiply-add by ones sums each pair into 16 bits; the two rows' pair sums
// are then added.
VELORIN_AVX2 void HalvingAvx2(const uint32_t *top, const uint32_t *bottom, int32_t cells,
                              bool keepLane3, uint32_t *out)
{
    const __m256i neighbours =
        _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6, 3,
                         7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i mask = _mm256_set1_epi32(keepLane3 ? -1 : 0x00FFFFFF);
    const auto pairSums = [&](const uint32_t *row) VELORIN_AVX2 {
        const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row));
        return _mm256_maddubs_epi16(_mm256_shuffle_epi8(pixels, neighbours), ones);
    };
    // Four cells' sums shifted down, in 16-bit lanes: cells 0, 1 in the low
    // half and 2, 3 in the high half.
    const auto fourCells = [&](int32_t c) VELORIN_AVX2 {
        return _mm256_srli_epi16(_mm256_add_epi16(pairSums(top + 2 * c), pairSums(bottom + 2 * c)),
                                 2);
    };
    int32_t c = 0;
    for (; c + 8 <= cells; c += 8) {
        // Packing works per half, giving cells 0 1 4 5 | 2 3 6 7.
        const __m256i packed = _mm256_packus_epi16(fourCells(c), fourCells(c + 4));
        const __m256i ordered = _mm256_permute4x64_epi64(packed, 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + c), _mm256_and_si256(ordered, mask));
    }
    Sse2Passes().halving(top + 2 * c, bottom + 2 * c, cells - c, keepLane3, out + c);
}

// Three-byte pixels four at a time: a byte shuffle moves each pixel's
// three bytes into a word of its own and zeroes the fourth.  A step loads
// 16 bytes for 12, so it stops while 16 bytes remain in the row.
VELORIN_AVX2 void WidenAvx2(const uint8_t *row, int32_t bytesPerPixel, int32_t begin, int32_t end,
                            uint32_t *out)
{
    int32_t x = begin;
    if (bytesPerPixel == 3) {
        const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
        for (; x + 6 <= end; x += 4) {
            const __m128i bytes =
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + ptrdiff_t(x) * 3));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), _mm_shuffle_epi8(bytes, spread));
        }
    } else if (bytesPerPixel == 1) {
        for (; x + 8 <= end; x += 8) {
            const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row + x));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x), _mm256_cvtepu8_epi32(bytes));
        }
    }
    WidenScalar(row, bytesPerPixel, x, end, out);
}

// The reverse: each word's low bytes gathered by a byte shuffle.  A
// three-byte step stores 16 bytes for 12, so it stops while 16 remain.
VELORIN_AVX2 void NarrowAvx2(const uint32_t *words, int32_t count, int32_t bytesPerPixel,
                             uint8_t *out)
{
    int32_t c = 0;
    if (bytesPerPixel == 3) {
        const __m128i gather =
            _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
        for (; c + 6 <= count; c += 4) {
            const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i *>(words + c));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + ptrdiff_t(c) * 3),
                             _mm_shuffle_epi8(four, gather));
        }
    } else if (bytesPerPixel == 1) {
        const __m128i gather =
            _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
        for (; c + 4 <= count; c += 4) {
            const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i *>(words + c));
            const int32_t packed = _mm_cvtsi128_si32(_mm_shuffle_epi8(four, gather));
            std::memcpy(out + c, &packed, sizeof packed);
        }
    }
    NarrowScalar(words + c, count - c, bytesPerPixel, out + ptrdiff_t(c) * bytesPerPixel);
}

}  // namespace

RowPasses Avx2Passes()
{
    return {VerticalAvx2, HorizontalAvx2, HalvingAvx2, WidenAvx2, NarrowAvx2};
}

}  // namespace velorin::kernel
