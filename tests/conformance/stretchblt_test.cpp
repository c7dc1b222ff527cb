// StretchBlt copying (SRCCOPY) in the default stretching mode: whole-number
// replication and reduction, mirroring, clipping, huge extents.
#include "conformance.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

struct Stretch {
    int32_t xD, yD, wD, hD, xS, yS, wS, hS;
};

// One axis of the documented mapping for destination coordinate p: the
// source coordinate, or false when p is outside the destination rectangle.
bool SourceOf(int64_t p, int64_t origin, int64_t extent, int64_t sOrigin, int64_t sExtent,
              int64_t &s)
{
    const int64_t dAbs = extent < 0 ? -extent : extent;
    const int64_t sAbs = sExtent < 0 ? -sExtent : sExtent;
    // A negative extent runs back from its origin, keeping it.
    const int64_t start = extent > 0 ? origin : origin + extent + 1;
    const int64_t sStart = sExtent > 0 ? sOrigin : sOrigin + sExtent + 1;
    const int64_t i = p - start;
    if (i < 0 || i >= dAbs) {
        return false;
    }
    const int64_t k = ((extent < 0) != (sExtent < 0)) ? dAbs - 1 - i : i;
    s = sStart + k * sAbs / dAbs;
    return true;
}

// Walks the destination bitmap's pixels only.
velorin::test::Image Reference(velorin::test::Image dst, const velorin::test::Image &src,
                               const Stretch &s)
{
    for (int64_t py = 0; py < dst.height; ++py) {
        for (int64_t px = 0; px < dst.width; ++px) {
            int64_t sx = 0;
            int64_t sy = 0;
            if (SourceOf(px, s.xD, s.wD, s.xS, s.wS, sx) &&
                SourceOf(py, s.yD, s.hD, s.yS, s.hS, sy) && src.Contains(sx, sy)) {
                dst.At(px, py) = src.At(sx, sy);
            }
        }
    }
    return dst;
}

struct Pair {
    velorin::test::Surface dst;
    velorin::test::Surface src;
    velorin::test::Image dstBefore;
    velorin::test::Image srcImage;
    Pair(int32_t dw, int32_t dh, int32_t sw, int32_t sh)
        : dst(dw, dh),
          src(sw, sh),
          dstBefore(velorin::test::Pattern(dw, dh, 1)),
          srcImage(velorin::test::Pattern(sw, sh, 2))
    {
        velorin::test::Paint(dst, dstBefore);
        velorin::test::Paint(src, srcImage);
    }
    BOOL Run(const Stretch &s) const
    {
        return StretchBlt(dst.Hdc(), s.xD, s.yD, s.wD, s.hD, src.Hdc(), s.xS, s.yS, s.wS, s.hS,
                          SRCCOPY);
    }
};

TEST(StretchBltCopy, WholeNumberEnlargementReplicatesPixels)
{
    Pair t(12, 9, 4, 3);
    ASSERT_EQ(t.Run({0, 0, 12, 9, 0, 0, 4, 3}), 1);
    const velorin::test::Image out = velorin::test::Capture(t.dst);
    for (int32_t y = 0; y < 9; ++y) {
        for (int32_t x = 0; x < 12; ++x) {
            ASSERT_EQ(out.At(x, y), t.srcImage.At(x / 3, y / 3)) << x << "," << y;
        }
    }
}

TEST(StretchBltCopy, HalvingKeepsEverySecondPixel)
{
    Pair t(5, 4, 10, 8);
    ASSERT_EQ(t.Run({0, 0, 5, 4, 0, 0, 10, 8}), 1);
    const velorin::test::Image out = velorin::test::Capture(t.dst);
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 5; ++x) {
            ASSERT_EQ(out.At(x, y), t.srcImage.At(2 * x, 2 * y)) << x << "," << y;
        }
    }
}

struct MirrorCase {
    const char *name;
    Stretch s;
    bool flipX;
    bool flipY;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const MirrorCase &c, std::ostream *os)
{
    *os << c.name;
}

class Mirroring : public testing::TestWithParam<MirrorCase> {};

// Same size, so each case is a plain copy possibly flipped on each axis.
TEST_P(Mirroring, FlipsWhenSignsDiffer)
{
    const MirrorCase c = GetParam();
    Pair t(6, 5, 6, 5);
    ASSERT_EQ(t.Run(c.s), 1);
    const velorin::test::Image out = velorin::test::Capture(t.dst);
    for (int32_t y = 0; y < 5; ++y) {
        for (int32_t x = 0; x < 6; ++x) {
            ASSERT_EQ(out.At(x, y), t.srcImage.At(c.flipX ? 5 - x : x, c.flipY ? 4 - y : y))
                << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signs, Mirroring,
    testing::Values(MirrorCase{"Plain", {0, 0, 6, 5, 0, 0, 6, 5}, false, false},
                    MirrorCase{"DestWidthNegative", {5, 0, -6, 5, 0, 0, 6, 5}, true, false},
                    MirrorCase{"SourceWidthNegative", {0, 0, 6, 5, 5, 0, -6, 5}, true, false},
                    MirrorCase{"BothWidthsNegative", {5, 0, -6, 5, 5, 0, -6, 5}, false, false},
                    MirrorCase{"DestHeightNegative", {0, 4, 6, -5, 0, 0, 6, 5}, false, true},
                    MirrorCase{"SourceHeightNegative", {0, 0, 6, 5, 0, 4, 6, -5}, false, true},
                    MirrorCase{"BothAxes", {5, 4, -6, -5, 0, 0, 6, 5}, true, true}),
    [](const testing::TestParamInfo<MirrorCase> &info) { return info.param.name; });

struct RefCase {
    const char *name;
    int32_t dw, dh, sw, sh;
    Stretch s;
    // Set when the system's result differs, and why; such a case runs on
    // our layer only.  Which source pixel a ratio that is not whole takes
    // is nowhere documented, and the library gives the system only whole
    // ratios.
    const char *systemDiffers = nullptr;
};

constexpr const char *kNotWhole = "the system samples ratios that are not whole otherwise";
constexpr const char *kMirroredPastTheEdge =
    "Wine shifts the source of a mirrored copy that reaches past the bitmap's left edge";
constexpr const char *kBeyondRange = "the system gives other results for coordinates near 2^31";
// Wine works out the error terms of its stretch in 32-bit integers: past an
// extent of 2^30 they overflow, its walk steps a destination row for every
// source row, and it writes past the end of the buffer it made for the
// visible part.  That corrupts its own process's heap, which aborts some
// cases later or not at all.
constexpr const char *kOverrunsItsBuffer =
    "Wine writes past its own buffer when an extent exceeds 2^30";

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RefCase &c, std::ostream *os)
{
    *os << c.name;
}

class AgainstReference : public testing::TestWithParam<RefCase> {};

TEST_P(AgainstReference, MatchesVisiblePixels)
{
    const RefCase c = GetParam();
    if (c.systemDiffers != nullptr && !velorin::conformance::kStandIn) {
        GTEST_SKIP() << c.systemDiffers;
    }
    Pair t(c.dw, c.dh, c.sw, c.sh);
    ASSERT_EQ(t.Run(c.s), 1);
    EXPECT_EQ(velorin::test::Capture(t.dst), Reference(t.dstBefore, t.srcImage, c.s));
    EXPECT_EQ(velorin::test::Capture(t.src), t.srcImage);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AgainstReference,
    testing::Values(
        RefCase{"FractionalEnlargement", 11, 7, 4, 3, {0, 0, 11, 7, 0, 0, 4, 3}, kNotWhole},
        RefCase{"FractionalReduction", 5, 4, 13, 9, {0, 0, 5, 4, 0, 0, 13, 9}, kNotWhole},
        RefCase{"MirroredWholeAndClipped",
                8,
                8,
                6,
                6,
                {9, -2, -12, 9, 1, 0, 6, 3},
                kMirroredPastTheEdge},
        RefCase{"MirroredWholeClippedRight", 8, 8, 6, 6, {11, 5, -12, 6, 0, 0, 6, 3}},
        RefCase{"ClippedDestination", 8, 8, 4, 4, {-3, 5, 12, 12, 0, 0, 4, 4}},
        RefCase{"SourcePartlyOutside", 8, 8, 4, 4, {0, 0, 8, 8, -2, 1, 4, 4}},
        RefCase{"MirroredAndClipped", 8, 8, 6, 6, {10, -2, -12, 9, 1, 0, 5, 6}, kNotWhole},
        RefCase{
            "HugeExtents", 8, 8, 8, 8, {0, 0, 2000000000, 2000000000, 0, 0, 3, 3}, kBeyondRange},
        RefCase{"HugeNegativeExtents",
                8,
                8,
                8,
                8,
                {8, 8, -2000000000, -2000000000, 0, 0, 5, 7},
                kBeyondRange},
        RefCase{"HugeSourceExtents",
                8,
                8,
                8,
                8,
                {0, 0, 8, 8, 0, 0, 2000000000, 2000000000},
                kOverrunsItsBuffer},
        // The same shrink, its extents still within Wine's arithmetic.
        RefCase{"LargeSourceExtents", 8, 8, 8, 8, {0, 0, 8, 8, 0, 0, 1000000000, 1000000000}},
        RefCase{"ExtremeEverything",
                8,
                8,
                8,
                8,
                {INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MIN,
                 INT32_MAX}},
        RefCase{"FarAwayHugeOrigin",
                8,
                8,
                8,
                8,
                {-2000000000, -2000000000, 2000000004, 2000000004, 0, 0, 2, 2},
                kBeyondRange}),
    [](const testing::TestParamInfo<RefCase> &info) { return info.param.name; });

TEST(StretchBltCopy, SameBitmapReadsTheOriginalPixels)
{
    velorin::test::Surface canvas(9, 7);
    const velorin::test::Image before = velorin::test::Pattern(9, 7, 4);
    velorin::test::Paint(canvas, before);
    const Stretch s{1, 1, 8, 6, 0, 0, 4, 3};  // enlarge the top-left corner over itself
    ASSERT_EQ(StretchBlt(canvas.Hdc(), s.xD, s.yD, s.wD, s.hD, canvas.Hdc(), s.xS, s.yS, s.wS, s.hS,
                         SRCCOPY),
              1);
    EXPECT_EQ(velorin::test::Capture(canvas), Reference(before, before, s));
}

TEST(StretchBltCopy, SameSizeEqualsBitBlt)
{
    Pair a(7, 6, 7, 6);
    Pair b(7, 6, 7, 6);
    ASSERT_EQ(a.Run({1, 2, 5, 3, 2, 0, 5, 3}), 1);
    ASSERT_EQ(BitBlt(b.dst.Hdc(), 1, 2, 5, 3, b.src.Hdc(), 2, 0, SRCCOPY), 1);
    EXPECT_EQ(velorin::test::Capture(a.dst), velorin::test::Capture(b.dst));
}

struct ZeroCase {
    const char *name;
    Stretch s;
    BOOL expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ZeroCase &c, std::ostream *os)
{
    *os << c.name;
}

class ZeroExtents : public testing::TestWithParam<ZeroCase> {};

TEST_P(ZeroExtents, DrawNothing)
{
    const ZeroCase c = GetParam();
    Pair t(4, 4, 4, 4);
    EXPECT_EQ(t.Run(c.s), c.expected);
    EXPECT_EQ(velorin::test::Capture(t.dst), t.dstBefore);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZeroExtents,
                         testing::Values(ZeroCase{"DestWidth", {0, 0, 0, 4, 0, 0, 4, 4}, 1},
                                         ZeroCase{"DestHeight", {0, 0, 4, 0, 0, 0, 4, 4}, 1},
                                         ZeroCase{"DestAndSource", {0, 0, 0, 0, 0, 0, 0, 0}, 1},
                                         ZeroCase{"SourceWidth", {0, 0, 4, 4, 0, 0, 0, 4}, 1},
                                         ZeroCase{"SourceHeight", {0, 0, 4, 4, 0, 0, 4, 0}, 1}),
                         [](const testing::TestParamInfo<ZeroCase> &info) {
                             return info.param.name;
                         });

}  // namespace
