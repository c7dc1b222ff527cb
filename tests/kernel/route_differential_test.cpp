// The separable route against the cell-by-cell resampler, through every
// route this build and processor can run, at one and two threads.
#include <gtest/gtest.h>

#include <velorin/kernel/area_scale.h>
#include <velorin/kernel/resampler.h>

#include "difference.h"
#include "route_coverage.h"

#include <array>
#include <cstdio>
#include <random>
#include <sstream>
#include <vector>

namespace {

using velorin::kernel::Rounding;
using velorin::kernel::Route;
using velorin::kernel::ScaleRect;
using Words = std::vector<uint32_t>;

struct Image {
    int32_t width, height;
    Words words;
};

Image RandomImage(std::mt19937 &rng, int32_t width, int32_t height)
{
    Image image{width, height, Words(size_t(width) * size_t(height))};
    for (uint32_t &w : image.words) {
        w = rng();
    }
    return image;
}

// The resampler over whole images, with white outside the source and
// nothing stored outside the destination, exactly as the kernel promises.
Words Reference(const Image &src, const ScaleRect &srcRect, const Image &dst,
                const ScaleRect &dstRect, Rounding rounding = Rounding::Down)
{
    Words out = dst.words;
    velorin::kernel::AreaAverage(
        srcRect, dstRect,
        [&](int32_t x, int32_t y) { return src.words[size_t(y) * size_t(src.width) + size_t(x)]; },
        [&](int32_t x, int32_t y, uint32_t v) {
            out[size_t(y) * size_t(dst.width) + size_t(x)] = v;
        },
        velorin::kernel::PixelArea::Sized(src.width, src.height),
        velorin::kernel::PixelArea::Sized(dst.width, dst.height), rounding);
    return out;
}

Words RunKernel(const Image &src, const ScaleRect &srcRect, const Image &dst,
                const ScaleRect &dstRect, Route route, int threads,
                Rounding rounding = Rounding::Down)
{
    Words out = dst.words;
    velorin::kernel::ScaleOptions options;
    options.threads = threads;
    options.route = route;
    options.rounding = rounding;
    velorin::kernel::ScaleArea({src.words.data(), src.width, src.width, src.height}, srcRect,
                               {out.data(), dst.width, dst.width, dst.height}, dstRect, options);
    return out;
}

// The routes with 8-bit passes of their own (AVX-512 runs AVX2's).
constexpr Route kEightBitRoutes[] = {Route::Scalar, Route::Sse2, Route::Avx2, Route::Neon};

std::vector<std::pair<Route, int>> RoutesAndThreads()
{
    std::vector<std::pair<Route, int>> all;
    for (Route route : kEightBitRoutes) {
        if (velorin::kernel::RouteAvailable(route)) {
            all.emplace_back(route, 1);
            all.emplace_back(route, 2);
        }
    }
    return all;
}

class EveryRoute : public ::testing::TestWithParam<std::pair<Route, int>> {
protected:
    void ExpectSame(const Image &src, const ScaleRect &srcRect, const Image &dst,
                    const ScaleRect &dstRect, const std::string &what,
                    Rounding rounding = Rounding::Down)
    {
        const auto [route, threads] = GetParam();
        const Words expected = Reference(src, srcRect, dst, dstRect, rounding);
        const Words actual = RunKernel(src, srcRect, dst, dstRect, route, threads, rounding);
        ASSERT_EQ(velorin::test::DescribeDifference(expected, actual, dst.width, dst.height), "")
            << what << ": src " << src.width << "x" << src.height << " rect (" << srcRect.x << ","
            << srcRect.y << " " << srcRect.w << "x" << srcRect.h << ") dst " << dst.width << "x"
            << dst.height << " rect (" << dstRect.x << "," << dstRect.y << " " << dstRect.w << "x"
            << dstRect.h << ")";
    }
};

int32_t Between(std::mt19937 &rng, int32_t lo, int32_t hi)
{
    return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
}

TEST_P(EveryRoute, RandomSizesAndRectangles)
{
    std::mt19937 rng(424242);
    for (int index = 0; index < 300; ++index) {
        const Image src = RandomImage(rng, Between(rng, 1, 70), Between(rng, 1, 40));
        const Image dst = RandomImage(rng, Between(rng, 1, 70), Between(rng, 1, 40));
        const bool wild = index % 3 == 0;
        const auto rect = [&](const Image &image) -> ScaleRect {
            if (wild) {
                return {Between(rng, -8, image.width), Between(rng, -8, image.height),
                        Between(rng, 1, image.width + 16), Between(rng, 1, image.height + 16)};
            }
            const int32_t x = Between(rng, 0, image.width - 1),
                          y = Between(rng, 0, image.height - 1);
            return {x, y, Between(rng, 1, image.width - x), Between(rng, 1, image.height - y)};
        };
        const ScaleRect srcRect = rect(src), dstRect = rect(dst);
        // Every other case rounds to nearest.
        const Rounding rounding = index % 2 == 1 ? Rounding::Nearest : Rounding::Down;
        ExpectSame(src, srcRect, dst, dstRect, "random case " + std::to_string(index), rounding);
    }
}

// Sizes that stress the tables: one pixel, primes, ratios just either side
// of whole numbers, and enlargements well past 8x.
TEST_P(EveryRoute, SizesThatStressTheTables)
{
    struct Case {
        int32_t srcW, srcH, dstW, dstH;
    };
    const Case cases[] = {
        {1, 1, 1, 1},     {1, 1, 17, 3},  {17, 3, 1, 1},   {97, 13, 31, 7},    {31, 7, 97, 13},
        {101, 5, 50, 5},  {99, 5, 50, 5}, {100, 4, 51, 3}, {100, 4, 49, 3},    {64, 64, 32, 32},
        {64, 64, 21, 33}, {3, 2, 31, 29}, {5, 1, 47, 1},   {2, 2, 41, 19},     {257, 3, 256, 3},
        {255, 3, 256, 3}, {1, 200, 1, 7}, {200, 1, 7, 1},  {13, 11, 130, 110}, {2, 2, 1, 1},
        {22, 6, 11, 3},   {46, 4, 23, 2}, {34, 2, 17, 1},
    };
    std::mt19937 rng(77);
    for (const Case &c : cases) {
        const Image src = RandomImage(rng, c.srcW, c.srcH);
        const Image dst = RandomImage(rng, c.dstW, c.dstH);
        ExpectSame(src, {0, 0, c.srcW, c.srcH}, dst, {0, 0, c.dstW, c.dstH}, "table case");
    }
}

// Extents past the 32-bit product bound and far past the images.
TEST_P(EveryRoute, ExtentsPastThirtyTwoBitsAndPastTheImages)
{
    std::mt19937 rng(5);
    const Image src = RandomImage(rng, 40, 9);
    const Image dst = RandomImage(rng, 23, 11);
    const ScaleRect cases[][2] = {
        {{0, 0, 40, 9}, {0, 0, 9001, 11}},
        {{0, 0, 2000000000, 9}, {0, 0, 23, 11}},
        {{-1000000000, -5, 2000000000, 2000000000}, {0, 0, 23, 11}},
        {{0, 0, 40, 9}, {-5, 0, 2000000001, 2000000001}},
        {{3, 2, 2000000000, 2000000000}, {0, 0, 2000000001, 2000000001}},
        {{0, 0, -40, 9}, {2, 2, 10, 5}},
        {{0, 0, 0, 9}, {2, 2, 10, 5}},
    };
    for (const auto &c : cases) {
        ExpectSame(src, c[0], dst, c[1], "wide case");
    }
}

// Whole-number halvings take a route of their own; try it at odd origins
// and widths that leave tails after the wide steps.
TEST_P(EveryRoute, HalvingAtOffsetsAndOddWidths)
{
    std::mt19937 rng(31);
    const Image src = RandomImage(rng, 75, 41);
    const Image dst = RandomImage(rng, 40, 23);
    for (int32_t cells : {1, 3, 7, 8, 9, 15, 17, 36}) {
        ExpectSame(src, {3, 1, 2 * cells, 38}, dst, {1, 2, cells, 19},
                   "halving " + std::to_string(cells));
    }
    // Half the halving reaches past the source: the general route.
    ExpectSame(src, {60, 30, 30, 20}, dst, {0, 0, 15, 10}, "halving past the edge");
}

TEST_P(EveryRoute, LargeImageAcrossBands)
{
    std::mt19937 rng(9);
    const Image src = RandomImage(rng, 1203, 301);
    const Image dst = RandomImage(rng, 401, 100);
    ExpectSame(src, {0, 0, 1203, 301}, dst, {0, 0, 401, 100}, "reduction");
    ExpectSame(src, {1, 1, 300, 70}, dst, {0, 0, 401, 100}, "enlargement");
}

// Images of 1, 3 and 4 bytes a pixel, with padded strides and, for 4 bytes,
// rows that are not aligned for 32-bit words: the same sums as the words
// they widen to, channel k as lane k, missing lanes never stored.
TEST_P(EveryRoute, ByteLayoutsMatchTheWordReference)
{
    const auto [route, threads] = GetParam();
    std::mt19937 rng(2024);
    struct Case {
        int32_t srcW, srcH, dstW, dstH;
    };
    const Case cases[] = {
        {37, 23, 11, 7}, {9, 5, 31, 17}, {40, 30, 20, 15}, {3, 300, 2, 9}, {64, 8, 63, 8}};
    for (int32_t bytes : {1, 3, 4}) {
        for (const Case &c : cases) {
            for (ptrdiff_t shift : {0, 1}) {
                const ptrdiff_t srcStride = c.srcW * bytes + 5, dstStride = c.dstW * bytes + 3;
                std::vector<uint8_t> src(size_t(srcStride * c.srcH + shift)),
                    dst(size_t(dstStride * c.dstH + shift));
                for (uint8_t &b : src) {
                    b = uint8_t(rng());
                }
                for (uint8_t &b : dst) {
                    b = uint8_t(rng());
                }
                // The reference: widen, scale words, narrow.
                Image words{c.srcW, c.srcH, Words(size_t(c.srcW * c.srcH))};
                for (int32_t y = 0; y < c.srcH; ++y) {
                    for (int32_t x = 0; x < c.srcW; ++x) {
                        uint32_t w = 0;
                        for (int32_t k = 0; k < bytes; ++k) {
                            w |= uint32_t(src[size_t(shift + y * srcStride + x * bytes + k)])
                                 << (8 * k);
                        }
                        words.words[size_t(y * c.srcW + x)] = w;
                    }
                }
                const Image blank{c.dstW, c.dstH, Words(size_t(c.dstW * c.dstH))};
                Words scaled(blank.words.size());
                velorin::kernel::ScaleArea({words.words.data(), c.srcW, c.srcW, c.srcH},
                                           {0, 0, c.srcW, c.srcH},
                                           {scaled.data(), c.dstW, c.dstW, c.dstH},
                                           {0, 0, c.dstW, c.dstH}, {1, Route::Scalar, true});
                std::vector<uint8_t> expected = dst;
                for (int32_t y = 0; y < c.dstH; ++y) {
                    for (int32_t x = 0; x < c.dstW; ++x) {
                        for (int32_t k = 0; k < bytes; ++k) {
                            expected[size_t(shift + y * dstStride + x * bytes + k)] =
                                uint8_t(scaled[size_t(y * c.dstW + x)] >> (8 * k));
                        }
                    }
                }
                // The word reference itself is checked against the resampler above.
                ASSERT_EQ(Reference(words, {0, 0, c.srcW, c.srcH}, blank, {0, 0, c.dstW, c.dstH}),
                          [&] {
                              Words zeroLane3 = scaled;
                              for (uint32_t &w : zeroLane3) {
                                  w &= 0x00FFFFFF;
                              }
                              return zeroLane3;
                          }());
                velorin::kernel::ScaleArea(
                    velorin::kernel::ConstPixelRows{src.data() + shift, srcStride, c.srcW, c.srcH,
                                                    bytes},
                    {0, 0, c.srcW, c.srcH},
                    velorin::kernel::PixelRows{dst.data() + shift, dstStride, c.dstW, c.dstH,
                                               bytes},
                    {0, 0, c.dstW, c.dstH}, {threads, route, true});
                ASSERT_EQ(dst, expected)
                    << bytes << " bytes a pixel, " << c.srcW << "x" << c.srcH << " -> " << c.dstW
                    << "x" << c.dstH << ", shifted by " << shift;
            }
        }
    }
}

// Images of 1, 3 or 4 bytes a pixel with padded rows, placed `shift`
// bytes into their buffer so that rows need not be aligned.
struct ByteImage {
    int32_t width, height, bytesPerPixel;
    ptrdiff_t stride;
    size_t shift;
    std::vector<uint8_t> bytes;

    const uint8_t *Pixel(int32_t x, int32_t y) const
    {
        return bytes.data() + shift + size_t(y) * size_t(stride) +
               size_t(x) * size_t(bytesPerPixel);
    }
    uint8_t *Pixel(int32_t x, int32_t y)
    {
        return bytes.data() + shift + size_t(y) * size_t(stride) +
               size_t(x) * size_t(bytesPerPixel);
    }
    velorin::kernel::ConstPixelRows Rows() const
    {
        return {bytes.data() + shift, stride, width, height, bytesPerPixel};
    }
    velorin::kernel::PixelRows Rows()
    {
        return {bytes.data() + shift, stride, width, height, bytesPerPixel};
    }
};

ByteImage RandomBytes(std::mt19937 &rng, int32_t width, int32_t height, int32_t bytesPerPixel,
                      size_t shift = 0, ptrdiff_t padding = 3)
{
    ByteImage image{width, height, bytesPerPixel, width * bytesPerPixel + padding, shift, {}};
    image.bytes.resize(shift + size_t(image.stride) * size_t(height));
    for (uint8_t &b : image.bytes) {
        b = uint8_t(rng());
    }
    return image;
}

// The resampler over byte images: channel k read as lane k, the lanes a
// pixel has stored back; lane 3 of four-byte pixels as the resampler gives
// it (0), or averaged like the others when keepLane3 (a second run with
// byte 3 read as lane 0).
std::vector<uint8_t> ReferenceBytes(const ByteImage &src, const ScaleRect &srcRect,
                                    const ByteImage &dst, const ScaleRect &dstRect,
                                    bool keepLane3 = false,
                                    velorin::kernel::Rounding rounding = Rounding::Down)
{
    ByteImage out = dst;
    const auto run = [&](int32_t firstByte, int32_t bytes) {
        velorin::kernel::AreaAverage(
            srcRect, dstRect,
            [&](int32_t x, int32_t y) {
                uint32_t word = 0;
                for (int32_t k = 0; k < bytes && k < 3; ++k) {
                    word |= uint32_t(src.Pixel(x, y)[firstByte + k]) << (8 * k);
                }
                return word;
            },
            [&](int32_t x, int32_t y, uint32_t v) {
                for (int32_t k = 0; k < bytes; ++k) {
                    out.Pixel(x, y)[firstByte + k] = uint8_t(v >> (8 * k));
                }
            },
            velorin::kernel::PixelArea::Sized(src.width, src.height),
            velorin::kernel::PixelArea::Sized(dst.width, dst.height), rounding);
    };
    run(0, src.bytesPerPixel);
    if (keepLane3 && src.bytesPerPixel == 4) {
        run(3, 1);
    }
    return out.bytes;
}

std::vector<uint8_t> KernelBytes(const ByteImage &src, const ScaleRect &srcRect,
                                 const ByteImage &dst, const ScaleRect &dstRect,
                                 const velorin::kernel::ScaleOptions &options)
{
    ByteImage out = dst;
    velorin::kernel::ScaleArea(src.Rows(), srcRect, out.Rows(), dstRect, options);
    return out.bytes;
}

std::string Describe(const ByteImage &src, const ScaleRect &srcRect, const ByteImage &dst,
                     const ScaleRect &dstRect)
{
    std::ostringstream text;
    text << src.bytesPerPixel << " bytes a pixel, shifted by " << src.shift << "/" << dst.shift
         << ": src " << src.width << "x" << src.height << " rect (" << srcRect.x << "," << srcRect.y
         << " " << srcRect.w << "x" << srcRect.h << ") dst " << dst.width << "x" << dst.height
         << " rect (" << dstRect.x << "," << dstRect.y << " " << dstRect.w << "x" << dstRect.h
         << ")";
    return text.str();
}

// Where two byte images first differ, as pixel and channel.
std::string FirstByteDifference(const std::vector<uint8_t> &expected,
                                const std::vector<uint8_t> &actual, const ByteImage &image)
{
    for (size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] != actual[i]) {
            const size_t at = i - std::min(i, image.shift);
            std::ostringstream text;
            text << "at byte " << i << " (row " << at / size_t(image.stride) << ", column "
                 << at % size_t(image.stride) / size_t(image.bytesPerPixel) << ", channel "
                 << at % size_t(image.stride) % size_t(image.bytesPerPixel) << ") expected "
                 << int(expected[i]) << " got " << int(actual[i]);
            return text.str();
        }
    }
    return {};
}

class EveryRouteBytes : public EveryRoute {
protected:
    // The kernel against the resampler on one pair of byte images.
    void ExpectSameBytes(const ByteImage &src, const ScaleRect &srcRect, const ByteImage &dst,
                         const ScaleRect &dstRect, velorin::kernel::ScaleOptions options,
                         const std::string &what)
    {
        const auto [route, threads] = GetParam();
        options.route = route;
        options.threads = threads;
        const std::vector<uint8_t> expected =
            ReferenceBytes(src, srcRect, dst, dstRect, options.averageFourthLane, options.rounding);
        const std::vector<uint8_t> actual = KernelBytes(src, srcRect, dst, dstRect, options);
        ASSERT_EQ(FirstByteDifference(expected, actual, dst), "")
            << what << ": " << Describe(src, srcRect, dst, dstRect);
    }
};

// Rows wider than the working rows are scaled in strips of columns, and a
// cell whose run of columns alone is longer is summed a part at a time.
// Tiny working rows make both happen on small images.
TEST_P(EveryRouteBytes, NarrowStripsAndLongRuns)
{
    struct Case {
        int32_t srcW, srcH, dstW, dstH;
    };
    const Case cases[] = {
        {700, 3, 3, 2},   {1000, 2, 7, 1}, {130, 5, 1, 1},  {3, 2, 200, 3},
        {97, 13, 31, 7},  {31, 7, 97, 13}, {400, 9, 5, 20}, {64, 64, 32, 32},
        {257, 3, 256, 3}, {90, 300, 2, 2}, {1, 5, 300, 2},  {300, 1, 1, 1},
    };
    std::mt19937 rng(8080);
    for (int32_t stripColumns : {1, 40, 300}) {
        velorin::kernel::ScaleOptions options;
        options.stripColumns = stripColumns;
        options.rounding = stripColumns == 40 ? Rounding::Nearest : Rounding::Down;
        for (int32_t bytes : {1, 3, 4}) {
            for (const Case &c : cases) {
                const ByteImage src = RandomBytes(rng, c.srcW, c.srcH, bytes, size_t(bytes == 4));
                const ByteImage dst = RandomBytes(rng, c.dstW, c.dstH, bytes);
                ExpectSameBytes(src, {0, 0, c.srcW, c.srcH}, dst, {0, 0, c.dstW, c.dstH}, options,
                                "strips of " + std::to_string(stripColumns));
                // Rectangles reaching past both images.
                ExpectSameBytes(src, {-3, -1, c.srcW + 5, c.srcH + 2}, dst,
                                {-2, 1, c.dstW + 3, c.dstH}, options,
                                "past the edges, strips of " + std::to_string(stripColumns));
            }
        }
    }
}

// Every shortcut and pass of the byte layouts, each at sizes that leave
// tails after the wide steps, inside larger images at odd origins, reaching
// past the images' edges (where the shortcuts give way to the general
// route), in rows not aligned for words, and with lane 3 averaged.
TEST_P(EveryRouteBytes, ShortcutsAndPassesOfEveryLayout)
{
    struct Case {
        const char *what;
        int32_t srcW, srcH, dstW, dstH;
    };
    const Case cases[] = {
        {"identity", 37, 23, 37, 23},
        {"identity", 64, 8, 64, 8},
        {"identity", 1, 1, 1, 1},
        {"replication", 13, 7, 26, 14},
        {"replication", 13, 7, 39, 21},
        {"replication", 9, 5, 45, 5},
        {"replication", 9, 5, 9, 20},
        {"replication", 5, 3, 40, 24},
        {"replication", 1, 3, 17, 3},
        {"replication", 70, 5, 140, 10},
        {"replication", 70, 4, 210, 8},
        {"replication", 33, 3, 231, 3},
        {"replication", 20, 2, 400, 2},
        {"replication", 20, 2, 340, 2},
        {"halving", 30, 20, 15, 10},
        {"halving", 75, 41, 37, 20},
        {"halving", 66, 2, 33, 1},
        {"halving across only", 64, 30, 32, 10},
        {"enlargement", 20, 15, 30, 22},
        {"enlargement", 40, 30, 60, 45},
        {"enlargement", 7, 5, 18, 13},
        {"enlargement", 10, 10, 73, 73},
        {"enlargement", 31, 7, 97, 13},
        {"near one", 100, 9, 99, 8},
        {"near one", 257, 3, 256, 3},
        {"three taps", 99, 5, 33, 5},
        {"four taps", 100, 4, 33, 3},
        {"eight taps", 200, 13, 33, 2},
        {"sixteen taps", 400, 7, 33, 2},
        {"many taps", 300, 4, 7, 1},
        {"reduced across, enlarged down", 60, 9, 20, 14},
        {"enlarged across, reduced down", 9, 60, 14, 20},
        {"reduced more across, enlarged down", 400, 9, 60, 14},
        {"reduced much more across, enlarged down", 500, 9, 40, 14},
        {"reduced twentyfold across, enlarged down", 800, 6, 40, 9},
    };
    std::mt19937 rng(1337);
    for (int32_t bytes : {1, 3, 4}) {
        for (const Case &c : cases) {
            for (int variant = 0; variant < 3; ++variant) {
                // Down, to nearest, and (four bytes) lane 3 kept.
                const bool keepLane3 = variant == 2;
                if (keepLane3 && bytes != 4) {
                    continue;
                }
                velorin::kernel::ScaleOptions options;
                options.averageFourthLane = keepLane3;
                options.rounding = variant == 1 ? Rounding::Nearest : Rounding::Down;
                const std::string what = std::string(c.what) + (keepLane3 ? ", lane 3 kept" : "") +
                                         (variant == 1 ? ", to nearest" : "");
                // Whole images: unaligned rows and padded ones, and packed
                // ones (a same-size copy of those is one block).
                for (ptrdiff_t padding : {0, 3}) {
                    const ByteImage src =
                        RandomBytes(rng, c.srcW, c.srcH, bytes, size_t(padding != 0), padding);
                    const ByteImage dst = RandomBytes(rng, c.dstW, c.dstH, bytes, 0, padding);
                    ExpectSameBytes(src, {0, 0, c.srcW, c.srcH}, dst, {0, 0, c.dstW, c.dstH},
                                    options, what);
                }
                // Inside larger images at odd origins.
                const ByteImage src = RandomBytes(rng, c.srcW + 5, c.srcH + 3, bytes, 1);
                const ByteImage dst = RandomBytes(rng, c.dstW + 4, c.dstH + 2, bytes, 2);
                ExpectSameBytes(src, {3, 2, c.srcW, c.srcH}, dst, {1, 1, c.dstW, c.dstH}, options,
                                what + ", at odd origins");
                // Starting left of and above the destination, so that the
                // first visible cell is not a rectangle's first.
                ExpectSameBytes(src, {3, 2, c.srcW, c.srcH}, dst, {-3, -1, c.dstW, c.dstH}, options,
                                what + ", cut on the left");
                // Reaching past the source, where white comes in.
                ExpectSameBytes(src, {c.srcW / 2 + 1, 1, c.srcW, c.srcH}, dst,
                                {0, 0, c.dstW, c.dstH}, options, what + ", past the source");
            }
        }
    }
}

// Random layouts, sizes, rectangles (inside the images or reaching past
// them), roundings and lane-3 rules, in buffers that end where the last
// row's pixels end, so that a pass reading past its rows is caught by the
// sanitizer build.
TEST_P(EveryRouteBytes, RandomLayoutsSizesAndRectangles)
{
    std::mt19937 rng(99991);
    for (int index = 0; index < 240; ++index) {
        const int32_t bytes = std::array<int32_t, 3>{1, 3, 4}[size_t(index % 3)];
        // Sizes from tiny to a few dozen, with ratios of every kind.
        const auto extent = [&] {
            return Between(rng, 1, index % 4 == 0 ? 200 : 48);
        };
        const ByteImage src = RandomBytes(rng, extent(), extent(), bytes,
                                          size_t(Between(rng, 0, 3)), Between(rng, 0, 1) * 5);
        const ByteImage dst = RandomBytes(rng, extent(), extent(), bytes,
                                          size_t(Between(rng, 0, 3)), Between(rng, 0, 1) * 3);
        const bool wild = index % 5 == 0;
        const auto rect = [&](const ByteImage &image) -> ScaleRect {
            if (wild) {
                return {Between(rng, -8, image.width), Between(rng, -8, image.height),
                        Between(rng, 1, image.width + 16), Between(rng, 1, image.height + 16)};
            }
            const int32_t x = Between(rng, 0, image.width - 1),
                          y = Between(rng, 0, image.height - 1);
            return {x, y, Between(rng, 1, image.width - x), Between(rng, 1, image.height - y)};
        };
        // Every third case a whole-image call, where the shortcuts apply.
        const bool whole = index % 3 == 1;
        const ScaleRect srcRect = whole ? ScaleRect{0, 0, src.width, src.height} : rect(src);
        const ScaleRect dstRect = whole ? ScaleRect{0, 0, dst.width, dst.height} : rect(dst);
        velorin::kernel::ScaleOptions options;
        options.rounding = Between(rng, 0, 1) == 1 ? Rounding::Nearest : Rounding::Down;
        options.averageFourthLane = bytes == 4 && Between(rng, 0, 1) == 1;
        ExpectSameBytes(src, srcRect, dst, dstRect, options,
                        "random case " + std::to_string(index));
    }
}

// A same-size copy of packed rows larger than the caches is stored around
// them; its start need not be on a 32-byte boundary.  The images and the
// reference are made once for every route.
TEST_P(EveryRouteBytes, LargeCopies)
{
    struct Large {
        ByteImage src, dst;
        std::vector<uint8_t> expected;
    };
    static const std::vector<Large> cases = [] {
        std::mt19937 rng(4096);
        std::vector<Large> made;
        for (size_t shift : {size_t(4), size_t(1)}) {
            Large large{RandomBytes(rng, 1050, 1000, 4, 0, 0),
                        RandomBytes(rng, 1050, 1000, 4, shift, 0),
                        {}};
            large.expected =
                ReferenceBytes(large.src, {0, 0, 1050, 1000}, large.dst, {0, 0, 1050, 1000});
            made.push_back(std::move(large));
        }
        return made;
    }();
    const auto [route, threads] = GetParam();
    for (const Large &large : cases) {
        velorin::kernel::ScaleOptions options;
        options.route = route;
        options.threads = threads;
        const std::vector<uint8_t> actual =
            KernelBytes(large.src, {0, 0, 1050, 1000}, large.dst, {0, 0, 1050, 1000}, options);
        ASSERT_EQ(FirstByteDifference(large.expected, actual, large.dst), "")
            << "large copy, shifted by " << large.dst.shift;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernel, EveryRouteBytes, ::testing::ValuesIn(RoutesAndThreads()),
                         [](const auto &info) {
                             return std::string(velorin::kernel::RouteName(info.param.first)) +
                                    "_" + std::to_string(info.param.second) + "_threads";
                         });

// Every route of the 8-bit passes that the processor has is among
// RoutesAndThreads(): the tests over it cannot leave one out unseen.
class EveryEightBitRoute : public ::testing::TestWithParam<Route> {};

TEST_P(EveryEightBitRoute, IsRunWhereTheProcessorHasIt)
{
    std::vector<Route> runs;
    for (const auto &[route, threads] : RoutesAndThreads()) {
        runs.push_back(route);
    }
    VELORIN_EXPECT_ROUTE_RUN(GetParam(), runs);
}

// The 8-bit passes have no AVX-512 form of their own.
INSTANTIATE_TEST_SUITE_P(Kernel, EveryEightBitRoute,
                         ::testing::ValuesIn(velorin::test::RoutesOfThisArchitecture(
                             {Route::Scalar, Route::Sse2, Route::Avx2, Route::Neon})),
                         [](const ::testing::TestParamInfo<Route> &info) {
                             return std::string(velorin::kernel::RouteName(info.param));
                         });

INSTANTIATE_TEST_SUITE_P(Kernel, EveryRoute, ::testing::ValuesIn(RoutesAndThreads()),
                         [](const auto &info) {
                             return std::string(velorin::kernel::RouteName(info.param.first)) +
                                    "_" + std::to_string(info.param.second) + "_threads";
                         });

TEST(Kernel, VectorRoutesAreBuiltOnX86)
{
    // Dropped from the build, the vector routes would leave the route tests
    // above comparing the scalar route with itself, and pass.
#if defined(__x86_64__)
    EXPECT_TRUE(velorin::kernel::RouteCompiledIn(Route::Sse2));
    EXPECT_TRUE(velorin::kernel::RouteCompiledIn(Route::Avx2));
    EXPECT_TRUE(velorin::kernel::RouteCompiledIn(Route::Avx512));
    EXPECT_TRUE(velorin::kernel::RouteAvailable(Route::Sse2));
#else
    GTEST_SKIP() << "the vector routes are x86-64 code";
#endif
}

TEST(Kernel, FourthLaneIsAveragedWhenAsked)
{
    // The fourth lane follows the same sums as the other three.
    std::mt19937 rng(12);
    const Image src = RandomImage(rng, 7, 5);
    Words rotated(src.words.size());
    for (size_t i = 0; i < rotated.size(); ++i) {
        rotated[i] = (src.words[i] >> 8) | (src.words[i] << 24);  // lane 3 -> lane 2
    }
    for (Route route : kEightBitRoutes) {
        if (!velorin::kernel::RouteAvailable(route)) {
            continue;
        }
        const Words lanes012 = Reference(src, {0, 0, 7, 5}, {3, 2, Words(6, 0)}, {0, 0, 3, 2});
        Words averaged(3 * 2), reference(3 * 2);
        velorin::kernel::ScaleArea({src.words.data(), 7, 7, 5}, {0, 0, 7, 5},
                                   {averaged.data(), 3, 3, 2}, {0, 0, 3, 2}, {1, route, true});
        velorin::kernel::ScaleArea({rotated.data(), 7, 7, 5}, {0, 0, 7, 5},
                                   {reference.data(), 3, 3, 2}, {0, 0, 3, 2}, {1, route, false});
        for (size_t i = 0; i < averaged.size(); ++i) {
            EXPECT_EQ(averaged[i] >> 24, (reference[i] >> 16) & 0xFF)
                << velorin::kernel::RouteName(route);
            EXPECT_EQ(averaged[i] & 0x00FFFFFF, lanes012[i]);
        }
    }
}

}  // namespace
