// Selecting bitmaps into surfaces, the stock bitmap, and object records.
#include "support.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

struct Objects {
    HDC a = CreateCompatibleDC(0);
    HDC b = CreateCompatibleDC(0);
    HBITMAP x = CreateCompatibleBitmap(a, 3, 2);
    HBITMAP y = CreateCompatibleBitmap(a, 2, 3);
    HGDIOBJ stock = GetCurrentObject(a, OBJ_BITMAP);
    ~Objects()
    {
        SelectObject(a, stock);
        SelectObject(b, stock);
        EXPECT_EQ(DeleteObject(x), 1);
        EXPECT_EQ(DeleteObject(y), 1);
        EXPECT_EQ(DeleteDC(a), 1);
        EXPECT_EQ(DeleteDC(b), 1);
    }
};

TEST(Selection, NewSurfaceHoldsTheSharedStockBitmap)
{
    Objects o;
    ASSERT_NE(o.stock, 0u);
    EXPECT_EQ(GetCurrentObject(o.b, OBJ_BITMAP), o.stock);
    BITMAP record{};
    ASSERT_EQ(GetObjectA(o.stock, sizeof record, &record), int32_t(sizeof record));
    EXPECT_EQ(record.bmWidth, 1);
    EXPECT_EQ(record.bmHeight, 1);
    EXPECT_EQ(GetPixel(o.a, 0, 0), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(o.a, 1, 0), CLR_INVALID);
}

TEST(Selection, SelectAnswersThePreviousBitmap)
{
    Objects o;
    EXPECT_EQ(SelectObject(o.a, o.x), o.stock);
    EXPECT_EQ(SelectObject(o.a, o.y), o.x);
    EXPECT_EQ(GetCurrentObject(o.a, OBJ_BITMAP), o.y);
    // Reselecting the selected bitmap answers itself.
    EXPECT_EQ(SelectObject(o.a, o.y), o.y);
    // x was released by the second select, so b may take it.
    EXPECT_EQ(SelectObject(o.b, o.x), o.stock);
}

TEST(Selection, BitmapInAnotherSurfaceIsRefused)
{
    Objects o;
    ASSERT_EQ(SelectObject(o.a, o.x), o.stock);
    EXPECT_EQ(SelectObject(o.b, o.x), 0u);
    EXPECT_EQ(GetCurrentObject(o.b, OBJ_BITMAP), o.stock);
    EXPECT_EQ(GetCurrentObject(o.a, OBJ_BITMAP), o.x);
}

TEST(Selection, StockBitmapGoesIntoAnyNumberOfSurfaces)
{
    Objects o;
    ASSERT_EQ(SelectObject(o.a, o.x), o.stock);
    ASSERT_EQ(SelectObject(o.b, o.y), o.stock);
    EXPECT_EQ(SelectObject(o.a, o.stock), o.x);
    EXPECT_EQ(SelectObject(o.b, o.stock), o.y);
    EXPECT_EQ(GetCurrentObject(o.a, OBJ_BITMAP), o.stock);
    EXPECT_EQ(GetCurrentObject(o.b, OBJ_BITMAP), o.stock);
}

TEST(Selection, DeletingASelectedBitmapIsRefused)
{
    Objects o;
    ASSERT_EQ(SelectObject(o.a, o.x), o.stock);
    ASSERT_EQ(SetPixelV(o.a, 1, 1, RGB(7, 8, 9)), 1);
    EXPECT_EQ(DeleteObject(o.x), 0);
    EXPECT_EQ(GetPixel(o.a, 1, 1), RGB(7, 8, 9));
    EXPECT_EQ(SelectObject(o.a, o.stock), o.x);
    const HBITMAP extra = CreateCompatibleBitmap(o.a, 1, 1);
    ASSERT_EQ(SelectObject(o.b, extra), o.stock);
    EXPECT_EQ(SelectObject(o.b, o.stock), extra);
    EXPECT_EQ(DeleteObject(extra), 1);
}

TEST(Selection, DeletingASurfaceFreesItsBitmapWithItsPixels)
{
    Objects o;
    const HDC temp = CreateCompatibleDC(0);
    ASSERT_EQ(SelectObject(temp, o.x), o.stock);
    ASSERT_EQ(SetPixelV(temp, 2, 1, RGB(40, 50, 60)), 1);
    ASSERT_EQ(DeleteDC(temp), 1);
    EXPECT_EQ(GetCurrentObject(temp, OBJ_BITMAP), 0u);
    EXPECT_EQ(SelectObject(o.b, o.x), o.stock);
    EXPECT_EQ(GetPixel(o.b, 2, 1), RGB(40, 50, 60));
}

TEST(Selection, StockBitmapIsNeverDeletedNorCountedNorDrawnOn)
{
    Objects o;
    const uint32_t live = PlatformLiveObjectCount();
    EXPECT_EQ(DeleteObject(o.stock), 1);
    EXPECT_EQ(DeleteObject(o.stock), 1);
    EXPECT_EQ(PlatformLiveObjectCount(), live);
    BITMAP record{};
    EXPECT_EQ(GetObjectA(o.stock, sizeof record, &record), int32_t(sizeof record));

    // Every kind of write into a surface holding the stock bitmap is dropped.
    ASSERT_EQ(SelectObject(o.b, o.x), o.stock);
    ASSERT_EQ(SetPixelV(o.b, 0, 0, RGB(255, 255, 255)), 1);
    EXPECT_EQ(SetPixelV(o.a, 0, 0, RGB(1, 2, 3)), 0);
    EXPECT_EQ(BitBlt(o.a, 0, 0, 1, 1, o.b, 0, 0, SRCCOPY), 1);
    EXPECT_EQ(StretchBlt(o.a, 0, 0, 1, 1, o.b, 0, 0, 3, 2, SRCCOPY), 1);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 1, 1, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    const uint32_t white = 0x00FFFFFFu;
    EXPECT_EQ(SetDIBits(o.a, o.stock, 0, 1, &white, &info, DIB_RGB_COLORS), 0);
    const HDC fresh = CreateCompatibleDC(0);
    EXPECT_EQ(GetPixel(fresh, 0, 0), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(o.a, 0, 0), RGB(0, 0, 0));
    uint32_t word = 0xFFFFFFFFu;
    EXPECT_EQ(GetDIBits(fresh, o.stock, 0, 1, &word, &info, DIB_RGB_COLORS), 1);
    EXPECT_EQ(word, 0u);
    EXPECT_EQ(DeleteDC(fresh), 1);
}

TEST(Selection, GetCurrentObjectKnowsOnlyBitmaps)
{
    Objects o;
    for (UINT type : {0u, 1u, 2u, 6u, 8u, 0xFFFFFFFFu}) {
        EXPECT_EQ(GetCurrentObject(o.a, type), 0u) << type;
    }
    EXPECT_EQ(GetCurrentObject(o.a, OBJ_BITMAP), o.stock);
}

TEST(Selection, GetObjectFillsTheRecord)
{
    Objects o;
    EXPECT_EQ(GetObjectA(o.x, 0, nullptr), int32_t(sizeof(BITMAP)));
    BITMAP record{};
    EXPECT_EQ(GetObjectA(o.x, sizeof record - 1, &record), 0);
    ASSERT_EQ(GetObjectA(o.x, sizeof record, &record), int32_t(sizeof record));
    EXPECT_EQ(record.bmType, 0);
    EXPECT_EQ(record.bmWidth, 3);
    EXPECT_EQ(record.bmHeight, 2);
    EXPECT_EQ(record.bmWidthBytes, 3 * 4);
    EXPECT_EQ(record.bmPlanes, 1);
    EXPECT_EQ(record.bmBitsPixel, 32);
    EXPECT_EQ(record.bmBits, nullptr);
    EXPECT_EQ(GetObjectA(o.a, sizeof record, &record), 0);  // a surface has no record
}

struct SizeCase {
    const char *name;
    int32_t width;
    int32_t height;
    int32_t expectWidth;  // 0: creation must fail
    int32_t expectHeight;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const SizeCase &c, std::ostream *os)
{
    *os << c.name;
}

class BitmapSize : public testing::TestWithParam<SizeCase> {};

TEST_P(BitmapSize, CreatesOrRefuses)
{
    const SizeCase c = GetParam();
    const HDC dc = CreateCompatibleDC(0);
    const uint32_t live = PlatformLiveObjectCount();
    const HBITMAP bm = CreateCompatibleBitmap(dc, c.width, c.height);
    if (c.expectWidth == 0) {
        EXPECT_EQ(bm, 0u);
        EXPECT_EQ(PlatformLiveObjectCount(), live);
    } else {
        ASSERT_NE(bm, 0u);
        BITMAP record{};
        ASSERT_EQ(GetObjectA(bm, sizeof record, &record), int32_t(sizeof record));
        EXPECT_EQ(record.bmWidth, c.expectWidth);
        EXPECT_EQ(record.bmHeight, c.expectHeight);
        EXPECT_EQ(DeleteObject(bm), 1);
    }
    EXPECT_EQ(DeleteDC(dc), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, BitmapSize,
    testing::Values(SizeCase{"Ordinary", 17, 5, 17, 5}, SizeCase{"ZeroWidth", 0, 9, 1, 1},
                    SizeCase{"ZeroHeight", 9, 0, 1, 1}, SizeCase{"ZeroBoth", 0, 0, 1, 1},
                    SizeCase{"NegativeWidth", -1, 4, 0, 0}, SizeCase{"NegativeHeight", 4, -1, 0, 0},
                    SizeCase{"NegativeWithZero", 0, INT32_MIN, 0, 0},
                    // 4 * width does not fit the record's int32 row size.
                    SizeCase{"RowTooWide", INT32_MAX / 4 + 1, 1, 0, 0},
                    // About 2^62 bytes: representable, but no allocator has it.
                    SizeCase{"AllocationFails", INT32_MAX / 4, INT32_MAX, 0, 0}),
    [](const testing::TestParamInfo<SizeCase> &info) { return info.param.name; });

TEST(Selection, NewBitmapIsClearedAndSurfacesNest)
{
    const HDC screen = CreateCompatibleDC(0);
    const HDC nested = CreateCompatibleDC(screen);
    ASSERT_NE(nested, 0u);
    velorin::test::Surface canvas(6, 4);
    EXPECT_EQ(velorin::test::Capture(canvas), velorin::test::Image(6, 4, RGB(0, 0, 0)));
    EXPECT_EQ(DeleteDC(nested), 1);
    EXPECT_EQ(DeleteDC(screen), 1);
}

}  // namespace
