// Two tables of cases, each aimed at one pass of the 8-bit kernel or of
// the typed one, run on every route this build and processor have and
// compared byte for byte with the cell-by-cell reference.  It is small enough to run whole under
// an emulator (the 64-bit ARM build's tests), where it is what checks the
// NEON passes case by case; the wider differential suites run beside it.
#include <gtest/gtest.h>

#include <velorin/kernel/area_scale.h>
#include <velorin/kernel/typed_reference.h>
#include <velorin/kernel/typed_scale.h>

#include "route_coverage.h"
#include "typed_passes.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using velorin::kernel::AlphaRule;
using velorin::kernel::AveragingRules;
using velorin::kernel::ChannelType;
using velorin::kernel::Layout;
using velorin::kernel::PixelFormat;
using velorin::kernel::Rounding;
using velorin::kernel::Route;
using velorin::kernel::Transfer;

enum class Fill {
    Random,
    Extremes  // every byte 0 or 255: the largest sums and the sharpest edges
};

// A source of srcW x srcH pixels scaled onto dstW x dstH, of which the
// destination holds the cells from `clip` on (so that a pass starts inside
// a run of copies); rows `pad` bytes longer than the pixels need.
struct Case {
    const char *name;
    int32_t bytesPerPixel;
    bool keepLane3;
    int32_t srcW, srcH, dstW, dstH;
    int32_t clip;
    int32_t pad;
    Rounding rounding;
    int32_t stripColumns;  // 0: the kernel's own
    Fill fill;
};

constexpr Rounding kDown = Rounding::Down, kNearest = Rounding::Nearest;

// Widths reach past a few whole vector steps, so that every pass runs its
// wide steps and what they leave over.
const Case kCases[] = {
    // The identity: a copy, lane 3 cleared or kept.
    {"copy_1", 1, false, 77, 9, 77, 9, 0, 0, kDown, 0, Fill::Random},
    {"copy_3", 3, false, 77, 9, 77, 9, 0, 3, kDown, 0, Fill::Random},
    {"copy_4_cleared", 4, false, 77, 9, 77, 9, 0, 0, kDown, 0, Fill::Random},
    {"copy_4_kept", 4, true, 77, 9, 77, 9, 0, 0, kDown, 0, Fill::Random},
    // Whole-number replication, from the first copy and from the second.
    {"double_1", 1, false, 41, 7, 82, 14, 0, 0, kDown, 0, Fill::Random},
    {"double_3_second_copy_first", 3, false, 41, 7, 82, 14, 1, 1, kDown, 0, Fill::Random},
    {"double_4", 4, false, 41, 7, 82, 14, 0, 0, kDown, 0, Fill::Random},
    {"double_4_kept_second_copy_first", 4, true, 41, 7, 82, 14, 3, 4, kDown, 0, Fill::Random},
    {"triple_4", 4, false, 19, 5, 57, 15, 2, 0, kDown, 0, Fill::Random},
    // Whole 2:1 on both axes, both roundings.
    {"half_1", 1, false, 150, 12, 75, 6, 0, 0, kDown, 0, Fill::Random},
    {"half_1_nearest", 1, false, 150, 12, 75, 6, 0, 5, kNearest, 0, Fill::Extremes},
    {"half_3_nearest", 3, false, 98, 10, 49, 5, 0, 0, kNearest, 0, Fill::Random},
    {"half_4", 4, false, 98, 10, 49, 5, 0, 0, kDown, 0, Fill::Extremes},
    {"half_4_kept_nearest", 4, true, 98, 10, 49, 5, 0, 0, kNearest, 0, Fill::Random},
    // Reductions: the vertical pass, then the horizontal one, for short
    // runs (two or three columns a cell), longer ones, and runs too long
    // for the padded layouts.
    {"reduce_1_short_runs", 1, false, 101, 37, 67, 23, 0, 0, kDown, 0, Fill::Random},
    {"reduce_1_medium_runs", 1, false, 150, 31, 29, 8, 0, 0, kDown, 0, Fill::Random},
    {"reduce_1_long_runs", 1, false, 233, 41, 29, 9, 0, 0, kNearest, 0, Fill::Random},
    {"reduce_1_very_long_runs", 1, false, 421, 23, 13, 5, 0, 0, kDown, 0, Fill::Extremes},
    {"reduce_3", 3, false, 101, 37, 43, 13, 0, 0, kNearest, 0, Fill::Random},
    {"reduce_3_very_long_runs", 3, false, 400, 30, 17, 4, 0, 0, kDown, 0, Fill::Random},
    {"reduce_4", 4, false, 101, 37, 43, 13, 0, 0, kDown, 0, Fill::Random},
    {"reduce_4_kept_nearest", 4, true, 101, 37, 43, 13, 0, 0, kNearest, 0, Fill::Extremes},
    // Words narrowed to pixels: three bytes always, four where the
    // destination's rows are not aligned for words.
    {"reduce_4_unaligned_rows", 4, false, 90, 20, 37, 11, 0, 1, kDown, 0, Fill::Random},
    // Strips of columns: the same bytes as one strip.
    {"reduce_3_in_strips", 3, false, 300, 20, 70, 9, 0, 0, kDown, 48, Fill::Random},
    // Enlargement: each destination row blends two rows of horizontal sums.
    {"enlarge_1", 1, false, 23, 17, 57, 45, 0, 0, kDown, 0, Fill::Random},
    {"enlarge_3_nearest", 3, false, 23, 17, 61, 40, 0, 2, kNearest, 0, Fill::Random},
    {"enlarge_4", 4, false, 23, 17, 57, 45, 0, 0, kDown, 0, Fill::Extremes},
    {"enlarge_4_kept", 4, true, 31, 11, 47, 29, 0, 0, kNearest, 0, Fill::Random},
    {"enlarge_rows_reduce_columns_4", 4, true, 90, 11, 37, 29, 0, 0, kDown, 0, Fill::Random},
};

struct Bytes {
    int32_t width, height;
    ptrdiff_t stride;
    std::vector<uint8_t> data;
};

Bytes Blank(int32_t width, int32_t height, int32_t bytesPerPixel, int32_t pad, uint8_t value)
{
    const ptrdiff_t stride = ptrdiff_t(width) * bytesPerPixel + pad;
    return {width, height, stride, std::vector<uint8_t>(size_t(stride) * size_t(height), value)};
}

Bytes Source(const Case &c, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes src = Blank(c.srcW, c.srcH, c.bytesPerPixel, c.pad, 0);
    for (uint8_t &byte : src.data) {
        byte = c.fill == Fill::Random ? uint8_t(rng()) : uint8_t(rng() & 1 ? 255 : 0);
    }
    return src;
}

PixelFormat FormatOf(const Case &c)
{
    const Layout layout = c.bytesPerPixel == 1   ? Layout::Grey
                          : c.bytesPerPixel == 3 ? Layout::Rgb
                          : c.keepLane3          ? Layout::Rgba
                                                 : Layout::Rgbx;
    return {ChannelType::UInt8, layout};
}

// The whole destination, cell by cell, with its first `clip` columns cut.
Bytes Reference(const Case &c, const Bytes &src)
{
    Bytes whole = Blank(c.dstW, c.dstH, c.bytesPerPixel, 0, 0);
    AveragingRules rules;
    rules.rounding = c.rounding;
    velorin::kernel::AverageCellByCell({src.data.data(), src.stride, src.width, src.height},
                                       {whole.data.data(), whole.stride, whole.width, whole.height},
                                       FormatOf(c), rules);
    Bytes clipped = Blank(c.dstW - c.clip, c.dstH, c.bytesPerPixel, c.pad, 0xA5);
    for (int32_t y = 0; y < c.dstH; ++y) {
        std::copy_n(whole.data.begin() + y * whole.stride + c.clip * c.bytesPerPixel,
                    size_t(clipped.width) * size_t(c.bytesPerPixel),
                    clipped.data.begin() + y * clipped.stride);
    }
    return clipped;
}

Bytes RunRoute(const Case &c, const Bytes &src, Route route, int threads)
{
    Bytes dst = Blank(c.dstW - c.clip, c.dstH, c.bytesPerPixel, c.pad, 0xA5);
    velorin::kernel::ScaleOptions options;
    options.threads = threads;
    options.route = route;
    options.averageFourthLane = c.keepLane3;
    options.rounding = c.rounding;
    options.stripColumns = c.stripColumns;
    velorin::kernel::ScaleArea(
        {src.data.data(), src.stride, src.width, src.height, c.bytesPerPixel},
        {0, 0, c.srcW, c.srcH},
        {dst.data.data(), dst.stride, dst.width, dst.height, c.bytesPerPixel},
        {-c.clip, 0, c.dstW, c.dstH}, options);
    return dst;
}

// The routes with 8-bit passes of their own that this build and processor
// run (AVX-512 runs AVX2's), Best among them.
std::vector<Route> Routes()
{
    std::vector<Route> routes;
    for (Route route : {Route::Best, Route::Scalar, Route::Sse2, Route::Avx2, Route::Neon}) {
        if (velorin::kernel::RouteAvailable(route)) {
            routes.push_back(route);
        }
    }
    return routes;
}

class RouteCase : public ::testing::TestWithParam<Case> {};

TEST_P(RouteCase, GivesTheReferenceBytesOnEveryRoute)
{
    const Case &c = GetParam();
    for (uint32_t seed : {1u, 2u}) {
        const Bytes src = Source(c, seed);
        const Bytes expected = Reference(c, src);
        for (Route route : Routes()) {
            for (int threads : {1, 2}) {
                const Bytes got = RunRoute(c, src, route, threads);
                ASSERT_EQ(got.data, expected.data) << velorin::kernel::RouteName(route) << ", "
                                                   << threads << " threads, seed " << seed;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernel, RouteCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.name);
                         });

// The typed passes: a format and rules on every route, the 8-bit kernel
// kept out so that plain 8-bit pixels take the typed passes too.
struct TypedCase {
    const char *name;
    PixelFormat format;
    AlphaRule alpha;
    Transfer transfer;
    Rounding rounding;
    int32_t srcW, srcH, dstW, dstH;
};

constexpr auto kU8 = ChannelType::UInt8, kU16 = ChannelType::UInt16, kF32 = ChannelType::Float32;
constexpr auto kStraight = AlphaRule::Straight, kWeighted = AlphaRule::Weighted;
constexpr auto kLinear = Transfer::Linear, kSrgb = Transfer::Srgb;

const TypedCase kTypedCases[] = {
    {"u8_rgb", {kU8, Layout::Rgb}, kStraight, kLinear, kDown, 61, 19, 23, 7},
    {"u8_rgbx_nearest", {kU8, Layout::Rgbx}, kStraight, kLinear, kNearest, 61, 19, 23, 7},
    {"u8_grey_alpha_weighted", {kU8, Layout::GreyAlpha}, kWeighted, kLinear, kDown, 57, 21, 20, 9},
    {"u8_rgba_weighted_enlarge", {kU8, Layout::Rgba}, kWeighted, kLinear, kNearest, 19, 7, 45, 16},
    {"u8_rgb_srgb", {kU8, Layout::Rgb}, kStraight, kSrgb, kNearest, 61, 19, 23, 7},
    {"u8_rgba_srgb", {kU8, Layout::Rgba}, kStraight, kSrgb, kDown, 44, 12, 40, 5},
    {"u16_grey", {kU16, Layout::Grey}, kStraight, kLinear, kDown, 83, 15, 29, 6},
    {"u16_rgb_nearest", {kU16, Layout::Rgb}, kStraight, kLinear, kNearest, 61, 19, 23, 7},
    {"u16_rgba_enlarge", {kU16, Layout::Rgba}, kStraight, kLinear, kDown, 19, 7, 45, 16},
    {"f32_grey", {kF32, Layout::Grey}, kStraight, kLinear, kDown, 83, 15, 29, 6},
    {"f32_grey_alpha_weighted",
     {kF32, Layout::GreyAlpha},
     kWeighted,
     kLinear,
     kDown,
     57,
     21,
     20,
     9},
    {"f32_rgb", {kF32, Layout::Rgb}, kStraight, kLinear, kDown, 61, 19, 23, 7},
    {"f32_rgba_weighted_enlarge", {kF32, Layout::Rgba}, kWeighted, kLinear, kDown, 19, 7, 45, 16},
};

// Random samples; floats in [0, 1] with a few alphas of 0.
Bytes TypedSource(const TypedCase &c, uint32_t seed)
{
    std::mt19937 rng(seed);
    const int32_t pixelBytes = velorin::kernel::BytesPerPixel(c.format);
    Bytes src = Blank(c.srcW, c.srcH, pixelBytes, 0, 0);
    if (c.format.type != kF32) {
        for (uint8_t &byte : src.data) {
            byte = uint8_t(rng());
        }
        return src;
    }
    for (size_t i = 0; i < src.data.size(); i += sizeof(float)) {
        const float value = rng() % 8 == 0 ? 0.0f : float(rng() % 100001) / 100000.0f;
        std::memcpy(&src.data[i], &value, sizeof value);
    }
    return src;
}

AveragingRules RulesOf(const TypedCase &c)
{
    AveragingRules rules;
    rules.alpha = c.alpha;
    rules.transfer = c.transfer;
    rules.rounding = c.rounding;
    return rules;
}

class TypedRouteCase : public ::testing::TestWithParam<TypedCase> {};

TEST_P(TypedRouteCase, GivesTheReferenceBytesOnEveryRoute)
{
    const TypedCase &c = GetParam();
    const int32_t pixelBytes = velorin::kernel::BytesPerPixel(c.format);
    for (uint32_t seed : {3u, 4u}) {
        const Bytes src = TypedSource(c, seed);
        Bytes expected = Blank(c.dstW, c.dstH, pixelBytes, 0, 0);
        velorin::kernel::AverageCellByCell(
            {src.data.data(), src.stride, src.width, src.height},
            {expected.data.data(), expected.stride, expected.width, expected.height}, c.format,
            RulesOf(c));
        for (Route route : Routes()) {
            for (int threads : {1, 2}) {
                Bytes got = Blank(c.dstW, c.dstH, pixelBytes, 0, 0xA5);
                velorin::kernel::TypedOptions options;
                options.threads = threads;
                options.route = route;
                options.useAreaKernel = false;
                velorin::kernel::ScaleTyped({src.data.data(), src.stride, src.width, src.height},
                                            {got.data.data(), got.stride, got.width, got.height},
                                            c.format, RulesOf(c), options);
                ASSERT_EQ(got.data, expected.data) << velorin::kernel::RouteName(route) << ", "
                                                   << threads << " threads, seed " << seed;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Typed, TypedRouteCase, ::testing::ValuesIn(kTypedCases),
                         [](const ::testing::TestParamInfo<TypedCase> &info) {
                             return std::string(info.param.name);
                         });

class RouteCaseCoverage : public ::testing::TestWithParam<Route> {};

TEST_P(RouteCaseCoverage, IsRunWhereTheProcessorHasIt)
{
    VELORIN_EXPECT_ROUTE_RUN(GetParam(), Routes());
}

INSTANTIATE_TEST_SUITE_P(Kernel, RouteCaseCoverage,
                         ::testing::ValuesIn(velorin::test::RoutesOfThisArchitecture(
                             {Route::Scalar, Route::Sse2, Route::Avx2, Route::Neon})),
                         [](const ::testing::TestParamInfo<Route> &info) {
                             return std::string(velorin::kernel::RouteName(info.param));
                         });

// Dropped from the build or from the choice of Best, the NEON passes would
// leave the cases above comparing the portable passes with the reference,
// and pass.
TEST(Kernel, NeonIsBuiltAndBestOnAarch64)
{
#if defined(__aarch64__)
    EXPECT_TRUE(velorin::kernel::RouteCompiledIn(Route::Neon));
    EXPECT_TRUE(velorin::kernel::RouteAvailable(Route::Neon));
    EXPECT_EQ(velorin::kernel::BestRoute(), Route::Neon);
    EXPECT_FALSE(velorin::kernel::RouteAvailable(Route::Sse2));
    // The typed passes too, for every format that the cases above give
    // them.  (The SSE2 route's formats: 16-bit sRGB, 16-bit weighted and
    // 8-bit weighted sRGB stay portable.)
    for (const TypedCase &c : kTypedCases) {
        EXPECT_EQ(velorin::kernel::AveragerFor(c.format, RulesOf(c), Route::Best)->PassesRoute(),
                  Route::Neon)
            << c.name;
    }
#else
    EXPECT_FALSE(velorin::kernel::RouteCompiledIn(Route::Neon));
    EXPECT_FALSE(velorin::kernel::RouteAvailable(Route::Neon));
    EXPECT_EQ(velorin::kernel::ResolveRoute(Route::Neon), Route::Scalar);
#endif
}

}  // namespace
