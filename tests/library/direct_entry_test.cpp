// The direct entry's choice between the platform's stretching copy and the
// resampler.
#include <gtest/gtest.h>

#include <velorin/velorin.h>

#include <climits>

#include "support.h"
#include "whole_ratio.h"

namespace {

using velorin::test::Surface;
using velorin::test::Words;

TEST(WholeRatio, Table)
{
    struct Case {
        int32_t dst, src;
        bool whole;
    };
    const Case cases[] = {
        {100, 100, true},    {200, 100, true},      {300, 100, true},       {50, 100, false},
        {150, 100, false},   {7, 3, false},         {0, 5, true},           {-100, 100, true},
        {-200, 100, true},   {100, -100, true},     {5, 0, false},          {-5, 0, false},
        {0, 0, false},       {INT_MIN, 1, true},    {INT_MAX, 1, true},     {INT_MIN, -1, false},
        {INT_MAX, 2, false}, {2000000000, 8, true}, {2000000001, 8, false}, {3, 4, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(velorin::IsWholeRatio(c.dst, c.src), c.whole) << c.dst << " / " << c.src;
    }
}

// What the platform's stretching copy gives for positive extents: each
// destination pixel takes the source pixel its offset maps to, fourth byte
// and all.
Words Replicate(const Words &src, int32_t srcWidth, int32_t srcW, int32_t srcH, int32_t dstW,
                int32_t dstH)
{
    Words out(size_t(dstW) * size_t(dstH));
    for (int32_t j = 0; j < dstH; ++j) {
        for (int32_t i = 0; i < dstW; ++i) {
            const int64_t sx = int64_t(i) * srcW / dstW, sy = int64_t(j) * srcH / dstH;
            out[size_t(j) * size_t(dstW) + size_t(i)] =
                src[size_t(sy) * size_t(srcWidth) + size_t(sx)];
        }
    }
    return out;
}

TEST(DirectEntry, RoutesWholeRatiosToThePlatformAndTheRestToTheResampler)
{
    struct Case {
        int32_t srcW, srcH, dstW, dstH;
        bool shortcut;
    };
    const Case cases[] = {
        {100, 80, 100, 80, true}, {50, 40, 100, 120, true},    {100, 80, 50, 40, false},
        {2, 1, 3, 1, false},      {100, 100, 200, 150, false}, {100, 100, 150, 200, false},
        {3, 3, 9, 3, true},       {3, 3, 3, 6, true},
    };
    std::mt19937 rng(1);
    for (const Case &c : cases) {
        // Every source word carries a fourth byte: the platform's copy keeps
        // it, the resampler clears it, so the path taken shows in the result.
        Words words = velorin::test::RandomWords(rng, size_t(c.srcW) * size_t(c.srcH));
        for (uint32_t &w : words) {
            w |= 0x01000000u;
        }
        Surface src(c.srcW, c.srcH, words);
        Surface dst(c.dstW, c.dstH);
        const int32_t result =
            vlrStretchBlt(dst.Hdc(), 0, 0, c.dstW, c.dstH, src.Hdc(), 0, 0, c.srcW, c.srcH);
        Words expected(size_t(c.dstW) * size_t(c.dstH), 0);
        if (c.shortcut) {
            expected = Replicate(words, c.srcW, c.srcW, c.srcH, c.dstW, c.dstH);
        } else {
            velorin::test::ReferenceScaleImages(words, c.srcW, c.srcH, {0, 0, c.srcW, c.srcH},
                                                expected, c.dstW, c.dstH, {0, 0, c.dstW, c.dstH});
        }
        EXPECT_NE(result, 0);
        EXPECT_EQ(velorin::test::DescribeDifference(expected, dst.Read(), c.dstW, c.dstH), "")
            << c.srcW << "x" << c.srcH << " -> " << c.dstW << "x" << c.dstH;
    }
}

TEST(DirectEntry, NegativeWholeRatioIsHandedOverAndMirrors)
{
    std::mt19937 rng(2);
    const int32_t w = 10, h = 8;
    const Words words = velorin::test::RandomWords(rng, size_t(w * h));
    Surface src(w, h, words);
    Surface dst(w, h);
    // A negative extent runs back from its origin and keeps it, as the
    // system's StretchBlt reads it: the mirror of all w columns starts at w - 1.
    EXPECT_NE(vlrStretchBlt(dst.Hdc(), 0, 0, w, h, src.Hdc(), w - 1, 0, -w, h), 0);
    Words mirrored(words.size());
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            mirrored[size_t(y * w + x)] = words[size_t(y * w + (w - 1 - x))];
        }
    }
    EXPECT_EQ(velorin::test::DescribeDifference(mirrored, dst.Read(), w, h), "");
}

TEST(DirectEntry, SourceColumnsPastTheBitmapCountAsWhite)
{
    Surface src(2, 1, {0x00000000u, 0x00000000u});
    Surface dst(2, 1);
    // Four source columns, two of them past the bitmap, onto three pixels.
    vlrStretchBlt(dst.Hdc(), 0, 0, 2, 1, src.Hdc(), 0, 0, 3, 1);
    Words expected(2, 0);
    velorin::test::ReferenceScaleImages({0u, 0u}, 2, 1, {0, 0, 3, 1}, expected, 2, 1, {0, 0, 2, 1});
    EXPECT_EQ(dst.Read(), expected);
    EXPECT_NE(expected[1], 0u) << "the white column must show in the second pixel";
}

TEST(DirectEntry, AcquiresNothing)
{
    std::mt19937 rng(4);
    Surface src(30, 20, velorin::test::RandomWords(rng, 600));
    Surface dst(17, 13);
    const uint32_t live = PlatformLiveObjectCount();
    vlrStretchBlt(dst.Hdc(), 0, 0, 17, 13, src.Hdc(), 0, 0, 30, 20);
    vlrStretchBlt(dst.Hdc(), 0, 0, 30, 20, src.Hdc(), 0, 0, 15, 10);
    EXPECT_EQ(PlatformLiveObjectCount(), live);
}

}  // namespace
