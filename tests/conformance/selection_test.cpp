// Selecting bitmaps into surfaces, the stock bitmap, and object records.
#include "conformance.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

using velorin::test::ScreenCompatibleBitmap;

// Objects holds two fresh surfaces, a and b, and two screen-compatible bitmaps: x is 3 wide and 2
// high, y is 2 wide and 3 high. stock is the bitmap that a holds when it is created. Members
// initialise in declaration order, so a exists before stock is read from it.
struct Objects {
    HDC a = CreateCompatibleDC(HDC{});
    HDC b = CreateCompatibleDC(HDC{});
    HBITMAP x = ScreenCompatibleBitmap(3, 2);
    HBITMAP y = ScreenCompatibleBitmap(2, 3);
    HGDIOBJ stock = GetCurrentObject(a, OBJ_BITMAP);
    // The destructor reselects stock into both surfaces before deleting anything, so x and y are
    // no longer selected when they are deleted. Our layer refuses to delete a selected bitmap (see
    // DeletingASelectedBitmapIsRefused), so this order matters.
    ~Objects()
    {
        SelectObject(a, stock);
        SelectObject(b, stock);
        EXPECT_NE(DeleteObject(x), 0);
        EXPECT_NE(DeleteObject(y), 0);
        EXPECT_NE(DeleteDC(a), 0);
        EXPECT_NE(DeleteDC(b), 0);
    }
};

TEST(Selection, NewSurfaceHoldsTheSharedMonochromeStockBitmap)
{
    Objects o;
    ASSERT_TRUE(o.stock);
    EXPECT_EQ(GetCurrentObject(o.b, OBJ_BITMAP), o.stock);
    BITMAP record{};
    // GetObjectA answers the number of bytes it wrote, here the full record size.
    ASSERT_EQ(GetObjectA(o.stock, sizeof record, &record), int32_t(sizeof record));
    EXPECT_EQ(record.bmType, 0);
    EXPECT_EQ(record.bmWidth, 1);
    EXPECT_EQ(record.bmHeight, 1);
    EXPECT_EQ(record.bmPlanes, 1);
    EXPECT_EQ(record.bmBitsPixel, 1);
    // One monochrome pixel needs one bit, but each row is padded to a whole 16-bit word, giving 2
    // bytes.
    EXPECT_EQ(record.bmWidthBytes, 2);  // rows of whole 16-bit words
    EXPECT_EQ(record.bmBits, nullptr);
    EXPECT_EQ(GetPixel(o.a, 0, 0), RGB(0, 0, 0));
    // Column 1 lies outside the 1 x 1 stock bitmap, so the read fails with CLR_INVALID.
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
    // x is already selected into a, so selecting it into b answers null, and b keeps the stock
    // bitmap, as the next line checks.
    EXPECT_FALSE(SelectObject(o.b, o.x));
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
    if (!velorin::conformance::kStandIn) {
        // Documented as refused (answer 0); Wine answers 1 and deletes the
        // bitmap once it is deselected.
        GTEST_SKIP() << "Wine deletes a selected bitmap";
    }
    Objects o;
    ASSERT_EQ(SelectObject(o.a, o.x), o.stock);
    // A pixel is painted first so that the later read proves the refused delete kept x and its
    // pixels.
    ASSERT_NE(SetPixelV(o.a, 1, 1, RGB(7, 8, 9)), 0);
    EXPECT_EQ(DeleteObject(o.x), 0);
    EXPECT_EQ(GetPixel(o.a, 1, 1), RGB(7, 8, 9));
    EXPECT_EQ(SelectObject(o.a, o.stock), o.x);
    // A fresh bitmap is taken in and out of b to show that selection still works after the refused
    // delete.
    const HBITMAP extra = ScreenCompatibleBitmap(1, 1);
    ASSERT_EQ(SelectObject(o.b, extra), o.stock);
    EXPECT_EQ(SelectObject(o.b, o.stock), extra);
    EXPECT_NE(DeleteObject(extra), 0);
}

TEST(Selection, DeletingASurfaceFreesItsBitmapWithItsPixels)
{
    Objects o;
    const HDC temp = CreateCompatibleDC(HDC{});
    ASSERT_EQ(SelectObject(temp, o.x), o.stock);
    ASSERT_NE(SetPixelV(temp, 2, 1, RGB(40, 50, 60)), 0);
    // Deleting temp releases x, which was still selected in it, so b can take x with the painted
    // pixel unchanged.
    ASSERT_NE(DeleteDC(temp), 0);
    // temp is now a dead handle, so the query answers null.
    EXPECT_FALSE(GetCurrentObject(temp, OBJ_BITMAP));
    EXPECT_EQ(SelectObject(o.b, o.x), o.stock);
    EXPECT_EQ(GetPixel(o.b, 2, 1), RGB(40, 50, 60));
}

TEST(Selection, StockBitmapIsNeverDeleted)
{
    Objects o;
    // Deleting the stock bitmap answers success, even twice, yet the record query and the fresh
    // surface below show that it still exists.
    EXPECT_NE(DeleteObject(o.stock), 0);
    EXPECT_NE(DeleteObject(o.stock), 0);
    BITMAP record{};
    EXPECT_EQ(GetObjectA(o.stock, sizeof record, &record), int32_t(sizeof record));
    const HDC fresh = CreateCompatibleDC(HDC{});
    EXPECT_EQ(GetCurrentObject(fresh, OBJ_BITMAP), o.stock);
    EXPECT_NE(DeleteDC(fresh), 0);
}

// Our layer keeps the one stock bitmap every new surface shares black.
// Wine lets a surface holding it draw on it, which every surface made
// later then shows; nothing documents either.
TEST(Selection, StockBitmapIsNeverDrawnOn)
{
    if (!velorin::conformance::kStandIn) {
        GTEST_SKIP() << "Wine draws on the shared stock bitmap";
    }
    Objects o;
    // Every kind of write into a surface holding the stock bitmap leaves
    // its one black pixel black, and those that answer say they failed.
    ASSERT_EQ(SelectObject(o.b, o.x), o.stock);
    // b holds x, so its write succeeds. a holds the stock bitmap, so the same write answers 0.
    ASSERT_NE(SetPixelV(o.b, 0, 0, RGB(255, 255, 255)), 0);
    EXPECT_EQ(SetPixelV(o.a, 0, 0, RGB(255, 255, 255)), 0);
    // BitBlt and StretchBlt into a answer success, though the stock pixel must stay black.
    // StretchBlt shrinks all of x's 3 x 2 pixels to 1 x 1.
    EXPECT_NE(BitBlt(o.a, 0, 0, 1, 1, o.b, 0, 0, SRCCOPY), 0);
    EXPECT_NE(StretchBlt(o.a, 0, 0, 1, 1, o.b, 0, 0, 3, 2, SRCCOPY), 0);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 1, 1, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    const uint32_t white = 0x00FFFFFFu;
    // SetDIBits answers 0 scan lines written into the stock bitmap.
    EXPECT_EQ(SetDIBits(o.a, HBITMAP(o.stock), 0, 1, &white, &info, DIB_RGB_COLORS), 0);
    const HDC fresh = CreateCompatibleDC(HDC{});
    EXPECT_EQ(GetPixel(fresh, 0, 0), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(o.a, 0, 0), RGB(0, 0, 0));
    uint32_t word = 0xFFFFFFFFu;
    // GetDIBits answers one scan line copied. The word, seeded with all bits set, must come back
    // zero, which is black.
    EXPECT_EQ(GetDIBits(fresh, HBITMAP(o.stock), 0, 1, &word, &info, DIB_RGB_COLORS), 1);
    EXPECT_EQ(word, 0u);
    EXPECT_NE(DeleteDC(fresh), 0);
}

TEST(Selection, GetObjectFillsTheRecord)
{
    Objects o;
    EXPECT_EQ(GetObjectA(o.x, 0, nullptr), int32_t(sizeof(BITMAP)));
    BITMAP record{};
    ASSERT_EQ(GetObjectA(o.x, sizeof record, &record), int32_t(sizeof record));
    EXPECT_EQ(record.bmType, 0);
    EXPECT_EQ(record.bmWidth, 3);
    EXPECT_EQ(record.bmHeight, 2);
    // A row of 3 pixels at 32 bits each is 12 bytes, already a whole number of words, so no
    // padding is added.
    EXPECT_EQ(record.bmWidthBytes, 3 * 4);
    EXPECT_EQ(record.bmPlanes, 1);
    EXPECT_EQ(record.bmBitsPixel, 32);
    EXPECT_EQ(record.bmBits, nullptr);
    // a is a surface handle, not a bitmap, so the query writes nothing and answers 0.
    EXPECT_EQ(GetObjectA(o.a, sizeof record, &record), 0);  // a surface has no record
}

TEST(Selection, NewBitmapIsClearedToBlack)
{
    velorin::test::Surface canvas(6, 4);
    EXPECT_EQ(velorin::test::Capture(canvas), velorin::test::Image(6, 4, RGB(0, 0, 0)));
}

TEST(Selection, ZeroSizeGivesAOnePixelBitmap)
{
    // Each pair has at least one zero extent, and each must still give a 1 x 1 bitmap rather than
    // fail.
    for (const auto &[width, height] : {std::pair{0, 9}, std::pair{9, 0}, std::pair{0, 0}}) {
        const HBITMAP bm = ScreenCompatibleBitmap(width, height);
        ASSERT_TRUE(bm) << width << " x " << height;
        BITMAP record{};
        ASSERT_EQ(GetObjectA(bm, sizeof record, &record), int32_t(sizeof record));
        EXPECT_EQ(record.bmWidth, 1);
        EXPECT_EQ(record.bmHeight, 1);
        EXPECT_NE(DeleteObject(bm), 0);
    }
}

}  // namespace
