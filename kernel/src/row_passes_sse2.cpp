// The SSE2 route.  Sums are kept biased by -32768 in the intermediate row
// so that the horizontal pass can multiply and add pairs with pmaddwd,
// whose inputs are signed 16-bit: a biased sum lies in [-32768, 32512] and
// a weight in [0, 256].  The bias comes back out as 32768 times the
// column weights' sum.
#include "row_passes_sse2.h"

namespace velorin::kernel {
namespace {

void VerticalSse2(const uint32_t *const *rows, const uint16_t *weights, int32_t count,
                  int32_t spanBegin, int32_t spanEnd, bool accumulate, uint16_t *out)
{
    const __m128i zero = _mm_setzero_si128();
    // A fresh sum starts at the bias; an accumulated one at what out holds,
    // which carries the bias already.
    const auto start = [&](const uint16_t *at) {
        return accumulate ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(at))
                          : _mm_set1_epi16(int16_t(0x8000));
    };
    int32_t x = spanBegin;
    for (; x + 4 <= spanEnd; x += 4, out += 16) {
        __m128i low = start(out), high = start(out + 8);  // columns x, x+1 and x+2, x+3
        for (int32_t k = 0; k < count; ++k) {
            const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[k] + x));
            const __m128i weight = _mm_set1_epi16(int16_t(weights[k]));
            low = _mm_add_epi16(low, _mm_mullo_epi16(_mm_unpacklo_epi8(pixels, zero), weight));
            high = _mm_add_epi16(high, _mm_mullo_epi16(_mm_unpackhi_epi8(pixels, zero), weight));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), low);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8), high);
    }
    for (; x < spanEnd; ++x, out += 4) {
        StoreBiasedColumnSse2(rows, weights, count, x, accumulate, out);
    }
}

// Two source pixels side by side, widened: their lane sums in the low half.
__m128i AddNeighboursSse2(__m128i twoPixels)
{
    return _mm_add_epi16(twoPixels, _mm_srli_si128(twoPixels, 8));
}

void HalvingSse2(const uint32_t *top, const uint32_t *bottom, int32_t cells, bool keepLane3,
                 uint32_t *out)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i mask = Lane3Mask(keepLane3);
    // Two cells from four source columns: rows added first, then neighbours.
    const auto twoCells = [&](int32_t c) {
        const __m128i upper = _mm_loadu_si128(reinterpret_cast<const __m128i *>(top + 2 * c));
        const __m128i lower = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bottom + 2 * c));
        const __m128i left =
            _mm_add_epi16(_mm_unpacklo_epi8(upper, zero), _mm_unpacklo_epi8(lower, zero));
        const __m128i right =
            _mm_add_epi16(_mm_unpackhi_epi8(upper, zero), _mm_unpackhi_epi8(lower, zero));
        return _mm_srli_epi16(_mm_unpacklo_epi64(AddNeighboursSse2(left), AddNeighboursSse2(right)),
                              2);
    };
    int32_t c = 0;
    for (; c + 4 <= cells; c += 4) {
        const __m128i four = _mm_packus_epi16(twoCells(c), twoCells(c + 2));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + c), _mm_and_si128(four, mask));
    }
    ScalarPasses().halving(top + 2 * c, bottom + 2 * c, cells - c, keepLane3, out + c);
}

}  // namespace

void StoreBiasedColumnSse2(const uint32_t *const *rows, const uint16_t *weights, int32_t count,
                           int32_t x, bool accumulate, uint16_t *out)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = accumulate ? _mm_loadl_epi64(reinterpret_cast<const __m128i *>(out))
                             : _mm_set1_epi16(int16_t(0x8000));
    for (int32_t k = 0; k < count; ++k) {
        const __m128i pixel = _mm_cvtsi32_si128(int32_t(rows[k][x]));
        sum = _mm_add_epi16(sum, _mm_mullo_epi16(_mm_unpacklo_epi8(pixel, zero),
                                                 _mm_set1_epi16(int16_t(weights[k]))));
    }
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), sum);
}

namespace {

// Cells of the fixed layout, four at a time so that four pixels are packed
// and stored together.
void HorizontalFixedSse2(const uint16_t *sums, const AxisTable &columns, uint32_t rowCovered,
                         bool keepLane3, uint32_t *out)
{
    const __m128i mask = Lane3Mask(keepLane3);
    const auto cellSum = [&](int32_t c) {
        const __m128i sum = SumFixedTapsSse2(RunOf(sums, columns, c), columns, c);
        return _mm_add_epi32(sum, CellCorrection(columns.covered[size_t(c)], rowCovered));
    };
    int32_t c = 0;
    for (; c + 4 <= columns.cells; c += 4) {
        const __m128i four =
            PackFourCells(cellSum(c), cellSum(c + 1), cellSum(c + 2), cellSum(c + 3));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + c), _mm_and_si128(four, mask));
    }
    for (; c < columns.cells; ++c) {
        const __m128i one = PackFourCells(cellSum(c), cellSum(c), cellSum(c), cellSum(c));
        out[c] = uint32_t(_mm_cvtsi128_si32(_mm_and_si128(one, mask)));
    }
}

}  // namespace

void HorizontalSse2(const uint16_t *sums, const AxisTable &columns, uint32_t rowCovered,
                    bool keepLane3, uint32_t *out)
{
    if (columns.taps > 0) {
        HorizontalFixedSse2(sums, columns, rowCovered, keepLane3, out);
        return;
    }
    for (int32_t c = 0; c < columns.cells; ++c) {
        const uint16_t *weights = columns.weights.data() + columns.offset[size_t(c)];
        const __m128i sum =
            SumPairsSse2(RunOf(sums, columns, c), weights, 0, columns.count[size_t(c)]);
        out[c] = ClearLane3Unless(FinishCellSse2(sum, columns.covered[size_t(c)], rowCovered),
                                  keepLane3);
    }
}

RowPasses Sse2Passes()
{
    // SSE2 has no byte shuffle; the portable widening is as good here.
    return {VerticalSse2, HorizontalSse2, HalvingSse2, WidenScalar, NarrowScalar};
}

}  // namespace velorin::kernel
