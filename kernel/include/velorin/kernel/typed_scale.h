// Area averaging of every pixel format (pixel_format.h) by the separable
// route, whole images in memory or a source streamed a few rows at a time.
// The results are those of AverageCellByCell (typed_reference.h), byte for
// byte, at every thread count.
//
// Separable, as area_scale.h explains: a cell's sum is
//   sum over rows sy of oy * (sum over columns sx of ox * v(sx, sy))
// taken as vertical sums first (per destination row, per source column,
// down the rows in increasing order), then horizontal ones per cell across
// the columns in increasing order.  That is the order the float reference
// fixes, and for integers the order does not matter: every sum is exact.
//
// Precision budget of the passes (v < 2^b for b-bit samples; sRGB colour
// uses the linear value, < 2^(b+8); weighted colour v * a):
//   vertical sums   sum(oy * v) with sum(oy) <= 256: below 2^8 * max(v);
//   horizontal sums sum(ox * vertical) with sum(ox) <= 256: below 2^16 * max(v).
// So 32-bit sums serve 8-bit linear, 8-bit sRGB, 8-bit weighted linear and
// 16-bit linear (all below 2^32); 64-bit sums every other integer case
// (at most 2^56, for 16-bit weighted sRGB); floats sum in double.  The
// vector passes (SSE2, AVX2; chosen by TypedOptions::route) keep the
// vertical sums in 32 bits wherever they fit there, which is every case
// but 16-bit weighted colour (left to the portable passes), and widen only
// the horizontal sums that need it; their files state their budgets.
//
// Exact precision (AveragingRules::precision, Precision::Exact): the
// overlaps are whole numbers (exact_axis.h), below 2^31 along one axis,
// and a cell's weights add up to T = ax * ay < 2^62, at most the source's
// pixel count (T = Ws * Hs for co-prime sizes).  The sums are exact in
// integers and each cell is divided once by T (through a reciprocal,
// checked against division in the tests) or, weighted colour, by its alpha
// sum; the result is the reference's (AverageOneCellExact).  The portable
// passes keep 64-bit sums where every sum and rounding step fits 64 bits,
// which holds for
//   8-bit  linear T < 2^54; weighted linear T < 2^47; sRGB T < 2^46;
//          weighted sRGB T < 2^39;
//   16-bit linear T < 2^46; sRGB T < 2^38; weighted linear T < 2^31;
//          weighted sRGB T < 2^23 (e.g. 2896 x 2896 co-prime, or any
//          source whose reduced spans multiply below 8388608),
// and 128-bit sums otherwise: 40000 -> 39999 on both axes (T = 1.6e9) is
// exact for every format, 16-bit weighted sRGB on 128-bit sums.  Floats
// take the integer overlaps as weights (exact in double) in the order
// above and divide the cell's double sum once by double(T) (exact below
// 2^53), or weighted colour by its alpha sum.  With n rows and m columns
// in a cell's runs, the double result differs from the true mean of the
// float samples by at most about (n + m + 4) * 2^-53 * sum(w * |v|) / T
// (each term sees at most n + m + 4 roundings), before the one rounding to
// float; for samples of one sign that is far below float's half ulp, so
// the float is the correctly rounded mean or its neighbour.  Where each
// axis's cell span a divides 256 (copies, whole enlargements, reductions
// by 2, 4, ..., 256, and ratios such as 4:3), the Fixed256 weights are the
// exact ones times a power of two and give the same bytes, so those calls
// take the Fixed256 passes and the 8-bit kernel (RulesToRun,
// typed_passes.h).  The 8-bit kernel has no exact form of its own; the vector passes have one on
// the AVX2 and AVX-512 routes for integers not weighted whose sums stay below 2^32 (8-bit linear: T
// < 2^24), and every other exact call, one-shot or streamed, runs the portable passes.
//
// Working memory: the per-axis tables (the vector passes lay the
// horizontal overlaps out once more, every run padded to the longest),
// and for each thread a strip of vertical sums of at most about 1 MiB
// (wider rows are taken a strip of source columns at a time; one cell
// wider than a strip is summed in pieces), plus 8-bit rows widened by the
// 8-bit kernel where it is used.  Nothing grows with the image height.
#ifndef VELORIN_KERNEL_TYPED_SCALE_H
#define VELORIN_KERNEL_TYPED_SCALE_H

#include <velorin/kernel/area_scale.h>
#include <velorin/kernel/pixel_format.h>

#include <cstdint>
#include <memory>

namespace velorin::kernel {

struct TypedOptions {
    int threads = 0;  // 0: as many as pay off; more than 64, or than rows, are not used
    Route route = Route::Best;
    // 8-bit channels, straight or premultiplied, linear, either rounding, in
    // 1, 3 or 4 bytes a pixel go to ScaleArea, the 8-bit kernel, at the
    // Fixed256 precision; false keeps them on the typed passes (for
    // testing those).  The exact precision takes the typed passes, but for
    // the ratios whose exact bytes are the Fixed256 ones (typed_passes.h).
    bool useAreaKernel = true;
};

// Scales the whole of src onto the whole of dst, both of `format`, by
// `rules`.  Preconditions: Supported(format, rules), positive extents,
// strides at least a row.  Throws std::bad_alloc (or another standard
// exception while getting memory) before writing anything.
void ScaleTyped(const ConstImageBytes &src, const ImageBytes &dst, const PixelFormat &format,
                const AveragingRules &rules, const TypedOptions &options = {});

// The whole-image mapping a region is a part of: all of a srcWidth x
// srcHeight source onto all of a dstWidth x dstHeight destination.
struct WholeMapping {
    int32_t srcWidth;
    int32_t srcHeight;
    int32_t dstWidth;
    int32_t dstHeight;
};

// The smallest source rectangle holding every source pixel that gives a
// cell of `region` (inside the destination, extents positive) a non-zero
// weight at `precision`.  Where the exact weights are the Fixed256 ones
// scaled (RulesToRun), the two precisions agree.  Allocates nothing.
ScaleRect RegionSource(const WholeMapping &mapping, const ScaleRect &region, Precision precision);

// Scales the cells `region` of the mapping into dst, whose size is the
// region's, from src, which holds the source pixels `window` (src's size
// is the window's).  The bytes are those of the same cells of ScaleTyped
// over the whole images, at every route and thread count: the per-axis
// tables are the whole mapping's, cut to the region's cells and read from
// the window.  Preconditions as ScaleTyped, and the window inside the
// source holding RegionSource(mapping, region, rules.precision).
void ScaleTypedRegion(const ConstImageBytes &src, const ScaleRect &window, const ImageBytes &dst,
                      const ScaleRect &region, const WholeMapping &mapping,
                      const PixelFormat &format, const AveragingRules &rules,
                      const TypedOptions &options = {});

// Takes a finished destination row y (the row's pixels, packed); answers
// false to stop the stream.
using TypedRowSink = bool (*)(void *context, int32_t y, const uint8_t *pixels);

// The same scaling with the source handed over top to bottom in chunks of
// rows.  Each destination row goes to the sink as soon as its last source
// row is in.  It holds the per-axis tables, one row of vertical sums over
// the source width (a destination row still open across the boundary
// after the last row pushed) and one destination row.  The cases the
// one-shot call gives to the 8-bit kernel take that kernel's row passes
// here too, with its tables for the whole width and 16-bit sums.
class TypedStream {
public:
    // Preconditions as ScaleTyped.  Throws std::bad_alloc when its memory
    // cannot be had.  The route is for testing, as TypedOptions::route.
    TypedStream(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight,
                const PixelFormat &format, const AveragingRules &rules, Route route = Route::Best);
    ~TypedStream();
    TypedStream(const TypedStream &) = delete;
    TypedStream &operator=(const TypedStream &) = delete;

    // Takes `count` rows, `stride` bytes apart (count + RowsPushed() at
    // most the source height).  Answers false, having taken the rows up
    // to and including the one that finished the row the sink refused,
    // when the sink asks to stop; the stream is then stopped for good.
    bool Push(const uint8_t *rows, ptrdiff_t stride, int32_t count, TypedRowSink sink,
              void *context);

    int32_t RowsPushed() const;
    int32_t RowsDone() const;
    bool Stopped() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace velorin::kernel

#endif
