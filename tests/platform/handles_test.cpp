// Our layer's own handle table: generations refuse stale handles after
// their slot is reused, one table for every kind, and the live count.  How
// each entry refuses bad handles is a conformance case (tests/conformance).
#include "support.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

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
