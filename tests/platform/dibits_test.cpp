// GetDIBits / SetDIBits in our layer alone: large copies split across
// threads, null arguments and the smaller header it does not take.  Row
// order, ranges, formats and the header query are conformance cases
// (tests/conformance).
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

namespace {

using velorin::test::WordOf;

BITMAPINFO Header(int32_t width, int32_t height)
{
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    return info;
}

// Copies large enough to be split across two threads give the same bytes:
// rows in, rows out, and the private copy a shared bitmap takes before its
// first write.
TEST(DibBits, LargeCopiesRoundTrip)
{
    constexpr int32_t w = 2048, h = 1100;  // about 9 MB
    std::vector<uint32_t> words(size_t(w) * h);
    uint32_t state = 12345u;
    for (uint32_t &word : words) {
        state = state * 1664525u + 1013904223u;
        word = state;
    }
    velorin::test::Surface canvas(w, h), copy(w, h);
    BITMAPINFO info = Header(w, -h);
    ASSERT_EQ(SetDIBits(canvas.Hdc(), canvas.Bitmap(), 0, h, words.data(), &info, 0), h);
    std::vector<uint32_t> back(words.size());
    ASSERT_EQ(GetDIBits(canvas.Hdc(), canvas.Bitmap(), 0, h, back.data(), &info, 0), h);
    EXPECT_TRUE(back == words);

    ASSERT_NE(BitBlt(copy.Hdc(), 0, 0, w, h, canvas.Hdc(), 0, 0, SRCCOPY), 0);
    ASSERT_NE(SetPixelV(copy.Hdc(), w - 1, h - 1, RGB(1, 2, 3)), 0);
    ASSERT_EQ(GetDIBits(copy.Hdc(), copy.Bitmap(), 0, h, back.data(), &info, 0), h);
    std::vector<uint32_t> expected = words;
    expected.back() = WordOf(RGB(1, 2, 3));
    EXPECT_TRUE(back == expected);
    ASSERT_EQ(GetDIBits(canvas.Hdc(), canvas.Bitmap(), 0, h, back.data(), &info, 0), h);
    EXPECT_TRUE(back == words);
}

TEST(DibBits, NullArgumentsAreRefused)
{
    velorin::test::Surface canvas(2, 2);
    uint32_t bits[4] = {};
    EXPECT_EQ(GetDIBits(canvas.Hdc(), canvas.Bitmap(), 0, 2, bits, nullptr, 0), 0);
    EXPECT_EQ(SetDIBits(canvas.Hdc(), canvas.Bitmap(), 0, 2, bits, nullptr, 0), 0);
    const BITMAPINFO info = Header(2, 2);
    EXPECT_EQ(SetDIBits(canvas.Hdc(), canvas.Bitmap(), 0, 2, nullptr, &info, 0), 0);
}

TEST(DibBits, HeaderQueryNeedsAHeader)
{
    velorin::test::Surface canvas(2, 2);
    BITMAPINFO info{};
    info.bmiHeader.biSize = 12;  // an older, smaller header
    EXPECT_EQ(GetDIBits(canvas.Hdc(), canvas.Bitmap(), 0, 0, nullptr, &info, 0), 0);
    EXPECT_EQ(info.bmiHeader.biWidth, 0);
}

}  // namespace
