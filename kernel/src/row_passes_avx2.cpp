// The AVX2 route: the SSE2 route's arithmetic, 32 bytes a step in the
// vertical pass, several cells a step in the horizontal ones, and byte
// shuffles for rows of one and three bytes a pixel.  Only these functions
// are compiled for AVX2; they run only where the processor reports it.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "row_passes_sse2.h"

#define VELORIN_AVX2 __attribute__((target("avx2")))

namespace velorin::kernel {
namespace {

VELORIN_AVX2 inline __m256i Load256(const void *at)
{
    return _mm256_loadu_si256(static_cast<const __m256i *>(at));
}

VELORIN_AVX2 inline __m128i Load128(const void *at)
{
    return _mm_loadu_si128(static_cast<const __m128i *>(at));
}

VELORIN_AVX2 inline __m256i Load2x128(const void *high, const void *low)
{
    return _mm256_set_m128i(Load128(high), Load128(low));
}

// ---- Vertical pass ----------------------------------------------------------

VELORIN_AVX2 void VerticalAvx2(const uint8_t *const *rows, const uint16_t *weights, int32_t count,
                               int32_t bytes, bool accumulate, uint16_t *out)
{
    // A fresh sum starts at the bias; an accumulated one at what out holds.
    const auto start = [&](const uint16_t *at) VELORIN_AVX2 {
        return accumulate ? Load256(at) : _mm256_set1_epi16(int16_t(0x8000));
    };
    int32_t x = 0;
    for (; x + 32 <= bytes; x += 32) {
        __m256i low = start(out + x), high = start(out + x + 16);
        for (int32_t k = 0; k < count; ++k) {
            const __m256i weight = _mm256_set1_epi16(int16_t(weights[k]));
            // Widening each half on its own keeps the bytes in order.
            const __m256i first = _mm256_cvtepu8_epi16(Load128(rows[k] + x));
            const __m256i second = _mm256_cvtepu8_epi16(Load128(rows[k] + x + 16));
            low = _mm256_add_epi16(low, _mm256_mullo_epi16(first, weight));
            high = _mm256_add_epi16(high, _mm256_mullo_epi16(second, weight));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x), low);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x + 16), high);
    }
    VerticalTailSse2(rows, weights, count, x, bytes, accumulate, out);
}

// ---- Horizontal passes, three and four lanes --------------------------------

template <int Lanes>
VELORIN_AVX2 inline __m256i PairColumnsAvx2(__m256i two)
{
    return _mm256_unpacklo_epi16(two, _mm256_srli_si256(two, 2 * Lanes));
}

// Cells of the fixed layout with Taps candidates each, eight at a time.
// Two cells share each 256-bit register, one in each half: their runs'
// columns interleaved lane by lane, their overlap pairs side by side in the
// table.  The eight cells' corrections are one value when every cell is
// wholly readable, else computed in one register and spread to the cells
// with permutes.
template <int Lanes, int Taps>
VELORIN_AVX2 void HorizontalTapsAvx2(const uint16_t *sums, const AxisTable &columns,
                                     uint32_t rowCovered, const CellFinish &finish, uint32_t *out)
{
    constexpr int Pairs = Taps / 2;
    const __m256i mask = _mm256_set1_epi32(finish.keepLane3 ? -1 : 0x00FFFFFF);
    const CorrectionTerms terms = CorrectionTermsFor(rowCovered, finish);
    const __m256i perColumnUnit = _mm256_set1_epi32(int32_t(terms.perColumnUnit));
    const __m256i constant = _mm256_set1_epi32(int32_t(terms.constant));
    const __m256i whole =
        _mm256_set1_epi32(int32_t(CellCorrectionValue(kSubPixels, rowCovered, finish)));
    const int32_t *weights = columns.pairedWeights.data();
    // Cells c and c + 1, one a half, corrected and shifted down.
    const auto twoCells = [&](int32_t c, __m256i corrections) VELORIN_AVX2 {
        const uint16_t *first = RunOf<Lanes>(sums, columns, c);
        const uint16_t *second = RunOf<Lanes>(sums, columns, c + 1);
        const int32_t *pairs = weights + size_t(c / 2) * Pairs * 8;
        __m256i sum = _mm256_setzero_si256();
        for (int p = 0; p < Pairs; ++p) {
            const __m256i two = Load2x128(second + 2 * Lanes * p, first + 2 * Lanes * p);
            sum = _mm256_add_epi32(
                sum, _mm256_madd_epi16(PairColumnsAvx2<Lanes>(two), Load256(pairs + 8 * p)));
        }
        return _mm256_srli_epi32(_mm256_add_epi32(sum, corrections), 16);
    };
    int32_t c = 0;
    for (; c + 8 <= columns.cells; c += 8) {
        __m256i corrections[4] = {whole, whole, whole, whole};
        if (!columns.wholeCells) {
            const __m256i covered = Load256(columns.covered.data() + c);
            const __m256i all =
                _mm256_add_epi32(_mm256_mullo_epi32(covered, perColumnUnit), constant);
            for (int i = 0; i < 4; ++i) {
                const __m256i spread = _mm256_setr_epi32(2 * i, 2 * i, 2 * i, 2 * i, 2 * i + 1,
                                                         2 * i + 1, 2 * i + 1, 2 * i + 1);
                corrections[i] = _mm256_permutevar8x32_epi32(all, spread);
            }
        }
        const __m256i first = _mm256_packs_epi32(twoCells(c, corrections[0]),
                                                 twoCells(c + 2, corrections[1]));  // 0 2 | 1 3
        const __m256i second = _mm256_packs_epi32(twoCells(c + 4, corrections[2]),
                                                  twoCells(c + 6, corrections[3]));  // 4 6 | 5 7
        const __m256i bytes = _mm256_packus_epi16(first, second);  // 0 2 4 6 | 1 3 5 7
        const __m256i ordered =
            _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + c), _mm256_and_si256(ordered, mask));
    }
    FinishFixedCellsSse2<Lanes>(sums, columns, c, rowCovered, finish, out);
}

// A whole-number reduction by two of four-lane rows: cells c and c + 1
// read four consecutive columns, so one load serves two cells and every
// cell has the same overlaps and correction.
VELORIN_AVX2 void HorizontalHalvingAvx2(const uint16_t *sums, const AxisTable &columns,
                                        uint32_t rowCovered, const CellFinish &finish,
                                        uint32_t *out)
{
    const __m128i mask = Lane3Mask(finish.keepLane3);
    const __m256i weight = _mm256_set1_epi32(columns.pairedWeights[0]);
    const __m128i correction = CellCorrection(columns.covered[0], rowCovered, finish);
    const uint16_t *run = RunOf<4>(sums, columns, 0);
    const auto twoCells = [&](int32_t c) VELORIN_AVX2 {
        return _mm256_madd_epi16(PairColumnsAvx2<4>(Load256(run + 8 * c)), weight);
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
    FinishFixedCellsSse2<4>(sums, columns, c, rowCovered, finish, out);
}

template <int Lanes>
VELORIN_AVX2 void HorizontalLanesAvx2(const uint16_t *sums, const AxisTable &columns,
                                      uint32_t rowCovered, const CellFinish &finish, void *out)
{
    auto *words = static_cast<uint32_t *>(out);
    if (Lanes == 4 && columns.regular && columns.taps == 2) {
        return HorizontalHalvingAvx2(sums, columns, rowCovered, finish, words);
    }
    switch (columns.taps) {
    case 2:
        return HorizontalTapsAvx2<Lanes, 2>(sums, columns, rowCovered, finish, words);
    case 4:
        return HorizontalTapsAvx2<Lanes, 4>(sums, columns, rowCovered, finish, words);
    case 6:
        return HorizontalTapsAvx2<Lanes, 6>(sums, columns, rowCovered, finish, words);
    case 8:
        return HorizontalTapsAvx2<Lanes, 8>(sums, columns, rowCovered, finish, words);
    case 10:
        return HorizontalTapsAvx2<Lanes, 10>(sums, columns, rowCovered, finish, words);
    case 12:
        return HorizontalTapsAvx2<Lanes, 12>(sums, columns, rowCovered, finish, words);
    case 14:
        return HorizontalTapsAvx2<Lanes, 14>(sums, columns, rowCovered, finish, words);
    case 16:
        return HorizontalTapsAvx2<Lanes, 16>(sums, columns, rowCovered, finish, words);
    default:
        // Runs too long for the fixed layout: the SSE2 pass handles any
        // length.
        return HorizontalLanesSse2<Lanes>(sums, columns, rowCovered, finish, out);
    }
}

// ---- Horizontal pass, one lane ----------------------------------------------
//
// Each step sums sixteen cells into two registers of eight 32-bit sums in
// cell order, which StoreSixteenCells corrects, shifts and packs to bytes.

struct OneLaneTerms {
    __m256i perColumnUnit;
    __m256i constant;
};

VELORIN_AVX2 inline OneLaneTerms OneLaneTermsFor(uint32_t rowCovered, const CellFinish &finish)
{
    const CorrectionTerms terms = CorrectionTermsFor(rowCovered, finish);
    return {_mm256_set1_epi32(int32_t(terms.perColumnUnit)),
            _mm256_set1_epi32(int32_t(terms.constant))};
}

VELORIN_AVX2 inline __m256i CorrectEightCells(__m256i sums, const AxisTable &columns, int32_t c,
                                              const OneLaneTerms &terms)
{
    const __m256i covered = Load256(columns.covered.data() + c);
    const __m256i correction =
        _mm256_add_epi32(_mm256_mullo_epi32(covered, terms.perColumnUnit), terms.constant);
    return _mm256_srli_epi32(_mm256_add_epi32(sums, correction), 16);
}

VELORIN_AVX2 inline void StoreSixteenCells(__m256i first, __m256i second, const AxisTable &columns,
                                           int32_t c, const OneLaneTerms &terms, uint8_t *out)
{
    const __m256i a = CorrectEightCells(first, columns, c, terms);
    const __m256i b = CorrectEightCells(second, columns, c + 8, terms);
    // Packing works per half: cells 0-3 8-11 | 4-7 12-15, then in order.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    const __m128i ordered =
        _mm_unpacklo_epi64(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + c), ordered);
}

// A whole-number halving: eight cells from sixteen consecutive columns,
// with the one pair of overlaps every cell has.
VELORIN_AVX2 inline __m256i EightHalvedCells(const uint16_t *run, int32_t c, __m256i weight)
{
    return _mm256_madd_epi16(Load256(run + 2 * c), weight);
}

// Four cells of at most two candidates each, in one half: the window's
// eight columns loaded, and each cell's two picked out by the shuffle.
VELORIN_AVX2 inline __m256i EightWindowedCells(const uint16_t *sums, const AxisTable &columns,
                                               int32_t c)
{
    const int32_t group = c / 4;
    const __m256i window = Load2x128(sums + columns.windowFirst[size_t(group) + 1],
                                     sums + columns.windowFirst[size_t(group)]);
    const __m256i pairs =
        _mm256_shuffle_epi8(window, Load256(columns.windowShuffle.data() + size_t(group) * 16));
    return _mm256_madd_epi16(pairs, Load256(columns.singleWeights.data() + 2 * c));
}

VELORIN_AVX2 inline const uint16_t *OneRun(const uint16_t *sums, const AxisTable &columns,
                                           int32_t c)
{
    return sums + (columns.first[size_t(c)] - columns.spanBegin);
}

// Eight cells of at most two candidates: each run's two columns as one
// 32-bit word, multiplied by their weights in one step.
VELORIN_AVX2 inline __m256i EightCellsOfTwo(const uint16_t *sums, const AxisTable &columns,
                                            int32_t c)
{
    int32_t runs[8];
    for (int32_t i = 0; i < 8; ++i) {
        std::memcpy(&runs[i], OneRun(sums, columns, c + i), sizeof runs[i]);
    }
    return _mm256_madd_epi16(Load256(runs), Load256(columns.singleWeights.data() + 2 * c));
}

// Eight cells of at most four candidates: each run's four columns in a
// quarter, multiplied by their weights in pairs; the pair sums are added
// and put back in cell order.
VELORIN_AVX2 inline __m256i EightCellsOfFour(const uint16_t *sums, const AxisTable &columns,
                                             int32_t c)
{
    const auto four = [&](int32_t at) VELORIN_AVX2 {
        const auto load = [&](int32_t cell) {
            return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(OneRun(sums, columns, cell)));
        };
        const __m256i runs = _mm256_set_m128i(_mm_unpacklo_epi64(load(at + 2), load(at + 3)),
                                              _mm_unpacklo_epi64(load(at), load(at + 1)));
        return _mm256_madd_epi16(runs, Load256(columns.singleWeights.data() + 4 * at));
    };
    const __m256i sums8 = _mm256_hadd_epi32(four(c), four(c + 4));  // 0 1 4 5 | 2 3 6 7
    return _mm256_permutevar8x32_epi32(sums8, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
}

VELORIN_AVX2 inline __m256i EightCellsOfEight(const uint16_t *sums, const AxisTable &columns,
                                              int32_t c)
{
    const auto two = [&](int32_t at) VELORIN_AVX2 {
        const __m256i runs = Load2x128(OneRun(sums, columns, at + 1), OneRun(sums, columns, at));
        return _mm256_madd_epi16(runs, Load256(columns.singleWeights.data() + 8 * at));
    };
    const __m256i first = _mm256_hadd_epi32(two(c), two(c + 2));       // 0 0 2 2 | 1 1 3 3
    const __m256i second = _mm256_hadd_epi32(two(c + 4), two(c + 6));  // 4 4 6 6 | 5 5 7 7
    const __m256i sums8 = _mm256_hadd_epi32(first, second);            // 0 2 4 6 | 1 3 5 7
    return _mm256_permutevar8x32_epi32(sums8, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

VELORIN_AVX2 inline __m256i EightCellsOfSixteen(const uint16_t *sums, const AxisTable &columns,
                                                int32_t c)
{
    const auto one = [&](int32_t at) VELORIN_AVX2 {
        return _mm256_madd_epi16(Load256(OneRun(sums, columns, at)),
                                 Load256(columns.singleWeights.data() + 16 * at));
    };
    const auto fourCells = [&](int32_t at) VELORIN_AVX2 {
        const __m256i first = _mm256_hadd_epi32(one(at), one(at + 1));
        const __m256i second = _mm256_hadd_epi32(one(at + 2), one(at + 3));
        return _mm256_hadd_epi32(first, second);  // 0 1 2 3 | 0 1 2 3, each half a part
    };
    const __m256i low = fourCells(c), high = fourCells(c + 4);
    return _mm256_add_epi32(_mm256_permute2x128_si256(low, high, 0x20),
                            _mm256_permute2x128_si256(low, high, 0x31));
}

// What a one-lane step does with its sixteen sums: pixels of a destination
// row, or the sums themselves for HorizontalSumsPass.
struct OnePixels {
    const AxisTable &columns;
    OneLaneTerms terms;
    uint8_t *out;
    VELORIN_AVX2 void Store(__m256i first, __m256i second, int32_t c) const
    {
        StoreSixteenCells(first, second, columns, c, terms, out);
    }
};

// The sums less 32768, packed into 16 bits: correction is 32768 * 255 for
// the biased intermediate row of wholly readable cells, -32768 for bytes.
struct OneSums {
    int16_t *out;
    int32_t add;
    VELORIN_AVX2 void Store(__m256i first, __m256i second, int32_t c) const
    {
        const __m256i correction = _mm256_set1_epi32(add);
        const __m256i packed = _mm256_packs_epi32(_mm256_add_epi32(first, correction),
                                                  _mm256_add_epi32(second, correction));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + c),
                            _mm256_permute4x64_epi64(packed, 0xD8));
    }
};

// Cells [0, cells) sixteen at a time, the last step taking the last
// sixteen again where cells is not a multiple (they come out the same);
// returns where the steps stopped.  Every caller's groups of cells are
// whole in cells, and a multiple of them makes 16, so that the last step
// starts on a group too.
template <class EightCells, class Store>
VELORIN_AVX2 inline int32_t SixteenAtATime(int32_t cells, const Store &store, EightCells eightCells)
{
    int32_t c = 0;
    for (; c + 16 <= cells; c += 16) {
        store.Store(eightCells(c), eightCells(c + 8), c);
    }
    if (c < cells && cells >= 16) {
        store.Store(eightCells(cells - 16), eightCells(cells - 8), cells - 16);
        c = cells;
    }
    return c;
}

// The one-lane step that suits the table, sixteen cells at a time; returns
// where it stopped.
template <class Store>
VELORIN_AVX2 int32_t OneLaneSteps(const uint16_t *sums, const AxisTable &columns,
                                  const Store &store)
{
    const int32_t cells = columns.cells;
    if (columns.regular && columns.taps == 2) {
        const uint16_t *run = OneRun(sums, columns, 0);
        const __m256i weight =
            _mm256_set1_epi32(int32_t(columns.weights[0]) | int32_t(columns.weights[1]) << 16);
        return SixteenAtATime(
            cells, store, [&](int32_t c) VELORIN_AVX2 { return EightHalvedCells(run, c, weight); });
    }
    if (!columns.windowFirst.empty()) {
        // Whole groups of four only: the windows end there.
        return SixteenAtATime(int32_t(columns.windowFirst.size()) * 4, store,
                              [&](int32_t c)
                                  VELORIN_AVX2 { return EightWindowedCells(sums, columns, c); });
    }
    switch (columns.singleTaps) {
    case 2:
        return SixteenAtATime(cells, store, [&](int32_t c) VELORIN_AVX2 {
            return EightCellsOfTwo(sums, columns, c);
        });
    case 4:
        return SixteenAtATime(cells, store, [&](int32_t c) VELORIN_AVX2 {
            return EightCellsOfFour(sums, columns, c);
        });
    case 8:
        return SixteenAtATime(cells, store, [&](int32_t c) VELORIN_AVX2 {
            return EightCellsOfEight(sums, columns, c);
        });
    case 16:
        return SixteenAtATime(cells, store, [&](int32_t c) VELORIN_AVX2 {
            return EightCellsOfSixteen(sums, columns, c);
        });
    default:
        return 0;
    }
}

VELORIN_AVX2 void HorizontalOneAvx2(const uint16_t *sums, const AxisTable &columns,
                                    uint32_t rowCovered, const CellFinish &finish, void *out)
{
    auto *bytes = static_cast<uint8_t *>(out);
    const int32_t c =
        OneLaneSteps(sums, columns, OnePixels{columns, OneLaneTermsFor(rowCovered, finish), bytes});
    FinishOneCellsSse2(sums, columns, c, columns.cells, rowCovered, finish, bytes);
}

VELORIN_AVX2 void HorizontalSumsOneAvx2(const uint16_t *sums, const AxisTable &columns,
                                        int16_t *out)
{
    const int32_t c = OneLaneSteps(sums, columns, OneSums{out, 32768 * 255});
    CellSumsScalar(sums, columns, 1, true, c, columns.cells, out);
}

// Four cells' packed sums, cells 0 2 | 1 3 of four lanes each, stored in
// cell order with `Lanes` lanes a cell.  Three lanes: each half's two cells
// are gathered into twelve bytes, and the second store overwrites the
// first's last four; the four past the last cell are within the row of
// sums, which has room for four lanes a cell.
template <int Lanes>
VELORIN_AVX2 inline void StoreFourCellSums(__m256i packed, int16_t *out, int32_t c)
{
    const __m256i ordered = _mm256_permute4x64_epi64(packed, 0xD8);
    if constexpr (Lanes == 4) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 4 * ptrdiff_t(c)), ordered);
    } else {
        const __m256i gathered = _mm256_shuffle_epi8(
            ordered, _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1, 0, 1,
                                      2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 3 * ptrdiff_t(c)),
                         _mm256_castsi256_si128(gathered));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 3 * ptrdiff_t(c) + 6),
                         _mm256_extracti128_si256(gathered, 1));
    }
}

// Four cells of the fixed layout a step, their sums for HorizontalSumsPass.
template <int Lanes, int Taps>
VELORIN_AVX2 void HorizontalSumsTapsAvx2(const uint16_t *sums, const AxisTable &columns,
                                         int16_t *out)
{
    constexpr int Pairs = Taps / 2;
    const __m256i correction = _mm256_set1_epi32(32768 * 255);
    const int32_t *weights = columns.pairedWeights.data();
    const auto twoCells = [&](int32_t c) VELORIN_AVX2 {
        const uint16_t *first = RunOf<Lanes>(sums, columns, c);
        const uint16_t *second = RunOf<Lanes>(sums, columns, c + 1);
        const int32_t *pairs = weights + size_t(c / 2) * Pairs * 8;
        __m256i sum = correction;
        for (int p = 0; p < Pairs; ++p) {
            const __m256i two = Load2x128(second + 2 * Lanes * p, first + 2 * Lanes * p);
            sum = _mm256_add_epi32(
                sum, _mm256_madd_epi16(PairColumnsAvx2<Lanes>(two), Load256(pairs + 8 * p)));
        }
        return sum;
    };
    int32_t c = 0;
    for (; c + 4 <= columns.cells; c += 4) {
        StoreFourCellSums<Lanes>(_mm256_packs_epi32(twoCells(c), twoCells(c + 2)), out, c);
    }
    HorizontalSumsTailSse2<Lanes>(sums, columns, c, out);
}

template <int Lanes>
VELORIN_AVX2 void HorizontalSumsLanesAvx2(const uint16_t *sums, const AxisTable &columns,
                                          int16_t *out)
{
    switch (columns.taps) {
    case 2:
        return HorizontalSumsTapsAvx2<Lanes, 2>(sums, columns, out);
    case 4:
        return HorizontalSumsTapsAvx2<Lanes, 4>(sums, columns, out);
    case 6:
        return HorizontalSumsTapsAvx2<Lanes, 6>(sums, columns, out);
    case 8:
        return HorizontalSumsTapsAvx2<Lanes, 8>(sums, columns, out);
    case 10:
        return HorizontalSumsTapsAvx2<Lanes, 10>(sums, columns, out);
    case 12:
        return HorizontalSumsTapsAvx2<Lanes, 12>(sums, columns, out);
    case 14:
        return HorizontalSumsTapsAvx2<Lanes, 14>(sums, columns, out);
    case 16:
        return HorizontalSumsTapsAvx2<Lanes, 16>(sums, columns, out);
    default:
        return HorizontalSumsTailSse2<Lanes>(sums, columns, 0, out);
    }
}

// From the source row's bytes: cells of two or four candidates of three-
// or four-lane pixels.  A byte shuffle interleaves the lanes of each pair
// of columns before they are widened, so that pmaddwd weighs a pair at
// once; the bytes need no bias.  Cells whose 16-byte load would pass the
// readable columns are summed a byte at a time.
template <int Lanes>
VELORIN_AVX2 bool HorizontalBytesAvx2(const uint8_t *row, int32_t readable,
                                      const AxisTable &columns, int16_t *out)
{
    if (columns.taps != 2 && columns.taps != 4) {
        return false;
    }
    int32_t safe = columns.cells;
    while (safe > 0 && (int64_t(columns.first[size_t(safe - 1)]) + 1) * Lanes + 16 >
                           int64_t(readable) * Lanes) {
        --safe;
    }
    // Two columns' lanes interleaved, for each eight bytes of a load.
    const __m128i interleave =
        Lanes == 4 ? _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15)
                   : _mm_setr_epi8(0, 3, 1, 4, 2, 5, -1, -1, 8, 11, 9, 12, 10, 13, -1, -1);
    // Columns 2 and 3 of a three-lane run start at byte 6, not 8.
    const __m128i interleaveFour =
        Lanes == 4 ? interleave
                   : _mm_setr_epi8(0, 3, 1, 4, 2, 5, -1, -1, 6, 9, 7, 10, 8, 11, -1, -1);
    const __m256i correction = _mm256_set1_epi32(-32768);
    const auto runOf = [&](int32_t c) {
        return row + ptrdiff_t(Lanes) * columns.first[size_t(c)];
    };
    // Cells c and c + 1 (c even), one a half.  With four candidates the
    // pairs of columns 0-1 of both cells go into one register and those of
    // columns 2-3 into another, which is how the table lays out their
    // overlaps, so the two products add up to the two cells' sums.
    const auto twoCells = [&](int32_t c) VELORIN_AVX2 {
        const int32_t *weights = PairedWeightsAt(columns, c, 0);
        if (columns.taps == 2) {
            const __m128i both = _mm_unpacklo_epi64(
                _mm_loadl_epi64(reinterpret_cast<const __m128i *>(runOf(c))),
                _mm_loadl_epi64(reinterpret_cast<const __m128i *>(runOf(c + 1))));
            const __m256i pairs = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(both, interleave));
            return _mm256_madd_epi16(pairs, Load256(weights));
        }
        const __m128i first = _mm_shuffle_epi8(Load128(runOf(c)), interleaveFour);
        const __m128i second = _mm_shuffle_epi8(Load128(runOf(c + 1)), interleaveFour);
        const __m256i low = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(first, second));
        const __m256i high = _mm256_cvtepu8_epi16(_mm_unpackhi_epi64(first, second));
        return _mm256_add_epi32(_mm256_madd_epi16(low, Load256(weights)),
                                _mm256_madd_epi16(high, Load256(weights + 8)));
    };
    int32_t c = 0;
    for (; c + 4 <= safe; c += 4) {
        StoreFourCellSums<Lanes>(_mm256_packs_epi32(_mm256_add_epi32(twoCells(c), correction),
                                                    _mm256_add_epi32(twoCells(c + 2), correction)),
                                 out, c);
    }
    CellSumsFromBytes(row, columns, Lanes, c, columns.cells, out);
    return true;
}

// ---- Blending two rows of sums ------------------------------------------------

// Thirty-two values a step: the two rows interleaved so that one
// multiply-add weighs and adds each pair.
VELORIN_AVX2 void BlendAvx2(const int16_t *a, const int16_t *b, uint32_t wa, uint32_t wb,
                            uint32_t correction, int32_t cells, int32_t bytesPerPixel,
                            bool keepLane3, uint8_t *out)
{
    const __m256i weights = _mm256_set1_epi32(int32_t(wa | wb << 16));
    const __m256i add = _mm256_set1_epi32(int32_t(correction));
    const __m256i mask = _mm256_set1_epi32(bytesPerPixel == 4 && !keepLane3 ? 0x00FFFFFF : -1);
    const auto sixteen = [&](int32_t i) VELORIN_AVX2 {
        const __m256i x = Load256(a + i), y = Load256(b + i);
        const __m256i low = _mm256_madd_epi16(_mm256_unpacklo_epi16(x, y), weights);
        const __m256i high = _mm256_madd_epi16(_mm256_unpackhi_epi16(x, y), weights);
        // Unpacking works per half, and so does packing: back in order.
        return _mm256_packus_epi32(_mm256_srli_epi32(_mm256_add_epi32(low, add), 16),
                                   _mm256_srli_epi32(_mm256_add_epi32(high, add), 16));
    };
    const int32_t count = cells * bytesPerPixel;
    int32_t i = 0;
    // Whole pixels a step: 32 values are whole pixels of 1 and 4 bytes,
    // and for 3 bytes the step may end inside one, which the next step or
    // the tail finishes.
    const auto step = [&](int32_t at) VELORIN_AVX2 {
        const __m256i bytes =
            _mm256_permute4x64_epi64(_mm256_packus_epi16(sixteen(at), sixteen(at + 16)), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + at), _mm256_and_si256(bytes, mask));
    };
    for (; i + 32 <= count; i += 32) {
        step(i);
    }
    // The last 32 values again, where there are more than 32 (they come out
    // the same); four-byte pixels keep lane 3 in its place, since the
    // count is a multiple of 4.
    if (i < count && count >= 32) {
        step(count - 32);
        i = count;
    }
    const int32_t c = i / bytesPerPixel;
    BlendScalar(a + bytesPerPixel * c, b + bytesPerPixel * c, wa, wb, correction, cells - c,
                bytesPerPixel, keepLane3, out + bytesPerPixel * c);
}

// ---- One lane straight from the source bytes ------------------------------

// Sixteen cells' runs of one-lane bytes laid out by the byte windows and
// widened, Taps a cell; each step gives eight cells' sums in cell order.
template <int Taps>
VELORIN_AVX2 inline __m256i EightByteWindowCells(const uint8_t *row, const AxisTable &columns,
                                                 int32_t c)
{
    constexpr int32_t perGroup = 16 / Taps;
    const int16_t *weights = columns.singleWeights.data() + size_t(c) * Taps;
    const auto laidOut = [&](int32_t g) VELORIN_AVX2 {
        const __m128i window = Load128(row + columns.byteWindowFirst[size_t(g)]);
        return _mm256_cvtepu8_epi16(
            _mm_shuffle_epi8(window, Load128(columns.byteWindowShuffle.data() + 16 * size_t(g))));
    };
    const auto part = [&](int32_t i) VELORIN_AVX2 {
        return _mm256_madd_epi16(laidOut(c / perGroup + i), Load256(weights + 16 * i));
    };
    if constexpr (Taps == 2) {
        return part(0);
    } else if constexpr (Taps == 4) {
        const __m256i sums = _mm256_hadd_epi32(part(0), part(1));  // 0 1 4 5 | 2 3 6 7
        return _mm256_permutevar8x32_epi32(sums, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
    } else if constexpr (Taps == 8) {
        const __m256i first = _mm256_hadd_epi32(part(0), part(1));   // 0 0 2 2 | 1 1 3 3
        const __m256i second = _mm256_hadd_epi32(part(2), part(3));  // 4 4 6 6 | 5 5 7 7
        const __m256i sums = _mm256_hadd_epi32(first, second);       // 0 2 4 6 | 1 3 5 7
        return _mm256_permutevar8x32_epi32(sums, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    } else {
        const auto fourCells = [&](int32_t at) VELORIN_AVX2 {
            const __m256i first = _mm256_hadd_epi32(part(at), part(at + 1));
            const __m256i second = _mm256_hadd_epi32(part(at + 2), part(at + 3));
            return _mm256_hadd_epi32(first, second);  // 0 1 2 3 | 0 1 2 3, each half a part
        };
        const __m256i low = fourCells(0), high = fourCells(4);
        return _mm256_add_epi32(_mm256_permute2x128_si256(low, high, 0x20),
                                _mm256_permute2x128_si256(low, high, 0x31));
    }
}

template <int Taps>
VELORIN_AVX2 int32_t ByteWindowSteps(const uint8_t *row, int32_t cells, const AxisTable &columns,
                                     int16_t *out)
{
    return SixteenAtATime(cells, OneSums{out, -32768}, [&](int32_t c) VELORIN_AVX2 {
        return EightByteWindowCells<Taps>(row, columns, c);
    });
}

VELORIN_AVX2 bool HorizontalBytesOneAvx2(const uint8_t *row, int32_t readable,
                                         const AxisTable &columns, int16_t *out)
{
    if (columns.byteWindowFirst.empty()) {
        return false;
    }
    // Whole groups whose 16-byte load stays within the readable columns.
    const int32_t perGroup = 16 / columns.singleTaps;
    int32_t groups = int32_t(columns.byteWindowFirst.size());
    while (groups > 0 && int64_t(columns.byteWindowFirst[size_t(groups - 1)]) + 16 > readable) {
        --groups;
    }
    const int32_t cells = groups * perGroup;
    int32_t c = 0;
    switch (columns.singleTaps) {
    case 2:
        c = ByteWindowSteps<2>(row, cells, columns, out);
        break;
    case 4:
        c = ByteWindowSteps<4>(row, cells, columns, out);
        break;
    case 8:
        c = ByteWindowSteps<8>(row, cells, columns, out);
        break;
    default:
        c = ByteWindowSteps<16>(row, cells, columns, out);
        break;
    }
    CellSumsFromBytes(row, columns, 1, c, columns.cells, out);
    return true;
}

// ---- Halving ----------------------------------------------------------------

// One byte a pixel: 32 cells from 64 source columns of both rows.  A
// multiply-add by ones sums each pair of neighbours into 16 bits.
VELORIN_AVX2 void HalvingOneAvx2(const uint8_t *top, const uint8_t *bottom, int32_t cells,
                                 const CellFinish &finish, uint8_t *out)
{
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i bias = _mm256_set1_epi16(int16_t(finish.roundingBias >> 14));
    const auto sixteen = [&](const uint8_t *a, const uint8_t *b) VELORIN_AVX2 {
        const __m256i sum = _mm256_add_epi16(_mm256_maddubs_epi16(Load256(a), ones),
                                             _mm256_maddubs_epi16(Load256(b), ones));
        return _mm256_srli_epi16(_mm256_add_epi16(sum, bias), 2);
    };
    int32_t c = 0;
    for (; c + 32 <= cells; c += 32) {
        const __m256i first = sixteen(top + 2 * c, bottom + 2 * c);
        const __m256i second = sixteen(top + 2 * c + 32, bottom + 2 * c + 32);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + c), packed);
    }
    HalvingScalar(top + 2 * c, bottom + 2 * c, cells - c, 1, finish, out + c);
}

// Three bytes a pixel: each half of a register takes four source pixels
// (two cells); a byte shuffle puts the same channel of neighbours side by
// side for the multiply-add by ones.  A step reads 52 bytes for 48 and
// stores 28 for 24, so it stops while ten cells remain.
VELORIN_AVX2 void HalvingThreeAvx2(const uint8_t *top, const uint8_t *bottom, int32_t cells,
                                   const CellFinish &finish, uint8_t *out)
{
    const __m256i neighbours =
        _mm256_setr_epi8(0, 3, 1, 4, 2, 5, 6, 9, 7, 10, 8, 11, -1, -1, -1, -1, 0, 3, 1, 4, 2, 5, 6,
                         9, 7, 10, 8, 11, -1, -1, -1, -1);
    // Per half, after packing: six bytes of two cells at 0-5 and 8-13.
    const __m256i gather = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1,
                                            0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i bias = _mm256_set1_epi16(int16_t(finish.roundingBias >> 14));
    const auto fourCells = [&](const uint8_t *a, const uint8_t *b) VELORIN_AVX2 {
        const __m256i upper = _mm256_shuffle_epi8(Load2x128(a + 12, a), neighbours);
        const __m256i lower = _mm256_shuffle_epi8(Load2x128(b + 12, b), neighbours);
        const __m256i sum =
            _mm256_add_epi16(_mm256_maddubs_epi16(upper, ones), _mm256_maddubs_epi16(lower, ones));
        return _mm256_srli_epi16(_mm256_add_epi16(sum, bias), 2);
    };
    int32_t c = 0;
    for (; c + 10 <= cells; c += 8) {
        const size_t at = size_t(c) * 6;
        // Cells 0-1 | 2-3 and 4-5 | 6-7; packed, the halves hold 0-1 4-5 |
        // 2-3 6-7, eight bytes a pair of cells; the words are put in cell
        // order and the shuffle keeps six bytes of every eight.
        const __m256i packed = _mm256_packus_epi16(fourCells(top + at, bottom + at),
                                                   fourCells(top + at + 24, bottom + at + 24));
        const __m256i bytes = _mm256_shuffle_epi8(
            _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7)), gather);
        // Halves now hold cells 0-3 and 4-7, twelve bytes each.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 3 * size_t(c)),
                         _mm256_castsi256_si128(bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 3 * size_t(c) + 12),
                         _mm256_extracti128_si256(bytes, 1));
    }
    HalvingScalar(top + 6 * size_t(c), bottom + 6 * size_t(c), cells - c, 3, finish,
                  out + 3 * size_t(c));
}

// Four bytes a pixel: eight cells from sixteen source columns a step.  A
// byte shuffle puts the same lane of two neighbouring pixels side by side,
// so that one multiply-add by ones sums each pair into 16 bits; the two
// rows' pair sums are then added.
VELORIN_AVX2 void HalvingFourAvx2(const uint8_t *top, const uint8_t *bottom, int32_t cells,
                                  const CellFinish &finish, uint8_t *out)
{
    const __m256i neighbours =
        _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6, 3,
                         7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i mask = _mm256_set1_epi32(finish.keepLane3 ? -1 : 0x00FFFFFF);
    const __m256i bias = _mm256_set1_epi16(int16_t(finish.roundingBias >> 14));
    const auto pairSums = [&](const uint8_t *row) VELORIN_AVX2 {
        return _mm256_maddubs_epi16(_mm256_shuffle_epi8(Load256(row), neighbours), ones);
    };
    // Four cells' sums shifted down, in 16-bit lanes: cells 0, 1 in the low
    // half and 2, 3 in the high half.
    const auto fourCells = [&](int32_t c) VELORIN_AVX2 {
        const __m256i sum = _mm256_add_epi16(pairSums(top + 8 * c), pairSums(bottom + 8 * c));
        return _mm256_srli_epi16(_mm256_add_epi16(sum, bias), 2);
    };
    int32_t c = 0;
    for (; c + 8 <= cells; c += 8) {
        // Packing works per half, giving cells 0 1 4 5 | 2 3 6 7.
        const __m256i packed = _mm256_packus_epi16(fourCells(c), fourCells(c + 4));
        const __m256i ordered = _mm256_permute4x64_epi64(packed, 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 4 * c),
                            _mm256_and_si256(ordered, mask));
    }
    HalvingScalar(top + 8 * c, bottom + 8 * c, cells - c, 4, finish, out + 4 * c);
}

// ---- Replication ------------------------------------------------------------

// Every pixel of the run repeated `factor` times, from a source pixel's
// first copy on.  The output is a sequence of periods of lcm(16, factor *
// bytes a pixel) bytes, each drawing on the same pattern of input bytes;
// every 16 bytes of a period come from one byte shuffle of the 16 input
// bytes at a fixed offset.  Factors whose period exceeds a few blocks fill
// each source pixel's copies by doubling instead.
template <int BytesPerPixel>
VELORIN_AVX2 void ReplicateWholePixels(const uint8_t *in, int32_t factor, int32_t cells,
                                       bool keepLane3, uint8_t *out)
{
    constexpr int32_t kMostBlocks = 16;
    const int32_t copyBytes = factor * BytesPerPixel;
    int32_t period = 16;
    while (period % copyBytes != 0) {
        period += 16;
    }
    const int32_t blocks = period / 16;
    if (blocks > kMostBlocks) {
        const size_t total = size_t(copyBytes);
        for (int32_t c = 0; c < cells; c += factor, in += BytesPerPixel) {
            const size_t bytes = std::min(total, size_t(cells - c) * BytesPerPixel);
            uint8_t *to = out + size_t(c) * BytesPerPixel;
            std::memcpy(to, in, std::min<size_t>(BytesPerPixel, bytes));
            if (BytesPerPixel == 4 && !keepLane3 && bytes >= 4) {
                to[3] = 0;
            }
            for (size_t filled = BytesPerPixel; filled < bytes; filled *= 2) {
                std::memcpy(to + filled, to, std::min(filled, bytes - filled));
            }
        }
        return;
    }
    __m128i shuffles[kMostBlocks];
    int32_t offsets[kMostBlocks];
    for (int32_t b = 0; b < blocks; ++b) {
        const int32_t firstSource = (16 * b / BytesPerPixel) / factor * BytesPerPixel;
        alignas(16) uint8_t shuffle[16];
        for (int32_t i = 0; i < 16; ++i) {
            const int32_t o = 16 * b + i;
            shuffle[i] = uint8_t((o / BytesPerPixel) / factor * BytesPerPixel + o % BytesPerPixel -
                                 firstSource);
        }
        shuffles[b] = _mm_load_si128(reinterpret_cast<const __m128i *>(shuffle));
        offsets[b] = firstSource;
    }
    const __m128i mask = _mm_set1_epi32(BytesPerPixel == 4 && !keepLane3 ? 0x00FFFFFF : -1);
    const int32_t inputPerPeriod = period / factor;
    const int64_t inputBytes = int64_t((cells + factor - 1) / factor) * BytesPerPixel;
    int64_t done = 0, used = 0;
    // Every load of a period stays within the run's input.
    while (done + period <= int64_t(cells) * BytesPerPixel &&
           used + inputPerPeriod + 16 <= inputBytes) {
        for (int32_t b = 0; b < blocks; ++b) {
            const __m128i source = Load128(in + used + offsets[b]);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + done + 16 * b),
                             _mm_and_si128(_mm_shuffle_epi8(source, shuffles[b]), mask));
        }
        done += period;
        used += inputPerPeriod;
    }
    ReplicateScalar(in + used, BytesPerPixel, factor, 0, cells - int32_t(done / BytesPerPixel),
                    keepLane3, out + done);
}

// A copy with lane 3 cleared, eight pixels a step.  A copy larger than
// the caches is stored around them (non-temporal stores, from the first
// 32-byte boundary), as large memory copies are: its output is not read
// back soon, and the stores need not read the lines they fill.
VELORIN_AVX2 void CopyClearingLane3(const uint8_t *in, int32_t cells, uint8_t *out)
{
    constexpr size_t kAroundTheCaches = size_t(4) << 20;
    const __m256i mask = _mm256_set1_epi32(0x00FFFFFF);
    int32_t c = 0;
    if (size_t(cells) * 4 >= kAroundTheCaches && reinterpret_cast<uintptr_t>(out) % 4 == 0) {
        const int32_t head = int32_t((32 - reinterpret_cast<uintptr_t>(out) % 32) % 32 / 4);
        ReplicateScalar(in, 4, 1, 0, head, false, out);
        for (c = head; c + 8 <= cells; c += 8) {
            _mm256_stream_si256(reinterpret_cast<__m256i *>(out + 4 * c),
                                _mm256_and_si256(Load256(in + 4 * c), mask));
        }
        _mm_sfence();
    }
    for (; c + 8 <= cells; c += 8) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 4 * c),
                            _mm256_and_si256(Load256(in + 4 * c), mask));
    }
    ReplicateScalar(in + 4 * c, 4, 1, 0, cells - c, false, out + 4 * c);
}

template <int BytesPerPixel>
VELORIN_AVX2 void ReplicateAvx2(const uint8_t *in, int32_t factor, int32_t phase, int32_t cells,
                                bool keepLane3, uint8_t *out)
{
    if (factor == 1) {
        if (BytesPerPixel == 4 && !keepLane3) {
            CopyClearingLane3(in, cells, out);
        } else {
            std::memcpy(out, in, size_t(cells) * BytesPerPixel);
        }
        return;
    }
    // The rest of the first source pixel's copies.
    const int32_t head = phase == 0 ? 0 : std::min(cells, factor - phase);
    ReplicateScalar(in, BytesPerPixel, factor, phase, head, keepLane3, out);
    if (head > 0) {
        in += BytesPerPixel;
    }
    ReplicateWholePixels<BytesPerPixel>(in, factor, cells - head, keepLane3,
                                        out + size_t(head) * BytesPerPixel);
}

// ---- Narrowing --------------------------------------------------------------

// Each word's low three bytes gathered by a byte shuffle.  A step stores 16
// bytes for 12, so it stops while 16 remain.
VELORIN_AVX2 void NarrowAvx2(const uint32_t *words, int32_t count, int32_t bytesPerPixel,
                             uint8_t *out)
{
    int32_t c = 0;
    if (bytesPerPixel == 3) {
        const __m128i gather =
            _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
        for (; c + 6 <= count; c += 4) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + ptrdiff_t(c) * 3),
                             _mm_shuffle_epi8(Load128(words + c), gather));
        }
    }
    NarrowScalar(words + c, count - c, bytesPerPixel, out + ptrdiff_t(c) * bytesPerPixel);
}

}  // namespace

RowPasses Avx2Passes()
{
    return {VerticalAvx2,
            BlendAvx2,
            {HorizontalOneAvx2, HorizontalSumsOneAvx2, HorizontalBytesOneAvx2, HalvingOneAvx2,
             ReplicateAvx2<1>},
            {HorizontalLanesAvx2<3>, HorizontalSumsLanesAvx2<3>, HorizontalBytesAvx2<3>,
             HalvingThreeAvx2, ReplicateAvx2<3>},
            {HorizontalLanesAvx2<4>, HorizontalSumsLanesAvx2<4>, HorizontalBytesAvx2<4>,
             HalvingFourAvx2, ReplicateAvx2<4>},
            NarrowAvx2};
}

}  // namespace velorin::kernel
