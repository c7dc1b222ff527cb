// AVX2 passes of the exact precision, for the commonest images: integer
// channels averaged on their own (straight or premultiplied, linear or
// sRGB), when every sum of the image stays below 2^32 (SumsFit32; 8-bit
// linear below a cell total of 2^24, the rest from 2^8 to 2^16).  Other
// formats and totals get null here and take the portable exact passes.
// The AVX-512 route takes these as well: it has no exact forms of its own.
//
// Arithmetic, the portable passes' sums (integers: any order gives them,
// so either axis may go first, PrefersRowsLast):
//  - vertical pass: a lane a stored sample (Stored lanes a column, the
//    fourth byte of RGBX summed and never read), value * overlap in 32-bit
//    lanes, the overlap below 2^31 and the product below the sums' bound;
//    bytes take two rows at once through pmaddwd where both overlaps are
//    below 2^15, or through pmaddubsw into 16-bit lanes where a pair's
//    overlaps add up to 128 or less (widened every 257 of overlap, the
//    batch's count of pairs known to the loop), and kept in 16 bits where
//    the rows' cell span is below 128 (sums16_: every vertical sum below
//    2^15, half the bytes to write and read again); sRGB colour is its
//    linear value, by gather, alpha lanes kept as stored;
//  - horizontal pass over vertical sums: a cell's run one column a step,
//    the column's lanes in one 128-bit register (three lanes load a
//    fourth: SumPaddingBytes); pixels of three or four lanes take two
//    cells at once, one a half of a 256-bit register, pixels of one or two
//    lanes eight lanes at once by gather (or, where a group's lanes lie
//    within eight of its first, one load permuted), their runs padded with
//    zero overlaps to the longest (Prepare), whose length the loops know
//    where it is 2, 3 or 4 (an enlargement's runs have at most two taps);
//    where the vertical sums of bytes and the overlaps stay below 2^15
//    (the rows' cell span at most 128), by pmaddwd on the sums' 16-bit
//    halves, or on the 16-bit sums, instead, two taps a product
//    (PrepareNarrowColumns); finished as they come, sixteen lanes or
//    eight cells of three bytes a step;
//  - horizontal pass over a source row's bytes (rows last, linear bytes
//    whose runs fit 16 bytes and whose overlaps are below 2^15): a cell's
//    taps in pairs, laid out by pshufb and multiplied by pmaddwd, two
//    cells a register (eight for one lane, added across, their bytes
//    gathered, or two loads shuffled where they lie close); destination
//    rows then weight one or two rows of cell sums (an enlargement's: one
//    overlap, or two equal ones, taken once, by a shift where a power of
//    two);
//  - finishing: linear lanes divided by T eight at a time through
//    TotalDivider32's multiplier (its constants had once a call,
//    Finishing), after the rounding's bias (sums plus
//    floor(T / 2) stay below 2^32, SumsFit32), and packed to samples
//    sixteen at a time; sRGB colour lanes through the encoder, one at a
//    time, by the 64-bit divider.
#include <immintrin.h>

#include <velorin/kernel/srgb.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "srgb_encoder.h"
#include "total_divider.h"
#include "typed_passes.h"
#include "typed_passes_exact.h"

#define VELORIN_AVX2 __attribute__((target("avx2")))

namespace velorin::kernel {
namespace {

template <class Sample, int Stored, int Channels, bool Alpha, bool Srgb>
class ExactAvx2 final : public exact::Exact32Frame<ExactAvx2<Sample, Stored, Channels, Alpha, Srgb>,
                                                   Sample, Stored, Channels, Alpha, Srgb> {
    using Frame = exact::Exact32Frame<ExactAvx2, Sample, Stored, Channels, Alpha, Srgb>;
    friend Frame;
    using Frame::divider32_;
    using Frame::EncodeSrgbLanes;
    using Frame::kAlpha;
    using Frame::round_;
    using Frame::Value;

public:
    // Lanes (of eight) that hold alpha; Stored divides 8 wherever there is
    // alpha, so the pattern is the same for every step.
    static constexpr int AlphaLanes()
    {
        int mask = 0;
        for (int j = 0; j < 8; ++j) {
            mask |= Alpha && j % Stored == kAlpha ? 1 << j : 0;
        }
        return mask;
    }
    static constexpr int kBatch = 64;  // cells finished at once

    using Frame::Frame;

    size_t SumPaddingBytes() const override { return padding_; }

    // Pixels of three or four lanes take their cells two at a time, one a
    // half of a 256-bit register, every run padded with zero overlaps to
    // the longest (runs of one axis differ by a column or two): the two
    // cells' overlaps of each tap side by side.
    void Prepare(const AxisTable &columns) override
    {
        PrepareBytesAcross(columns);
        PrepareLayouts(columns);
        PrepareNarrowColumns(columns);
        // Where every overlap is a power of two (an enlargement by 3:2
        // has 1 and 2), runs of two taps shift instead of multiplying:
        // one instruction where a 32-bit product takes two, and a
        // padding's shift of 32 gives its 0.
        shifts_.clear();
        const bool powers =
            taps_ == 2 && std::all_of(columns.exactWeights.begin(), columns.exactWeights.end(),
                                      [](uint32_t w) { return std::has_single_bit(w); });
        if (powers) {
            const std::vector<uint32_t> &weights = Stored < 3 ? gatherWeights_ : paired_;
            shifts_.resize(weights.size());
            std::transform(weights.begin(), weights.end(), shifts_.begin(),
                           [](uint32_t w) { return w == 0 ? 32u : uint32_t(std::countr_zero(w)); });
        }
    }

    void PrepareLayouts(const AxisTable &columns)
    {
        if constexpr (Stored < 3) {
            PrepareGathered(columns);
        } else {
            int32_t shortest = 0;
            taps_ = 0;
            for (int32_t c = 0; c < columns.cells; ++c) {
                const int32_t count = columns.count[size_t(c)];
                shortest = c == 0 ? count : std::min(shortest, count);
                taps_ = std::max(taps_, count);
            }
            taps_ += taps_ % 2;  // PairSums takes taps two at a time
            runLanes_.resize(size_t(columns.cells));
            for (int32_t c = 0; c < columns.cells; ++c) {
                runLanes_[size_t(c)] = size_t(columns.first[size_t(c)]) * Stored;
            }
            const size_t pairs = size_t(columns.cells + 1) / 2;
            paired_.assign(pairs * size_t(taps_) * 8, 0u);
            for (int32_t c = 0; c < columns.cells; ++c) {
                const uint32_t *weights = columns.exactWeights.data() + columns.offset[size_t(c)];
                for (int32_t t = 0; t < columns.count[size_t(c)]; ++t) {
                    std::fill_n(paired_.begin() +
                                    ptrdiff_t(((size_t(c / 2) * size_t(taps_) + size_t(t)) * 2 +
                                               size_t(c % 2)) *
                                              4),
                                4, weights[t]);
                }
            }
            // A padded run reads up to taps - shortest columns past the
            // summed ones, and a column's load a lane more.
            padding_ = (size_t(taps_ - shortest) * Stored + 4) * sizeof(uint32_t);
        }
    }
    Route PassesRoute() const override { return Route::Avx2; }

    VELORIN_AVX2 void AddRows(const uint8_t *const *rows, const uint32_t *weights, int32_t count,
                              int32_t begin, int32_t end, bool first, void *sumsIn) const override
    {
        if constexpr (kPairsRows) {
            if (sums16_) {
                AddRows16(rows, weights, count, begin, end, first, sumsIn);
                return;
            }
        }
        auto *sums = static_cast<uint32_t *>(sumsIn);
        const size_t n = size_t(end - begin) * Stored;
        const uint8_t *at[kRowBatch];
        __m256i w[kRowBatch];
        for (int32_t k = 0; k < count; ++k) {
            at[k] = rows[k] + size_t(begin) * Stored * sizeof(Sample);
            w[k] = _mm256_set1_epi32(int32_t(weights[k]));
        }
        size_t i = 0;
        if constexpr (kPairsRows) {
            if (const uint32_t flushes = NarrowFlushes(weights, count); flushes != 0) {
                i = AddNarrowRowPairs(at, weights, count, flushes, n, first, sums);
            } else if (PairableWeights(weights, count)) {
                i = AddRowPairs(at, weights, count, n, first, sums);
            }
        }
        // Four registers a step, so that the multiplications of one row
        // overlap.
        for (; i + 32 <= n; i += 32) {
            __m256i s0 = Start(sums, first, i), s1 = Start(sums, first, i + 8),
                    s2 = Start(sums, first, i + 16), s3 = Start(sums, first, i + 24);
            for (int32_t k = 0; k < count; ++k) {
                s0 = _mm256_add_epi32(s0, _mm256_mullo_epi32(Values(at[k], i), w[k]));
                s1 = _mm256_add_epi32(s1, _mm256_mullo_epi32(Values(at[k], i + 8), w[k]));
                s2 = _mm256_add_epi32(s2, _mm256_mullo_epi32(Values(at[k], i + 16), w[k]));
                s3 = _mm256_add_epi32(s3, _mm256_mullo_epi32(Values(at[k], i + 24), w[k]));
            }
            Store(sums, i, s0);
            Store(sums, i + 8, s1);
            Store(sums, i + 16, s2);
            Store(sums, i + 24, s3);
        }
        for (; i + 8 <= n; i += 8) {
            __m256i sum = Start(sums, first, i);
            for (int32_t k = 0; k < count; ++k) {
                sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(Values(at[k], i), w[k]));
            }
            Store(sums, i, sum);
        }
        for (; i < n; ++i) {
            uint32_t sum = first ? 0 : sums[i];
            for (int32_t k = 0; k < count; ++k) {
                sum += weights[k] * Value(at[k], i);
            }
            sums[i] = sum;
        }
    }

    // The vertical pass into 16-bit sums: every batch's overlaps add up to
    // less than 128, pairs through pmaddubsw, the rest a sample at a time.
    VELORIN_AVX2 void AddRows16(const uint8_t *const *rows, const uint32_t *weights, int32_t count,
                                int32_t begin, int32_t end, bool first, void *sumsIn) const
    {
        auto *sums = static_cast<uint16_t *>(sumsIn);
        const size_t n = size_t(end - begin) * Stored;
        const uint8_t *at[kRowBatch];
        for (int32_t k = 0; k < count; ++k) {
            at[k] = rows[k] + size_t(begin) * Stored;
        }
        const uint32_t flushes = NarrowFlushes(weights, count);
        size_t i = 0;
        if (flushes != 0) {
            i = AddNarrowRowPairs<true>(at, weights, count, flushes, n, first, sums);
            // Sixteen samples a step for the rest, the same way.
            for (; i + 16 <= n; i += 16) {
                __m128i low = _mm_setzero_si128(), high = _mm_setzero_si128();
                for (int32_t k = 0; k < count; k += 2) {
                    const bool odd = k + 1 == count;
                    const __m128i pair =
                        _mm_set1_epi16(int16_t(weights[k] | (odd ? 0 : weights[k + 1]) << 8));
                    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at[k] + i));
                    const __m128i b =
                        _mm_loadu_si128(reinterpret_cast<const __m128i *>(at[odd ? k : k + 1] + i));
                    low = _mm_add_epi16(low, _mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), pair));
                    high = _mm_add_epi16(high, _mm_maddubs_epi16(_mm_unpackhi_epi8(a, b), pair));
                }
                auto *words = reinterpret_cast<__m128i *>(sums + i);
                if (!first) {
                    low = _mm_add_epi16(low, _mm_loadu_si128(words));
                    high = _mm_add_epi16(high, _mm_loadu_si128(words + 1));
                }
                _mm_storeu_si128(words, low);
                _mm_storeu_si128(words + 1, high);
            }
        }
        for (; i < n; ++i) {
            uint32_t sum = first ? 0 : sums[i];
            for (int32_t k = 0; k < count; ++k) {
                sum += weights[k] * at[k][i];
            }
            sums[i] = uint16_t(sum);
        }
    }

    // A cell's lanes from 16-bit sums (run: its first column's), a sample
    // at a time: the cells the vector steps leave.
    static void CellSums16(const uint16_t *run, const uint32_t *weights, int32_t count,
                           uint32_t *out)
    {
        for (int k = 0; k < Stored; ++k) {
            uint32_t sum = 0;
            for (int32_t t = 0; t < count; ++t) {
                sum += weights[t] * run[size_t(t) * Stored + size_t(k)];
            }
            out[k] = sum;
        }
    }

    void SumCellPart(const void *sumsIn, int32_t sumsBegin, const AxisTable &columns, int32_t cell,
                     int32_t begin, int32_t end, bool first, void *cellSums) const override
    {
        if (!sums16_) {
            Frame::SumCellPart(sumsIn, sumsBegin, columns, cell, begin, end, first, cellSums);
            return;
        }
        auto *running = static_cast<uint32_t *>(cellSums);
        if (first) {
            std::fill_n(running, Stored, 0u);
        }
        const RunPart part = PartOfRun(columns, cell, begin, end);
        uint32_t sums[Stored];
        CellSums16(static_cast<const uint16_t *>(sumsIn) + size_t(part.from - sumsBegin) * Stored,
                   columns.exactWeights.data() + part.weightAt, part.count, sums);
        for (int k = 0; k < Stored; ++k) {
            running[k] += sums[k];
        }
    }

    size_t SumBytesPerColumn() const override
    {
        return (sums16_ ? sizeof(uint16_t) : sizeof(uint32_t)) * Stored;
    }

    // FinishCells over 16-bit sums: the vector steps, then the cells they
    // leave a sample at a time.
    VELORIN_AVX2 void FinishCells16(const uint16_t *sums, int32_t sumsBegin,
                                    const AxisTable &columns, int32_t cellBegin, int32_t cellEnd,
                                    uint8_t *out) const
    {
        int32_t c = cellBegin;
        LaidNarrow(columns);
        if constexpr (Stored == 1) {
            if (c % 8 == 0) {
                c = FinishNarrowOneLanes16(sums, sumsBegin, columns, c, cellEnd, out);
            }
        } else if (Stored > 2 && c % 2 == 0) {
            const auto *lanes = reinterpret_cast<const uint32_t *>(sums);
            c = taps_ == 4 ? FinishPairLanes<4, false, kSixteen>(lanes, sumsBegin, c, cellBegin,
                                                                 cellEnd, out)
                           : FinishPairLanes<8, false, kSixteen>(lanes, sumsBegin, c, cellBegin,
                                                                 cellEnd, out);
        }
        // The cells left: eight (one lane) or two at a time into lanes
        // where they start on a step's cell, the rest a sample at a time.
        alignas(32) uint32_t lanes[kBatch * Stored + 8];
        for (int32_t batch = c; batch < cellEnd; batch += kBatch) {
            const int32_t batchEnd = std::min(cellEnd, batch + kBatch);
            int32_t cell = batch;
            const auto at = [&](int32_t k) {
                return lanes + size_t(k - batch) * Stored;
            };
            if constexpr (Stored == 1) {
                for (; cell % 8 == 0 && cell + 8 <= batchEnd; cell += 8) {
                    _mm256_storeu_si256(reinterpret_cast<__m256i *>(at(cell)),
                                        EightCells16(sums - sumsBegin, columns.first.data() + cell,
                                                     narrowColumns_.data() + size_t(cell) * 8));
                }
            } else if constexpr (Stored > 2) {
                const size_t stride = size_t(taps_) * 4;
                const auto *runs = runLanes_.data();
                const size_t from = size_t(sumsBegin) * Stored;
                for (; cell % 2 == 0 && cell + 2 <= batchEnd; cell += 2) {
                    const uint32_t *weights = narrowPaired_.data() + size_t(cell / 2) * stride;
                    const uint16_t *run0 = sums + (runs[cell] - from);
                    const uint16_t *run1 = sums + (runs[cell + 1] - from);
                    const __m256i sum = taps_ == 4 ? NarrowPairSum16<1>(run0, run1, weights)
                                                   : NarrowPairSum16<2>(run0, run1, weights);
                    // The second cell's store overwrites the first's fourth
                    // lane where there are three.
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(at(cell)),
                                     _mm256_castsi256_si128(sum));
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(at(cell + 1)),
                                     _mm256_extracti128_si256(sum, 1));
                }
            }
            for (; cell < batchEnd; ++cell) {
                const size_t slot = size_t(cell);
                CellSums16(sums + size_t(columns.first[slot] - sumsBegin) * Stored,
                           columns.exactWeights.data() + columns.offset[slot], columns.count[slot],
                           at(cell));
            }
            FinishLanes(lanes, (batchEnd - batch) * Stored,
                        out + size_t(batch - cellBegin) * Stored * sizeof(Sample));
        }
    }

    // One lane over 16-bit sums, sixteen cells a step from c (a multiple
    // of eight): a cell's eight sums one 128-bit load, two cells a
    // register, multiplied by their overlaps in pairs and added across
    // into cell order; returns the first cell left.
    VELORIN_AVX2 int32_t FinishNarrowOneLanes16(const uint16_t *sums, int32_t sumsBegin,
                                                const AxisTable &columns, int32_t c,
                                                int32_t cellEnd, uint8_t *out) const
    {
        const Finishing finishing = Finisher();
        const int32_t *first = columns.first.data() + c;
        const uint16_t *from = sums - sumsBegin;
        const int16_t *weights = narrowColumns_.data() + size_t(c) * 8;
        for (; c + 16 <= cellEnd; c += 16, first += 16, weights += 128, out += 16) {
            StoreSixteen(Finished(finishing, EightCells16(from, first, weights)),
                         Finished(finishing, EightCells16(from, first + 8, weights + 64)), out);
        }
        return c;
    }

    // Eight cells' sums from 16-bit ones (from: column 0's; first: the
    // cells' first columns; weights: their overlaps, eight a cell).
    VELORIN_AVX2 static __m256i EightCells16(const uint16_t *from, const int32_t *first,
                                             const int16_t *weights)
    {
        const auto two = [&](int32_t cell) VELORIN_AVX2 {
            const auto run = [&](int32_t at) {
                return reinterpret_cast<const __m128i *>(from + first[at]);
            };
            return _mm256_madd_epi16(
                _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(run(cell))),
                                        _mm_loadu_si128(run(cell + 1)), 1),
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(weights + 8 * cell)));
        };
        // Cells 0 2 | 1 3, each its halves of taps; then 4 6 | 5 7.
        const __m256i low = _mm256_hadd_epi32(two(0), two(2));
        const __m256i high = _mm256_hadd_epi32(two(4), two(6));
        return _mm256_permutevar8x32_epi32(_mm256_hadd_epi32(low, high),
                                           _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    }

    VELORIN_AVX2 void FinishCells(const void *sumsIn, int32_t sumsBegin, const AxisTable &columns,
                                  int32_t cellBegin, int32_t cellEnd, uint8_t *out) const override
    {
        if constexpr (kPairsRows) {
            if (sums16_) {
                FinishCells16(static_cast<const uint16_t *>(sumsIn), sumsBegin, columns, cellBegin,
                              cellEnd, out);
                return;
            }
        }
        const auto *sums = static_cast<const uint32_t *>(sumsIn);
        int32_t start = cellBegin;
        if constexpr (!Srgb) {
            start = FinishCellLanes(sums, sumsBegin, columns, cellBegin, cellEnd, out);
        }
        alignas(32) uint32_t lanes[kBatch * Stored + 8];
        for (int32_t batch = start; batch < cellEnd; batch += kBatch) {
            const int32_t batchEnd = std::min(cellEnd, batch + kBatch);
            SumCells(sums, sumsBegin, columns, batch, batchEnd, lanes);
            FinishLanes(lanes, (batchEnd - batch) * Stored,
                        out + size_t(batch - cellBegin) * Stored * sizeof(Sample));
        }
    }

    // Where the cells' sums come a register at a time (gathered for one
    // and two lanes, pairs of cells for four), sixteen lanes of them are
    // divided and packed as they come, with no trip through a buffer of
    // lanes; returns the first cell left.
    VELORIN_AVX2 int32_t FinishCellLanes(const uint32_t *sums, int32_t sumsBegin,
                                         const AxisTable &columns, int32_t cellBegin,
                                         int32_t cellEnd, uint8_t *out) const
    {
        const auto at = [&](int32_t c) {
            return out + size_t(c - cellBegin) * Stored * sizeof(Sample);
        };
        int32_t c = cellBegin;
        if constexpr (Stored == 1 && kPairsRows) {
            if (c % 8 == 0 && LaidNarrow(columns)) {
                c = narrowTaps_ == 4
                        ? FinishNarrowOneLanes<4>(sums, sumsBegin, columns, c, cellEnd, at(c))
                        : FinishNarrowOneLanes<8>(sums, sumsBegin, columns, c, cellEnd, at(c));
            }
        }
        if constexpr (Stored < 3) {
            if (!gatherWeights_.empty() && c % kGroupCells == 0) {
                switch (taps_) {
                case 2:
                    c = shifts_.empty() ? FinishGroupLanes<2, false>(sums, sumsBegin, columns, c,
                                                                     cellEnd, at(c))
                                        : FinishGroupLanes<2, true>(sums, sumsBegin, columns, c,
                                                                    cellEnd, at(c));
                    break;
                case 3:
                    c = FinishGroupLanes<3, false>(sums, sumsBegin, columns, c, cellEnd, at(c));
                    break;
                case 4:
                    c = FinishGroupLanes<4, false>(sums, sumsBegin, columns, c, cellEnd, at(c));
                    break;
                default:
                    c = FinishGroupLanes<0, false>(sums, sumsBegin, columns, c, cellEnd, at(c));
                    break;
                }
            }
        } else if constexpr (Stored == 4 || sizeof(Sample) == 1) {
            if (c % 2 == 0 && LaidNarrow(columns)) {
                c = taps_ == 4 ? FinishPairLanes<4, false, kNarrow>(sums, sumsBegin, c, cellBegin,
                                                                    cellEnd, out)
                               : FinishPairLanes<8, false, kNarrow>(sums, sumsBegin, c, cellBegin,
                                                                    cellEnd, out);
            } else if (!paired_.empty() && c % 2 == 0) {
                switch (taps_) {
                case 2:
                    c = shifts_.empty()
                            ? FinishPairLanes<2, false>(sums, sumsBegin, c, cellBegin, cellEnd, out)
                            : FinishPairLanes<2, true>(sums, sumsBegin, c, cellBegin, cellEnd, out);
                    break;
                case 4:
                    c = FinishPairLanes<4, false>(sums, sumsBegin, c, cellBegin, cellEnd, out);
                    break;
                default:
                    c = FinishPairLanes<0, false>(sums, sumsBegin, c, cellBegin, cellEnd, out);
                    break;
                }
            }
        }
        return c;
    }

    // Four lanes (and three of bytes): pairs of cells from c (even), two
    // (four) a step; returns the first cell left.  Sums: kWide (32-bit
    // sums), kNarrow (their 16-bit halves, NarrowPairSum) or kSixteen
    // (16-bit sums, NarrowPairSum16), the last two with runs of Taps, 4
    // or 8.
    static constexpr int kWide = 0, kNarrow = 1, kSixteen = 2;
    template <int Taps, bool Shifted, int Sums = kWide>
    VELORIN_AVX2 int32_t FinishPairLanes(const uint32_t *sums, int32_t sumsBegin, int32_t c,
                                         int32_t cellBegin, int32_t cellEnd, uint8_t *out) const
    {
        const Finishing finishing = Finisher();
        const int32_t taps = taps_;
        constexpr bool Narrow = Sums != kWide;
        const int32_t stride = Narrow ? 4 * Taps : taps * 8;
        const size_t *runs = runLanes_.data();
        const size_t from = size_t(sumsBegin) * Stored;
        const uint32_t *weights = (Narrow    ? narrowPaired_
                                   : Shifted ? shifts_
                                             : paired_)
                                      .data() +
                                  size_t(c / 2) * size_t(stride);
        // Inlined whatever its size: a call would load the finishing's
        // constants again every pair.
        const auto pair = [&](int32_t cell, int32_t k) __attribute__((always_inline)) VELORIN_AVX2
        {
            if constexpr (Sums == kSixteen) {
                const auto *words = reinterpret_cast<const uint16_t *>(sums);
                return Finished(finishing,
                                NarrowPairSum16<Taps / 4>(words + (runs[cell] - from),
                                                          words + (runs[cell + 1] - from),
                                                          weights + k * stride));
            } else if constexpr (Narrow) {
                return Finished(finishing, NarrowPairSum<Taps / 4>(sums + (runs[cell] - from),
                                                                   sums + (runs[cell + 1] - from),
                                                                   weights + k * stride));
            } else {
                return Finished(finishing, PairSum<Taps, Shifted>(sums, from, runs, cell,
                                                                  weights + k * stride, taps));
            }
        };
        if constexpr (Stored == 4) {
            for (; c + 4 <= cellEnd; c += 4, weights += 2 * stride) {
                StoreSixteen(pair(c, 0), pair(c + 2, 1),
                             out + size_t(c - cellBegin) * Stored * sizeof(Sample));
            }
        } else {
            // Three lanes of bytes: eight cells a step, four pairs whose
            // halves each hold a cell and a lane of the next column,
            // packed to bytes, put in order of cells (the packing leaves
            // cells 0, 2, 4, 6 in one half and 1, 3, 5, 7 in the other),
            // and each cell's fourth byte squeezed out.
            const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
            const __m256i squeeze =
                _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4,
                                 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
            for (; c + 8 <= cellEnd; c += 8, weights += 4 * stride) {
                const __m256i low = _mm256_packus_epi32(pair(c, 0), pair(c + 2, 1));
                const __m256i high = _mm256_packus_epi32(pair(c + 4, 2), pair(c + 6, 3));
                const __m256i bytes = _mm256_shuffle_epi8(
                    _mm256_permutevar8x32_epi32(_mm256_packus_epi16(low, high), order), squeeze);
                uint8_t *at = out + size_t(c - cellBegin) * Stored;
                StoreTwelve(_mm256_castsi256_si128(bytes), at);
                StoreTwelve(_mm256_extracti128_si256(bytes, 1), at + 12);
            }
        }
        return c;
    }

    VELORIN_AVX2 static void StoreTwelve(__m128i bytes, uint8_t *out)
    {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), bytes);
        const auto last = uint32_t(_mm_extract_epi32(bytes, 2));
        std::memcpy(out + 8, &last, sizeof last);
    }

    // One and two lanes: two groups of cells a step from c (a multiple of
    // kGroupCells), their padded runs Taps long (0: taps_), to out on;
    // returns the first cell left.
    template <int Taps, bool Shifted>
    VELORIN_AVX2 int32_t FinishGroupLanes(const uint32_t *sums, int32_t sumsBegin,
                                          const AxisTable &columns, int32_t c, int32_t cellEnd,
                                          uint8_t *out) const
    {
        const Finishing finishing = Finisher();
        const int32_t taps = Taps != 0 ? Taps : taps_;
        const size_t stride = size_t(taps) * 8;
        const size_t group = size_t(c / kGroupCells);
        const uint32_t *weights = (Shifted ? shifts_ : gatherWeights_).data() + group * stride;
        const int32_t *index = gatherIndex_.data() + group * 8;
        const int32_t *first = columns.first.data();
        const bool windowed = windowed_;
        for (; c + 2 * kGroupCells <= cellEnd;
             c += 2 * kGroupCells, weights += 2 * stride, index += 16, out += 16 * sizeof(Sample)) {
            const uint32_t *run0 = sums + size_t(first[c] - sumsBegin) * Stored;
            const uint32_t *run1 = sums + size_t(first[c + kGroupCells] - sumsBegin) * Stored;
            StoreSixteen(
                Finished(finishing, GroupSum<Taps, Shifted>(run0, index, weights, taps, windowed)),
                Finished(finishing, GroupSum<Taps, Shifted>(run1, index + 8, weights + stride, taps,
                                                            windowed)),
                out);
        }
        return c;
    }

    // Bytes without the sRGB table where every vertical sum is below 2^15
    // (255 times the rows' cell span, 128 or less) and so is every overlap
    // (the columns' cell span, which no overlap passes, below 2^15): the
    // horizontal pass multiplies 16-bit halves of the sums' lanes by
    // pmaddwd, two taps a multiplication, where a 32-bit product takes two
    // instructions a tap (one lane: where the gathers take a load a lane).
    //  - One lane, runs of at most eight taps (or four): a cell's eight
    //    (four) sums from its first column are one load, two cells'
    //    packed to words side by side.  Per group of eight cells, the
    //    overlaps as FinishNarrowOneLanes packs the sums (zero past a
    //    run).
    //  - Three and four lanes, runs padded to four or eight taps:
    //    NarrowPairSum.  Per pair of cells and four taps, each cell's
    //    overlaps of taps 0 and 2 in the words of four lanes, then of taps
    //    1 and 3.
    // The layouts are made by the first FinishCells that takes them
    // (LaidNarrow): the passes taken rows last never read them.
    void PrepareNarrowColumns(const AxisTable &columns)
    {
        narrow_ = false;
        if constexpr (kPairsRows && Stored != 2) {
            // Three and four lanes: PrepareLayouts's padding holds the
            // padded runs' reads.
            narrow_ = columns.cells > 0 && columns.exactSpan <= 32767 &&
                      255 * (round_.Total() / columns.exactSpan) <= 32767 &&
                      (Stored == 1 ? taps_ <= 8 : taps_ == 4 || taps_ == 8);
            narrowTaps_ = taps_ <= 4 ? 4 : 8;
            // A rows' cell span below 128 keeps every batch of rows'
            // overlaps below 128 (AddRows16 takes them all in pairs) and
            // every vertical sum in 16 bits, summed there straight away.
            sums16_ = narrow_ && round_.Total() / columns.exactSpan <= 127;
            if (narrow_ && Stored == 1) {
                // A cell's load reads four or eight columns from its first.
                padding_ = std::max(padding_, size_t(narrowTaps_) * sizeof(uint32_t));
            }
        }
    }

    // Whether the narrow layouts serve, laid out once (by whichever thread
    // comes first).
    bool LaidNarrow(const AxisTable &columns) const
    {
        if (narrow_) {
            std::call_once(narrowLaid_, [&] { LayNarrowColumns(columns); });
        }
        return narrow_;
    }

    void LayNarrowColumns(const AxisTable &columns) const
    {
        const auto weightsOf = [&](int32_t c) {
            return columns.exactWeights.data() + columns.offset[size_t(c)];
        };
        if (Stored == 1 && sums16_) {
            // FinishNarrowOneLanes16: a cell's eight overlaps in turn.
            narrowColumns_.assign(size_t(columns.cells + 7) / 8 * 64, 0);
            for (int32_t c = 0; c < columns.cells; ++c) {
                std::copy_n(weightsOf(c), columns.count[size_t(c)],
                            narrowColumns_.begin() + ptrdiff_t(c) * 8);
            }
        } else if constexpr (Stored == 1) {
            const size_t group = size_t(narrowTaps_) * 8;
            narrowColumns_.assign(size_t(columns.cells + 7) / 8 * group, 0);
            for (int32_t c = 0; c < columns.cells; ++c) {
                const int32_t j = c % 8;
                const int32_t at = narrowTaps_ == 4 ? j / 2 % 2 * 16 + j / 4 * 8 + j % 2 * 4
                                                    : j / 2 * 16 + j % 2 * 4;
                int16_t *cell = narrowColumns_.data() + size_t(c / 8) * group + size_t(at);
                const uint32_t *weights = weightsOf(c);
                for (int32_t t = 0; t < columns.count[size_t(c)]; ++t) {
                    cell[t / 4 * 8 + t % 4] = int16_t(weights[t]);
                }
            }
        } else {
            const size_t quads = size_t(taps_) / 4;
            narrowPaired_.assign(size_t(columns.cells + 1) / 2 * 16 * quads, 0u);
            for (int32_t c = 0; c < columns.cells; ++c) {
                const uint32_t *weights = weightsOf(c);
                uint32_t pairs[4] = {};
                for (int32_t t = 0; t < columns.count[size_t(c)]; ++t) {
                    pairs[t / 4 * 2 + t % 2] |= weights[t] << (16 * (t % 4 / 2));
                }
                // NarrowPairSum's order, per four taps: four lanes, a
                // cell's two blocks; three lanes (and NarrowPairSum16's),
                // the pair's first blocks, then their second.
                const bool halves = Stored == 3 || sums16_;
                const bool split = Stored == 3 && sums16_;
                for (size_t q = 0; q < quads; ++q) {
                    const uint32_t even = pairs[2 * q], odd = pairs[2 * q + 1];
                    const uint32_t blocks[8] = {
                        even,           even, even, split ? odd : even, odd, odd, split ? 0 : odd,
                        split ? 0 : odd};
                    uint32_t *first = narrowPaired_.data() + size_t(c / 2) * 16 * quads + q * 16 +
                                      size_t(c % 2) * (halves ? 4 : 8);
                    std::copy_n(blocks, 4, first);
                    std::copy_n(blocks + 4, 4, first + (halves ? 8 : 4));
                }
            }
        }
    }

    // Cells c and c + 1's sums across their runs of 4 * Quads taps (run0,
    // run1: their first columns' sums), one a half, the sums below 2^15.
    // Two columns' lanes are put in one register, the second's loaded a
    // 16-bit word early so that each lane's sum is its upper half: the
    // first's even words and the second's odd ones are then each lane's
    // pair of taps 0 and 2 (1 and 3) of four, multiplied and added by
    // pmaddwd.  Four lanes: a cell's columns 0 and 1 are one load, 2 and 3
    // another, and the halves added at the end (overlaps, per four taps
    // and cell: taps 0 and 2's, then 1 and 3's).  Three lanes: the two
    // cells' columns 0 (1) and 2 (3), a cell a half, each pair its 128-bit
    // loads (overlaps, per four taps: taps 0 and 2 of each cell, then 1
    // and 3).
    template <int Quads>
    VELORIN_AVX2 static __m256i NarrowPairSum(const uint32_t *run0, const uint32_t *run1,
                                              const uint32_t *weights)
    {
        const auto weight = [&](int k) VELORIN_AVX2 {
            return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(weights + 8 * k));
        };
        const auto early = [](const uint32_t *lanes) {
            return reinterpret_cast<const uint8_t *>(lanes) - 2;
        };
        __m256i a = _mm256_setzero_si256(), b = _mm256_setzero_si256();
        for (int q = 0; q < Quads; ++q) {
            const size_t at = size_t(4 * q) * Stored;
            if constexpr (Stored == 4) {
                const auto cell = [&](const uint32_t *run, int k) VELORIN_AVX2 {
                    const __m256i near =
                        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(run + at));
                    const __m256i far =
                        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(early(run + at + 8)));
                    return _mm256_madd_epi16(_mm256_blend_epi16(near, far, 0xAA), weight(k));
                };
                a = _mm256_add_epi32(a, cell(run0, 2 * q));
                b = _mm256_add_epi32(b, cell(run1, 2 * q + 1));
            } else {
                const auto two = [&](const void *first, const void *second) VELORIN_AVX2 {
                    return _mm256_inserti128_si256(
                        _mm256_castsi128_si256(
                            _mm_loadu_si128(static_cast<const __m128i *>(first))),
                        _mm_loadu_si128(static_cast<const __m128i *>(second)), 1);
                };
                const auto taps = [&](int t, int k) VELORIN_AVX2 {
                    const size_t near = at + size_t(t) * Stored, far = near + 2 * Stored;
                    return _mm256_madd_epi16(
                        _mm256_blend_epi16(two(run0 + near, run1 + near),
                                           two(early(run0 + far), early(run1 + far)), 0xAA),
                        weight(k));
                };
                a = _mm256_add_epi32(a, taps(0, 2 * q));
                b = _mm256_add_epi32(b, taps(1, 2 * q + 1));
            }
        }
        if constexpr (Stored == 4) {
            return _mm256_add_epi32(_mm256_permute2x128_si256(a, b, 0x20),
                                    _mm256_permute2x128_si256(a, b, 0x31));
        } else {
            return _mm256_add_epi32(a, b);
        }
    }

    // The same from 16-bit sums: two cells' columns t and t + 2 a
    // register each, a cell a half, their words interleaved into each
    // lane's pair of taps 0 and 2 (unpacklo) and 1 and 3 (unpackhi).
    // Three lanes: the low pairs are lanes 0-2 of taps 0 and 2 and lane 0
    // of 1 and 3, the high ones lanes 1 and 2 of taps 1 and 3, moved up a
    // lane to be added (overlaps: per four taps, the low pairs' of each
    // cell, then the high pairs').
    template <int Quads>
    VELORIN_AVX2 static __m256i NarrowPairSum16(const uint16_t *run0, const uint16_t *run1,
                                                const uint32_t *weights)
    {
        const auto two = [&](size_t at) VELORIN_AVX2 {
            return _mm256_inserti128_si256(
                _mm256_castsi128_si256(
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(run0 + at))),
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(run1 + at)), 1);
        };
        const auto weight = [&](int k) VELORIN_AVX2 {
            return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(weights + 8 * k));
        };
        __m256i low = _mm256_setzero_si256(), high = _mm256_setzero_si256();
        for (int q = 0; q < Quads; ++q) {
            const size_t at = size_t(4 * q) * Stored;
            const __m256i near = two(at), far = two(at + 2 * Stored);
            low = _mm256_add_epi32(
                low, _mm256_madd_epi16(_mm256_unpacklo_epi16(near, far), weight(2 * q)));
            high = _mm256_add_epi32(
                high, _mm256_madd_epi16(_mm256_unpackhi_epi16(near, far), weight(2 * q + 1)));
        }
        if constexpr (Stored == 4) {
            return _mm256_add_epi32(low, high);
        } else {
            return _mm256_add_epi32(low, _mm256_alignr_epi8(high, low, 12));
        }
    }

    // Sixteen cells a step from c (a multiple of eight), their runs
    // narrowTaps_ (Taps) long; returns the first cell left.
    template <int Taps>
    VELORIN_AVX2 int32_t FinishNarrowOneLanes(const uint32_t *sums, int32_t sumsBegin,
                                              const AxisTable &columns, int32_t c, int32_t cellEnd,
                                              uint8_t *out) const
    {
        const Finishing finishing = Finisher();
        const int32_t *first = columns.first.data();
        const int16_t *weights = narrowColumns_.data() + size_t(c) * Taps;
        const auto run = [&](int32_t cell) {
            return sums + (first[cell] - sumsBegin);
        };
        const auto weight = [&](const int16_t *w) VELORIN_AVX2 {
            return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(w));
        };
        const auto eight = [&](int32_t cell, const int16_t *w) VELORIN_AVX2 {
            if constexpr (Taps == 4) {
                // Cells 0 and 4, 1 and 5, ... a register, packed in pairs:
                // cells 0 1 | 4 5 and 2 3 | 6 7, their pair sums added
                // across in cell order.
                const auto two = [&](int32_t at) VELORIN_AVX2 {
                    return _mm256_inserti128_si256(
                        _mm256_castsi128_si256(
                            _mm_loadu_si128(reinterpret_cast<const __m128i *>(run(cell + at)))),
                        _mm_loadu_si128(reinterpret_cast<const __m128i *>(run(cell + at + 4))), 1);
                };
                return _mm256_hadd_epi32(
                    _mm256_madd_epi16(_mm256_packs_epi32(two(0), two(1)), weight(w)),
                    _mm256_madd_epi16(_mm256_packs_epi32(two(2), two(3)), weight(w + 16)));
            } else {
                // Cells cell and cell + 1 a register: taps 0-1, 2-3 of each
                // | 4-5, 6-7.
                const auto pair = [&](int32_t at, const int16_t *pw) VELORIN_AVX2 {
                    return _mm256_madd_epi16(
                        _mm256_packs_epi32(
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(run(at))),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(run(at + 1)))),
                        weight(pw));
                };
                // Cells 0-3's first four taps | their last four, then 4-7's.
                const __m256i low = _mm256_hadd_epi32(pair(cell, w), pair(cell + 2, w + 16));
                const __m256i high =
                    _mm256_hadd_epi32(pair(cell + 4, w + 32), pair(cell + 6, w + 48));
                return _mm256_add_epi32(_mm256_permute2x128_si256(low, high, 0x20),
                                        _mm256_permute2x128_si256(low, high, 0x31));
            }
        };
        for (; c + 16 <= cellEnd; c += 16, weights += 16 * Taps, out += 16) {
            StoreSixteen(Finished(finishing, eight(c, weights)),
                         Finished(finishing, eight(c + 8, weights + 8 * Taps)), out);
        }
        return c;
    }

    // Integer sums are the same in any order, so the rows can come last.
    // Which order pays is told by the instructions either takes a lane
    // (as measured on these passes): rows first, every destination row
    // sums its source rows at full width (pairs of rows a quarter of an
    // instruction a sample and row) and its cells across from 32-bit sums
    // (a few a lane, more a tap; where the sums fit 15 bits, pmaddwd's
    // three a lane, four for one lane's runs of eight taps, whatever the
    // taps); rows last, every source row is summed
    // across (from its bytes, SumBytesAcross: two a lane; for one lane
    // eight cells a step by gather, weighed as one and a half a lane for
    // runs of four taps and three for runs of eight, whose two gathers
    // cost more than their count says; else a vertical pass of its own
    // first) and every destination row weights rows of cells (half one a
    // lane and row).
    bool PrefersRowsLast(const AxisTable &columns, const AxisTable &rows) const override
    {
        // A row's scratch of 16-bit sums would not hold SumRowCells's.
        if (sums16_ && acrossWeights_.empty()) {
            return false;
        }
        const double rowTaps = double(rows.StoredWeights()) / rows.cells;
        const double columnTaps = double(columns.StoredWeights()) / columns.cells;
        const double srcWidth = columns.spanEnd - columns.spanBegin;
        const double srcHeight = rows.spanEnd - rows.spanBegin;
        const double across = Stored == 1 ? 2 + columnTaps : 2 + 0.75 * columnTaps;
        const double narrow = !narrow_ ? across : (Stored == 1 ? narrowTaps_ : taps_) == 8 ? 4 : 3;
        const double rowsFirst = double(rows.cells) * (srcWidth * 0.25 * rowTaps * Stored +
                                                       double(columns.cells) * Stored * narrow);
        const double fromSamples = acrossWeights_.empty()
                                       ? srcWidth * Stored + double(columns.cells) * Stored * across
                                       : double(columns.cells) * Stored *
                                             (Stored > 1    ? 2
                                              : acrossWide_ ? 3
                                                            : 1.5);
        const double rowsLast = srcHeight * fromSamples +
                                double(rows.cells) * double(columns.cells) * Stored * 0.5 * rowTaps;
        return rowsLast < rowsFirst;
    }
    size_t RowCellBytes() const override { return sizeof(uint32_t) * Stored; }
    size_t RowCellPaddingBytes() const override { return 8 * sizeof(uint32_t); }

    void SumRowCells(const uint8_t *row, const AxisTable &columns, void *scratch,
                     void *cellSums) const override
    {
        if constexpr (kBytesAcross) {
            if (!acrossWeights_.empty()) {
                SumBytesAcross(row, columns, static_cast<uint32_t *>(cellSums));
                return;
            }
        }
        const uint32_t one = 1;
        AddRows(&row, &one, 1, columns.spanBegin, columns.spanEnd, true, scratch);
        SumCells(static_cast<const uint32_t *>(scratch), columns.spanBegin, columns, 0,
                 columns.cells, static_cast<uint32_t *>(cellSums));
    }

    VELORIN_AVX2 void FinishRowCells(const void *const *cellRows, const uint32_t *weights,
                                     int32_t count, int32_t cells, uint8_t *out) const override
    {
        const uint32_t *rows[kRowBatch];
        __m256i w[kRowBatch];
        for (int32_t k = 0; k < count; ++k) {
            rows[k] = static_cast<const uint32_t *>(cellRows[k]);
            w[k] = _mm256_set1_epi32(int32_t(weights[k]));
        }
        alignas(32) uint32_t lanes[kBatch * Stored + 8];
        const int32_t n = cells * Stored;
        int32_t start = 0;
        if constexpr (!Srgb) {
            // An enlargement's rows have one overlap, or two that are
            // often equal (halves of a cell), and often a power of two.
            const bool equal = count == 2 && weights[0] == weights[1];
            const bool shifted = std::has_single_bit(weights[0]) && (count == 1 || equal);
            switch (count) {
            case 1:
                start = shifted ? FinishRowLanes<1, kShifted>(rows, weights, n, out)
                                : FinishRowLanes<1, kEach>(rows, weights, n, out);
                break;
            case 2:
                start = shifted ? FinishRowLanes<2, kShifted>(rows, weights, n, out)
                        : equal ? FinishRowLanes<2, kOnce>(rows, weights, n, out)
                                : FinishRowLanes<2, kEach>(rows, weights, n, out);
                break;
            default:
                break;
            }
        }
        for (int32_t from = start; from < n; from += kBatch * Stored) {
            const int32_t m = std::min(n - from, kBatch * Stored);
            // Rows of cell sums keep eight lanes readable past their end.
            // One and two rows, an enlargement's, have loops of their own.
            const auto term = [&](int32_t k, int32_t j) VELORIN_AVX2 {
                return _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(
                                              rows[k] + size_t(from + j))),
                                          w[k]);
            };
            const auto store = [&](int32_t j, __m256i sum) VELORIN_AVX2 {
                _mm256_store_si256(reinterpret_cast<__m256i *>(lanes + j), sum);
            };
            if (count == 1) {
                for (int32_t j = 0; j < m; j += 8) {
                    store(j, term(0, j));
                }
            } else if (count == 2) {
                for (int32_t j = 0; j < m; j += 8) {
                    store(j, _mm256_add_epi32(term(0, j), term(1, j)));
                }
            } else {
                for (int32_t j = 0; j < m; j += 8) {
                    __m256i sum = term(0, j);
                    for (int32_t k = 1; k < count; ++k) {
                        sum = _mm256_add_epi32(sum, term(k, j));
                    }
                    store(j, sum);
                }
            }
            FinishLanes(lanes, m, out + size_t(from) * sizeof(Sample));
        }
    }

    // How FinishRowLanes weights its rows: each by its overlap, both by
    // their one overlap once, or by its power of two, shifted.
    static constexpr int kEach = 0, kOnce = 1, kShifted = 2;

    // One or two rows of cell sums (an enlargement's or a ratio's below
    // 2:1) weighted, divided and packed sixteen lanes a step, with no
    // trip through a buffer of lanes; returns the lanes done.
    template <int Count, int Weighing>
    VELORIN_AVX2 int32_t FinishRowLanes(const uint32_t *const *rows, const uint32_t *weights,
                                        int32_t n, uint8_t *out) const
    {
        const Finishing finishing = Finisher();
        const uint32_t *row0 = rows[0], *row1 = rows[Count - 1];
        const __m256i w0 = _mm256_set1_epi32(int32_t(weights[0]));
        const __m256i w1 = _mm256_set1_epi32(int32_t(weights[Count - 1]));
        const __m256i shift = _mm256_set1_epi32(std::countr_zero(weights[0]));
        constexpr bool shifted = Weighing == kShifted;
        const __m256i first = shifted ? shift : w0;
        const auto finished = [&](int32_t j) VELORIN_AVX2 {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row0 + j));
            __m256i sum;
            if constexpr (Count == 1) {
                sum = Times<shifted>(a, first);
            } else {
                const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row1 + j));
                if constexpr (Weighing == kEach) {
                    sum = _mm256_add_epi32(Times<false>(a, w0), Times<false>(b, w1));
                } else {
                    sum = Times<shifted>(_mm256_add_epi32(a, b), first);
                }
            }
            return Finished(finishing, sum);
        };
        int32_t j = 0;
        for (; j + 16 <= n; j += 16) {
            StoreSixteen(finished(j), finished(j + 8), out + size_t(j) * sizeof(Sample));
        }
        return j;
    }

private:
    // Bytes without the sRGB table, whose runs all fit the 16 bytes from
    // their first pixel (eight pixels at most for one lane), are summed
    // across straight from the row: a cell's taps in pairs, each pair's
    // two samples of a lane side by side as words, by pshufb, and
    // multiplied by the pair of overlaps (below 2^15) with pmaddwd.  Two
    // cells go in the halves of a 256-bit register; one-lane cells, whose
    // four pair sums are then added across, eight at a time.
    static constexpr bool kBytesAcross = sizeof(Sample) == 1 && !Srgb;
    static constexpr int32_t kAcrossCells = Stored == 1 ? 8 : 2;

    void PrepareBytesAcross(const AxisTable &columns)
    {
        acrossWeights_.clear();
        if constexpr (kBytesAcross) {
            int32_t taps = 0;
            for (int32_t c = 0; c < columns.cells; ++c) {
                taps = std::max(taps, columns.count[size_t(c)]);
                const uint32_t *weights = columns.exactWeights.data() + columns.offset[size_t(c)];
                for (int32_t t = 0; t < columns.count[size_t(c)]; ++t) {
                    if (weights[t] >= 32768) {
                        return;
                    }
                }
            }
            if (taps * Stored > (Stored == 1 ? 8 : 16)) {
                return;
            }
            acrossPairs_ = Stored == 1 ? 4 : (taps + 1) / 2;
            // Per cell and pair of taps, both overlaps in one word, four
            // times (Stored > 1) or per pair of taps once (Stored 1, the
            // four pairs of a cell side by side).
            const int32_t perCell = Stored == 1 ? 4 : acrossPairs_ * 4;
            acrossWeights_.assign(size_t(columns.cells + kAcrossCells) * size_t(perCell), 0u);
            for (int32_t c = 0; c < columns.cells; ++c) {
                const uint32_t *weights = columns.exactWeights.data() + columns.offset[size_t(c)];
                for (int32_t t = 0; t < columns.count[size_t(c)]; ++t) {
                    const uint32_t word = weights[t] << (16 * (t % 2));
                    if constexpr (Stored == 1) {
                        acrossWeights_[size_t(c) * 4 + size_t(t / 2)] |= word;
                    } else {
                        // Two cells' blocks of a pair side by side.
                        for (int k = 0; k < 4; ++k) {
                            acrossWeights_[AcrossIndex(c, t / 2) + size_t(k)] |= word;
                        }
                    }
                }
            }
            for (int32_t p = 0; p < 4; ++p) {
                for (int k = 0; k < 4; ++k) {
                    const int t = 2 * p;
                    const auto at = [](int tap, int lane) {
                        const int byte = tap * Stored + lane;
                        return uint8_t(lane < Stored && byte < 16 ? byte : 0x80);
                    };
                    acrossShuffle_[size_t(p)][size_t(4 * k)] = at(t, k);
                    acrossShuffle_[size_t(p)][size_t(4 * k + 1)] = 0x80;
                    acrossShuffle_[size_t(p)][size_t(4 * k + 2)] = at(t + 1, k);
                    acrossShuffle_[size_t(p)][size_t(4 * k + 3)] = 0x80;
                }
            }
            if constexpr (Stored == 1) {
                PrepareGatheredAcross(columns.cells, taps);
            }
            // Cells whose 16 (one lane: 8) bytes from their first pixel lie
            // inside the row.
            const int64_t rowBytes = int64_t(columns.spanEnd) * Stored;
            acrossEnd_ = 0;
            while (acrossEnd_ < columns.cells &&
                   int64_t(columns.first[size_t(acrossEnd_)]) * Stored + (Stored == 1 ? 8 : 16) <=
                       rowBytes) {
                ++acrossEnd_;
            }
            if constexpr (Stored == 1) {
                PrepareWindowedAcross(columns, rowBytes);
            }
        }
    }

    // One lane, runs of up to four taps (a reduction up to about 3:1),
    // where the groups of eight cells from the row's first have each
    // half's four cells' bytes within the 16 from its first cell's: those
    // bytes are two loads shuffled into the gather's order, one pshufb
    // where a gather loads eight times.  Per group, the shuffle.
    void PrepareWindowedAcross(const AxisTable &columns, int64_t rowBytes)
    {
        const int32_t reach = 4;
        std::vector<uint8_t> masks;
        int32_t c = 0;
        for (; c + 8 <= (acrossWide_ ? 0 : acrossEnd_); c += 8) {
            bool fits = true;
            for (int32_t half = 0; half < 2; ++half) {
                const int32_t from = columns.first[size_t(c + 4 * half)];
                fits = fits && int64_t(from) + 16 <= rowBytes;
                for (int32_t j = 0; j < 4; ++j) {
                    fits = fits && columns.first[size_t(c + 4 * half + j)] - from + reach <= 16;
                }
            }
            if (!fits) {
                break;
            }
            for (int32_t j = 0; j < 8; ++j) {
                const int32_t from = columns.first[size_t(c + j / 4 * 4)];
                for (int32_t k = 0; k < reach; ++k) {
                    masks.push_back(uint8_t(columns.first[size_t(c + j)] - from + k));
                }
            }
        }
        windowedAcrossEnd_ = c;
        windowedAcross_ = std::move(masks);
    }

    // One lane: eight cells a step, each cell's first four bytes (and,
    // for runs past four, the next four) gathered as a dword and widened
    // to words by unpacking, which puts cells 0, 1, 4, 5 in one register
    // and 2, 3, 6, 7 in the other; the overlaps are laid out per group of
    // eight cells in the same order, two registers a run of four taps, so
    // that pmaddwd and one hadd leave the eight sums in order.
    void PrepareGatheredAcross(int32_t cells, int32_t taps)
    {
        acrossWide_ = taps > 4;
        const size_t perGroup = acrossWide_ ? 32 : 16;
        gatheredAcross_.assign((size_t(cells) / 8 + 1) * perGroup, 0u);
        for (int32_t c = 0; c < cells; ++c) {
            const int32_t j = c % 8;
            const size_t at = size_t(c / 8) * perGroup + size_t((j % 4) / 2) * 8 +
                              size_t(j / 4) * 4 + size_t(j % 2) * 2;
            for (int32_t half = 0; half < (acrossWide_ ? 2 : 1); ++half) {
                for (int32_t d = 0; d < 2; ++d) {
                    gatheredAcross_[at + size_t(half) * 16 + size_t(d)] =
                        acrossWeights_[size_t(c) * 4 + size_t(half * 2 + d)];
                }
            }
        }
    }

    size_t AcrossIndex(int32_t c, int32_t p) const
    {
        return ((size_t(c / 2) * size_t(acrossPairs_) + size_t(p)) * 2 + size_t(c % 2)) * 4;
    }

    VELORIN_AVX2 void SumBytesAcross(const uint8_t *row, const AxisTable &columns,
                                     uint32_t *out) const
    {
        int32_t c = 0;
        if constexpr (Stored == 1) {
            const auto *weights = reinterpret_cast<const __m256i *>(gatheredAcross_.data());
            const auto *base = reinterpret_cast<const int *>(row);
            const __m256i zero = _mm256_setzero_si256();
            const int step = acrossWide_ ? 4 : 2;
            const bool wide = acrossWide_;
            const int32_t *first = columns.first.data();
            const int32_t end = acrossEnd_;
            // Eight cells from c, each cell's first four bytes a lane of
            // `bytes` (and, wide, the next four of `more`).
            const auto sum = [&](int32_t c, __m256i bytes, __m256i more) VELORIN_AVX2 {
                __m256i low = _mm256_madd_epi16(_mm256_unpacklo_epi8(bytes, zero),
                                                _mm256_loadu_si256(weights));
                __m256i high = _mm256_madd_epi16(_mm256_unpackhi_epi8(bytes, zero),
                                                 _mm256_loadu_si256(weights + 1));
                if (wide) {
                    low = _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_unpacklo_epi8(more, zero),
                                                                  _mm256_loadu_si256(weights + 2)));
                    high =
                        _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_unpackhi_epi8(more, zero),
                                                                 _mm256_loadu_si256(weights + 3)));
                }
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + c),
                                    _mm256_hadd_epi32(low, high));
            };
            const uint8_t *masks = windowedAcross_.data();
            for (; c + 8 <= windowedAcrossEnd_; c += 8, weights += step, masks += 32) {
                const __m256i window = _mm256_inserti128_si256(
                    _mm256_castsi128_si256(
                        _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + first[c]))),
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + first[c + 4])), 1);
                sum(c,
                    _mm256_shuffle_epi8(
                        window, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(masks))),
                    zero);
            }
            for (; c + 8 <= end; c += 8, weights += step) {
                const __m256i index =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(first + c));
                sum(c, _mm256_i32gather_epi32(base, index, 1),
                    wide ? _mm256_i32gather_epi32(base + 1, index, 1) : zero);
            }
        } else {
            switch (acrossPairs_) {
            case 1:
                c = SumCellPairsAcross<1>(row, columns, out);
                break;
            case 2:
                c = SumCellPairsAcross<2>(row, columns, out);
                break;
            case 3:
                c = SumCellPairsAcross<3>(row, columns, out);
                break;
            default:
                c = SumCellPairsAcross<4>(row, columns, out);
                break;
            }
        }
        // The rest a sample at a time.
        for (; c < columns.cells; ++c) {
            const size_t slot = size_t(c);
            const uint8_t *pixel = row + size_t(columns.first[slot]) * Stored;
            const uint32_t *weights = columns.exactWeights.data() + columns.offset[slot];
            for (int k = 0; k < Stored; ++k) {
                uint32_t sum = 0;
                for (int32_t t = 0; t < columns.count[slot]; ++t) {
                    sum += weights[t] * pixel[size_t(t) * Stored + size_t(k)];
                }
                out[slot * Stored + size_t(k)] = sum;
            }
        }
    }

    // The cells before acrossEnd_, two a step, with Pairs pairs of taps;
    // returns the first cell left.
    template <int Pairs>
    VELORIN_AVX2 int32_t SumCellPairsAcross(const uint8_t *row, const AxisTable &columns,
                                            uint32_t *out) const
    {
        __m256i shuffle[Pairs];
        for (int p = 0; p < Pairs; ++p) {
            shuffle[p] = _mm256_broadcastsi128_si256(_mm_loadu_si128(
                reinterpret_cast<const __m128i *>(acrossShuffle_[size_t(p)].data())));
        }
        // Locals, not members: the stores below may alias them as far as
        // the compiler knows.
        const __m256i *w = reinterpret_cast<const __m256i *>(acrossWeights_.data());
        const int32_t *first = columns.first.data();
        const int32_t end = acrossEnd_;
        int32_t c = 0;
        // The blocks of a pair of cells follow one another (AcrossIndex).
        for (; c + 2 <= end; c += 2, w += Pairs) {
            const __m256i bytes = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(
                    reinterpret_cast<const __m128i *>(row + size_t(first[c]) * Stored))),
                _mm_loadu_si128(
                    reinterpret_cast<const __m128i *>(row + size_t(first[c + 1]) * Stored)),
                1);
            __m256i sum =
                _mm256_madd_epi16(_mm256_shuffle_epi8(bytes, shuffle[0]), _mm256_loadu_si256(w));
            for (int p = 1; p < Pairs; ++p) {
                sum =
                    _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_shuffle_epi8(bytes, shuffle[p]),
                                                            _mm256_loadu_si256(w + p)));
            }
            uint32_t *at = out + size_t(c) * Stored;
            if constexpr (Stored == 2) {
                _mm_storel_epi64(reinterpret_cast<__m128i *>(at), _mm256_castsi256_si128(sum));
                _mm_storel_epi64(reinterpret_cast<__m128i *>(at + 2),
                                 _mm256_extracti128_si256(sum, 1));
            } else {
                _mm_storeu_si128(reinterpret_cast<__m128i *>(at), _mm256_castsi256_si128(sum));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(at + Stored),
                                 _mm256_extracti128_si256(sum, 1));
            }
        }
        return c;
    }

    // Cells [cellBegin, cellEnd) across their runs, each cell's lanes to
    // lanes + (c - cellBegin) * Stored; up to one lane past the last cell's
    // may be written.
    VELORIN_AVX2 void SumCells(const uint32_t *sums, int32_t sumsBegin, const AxisTable &columns,
                               int32_t cellBegin, int32_t cellEnd, uint32_t *lanes) const
    {
        const auto single = [&](int32_t c) {
            const size_t slot = size_t(c);
            CellSums(sums + size_t(columns.first[slot] - sumsBegin) * Stored,
                     columns.exactWeights.data() + columns.offset[slot], columns.count[slot],
                     lanes + size_t(c - cellBegin) * Stored);
        };
        int32_t c = cellBegin;
        if (!gatherWeights_.empty()) {
            // Groups start at multiples of kGroupCells, as the layout has
            // them.
            for (; c % kGroupCells != 0 && c < cellEnd; ++c) {
                single(c);
            }
            for (; c + kGroupCells <= cellEnd; c += kGroupCells) {
                GatheredSums(sums, sumsBegin, columns, c, lanes + size_t(c - cellBegin) * Stored);
            }
        }
        if (!paired_.empty()) {
            // Pairs start at even cells, as the layout has them.
            if (c % 2 != 0 && c < cellEnd) {
                single(c++);
            }
            const int32_t pairsEnd = c + (cellEnd - c) / 2 * 2;
            uint32_t *at = lanes + size_t(c - cellBegin) * Stored;
            switch (taps_) {
            case 2:
                PairSums<2>(sums, sumsBegin, c, pairsEnd, at);
                break;
            case 4:
                PairSums<4>(sums, sumsBegin, c, pairsEnd, at);
                break;
            default:
                PairSums<0>(sums, sumsBegin, c, pairsEnd, at);
                break;
            }
            c = pairsEnd;
        }
        for (; c < cellEnd; ++c) {
            single(c);
        }
    }

    // Pixels of one or two lanes take kGroupCells cells at once, their
    // eight lanes gathered from each cell's run, which is padded with zero
    // overlaps to the longest.
    static constexpr int32_t kGroupCells = 8 / (Stored < 3 ? Stored : 8);

    void PrepareGathered(const AxisTable &columns)
    {
        int32_t shortest = 0;
        taps_ = 0;
        for (int32_t c = 0; c < columns.cells; ++c) {
            const int32_t count = columns.count[size_t(c)];
            shortest = c == 0 ? count : std::min(shortest, count);
            taps_ = std::max(taps_, count);
        }
        const size_t groups = size_t(columns.cells + kGroupCells - 1) / kGroupCells;
        gatherWeights_.assign(groups * size_t(taps_) * 8, 0u);
        gatherIndex_.assign(groups * 8, 0);
        for (int32_t c = 0; c < columns.cells; ++c) {
            const size_t group = size_t(c / kGroupCells);
            const int32_t groupFirst = columns.first[group * kGroupCells];
            const uint32_t *weights = columns.exactWeights.data() + columns.offset[size_t(c)];
            for (int k = 0; k < Stored; ++k) {
                const size_t lane = size_t(c % kGroupCells) * Stored + size_t(k);
                gatherIndex_[group * 8 + lane] =
                    (columns.first[size_t(c)] - groupFirst) * Stored + k;
                for (int32_t t = 0; t < columns.count[size_t(c)]; ++t) {
                    gatherWeights_[(group * size_t(taps_) + size_t(t)) * 8 + lane] = weights[t];
                }
            }
        }
        // A padded run reads up to taps - shortest columns past the summed
        // ones.
        padding_ = (size_t(taps_ - shortest) * Stored + 4) * sizeof(uint32_t);
        // Where every group's lanes lie within eight lanes of its first
        // column's (an enlargement's, or a ratio near 1:1), each tap's
        // lanes are one unaligned load permuted, not a gather: the load
        // reads up to eight lanes past the group's last tap.
        windowed_ = std::all_of(gatherIndex_.begin(), gatherIndex_.end(),
                                [](int32_t lane) { return lane < 8; });
        if (windowed_) {
            padding_ = (size_t(taps_) * Stored + 8) * sizeof(uint32_t);
        }
    }

    // kGroupCells cells from c (a multiple of it) across their padded runs,
    // their lanes to out.
    VELORIN_AVX2 void GatheredSums(const uint32_t *sums, int32_t sumsBegin,
                                   const AxisTable &columns, int32_t c, uint32_t *out) const
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out),
                            GatheredSum(sums, sumsBegin, columns, c));
    }
    VELORIN_AVX2 __m256i GatheredSum(const uint32_t *sums, int32_t sumsBegin,
                                     const AxisTable &columns, int32_t c) const
    {
        const size_t group = size_t(c / kGroupCells);
        return GroupSum<0, false>(sums + size_t(columns.first[size_t(c)] - sumsBegin) * Stored,
                                  gatherIndex_.data() + group * 8,
                                  gatherWeights_.data() + group * size_t(taps_) * 8, taps_,
                                  windowed_);
    }

    // A group's eight lanes across its padded runs, from its first
    // column's sums (run), each lane's first sum (index, from run's) and
    // the taps' overlaps (Shifted: their powers of two); Taps is the runs'
    // length where known (else 0 for taps).
    template <int Taps, bool Shifted>
    VELORIN_AVX2 static __m256i GroupSum(const uint32_t *run, const int32_t *index,
                                         const uint32_t *weights, int32_t taps, bool windowed)
    {
        if constexpr (Taps != 0) {
            taps = Taps;
        }
        const auto *base = reinterpret_cast<const int *>(run);
        __m256i lanes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(index));
        const auto weight = [&](int32_t t) VELORIN_AVX2 {
            return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(weights + size_t(t) * 8));
        };
        __m256i sum = _mm256_setzero_si256();
        if (windowed) {
            for (int32_t t = 0; t < taps; ++t) {
                const __m256i column = _mm256_permutevar8x32_epi32(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(base + t * Stored)),
                    lanes);
                sum = _mm256_add_epi32(sum, Times<Shifted>(column, weight(t)));
            }
            return sum;
        }
        const __m256i step = _mm256_set1_epi32(Stored);
        for (int32_t t = 0; t < taps; ++t) {
            const __m256i column = _mm256_i32gather_epi32(base, lanes, 4);
            sum = _mm256_add_epi32(sum, Times<Shifted>(column, weight(t)));
            lanes = _mm256_add_epi32(lanes, step);
        }
        return sum;
    }

    // Bytes without the sRGB table take two rows a step through pmaddwd,
    // whose 16-bit factors are signed: overlaps below 2^15 only.
    static constexpr bool kPairsRows = sizeof(Sample) == 1 && !Srgb;

    static bool PairableWeights(const uint32_t *weights, int32_t count)
    {
        if (count < 2) {
            return false;
        }
        for (int32_t k = 0; k < count; ++k) {
            if (weights[k] >= 32768) {
                return false;
            }
        }
        return true;
    }

    // Rows in pairs whose two overlaps add up to at most 128 give pair
    // sums below 255 * 128 < 2^15: the pair's bytes side by side are then
    // multiplied and added in 16-bit lanes by pmaddubsw (unsigned bytes
    // times signed bytes, so every overlap below 2^7, an odd last row
    // paired with itself at overlap 0).  The 16-bit lanes add pairs while
    // their overlaps total at most 257 (255 * 257 < 2^16, read unsigned),
    // then widen into the 32-bit sums.  Returns 0 where the batch does not
    // suit, else the bit of each pair after which the lanes widen (the
    // last one's always set).
    static uint32_t NarrowFlushes(const uint32_t *weights, int32_t count)
    {
        uint32_t flushes = 0, held = 0;
        for (int32_t k = 0; k < count; k += 2) {
            const uint32_t pair = weights[k] + (k + 1 < count ? weights[k + 1] : 0);
            if (weights[k] > 127 || pair > 128) {
                return 0;
            }
            if (k > 0 && held + pair > 257) {
                flushes |= 1u << (k / 2 - 1);
                held = 0;
            }
            held += pair;
        }
        return flushes | 1u << ((count + 1) / 2 - 1);
    }

    // The narrow pairs for a batch of Pairs pairs of rows, the count known
    // to the loop so that it unrolls and keeps the overlaps in registers.
    // Sixteen: into 16-bit sums (sums16_), the batch's overlaps adding up
    // to less than 128.
    template <bool Sixteen = false>
    VELORIN_AVX2 static size_t AddNarrowRowPairs(const uint8_t *const *at, const uint32_t *weights,
                                                 int32_t count, uint32_t flushes, size_t n,
                                                 bool first, void *sums)
    {
        switch ((count + 1) / 2) {
        case 1:
            return AddNarrowPairs<1, Sixteen>(at, weights, count, flushes, n, first, sums);
        case 2:
            return AddNarrowPairs<2, Sixteen>(at, weights, count, flushes, n, first, sums);
        case 3:
            return AddNarrowPairs<3, Sixteen>(at, weights, count, flushes, n, first, sums);
        case 4:
            return AddNarrowPairs<4, Sixteen>(at, weights, count, flushes, n, first, sums);
        default:
            return AddNarrowPairs<kRowBatch / 2, Sixteen>(at, weights, count, flushes, n, first,
                                                          sums);
        }
    }

    // Pairs is the batch's pairs where it is 1 to 4, else the most a batch
    // has (the pairs past the batch's skipped).
    template <int Pairs, bool Sixteen>
    VELORIN_AVX2 static size_t AddNarrowPairs(const uint8_t *const *at, const uint32_t *weights,
                                              int32_t count, uint32_t flushes, size_t n, bool first,
                                              void *sumsIn)
    {
        auto *sums = static_cast<uint32_t *>(sumsIn);
        constexpr bool kKnown = Pairs < kRowBatch / 2;
        const int32_t pairs = kKnown ? Pairs : (count + 1) / 2;
        __m256i pair[Pairs];
        const uint8_t *row0[Pairs], *row1[Pairs];
        for (int32_t p = 0; p < pairs; ++p) {
            const int32_t k = 2 * p;
            const bool odd = k + 1 == count;
            const uint32_t next = odd ? 0 : weights[k + 1];
            pair[p] = _mm256_set1_epi16(int16_t(weights[k] | next << 8));
            row0[p] = at[k];
            row1[p] = at[odd ? k : k + 1];
        }
        size_t i = 0;
        for (; i + 32 <= n; i += 32) {
            __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
            if constexpr (!Sixteen) {
                s0 = Start(sums, first, i), s1 = Start(sums, first, i + 8),
                s2 = Start(sums, first, i + 16), s3 = Start(sums, first, i + 24);
            }
            // Samples 0-7 and 16-23 in one, 8-15 and 24-31 in the other,
            // as the unpacking leaves them.
            __m256i low = _mm256_setzero_si256(), high = _mm256_setzero_si256();
#pragma GCC unroll 8
            for (int32_t p = 0; p < (kKnown ? Pairs : pairs); ++p) {
                const __m256i a =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row0[p] + i));
                const __m256i b =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row1[p] + i));
                low = _mm256_add_epi16(low,
                                       _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), pair[p]));
                high = _mm256_add_epi16(high,
                                        _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), pair[p]));
                if (!Sixteen && (flushes >> p & 1)) {
                    s0 = _mm256_add_epi32(s0, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(low)));
                    s1 = _mm256_add_epi32(s1, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(high)));
                    s2 = _mm256_add_epi32(s2,
                                          _mm256_cvtepu16_epi32(_mm256_extracti128_si256(low, 1)));
                    s3 = _mm256_add_epi32(s3,
                                          _mm256_cvtepu16_epi32(_mm256_extracti128_si256(high, 1)));
                    low = _mm256_setzero_si256();
                    high = _mm256_setzero_si256();
                }
            }
            if constexpr (Sixteen) {
                auto *words = reinterpret_cast<__m256i *>(static_cast<uint16_t *>(sumsIn) + i);
                __m256i ordered[2] = {_mm256_permute2x128_si256(low, high, 0x20),
                                      _mm256_permute2x128_si256(low, high, 0x31)};
                for (int h = 0; h < 2; ++h) {
                    if (!first) {
                        ordered[h] = _mm256_add_epi16(ordered[h], _mm256_loadu_si256(words + h));
                    }
                    _mm256_storeu_si256(words + h, ordered[h]);
                }
            } else {
                Store(sums, i, s0);
                Store(sums, i + 8, s1);
                Store(sums, i + 16, s2);
                Store(sums, i + 24, s3);
            }
        }
        return i;
    }

    // The vertical pass over whole steps of 32 samples, rows taken in
    // pairs (an odd last one alone); returns the samples done.
    VELORIN_AVX2 static size_t AddRowPairs(const uint8_t *const *at, const uint32_t *weights,
                                           int32_t count, size_t n, bool first, uint32_t *sums)
    {
        __m256i pair[kRowBatch / 2];
        for (int32_t k = 0; k + 1 < count; k += 2) {
            pair[k / 2] = _mm256_set1_epi32(int32_t(weights[k] | weights[k + 1] << 16));
        }
        const __m256i last = _mm256_set1_epi32(int32_t(weights[count - 1]));
        size_t i = 0;
        for (; i + 32 <= n; i += 32) {
            __m256i s0 = Start(sums, first, i), s1 = Start(sums, first, i + 8),
                    s2 = Start(sums, first, i + 16), s3 = Start(sums, first, i + 24);
            int32_t k = 0;
            for (; k + 1 < count; k += 2) {
                const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at[k] + i));
                const __m256i b =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at[k + 1] + i));
                // Bytes a0 b0 a1 b1 ... of each 128-bit half, as words.
                const __m256i low = _mm256_unpacklo_epi8(a, b), high = _mm256_unpackhi_epi8(a, b);
                const __m256i w = pair[k / 2];
                s0 = _mm256_add_epi32(
                    s0, _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(low)), w));
                s1 = _mm256_add_epi32(
                    s1, _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(high)), w));
                s2 = _mm256_add_epi32(
                    s2,
                    _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(low, 1)), w));
                s3 = _mm256_add_epi32(
                    s3,
                    _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(high, 1)), w));
            }
            if (k < count) {
                s0 = _mm256_add_epi32(s0, _mm256_mullo_epi32(Bytes8(at[k] + i), last));
                s1 = _mm256_add_epi32(s1, _mm256_mullo_epi32(Bytes8(at[k] + i + 8), last));
                s2 = _mm256_add_epi32(s2, _mm256_mullo_epi32(Bytes8(at[k] + i + 16), last));
                s3 = _mm256_add_epi32(s3, _mm256_mullo_epi32(Bytes8(at[k] + i + 24), last));
            }
            Store(sums, i, s0);
            Store(sums, i + 8, s1);
            Store(sums, i + 16, s2);
            Store(sums, i + 24, s3);
        }
        return i;
    }

    VELORIN_AVX2 static __m256i Bytes8(const uint8_t *at)
    {
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(at)));
    }

    VELORIN_AVX2 static __m256i Start(const uint32_t *sums, bool first, size_t i)
    {
        return first ? _mm256_setzero_si256()
                     : _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sums + i));
    }
    VELORIN_AVX2 static void Store(uint32_t *sums, size_t i, __m256i sum)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(sums + i), sum);
    }

    VELORIN_AVX2 __m256i Values(const uint8_t *at, size_t i) const
    {
        __m256i v;
        if constexpr (sizeof(Sample) == 1) {
            v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(at + i)));
        } else {
            v = _mm256_cvtepu16_epi32(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 2 * i)));
        }
        if constexpr (Srgb) {
            const __m256i linear =
                _mm256_i32gather_epi32(reinterpret_cast<const int *>(round_.LinearValues()), v, 4);
            v = _mm256_blend_epi32(linear, v, AlphaLanes());
        }
        return v;
    }

    // One cell's sums across its run, in the lanes of one column.
    VELORIN_AVX2 static void CellSums(const uint32_t *run, const uint32_t *weights, int32_t count,
                                      uint32_t *out)
    {
        if constexpr (Stored >= 3) {
            __m128i sum = _mm_setzero_si128();
            for (int32_t t = 0; t < count; ++t) {
                const __m128i column =
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(run + size_t(t) * Stored));
                sum = _mm_add_epi32(sum,
                                    _mm_mullo_epi32(column, _mm_set1_epi32(int32_t(weights[t]))));
            }
            alignas(16) uint32_t four[4];
            _mm_store_si128(reinterpret_cast<__m128i *>(four), sum);
            std::memcpy(out, four, sizeof(uint32_t) * Stored);
        } else {
            uint32_t sum[Stored] = {};
            for (int32_t t = 0; t < count; ++t) {
                for (int k = 0; k < Stored; ++k) {
                    sum[k] += weights[t] * run[size_t(t) * Stored + size_t(k)];
                }
            }
            std::memcpy(out, sum, sizeof sum);
        }
    }

    // Two cells' sums across their padded runs, c even: cell c's lanes to
    // out, cell c + 1's right after (the first store's fourth lane, for
    // three lanes, is overwritten by the second).
    // Pairs of cells [c, end) (c even) across their padded runs, each
    // pair's lanes to out on: cell c's, then cell c + 1's right after (the
    // first store's fourth lane, for three lanes, is overwritten by the
    // second).  Taps is the padded runs' length (even) where it is 2 or
    // 4, else 0 for taps_.
    template <int Taps>
    VELORIN_AVX2 void PairSums(const uint32_t *sums, int32_t sumsBegin, int32_t c, int32_t end,
                               uint32_t *out) const
    {
        const int32_t stride = taps_ * 8;  // the layout's, which Taps may pass
        const uint32_t *weights = paired_.data() + size_t(c / 2) * size_t(stride);
        const size_t *runs = runLanes_.data();
        const size_t from = size_t(sumsBegin) * Stored;
        for (; c < end; c += 2, weights += stride, out += 2 * Stored) {
            const __m256i sum = PairSum<Taps, false>(sums, from, runs, c, weights, taps_);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm256_castsi256_si128(sum));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + Stored),
                             _mm256_extracti128_si256(sum, 1));
        }
    }

    // Cells c and c + 1's sums across their padded runs, one a half;
    // runs[c] is cell c's first column's first lane, and `from` that of
    // the first column summed.
    template <int Taps, bool Shifted>
    VELORIN_AVX2 static __m256i PairSum(const uint32_t *sums, size_t from, const size_t *runs,
                                        int32_t c, const uint32_t *weights, int32_t taps)
    {
        if constexpr (Taps != 0) {
            taps = Taps;
        }
        const uint32_t *run0 = sums + (runs[c] - from);
        const uint32_t *run1 = sums + (runs[c + 1] - from);
        // Two sums, so that one tap's addition need not wait for the last.
        __m256i sum = PairTap<Shifted>(run0, run1, weights, 0), other = _mm256_setzero_si256();
        int32_t t = 1;
        for (; t + 2 <= taps; t += 2) {
            other = _mm256_add_epi32(other, PairTap<Shifted>(run0, run1, weights, t));
            sum = _mm256_add_epi32(sum, PairTap<Shifted>(run0, run1, weights, t + 1));
        }
        if (t < taps) {
            other = _mm256_add_epi32(other, PairTap<Shifted>(run0, run1, weights, t));
        }
        return _mm256_add_epi32(sum, other);
    }

    // Lanes times overlaps, or shifted by their powers of two.
    template <bool Shifted>
    VELORIN_AVX2 static __m256i Times(__m256i lanes, __m256i weights)
    {
        return Shifted ? _mm256_sllv_epi32(lanes, weights) : _mm256_mullo_epi32(lanes, weights);
    }

    // Tap t of two cells' runs times their overlaps.
    template <bool Shifted>
    VELORIN_AVX2 static __m256i PairTap(const uint32_t *run0, const uint32_t *run1,
                                        const uint32_t *weights, int32_t t)
    {
        const __m256i column = _mm256_inserti128_si256(
            _mm256_castsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(run0 + size_t(t) * Stored))),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(run1 + size_t(t) * Stored)), 1);
        const __m256i w =
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(weights + 8 * size_t(t)));
        return Times<Shifted>(column, w);
    }

    // What finishing lanes takes, had once a call: the loops that finish
    // store bytes, which may be any object's as far as the compiler
    // knows, so that members read in them are read again every step.
    struct Finishing {
        __m256i bias;        // the rounding's
        __m256i multiplier;  // TotalDivider32's
        __m256i kept;        // RGBX's fourth lanes 0
        // Shifts by a vector of counts, one instruction where a count in a
        // register takes two:
        __m256i halve;  // 1, or 0 where T is 1
        __m256i shift;  // Shift - 1, or 0 where T is 1
    };

    // Lanes past Channels (RGBX's fourth) are written 0: Stored is 4
    // there, so they fall on the same lanes of every step of eight.
    static constexpr int32_t Kept(int j)
    {
        return j % Stored < Channels ? -1 : 0;
    }

    VELORIN_AVX2 Finishing Finisher() const
    {
        // T = 1 has multiplier 0: t is 0, and n stays n through shifts of 0.
        const int shift = divider32_.Shift();
        return {_mm256_set1_epi32(int32_t(round_.Bias())),
                _mm256_set1_epi32(int32_t(divider32_.Multiplier())),
                _mm256_setr_epi32(Kept(0), Kept(1), Kept(2), Kept(3), Kept(4), Kept(5), Kept(6),
                                  Kept(7)),
                _mm256_set1_epi32(shift == 0 ? 0 : 1), _mm256_set1_epi32(std::max(shift - 1, 0))};
    }

    // Eight lanes' quotients by T after the rounding's bias (sums plus
    // bias below 2^32, TotalDivider32), RGBX's fourth 0.
    VELORIN_AVX2 static __m256i Finished(const Finishing &f, __m256i sum)
    {
        const __m256i n = _mm256_add_epi32(sum, f.bias);
        const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(n, f.multiplier), 32);
        const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(n, 32), f.multiplier);
        const __m256i t = _mm256_blend_epi32(even, odd, 0xAA);
        const __m256i q = _mm256_add_epi32(t, _mm256_srlv_epi32(_mm256_sub_epi32(n, t), f.halve));
        return _mm256_and_si256(_mm256_srlv_epi32(q, f.shift), f.kept);
    }

    VELORIN_AVX2 void FinishLanes(uint32_t *lanes, int32_t n, uint8_t *out) const
    {
        alignas(32) uint32_t values[kBatch * Stored + 16];
        std::fill_n(lanes + n, 8, 0u);  // the last step's lanes past n
        const Finishing finishing = Finisher();
        for (int32_t i = 0; i < n; i += 8) {
            const __m256i sum = _mm256_load_si256(reinterpret_cast<const __m256i *>(lanes + i));
            _mm256_store_si256(reinterpret_cast<__m256i *>(values + i), Finished(finishing, sum));
        }
        StoreSamples(values, n, out);
        EncodeSrgbLanes(lanes, n, out);
    }

    // Sixteen samples from two registers of lanes each below 2^16 (2^8
    // for bytes).
    VELORIN_AVX2 static void StoreSixteen(__m256i first, __m256i second, uint8_t *out)
    {
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(first, second), 0xD8);
        if constexpr (sizeof(Sample) == 1) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                             _mm_packus_epi16(_mm256_castsi256_si128(words),
                                              _mm256_extracti128_si256(words, 1)));
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), words);
        }
    }

    // Samples from lanes each below 2^16 (2^8 for bytes), sixteen a step.
    VELORIN_AVX2 static void StoreSamples(const uint32_t *values, int32_t n, uint8_t *out)
    {
        int32_t i = 0;
        for (; i + 16 <= n; i += 16) {
            StoreSixteen(_mm256_load_si256(reinterpret_cast<const __m256i *>(values + i)),
                         _mm256_load_si256(reinterpret_cast<const __m256i *>(values + i + 8)),
                         out + size_t(i) * sizeof(Sample));
        }
        for (; i < n; ++i) {
            const auto sample = Sample(values[i]);
            std::memcpy(out + size_t(i) * sizeof(Sample), &sample, sizeof sample);
        }
    }

    int32_t taps_ = 0;
    std::vector<uint32_t> paired_;  // per pair of cells and tap: each overlap four times
    std::vector<size_t> runLanes_;  // per cell: its first column's first lane
    std::vector<uint32_t> shifts_;  // paired_ or gatherWeights_ as powers of two, where all are
    std::vector<uint32_t> gatherWeights_;  // per group of cells and tap: eight lanes' overlaps
    bool narrow_ = false;                  // PrepareNarrowColumns's
    bool sums16_ = false;                  // and whether the vertical sums are 16-bit
    int32_t narrowTaps_ = 8;               // one lane: the runs' length, 4 or 8
    mutable std::once_flag narrowLaid_;
    mutable std::vector<int16_t> narrowColumns_;  // one lane
    mutable std::vector<uint32_t> narrowPaired_;  // three and four lanes
    std::vector<uint32_t> acrossWeights_;         // empty where bytes are not summed across
    std::vector<uint32_t>
        gatheredAcross_;       // one lane: per group of eight cells (PrepareGatheredAcross)
    bool acrossWide_ = false;  // one lane: runs past four taps
    // One lane: per group of eight cells, the shuffle of a pair of loads
    // (PrepareWindowedAcross), for the cells before the end.
    std::vector<uint8_t> windowedAcross_;
    int32_t windowedAcrossEnd_ = 0;
    std::array<std::array<uint8_t, 16>, 4> acrossShuffle_{};
    int32_t acrossPairs_ = 0;
    int32_t acrossEnd_ = 0;             // cells before it read whole vectors inside the row
    std::vector<int32_t> gatherIndex_;  // per group: each lane's first sum, from the group's
    bool windowed_ = false;             // every group's lanes within eight of its first
    size_t padding_ = 4 * sizeof(uint32_t);
};

}  // namespace

std::unique_ptr<CellAverager> Avx2ExactAverager(const PixelFormat &format,
                                                const AveragingRules &rules, uint64_t total)
{
    return exact::Exact32Averager<exact::Exact32Family<ExactAvx2>>(format, rules, total);
}

}  // namespace velorin::kernel
