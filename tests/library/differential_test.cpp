// Both entries against the plain reference on random bitmaps, rectangles
// and pixel words.  Seeded, so a failure names a case that can be rerun.
#include <gtest/gtest.h>

#include <velorin/velorin.h>

#include "random_rects.h"
#include "support.h"
#include "whole_ratio.h"

namespace {

using velorin::test::Between;
using velorin::test::Rect;
using velorin::test::Surface;
using velorin::test::Words;

using RandomCase = velorin::test::RandomCase<Rect>;

RandomCase MakeCase(std::mt19937 &rng, int32_t maxSide, bool wild)
{
    // The third test passes wild as true for its rectangles that reach outside their bitmaps; the
    // other two pass false.
    return velorin::test::MakeRandomCase<Rect>(rng, maxSide, wild, velorin::test::RandomWords);
}

std::string Describe(const RandomCase &c, uint32_t seed, int index)
{
    // Seed and index allow the case to be rerun; the geometry and the source's hex grid are
    // printed beside them.
    std::ostringstream out;
    out << "seed " << seed << " case " << index << ": src bitmap " << c.srcWidth << "x"
        << c.srcHeight << " rect (" << c.src.x << "," << c.src.y << " " << c.src.w << "x" << c.src.h
        << "), dst bitmap " << c.dstWidth << "x" << c.dstHeight << " rect (" << c.dst.x << ","
        << c.dst.y << " " << c.dst.w << "x" << c.dst.h << ")\nsource:\n"
        << velorin::test::HexGrid(c.srcWords, c.srcWidth, c.srcHeight);
    return out.str();
}

Words Expected(const RandomCase &c)
{
    // Starts from the destination's initial words, so pixels outside the rectangle keep their
    // value.
    Words expected = c.dstWords;
    velorin::test::ReferenceScaleImages(c.srcWords, c.srcWidth, c.srcHeight, c.src, expected,
                                        c.dstWidth, c.dstHeight, c.dst);
    return expected;
}

Words RunBuffered(const RandomCase &c)
{
    Surface src(c.srcWidth, c.srcHeight, c.srcWords);
    Surface dst(c.dstWidth, c.dstHeight, c.dstWords);
    // Destination arguments come first, then the source; the result is read back from a fresh
    // surface that holds the same initial words.
    vlrStretchBltFast(dst.Hdc(), c.dst.x, c.dst.y, c.dst.w, c.dst.h, src.Hdc(), c.src.x, c.src.y,
                      c.src.w, c.src.h);
    return dst.Read();
}

Words RunDirect(const RandomCase &c)
{
    Surface src(c.srcWidth, c.srcHeight, c.srcWords);
    Surface dst(c.dstWidth, c.dstHeight, c.dstWords);
    vlrStretchBlt(dst.Hdc(), c.dst.x, c.dst.y, c.dst.w, c.dst.h, src.Hdc(), c.src.x, c.src.y,
                  c.src.w, c.src.h);
    return dst.Read();
}

bool WholeRatios(const RandomCase &c)
{
    // Whole on both axes is the case in which the direct entry's result is compared with
    // replication, not with the reference.
    return velorin::IsWholeRatio(c.dst.w, c.src.w) && velorin::IsWholeRatio(c.dst.h, c.src.h);
}

// The platform's copy for whole ratios with positive extents, inside both
// bitmaps: pixel replication with the fourth byte kept.
Words ExpectedReplication(const RandomCase &c)
{
    Words expected = c.dstWords;
    for (int32_t j = 0; j < c.dst.h; ++j) {
        for (int32_t i = 0; i < c.dst.w; ++i) {
            // A floored offset in 64 bits: src.w = 3 onto dst.w = 6 maps i = 0..5 to columns 0, 0,
            // 1, 1, 2, 2.
            const int64_t sx = c.src.x + int64_t(i) * c.src.w / c.dst.w;
            const int64_t sy = c.src.y + int64_t(j) * c.src.h / c.dst.h;
            expected[size_t(c.dst.y + j) * size_t(c.dstWidth) + size_t(c.dst.x + i)] =
                c.srcWords[size_t(sy) * size_t(c.srcWidth) + size_t(sx)];
        }
    }
    return expected;
}

// A fixed seed; the later tests use kSeed + 1 and kSeed + 2, so each test draws its own stream.
constexpr uint32_t kSeed = 20261213;

TEST(Differential, BufferedEntryMatchesReferenceInsideBitmaps)
{
    std::mt19937 rng(kSeed);
    for (int index = 0; index < 400; ++index) {
        const RandomCase c = MakeCase(rng, 24, false);
        ASSERT_EQ(
            velorin::test::DescribeDifference(Expected(c), RunBuffered(c), c.dstWidth, c.dstHeight),
            "")
            << Describe(c, kSeed, index);
    }
}

TEST(Differential, DirectEntryMatchesReferenceOrReplicationInsideBitmaps)
{
    std::mt19937 rng(kSeed + 1);
    int replicated = 0, resampled = 0;
    for (int index = 0; index < 400; ++index) {
        RandomCase c = MakeCase(rng, 24, false);
        // Every fourth case halves the source and sets the destination to one to three times its
        // size, clipped to the bitmap; clipping can undo the whole ratio, so the path is judged
        // after this step.
        if (index % 4 == 0) {
            // Force some whole ratios so both paths are exercised.
            c.src.w = std::max(1, c.src.w / 2);
            c.src.h = std::max(1, c.src.h / 2);
            c.dst.w = std::min(c.dstWidth - c.dst.x, c.src.w * Between(rng, 1, 3));
            c.dst.h = std::min(c.dstHeight - c.dst.y, c.src.h * Between(rng, 1, 3));
        }
        const bool whole = WholeRatios(c);
        (whole ? replicated : resampled)++;
        const Words expected = whole ? ExpectedReplication(c) : Expected(c);
        ASSERT_EQ(
            velorin::test::DescribeDifference(expected, RunDirect(c), c.dstWidth, c.dstHeight), "")
            << Describe(c, kSeed + 1, index) << (whole ? "(whole ratio)" : "(resampled)");
    }
    // Each path must be taken in more than 20 of the 400 cases, or the comparisons above prove
    // little about it.
    EXPECT_GT(replicated, 20);
    EXPECT_GT(resampled, 20);
}

// Rectangles that reach outside their bitmaps: source area outside counts
// as white, destination cells outside are not stored.
TEST(Differential, BothEntriesMatchReferenceWithRectanglesReachingOutside)
{
    std::mt19937 rng(kSeed + 2);
    for (int index = 0; index < 300; ++index) {
        const RandomCase c = MakeCase(rng, 16, true);
        const Words expected = Expected(c);
        ASSERT_EQ(
            velorin::test::DescribeDifference(expected, RunBuffered(c), c.dstWidth, c.dstHeight),
            "")
            << "buffered, " << Describe(c, kSeed + 2, index);
        // Whole ratios are skipped for the direct entry here, since its expected result for them
        // is replication, not the reference.
        if (!WholeRatios(c)) {
            ASSERT_EQ(
                velorin::test::DescribeDifference(expected, RunDirect(c), c.dstWidth, c.dstHeight),
                "")
                << "direct, " << Describe(c, kSeed + 2, index);
        }
    }
}

}  // namespace
