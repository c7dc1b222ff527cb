// The typed kernel against the cell-by-cell reference: every channel type,
// layout, alpha rule, transfer and rounding rule, on every route this
// processor runs, at one and two threads, with and without the 8-bit
// kernel, one-shot and streamed; rows wider than a strip of sums; and
// floats with NaN and infinities.
#include <gtest/gtest.h>

#include <velorin/kernel/resampler.h>
#include <velorin/kernel/typed_reference.h>
#include <velorin/kernel/typed_scale.h>

#include "difference.h"
#include "random_rects.h"
#include "route_coverage.h"
#include "typed_area_passes.h"
#include "typed_passes.h"
#include "typed_passes_exact.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace velorin::kernel;

struct Combination {
    PixelFormat format;
    AveragingRules rules;
};

// Names by switch, so that reordering an enumeration cannot misname a case.
const char *TypeName(ChannelType type)
{
    switch (type) {
    case ChannelType::UInt8:
        return "u8";
    case ChannelType::UInt16:
        return "u16";
    case ChannelType::Float32:
        return "f32";
    }
    return "?";
}

const char *LayoutName(Layout layout)
{
    switch (layout) {
    case Layout::Grey:
        return "Grey";
    case Layout::GreyAlpha:
        return "GreyAlpha";
    case Layout::Rgb:
        return "Rgb";
    case Layout::Rgba:
        return "Rgba";
    case Layout::Rgbx:
        return "Rgbx";
    }
    return "?";
}

const char *AlphaName(AlphaRule alpha)
{
    switch (alpha) {
    case AlphaRule::Straight:
        return "Straight";
    case AlphaRule::Premultiplied:
        return "Premultiplied";
    case AlphaRule::Weighted:
        return "Weighted";
    }
    return "?";
}

std::string Name(const Combination &c)
{
    return std::string(TypeName(c.format.type)) + LayoutName(c.format.layout) +
           AlphaName(c.rules.alpha) + (c.rules.transfer == Transfer::Srgb ? "Srgb" : "Linear") +
           (c.rules.rounding == Rounding::Nearest ? "Nearest" : "Down") +
           (c.rules.precision == Precision::Exact ? "Exact" : "");
}

std::vector<Combination> AllCombinations()
{
    std::vector<Combination> all;
    for (auto type : {ChannelType::UInt8, ChannelType::UInt16, ChannelType::Float32}) {
        for (auto layout :
             {Layout::Grey, Layout::GreyAlpha, Layout::Rgb, Layout::Rgba, Layout::Rgbx}) {
            for (auto alpha :
                 {AlphaRule::Straight, AlphaRule::Premultiplied, AlphaRule::Weighted}) {
                for (auto transfer : {Transfer::Linear, Transfer::Srgb}) {
                    for (auto rounding : {Rounding::Down, Rounding::Nearest}) {
                        const Combination c{{type, layout}, {alpha, transfer, rounding}};
                        // Floats have one rounding; list them once.
                        if (Supported(c.format, c.rules) &&
                            (type != ChannelType::Float32 || rounding == Rounding::Down)) {
                            all.push_back(c);
                        }
                    }
                }
            }
        }
    }
    return all;
}

// The same combinations by exact weights.
std::vector<Combination> ExactCombinations()
{
    std::vector<Combination> all = AllCombinations();
    for (Combination &c : all) {
        c.rules.precision = Precision::Exact;
    }
    return all;
}

// Pixels row after row, no padding.
struct Image {
    int32_t width = 0, height = 0, pixelBytes = 0;
    std::vector<uint8_t> bytes;
    ConstImageBytes View() const
    {
        return {bytes.data(), ptrdiff_t(width) * pixelBytes, width, height};
    }
    ImageBytes Mutable() { return {bytes.data(), ptrdiff_t(width) * pixelBytes, width, height}; }
    uint8_t *At(int32_t x, int32_t y)
    {
        return bytes.data() + (size_t(y) * size_t(width) + size_t(x)) * size_t(pixelBytes);
    }
    const uint8_t *At(int32_t x, int32_t y) const { return const_cast<Image *>(this)->At(x, y); }
};

// Random samples; alpha often 0 or full so that weighting meets its edge
// cases; floats mostly in [-1, 2], with NaN, infinities and other edge values when asked.
Image RandomImage(std::mt19937 &rng, const PixelFormat &format, int32_t width, int32_t height,
                  bool edgeValues = false)
{
    Image image{width, height, BytesPerPixel(format), {}};
    image.bytes.resize(size_t(width) * size_t(height) * size_t(image.pixelBytes));
    const int32_t stored = StoredChannels(format.layout);
    const int32_t alpha = HasAlpha(format.layout) ? stored - 1 : -1;
    const size_t pixels = size_t(width) * size_t(height);
    for (size_t p = 0; p < pixels; ++p) {
        uint8_t *pixel = image.bytes.data() + p * size_t(image.pixelBytes);
        for (int32_t k = 0; k < stored; ++k) {
            const uint32_t pick = rng() % 8;
            switch (format.type) {
            case ChannelType::UInt8: {
                uint8_t v = uint8_t(rng());
                if (k == alpha && pick < 3) {
                    v = pick == 0 ? 0 : 255;
                }
                pixel[k] = v;
                break;
            }
            case ChannelType::UInt16: {
                uint16_t v = uint16_t(rng());
                if (pick < 3) {
                    v = pick == 0 ? 0 : 65535;
                }
                std::memcpy(pixel + 2 * k, &v, 2);
                break;
            }
            case ChannelType::Float32: {
                float v = std::uniform_real_distribution<float>(-1.0f, 2.0f)(rng);
                if (k == alpha && pick < 2) {
                    v = 0.0f;
                }
                if (edgeValues && rng() % 50 == 0) {
                    const float edges[] = {NAN, INFINITY, -INFINITY, -0.0f, 1e30f};
                    v = edges[rng() % 5];
                }
                std::memcpy(pixel + 4 * k, &v, 4);
                break;
            }
            }
        }
    }
    return image;
}

Image Blank(const PixelFormat &format, int32_t width, int32_t height)
{
    Image image{width, height, BytesPerPixel(format), {}};
    image.bytes.assign(size_t(width) * size_t(height) * size_t(image.pixelBytes), 0xA5);
    return image;
}

Image Reference(const Image &src, const Combination &c, int32_t width, int32_t height)
{
    Image dst = Blank(c.format, width, height);
    AverageCellByCell(src.View(), dst.Mutable(), c.format, c.rules);
    return dst;
}

// Empty when equal; otherwise the first difference and its channel of
// both images as grids.
std::string Compare(const Image &expected, const Image &actual, const PixelFormat &format)
{
    static const velorin::test::SampleKind kinds[] = {velorin::test::SampleKind::UInt8,
                                                      velorin::test::SampleKind::UInt16,
                                                      velorin::test::SampleKind::Float32};
    return velorin::test::DescribeSampleDifference(
        expected.bytes.data(), actual.bytes.data(), expected.width, expected.height,
        StoredChannels(format.layout), kinds[int(format.type)]);
}

// Passes when the comparison found no difference, printing the grids once.
::testing::AssertionResult SameImage(const char *, const std::string &difference)
{
    if (difference.empty()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << difference;
}

void PrintTo(const Combination &c, std::ostream *out)
{
    *out << Name(c);
}

struct StreamRun {
    Image out;
    int32_t rowsSeen = 0;
    bool inOrder = true;
};

bool TakeRow(void *context, int32_t y, const uint8_t *pixels)
{
    auto *run = static_cast<StreamRun *>(context);
    run->inOrder = run->inOrder && y == run->rowsSeen;
    const size_t rowBytes = size_t(run->out.width) * size_t(run->out.pixelBytes);
    std::memcpy(run->out.bytes.data() + size_t(y) * rowBytes, pixels, rowBytes);
    ++run->rowsSeen;
    return true;
}

Image Streamed(const Image &src, const Combination &c, int32_t width, int32_t height,
               std::mt19937 &rng, int32_t largestChunk, Route route = Route::Best)
{
    TypedStream stream(src.width, src.height, width, height, c.format, c.rules, route);
    StreamRun run{Blank(c.format, width, height)};
    const ptrdiff_t stride = ptrdiff_t(src.width) * src.pixelBytes;
    int32_t y = 0;
    while (y < src.height) {
        const int32_t count =
            std::min<int32_t>(1 + int32_t(rng() % uint32_t(largestChunk)), src.height - y);
        EXPECT_TRUE(stream.Push(src.bytes.data() + y * stride, stride, count, TakeRow, &run));
        y += count;
        EXPECT_EQ(stream.RowsPushed(), y);
        EXPECT_EQ(stream.RowsDone(), run.rowsSeen);
    }
    EXPECT_EQ(run.rowsSeen, height);
    EXPECT_TRUE(run.inOrder);
    return run.out;
}

// The routes this processor runs, Best first.
std::vector<Route> Routes()
{
    std::vector<Route> routes;
    for (Route route :
         {Route::Best, Route::Scalar, Route::Sse2, Route::Avx2, Route::Avx512, Route::Neon}) {
        if (RouteAvailable(route)) {
            routes.push_back(route);
        }
    }
    return routes;
}

// Every route the processor has is among Routes(): the loops above and
// below cannot leave one out unseen.
class EveryTypedRoute : public ::testing::TestWithParam<Route> {};

TEST_P(EveryTypedRoute, IsRunWhereTheProcessorHasIt)
{
    VELORIN_EXPECT_ROUTE_RUN(GetParam(), Routes());
}

INSTANTIATE_TEST_SUITE_P(
    Typed, EveryTypedRoute,
    ::testing::ValuesIn(velorin::test::RoutesOfThisArchitecture(
        {Route::Scalar, Route::Sse2, Route::Avx2, Route::Avx512, Route::Neon})),
    [](const ::testing::TestParamInfo<Route> &info) { return std::string(RouteName(info.param)); });

// A route not run is a skip, or under CI a failure where the processor has it.
TEST(RouteCoverage, MissingRoutesFailUnderCiOnlyWhereTheProcessorHasThem)
{
    using velorin::test::Coverage;
    const struct {
        bool run, processorHas, ci;
        Coverage expected;
    } cases[] = {
        {true, true, true, Coverage::Run},    {true, true, false, Coverage::Run},
        {false, true, true, Coverage::Fail},  {false, true, false, Coverage::Skip},
        {false, false, true, Coverage::Skip}, {false, false, false, Coverage::Skip},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(velorin::test::CoverageOf(c.run, c.processorHas, c.ci), c.expected)
            << c.run << c.processorHas << c.ci;
    }
    // The AVX-512 route needs every set its passes are compiled for.
    const std::set<std::string> avx2Only = {"sse2", "avx2"};
    EXPECT_TRUE(velorin::test::ProcessorHas(Route::Avx2, avx2Only));
    EXPECT_FALSE(velorin::test::ProcessorHas(Route::Avx512, avx2Only));
    std::set<std::string> noVnni = avx2Only;
    noVnni.insert({"avx512f", "avx512bw", "avx512vl", "avx512vbmi"});
    EXPECT_FALSE(velorin::test::ProcessorHas(Route::Avx512, noVnni));
    noVnni.insert("avx512_vnni");
    EXPECT_TRUE(velorin::test::ProcessorHas(Route::Avx512, noVnni));
}

struct Size {
    int32_t sw, sh, dw, dh;
};

std::string Describe(const Combination &c, const Size &s)
{
    return Name(c) + " " + std::to_string(s.sw) + "x" + std::to_string(s.sh) + " -> " +
           std::to_string(s.dw) + "x" + std::to_string(s.dh);
}

// Every case at every size gives the reference's pixels, one-shot (the
// typed passes on `threads` threads) and streamed (chunks of up to
// largestChunk rows).
void ExpectTheReferenceAtSizes(std::mt19937 &rng, const std::vector<Combination> &cases,
                               const std::vector<Size> &sizes, int threads, int32_t largestChunk)
{
    for (const Combination &c : cases) {
        for (const Size &s : sizes) {
            SCOPED_TRACE(Describe(c, s));
            const Image src = RandomImage(rng, c.format, s.sw, s.sh);
            const Image expected = Reference(src, c, s.dw, s.dh);
            Image actual = Blank(c.format, s.dw, s.dh);
            ScaleTyped(src.View(), actual.Mutable(), c.format, c.rules,
                       {threads, Route::Best, false});
            ASSERT_PRED_FORMAT1(SameImage, Compare(expected, actual, c.format));
            ASSERT_PRED_FORMAT1(
                SameImage,
                Compare(expected, Streamed(src, c, s.dw, s.dh, rng, largestChunk), c.format));
        }
    }
}

// A number of each case's own, for its random sizes and pixels.
uint32_t SeedOf(const Combination &c)
{
    return uint32_t(int(c.format.type) * 100 + int(c.format.layout) * 20 + int(c.rules.alpha) * 4 +
                    int(c.rules.transfer) * 2 + int(c.rules.rounding) +
                    (c.rules.precision == Precision::Exact ? 7 : 0));
}

class EveryCombination : public ::testing::TestWithParam<Combination> {};

TEST_P(EveryCombination, MatchesTheReferenceOneShotAndStreamed)
{
    const Combination c = GetParam();
    std::mt19937 rng(1234 + SeedOf(c));
    std::uniform_int_distribution<int32_t> extent(1, 37);
    for (int trial = 0; trial < 40; ++trial) {
        int32_t sw = extent(rng), sh = extent(rng), dw = extent(rng), dh = extent(rng);
        if (c.rules.precision == Precision::Exact && trial % 5 == 4) {
            // Very unequal pairs, one axis reduced and the other enlarged
            // many times, with co-prime sizes as often as not.
            sw = 120 + 7 * sw;
            dw = 1 + dw % 4;
            dh = 60 + 5 * dh;
        }
        SCOPED_TRACE(Describe(c, Size{sw, sh, dw, dh}));
        const Image src = RandomImage(rng, c.format, sw, sh, trial % 4 == 3);
        const Image expected = Reference(src, c, dw, dh);
        for (Route route : Routes()) {
            for (int threads : {1, 2}) {
                for (bool areaKernel : {true, false}) {
                    if (areaKernel && route != Route::Best) {
                        continue;  // the 8-bit kernel's routes have tests of their own
                    }
                    Image actual = Blank(c.format, dw, dh);
                    ScaleTyped(src.View(), actual.Mutable(), c.format, c.rules,
                               {threads, route, areaKernel});
                    ASSERT_PRED_FORMAT1(SameImage, Compare(expected, actual, c.format))
                        << RouteName(route) << " route, threads " << threads
                        << (areaKernel ? "" : ", typed passes only");
                }
            }
            const Image streamed =
                Streamed(src, c, dw, dh, rng, trial % 8 == 7 ? 40 : 1 + trial % 7, route);
            ASSERT_PRED_FORMAT1(SameImage, Compare(expected, streamed, c.format))
                << RouteName(route) << " route, streamed";
        }
    }
}

// The rectangle `rect` of an image as an image of its own, in a buffer of
// its own: a read past the rectangle is a read past the buffer.
Image Cut(const Image &image, const ScaleRect &rect)
{
    Image cut{rect.w, rect.h, image.pixelBytes, {}};
    const size_t rowBytes = size_t(rect.w) * size_t(image.pixelBytes);
    cut.bytes.resize(rowBytes * size_t(rect.h));
    for (int32_t y = 0; y < rect.h; ++y) {
        std::memcpy(cut.At(0, y), image.At(rect.x, rect.y + y), rowBytes);
    }
    return cut;
}

void Paste(const Image &part, const ScaleRect &rect, Image &image)
{
    const size_t rowBytes = size_t(rect.w) * size_t(image.pixelBytes);
    for (int32_t y = 0; y < rect.h; ++y) {
        std::memcpy(image.At(rect.x, rect.y + y), part.At(0, y), rowBytes);
    }
}

// The window `need` widened by up to three pixels a side, inside the source.
ScaleRect Widened(std::mt19937 &rng, const ScaleRect &need, int32_t width, int32_t height)
{
    const int32_t x0 = std::max(0, need.x - int32_t(rng() % 4));
    const int32_t y0 = std::max(0, need.y - int32_t(rng() % 4));
    const int32_t x1 = std::min(width, need.x + need.w + int32_t(rng() % 4));
    const int32_t y1 = std::min(height, need.y + need.h + int32_t(rng() % 4));
    return {x0, y0, x1 - x0, y1 - y0};
}

// Every tile of a random tiling of the destination, each scaled from just
// the window it needs, and a random region from a wider window, give the
// reference's cells of the whole image: on every route, at one and two
// threads, with and without the 8-bit kernel.
TEST_P(EveryCombination, RegionsAndTilingsGiveTheWholeResultsCells)
{
    const Combination c = GetParam();
    std::mt19937 rng(4321 + SeedOf(c));
    std::uniform_int_distribution<int32_t> extent(1, 37);
    for (int trial = 0; trial < 10; ++trial) {
        int32_t sw = extent(rng), sh = extent(rng), dw = extent(rng), dh = extent(rng);
        if (trial % 4 == 1) {
            // Neighbouring sizes are co-prime: the longest exact totals.
            dw = sw + 1;
            dh = std::max(1, sh - 1);
        } else if (trial % 4 == 3) {
            // One axis reduced many times, the other enlarged many times.
            sw = 120 + 7 * sw;
            dw = 1 + dw % 5;
            dh = 60 + 5 * dh;
        }
        const WholeMapping mapping{sw, sh, dw, dh};
        SCOPED_TRACE(Describe(c, Size{sw, sh, dw, dh}));
        const Image src = RandomImage(rng, c.format, sw, sh, trial % 3 == 2);
        const Image expected = Reference(src, c, dw, dh);
        for (Route route : Routes()) {
            for (int threads : {1, 2}) {
                for (bool areaKernel : {true, false}) {
                    if (areaKernel && route != Route::Best) {
                        continue;
                    }
                    SCOPED_TRACE(std::string(RouteName(route)) + " route, threads " +
                                 std::to_string(threads) + (areaKernel ? "" : ", typed passes"));
                    const TypedOptions options{threads, route, areaKernel};
                    Image tiled = Blank(c.format, dw, dh);
                    const std::vector<int32_t> xs = velorin::test::RandomCuts(rng, dw, 4);
                    const std::vector<int32_t> ys = velorin::test::RandomCuts(rng, dh, 4);
                    for (size_t i = 0; i + 1 < xs.size(); ++i) {
                        for (size_t j = 0; j + 1 < ys.size(); ++j) {
                            const ScaleRect region{xs[i], ys[j], xs[i + 1] - xs[i],
                                                   ys[j + 1] - ys[j]};
                            const ScaleRect need = RegionSource(mapping, region, c.rules.precision);
                            const Image window = Cut(src, need);
                            Image tile = Blank(c.format, region.w, region.h);
                            ScaleTypedRegion(window.View(), need, tile.Mutable(), region, mapping,
                                             c.format, c.rules, options);
                            Paste(tile, region, tiled);
                        }
                    }
                    ASSERT_PRED_FORMAT1(SameImage, Compare(expected, tiled, c.format));

                    const ScaleRect region =
                        velorin::test::RandomRect<ScaleRect>(rng, dw, dh, false);
                    const ScaleRect wide =
                        Widened(rng, RegionSource(mapping, region, c.rules.precision), sw, sh);
                    Image part = Blank(c.format, region.w, region.h);
                    ScaleTypedRegion(Cut(src, wide).View(), wide, part.Mutable(), region, mapping,
                                     c.format, c.rules, options);
                    ASSERT_PRED_FORMAT1(SameImage, Compare(Cut(expected, region), part, c.format));
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Typed, EveryCombination, ::testing::ValuesIn(AllCombinations()),
                         [](const ::testing::TestParamInfo<Combination> &info) {
                             return Name(info.param);
                         });
INSTANTIATE_TEST_SUITE_P(TypedExact, EveryCombination, ::testing::ValuesIn(ExactCombinations()),
                         [](const ::testing::TestParamInfo<Combination> &info) {
                             return Name(info.param);
                         });

// Rows wider than a strip of sums (1 MiB): several strips, and single
// cells wider than a strip, summed in pieces.
TEST(TypedStrips, RowsWiderThanAStrip)
{
    std::mt19937 rng(99);
    ExpectTheReferenceAtSizes(
        rng,
        {
            {{ChannelType::Float32, Layout::Rgba}, {AlphaRule::Weighted, Transfer::Linear, {}}},
            {{ChannelType::UInt16, Layout::Rgb},
             {AlphaRule::Straight, Transfer::Srgb, Rounding::Nearest}},
            {{ChannelType::UInt8, Layout::GreyAlpha}, {AlphaRule::Weighted, Transfer::Srgb, {}}},
        },
        {{70001, 3, 1, 2}, {70001, 2, 3, 1}, {100003, 2, 70001, 3}, {40000, 2, 90001, 1}}, 2, 2);
}

// Columns and rows reduced by more than 256: some source rows and columns
// cover less than one unit of a destination pixel, and so stand inside a
// cell's run with no overlap at all.  The stream works the rows' overlaps
// out as they come; they must be the table's.
TEST(TypedStream, ReductionsBeyondOneUnitASourceRow)
{
    std::mt19937 rng(77);
    ExpectTheReferenceAtSizes(rng,
                              {
                                  {{ChannelType::UInt8, Layout::Rgb}, {}},
                                  {{ChannelType::UInt16, Layout::Rgba},
                                   {AlphaRule::Weighted, Transfer::Srgb, Rounding::Nearest}},
                                  {{ChannelType::Float32, Layout::Grey}, {}},
                              },
                              {{3, 1000, 2, 1}, {2, 700, 1, 2}, {600, 3, 1, 1}, {5, 1543, 4, 3}}, 1,
                              16);
}

// Float columns with no overlap inside a cell's run hold NaN, every other
// value is finite: the cells come out finite, as the reference gives them,
// on every route, one-shot and streamed.  2600 -> 9 columns makes each
// source column 0.886 units wide, so that about one in nine has no width.
TEST(TypedRoutes, NanInColumnsOfNoOverlapStaysOut)
{
    std::mt19937 rng(31);
    const Size s{2600, 3, 9, 2};
    for (Layout layout : {Layout::Rgb, Layout::Rgba}) {
        const Combination c{{ChannelType::Float32, layout}, {}};
        SCOPED_TRACE(Describe(c, s));
        Image src = RandomImage(rng, c.format, s.sw, s.sh);
        int32_t empty = 0;
        for (int32_t x = 0; x < s.sw; ++x) {
            if (FootprintEdge(x, s.dw, s.sw) != FootprintEdge(x + 1, s.dw, s.sw)) {
                continue;
            }
            ++empty;
            for (int32_t y = 0; y < s.sh; ++y) {
                float *pixel = reinterpret_cast<float *>(src.bytes.data()) +
                               (size_t(y) * size_t(s.sw) + size_t(x)) * StoredChannels(layout);
                std::fill(pixel, pixel + StoredChannels(layout), NAN);
            }
        }
        ASSERT_GT(empty, s.dw);
        const Image expected = Reference(src, c, s.dw, s.dh);
        const auto *values = reinterpret_cast<const float *>(expected.bytes.data());
        ASSERT_TRUE(std::all_of(values, values + expected.bytes.size() / sizeof(float),
                                [](float v) { return std::isfinite(v); }));
        for (Route route : Routes()) {
            Image actual = Blank(c.format, s.dw, s.dh);
            ScaleTyped(src.View(), actual.Mutable(), c.format, c.rules, {1, route, false});
            ASSERT_PRED_FORMAT1(SameImage, Compare(expected, actual, c.format))
                << RouteName(route) << " route";
            ASSERT_PRED_FORMAT1(
                SameImage, Compare(expected, Streamed(src, c, s.dw, s.dh, rng, 2, route), c.format))
                << RouteName(route) << " route, streamed";
        }
    }
}

// Plain 8-bit pixels stream through the 8-bit kernel's passes, and must
// give the one-shot call's bytes where that call takes a way of its own:
// whole halvings, copies and whole-number enlargements on both axes, rows
// enlarged from two source rows, runs longer than the vector layouts
// hold, a cell wider than the one-shot call's strip (40000 -> 1), and
// widths whose strip tables the stream gets in more than one piece
// (42 -> 3).  Every layout the kernel takes, both roundings, every route.
TEST(TypedStream, EightBitKernelSizesGiveTheOneShotBytes)
{
    const Size sizes[] = {{40, 30, 20, 15}, {13, 7, 13, 7},  {5, 4, 15, 12},   {7, 5, 23, 17},
                          {1, 50, 1, 7},    {1, 1, 5, 3},    {50, 1, 7, 1},    {5000, 3, 1, 1},
                          {4, 5000, 3, 1},  {3001, 9, 2, 4}, {40000, 2, 1, 1}, {42, 6, 3, 2}};
    std::mt19937 rng(808);
    for (Layout layout : {Layout::Grey, Layout::Rgb, Layout::Rgba, Layout::Rgbx}) {
        for (Rounding rounding : {Rounding::Down, Rounding::Nearest}) {
            const Combination c{{ChannelType::UInt8, layout},
                                {AlphaRule::Straight, Transfer::Linear, rounding}};
            for (const Size &s : sizes) {
                SCOPED_TRACE(Describe(c, s));
                const Image src = RandomImage(rng, c.format, s.sw, s.sh);
                for (Route route : Routes()) {
                    Image oneShot = Blank(c.format, s.dw, s.dh);
                    ScaleTyped(src.View(), oneShot.Mutable(), c.format, c.rules, {1, route, true});
                    ASSERT_PRED_FORMAT1(
                        SameImage,
                        Compare(oneShot, Streamed(src, c, s.dw, s.dh, rng, 16, route), c.format))
                        << RouteName(route) << " route";
                }
            }
        }
    }
}

// Dropped from the stream, the 8-bit kernel's passes would leave the test
// above comparing the typed passes with the one-shot call, and pass.
TEST(TypedStream, PlainEightBitPixelsTakeTheAreaKernelsPasses)
{
    for (const Combination &c : AllCombinations()) {
        SCOPED_TRACE(Name(c));
        const bool plainEightBit =
            c.format.type == ChannelType::UInt8 && c.format.layout != Layout::GreyAlpha &&
            c.rules.alpha != AlphaRule::Weighted && c.rules.transfer == Transfer::Linear;
        for (Route route : Routes()) {
            AxisTable columns;
            const std::unique_ptr<CellAverager> averager =
                StreamAveragerFor(c.format, c.rules, route, 9, 4, columns);
            EXPECT_EQ(columns.cells, 4);
            EXPECT_EQ(dynamic_cast<const AreaRowAverager *>(averager.get()) != nullptr,
                      plainEightBit)
                << RouteName(route);
            if (plainEightBit) {
                // The 8-bit passes have no AVX-512 form: that route runs AVX2's.
                const Route runs = ResolveRoute(route);
                EXPECT_EQ(averager->PassesRoute(), runs == Route::Avx512 ? Route::Avx2 : runs);
            }
        }
    }
}

// Dropped from the build or from the dispatch, the vector passes would
// leave the tests above comparing the portable passes with the reference
// under every route name, and pass.
TEST(TypedRoutes, VectorPassesAreBuiltAndChosenOnX86)
{
#if defined(__x86_64__)
    for (const Combination &c : AllCombinations()) {
        SCOPED_TRACE(Name(c));
        // Formats whose sums outgrow what a route's passes keep stay on the
        // portable passes: 16-bit weighted colour on both, and on SSE2
        // 16-bit sRGB and 8-bit weighted sRGB too.
        const bool weighted = c.rules.alpha == AlphaRule::Weighted;
        const bool srgb = c.rules.transfer == Transfer::Srgb;
        const bool wide = c.format.type == ChannelType::UInt16;
        const bool onAvx2 = !(wide && weighted);
        const bool onSse2 = onAvx2 && !(wide && srgb) && !(weighted && srgb);
        EXPECT_EQ(AveragerFor(c.format, c.rules, Route::Scalar)->PassesRoute(), Route::Scalar);
        EXPECT_EQ(AveragerFor(c.format, c.rules, Route::Sse2)->PassesRoute(),
                  onSse2 ? Route::Sse2 : Route::Scalar);
        if (RouteAvailable(Route::Avx2)) {
            EXPECT_EQ(AveragerFor(c.format, c.rules, Route::Avx2)->PassesRoute(),
                      onAvx2 ? Route::Avx2 : Route::Scalar);
        }
        // The AVX-512 route takes what the AVX2 route takes.
        if (RouteAvailable(Route::Avx512)) {
            EXPECT_EQ(AveragerFor(c.format, c.rules, Route::Avx512)->PassesRoute(),
                      onAvx2 ? Route::Avx512 : Route::Scalar);
        }
        const Route best = RouteAvailable(Route::Avx512) ? Route::Avx512
                           : RouteAvailable(Route::Avx2) ? Route::Avx2
                                                         : Route::Sse2;
        EXPECT_EQ(AveragerFor(c.format, c.rules, Route::Best)->PassesRoute(),
                  best == Route::Sse2 ? (onSse2 ? best : Route::Scalar)
                                      : (onAvx2 ? best : Route::Scalar));
    }
#else
    GTEST_SKIP() << "the vector routes are x86-64 code";
#endif
}

// A sink that says stop ends the stream at that row for good.
TEST(TypedStream, StopsWhenTheSinkSaysSo)
{
    const Combination c{{ChannelType::UInt16, Layout::Grey}, {}};
    std::mt19937 rng(5);
    const Image src = RandomImage(rng, c.format, 9, 20);
    TypedStream stream(9, 20, 4, 10, c.format, c.rules);
    int32_t calls = 0;
    const auto stopAtThird = [](void *context, int32_t, const uint8_t *) {
        return ++*static_cast<int32_t *>(context) < 3;
    };
    EXPECT_FALSE(stream.Push(src.bytes.data(), 18, 20, stopAtThird, &calls));
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(stream.RowsDone(), 3);
    EXPECT_EQ(stream.RowsPushed(), 6);  // row 5 finished destination row 2
    EXPECT_TRUE(stream.Stopped());
    EXPECT_FALSE(stream.Push(src.bytes.data(), 18, 1, stopAtThird, &calls));
    EXPECT_EQ(calls, 3);
}

// An exact mean found another way than the reference's: overlaps of the
// unreduced intervals (cell d spans [d Ws, (d + 1) Ws), source s [s Wd,
// (s + 1) Wd)) against every source pixel, not only a cell's candidates,
// and the stored code found by search, as the largest code whose
// threshold times the divisor is not above the sum, instead of by
// division.  Floats take the overlaps over gcd(Ws, Wd), which must be the
// reference's weights, in its order, so that the bits can be compared.
class BruteForce {
public:
    BruteForce(const Image &src, const Combination &c, int32_t dw, int32_t dh)
        : src_(src), c_(c), dw_(dw), dh_(dh)
    {
    }

    void Cell(int64_t i, int64_t j, uint8_t *out) const
    {
        const PixelFormat &f = c_.format;
        const int32_t stored = StoredChannels(f.layout), channels = AveragedChannels(f.layout);
        const int32_t alpha = HasAlpha(f.layout) ? channels - 1 : -1;
        const bool weighted = c_.rules.alpha == AlphaRule::Weighted;
        const bool srgb = c_.rules.transfer == Transfer::Srgb;
        const int64_t ws = src_.width, hs = src_.height;
        const int64_t gx = std::gcd(ws, int64_t(dw_)), gy = std::gcd(hs, int64_t(dh_));
        const auto overlap = [](int64_t cell, int64_t s, int64_t srcExtent, int64_t dstExtent) {
            const int64_t lo = std::max(cell * srcExtent, s * dstExtent);
            const int64_t hi = std::min((cell + 1) * srcExtent, (s + 1) * dstExtent);
            return uint64_t(std::max<int64_t>(hi - lo, 0));
        };
        U128 sums[4] = {0, 0, 0, 0};
        double real[4] = {0, 0, 0, 0};
        for (int64_t sx = 0; sx < ws; ++sx) {
            const uint64_t ox = overlap(i, sx, ws, dw_);
            if (ox == 0) {
                continue;
            }
            double column[4] = {0, 0, 0, 0};
            for (int64_t sy = 0; sy < hs; ++sy) {
                const uint64_t oy = overlap(j, sy, hs, dh_);
                if (oy == 0) {
                    continue;
                }
                const uint8_t *pixel = src_.bytes.data() + (sy * ws + sx) * src_.pixelBytes;
                for (int32_t k = 0; k < channels; ++k) {
                    const bool colour = k != alpha;
                    if (f.type == ChannelType::Float32) {
                        const double v = Real(pixel, k);
                        column[k] += double(oy / uint64_t(gy)) *
                                     (weighted && colour ? v * Real(pixel, alpha) : v);
                        continue;
                    }
                    uint64_t v = Code(pixel, k);
                    if (srgb && colour) {
                        v = f.type == ChannelType::UInt8 ? Srgb8().Linear(uint32_t(v))
                                                         : Srgb16().Linear(uint32_t(v));
                    }
                    if (weighted && colour) {
                        v *= Code(pixel, alpha);
                    }
                    sums[k] += U128::Product(ox * oy, v);
                }
            }
            for (int32_t k = 0; k < channels; ++k) {
                real[k] += double(ox / uint64_t(gx)) * column[k];
            }
        }
        const U128 total = U128::Product(uint64_t(ws), uint64_t(hs));
        for (int32_t k = 0; k < channels; ++k) {
            const bool colour = k != alpha;
            if (f.type == ChannelType::Float32) {
                double value = real[k] / double(uint64_t(ws / gx) * uint64_t(hs / gy));
                if (weighted && colour) {
                    value = real[alpha] == 0 ? 0.0 : real[k] / real[alpha];
                }
                const float stored32 = float(value);
                std::memcpy(out + 4 * k, &stored32, 4);
                continue;
            }
            const U128 divisor = weighted && colour ? sums[alpha] : total;
            const uint32_t codeMax = f.type == ChannelType::UInt8 ? 255 : 65535;
            uint32_t code = 0;
            if (!(divisor == U128(0))) {
                if (srgb && colour) {
                    code = Largest(codeMax, [&](uint32_t c) {
                        const uint64_t threshold = f.type == ChannelType::UInt8
                                                       ? Srgb8().Threshold(c, c_.rules.rounding)
                                                       : Srgb16().Threshold(c, c_.rules.rounding);
                        return !(sums[k] << 16 < divisor * threshold);
                    });
                } else if (c_.rules.rounding == Rounding::Down) {
                    code = Largest(codeMax, [&](uint32_t q) { return !(sums[k] < divisor * q); });
                } else {
                    // q <= S / D + 1/2, that is (2q - 1) D <= 2S.
                    code = Largest(codeMax, [&](uint32_t q) {
                        return q == 0 || !(sums[k] << 1 < divisor * (2 * uint64_t(q) - 1));
                    });
                }
            }
            Store(out, k, code);
        }
        for (int32_t k = channels; k < stored; ++k) {
            Store(out, k, 0);
        }
    }

    Image Whole() const
    {
        Image out = Blank(c_.format, dw_, dh_);
        for (int32_t j = 0; j < dh_; ++j) {
            for (int32_t i = 0; i < dw_; ++i) {
                Cell(i, j,
                     out.bytes.data() +
                         (size_t(j) * size_t(dw_) + size_t(i)) * size_t(out.pixelBytes));
            }
        }
        return out;
    }

private:
    template <class Holds>
    static uint32_t Largest(uint32_t most, Holds holds)
    {
        uint32_t low = 0, high = most;  // holds(low) always
        while (low < high) {
            const uint32_t middle = low + (high - low + 1) / 2;
            if (holds(middle)) {
                low = middle;
            } else {
                high = middle - 1;
            }
        }
        return low;
    }
    double Real(const uint8_t *pixel, int32_t k) const
    {
        float v;
        std::memcpy(&v, pixel + 4 * k, 4);
        return v;
    }
    uint64_t Code(const uint8_t *pixel, int32_t k) const
    {
        if (c_.format.type == ChannelType::UInt8) {
            return pixel[k];
        }
        uint16_t v;
        std::memcpy(&v, pixel + 2 * k, 2);
        return v;
    }
    void Store(uint8_t *pixel, int32_t k, uint32_t code) const
    {
        if (c_.format.type == ChannelType::UInt8) {
            pixel[k] = uint8_t(code);
        } else {
            const auto v = uint16_t(code);
            std::memcpy(pixel + 2 * k, &v, 2);
        }
    }

    const Image &src_;
    Combination c_;
    int32_t dw_, dh_;
};

// The exact reference is the true area mean, rounded once: co-prime,
// equal, sharing factors, enlarged, very unequal and random sizes.
TEST(TypedExact, ReferenceIsTheBruteForceMean)
{
    std::mt19937 rng(4242);
    std::vector<Size> sizes = {{7, 5, 5, 7},   {6, 6, 6, 6},   {12, 18, 8, 12}, {3, 2, 8, 7},
                               {37, 1, 1, 29}, {40, 3, 3, 40}, {1, 1, 1, 1},    {29, 31, 30, 2}};
    std::uniform_int_distribution<int32_t> extent(1, 24);
    for (int k = 0; k < 6; ++k) {
        sizes.push_back({extent(rng), extent(rng), extent(rng), extent(rng)});
    }
    for (const Combination &c : ExactCombinations()) {
        for (const Size &s : sizes) {
            SCOPED_TRACE(Describe(c, s));
            const Image src = RandomImage(rng, c.format, s.sw, s.sh, true);
            ASSERT_PRED_FORMAT1(SameImage, Compare(BruteForce(src, c, s.dw, s.dh).Whole(),
                                                   Reference(src, c, s.dw, s.dh), c.format));
        }
    }
}

// On an uneven ratio the two precisions differ, and Fixed256 keeps its
// own reference's bytes: the precision reaches the passes.
TEST(TypedExact, PrecisionReachesThePasses)
{
    std::mt19937 rng(9);
    Combination c{{ChannelType::UInt16, Layout::Grey}, {}};
    const Image src = RandomImage(rng, c.format, 37, 29);
    Image fixed = Blank(c.format, 11, 7), exact = Blank(c.format, 11, 7);
    ScaleTyped(src.View(), fixed.Mutable(), c.format, c.rules);
    ASSERT_PRED_FORMAT1(SameImage, Compare(Reference(src, c, 11, 7), fixed, c.format));
    c.rules.precision = Precision::Exact;
    ScaleTyped(src.View(), exact.Mutable(), c.format, c.rules);
    ASSERT_PRED_FORMAT1(SameImage, Compare(BruteForce(src, c, 11, 7).Whole(), exact, c.format));
    EXPECT_NE(fixed.bytes, exact.bytes);
}

// The exact passes with 128-bit sums, made whatever the total, and with
// 64-bit and 32-bit ones (which the totals here allow), against the
// reference: the wide sums are otherwise taken
// only by images too large for most tests.  A plain driver: each row's
// vertical sums, then its cells.
template <class Sum>
struct SumsOf {
    template <class Sample, int Channels, int Stored, bool Alpha, bool Weighted, bool Srgb>
    static std::unique_ptr<CellAverager> Make(const exact::Setup &setup)
    {
        if constexpr (std::is_floating_point_v<Sample>) {
            return std::make_unique<
                exact::Averager<Sample, Channels, Stored, Alpha, Weighted, Srgb, double>>(setup);
        } else if constexpr (std::is_same_v<Sum, uint32_t>) {
            // Where 32 bits do not hold the sums, the 64-bit passes again.
            if (!exact::SumsFit32<Sample, Weighted, Srgb>(setup.total)) {
                return SumsOf<uint64_t>::Make<Sample, Channels, Stored, Alpha, Weighted, Srgb>(
                    setup);
            }
        }
        return std::make_unique<
            exact::Averager<Sample, Channels, Stored, Alpha, Weighted, Srgb,
                            std::conditional_t<std::is_floating_point_v<Sample>, double, Sum>>>(
            setup);
    }
    template <class Sample, bool Weighted, bool Srgb>
    static constexpr bool Takes()
    {
        return true;
    }
};

template <class Family>
Image ScaledBy(const Image &src, const Combination &c, int32_t dw, int32_t dh)
{
    const AxisTable columns = BuildWholeAxisTable(src.width, dw, Precision::Exact);
    const ExactAxis rows(src.height, dh);
    const exact::Setup setup{c.rules.rounding, uint64_t(columns.exactSpan) * rows.CellSpan()};
    std::unique_ptr<CellAverager> averager;
    switch (c.format.type) {
    case ChannelType::UInt8:
        averager = FamilyAverager<Family, uint8_t>(c.format.layout, c.rules, setup);
        break;
    case ChannelType::UInt16:
        averager = FamilyAverager<Family, uint16_t>(c.format.layout, c.rules, setup);
        break;
    case ChannelType::Float32:
        averager = FamilyAverager<Family, float>(c.format.layout, c.rules, setup);
        break;
    }
    Image out = Blank(c.format, dw, dh);
    std::vector<uint64_t> sums(size_t(src.width) * averager->SumBytesPerColumn() / 8 + 1);
    const size_t rowBytes = size_t(src.width) * size_t(src.pixelBytes);
    for (int32_t r = 0; r < dh; ++r) {
        for (int64_t sy = rows.First(r); sy < rows.End(r); ++sy) {
            averager->AddRow(src.bytes.data() + size_t(sy) * rowBytes, rows.Overlap(r, sy), 0,
                             src.width, sy == rows.First(r), sums.data());
        }
        averager->FinishCells(sums.data(), 0, columns, 0, dw,
                              out.bytes.data() + size_t(r) * size_t(dw) * size_t(out.pixelBytes));
    }
    return out;
}

TEST(TypedExact, WideAndNarrowSumsGiveTheReference)
{
    std::mt19937 rng(515);
    const std::vector<Size> sizes = {{7, 5, 5, 7}, {31, 3, 2, 29}, {16, 12, 6, 9}};
    for (const Combination &c : ExactCombinations()) {
        for (const Size &s : sizes) {
            SCOPED_TRACE(Describe(c, s));
            const Image src = RandomImage(rng, c.format, s.sw, s.sh);
            const Image expected = Reference(src, c, s.dw, s.dh);
            ASSERT_PRED_FORMAT1(
                SameImage, Compare(expected, ScaledBy<SumsOf<U128>>(src, c, s.dw, s.dh), c.format));
            ASSERT_PRED_FORMAT1(
                SameImage,
                Compare(expected, ScaledBy<SumsOf<uint64_t>>(src, c, s.dw, s.dh), c.format));
            ASSERT_PRED_FORMAT1(
                SameImage,
                Compare(expected, ScaledBy<SumsOf<uint32_t>>(src, c, s.dw, s.dh), c.format));
        }
    }
}

// Exact calls take the AVX2 exact passes on the AVX2 and AVX-512 routes
// where those hold the case (integers not weighted, sums below 2^32), the
// NEON ones on the NEON route where those do (the same cases), and
// the portable ones everywhere else, never passes of the 1/256 weights.
// Dropped from the dispatch, the vector passes would leave the
// differential tests comparing the portable ones under every route's
// name, and pass.
TEST(TypedExact, RoutesRunTheExactPassesTheyHave)
{
    for (const Combination &c : ExactCombinations()) {
        SCOPED_TRACE(Name(c));
        EXPECT_FALSE(GoesToAreaKernel(c.format, c.rules));
        const bool integer = c.format.type != ChannelType::Float32;
        const bool plain = integer && c.rules.alpha != AlphaRule::Weighted;
        // At T = 2^20 only 8-bit linear sums stay below 2^32.
        const bool plainLarge =
            plain && c.format.type == ChannelType::UInt8 && c.rules.transfer == Transfer::Linear;
        for (Route route : Routes()) {
            const Route resolved = ResolveRoute(route);
            const bool avx2 = resolved == Route::Avx2 || resolved == Route::Avx512;
            const bool neon = resolved == Route::Neon;
            const auto expected = [&](bool held) {
                return avx2 && held ? Route::Avx2 : neon && held ? Route::Neon : Route::Scalar;
            };
            EXPECT_EQ(AveragerFor(c.format, c.rules, route, 6)->PassesRoute(), expected(plain))
                << RouteName(route);
            EXPECT_EQ(AveragerFor(c.format, c.rules, route, uint64_t(1) << 20)->PassesRoute(),
                      expected(plainLarge))
                << RouteName(route);
        }
    }
}

// The totals below which typed_scale.h says 64-bit sums serve, each
// within a factor of two of where they stop serving.
TEST(TypedExact, SixtyFourBitSumsServeTheTotalsTheHeaderStates)
{
    const struct {
        bool (*fits)(uint64_t);
        int bits;
    } cases[] = {
        {exact::NarrowFits<uint8_t, false, false>, 54},
        {exact::NarrowFits<uint8_t, true, false>, 47},
        {exact::NarrowFits<uint8_t, false, true>, 46},
        {exact::NarrowFits<uint8_t, true, true>, 39},
        {exact::NarrowFits<uint16_t, false, false>, 46},
        {exact::NarrowFits<uint16_t, false, true>, 38},
        {exact::NarrowFits<uint16_t, true, false>, 31},
        {exact::NarrowFits<uint16_t, true, true>, 23},
    };
    for (const auto &c : cases) {
        EXPECT_TRUE(c.fits((uint64_t(1) << c.bits) - 1)) << c.bits;
        EXPECT_FALSE(c.fits(uint64_t(1) << (c.bits + 1))) << c.bits;
    }
}

// 40000 -> 39999 on both axes, co-prime, so the cell total is 40000^2 and
// 16-bit weighted sRGB needs 128-bit sums: the stream over the first rows
// (a whole image would be 12.8 GB) gives the reference's rows, which are
// the brute-force means where sampled; and the one-shot call over a
// slice three rows high gives the reference's pixels.
TEST(TypedExact, CoPrimeFortyThousandIsExactForSixteenBitWeightedSrgb)
{
    const int32_t wide = 40000, narrower = 39999;
    for (Rounding rounding : {Rounding::Down, Rounding::Nearest}) {
        const Combination c{{ChannelType::UInt16, Layout::Rgba},
                            {AlphaRule::Weighted, Transfer::Srgb, rounding, Precision::Exact}};
        ASSERT_FALSE((exact::NarrowFits<uint16_t, true, true>(uint64_t(wide) * wide)));
        std::mt19937 rng(40000 + int(rounding));
        const int32_t pushed = 6;  // source rows; destination rows 0 to 4 are done by them
        Image top = RandomImage(rng, c.format, wide, pushed);
        const ConstImageBytes whole{top.bytes.data(), ptrdiff_t(wide) * top.pixelBytes, wide, wide};
        TypedStream stream(wide, wide, narrower, narrower, c.format, c.rules);
        std::vector<uint8_t> rows;
        const auto keep = [](void *context, int32_t, const uint8_t *pixels) {
            auto *out = static_cast<std::vector<uint8_t> *>(context);
            out->insert(out->end(), pixels, pixels + size_t(39999) * 8);
            return true;
        };
        ASSERT_TRUE(stream.Push(top.bytes.data(), whole.stride, pushed, keep, &rows));
        ASSERT_EQ(stream.RowsDone(), pushed - 1);
        std::vector<uint8_t> cell(8);
        for (int32_t j = 0; j < pushed - 1; ++j) {
            for (int32_t i = 0; i < narrower; ++i) {
                AverageOneCell(whole, narrower, narrower, c.format, c.rules, i, j, cell.data());
                ASSERT_TRUE(std::equal(cell.begin(), cell.end(),
                                       rows.begin() + (ptrdiff_t(j) * narrower + i) * 8))
                    << "cell " << i << ", " << j;
            }
        }
        // The brute force at sampled cells; it reads only the rows a
        // cell's footprint meets, all among those pushed.
        const Image tall{wide, wide, 8, top.bytes};
        const BruteForce brute(tall, c, narrower, narrower);
        for (int32_t i : {0, 1, 2, 19999, 20000, narrower - 2, narrower - 1}) {
            for (int32_t j : {0, 2, pushed - 2}) {
                brute.Cell(i, j, cell.data());
                ASSERT_TRUE(std::equal(cell.begin(), cell.end(),
                                       rows.begin() + (ptrdiff_t(j) * narrower + i) * 8))
                    << "cell " << i << ", " << j;
            }
        }
        const Size slice{wide, 3, narrower, 2};
        SCOPED_TRACE(Describe(c, slice));
        const Image src = RandomImage(rng, c.format, slice.sw, slice.sh);
        Image actual = Blank(c.format, slice.dw, slice.dh);
        ScaleTyped(src.View(), actual.Mutable(), c.format, c.rules, {2, Route::Best, false});
        ASSERT_PRED_FORMAT1(SameImage,
                            Compare(Reference(src, c, slice.dw, slice.dh), actual, c.format));
    }
}

// Where an axis's cell span a divides 256, every Fixed256 overlap is the
// exact one times 256 / a, and elsewhere the predicate says no for the
// ratios the 1/256 rule rounds (3:1, 512:1, 4000:3999); exact calls with
// both axes so take the Fixed256 passes.
TEST(TypedExact, FixedOverlapsAreTheExactOnesScaledWhereTheRatioSaysSo)
{
    std::vector<std::pair<int64_t, int64_t>> pairs = {{512, 2},     {512, 1},     {768, 3},
                                                      {4000, 2000}, {4000, 6000}, {3000, 4500}};
    for (int64_t ws = 1; ws <= 64; ++ws) {
        for (int64_t wd = 1; wd <= 64; ++wd) {
            pairs.emplace_back(ws, wd);
        }
    }
    int matching = 0;
    for (const auto &[ws, wd] : pairs) {
        const ExactAxis axis(ws, wd);
        if (!axis.MatchesFixed256()) {
            continue;
        }
        ++matching;
        const int64_t scale = kSubPixels / axis.CellSpan();
        for (int64_t d = 0; d < wd; ++d) {
            for (int64_t s = 0; s < ws; ++s) {
                const int64_t fixed = std::max<int64_t>(
                    0, Overlap(kSubPixels * d, kSubPixels * (d + 1), FootprintEdge(s, wd, ws),
                               FootprintEdge(s + 1, wd, ws)));
                ASSERT_EQ(fixed, int64_t(axis.Overlap(d, s)) * scale)
                    << ws << " -> " << wd << ", cell " << d << ", source " << s;
            }
        }
    }
    EXPECT_GT(matching, 64 * 2);
    const struct {
        int64_t ws, wd;
        bool matches;
    } cases[] = {{7, 7, true},    {5, 35, true},       {512, 2, true},
                 {256, 1, true},  {4000, 3000, true},  {3, 1, false},
                 {512, 1, false}, {4000, 3999, false}, {5640, 1000, false}};
    for (const auto &c : cases) {
        EXPECT_EQ(ExactAxis(c.ws, c.wd).MatchesFixed256(), c.matches) << c.ws << " -> " << c.wd;
    }
    AveragingRules exact;
    exact.precision = Precision::Exact;
    EXPECT_EQ(RulesToRun(exact, 4000, 3000, 2000, 1500).precision, Precision::Fixed256);
    EXPECT_EQ(RulesToRun(exact, 4000, 3000, 6000, 750).precision, Precision::Fixed256);
    EXPECT_EQ(RulesToRun(exact, 4000, 3000, 2000, 1000).precision, Precision::Exact);
    EXPECT_EQ(RulesToRun(exact, 4000, 3000, 1333, 1500).precision, Precision::Exact);
    EXPECT_EQ(RulesToRun({}, 4000, 3000, 1333, 1000).precision, Precision::Fixed256);
}

// Exact calls at ratios that take the Fixed256 passes give the exact
// reference's bytes on every route, with and without the 8-bit kernel, one
// thread or two, and streamed; floats with NaN and infinities among them.
TEST(TypedExact, RatiosOnTheFixedPassesGiveTheExactReference)
{
    std::mt19937 rng(2024);
    const std::vector<Size> sizes = {{64, 48, 32, 24}, {40, 36, 10, 9},  {12, 9, 24, 18},
                                     {17, 13, 17, 13}, {24, 20, 18, 30}, {512, 3, 2, 9},
                                     {6, 512, 30, 2}};
    for (const Combination &c : ExactCombinations()) {
        for (const Size &s : sizes) {
            SCOPED_TRACE(Describe(c, s));
            const Image src = RandomImage(rng, c.format, s.sw, s.sh, true);
            const Image expected = Reference(src, c, s.dw, s.dh);
            for (Route route : Routes()) {
                for (int threads : {1, 2}) {
                    for (bool areaKernel : {true, false}) {
                        Image actual = Blank(c.format, s.dw, s.dh);
                        ScaleTyped(src.View(), actual.Mutable(), c.format, c.rules,
                                   {threads, route, areaKernel});
                        ASSERT_PRED_FORMAT1(SameImage, Compare(expected, actual, c.format))
                            << RouteName(route) << " route, threads " << threads
                            << (areaKernel ? "" : ", typed passes only");
                    }
                }
                ASSERT_PRED_FORMAT1(
                    SameImage,
                    Compare(expected, Streamed(src, c, s.dw, s.dh, rng, 5, route), c.format))
                    << RouteName(route) << " route, streamed";
            }
        }
    }
}

// Exact rows wider than a strip of sums, and cells wider than a strip.
TEST(TypedExact, RowsWiderThanAStrip)
{
    std::mt19937 rng(98);
    std::vector<Combination> cases = {
        {{ChannelType::Float32, Layout::Rgba}, {AlphaRule::Weighted, Transfer::Linear, {}}},
        {{ChannelType::UInt16, Layout::Rgb},
         {AlphaRule::Straight, Transfer::Srgb, Rounding::Nearest}},
        {{ChannelType::UInt8, Layout::Rgb}, {}},
    };
    for (Combination &c : cases) {
        c.rules.precision = Precision::Exact;
    }
    ExpectTheReferenceAtSizes(
        rng, cases, {{70001, 3, 1, 2}, {100003, 2, 70001, 3}, {40000, 2, 90001, 1}}, 2, 2);
}

// Each case, exact, at each size gives the reference on every route, one
// thread; with `bright`, from samples of 248 or more as well, which fill
// the narrow sums' lanes to their bounds.
void ExpectTheExactReferenceOnEveryRoute(std::mt19937 &rng, std::vector<Combination> cases,
                                         const std::vector<Size> &sizes, bool bright)
{
    for (Combination &c : cases) {
        c.rules.precision = Precision::Exact;
        for (const Size &s : sizes) {
            for (bool filled : {false, true}) {
                if (filled && !bright) {
                    continue;
                }
                SCOPED_TRACE(Describe(c, s) + (filled ? ", bright" : ""));
                Image src = RandomImage(rng, c.format, s.sw, s.sh);
                for (uint8_t &byte : src.bytes) {
                    byte |= filled ? 0xF8 : 0;
                }
                const Image expected = Reference(src, c, s.dw, s.dh);
                for (Route route : Routes()) {
                    Image actual = Blank(c.format, s.dw, s.dh);
                    ScaleTyped(src.View(), actual.Mutable(), c.format, c.rules, {1, route, true});
                    ASSERT_PRED_FORMAT1(SameImage, Compare(expected, actual, c.format))
                        << RouteName(route) << " route";
                }
            }
        }
    }
}

// The formats and rules the speed matrix's classes are tried with here:
// the AVX2 exact passes' byte layouts of one to four lanes, and 16-bit
// samples.
std::vector<Combination> SpeedMatrixCases()
{
    return {
        {{ChannelType::UInt8, Layout::Grey},
         {AlphaRule::Straight, Transfer::Linear, Rounding::Down}},
        {{ChannelType::UInt8, Layout::Rgb},
         {AlphaRule::Straight, Transfer::Linear, Rounding::Nearest}},
        {{ChannelType::UInt8, Layout::Rgbx},
         {AlphaRule::Straight, Transfer::Linear, Rounding::Down}},
        {{ChannelType::UInt8, Layout::GreyAlpha},
         {AlphaRule::Premultiplied, Transfer::Linear, Rounding::Nearest}},
        {{ChannelType::UInt16, Layout::Rgb},
         {AlphaRule::Straight, Transfer::Linear, Rounding::Nearest}},
    };
}

// An axis enlarged by a ratio the 1/256 overlaps do not hold, the other
// reduced or enlarged: the speed matrix's mixed classes at a tenth of
// their sides and two co-prime enlargements.  Runs of two taps across
// (cells finished a group of lanes or eight cells at a time) and rows of
// cell sums weighted by one overlap or two equal ones, on every route.
TEST(TypedExact, EnlargedAxesGiveTheReference)
{
    std::mt19937 rng(1500);
    ExpectTheExactReferenceOnEveryRoute(
        rng, SpeedMatrixCases(),
        {{400, 76, 133, 114}, {76, 400, 114, 133}, {101, 76, 150, 114}, {99, 40, 133, 60}}, false);
}

// Reductions: the speed matrix's at a tenth of their sides (6.25:1, whole
// 3:1, 3.0:1 co-prime, 46:1), and rows whose overlaps take the 16-bit
// lanes of byte rows in several runs (17 and 64 a row, 128 a pair) or
// whose vertical sums go past 15 bits at a cell span of the rows of 129
// and 257, against 128 and 25 within, or whose overlaps do (40000 of a
// column of 90001 at 2.25:1), and rows of several strips of 16-bit sums
// (600000 columns); from random samples and bright ones.
TEST(TypedExact, ReductionsGiveTheReference)
{
    std::mt19937 rng(1600);
    std::vector<Combination> cases = SpeedMatrixCases();
    cases.push_back({{ChannelType::UInt8, Layout::Rgba},
                     {AlphaRule::Premultiplied, Transfer::Linear, Rounding::Down}});
    ExpectTheExactReferenceOnEveryRoute(rng, cases,
                                        {{400, 300, 64, 48},
                                         {399, 300, 133, 100},
                                         {400, 300, 133, 100},
                                         {600, 400, 13, 9},
                                         {40, 900, 13, 17},
                                         {40, 1001, 9, 64},
                                         {400, 128, 64, 1},
                                         {400, 129, 64, 1},
                                         {333, 257, 111, 1},
                                         {250, 75, 40, 3},
                                         {90001, 2, 40000, 1},
                                         {600000, 2, 260000, 1}},
                                        true);
}

}  // namespace
