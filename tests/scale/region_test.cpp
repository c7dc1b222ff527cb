// Regions of a whole-image mapping through the C entries: random tilings
// of the destination and random regions, every format and option set at
// thread counts 1, 2 and 0, each tile scaled from its window alone and
// compared byte for byte with vlrScale's whole result; vlrRegionSource
// against the pixels the reference's weights reach; and the refusals, in
// their order, with nothing written.
#include <gtest/gtest.h>

#include <velorin/kernel/exact_axis.h>
#include <velorin/kernel/resampler.h>
#include <velorin/scale.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "formats_support.h"
#include "random_rects.h"
#include "support.h"

namespace {

using velorin::test::Cut;
using velorin::test::Format;
using velorin::test::Paste;
using velorin::test::Pixels;
using velorin::test::Placed;
using velorin::test::RandomCuts;
using velorin::test::RandomRect;
using velorin::test::SameImage;
using velorin::test::SeedOf;
using velorin::test::Size;
using velorin::test::SizeName;

// Reductions, enlargements and both at once; co-prime neighbours, where
// the exact totals are longest; very unequal sizes; and random ones.
std::vector<Size> RegionSizes(uint32_t seed)
{
    std::vector<Size> sizes = {{1, 1, 1, 1},     {1, 1, 6, 5},     {7, 5, 1, 1},
                               {13, 17, 31, 11}, {97, 89, 96, 88}, {211, 3, 2, 199},
                               {2, 157, 151, 2}, {64, 48, 32, 24}};
    // The caller derives the seed from the format, so each format gets its own random sizes, and
    // the same list on every run.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> extent(1, 40);
    // Five random sizes with every extent from 1 to 40, so each axis may reduce, keep or enlarge
    // on its own.
    for (int i = 0; i < 5; ++i) {
        sizes.push_back({extent(rng), extent(rng), extent(rng), extent(rng)});
    }
    // A last pair of neighbours: w is 101 to 140 and h is 61 to 100, scaled to one column fewer
    // and one row more. That reduces across and enlarges down by ratios such as 120/119 and 80/81.
    const int32_t w = 100 + extent(rng), h = 60 + extent(rng);
    sizes.push_back({w, h, w - 1, h + 1});
    return sizes;
}

// The window a region needs, as vlrRegionSource gives it.
vlrRect Need(const Size &size, const vlrRect &region, const vlrOptions &options)
{
    // Starts as a rectangle with negative extents, so a failed call that writes nothing can't pass
    // for a real window.
    vlrRect window{-1, -1, -1, -1};
    // EXPECT rather than ASSERT, because googletest's ASSERT macros can only be used in functions
    // that return void.
    EXPECT_EQ(vlrRegionSource(size.srcWidth, size.srcHeight, size.dstWidth, size.dstHeight, &region,
                              &options, &window),
              VLR_OK);
    return window;
}

// Scales `region` from `window` of source, both placed in buffers of their
// own (padded and unaligned when asked), and checks that nothing outside
// the region's pixels and nothing of the window changed.
Pixels ScaleRegion(const Pixels &source, const vlrRect &window, const vlrRect &region,
                   const Size &size, const Format &format, int32_t threads, bool padded,
                   std::mt19937 &rng)
{
    // Only the window's pixels are copied into the source buffer, so the region is built from the
    // window alone, with nothing of the source around it in memory. Padded, the buffer gets 7
    // bytes of row padding and starts 1 byte off.
    const Placed src(Cut(source, window), padded ? 7 : 0, padded ? 1 : 0, rng);
    // The destination is exactly the region's size. Padded, it gets 3 bytes of row padding and
    // starts 3 bytes off.
    Placed dst(region.width, region.height, source.bytesPerPixel, padded ? 3 : 0, padded ? 3 : 0,
               rng);
    // Both descriptors point at the placed buffers and carry the format's channel type and layout.
    const vlrImage srcImage = velorin::test::ImageOf(src, format);
    const vlrImage dstImage = velorin::test::ImageOf(dst, format);
    // The format's options are kept as they are and only the thread count changes, so every thread
    // count must give the same bytes.
    vlrOptions options = format.options;
    options.threads = threads;
    // The window is given in whole-source coordinates and the region in whole-destination
    // coordinates, together with both whole sizes. The call therefore uses the whole image's
    // mapping rather than scaling the window onto the region.
    EXPECT_EQ(vlrScaleRegion(&srcImage, &window, size.srcWidth, size.srcHeight, &dstImage, &region,
                             size.dstWidth, size.dstHeight, &options),
              VLR_OK);
    // EXPECT rather than ASSERT, since the function returns the pixels: a failure is reported and
    // the read still happens.
    EXPECT_TRUE(dst.GuardsIntact()) << "bytes outside the region's pixels changed";
    EXPECT_TRUE(src.Untouched()) << "the window changed";
    return dst.Read();
}

class EveryFormatRegion : public ::testing::TestWithParam<Format> {};

TEST_P(EveryFormatRegion, TilesAndRegionsAreTheWholeResultsBytes)
{
    const Format format = GetParam();
    // Seeded from the format like the sizes, but with a different offset, so the two random
    // streams use different seeds.
    std::mt19937 rng(SeedOf(format) + 11);
    int trial = 0;
    for (const Size &size : RegionSizes(SeedOf(format) + 3)) {
        SCOPED_TRACE(SizeName(size));
        // The last argument is true on every third size (trials 3, 6, 9 and so on).
        const Pixels source = velorin::test::RandomSamples(rng, format, size.srcWidth,
                                                           size.srcHeight, ++trial % 3 == 0);
        Pixels whole;
        // The whole image is scaled once, single-threaded. Every tile and region below, at every
        // thread count, must match its bytes.
        ASSERT_EQ(velorin::test::ScaleWhole(source, format, size.dstWidth, size.dstHeight, 1, rng,
                                            &whole),
                  VLR_OK);
        for (int32_t threads : {1, 2, 0}) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            // Copying whole gives the right size and layout. Filling with 0x5A then wipes its
            // bytes, so a cell that no tile writes shows up as a difference instead of keeping the
            // expected value.
            Pixels tiled = whole;
            std::fill(tiled.bytes.begin(), tiled.bytes.end(), uint8_t(0x5A));
            // Consecutive cut positions bound the tiles: each pair xs[i], xs[i+1] combined with
            // each pair ys[j], ys[j+1] gives one tile. Each tile is scaled from the window
            // vlrRegionSource names for it.
            const std::vector<int32_t> xs = RandomCuts(rng, size.dstWidth, 4);
            const std::vector<int32_t> ys = RandomCuts(rng, size.dstHeight, 4);
            for (size_t i = 0; i + 1 < xs.size(); ++i) {
                for (size_t j = 0; j + 1 < ys.size(); ++j) {
                    const vlrRect region{xs[i], ys[j], xs[i + 1] - xs[i], ys[j + 1] - ys[j]};
                    const vlrRect window = Need(size, region, format.options);
                    // Tiles alternate between tight buffers and padded, unaligned ones in a
                    // checkerboard by (i + j) % 2, so neighbouring tiles differ in placement.
                    Paste(ScaleRegion(source, window, region, size, format, threads,
                                      (i + j) % 2 == 1, rng),
                          region, tiled);
                }
            }
            // All tiles pasted together must equal the whole result byte for byte.
            ASSERT_PRED_FORMAT1(SameImage, velorin::test::GridDifference(whole, tiled, format));

            // A random region from a window wider than it needs, up to the
            // whole source.
            const vlrRect region = RandomRect<vlrRect>(rng, size.dstWidth, size.dstHeight, false);
            const vlrRect need = Need(size, region, format.options);
            // Even trials widen the window by 2 pixels. Odd trials widen it by INT32_MAX / 4,
            // which the clamps below cut back to the source's edges, so the window reaches the
            // whole source.
            const int32_t grow = trial % 2 == 0 ? 2 : INT32_MAX / 4;
            // rng() % 3 moves the left edge out by 0, 1 or 2 times grow / 2. For grow 2 that is 0,
            // 1 or 2 pixels; for the large grow, any nonzero choice clamps to 0. The product is at
            // most 2 * (INT32_MAX / 4), so it fits an int32_t.
            const int32_t x0 = std::max(0, need.x - int32_t(rng() % 3) * grow / 2);
            const int32_t y0 = std::max(0, need.y - int32_t(rng() % 3) * grow / 2);
            // The far edge is summed in int64_t before clamping to the source's extent, so adding
            // the large grow can't overflow.
            const int32_t x1 =
                int32_t(std::min<int64_t>(size.srcWidth, int64_t(need.x) + need.width + grow));
            const int32_t y1 =
                int32_t(std::min<int64_t>(size.srcHeight, int64_t(need.y) + need.height + grow));
            // By the clamps, x0 <= need.x and x1 >= need's right edge, so this window holds the
            // needed one and stays inside the source.
            const vlrRect window{x0, y0, x1 - x0, y1 - y0};
            // A region scaled from a wider window must still equal the whole result's cells
            // exactly, since the extra pixels carry no weight.
            ASSERT_PRED_FORMAT1(
                SameImage,
                velorin::test::GridDifference(
                    Cut(whole, region),
                    ScaleRegion(source, window, region, size, format, threads, true, rng), format));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Regions, EveryFormatRegion,
                         ::testing::ValuesIn(velorin::test::AllFormats()),
                         [](const ::testing::TestParamInfo<Format> &info) {
                             return velorin::test::FormatName(info.param);
                         });

// ---- vlrRegionSource against the reference's weights -----------------------

// Whether source pixel s weighs anything in cell d along an axis, by the
// reference's own overlaps: the resampler's 1/256 footprints, or the exact
// whole-number ones.
bool Weighs(int32_t precision, int64_t srcExtent, int64_t dstExtent, int64_t d, int64_t s)
{
    using namespace velorin::kernel;
    // With exact precision, ExactAxis gives the whole-number overlap of source pixel s with
    // destination cell d.
    if (precision == VLR_PRECISION_EXACT) {
        return ExactAxis(srcExtent, dstExtent).Overlap(d, s) > 0;
    }
    // Otherwise cell d spans kSubPixels * d to kSubPixels * (d + 1), and pixel s spans the
    // FootprintEdge values of s and s + 1 on the same sub-pixel scale. A zero overlap means s
    // weighs nothing in d.
    return Overlap(kSubPixels * d, kSubPixels * (d + 1), FootprintEdge(s, dstExtent, srcExtent),
                   FootprintEdge(s + 1, dstExtent, srcExtent)) > 0;
}

// The smallest rectangle holding every source pixel whose weight ox * oy in
// some cell of the region is not 0, found by trying every pixel in every
// cell.
vlrRect BruteForceNeed(const Size &size, const vlrRect &region, int32_t precision)
{
    // The bounds start past any real pixel, so the first pixel that weighs sets all four.
    int32_t left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
    // Every cell of the region is tried against every source pixel. The weight is a column overlap
    // times a row overlap, so a pixel counts only when both are nonzero.
    for (int32_t j = region.y; j < region.y + region.height; ++j) {
        for (int32_t i = region.x; i < region.x + region.width; ++i) {
            for (int32_t sy = 0; sy < size.srcHeight; ++sy) {
                for (int32_t sx = 0; sx < size.srcWidth; ++sx) {
                    if (Weighs(precision, size.srcWidth, size.dstWidth, i, sx) &&
                        Weighs(precision, size.srcHeight, size.dstHeight, j, sy)) {
                        left = std::min(left, sx);
                        top = std::min(top, sy);
                        right = std::max(right, sx);
                        bottom = std::max(bottom, sy);
                    }
                }
            }
        }
    }
    // right and bottom are inclusive, so each extent adds one; for example, columns 3 to 5 give
    // width 3.
    return vlrRect{left, top, right - left + 1, bottom - top + 1};
}

std::string RectName(const vlrRect &r)
{
    // Comparing rectangles as text prints both in full when they differ.
    std::ostringstream out;
    out << "(" << r.x << ", " << r.y << ") " << r.width << "x" << r.height;
    return out.str();
}

TEST(RegionSource, IsTheBoundOfThePixelsTheWeightsReach)
{
    std::mt19937 rng(2027);
    std::uniform_int_distribution<int32_t> extent(1, 24);
    // Fixed sizes give even reductions and enlargements, neighbours, and a 24 x 1 to 1 x 24 swap.
    // Then come 40 random sizes of 1 to 24 on each axis.
    std::vector<Size> sizes = {
        {16, 12, 8, 6}, {12, 9, 16, 12}, {5, 7, 20, 21}, {23, 19, 22, 20}, {24, 1, 1, 24}};
    for (int i = 0; i < 40; ++i) {
        sizes.push_back({extent(rng), extent(rng), extent(rng), extent(rng)});
    }
    for (const Size &size : sizes) {
        // Both precisions are tried, since their overlaps differ and so can their windows.
        for (int32_t precision : {VLR_PRECISION_EXACT, VLR_PRECISION_FIXED256}) {
            vlrOptions options = VLR_OPTIONS_INIT;
            options.precision = precision;
            for (int k = 0; k < 4; ++k) {
                const vlrRect region =
                    RandomRect<vlrRect>(rng, size.dstWidth, size.dstHeight, false);
                const vlrRect expected = BruteForceNeed(size, region, precision);
                const vlrRect actual = Need(size, region, options);
                EXPECT_EQ(RectName(actual), RectName(expected))
                    << SizeName(size) << ", region " << RectName(region) << ", precision "
                    << precision;
            }
        }
    }
}

// The windows of two regions side by side share at most the source pixel
// that straddles their cut, as the header says.
TEST(RegionSource, WindowsOfNeighboursShareAtMostOnePixel)
{
    std::mt19937 rng(77);
    // Extents start at 2, so the destination width always leaves at least one cut strictly inside
    // it.
    std::uniform_int_distribution<int32_t> extent(2, 300);
    for (int i = 0; i < 300; ++i) {
        // A height of 1 on both sides leaves only the horizontal mapping to test.
        const Size size{extent(rng), 1, extent(rng), 1};
        vlrOptions options = VLR_OPTIONS_INIT;
        // Alternates the precision value between 0 and 1.
        options.precision = i % 2;
        // rng() % (dstWidth - 1) runs from 0 to dstWidth - 2, so cut runs from 1 to dstWidth - 1
        // and neither side is empty.
        const int32_t cut = 1 + int32_t(rng() % uint32_t(size.dstWidth - 1));
        const vlrRect left = Need(size, vlrRect{0, 0, cut, 1}, options);
        const vlrRect right = Need(size, vlrRect{cut, 0, size.dstWidth - cut, 1}, options);
        // The left region starts at cell 0 and the right one ends at the last cell, so their
        // windows must reach the source's two ends.
        EXPECT_EQ(left.x, 0);
        EXPECT_EQ(right.x + right.width, size.srcWidth);
        // Counts the columns both windows hold. For example, a left window of columns 0 to 9
        // (width 10) and a right window starting at 9 share 1; a gap between them would make this
        // negative.
        const int32_t shared = left.x + left.width - right.x;
        EXPECT_GE(shared, 0) << SizeName(size) << " cut at " << cut;
        EXPECT_LE(shared, 1) << SizeName(size) << " cut at " << cut;
    }
}

// The largest sizes an int32_t holds, exact weights: the answer is formed
// without overflow, a whole region needs the whole source, and a last cell
// the source's last pixels.  (In 1/256 of a cell, most of 2^31 source rows
// over 3 cells weigh nothing at all, so their window is narrower.)
TEST(RegionSource, LargestSizes)
{
    // Default options, which give the exact weights.
    const vlrOptions options = VLR_OPTIONS_INIT;
    // Source INT32_MAX by INT32_MAX - 1 onto INT32_MAX - 2 by 3: nearly one-to-one across, and a
    // reduction to three rows down.
    const Size size{INT32_MAX, INT32_MAX - 1, INT32_MAX - 2, 3};
    EXPECT_EQ(RectName(Need(size, vlrRect{0, 0, size.dstWidth, size.dstHeight}, options)),
              RectName(vlrRect{0, 0, size.srcWidth, size.srcHeight}));
    // The last cell, at column dstWidth - 1 and row 2.
    const vlrRect last = Need(size, vlrRect{size.dstWidth - 1, 2, 1, 1}, options);
    // Widened to int64_t so the check itself can't overflow if the window ran too far right.
    EXPECT_EQ(int64_t(last.x) + last.width, int64_t(size.srcWidth));
    EXPECT_EQ(int64_t(last.y) + last.height, int64_t(size.srcHeight));
    // With N source columns onto N - 2 cells, the last cell starts at source position (N - 3) N /
    // (N - 2) = N - 1 - 2 / (N - 2). That is just inside column N - 2, and the cell ends at N, so
    // it reaches two columns.
    EXPECT_EQ(last.width, 2);
    // M = INT32_MAX - 1 = 2147483646 is 3 times 715827882, so cell 2 spans rows 1431655764 up to
    // M. That is 715827882 rows, which (M + 2) / 3 also gives in integer division.
    EXPECT_EQ(last.height, (int64_t(size.srcHeight) + 2) / 3);
}

// ---- Refusals ----------------------------------------------------------------

// The call the table spoils: 16-bit RGBA weighted by alpha in sRGB, to
// nearest, cells (3, 2) 4 x 3 of 23 x 19 -> 10 x 8, from the window they
// need, both images padded.
constexpr int32_t kPixelBytes = 8;
// 23 x 19 onto 10 x 8, the whole sizes behind the table's region.
const Size kSize{23, 19, 10, 8};

// Holds every argument of vlrScaleRegion by value, so a case spoils its own copy. The null flags
// make CallRegion pass nullptr in place of the address of a member, which the struct itself can't
// hold as null.
struct RegionCall {
    vlrImage src;
    vlrRect window;
    vlrImage dst;
    vlrRect region;
    Size size;
    vlrOptions options;
    bool nullSrc = false, nullWindow = false, nullDst = false, nullRegion = false;
};

// Members are initialised in declaration order, and that order is needed: rng feeds the random
// pixels, region feeds window, and window gives the source buffer its size.
struct RegionImages {
    std::mt19937 rng{29};
    vlrRect region{3, 2, 4, 3};
    vlrRect window;
    Placed src;
    Placed dst;

    static vlrOptions Options()
    {
        vlrOptions options = VLR_OPTIONS_INIT;
        options.alpha = VLR_ALPHA_WEIGHTED;
        options.transfer = VLR_TRANSFER_SRGB;
        options.rounding = VLR_ROUND_NEAREST;
        return options;
    }
    // The source holds exactly the needed window with 6 bytes of row padding; the destination
    // holds exactly the region with 2 bytes of padding.
    RegionImages()
        : window(Need(kSize, region, Options())),
          src(velorin::test::RandomPixels(rng, window.width, window.height, kPixelBytes), 6, 0,
              rng),
          dst(region.width, region.height, kPixelBytes, 2, 0, rng)
    {
    }
    // Descriptors for the placed buffers. Each test spoils a fresh copy, while the buffers stay in
    // RegionImages to be checked afterwards.
    RegionCall Valid()
    {
        return {{src.First(), src.Stride(), window.width, window.height, VLR_UINT16, VLR_RGBA},
                window,
                {dst.First(), dst.Stride(), region.width, region.height, VLR_UINT16, VLR_RGBA},
                region,
                kSize,
                Options()};
    }
};

// Passes nullptr for each pointer argument whose flag is set; the options always go by address.
vlrStatus CallRegion(const RegionCall &c)
{
    return vlrScaleRegion(c.nullSrc ? nullptr : &c.src, c.nullWindow ? nullptr : &c.window,
                          c.size.srcWidth, c.size.srcHeight, c.nullDst ? nullptr : &c.dst,
                          c.nullRegion ? nullptr : &c.region, c.size.dstWidth, c.size.dstHeight,
                          &c.options);
}

struct RegionBadCase {
    const char *name;
    std::function<void(RegionCall &, RegionImages &)> spoil;
    vlrStatus expected;
};

// googletest finds this PrintTo by argument-dependent lookup and prints a case by its name.
void PrintTo(const RegionBadCase &c, std::ostream *out)
{
    *out << c.name;
}

const std::vector<RegionBadCase> &RegionBadCases()
{
    using C = RegionCall;
    using I = RegionImages;
    // Grouped by status in the order the call checks: null pointers, extents, layout and options,
    // unsupported combinations, regions and windows, strides, overflow, then overlap. Each "X
    // before Y" case spoils two things from different groups and expects the earlier group's
    // status, which pins that order. The vector is static, so it is built once and outlives
    // ValuesIn.
    static const std::vector<RegionBadCase> cases{
        {"null source image", [](C &c, I &) { c.nullSrc = true; }, VLR_NULL_POINTER},
        {"null window", [](C &c, I &) { c.nullWindow = true; }, VLR_NULL_POINTER},
        {"null destination pixels", [](C &c, I &) { c.dst.pixels = nullptr; }, VLR_NULL_POINTER},
        {"null region", [](C &c, I &) { c.nullRegion = true; }, VLR_NULL_POINTER},
        {"null region before zero sizes",
         [](C &c, I &) {
             // A null region together with zero extents still gives the null-pointer status.
             c.nullRegion = true;
             c.size.srcWidth = 0;
             c.src.height = 0;
         },
         VLR_NULL_POINTER},

        {"source image width 0", [](C &c, I &) { c.src.width = 0; }, VLR_BAD_EXTENT},
        {"whole source width 0", [](C &c, I &) { c.size.srcWidth = 0; }, VLR_BAD_EXTENT},
        {"whole destination height negative", [](C &c, I &) { c.size.dstHeight = -8; },
         VLR_BAD_EXTENT},
        {"window height 0", [](C &c, I &) { c.window.height = 0; }, VLR_BAD_EXTENT},
        {"region width most negative", [](C &c, I &) { c.region.width = INT32_MIN; },
         VLR_BAD_EXTENT},
        {"whole extent before a bad layout",
         [](C &c, I &) {
             // A zero whole width wins over a layout that is out of range.
             c.size.dstWidth = 0;
             c.src.layout = 9;
         },
         VLR_BAD_EXTENT},

        {"layout 9", [](C &c, I &) { c.src.layout = 9; }, VLR_BAD_LAYOUT},
        {"precision 2", [](C &c, I &) { c.options.precision = 2; }, VLR_BAD_LAYOUT},
        {"bad option before a region outside",
         [](C &c, I &) {
             // An invalid rounding gives the layout status, ahead of the region lying outside.
             c.options.rounding = 3;
             c.region.x = 9;
         },
         VLR_BAD_LAYOUT},
        {"sRGB premultiplied", [](C &c, I &) { c.options.alpha = VLR_ALPHA_PREMULTIPLIED; },
         VLR_UNSUPPORTED},
        {"unsupported before a window outside",
         [](C &c, I &) {
             // Premultiplied alpha with the sRGB transfer is refused before the window's negative
             // column is looked at.
             c.options.alpha = VLR_ALPHA_PREMULTIPLIED;
             c.window.x = -1;
         },
         VLR_UNSUPPORTED},

        {"region past the destination's right edge", [](C &c, I &) { c.region.x = 7; },
         VLR_BAD_REGION},
        {"region past the destination's bottom", [](C &c, I &) { c.region.y = 6; }, VLR_BAD_REGION},
        {"region at a negative column", [](C &c, I &) { c.region.x = -1; }, VLR_BAD_REGION},
        {"region whose right edge passes INT32_MAX", [](C &c, I &) { c.region.x = INT32_MAX - 1; },
         VLR_BAD_REGION},
        {"window past the source's bottom",
         [](C &c, I &) { c.window.y = 19 - c.window.height + 1; }, VLR_BAD_REGION},
        {"window at a negative row", [](C &c, I &) { c.window.y = -1; }, VLR_BAD_REGION},
        {"source image narrower than the window", [](C &c, I &) { c.src.width -= 1; },
         VLR_BAD_REGION},
        {"destination image taller than the region", [](C &c, I &) { c.dst.height += 1; },
         VLR_BAD_REGION},
        {"window a column short on the left",
         [](C &c, I &) {
             // The window moves one column right and the source image loses that column, its first
             // pixel moving 8 bytes on, so image and window still agree. The window now lacks the
             // leftmost column the region needs.
             c.window.x += 1;
             c.window.width -= 1;
             c.src.width -= 1;
             c.src.pixels = static_cast<uint8_t *>(c.src.pixels) + kPixelBytes;
         },
         VLR_BAD_REGION},
        {"window a row short at the top",
         [](C &c, I &) {
             // The same shift one row down, so the first pixel moves on by one stride.
             c.window.y += 1;
             c.window.height -= 1;
             c.src.height -= 1;
             c.src.pixels = static_cast<uint8_t *>(c.src.pixels) + c.src.stride;
         },
         VLR_BAD_REGION},
        {"window a column short on the right",
         [](C &c, I &) {
             // Window and image both lose the rightmost needed column.
             c.window.width -= 1;
             c.src.width -= 1;
         },
         VLR_BAD_REGION},
        {"window a row short at the bottom",
         [](C &c, I &) {
             // Window and image both lose the bottom needed row.
             c.window.height -= 1;
             c.src.height -= 1;
         },
         VLR_BAD_REGION},
        {"window for another whole size",
         [](C &c, I &) {
             // Doubling the whole source to 46 x 38 maps the same region onto other source pixels.
             // The window doesn't hold them, though it still fits inside the larger source.
             c.size.srcWidth = 46;
             c.size.srcHeight = 38;
         },
         VLR_BAD_REGION},
        {"region outside before a bad stride",
         [](C &c, I &) {
             // Region rows 7 to 9 pass the destination's 8 rows, and that is reported before the
             // stride of -1.
             c.region.y = 7;
             c.src.stride = -1;
         },
         VLR_BAD_REGION},

        {"source stride a byte short",
         [](C &c, I &) { c.src.stride = ptrdiff_t(c.src.width) * kPixelBytes - 1; },
         VLR_BAD_STRIDE},
        {"destination stride that overflows", [](C &c, I &) { c.dst.stride = PTRDIFF_MAX; },
         VLR_SIZE_OVERFLOW},
        {"destination inside the window",
         [](C &c, I &) {
             // A destination at the window's first pixel, with the same stride, lies inside the
             // source buffer.
             c.dst.pixels = c.src.pixels;
             c.dst.stride = c.src.stride;
         },
         VLR_OVERLAP},
    };
    return cases;
}

class RegionBadArguments : public ::testing::TestWithParam<RegionBadCase> {};

TEST_P(RegionBadArguments, GiveTheirStatusAndLeaveTheDestination)
{
    // Fresh images for each case, so a buffer touched by one case can't affect another.
    RegionImages images;
    RegionCall call = images.Valid();
    // The spoil changes only the call's copy of the descriptors; the buffers being checked stay
    // where RegionImages placed them.
    GetParam().spoil(call, images);
    const vlrStatus status = CallRegion(call);
    EXPECT_EQ(status, GetParam().expected)
        << "expected " << vlrStatusText(GetParam().expected) << ", got " << vlrStatusText(status);
    // A refused call must write nothing, and the source is never written in any case.
    EXPECT_TRUE(images.dst.Untouched());
    EXPECT_TRUE(images.src.Untouched());
}

INSTANTIATE_TEST_SUITE_P(Table, RegionBadArguments, ::testing::ValuesIn(RegionBadCases()),
                         [](const ::testing::TestParamInfo<RegionBadCase> &info) {
                             return velorin::test::TestName(info.param.name);
                         });

// The unspoiled call works: the table's refusals are of its spoiling.
TEST(RegionBadArguments, TheCallTheTableSpoilsWorks)
{
    RegionImages images;
    ASSERT_EQ(CallRegion(images.Valid()), VLR_OK);
    // Untouched being false shows the call wrote the region; intact guards show it wrote nothing
    // else.
    EXPECT_FALSE(images.dst.Untouched());
    EXPECT_TRUE(images.dst.GuardsIntact());
}

// The arguments of vlrRegionSource, with flags for passing nullptr.
struct SourceCall {
    Size size;
    vlrRect region;
    vlrOptions options;
    bool nullRegion = false, nullWindow = false, nullOptions = false;
};

struct SourceBadCase {
    const char *name;
    std::function<void(SourceCall &)> spoil;
    vlrStatus expected;
};

void PrintTo(const SourceBadCase &c, std::ostream *out)
{
    *out << c.name;
}

const std::vector<SourceBadCase> &SourceBadCases()
{
    // Ordered as null pointers, extents, options, then region; the paired cases pin that order, as
    // in the table above.
    static const std::vector<SourceBadCase> cases{
        {"null region", [](SourceCall &c) { c.nullRegion = true; }, VLR_NULL_POINTER},
        {"null window", [](SourceCall &c) { c.nullWindow = true; }, VLR_NULL_POINTER},
        {"null window before a zero width",
         [](SourceCall &c) {
             // A null window together with a zero width still gives the null-pointer status.
             c.nullWindow = true;
             c.size.srcWidth = 0;
         },
         VLR_NULL_POINTER},
        {"source width 0", [](SourceCall &c) { c.size.srcWidth = 0; }, VLR_BAD_EXTENT},
        {"destination height negative", [](SourceCall &c) { c.size.dstHeight = -1; },
         VLR_BAD_EXTENT},
        {"region height 0", [](SourceCall &c) { c.region.height = 0; }, VLR_BAD_EXTENT},
        {"extent before a bad option",
         [](SourceCall &c) {
             // A negative region width is reported before precision 7.
             c.region.width = -3;
             c.options.precision = 7;
         },
         VLR_BAD_EXTENT},
        {"precision 7", [](SourceCall &c) { c.options.precision = 7; }, VLR_BAD_LAYOUT},
        {"options size 0", [](SourceCall &c) { c.options.size = 0; }, VLR_BAD_LAYOUT},
        {"bad option before a region outside",
         [](SourceCall &c) {
             // An alpha rule of 5 is reported before a region at column 100, far outside.
             c.options.alpha = 5;
             c.region.x = 100;
         },
         VLR_BAD_LAYOUT},
        {"region past the right edge", [](SourceCall &c) { c.region.width = 8; }, VLR_BAD_REGION},
        {"region at a negative row", [](SourceCall &c) { c.region.y = -2; }, VLR_BAD_REGION},
        {"region whose bottom passes INT32_MAX",
         [](SourceCall &c) {
             // y + height is beyond INT32_MAX, so a 32-bit addition would wrap; the region must
             // still be found outside.
             c.region.y = INT32_MAX;
             c.region.height = INT32_MAX;
         },
         VLR_BAD_REGION},
    };
    return cases;
}

class RegionSourceBadArguments : public ::testing::TestWithParam<SourceBadCase> {};

TEST_P(RegionSourceBadArguments, GiveTheirStatusAndLeaveTheWindow)
{
    // The valid call: the table's whole sizes and region, with its options.
    SourceCall call{kSize, vlrRect{3, 2, 4, 3}, RegionImages::Options()};
    GetParam().spoil(call);
    // A refusal must leave the window as it was, so it starts at negative coordinates that no
    // answer could have.
    const vlrRect sentinel{-7, -7, -7, -7};
    vlrRect window = sentinel;
    const vlrStatus status = vlrRegionSource(
        call.size.srcWidth, call.size.srcHeight, call.size.dstWidth, call.size.dstHeight,
        call.nullRegion ? nullptr : &call.region, call.nullOptions ? nullptr : &call.options,
        call.nullWindow ? nullptr : &window);
    EXPECT_EQ(status, GetParam().expected)
        << "expected " << vlrStatusText(GetParam().expected) << ", got " << vlrStatusText(status);
    EXPECT_EQ(RectName(window), RectName(sentinel));
}

INSTANTIATE_TEST_SUITE_P(Table, RegionSourceBadArguments, ::testing::ValuesIn(SourceBadCases()),
                         [](const ::testing::TestParamInfo<SourceBadCase> &info) {
                             return velorin::test::TestName(info.param.name);
                         });

// Options may be null, as for vlrScale: the defaults, exact weights.
TEST(RegionSource, NullOptionsAreTheDefaults)
{
    const vlrRect region{1, 1, 3, 2};
    vlrRect fromNull{0, 0, 0, 0};
    // The sizes 23, 19, 10 and 8 are kSize's, so both answers are for the same call.
    ASSERT_EQ(vlrRegionSource(23, 19, 10, 8, &region, nullptr, &fromNull), VLR_OK);
    const vlrOptions defaults = VLR_OPTIONS_INIT;
    EXPECT_EQ(RectName(fromNull), RectName(Need(kSize, region, defaults)));
}

}  // namespace
