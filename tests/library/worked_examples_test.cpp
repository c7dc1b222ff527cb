// The resampler's worked examples, run through the bare resampler and
// through both entries.
#include <gtest/gtest.h>

#include <velorin/velorin.h>

#include <velorin/kernel/resampler.h>
#include "support.h"
#include "worked_examples.h"

namespace {

using velorin::test::Example;
using velorin::test::Examples;
using velorin::test::Surface;
using velorin::test::Words;

using ScalingEntry = void (*)(HDC, int32_t, int32_t, int32_t, int32_t, HDC, int32_t, int32_t,
                              int32_t, int32_t);

// The example through an entry, on surfaces holding its pixels; empty when
// the result is the expected one.
std::string DifferenceThroughEntry(const Example &e, ScalingEntry entry)
{
    // The surfaces hold exactly the example's images, so the entry scales the whole source onto
    // the whole destination from origin (0, 0).
    Surface src(e.srcWidth, e.srcHeight, e.src);
    Surface dst(e.dstWidth, e.dstHeight);
    entry(dst.Hdc(), 0, 0, e.dstWidth, e.dstHeight, src.Hdc(), 0, 0, e.srcWidth, e.srcHeight);
    return velorin::test::DescribeDifference(e.expected, dst.Read(), e.dstWidth, e.dstHeight);
}

// Gives vlrStretchBlt the ScalingEntry signature so DifferenceThroughEntry takes it the way it
// takes vlrStretchBltFast.
void DirectEntry(HDC dst, int32_t xd, int32_t yd, int32_t wd, int32_t hd, HDC src, int32_t xs,
                 int32_t ys, int32_t ws, int32_t hs)
{
    vlrStretchBlt(dst, xd, yd, wd, hd, src, xs, ys, ws, hs);
}

class WorkedExample : public ::testing::TestWithParam<Example> {};

TEST_P(WorkedExample, BareResampler)
{
    const Example &e = GetParam();
    // Filled with a marker word so a cell the resampler never writes shows as a difference instead
    // of matching an expected value by chance.
    Words out(e.expected.size(), 0xDEADBEEFu);
    // The callbacks index with at(), so a coordinate outside either image throws and fails the
    // test instead of touching other memory.
    velorin::kernel::AreaAverage(
        {0, 0, e.srcWidth, e.srcHeight}, {0, 0, e.dstWidth, e.dstHeight},
        [&](int32_t x, int32_t y) { return e.src.at(size_t(y * e.srcWidth + x)); },
        [&](int32_t x, int32_t y, uint32_t v) { out.at(size_t(y * e.dstWidth + x)) = v; });
    EXPECT_EQ(velorin::test::DescribeDifference(e.expected, out, e.dstWidth, e.dstHeight), "");
}

TEST_P(WorkedExample, BufferedEntry)
{
    EXPECT_EQ(DifferenceThroughEntry(GetParam(), vlrStretchBltFast), "");
}

INSTANTIATE_TEST_SUITE_P(Resampler, WorkedExample, ::testing::ValuesIn(Examples()),
                         [](const auto &info) { return std::string(info.param.name); });

// The direct entry resamples only ratios that are not whole; the others are
// the platform's copy and are tested with the direct entry's routing.
std::vector<Example> ResampledByTheDirectEntry()
{
    std::vector<Example> resampled;
    for (const Example &e : Examples()) {
        // An example is kept when either axis is not a whole multiple: 4 -> 3 wide stays, while 2
        // x 3 -> 4 x 6 is dropped.
        if (e.dstWidth % e.srcWidth != 0 || e.dstHeight % e.srcHeight != 0) {
            resampled.push_back(e);
        }
    }
    return resampled;
}

class WorkedExampleOnTheDirectEntry : public ::testing::TestWithParam<Example> {};

TEST_P(WorkedExampleOnTheDirectEntry, Resampled)
{
    EXPECT_EQ(DifferenceThroughEntry(GetParam(), DirectEntry), "");
}

INSTANTIATE_TEST_SUITE_P(Resampler, WorkedExampleOnTheDirectEntry,
                         ::testing::ValuesIn(ResampledByTheDirectEntry()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ResamplerOrder, WritesColumnByColumnAndReadsOnlyInsideBeforeEachWrite)
{
    std::vector<std::pair<int, int>> events;  // (x, y) writes as (x, y); reads as (-1 - x, y)
    std::vector<std::pair<int, int>> reads;
    velorin::kernel::AreaAverage(
        {0, 0, 4, 4}, {0, 0, 3, 3},
        [&](int32_t x, int32_t y) {
            reads.emplace_back(x, y);
            // The -1 - x shift makes column 0 negative too, so no read can be taken for a write
            // when the events are split.
            events.emplace_back(-1 - x, y);
            return 0u;
        },
        [&](int32_t x, int32_t y, uint32_t) { events.emplace_back(x, y); });

    std::vector<std::pair<int, int>> writes;
    for (const auto &e : events) {
        if (e.first >= 0) {
            writes.push_back(e);
        }
    }
    // Four source columns onto three cells: every row of column 0 is written before column 1
    // starts.
    const std::vector<std::pair<int, int>> columnMajor = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1},
                                                          {1, 2}, {2, 0}, {2, 1}, {2, 2}};
    EXPECT_EQ(writes, columnMajor);
    // Every recorded read must lie inside the 4 x 4 source rectangle.
    for (const auto &r : reads) {
        EXPECT_TRUE(r.first >= 0 && r.first < 4 && r.second >= 0 && r.second < 4)
            << r.first << "," << r.second;
    }
}

TEST(ResamplerOrder, OneRowNeverReadsTheRowBelow)
{
    int readsBelow = 0, reads = 0;
    // Seven source pixels in one row onto three cells; any read of another row would show in
    // readsBelow, and at least one read must happen.
    velorin::kernel::AreaAverage(
        {0, 0, 7, 1}, {0, 0, 3, 1},
        [&](int32_t, int32_t y) {
            ++reads;
            readsBelow += y != 0;
            return 0u;
        },
        [](int32_t, int32_t, uint32_t) {});
    EXPECT_GT(reads, 0);
    EXPECT_EQ(readsBelow, 0);
}

TEST(ResamplerExtents, NonPositiveDestinationCallsNothingNegativeSourceWritesBlack)
{
    struct Case {
        velorin::kernel::ScaleRect src, dst;
        int expectedWrites;
    };
    // A zero or negative destination extent gives no call at all; a negative source extent with a
    // positive destination writes each of wD * hD cells, 3 * 2 = 6 in the fourth case, and reads
    // none.
    const Case cases[] = {
        {{0, 0, 4, 4}, {0, 0, 0, 3}, 0},   {{0, 0, 4, 4}, {0, 0, 3, -2}, 0},
        {{0, 0, -4, 4}, {0, 0, -3, 3}, 0}, {{0, 0, -4, 4}, {0, 0, 3, 2}, 6},
        {{0, 0, 4, -4}, {0, 0, 2, 2}, 4},  {{9, 9, -4, -7}, {0, 0, 5, 1}, 5},
    };
    for (const Case &c : cases) {
        int reads = 0, writes = 0, nonBlack = 0;
        velorin::kernel::AreaAverage(
            c.src, c.dst,
            [&](int32_t, int32_t) {
                ++reads;
                // Reads return white with lane 3 set, so any value taken from a read would be
                // counted as non-black.
                return 0xFFFFFFFFu;
            },
            [&](int32_t, int32_t, uint32_t v) {
                ++writes;
                nonBlack += v != 0;
            });
        EXPECT_EQ(reads, 0);
        EXPECT_EQ(writes, c.expectedWrites);
        EXPECT_EQ(nonBlack, 0);
    }
}

TEST(BufferedEntry, StridesAndOrigins)
{
    std::mt19937 rng(7);
    const Words srcWords = velorin::test::RandomWords(rng, 4 * 3);
    const Words dstWords = velorin::test::RandomWords(rng, 5 * 6);
    Surface src(4, 3, srcWords);
    Surface dst(5, 6, dstWords);
    // A 2 x 2 block from (1, 1) of the 4 x 3 source to (2, 3) of the 5 x 6 destination: an
    // identity scale, checked across the two different row strides.
    vlrStretchBltFast(dst.Hdc(), 2, 3, 2, 2, src.Hdc(), 1, 1, 2, 2);

    Words expected = dstWords;
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
            // Only lanes 0-2 of each copied word are expected; the rest of the destination keeps
            // its words.
            expected[size_t((3 + j) * 5 + (2 + i))] =
                srcWords[size_t((1 + j) * 4 + (1 + i))] & 0x00FFFFFFu;
        }
    }
    EXPECT_EQ(velorin::test::DescribeDifference(expected, dst.Read(), 5, 6), "");
}

TEST(BufferedEntry, WholeEnlargementIsResampledAndReadsNothingOutside)
{
    // The pixel right of and below the source rectangle differ; a read of
    // either would show in the result.
    Surface src(2, 2, {0x7F102030u, 0x00FFFFFFu, 0x00FFFFFFu, 0x00FFFFFFu});
    Surface dst(2, 2);
    // A 1 -> 2 enlargement on both axes: the buffered entry resamples it, so every cell is the
    // single source pixel with lane 3 cleared.
    vlrStretchBltFast(dst.Hdc(), 0, 0, 2, 2, src.Hdc(), 0, 0, 1, 1);
    EXPECT_EQ(dst.Read(), Words(4, 0x00102030u));
}

TEST(BufferedEntry, FourthByteNeverMatters)
{
    Surface a(3, 1, {0x00102030u, 0x00405060u, 0x00708090u});
    Surface b(3, 1, {0xFF102030u, 0x13405060u, 0x80708090u});
    Surface outA(2, 1), outB(2, 1);
    // The sources differ only in lane 3, so scaling each 3 -> 2 must give identical words.
    vlrStretchBltFast(outA.Hdc(), 0, 0, 2, 1, a.Hdc(), 0, 0, 3, 1);
    vlrStretchBltFast(outB.Hdc(), 0, 0, 2, 1, b.Hdc(), 0, 0, 3, 1);
    EXPECT_EQ(outA.Read(), outB.Read());
}

TEST(BufferedEntry, SameSurfaceReadsTheBitmapAsItWasBeforeTheCall)
{
    Surface s(4, 1, {0x000000FFu, 0u, 0x00FF0000u, 0x0000FF00u});
    // 2 -> 3 onto x = 1..3 of the same row: cell 1 takes half of pixel 0 (0xFF) and half of pixel
    // 1; the old pixel 1 (0) gives 0xFF * 128 * 256 >> 16 = 0x7F, while the 0xFF just written
    // there would give 0xFF.
    vlrStretchBltFast(s.Hdc(), 1, 0, 3, 1, s.Hdc(), 0, 0, 2, 1);
    EXPECT_EQ(s.Read(), (Words{0x000000FFu, 0x000000FFu, 0x0000007Fu, 0u}));
}

TEST(BufferedEntry, ZeroWidthWritesBackUnchangedAndReleasesEverything)
{
    std::mt19937 rng(3);
    const Words before = velorin::test::RandomWords(rng, 6 * 4);
    Surface src(5, 5, velorin::test::RandomWords(rng, 25));
    Surface dst(6, 4, before);
    const uint32_t live = PlatformLiveObjectCount();
    // Width 0: the entry must still release every object it made and leave the destination's words
    // as they were.
    vlrStretchBltFast(dst.Hdc(), 0, 0, 0, 4, src.Hdc(), 0, 0, 5, 5);
    EXPECT_EQ(PlatformLiveObjectCount(), live);
    EXPECT_EQ(dst.Read(), before);
}

TEST(DirectEntry, OverlappingRectanglesOnOneSurfaceSeeEarlierWrites)
{
    // The direct entry reads through the platform in the resampler's order,
    // so the reference run on one shared image gives the expected result.
    std::mt19937 rng(11);
    const int32_t w = 9, h = 7;
    Words image = velorin::test::RandomWords(rng, size_t(w * h));
    for (uint32_t &word : image) {
        word &= 0x00FFFFFFu;
    }
    Surface s(w, h, image);
    const velorin::test::Rect src{0, 0, 6, 5}, dst{2, 1, 5, 6};
    vlrStretchBlt(s.Hdc(), dst.x, dst.y, dst.w, dst.h, s.Hdc(), src.x, src.y, src.w, src.h);

    // Colour values on the platform hold red in lane 0; the lanes are
    // independent, so stored words give the same answer lane for lane.
    velorin::test::ReferenceScaleImages(image, w, h, src, image, w, h, dst);
    EXPECT_EQ(velorin::test::DescribeDifference(image, s.Read(), w, h), "");
}

TEST(Exports, VersionIsOneAndCreateMaskChangesNothing)
{
    std::mt19937 rng(5);
    const Words words = velorin::test::RandomWords(rng, 16);
    Surface a(4, 4, words), b(4, 4, words);
    const uint32_t live = PlatformLiveObjectCount();
    // Repeated calls must keep returning 1.
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(vlrGetVersion(), 1);
    }
    vlrCreateMask(a.Hdc(), 1, 2, b.Hdc());
    // Null, negative and made-up arguments must also return without changing either surface or
    // leaving an object alive.
    vlrCreateMask(0, -5, 1 << 30, 12345);
    EXPECT_EQ(a.Read(), words);
    EXPECT_EQ(b.Read(), words);
    EXPECT_EQ(PlatformLiveObjectCount(), live);
}

}  // namespace
