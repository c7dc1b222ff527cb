// The passes of the typed kernel: the portable ones, one module per pixel
// type (typed_<type>_scalar.cpp, all from typed_passes_scalar.h), and the
// vector ones, one file per instruction set (typed_passes_<set>.cpp, the
// AVX2 and AVX-512 ones from typed_passes_avx2.h).  The driver (typed_scale.cpp)
// and the stream (typed_stream.cpp) know only this interface: they walk
// the axis tables, and a CellAverager does the arithmetic of one format.
#ifndef VELORIN_KERNEL_TYPED_PASSES_H
#define VELORIN_KERNEL_TYPED_PASSES_H

#include <velorin/kernel/area_scale.h>
#include <velorin/kernel/pixel_format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "axis_table.h"

namespace velorin::kernel {

// Largest size of one cell's running sums (four channels of 128 bits).
constexpr size_t kCellSumBytes = 64;

// Rows the vertical pass takes at once at most.
constexpr int32_t kRowBatch = 16;

class CellAverager {
public:
    virtual ~CellAverager() = default;

    // Bytes of vertical sums one source column takes.  Sums are 2-, 4- or
    // 8-byte words; the buffers given to the passes are 8-byte aligned.
    virtual size_t SumBytesPerColumn() const = 0;

    // Vertical pass: for source columns [begin, end) of one row (row points
    // at the row's first pixel), sums[x - begin] = (first ? 0 : sums[x -
    // begin]) + weight * v(x).  weight is an overlap in 1/256 units, never 0.
    virtual void AddRow(const uint8_t *row, uint32_t weight, int32_t begin, int32_t end, bool first,
                        void *sums) const = 0;

    // The same for `count` rows (at most kRowBatch) at once, added in the
    // order given: sums = (first ? 0 : sums) + w0 * v(rows[0]) + w1 *
    // v(rows[1]) + ..., so that the sums are loaded and stored once.
    virtual void AddRows(const uint8_t *const *rows, const uint32_t *weights, int32_t count,
                         int32_t begin, int32_t end, bool first, void *sums) const
    {
        for (int32_t k = 0; k < count; ++k) {
            AddRow(rows[k], weights[k], begin, end, first && k == 0, sums);
        }
    }

    // Horizontal pass and rounding: cells [cellBegin, cellEnd) of columns,
    // whose runs lie inside the summed columns starting at sumsBegin;
    // writes their pixels from out on.
    virtual void FinishCells(const void *sums, int32_t sumsBegin, const AxisTable &columns,
                             int32_t cellBegin, int32_t cellEnd, uint8_t *out) const = 0;

    // For one cell wider than a strip: adds the part of its run inside
    // [begin, end) (summed columns from sumsBegin) to its running sums
    // (set to 0 first when first), in increasing column order.
    virtual void SumCellPart(const void *sums, int32_t sumsBegin, const AxisTable &columns,
                             int32_t cell, int32_t begin, int32_t end, bool first,
                             void *cellSums) const = 0;
    // Rounds a cell's running sums into its pixel.
    virtual void FinishCell(const void *cellSums, uint8_t *out) const = 0;

    // Called once, before any pass, with the columns FinishCells will be
    // given: passes may lay the overlaps out in a form of their own.
    virtual void Prepare(const AxisTable &columns) { (void)columns; }

    // Bytes past the last summed column that a buffer of vertical sums must
    // keep readable for FinishCells (known after Prepare): a vector pass may
    // load a whole register where a pixel has fewer lanes, or run over a
    // few columns past a cell's run with weight 0 (PadColumnWeights), and
    // ignores what it reads there.
    virtual size_t SumPaddingBytes() const { return 0; }

    // The instruction set whose passes these are (Route::Scalar for the
    // portable ones).
    virtual Route PassesRoute() const { return Route::Scalar; }

    // The passes the other way round, where an averager has them (RowsLast)
    // and its sums do not depend on the order they are added in: each
    // source row summed across every cell's run of columns, and rows of
    // such cell sums then weighted and finished.  A source row that serves
    // two destination rows, as in an enlargement, is then summed across
    // once, not twice at full width.
    // Whether the rows-last order is had and pays for an image of these
    // tables (known after Prepare).
    virtual bool PrefersRowsLast(const AxisTable &columns, const AxisTable &rows) const
    {
        (void)columns, (void)rows;
        return false;
    }
    // Bytes of one cell's sums in a row of them, and bytes such a row
    // keeps readable past its last cell.
    virtual size_t RowCellBytes() const { return 0; }
    virtual size_t RowCellPaddingBytes() const { return 0; }
    // Every cell of columns (a whole-row table) from source row `row`:
    // scratch holds vertical sums of the row's columns (SumBytesPerColumn
    // each, plus SumPaddingBytes), cellSums gets the cells' sums.
    virtual void SumRowCells(const uint8_t *row, const AxisTable &columns, void *scratch,
                             void *cellSums) const
    {
        (void)row, (void)columns, (void)scratch, (void)cellSums;
    }
    // The pixels of `cells` cells from `count` rows of cell sums (at most
    // kRowBatch) and the rows' overlaps.
    virtual void FinishRowCells(const void *const *cellRows, const uint32_t *weights, int32_t count,
                                int32_t cells, uint8_t *out) const
    {
        (void)cellRows, (void)weights, (void)count, (void)cells, (void)out;
    }
};

// The part of cell `cell`'s run inside the summed columns [begin, end), as
// SumCellPart takes it: its first column, how many, and where their
// overlaps start in the table (count 0 when the two do not meet).
struct RunPart {
    int32_t from;
    int32_t count;
    size_t weightAt;
};

inline RunPart PartOfRun(const AxisTable &columns, int32_t cell, int32_t begin, int32_t end)
{
    const size_t slot = size_t(cell);
    const int32_t runBegin = columns.first[slot];
    const int32_t from = std::max(begin, runBegin);
    const int32_t to = std::min(end, runBegin + columns.count[slot]);
    return {from, std::max(to - from, 0), columns.offset[slot] + size_t(from - runBegin)};
}

// The portable vertical pass over pixels of Stored samples, the first
// Channels summed: sums[k] = (First ? 0 : sums[k]) + term(k, sample,
// alpha) for each pixel of columns [begin, end), alpha being the pixel's
// sample kAlpha (loaded where kAlpha >= 0).  The first row's sums are
// 0 + term, not term: for floats that turns -0 into +0, as the reference's
// sums do.
template <bool First, class Sample, int Stored, int Channels, int kAlpha, class Sum, class Term>
void AddRowOfPixels(const uint8_t *row, int32_t begin, int32_t end, Sum *sums, Term term)
{
    const auto load = [](const uint8_t *at, size_t i) {
        Sample value;
        std::memcpy(&value, at + i * sizeof(Sample), sizeof value);
        return value;
    };
    const uint8_t *pixel = row + size_t(begin) * Stored * sizeof(Sample);
    for (int32_t x = begin; x < end; ++x) {
        Sample alpha{};
        if constexpr (kAlpha >= 0) {
            alpha = load(pixel, size_t(kAlpha));
        }
        for (int k = 0; k < Channels; ++k) {
            sums[k] = (First ? Sum(0) : sums[k]) + term(k, load(pixel, size_t(k)), alpha);
        }
        pixel += Stored * sizeof(Sample);
        sums += Channels;
    }
}

// The same with the first row's case chosen once a row, so that each loop
// body is fixed.
template <class Sample, int Stored, int Channels, int kAlpha, class Sum, class Term>
void AddRowOfPixels(const uint8_t *row, int32_t begin, int32_t end, bool first, Sum *sums,
                    Term term)
{
    if (first) {
        AddRowOfPixels<true, Sample, Stored, Channels, kAlpha>(row, begin, end, sums, term);
    } else {
        AddRowOfPixels<false, Sample, Stored, Channels, kAlpha>(row, begin, end, sums, term);
    }
}

// The horizontal overlaps laid out for passes that take every cell's run
// at one length: each cell's overlaps, converted, then zeros up to the
// longest run's length rounded up to a multiple of `multiple`, cell after
// cell.  The padded taps read sums outside the run, which the passes must
// multiply by 0 (integers) or mask (floats, whose garbage may be NaN).
// Runs along an axis differ in length by a column or two, so the padding
// is small.
struct PaddedColumns {
    int32_t taps;         // every run's length once padded
    size_t paddingBytes;  // how far a padded run, and one column more for a
                          // wide load, may read past the summed columns
};

template <class Weight, class Convert>
PaddedColumns PadColumnWeights(const AxisTable &columns, size_t columnBytes, int32_t multiple,
                               std::vector<Weight> &padded, Convert convert)
{
    int32_t taps = 0, shortest = 0;
    for (int32_t c = 0; c < columns.cells; ++c) {
        const int32_t count = columns.count[size_t(c)];
        shortest = c == 0 ? count : std::min(shortest, count);
        taps = std::max(taps, count);
    }
    taps = (taps + multiple - 1) / multiple * multiple;
    padded.assign(size_t(columns.cells) * size_t(taps), Weight(0));
    for (int32_t c = 0; c < columns.cells; ++c) {
        const uint16_t *weights = columns.weights.data() + columns.offset[size_t(c)];
        for (int32_t t = 0; t < columns.count[size_t(c)]; ++t) {
            padded[size_t(c) * size_t(taps) + size_t(t)] = convert(weights[t]);
        }
    }
    return {taps, size_t(taps - shortest + 1) * columnBytes};
}

// The precision a call of these sizes runs at.  Where the exact overlaps
// of both axes are the Fixed256 ones divided by 256 / a
// (ExactAxis::MatchesFixed256), a cell's Fixed256 weights are its exact
// ones times k = 65536 / T, and its Fixed256 total 65536 is k * T.  Every
// integer quotient then has k on both sides (S / T, (2 S + T) / 2 T, C / A,
// the sRGB mean S * 2^16 / T), and since 256 / a and k are powers of two,
// the float sums, whose Fixed256 weights are the exact ones over a per
// axis, are the exact sums over T to the last bit (no term comes near
// double's range ends), which is what the exact call's one division by T
// gives.  So such exact calls take the Fixed256 passes, the 8-bit kernel
// included: the same bytes, at their speed.
inline AveragingRules RulesToRun(const AveragingRules &rules, int64_t srcWidth, int64_t srcHeight,
                                 int64_t dstWidth, int64_t dstHeight)
{
    AveragingRules run = rules;
    if (rules.precision == Precision::Exact && ExactAxis(srcWidth, dstWidth).MatchesFixed256() &&
        ExactAxis(srcHeight, dstHeight).MatchesFixed256()) {
        run.precision = Precision::Fixed256;
    }
    return run;
}

// The portable passes of each pixel type (typed_u8_scalar.cpp, ...), and
// their exact forms for a cell total T (typed_passes_exact.h).
std::unique_ptr<CellAverager> ScalarAveragerU8(Layout layout, const AveragingRules &rules);
std::unique_ptr<CellAverager> ScalarAveragerU16(Layout layout, const AveragingRules &rules);
std::unique_ptr<CellAverager> ScalarAveragerF32(Layout layout, const AveragingRules &rules);
std::unique_ptr<CellAverager> ExactAveragerU8(Layout layout, const AveragingRules &rules,
                                              uint64_t total);
std::unique_ptr<CellAverager> ExactAveragerU16(Layout layout, const AveragingRules &rules,
                                               uint64_t total);
std::unique_ptr<CellAverager> ExactAveragerF32(Layout layout, const AveragingRules &rules,
                                               uint64_t total);

// The vector passes of a format (typed_passes_sse2.cpp,
// typed_passes_avx2.cpp), or null where the route has none for it; on
// processors without the x86 routes, always null.
std::unique_ptr<CellAverager> Sse2Averager(const PixelFormat &format, const AveragingRules &rules);
std::unique_ptr<CellAverager> Avx2Averager(const PixelFormat &format, const AveragingRules &rules);
// The AVX-512 route (typed_passes_avx512.cpp): the AVX2 passes with
// AVX-512 forms of the steps where they pay; null where the AVX2 route has
// none.
std::unique_ptr<CellAverager> Avx512Averager(const PixelFormat &format,
                                             const AveragingRules &rules);
// The NEON route (typed_passes_neon.cpp, AArch64 builds only): what the
// SSE2 route takes, or null.
std::unique_ptr<CellAverager> NeonAverager(const PixelFormat &format, const AveragingRules &rules);
// Its exact passes (typed_exact_neon.cpp) at cell total T: integers not
// weighted, sums below 2^32; else null.
std::unique_ptr<CellAverager> NeonExactAverager(const PixelFormat &format,
                                                const AveragingRules &rules, uint64_t total);

// The exact AVX2 passes (typed_exact_avx2.cpp) of a format at cell total
// T, where they take it (integers not weighted, sums below 2^32), else
// null; on processors without the x86 routes, always null.
std::unique_ptr<CellAverager> Avx2ExactAverager(const PixelFormat &format,
                                                const AveragingRules &rules, uint64_t total);

// The passes for a format on a route (routes without passes of their own
// for a format use the portable ones; a route this processor cannot run
// gets the portable ones).  For the exact precision, total is the cell
// total T of the image (exact_axis.h), unused for Fixed256.  Exact passes
// exist in portable form; on the AVX2 and AVX-512 routes in AVX2 form for
// integers not weighted whose sums fit 32 bits, and on the NEON route in
// NEON form for the same; every other exact case
// (SSE2, floats, weighting, larger sums) runs the portable ones: the
// reference's bytes, at the portable passes' speed.
std::unique_ptr<CellAverager> AveragerFor(const PixelFormat &format, const AveragingRules &rules,
                                          Route route, uint64_t total = 0);

// Which averager of one family of passes serves a layout and rules.  A
// family is a class with
//
//   template <class Sample, int Channels, int Stored, bool Alpha,
//             bool Weighted, bool Srgb>
//   static std::unique_ptr<CellAverager> Make(const Setup &setup);
//   template <class Sample, bool Weighted, bool Srgb>
//   static constexpr bool Takes();  // whether it has passes for these
//
// The answer is null for a combination no family takes (weighting needs
// alpha, the fourth-byte form is 8-bit only, floats have no sRGB) and for
// one this family does not (its caller then takes the portable passes).
// Premultiplied data is averaged as straight.  Setup is what Make takes:
// the rounding rule for the Fixed256 passes, exact::Setup for the exact.
template <class Family, class Sample, bool Weighted, bool Srgb, class Setup>
std::unique_ptr<CellAverager> FamilyAverager(Layout layout, const Setup &setup)
{
    if constexpr (!Family::template Takes<Sample, Weighted, Srgb>()) {
        return nullptr;
    } else {
        switch (layout) {
        case Layout::GreyAlpha:
            return Family::template Make<Sample, 2, 2, true, Weighted, Srgb>(setup);
        case Layout::Rgba:
            return Family::template Make<Sample, 4, 4, true, Weighted, Srgb>(setup);
        case Layout::Grey:
            if constexpr (!Weighted) {
                return Family::template Make<Sample, 1, 1, false, false, Srgb>(setup);
            }
            break;
        case Layout::Rgb:
            if constexpr (!Weighted) {
                return Family::template Make<Sample, 3, 3, false, false, Srgb>(setup);
            }
            break;
        case Layout::Rgbx:
            if constexpr (!Weighted && sizeof(Sample) == 1) {
                return Family::template Make<Sample, 3, 4, false, false, Srgb>(setup);
            }
            break;
        }
        return nullptr;
    }
}

template <class Family, class Sample, class Setup>
std::unique_ptr<CellAverager> FamilyAverager(Layout layout, const AveragingRules &rules,
                                             const Setup &setup)
{
    const bool weighted = rules.alpha == AlphaRule::Weighted;
    const bool srgb = rules.transfer == Transfer::Srgb;
    if constexpr (std::is_floating_point_v<Sample>) {
        if (srgb) {
            return nullptr;
        }
        return weighted ? FamilyAverager<Family, Sample, true, false>(layout, setup)
                        : FamilyAverager<Family, Sample, false, false>(layout, setup);
    } else {
        if (weighted) {
            return srgb ? FamilyAverager<Family, Sample, true, true>(layout, setup)
                        : FamilyAverager<Family, Sample, true, false>(layout, setup);
        }
        return srgb ? FamilyAverager<Family, Sample, false, true>(layout, setup)
                    : FamilyAverager<Family, Sample, false, false>(layout, setup);
    }
}

template <class Family, class Sample>
std::unique_ptr<CellAverager> FamilyAverager(Layout layout, const AveragingRules &rules)
{
    return FamilyAverager<Family, Sample>(layout, rules, rules.rounding);
}

template <class Family>
std::unique_ptr<CellAverager> FamilyAverager(const PixelFormat &format, const AveragingRules &rules)
{
    switch (format.type) {
    case ChannelType::UInt8:
        return FamilyAverager<Family, uint8_t>(format.layout, rules);
    case ChannelType::UInt16:
        return FamilyAverager<Family, uint16_t>(format.layout, rules);
    case ChannelType::Float32:
        return FamilyAverager<Family, float>(format.layout, rules);
    }
    return nullptr;
}

}  // namespace velorin::kernel

#endif
