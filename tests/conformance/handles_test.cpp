// Every entry that takes a handle refuses invalid ones with its documented
// failure value and leaves valid objects alone.
#include "conformance.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

namespace {

using velorin::conformance::HandleFrom;
using velorin::conformance::NumberOf;

enum class Bad {
    Zero,
    IndexZero,
    GenerationZero,
    MadeUp,
    StaleSurface,
    StaleBitmap,
    WrongType
};

const char *NameOf(Bad bad)
{
    static const char *const names[] = {"Zero",         "IndexZero",   "GenerationZero", "MadeUp",
                                        "StaleSurface", "StaleBitmap", "WrongType"};
    return names[static_cast<int>(bad)];
}

std::string BadName(const testing::TestParamInfo<Bad> &info)
{
    return NameOf(info.param);
}

void PrintTo(Bad bad, std::ostream *os)
{
    *os << NameOf(bad);
}

class BadHandle : public testing::TestWithParam<Bad> {
protected:
    void SetUp() override
    {
        velorin::test::Paint(good, before);
        const HDC dc = CreateCompatibleDC(HDC{});
        ASSERT_NE(DeleteDC(dc), 0);
        staleSurface = NumberOf(dc);
        const HBITMAP bm = velorin::test::ScreenCompatibleBitmap(2, 2);
        ASSERT_NE(DeleteObject(bm), 0);
        staleBitmap = NumberOf(bm);
    }
    void TearDown() override { EXPECT_EQ(velorin::test::Capture(good), before); }

    // A surface handle that is not a live surface.
    HDC BadSurface() const { return HandleFrom<HDC>(Resolve(NumberOf(good.Bitmap()))); }
    // A bitmap handle that is not a live bitmap.
    HBITMAP BadBitmap() const { return HandleFrom<HBITMAP>(Resolve(NumberOf(good.Hdc()))); }

    // `otherType`: a live handle of the other kind.
    uintptr_t Resolve(uintptr_t otherType) const
    {
        switch (GetParam()) {
        case Bad::Zero:
            return 0;
        case Bad::IndexZero:
            return 0x00070000u;  // our layer never uses slot 0
        case Bad::GenerationZero:
            return 0x00000005u;  // nor generation 0
        case Bad::MadeUp:
            return 0xDEADBEEFu;
        case Bad::StaleSurface:
            return staleSurface;
        case Bad::StaleBitmap:
            return staleBitmap;
        case Bad::WrongType:
            return otherType;
        }
        return 0;
    }

    velorin::test::Surface good{4, 3};
    velorin::test::Image before = velorin::test::Pattern(4, 3, 9);
    uintptr_t staleSurface = 0;
    uintptr_t staleBitmap = 0;
};

// Each check calls one entry with the bad handle and answers whether it
// failed as documented.
using Check = std::function<bool(HDC bad, HDC good)>;

BITMAPINFO Header32(int32_t width, int32_t height)
{
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    return info;
}

TEST_P(BadHandle, EverySurfaceEntryRefusesIt)
{
    const HDC bad = BadSurface();
    const HBITMAP spare = velorin::test::ScreenCompatibleBitmap(1, 1);
    uint32_t row[4] = {};
    BITMAPINFO info = Header32(4, 1);
    const std::pair<const char *, Check> checks[] = {
        {"CreateCompatibleBitmap",
         [](HDC b, HDC) {
             return !CreateCompatibleBitmap(b, 2, 2);
         }},
        {"SelectObject",
         [&](HDC b, HDC) {
             return !SelectObject(b, spare);
         }},
        {"GetCurrentObject",
         [](HDC b, HDC) {
             return !GetCurrentObject(b, OBJ_BITMAP);
         }},
        {"DeleteDC",
         [](HDC b, HDC) {
             return DeleteDC(b) == 0;
         }},
        {"BitBlt dest",
         [](HDC b, HDC g) {
             return BitBlt(b, 0, 0, 1, 1, g, 0, 0, SRCCOPY) == 0;
         }},
        {"BitBlt src",
         [](HDC b, HDC g) {
             return BitBlt(g, 0, 0, 1, 1, b, 0, 0, SRCCOPY) == 0;
         }},
        {"StretchBlt dest",
         [](HDC b, HDC g) {
             return StretchBlt(b, 0, 0, 2, 2, g, 0, 0, 1, 1, SRCCOPY) == 0;
         }},
        {"StretchBlt src",
         [](HDC b, HDC g) {
             return StretchBlt(g, 0, 0, 2, 2, b, 0, 0, 1, 1, SRCCOPY) == 0;
         }},
        {"GetPixel",
         [](HDC b, HDC) {
             return GetPixel(b, 0, 0) == CLR_INVALID;
         }},
        {"SetPixelV",
         [](HDC b, HDC) {
             return SetPixelV(b, 0, 0, RGB(1, 2, 3)) == 0;
         }},
        {"GetDIBits",
         [&](HDC b, HDC) {
             return GetDIBits(b, spare, 0, 1, row, &info, DIB_RGB_COLORS) == 0;
         }},
    };
    for (const auto &[name, check] : checks) {
        EXPECT_TRUE(check(bad, good.Hdc())) << name;
    }
    // SetDIBits uses the surface only for palette colours, and ignores it
    // otherwise (the system's SetDIBits page says so).
    EXPECT_EQ(SetDIBits(bad, spare, 0, 1, row, &info, DIB_RGB_COLORS), 1);
    // Screen-compatible (0) is the one legitimate non-surface argument.
    if (bad) {
        EXPECT_FALSE(CreateCompatibleDC(bad));
    }
    EXPECT_NE(DeleteObject(spare), 0);
}

TEST_P(BadHandle, EveryBitmapEntryRefusesIt)
{
    const HBITMAP bad = BadBitmap();
    const HGDIOBJ selectedBefore = GetCurrentObject(good.Hdc(), OBJ_BITMAP);
    BITMAP record{};
    uint32_t row[4] = {};
    BITMAPINFO info = Header32(4, 1);
    EXPECT_FALSE(SelectObject(good.Hdc(), bad));
    EXPECT_EQ(GetCurrentObject(good.Hdc(), OBJ_BITMAP), selectedBefore);
    EXPECT_EQ(GetObjectA(bad, sizeof record, &record), 0);
    EXPECT_EQ(GetObjectA(bad, 0, nullptr), 0);
    // A surface is no bitmap; Wine's DeleteObject deletes it all the same
    // (the documentation names pens, brushes, fonts, bitmaps, regions and
    // palettes only).
    if (velorin::conformance::kStandIn || GetParam() != Bad::WrongType) {
        EXPECT_EQ(DeleteObject(bad), 0);
    }
    EXPECT_EQ(GetDIBits(good.Hdc(), bad, 0, 1, row, &info, DIB_RGB_COLORS), 0);
    EXPECT_EQ(GetDIBits(good.Hdc(), bad, 0, 1, nullptr, &info, DIB_RGB_COLORS), 0);
    EXPECT_EQ(SetDIBits(good.Hdc(), bad, 0, 1, row, &info, DIB_RGB_COLORS), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BadHandle,
                         testing::Values(Bad::Zero, Bad::IndexZero, Bad::GenerationZero,
                                         Bad::MadeUp, Bad::StaleSurface, Bad::StaleBitmap,
                                         Bad::WrongType),
                         BadName);

}  // namespace
