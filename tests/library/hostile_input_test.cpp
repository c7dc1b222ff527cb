// Inputs outside what a careful caller passes: enormous extents, zero
// extents, products past 32 bits, and handles that name no surface.  Each
// must return, leave the destination as described and leave nothing alive.
#include <gtest/gtest.h>

#include <velorin/velorin.h>

#include <climits>

#include "support.h"
#include "whole_ratio.h"

namespace {

using velorin::test::Surface;
using velorin::test::Words;

enum class Entry {
    Buffered,
    Direct
};

void PrintTo(Entry entry, std::ostream *out)
{
    *out << (entry == Entry::Buffered ? "buffered" : "direct");
}

void Scale(Entry entry, HDC dst, int32_t xd, int32_t yd, int32_t wd, int32_t hd, HDC src,
           int32_t xs, int32_t ys, int32_t ws, int32_t hs)
{
    if (entry == Entry::Buffered) {
        vlrStretchBltFast(dst, xd, yd, wd, hd, src, xs, ys, ws, hs);
    } else {
        vlrStretchBlt(dst, xd, yd, wd, hd, src, xs, ys, ws, hs);
    }
}

class Hostile : public ::testing::TestWithParam<Entry> {
protected:
    std::mt19937 rng{99};
};

Words ClearLane3(Words words)
{
    for (uint32_t &w : words) {
        w &= 0x00FFFFFFu;
    }
    return words;
}

TEST_P(Hostile, HugeSourceRectangleAveragesToWhite)
{
    // Each of the eight cells covers some 250 million source columns and
    // rows; the 64 real pixels get footprints narrower than one unit.
    Surface src(8, 8, velorin::test::RandomWords(rng, 64));
    Surface dst(8, 8, Words(64, 0));
    const uint32_t live = PlatformLiveObjectCount();
    Scale(GetParam(), dst.Hdc(), 0, 0, 8, 8, src.Hdc(), 0, 0, 2000000000, 2000000000);
    EXPECT_EQ(dst.Read(), Words(64, 0x00FFFFFFu));
    EXPECT_EQ(PlatformLiveObjectCount(), live);
}

TEST_P(Hostile, HugeDestinationRectangleComputesOnlyTheVisibleCells)
{
    // Not a whole ratio, so both entries resample.  Every visible cell lies
    // inside the footprint of source pixel (0, 0).
    const Words words = velorin::test::RandomWords(rng, 64);
    Surface src(8, 8, words);
    Surface dst(8, 8);
    Scale(GetParam(), dst.Hdc(), 0, 0, 2000000001, 2000000001, src.Hdc(), 0, 0, 8, 8);
    EXPECT_EQ(dst.Read(), Words(64, words[0] & 0x00FFFFFFu));
}

TEST_P(Hostile, HugeOnBothSidesCopiesTheVisiblePixels)
{
    // Ratio (2e9 + 1) / 2e9: near the origin each cell is one source pixel.
    const Words words = velorin::test::RandomWords(rng, 64);
    Surface src(8, 8, words);
    Surface dst(8, 8);
    Scale(GetParam(), dst.Hdc(), 0, 0, 2000000001, 2000000001, src.Hdc(), 0, 0, 2000000000,
          2000000000);
    EXPECT_EQ(dst.Read(), ClearLane3(words));
}

TEST_P(Hostile, ExtremeOriginsAndExtentsReturn)
{
    const Words before = velorin::test::RandomWords(rng, 64);
    Surface src(8, 8, velorin::test::RandomWords(rng, 64));
    Surface dst(8, 8, before);
    const uint32_t live = PlatformLiveObjectCount();
    const int32_t values[] = {INT_MIN, -2000000000, -1, 0, 3, 2000000000, INT_MAX};
    int changedOutsideTheBitmap = 0;
    for (int32_t origin : values) {
        for (int32_t extent : values) {
            dst.Write(before);
            Scale(GetParam(), dst.Hdc(), origin, 0, extent, 8, src.Hdc(), 0, origin, 5, extent);
            // A destination rectangle that misses the bitmap changes nothing.
            const int64_t left = extent >= 0 ? int64_t(origin) : int64_t(origin) + extent;
            const int64_t right = extent >= 0 ? int64_t(origin) + extent : int64_t(origin);
            if ((right <= 0 || left >= 8) && dst.Read() != before) {
                ++changedOutsideTheBitmap;
            }
        }
    }
    EXPECT_EQ(changedOutsideTheBitmap, 0);
    EXPECT_EQ(PlatformLiveObjectCount(), live);
}

TEST_P(Hostile, ZeroSourceExtentLeavesTheDestinationUnchanged)
{
    const Words before = velorin::test::RandomWords(rng, 36);
    Surface src(6, 6, velorin::test::RandomWords(rng, 36));
    Surface dst(6, 6, before);
    const int32_t extents[][2] = {{0, 6}, {6, 0}, {0, 0}};
    for (const auto &e : extents) {
        Scale(GetParam(), dst.Hdc(), 0, 0, 5, 4, src.Hdc(), 0, 0, e[0], e[1]);
        EXPECT_EQ(dst.Read(), before) << e[0] << "x" << e[1];
    }
}

TEST_P(Hostile, ProductsPastThirtyTwoBitsGiveTheExactAverage)
{
    struct Case {
        int32_t srcW, srcH, dstW, dstH;
    };
    // 1000 -> 9001 and 4096 -> 2048 break 256 * (src + 1) * dst < 2^31;
    // 1000 -> 8380 is the largest enlargement that keeps it.
    const Case cases[] = {
        {1000, 1, 9001, 1}, {1000, 2, 8380, 3}, {4096, 1, 2048, 1}, {3, 1000, 2, 9001}};
    for (const Case &c : cases) {
        const Words words = velorin::test::RandomWords(rng, size_t(c.srcW) * size_t(c.srcH));
        Surface src(c.srcW, c.srcH, words);
        Surface dst(c.dstW, c.dstH);
        Scale(GetParam(), dst.Hdc(), 0, 0, c.dstW, c.dstH, src.Hdc(), 0, 0, c.srcW, c.srcH);
        Words expected(size_t(c.dstW) * size_t(c.dstH), 0);
        velorin::test::ReferenceScaleImages(words, c.srcW, c.srcH, {0, 0, c.srcW, c.srcH}, expected,
                                            c.dstW, c.dstH, {0, 0, c.dstW, c.dstH});
        EXPECT_EQ(dst.Read(), expected)
            << c.srcW << "x" << c.srcH << " -> " << c.dstW << "x" << c.dstH;
    }
}

TEST_P(Hostile, NegativeSourceExtentBesideTheBitmapDrawsAsTheReference)
{
    // A negative source extent gives footprints that cover nothing: every
    // visible cell becomes 0.  Destination rectangles that meet the bitmap's
    // rows but none of its columns, or the reverse, have no visible cell.
    struct Case {
        int32_t xd, yd, wd, hd, xs, ys, ws, hs;
    };
    const Case cases[] = {
        {20, 0, 5, 5, 0, 0, -5, 5},  {-9, 0, 5, 5, 0, 0, -5, 5},  {0, 20, 5, 5, 0, 0, 5, -5},
        {0, -9, 5, 5, 0, 0, 5, -5},  {20, 0, 5, 5, 0, 0, -5, -5}, {0, 20, 5, 5, 3, 3, -5, 5},
        {10, 2, 3, 3, 0, 0, -4, -4}, {2, 10, 3, 3, 9, 9, -4, 4},  {7, 7, 5, 5, 0, 0, -5, -5},
        {-2, -2, 5, 5, 0, 0, -5, 5}, {3, 3, 2, 2, 0, 0, -1, 1},
    };
    const Words srcWords = velorin::test::RandomWords(rng, 100);
    const Words before = velorin::test::RandomWords(rng, 100);
    Surface src(10, 10, srcWords);
    Surface dst(10, 10, before);
    const uint32_t live = PlatformLiveObjectCount();
    for (const Case &c : cases) {
        dst.Write(before);
        Scale(GetParam(), dst.Hdc(), c.xd, c.yd, c.wd, c.hd, src.Hdc(), c.xs, c.ys, c.ws, c.hs);
        Words expected = before;
        if (GetParam() == Entry::Direct && velorin::IsWholeRatio(c.wd, c.ws) &&
            velorin::IsWholeRatio(c.hd, c.hs)) {
            // The direct entry hands whole ratios, mirrored ones too, to the
            // platform's stretching copy.
            Surface copy(10, 10, before);
            StretchBlt(copy.Hdc(), c.xd, c.yd, c.wd, c.hd, src.Hdc(), c.xs, c.ys, c.ws, c.hs,
                       SRCCOPY);
            expected = copy.Read();
        } else {
            velorin::test::ReferenceScaleImages(srcWords, 10, 10, {c.xs, c.ys, c.ws, c.hs},
                                                expected, 10, 10, {c.xd, c.yd, c.wd, c.hd});
        }
        EXPECT_EQ(velorin::test::DescribeDifference(expected, dst.Read(), 10, 10), "")
            << "destination " << c.xd << "," << c.yd << " " << c.wd << "x" << c.hd << ", source "
            << c.xs << "," << c.ys << " " << c.ws << "x" << c.hs;
    }
    EXPECT_EQ(PlatformLiveObjectCount(), live);
}

TEST_P(Hostile, StockBitmapSurfaceAsSourceAndDestinationChangesNothing)
{
    // A new surface holds only the shared 1 x 1 stock bitmap, which drawing
    // never changes.
    const HDC surface = CreateCompatibleDC(0);
    ASSERT_NE(surface, 0u);
    const COLORREF stockPixel = GetPixel(surface, 0, 0);
    const uint32_t live = PlatformLiveObjectCount();
    const int32_t values[] = {INT_MIN, -5, -1, 0, 1, 2, 7, INT_MAX};
    for (int32_t origin : values) {
        for (int32_t extent : values) {
            // The opposite extent, INT_MIN standing for itself as it would
            // in a caller's two's-complement arithmetic.
            const auto opposite = static_cast<int32_t>(0u - static_cast<uint32_t>(extent));
            Scale(GetParam(), surface, origin, 0, extent, 1, surface, 0, origin, opposite, 1);
            Scale(GetParam(), surface, 0, origin, 1, extent, surface, origin, 0, 1, opposite);
        }
    }
    EXPECT_EQ(GetPixel(surface, 0, 0), stockPixel);
    EXPECT_EQ(PlatformLiveObjectCount(), live);
    DeleteDC(surface);
}

// The top left side x side pixels of a width-wide image made white.
Words WhiteSquare(Words words, int32_t width, int32_t side)
{
    for (int32_t y = 0; y < side; ++y) {
        for (int32_t x = 0; x < side; ++x) {
            words[size_t(y * width + x)] = 0x00FFFFFFu;
        }
    }
    return words;
}

TEST_P(Hostile, HandlesThatNameNoSurfaceChangeNothing)
{
    const Words before = velorin::test::RandomWords(rng, 25);
    Surface good(5, 5, before);
    Surface other(5, 5, velorin::test::RandomWords(rng, 25));

    const HDC deleted = CreateCompatibleDC(0);
    DeleteDC(deleted);
    const HDC bitmapNotSurface = good.Bitmap();
    const HDC bad[] = {0, 0x12345678u, 0xFFFFFFFFu, deleted, bitmapNotSurface};

    const uint32_t live = PlatformLiveObjectCount();
    for (HDC handle : bad) {
        // A bad source: the buffered entry cannot copy it and leaves the
        // destination as it was; the direct entry reads every pixel as the
        // platform's failure value, white.
        good.Write(before);
        Scale(GetParam(), good.Hdc(), 0, 0, 3, 3, handle, 0, 0, 4, 4);
        EXPECT_EQ(good.Read(), GetParam() == Entry::Buffered ? before : WhiteSquare(before, 5, 3))
            << "source handle " << handle;
        good.Write(before);
        // A bad destination: nothing to draw into, nothing else touched.
        Scale(GetParam(), handle, 0, 0, 3, 3, other.Hdc(), 0, 0, 4, 4);
        EXPECT_EQ(good.Read(), before) << "destination handle " << handle;
    }
    EXPECT_EQ(PlatformLiveObjectCount(), live);
}

INSTANTIATE_TEST_SUITE_P(Entries, Hostile, ::testing::Values(Entry::Buffered, Entry::Direct),
                         [](const auto &info) {
                             return info.param == Entry::Buffered ? "Buffered" : "Direct";
                         });

}  // namespace
