// GetDIBits / SetDIBits: row order, partial ranges, width mismatches,
// formats and the header query.
#include "conformance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

using velorin::conformance::kStandIn;
using velorin::test::WordOf;

BITMAPINFO Header(int32_t width, int32_t height)
{
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    return info;
}

struct RowCase {
    const char *name;
    int32_t dibWidth;
    int32_t dibHeight;  // sign gives the row order
    UINT start;
    UINT lines;
    // Set when the system answers otherwise than our layer, and why; such
    // a case runs on our layer only.
    const char *systemDiffers = nullptr;
};

// What the system does that our layer does not.
constexpr const char *kBandFromBottom =
    "the system counts the rows of a top-down transfer from the bitmap's bottom edge";
constexpr const char *kEmptyAnswersOne = "the system answers 1 for a transfer of no rows";
constexpr const char *kNoSuchBuffer =
    "the system writes as many rows as it is asked for, and no buffer holds 2^32 of them";

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RowCase &c, std::ostream *os)
{
    *os << c.name;
}

// The bitmap is 6 x 5; memory row m of the |dibHeight| rows is bitmap row m
// (top-down) or |dibHeight| - 1 - m (bottom-up).
constexpr int32_t kW = 6;
constexpr int32_t kH = 5;
constexpr uint32_t kUntouched = 0xCDCDCDCDu;

int64_t BitmapRowOf(const RowCase &c, int64_t m)
{
    const int64_t rows = std::abs(int64_t{c.dibHeight});
    return c.dibHeight < 0 ? m : rows - 1 - m;
}

int64_t RowsAsked(const RowCase &c)
{
    const int64_t rows = std::abs(int64_t{c.dibHeight});
    return std::max<int64_t>(0, std::min<int64_t>(int64_t{c.start} + c.lines, rows) - c.start);
}

class DibRows : public testing::TestWithParam<RowCase> {};

// Where no bitmap row or column maps, our layer leaves the caller's memory
// as it was; the system (under Wine) clears it.  Nothing documents either,
// so on the system those words are not compared.
TEST_P(DibRows, GetCopiesTheRowsThatMapOntoTheBitmap)
{
    const RowCase c = GetParam();
    if (c.systemDiffers != nullptr && !kStandIn) {
        GTEST_SKIP() << c.systemDiffers;
    }
    velorin::test::Surface canvas(kW, kH);
    const velorin::test::Image image = velorin::test::Pattern(kW, kH, 6);
    velorin::test::Paint(canvas, image);
    const int64_t asked = RowsAsked(c);
    std::vector<uint32_t> bits(size_t(std::max<int64_t>(asked, 1)) * c.dibWidth, kUntouched);
    std::vector<uint32_t> expected = bits;
    int32_t copied = 0;
    for (int64_t k = 0; k < asked; ++k) {
        const int64_t row = BitmapRowOf(c, c.start + k);
        if (row >= kH) {
            continue;
        }
        ++copied;
        for (int32_t x = 0; x < std::min(kW, c.dibWidth); ++x) {
            expected[size_t(k) * c.dibWidth + x] = WordOf(image.At(x, row));
        }
    }
    BITMAPINFO info = Header(c.dibWidth, c.dibHeight);
    EXPECT_EQ(GetDIBits(canvas.Hdc(), canvas.Bitmap(), c.start, c.lines, bits.data(), &info,
                        DIB_RGB_COLORS),
              copied);
    if (!kStandIn) {
        for (size_t i = 0; i < bits.size(); ++i) {
            expected[i] = expected[i] == kUntouched ? bits[i] : expected[i];
        }
    }
    EXPECT_EQ(bits, expected);
}

TEST_P(DibRows, SetWritesTheRowsThatMapOntoTheBitmap)
{
    const RowCase c = GetParam();
    if (c.systemDiffers != nullptr && !kStandIn) {
        GTEST_SKIP() << c.systemDiffers;
    }
    velorin::test::Surface canvas(kW, kH);
    const velorin::test::Image before = velorin::test::Pattern(kW, kH, 6);
    velorin::test::Paint(canvas, before);
    const int64_t asked = RowsAsked(c);
    std::vector<uint32_t> bits(size_t(std::max<int64_t>(asked, 1)) * c.dibWidth);
    for (size_t i = 0; i < bits.size(); ++i) {
        bits[i] = WordOf(RGB(i, 200, 100));  // i < 256 in every case
    }
    velorin::test::Image expected = before;
    int32_t copied = 0;
    for (int64_t k = 0; k < asked; ++k) {
        const int64_t row = BitmapRowOf(c, c.start + k);
        if (row >= kH) {
            continue;
        }
        ++copied;
        for (int32_t x = 0; x < std::min(kW, c.dibWidth); ++x) {
            expected.At(x, row) = RGB(size_t(k) * c.dibWidth + x, 200, 100);
        }
    }
    const BITMAPINFO info = Header(c.dibWidth, c.dibHeight);
    // Our layer counts the rows it wrote; the system counts the rows it was
    // given, those beyond the bitmap too.
    EXPECT_EQ(SetDIBits(canvas.Hdc(), canvas.Bitmap(), c.start, c.lines, bits.data(), &info,
                        DIB_RGB_COLORS),
              kStandIn ? copied : int32_t(asked));
    EXPECT_EQ(velorin::test::Capture(canvas), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DibRows,
    testing::Values(RowCase{"TopDownAll", kW, -kH, 0, kH}, RowCase{"BottomUpAll", kW, kH, 0, kH},
                    RowCase{"TopDownMiddle", kW, -kH, 1, 3},
                    RowCase{"BottomUpMiddle", kW, kH, 1, 3},
                    RowCase{"LinesBeyondEnd", kW, -kH, 3, 100, kBandFromBottom},
                    RowCase{"BottomUpLinesBeyondEnd", kW, kH, 3, 100},
                    RowCase{"StartBeyondEnd", kW, -kH, kH, 2, kEmptyAnswersOne},
                    RowCase{"NoLines", kW, kH, 0, 0, kEmptyAnswersOne},
                    RowCase{"NarrowerDib", 4, -kH, 0, kH}, RowCase{"WiderDib", 9, kH, 0, kH},
                    RowCase{"TallerTopDown", kW, -8, 0, 8}, RowCase{"TallerBottomUp", kW, 8, 0, 8},
                    RowCase{"TallerBottomUpTail", 3, 8, 2, 5},
                    RowCase{"HugeLineCount", kW, -kH, 2, UINT32_MAX, kNoSuchBuffer},
                    RowCase{"HugeStart", kW, kH, UINT32_MAX, UINT32_MAX, kNoSuchBuffer}),
    [](const testing::TestParamInfo<RowCase> &info) { return info.param.name; });

TEST(DibBits, RoundTripBothOrders)
{
    velorin::test::Surface canvas(7, 4);
    velorin::test::Paint(canvas, velorin::test::Pattern(7, 4, 8));
    for (int32_t height : {-4, 4}) {
        BITMAPINFO info = Header(7, height);
        std::vector<uint32_t> first(7 * 4), second(7 * 4);
        ASSERT_EQ(GetDIBits(canvas.Hdc(), canvas.Bitmap(), 0, 4, first.data(), &info, 0), 4);
        velorin::test::Surface copy(7, 4);
        ASSERT_EQ(SetDIBits(copy.Hdc(), copy.Bitmap(), 0, 4, first.data(), &info, 0), 4);
        EXPECT_EQ(velorin::test::Capture(copy), velorin::test::Capture(canvas)) << height;
        ASSERT_EQ(GetDIBits(copy.Hdc(), copy.Bitmap(), 0, 4, second.data(), &info, 0), 4);
        EXPECT_EQ(first, second);
    }
}

struct FormatCase {
    const char *name;
    void (*spoil)(BITMAPINFOHEADER &);
    // Set when the system takes the header, and why; such a case runs on
    // our layer only.
    const char *systemTakes = nullptr;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FormatCase &c, std::ostream *os)
{
    *os << c.name;
}

// Our layer has only 32-bit rows.  The system converts these formats; their
// rows would also need a colour table or masks after the header, which this
// header has no room for.
constexpr const char *kConverts = "the system converts this format";
// The header's page says the count must be 1; Wine does not check it.
constexpr const char *kIgnoresPlanes = "Wine ignores the plane count";

class RefusedFormats : public testing::TestWithParam<FormatCase> {};

TEST_P(RefusedFormats, BothDirectionsAnswerZero)
{
    if (GetParam().systemTakes != nullptr && !kStandIn) {
        GTEST_SKIP() << GetParam().systemTakes;
    }
    velorin::test::Surface canvas(4, 4);
    const velorin::test::Image before = velorin::test::Pattern(4, 4, 7);
    velorin::test::Paint(canvas, before);
    BITMAPINFO info = Header(4, -4);
    GetParam().spoil(info.bmiHeader);
    std::vector<uint32_t> bits(64, kUntouched);
    const std::vector<uint32_t> untouched = bits;
    EXPECT_EQ(GetDIBits(canvas.Hdc(), canvas.Bitmap(), 0, 4, bits.data(), &info, 0), 0);
    EXPECT_EQ(bits, untouched);
    EXPECT_EQ(SetDIBits(canvas.Hdc(), canvas.Bitmap(), 0, 4, bits.data(), &info, 0), 0);
    EXPECT_EQ(velorin::test::Capture(canvas), before);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, RefusedFormats,
    testing::Values(
        FormatCase{"TwentyFourBits", [](BITMAPINFOHEADER &h) { h.biBitCount = 24; }, kConverts},
        FormatCase{"EightBits", [](BITMAPINFOHEADER &h) { h.biBitCount = 8; }, kConverts},
        FormatCase{"Bitfields", [](BITMAPINFOHEADER &h) { h.biCompression = 3; }, kConverts},
        FormatCase{"TwoPlanes", [](BITMAPINFOHEADER &h) { h.biPlanes = 2; }, kIgnoresPlanes},
        FormatCase{"ZeroWidth",
                   [](BITMAPINFOHEADER &h) {
                       h.biWidth = 0;
                   }},
        FormatCase{"NegativeWidth",
                   [](BITMAPINFOHEADER &h) {
                       h.biWidth = -4;
                   }},
        FormatCase{"ZeroHeight",
                   [](BITMAPINFOHEADER &h) {
                       h.biHeight = 0;
                   }},
        FormatCase{"ShortHeader",
                   [](BITMAPINFOHEADER &h) {
                       h.biSize = 39;
                   }}),
    [](const testing::TestParamInfo<FormatCase> &info) { return info.param.name; });

struct QueryCase {
    const char *name;
    int32_t askedHeight;
    int32_t expectedHeight;  // for the 9 x 5 bitmap
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const QueryCase &c, std::ostream *os)
{
    *os << c.name;
}

class HeaderQuery : public testing::TestWithParam<QueryCase> {};

TEST_P(HeaderQuery, FillsSizeAndFormat)
{
    const QueryCase c = GetParam();
    velorin::test::Surface canvas(9, 5);
    // Room for the three colour masks the system writes after the header.
    struct {
        BITMAPINFO info;
        uint32_t masks[3];
    } query{};
    BITMAPINFO &info = query.info;
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biHeight = c.askedHeight;
    info.bmiHeader.biBitCount = 0;  // the query: the system reads any other count as a format
    // The system promises a non-zero answer (Wine's is the bitmap's height);
    // ours is 1.
    const int32_t answer = GetDIBits(canvas.Hdc(), canvas.Bitmap(), 0, 0, nullptr, &info, 0);
    ASSERT_NE(answer, 0);
    EXPECT_TRUE(!kStandIn || answer == 1);
    EXPECT_EQ(info.bmiHeader.biWidth, 9);
    EXPECT_EQ(info.bmiHeader.biPlanes, 1);
    EXPECT_EQ(info.bmiHeader.biBitCount, 32);
    if (kStandIn) {
        // The system answers bottom-up whatever was asked, and describes
        // its 32-bit rows by three colour masks (BI_BITFIELDS).
        EXPECT_EQ(info.bmiHeader.biHeight, c.expectedHeight);
        EXPECT_EQ(info.bmiHeader.biCompression, BI_RGB);
    } else {
        EXPECT_EQ(info.bmiHeader.biHeight, 5);
    }
    EXPECT_EQ(info.bmiHeader.biSizeImage, 9u * 4u * 5u);
}

INSTANTIATE_TEST_SUITE_P(Signs, HeaderQuery,
                         testing::Values(QueryCase{"TopDownKept", -1, -5},
                                         QueryCase{"BottomUpKept", 3, 5},
                                         QueryCase{"NoneMeansBottomUp", 0, 5}),
                         [](const testing::TestParamInfo<QueryCase> &info) {
                             return info.param.name;
                         });

}  // namespace
