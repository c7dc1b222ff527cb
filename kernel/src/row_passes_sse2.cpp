// The SSE2 route: the vertical pass sixteen bytes a step, the horizontal
// passes of three and four lanes with pmaddwd, the one-lane pass a cell at
// a time.
#include "row_passes_sse2.h"

namespace velorin::kernel {
namespace {

// A fresh sum starts at the bias; an accumulated one at what out holds,
// which carries the bias already.
inline __m128i StartSums(const uint16_t *at, bool accumulate)
{
    return accumulate ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(at))
                      : _mm_set1_epi16(int16_t(0x8000));
}

void VerticalSse2(const uint8_t *const *rows, const uint16_t *weights, int32_t count, int32_t bytes,
                  bool accumulate, uint16_t *out)
{
    const __m128i zero = _mm_setzero_si128();
    int32_t x = 0;
    // Works sixteen bytes a step, split into two eight-lane 16-bit halves. mullo keeps the low 16
    // bits of each product, so sums wrap modulo 65536 just as in the tail loop. Unlike the scalar
    // route, fresh sums start at 0x8000.
    for (; x + 16 <= bytes; x += 16) {
        __m128i low = StartSums(out + x, accumulate), high = StartSums(out + x + 8, accumulate);
        for (int32_t k = 0; k < count; ++k) {
            const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[k] + x));
            // Casting the weight to int16 leaves the low 16 bits of each product unchanged, so
            // weights above 32767 give the same bits.
            const __m128i weight = _mm_set1_epi16(int16_t(weights[k]));
            low = _mm_add_epi16(low, _mm_mullo_epi16(_mm_unpacklo_epi8(pixels, zero), weight));
            high = _mm_add_epi16(high, _mm_mullo_epi16(_mm_unpackhi_epi8(pixels, zero), weight));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), low);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x + 8), high);
    }
    // The last bytes modulo 16 positions go through the one-byte loop, starting where the vector
    // loop stopped. With bytes zero or negative, neither loop runs.
    VerticalTailSse2(rows, weights, count, x, bytes, accumulate, out);
}

// Cells of the fixed layout, four at a time so that four pixels are packed
// and stored together.
template <int Lanes>
void HorizontalFixedSse2(const uint16_t *sums, const AxisTable &columns, uint32_t rowCovered,
                         const CellFinish &finish, uint32_t *out)
{
    // Used when every cell has columns.taps taps. Each cell's lane sums get CellCorrection added
    // before packing, and the mask clears lane 3 unless keepLane3 is set.
    const __m128i mask = Lane3Mask(finish.keepLane3);
    const auto cellSum = [&](int32_t c) {
        const __m128i sum = SumFixedTapsSse2<Lanes>(RunOf<Lanes>(sums, columns, c), columns, c);
        return _mm_add_epi32(sum, CellCorrection(columns.covered[size_t(c)], rowCovered, finish));
    };
    int32_t c = 0;
    // One 16-byte store holds four 32-bit pixels, so cells go in fours. Three-lane cells also fill
    // a whole word.
    for (; c + 4 <= columns.cells; c += 4) {
        const __m128i four =
            PackFourCells(cellSum(c), cellSum(c + 1), cellSum(c + 2), cellSum(c + 3));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + c), _mm_and_si128(four, mask));
    }
    for (; c < columns.cells; ++c) {
        // Leftover cells pack the same cell four times and keep only the low word, reusing the
        // four-cell packing for a single cell.
        const __m128i one = PackFourCells(cellSum(c), cellSum(c), cellSum(c), cellSum(c));
        out[c] = uint32_t(_mm_cvtsi128_si32(_mm_and_si128(one, mask)));
    }
}

// Two source rows of four-byte pixels, eight bytes each, widened to 16 bits
// and added.
inline __m128i AddRowsSse2(const uint8_t *top, const uint8_t *bottom, __m128i zero)
{
    // Each load takes two four-byte pixels. The 16-bit result holds the first pixel's row sums in
    // lanes 0 to 3 and the second's in lanes 4 to 7.
    return _mm_add_epi16(
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(top)), zero),
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(bottom)), zero));
}

void HalvingFourSse2(const uint8_t *top, const uint8_t *bottom, int32_t cells,
                     const CellFinish &finish, uint8_t *out)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i mask = Lane3Mask(finish.keepLane3);
    const __m128i bias = _mm_set1_epi16(int16_t(finish.roundingBias >> 14));
    // Two cells from four source columns: rows added first, then
    // neighbours, each cell's sum in one half.
    const auto twoCells = [&](int32_t c) {
        // left covers source pixels 2c and 2c+1, right covers 2c+2 and 2c+3. The 64-bit unpacks
        // line up each pair's first and second pixels, so adding them gives cell c in the low half
        // and cell c+1 in the high half.
        const __m128i left = AddRowsSse2(top + 8 * c, bottom + 8 * c, zero);
        const __m128i right = AddRowsSse2(top + 8 * c + 8, bottom + 8 * c + 8, zero);
        const __m128i sums =
            _mm_add_epi16(_mm_unpacklo_epi64(left, right), _mm_unpackhi_epi64(left, right));
        return _mm_srli_epi16(_mm_add_epi16(sums, bias), 2);
    };
    int32_t c = 0;
    for (; c + 4 <= cells; c += 4) {
        // packus narrows the 16-bit cell values of cells c to c+3 into sixteen bytes, four per
        // pixel.
        const __m128i four = _mm_packus_epi16(twoCells(c), twoCells(c + 2));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * c), _mm_and_si128(four, mask));
    }
    // The remaining cells, fewer than four, go to the scalar routine; the source advances eight
    // bytes per cell and the output four.
    HalvingScalar(top + 8 * c, bottom + 8 * c, cells - c, 4, finish, out + 4 * c);
}

void HalvingOneSse2(const uint8_t *top, const uint8_t *bottom, int32_t cells,
                    const CellFinish &finish, uint8_t *out)
{
    // One and three lanes have no vector form here; the scalar halving does the work.
    HalvingScalar(top, bottom, cells, 1, finish, out);
}

void HalvingThreeSse2(const uint8_t *top, const uint8_t *bottom, int32_t cells,
                      const CellFinish &finish, uint8_t *out)
{
    HalvingScalar(top, bottom, cells, 3, finish, out);
}

void ReplicateOne(const uint8_t *in, int32_t factor, int32_t phase, int32_t cells, bool keepLane3,
                  uint8_t *out)
{
    ReplicateScalar(in, 1, factor, phase, cells, keepLane3, out);
}

void ReplicateThree(const uint8_t *in, int32_t factor, int32_t phase, int32_t cells, bool keepLane3,
                    uint8_t *out)
{
    ReplicateScalar(in, 3, factor, phase, cells, keepLane3, out);
}

void ReplicateFourSse2(const uint8_t *in, int32_t factor, int32_t phase, int32_t cells,
                       bool keepLane3, uint8_t *out)
{
    // Only the factor-1 copy with lane 3 cleared has a vector path. Replication, and the plain
    // copy that the scalar code does with memcpy, go to ReplicateScalar.
    if (factor != 1 || keepLane3) {
        ReplicateScalar(in, 4, factor, phase, cells, keepLane3, out);
        return;
    }
    // A copy with lane 3 cleared, four pixels a step.
    const __m128i mask = Lane3Mask(false);
    int32_t c = 0;
    for (; c + 4 <= cells; c += 4) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 4 * c));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * c), _mm_and_si128(four, mask));
    }
    // The remaining cells finish as a factor-1 copy with phase 0.
    ReplicateScalar(in + 4 * c, 4, 1, 0, cells - c, false, out + 4 * c);
}

}  // namespace

void VerticalTailSse2(const uint8_t *const *rows, const uint16_t *weights, int32_t count,
                      int32_t begin, int32_t bytes, bool accumulate, uint16_t *out)
{
    // Per byte, this does the same arithmetic as the vector loop in 32 bits and then truncates to
    // 16, so results match the wrapping vector lanes.
    for (int32_t x = begin; x < bytes; ++x) {
        uint32_t sum = accumulate ? out[x] : 0x8000u;
        for (int32_t k = 0; k < count; ++k) {
            sum += uint32_t(rows[k][x]) * weights[k];
        }
        out[x] = static_cast<uint16_t>(sum);
    }
}

void FinishOneCellsSse2(const uint16_t *sums, const AxisTable &columns, int32_t begin, int32_t end,
                        uint32_t rowCovered, const CellFinish &finish, uint8_t *out)
{
    // Covers cells begin to end of a one-lane row, writing at the absolute cell index. The
    // correction value starts each sum where the scalar route uses a bias, and bits 16 to 23 give
    // the byte.
    for (int32_t c = begin; c < end; ++c) {
        const uint16_t *run = RunOf<1>(sums, columns, c);
        const uint16_t *weights = columns.weights.data() + columns.offset[size_t(c)];
        uint32_t sum = CellCorrectionValue(columns.covered[size_t(c)], rowCovered, finish);
        for (int32_t k = 0; k < columns.count[size_t(c)]; ++k) {
            // The biased sum as its signed 16-bit value, times the overlap;
            // the correction brings the whole back above zero.
            sum += uint32_t(int32_t(int16_t(run[k])) * int32_t(weights[k]));
        }
        out[c] = uint8_t(sum >> 16);
    }
}

void HorizontalOneSse2(const uint16_t *sums, const AxisTable &columns, uint32_t rowCovered,
                       const CellFinish &finish, void *out)
{
    // Finishes the whole one-lane row in one call.
    FinishOneCellsSse2(sums, columns, 0, columns.cells, rowCovered, finish,
                       static_cast<uint8_t *>(out));
}

template <int Lanes>
void HorizontalLanesSse2(const uint16_t *sums, const AxisTable &columns, uint32_t rowCovered,
                         const CellFinish &finish, void *out)
{
    auto *words = static_cast<uint32_t *>(out);
    // A positive taps means every cell has that many taps, and the four-cell path applies.
    // Otherwise each cell is summed over its own count with SumPairsSse2 and finished one at a
    // time.
    if (columns.taps > 0) {
        HorizontalFixedSse2<Lanes>(sums, columns, rowCovered, finish, words);
        return;
    }
    for (int32_t c = 0; c < columns.cells; ++c) {
        const uint16_t *weights = columns.weights.data() + columns.offset[size_t(c)];
        const __m128i sum = SumPairsSse2<Lanes>(RunOf<Lanes>(sums, columns, c), weights, 0,
                                                columns.count[size_t(c)]);
        words[c] = ClearLane3Unless(
            FinishCellSse2(sum, columns.covered[size_t(c)], rowCovered, finish), finish.keepLane3);
    }
}

// Explicit instantiations let other files link against the three- and four-lane forms.
template void HorizontalLanesSse2<3>(const uint16_t *, const AxisTable &, uint32_t,
                                     const CellFinish &, void *);
template void HorizontalLanesSse2<4>(const uint16_t *, const AxisTable &, uint32_t,
                                     const CellFinish &, void *);

template <int Lanes>
void HorizontalSumsSse2(const uint16_t *sums, const AxisTable &columns, int16_t *out)
{
    // Covers the whole row by running the tail routine from cell 0.
    HorizontalSumsTailSse2<Lanes>(sums, columns, 0, out);
}

template void HorizontalSumsSse2<1>(const uint16_t *, const AxisTable &, int16_t *);
template void HorizontalSumsSse2<3>(const uint16_t *, const AxisTable &, int16_t *);
template void HorizontalSumsSse2<4>(const uint16_t *, const AxisTable &, int16_t *);

RowPasses Sse2Passes()
{
    // SSE2 has no byte shuffle; the portable narrowing is as good here.
    return {
        VerticalSse2,
        BlendScalar,
        {HorizontalOneSse2, HorizontalSumsSse2<1>, NoHorizontalBytes, HalvingOneSse2, ReplicateOne},
        {HorizontalLanesSse2<3>, HorizontalSumsSse2<3>, NoHorizontalBytes, HalvingThreeSse2,
         ReplicateThree},
        {HorizontalLanesSse2<4>, HorizontalSumsSse2<4>, NoHorizontalBytes, HalvingFourSse2,
         ReplicateFourSse2},
        NarrowScalar};
}

}  // namespace velorin::kernel
