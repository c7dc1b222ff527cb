// BitBlt: clipping against both bitmaps and overlapping copies on one bitmap,
// compared with a plain pixel-by-pixel reference.
#include "support.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

struct Blit {
    int32_t x, y, cx, cy, x1, y1;
};

void PrintTo(const Blit &b, std::ostream *os)
{
    *os << "dest (" << b.x << ", " << b.y << ") size " << b.cx << " x " << b.cy << " from (" << b.x1
        << ", " << b.y1 << ')';
}

// What the copy must do: every destination pixel (x+i, y+j), 0 <= i < cx,
// 0 <= j < cy, that lies in the destination and whose source (x1+i, y1+j)
// lies in the source takes that source pixel as it was before the call.
// Walks the destination pixels only, so huge extents cost nothing.
velorin::test::Image Reference(velorin::test::Image dst, const velorin::test::Image &src,
                               const Blit &b)
{
    for (int64_t py = 0; py < dst.height; ++py) {
        for (int64_t px = 0; px < dst.width; ++px) {
            const int64_t i = px - b.x;
            const int64_t j = py - b.y;
            if (i < 0 || j < 0 || i >= b.cx || j >= b.cy) {
                continue;
            }
            const int64_t sx = b.x1 + i;
            const int64_t sy = b.y1 + j;
            if (src.Contains(sx, sy)) {
                dst.At(px, py) = src.At(sx, sy);
            }
        }
    }
    return dst;
}

struct BlitCase {
    const char *name;
    int32_t srcW, srcH;
    Blit blit;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BlitCase &c, std::ostream *os)
{
    *os << c.name;
}

class BitBltBetweenBitmaps : public testing::TestWithParam<BlitCase> {};

TEST_P(BitBltBetweenBitmaps, MatchesReference)
{
    const BlitCase c = GetParam();
    velorin::test::Surface dst(12, 9);
    velorin::test::Surface src(c.srcW, c.srcH);
    const velorin::test::Image dstBefore = velorin::test::Pattern(12, 9, 1);
    const velorin::test::Image srcImage = velorin::test::Pattern(c.srcW, c.srcH, 2);
    velorin::test::Paint(dst, dstBefore);
    velorin::test::Paint(src, srcImage);
    const Blit &b = c.blit;
    EXPECT_EQ(BitBlt(dst.Hdc(), b.x, b.y, b.cx, b.cy, src.Hdc(), b.x1, b.y1, SRCCOPY), 1);
    EXPECT_EQ(velorin::test::Capture(dst), Reference(dstBefore, srcImage, b));
    EXPECT_EQ(velorin::test::Capture(src), srcImage);
}

INSTANTIATE_TEST_SUITE_P(
    Clipping, BitBltBetweenBitmaps,
    testing::Values(BlitCase{"Inside", 10, 10, {2, 3, 4, 3, 1, 5}},
                    BlitCase{"NegativeDestOrigin", 10, 10, {-2, -3, 6, 6, 1, 1}},
                    BlitCase{"NegativeSourceOrigin", 10, 10, {4, 2, 6, 6, -3, -1}},
                    BlitCase{"BeyondDestEdges", 10, 10, {9, 7, 8, 8, 0, 0}},
                    BlitCase{"BeyondSourceEdges", 6, 5, {0, 0, 10, 9, 3, 2}},
                    BlitCase{"EntirelyOutsideDest", 10, 10, {12, 0, 4, 4, 0, 0}},
                    BlitCase{"EntirelyOutsideSource", 10, 10, {0, 0, 4, 4, -4, 0}},
                    BlitCase{"WholeRows", 12, 20, {0, 2, 12, 5, 0, 7}},
                    BlitCase{"ZeroWidth", 10, 10, {1, 1, 0, 5, 0, 0}},
                    BlitCase{"ZeroHeight", 10, 10, {1, 1, 5, 0, 0, 0}},
                    BlitCase{"HugeExtents", 10, 10, {1, 2, INT32_MAX, INT32_MAX, 0, 0}},
                    // Origin + extent overflows 32 bits on both axes.
                    BlitCase{"ExtremeOrigins",
                             10,
                             10,
                             {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN}},
                    BlitCase{
                        "FarPositiveOrigins", 10, 10, {INT32_MAX, 0, INT32_MAX, 3, INT32_MAX, 0}}),
    [](const testing::TestParamInfo<BlitCase> &info) { return info.param.name; });

class BitBltOverlap : public testing::TestWithParam<Blit> {};

// Source and destination are one bitmap: the result is as if the source
// area had been copied to a temporary first.
TEST_P(BitBltOverlap, CopiesThroughATemporary)
{
    const Blit b = GetParam();
    velorin::test::Surface canvas(10, 8);
    const velorin::test::Image before = velorin::test::Pattern(10, 8, 3);
    velorin::test::Paint(canvas, before);
    EXPECT_EQ(BitBlt(canvas.Hdc(), b.x, b.y, b.cx, b.cy, canvas.Hdc(), b.x1, b.y1, SRCCOPY), 1);
    EXPECT_EQ(velorin::test::Capture(canvas), Reference(before, before, b));
}

INSTANTIATE_TEST_SUITE_P(Shifts, BitBltOverlap,
                         testing::Values(Blit{1, 0, 8, 8, 0, 0},        // right
                                         Blit{0, 0, 8, 8, 1, 0},        // left
                                         Blit{0, 2, 10, 6, 0, 0},       // down, whole rows
                                         Blit{0, 0, 10, 6, 0, 2},       // up, whole rows
                                         Blit{2, 3, 7, 5, 1, 1},        // down-right
                                         Blit{1, 1, 7, 5, 2, 3},        // up-left
                                         Blit{3, 1, 5, 6, 1, 2},        // up-right
                                         Blit{0, 0, 10, 8, 0, 0},       // onto itself
                                         Blit{-2, -1, 14, 12, 1, 1}));  // clipped

TEST(BitBltCopy, RefusesOtherOperationsAndNegativeExtents)
{
    velorin::test::Surface dst(4, 4);
    velorin::test::Surface src(4, 4);
    velorin::test::Paint(src, velorin::test::Pattern(4, 4, 5));
    const velorin::test::Image before = velorin::test::Capture(dst);
    EXPECT_EQ(BitBlt(dst.Hdc(), 0, 0, 4, 4, src.Hdc(), 0, 0, 0x00EE0086 /* SRCPAINT */), 0);
    EXPECT_EQ(BitBlt(dst.Hdc(), 0, 0, 4, 4, src.Hdc(), 0, 0, 0), 0);
    EXPECT_EQ(BitBlt(dst.Hdc(), 0, 0, -1, 4, src.Hdc(), 0, 0, SRCCOPY), 0);
    EXPECT_EQ(BitBlt(dst.Hdc(), 0, 0, 4, -1, src.Hdc(), 0, 0, SRCCOPY), 0);
    EXPECT_EQ(velorin::test::Capture(dst), before);
}

}  // namespace
