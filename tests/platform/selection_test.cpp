// What our layer adds to selection: the stock bitmap is not counted, only
// bitmaps are current objects, sizes are checked, and surfaces nest.  The
// selection rules themselves are conformance cases (tests/conformance).
#include "support.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(Selection, StockBitmapIsNeverCounted)
{
    const HDC dc = CreateCompatibleDC(0);
    const HGDIOBJ stock = GetCurrentObject(dc, OBJ_BITMAP);
    const uint32_t live = PlatformLiveObjectCount();
    EXPECT_EQ(DeleteObject(stock), 1);
    EXPECT_EQ(DeleteObject(stock), 1);
    EXPECT_EQ(PlatformLiveObjectCount(), live);
    // Only bitmaps are current objects here.
    for (UINT type : {0u, 1u, 2u, 6u, 8u, 0xFFFFFFFFu}) {
        EXPECT_EQ(GetCurrentObject(dc, type), 0u) << type;
    }
    EXPECT_EQ(GetCurrentObject(dc, OBJ_BITMAP), stock);
    EXPECT_EQ(DeleteDC(dc), 1);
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
