// Every entry that takes a handle refuses invalid ones with its documented
// failure value and leaves valid objects alone.
#include "support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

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
        const HDC dc = CreateCompatibleDC(0);
        ASSERT_EQ(DeleteDC(dc), 1);
        staleSurface = dc;
        const HBITMAP bm = CreateCompatibleBitmap(good.Hdc(), 2, 2);
        ASSERT_EQ(DeleteObject(bm), 1);
        staleBitmap = bm;
    }
    void TearDown() override { EXPECT_EQ(velorin::test::Capture(good), before); }

    // A surface handle that is not a live surface.
    HDC BadSurface() const { return Resolve(good.Bitmap()); }
    // A bitmap handle that is not a live bitmap.
    HBITMAP BadBitmap() const { return Resolve(good.Hdc()); }

    // `otherType`: a live handle of the other kind.
    uint32_t Resolve(uint32_t otherType) const
    {
        switch (GetParam()) {
        case Bad::Zero:
            return 0;
        case Bad::IndexZero:
            return 0x00070000u;  // slot 0 is never used
        case Bad::GenerationZero:
            return 0x00000005u;  // generation 0 is never used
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
    HDC staleSurface = 0;
    HBITMAP staleBitmap = 0;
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
    const HBITMAP spare = CreateCompatibleBitmap(good.Hdc(), 1, 1);
    uint32_t row[4] = {};
    BITMAPINFO info = Header32(4, 1);
    const std::pair<const char *, Check> checks[] = {
        {"CreateCompatibleBitmap",
         [](HDC b, HDC) {
             return CreateCompatibleBitmap(b, 2, 2) == 0;
         }},
        {"SelectObject",
         [&](HDC b, HDC) {
             return SelectObject(b, spare) == 0;
         }},
        {"GetCurrentObject",
         [](HDC b, HDC) {
             return GetCurrentObject(b, OBJ_BITMAP) == 0;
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
        {"SetDIBits",
         [&](HDC b, HDC) {
             return SetDIBits(b, spare, 0, 1, row, &info, DIB_RGB_COLORS) == 0;
         }},
    };
    for (const auto &[name, check] : checks) {
        EXPECT_TRUE(check(bad, good.Hdc())) << name;
    }
    // Screen-compatible (0) is the one legitimate non-surface argument.
    if (bad != 0) {
        EXPECT_EQ(CreateCompatibleDC(bad), 0u);
    }
    EXPECT_EQ(DeleteObject(spare), 1);
}

TEST_P(BadHandle, EveryBitmapEntryRefusesIt)
{
    const HBITMAP bad = BadBitmap();
    const HGDIOBJ selectedBefore = GetCurrentObject(good.Hdc(), OBJ_BITMAP);
    BITMAP record{};
    uint32_t row[4] = {};
    BITMAPINFO info = Header32(4, 1);
    EXPECT_EQ(SelectObject(good.Hdc(), bad), 0u);
    EXPECT_EQ(GetCurrentObject(good.Hdc(), OBJ_BITMAP), selectedBefore);
    EXPECT_EQ(GetObjectA(bad, sizeof record, &record), 0);
    EXPECT_EQ(GetObjectA(bad, 0, nullptr), 0);
    EXPECT_EQ(DeleteObject(bad), 0);
    EXPECT_EQ(GetDIBits(good.Hdc(), bad, 0, 1, row, &info, DIB_RGB_COLORS), 0);
    EXPECT_EQ(GetDIBits(good.Hdc(), bad, 0, 1, nullptr, &info, DIB_RGB_COLORS), 0);
    EXPECT_EQ(SetDIBits(good.Hdc(), bad, 0, 1, row, &info, DIB_RGB_COLORS), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BadHandle,
                         testing::Values(Bad::Zero, Bad::IndexZero, Bad::GenerationZero,
                                         Bad::MadeUp, Bad::StaleSurface, Bad::StaleBitmap,
                                         Bad::WrongType),
                         BadName);

// Delete an object, create objects until one lands in the same slot, and
// check that the old handle does not reach the new object.
TEST(Handles, StaleHandleIsRefusedAfterItsSlotIsReused)
{
    const HDC dc = CreateCompatibleDC(0);
    const HBITMAP old = CreateCompatibleBitmap(dc, 3, 3);
    ASSERT_EQ(DeleteObject(old), 1);
    std::vector<HBITMAP> made;
    HBITMAP reused = 0;
    for (int i = 0; i < 70000 && reused == 0; ++i) {
        const HBITMAP bm = CreateCompatibleBitmap(dc, 5, 7);
        ASSERT_NE(bm, 0u);
        if ((bm & 0xFFFFu) == (old & 0xFFFFu)) {
            reused = bm;
        } else {
            made.push_back(bm);
        }
    }
    ASSERT_NE(reused, 0u) << "the freed slot was never reused";
    EXPECT_NE(reused, old);
    BITMAP record{};
    EXPECT_EQ(GetObjectA(old, sizeof record, &record), 0);
    EXPECT_EQ(SelectObject(dc, old), 0u);
    EXPECT_EQ(DeleteObject(old), 0);
    ASSERT_EQ(GetObjectA(reused, sizeof record, &record), int32_t(sizeof record));
    EXPECT_EQ(record.bmWidth, 5);
    EXPECT_EQ(record.bmHeight, 7);
    EXPECT_EQ(DeleteObject(reused), 1);
    for (HBITMAP bm : made) {
        EXPECT_EQ(DeleteObject(bm), 1);
    }
    EXPECT_EQ(DeleteDC(dc), 1);
}

TEST(Handles, SurfacesAndBitmapsShareOneTableWithDistinctHandles)
{
    const HDC a = CreateCompatibleDC(0);
    const HDC b = CreateCompatibleDC(a);
    const HBITMAP x = CreateCompatibleBitmap(a, 1, 1);
    const HBITMAP y = CreateCompatibleBitmap(b, 1, 1);
    const std::vector<uint32_t> all = {a, b, x, y, GetCurrentObject(a, OBJ_BITMAP)};
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_NE(all[i], 0u);
        for (size_t j = i + 1; j < all.size(); ++j) {
            EXPECT_NE(all[i] & 0xFFFFu, all[j] & 0xFFFFu) << i << " vs " << j;
        }
    }
    EXPECT_EQ(DeleteObject(x), 1);
    EXPECT_EQ(DeleteObject(y), 1);
    EXPECT_EQ(DeleteDC(b), 1);
    EXPECT_EQ(DeleteDC(a), 1);
}

TEST(Handles, LiveObjectCountReturnsToStart)
{
    const uint32_t start = PlatformLiveObjectCount();
    const HDC dc = CreateCompatibleDC(0);
    EXPECT_EQ(PlatformLiveObjectCount(), start + 1);
    const HBITMAP bm = CreateCompatibleBitmap(dc, 8, 8);
    EXPECT_EQ(PlatformLiveObjectCount(), start + 2);
    void *block = GlobalAlloc(GMEM_FIXED, 100);
    EXPECT_EQ(PlatformLiveObjectCount(), start + 3);
    SelectObject(dc, bm);
    EXPECT_EQ(DeleteObject(bm), 0);  // refused: still counted
    EXPECT_EQ(PlatformLiveObjectCount(), start + 3);
    EXPECT_EQ(DeleteDC(dc), 1);
    EXPECT_EQ(PlatformLiveObjectCount(), start + 2);
    EXPECT_EQ(DeleteObject(bm), 1);
    EXPECT_EQ(GlobalFree(block), nullptr);
    EXPECT_EQ(PlatformLiveObjectCount(), start);
    // Failed creations leave nothing behind either.
    EXPECT_EQ(CreateCompatibleBitmap(0, 4, 4), 0u);
    EXPECT_EQ(CreateCompatibleDC(0xDEADBEEFu), 0u);
    EXPECT_EQ(GlobalAlloc(0x2, 16), nullptr);
    EXPECT_EQ(PlatformLiveObjectCount(), start);
}

}  // namespace
