// GetPixel / SetPixelV: colour order and bounds.
#include "support.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Builds a 32-bit BI_RGB header with a negative height, so row 0 of the buffer is the top row and
// pixel (x, y) is word y * width + x with no row padding.
BITMAPINFO TopDown(int32_t width, int32_t height)
{
    BITMAPINFO info{};
    // The braces fill BITMAPINFOHEADER in declaration order: size, width, height, planes, bit
    // count, compression, then image size, both resolutions and both colour counts at zero.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    return info;
}

// Runs once for each COLORREF listed in the Values instantiation below.
class Colours : public testing::TestWithParam<COLORREF> {};

// A colour value is red | green << 8 | blue << 16; the stored word is
// blue | green << 8 | red << 16 with a zero fourth byte, i.e. bytes B,G,R,0.
TEST_P(Colours, StoredAsBlueGreenRedZero)
{
    const COLORREF colour = GetParam();
    // The canvas is two pixels wide so the write lands in the second word; bytes 4 to 7 of the
    // buffer hold pixel 1.
    velorin::test::Surface canvas(2, 1);
    ASSERT_EQ(SetPixelV(canvas.Hdc(), 1, 0, colour), 1);
    uint8_t bytes[8] = {};
    BITMAPINFO info = TopDown(2, 1);
    ASSERT_EQ(GetDIBits(canvas.Hdc(), canvas.Bitmap(), 0, 1, bytes, &info, DIB_RGB_COLORS), 1);
    EXPECT_EQ(bytes[4], GetBValue(colour));
    EXPECT_EQ(bytes[5], GetGValue(colour));
    EXPECT_EQ(bytes[6], GetRValue(colour));
    EXPECT_EQ(bytes[7], 0);
    // GetPixel drops the caller's high byte; for 0xFF123456 the expected value is 0x00123456.
    EXPECT_EQ(GetPixel(canvas.Hdc(), 1, 0), colour & 0x00FFFFFFu);
}

TEST_P(Colours, FourthByteOfAWordIsNotPartOfTheColour)
{
    // Masked here so the comparison below does not depend on the high byte of the parameter.
    const COLORREF colour = GetParam() & 0x00FFFFFFu;
    velorin::test::Surface canvas(1, 1);
    // The fourth byte is deliberately non-zero; GetPixel must still return a colour whose top byte
    // is zero.
    const uint8_t bytes[4] = {GetBValue(colour), GetGValue(colour), GetRValue(colour), 0xA5};
    BITMAPINFO info = TopDown(1, 1);
    ASSERT_EQ(SetDIBits(canvas.Hdc(), canvas.Bitmap(), 0, 1, bytes, &info, DIB_RGB_COLORS), 1);
    EXPECT_EQ(GetPixel(canvas.Hdc(), 0, 0), colour);
}

INSTANTIATE_TEST_SUITE_P(Values, Colours,
                         testing::Values(RGB(0, 0, 0), RGB(255, 0, 0), RGB(0, 255, 0),
                                         RGB(0, 0, 255), RGB(1, 2, 3), RGB(255, 255, 255),
                                         0xFF123456u /* high byte set by the caller */));

struct Point {
    int32_t x;
    int32_t y;
};

// Lets gtest print a Point as "(x, y)" in test names and failure messages.
void PrintTo(const Point &p, std::ostream *os)
{
    *os << '(' << p.x << ", " << p.y << ')';
}

class OutsidePoints : public testing::TestWithParam<Point> {};

TEST_P(OutsidePoints, ReadFailsAndWriteDoesNothing)
{
    const auto [x, y] = GetParam();
    velorin::test::Surface canvas(5, 3);
    // A known image is painted first, so Capture afterwards catches any pixel a refused write
    // might have touched.
    const velorin::test::Image before = velorin::test::Pattern(5, 3, 1);
    velorin::test::Paint(canvas, before);
    EXPECT_EQ(GetPixel(canvas.Hdc(), x, y), CLR_INVALID);
    EXPECT_EQ(SetPixelV(canvas.Hdc(), x, y, RGB(9, 9, 9)), 0);
    EXPECT_EQ(velorin::test::Capture(canvas), before);
}

// The canvas is 5 x 3, so valid x is 0 to 4 and valid y is 0 to 2; each point misses by one or
// lies at an int32 extreme.
INSTANTIATE_TEST_SUITE_P(Bounds, OutsidePoints,
                         testing::Values(Point{-1, 0}, Point{0, -1}, Point{5, 0}, Point{0, 3},
                                         Point{5, 3}, Point{INT32_MIN, 0}, Point{0, INT32_MAX},
                                         Point{INT32_MAX, INT32_MAX}, Point{INT32_MIN, INT32_MIN}));

TEST(Pixels, CornersAreInside)
{
    velorin::test::Surface canvas(5, 3);
    const Point corners[] = {{0, 0}, {4, 0}, {0, 2}, {4, 2}};
    for (const auto &[x, y] : corners) {
        // The colour comes from the coordinates so each corner is distinct, e.g. (4, 2) gets
        // RGB(5, 3, 7).
        EXPECT_EQ(SetPixelV(canvas.Hdc(), x, y, RGB(x + 1, y + 1, 7)), 1);
        EXPECT_EQ(GetPixel(canvas.Hdc(), x, y), RGB(x + 1, y + 1, 7));
    }
}

}  // namespace
