// Several threads creating, drawing and deleting at once, while others read
// pixels through a surface whose bitmap is being swapped and deleted, or
// whose pixels are being shared with other bitmaps and replaced.
#include "support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Each worker owns its objects; every check it makes is about its own data.
int OwnObjectsWorker(int seed)
{
    int failures = 0;
    for (int round = 0; round < 300; ++round) {
        const int32_t w = 4 + (seed + round) % 13;
        const int32_t h = 3 + (seed * 7 + round) % 11;
        const HDC dc = CreateCompatibleDC(0);
        const HDC other = CreateCompatibleDC(dc);
        const HBITMAP bm = CreateCompatibleBitmap(dc, w, h);
        const HBITMAP small = CreateCompatibleBitmap(other, 2, 2);
        const HGDIOBJ stock = SelectObject(dc, bm);
        SelectObject(other, small);
        const COLORREF colour = RGB(seed, round, 77);
        failures += SetPixelV(other, 1, 1, colour) != 1;
        failures += StretchBlt(dc, 0, 0, w, h, other, 1, 1, 1, 1, SRCCOPY) != 1;
        failures += BitBlt(dc, 1, 1, w, h, dc, 0, 0, SRCCOPY) != 1;
        failures += GetPixel(dc, w - 1, h - 1) != colour;
        void *block = GlobalAlloc(GMEM_ZEROINIT, 64 + round);
        failures += block == nullptr;
        failures += GlobalFree(block) != nullptr;
        if (round % 10 == 0) {
            // Large blocks go through the shared cache of freed memory: a
            // block must never be handed to two threads at once.
            const size_t bytes = (size_t{1} << 20) + size_t(seed) * 4096 + size_t(round);
            auto *large = static_cast<unsigned char *>(GlobalAlloc(GMEM_ZEROINIT, bytes));
            failures += large == nullptr;
            if (large != nullptr) {
                failures += large[0] != 0 || large[bytes - 1] != 0;
                std::memset(large, seed, bytes);
                std::this_thread::yield();
                failures +=
                    large[0] != seed || large[bytes / 2] != seed || large[bytes - 1] != seed;
                failures += GlobalFree(large) != nullptr;
            }
        }
        failures += SelectObject(dc, stock) != bm;
        failures += DeleteObject(bm) != 1;
        failures += DeleteDC(other) != 1;  // frees `small` for deletion
        failures += DeleteObject(small) != 1;
        failures += DeleteDC(dc) != 1;
    }
    return failures;
}

TEST(Threads, WorkersWithTheirOwnObjects)
{
    const uint32_t live = PlatformLiveObjectCount();
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] { failures += OwnObjectsWorker(t + 1); });
    }
    for (auto &th : threads) {
        th.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(PlatformLiveObjectCount(), live);
}

// Bitmap k is filled with colourFor(k); readers must only ever see one of
// those colours, black from the stock bitmap, or CLR_INVALID when the
// surface or bitmap went away under them.
COLORREF ColourFor(int k)
{
    return RGB(10 + k % 200, 20, 30);
}

bool Plausible(COLORREF c)
{
    if (c == CLR_INVALID || c == RGB(0, 0, 0)) {
        return true;
    }
    return GetGValue(c) == 20 && GetBValue(c) == 30 && GetRValue(c) >= 10 && (c >> 24) == 0;
}

HBITMAP FilledBitmap(HDC dc, int k)
{
    const HBITMAP bm = CreateCompatibleBitmap(dc, 8, 8);
    std::vector<uint32_t> words(64, GetBValue(ColourFor(k)) | GetGValue(ColourFor(k)) << 8 |
                                        uint32_t{GetRValue(ColourFor(k))} << 16);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 8, -8, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    SetDIBits(dc, bm, 0, 8, words.data(), &info, DIB_RGB_COLORS);
    return bm;
}

TEST(Threads, ReadersWhileTheSurfaceIsSwappedAndDeleted)
{
    const uint32_t live = PlatformLiveObjectCount();
    std::atomic<HDC> shared{CreateCompatibleDC(0)};
    std::atomic<bool> stop{false};
    std::atomic<long> implausible{0};
    std::atomic<long> reads{0};

    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            long local = 0;
            long bad = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                const COLORREF c = GetPixel(shared.load(), 3, 5);
                bad += !Plausible(c);
                ++local;
            }
            reads += local;
            implausible += bad;
        });
    }

    // The churning thread: select, swap, delete bitmaps and now and then the
    // surface itself, handing readers a new one.
    std::atomic<int> churnFailures{0};
    std::thread churn([&] {
        const HDC helper = CreateCompatibleDC(0);
        const HGDIOBJ stock = GetCurrentObject(helper, OBJ_BITMAP);
        int failures = 0;
        for (int k = 0; k < 3000; ++k) {
            const HDC dc = shared.load();
            const HBITMAP bm = FilledBitmap(helper, k);
            const HGDIOBJ previous = SelectObject(dc, bm);
            failures += previous == 0;
            if (previous != stock) {
                failures += DeleteObject(previous) != 1;
            }
            if (k % 50 == 49) {
                shared.store(CreateCompatibleDC(0));
                failures += DeleteDC(dc) != 1;  // bm becomes unselected, so it can go too
                failures += DeleteObject(bm) != 1;
            }
        }
        stop = true;
        failures += DeleteDC(helper) != 1;
        churnFailures = failures;
    });
    churn.join();
    for (auto &th : readers) {
        th.join();
    }

    const HDC last = shared.load();
    const HGDIOBJ selected = GetCurrentObject(last, OBJ_BITMAP);
    const HDC fresh = CreateCompatibleDC(0);
    if (selected != GetCurrentObject(fresh, OBJ_BITMAP)) {
        SelectObject(last, GetCurrentObject(fresh, OBJ_BITMAP));
        EXPECT_EQ(DeleteObject(selected), 1);
    }
    EXPECT_EQ(DeleteDC(fresh), 1);
    EXPECT_EQ(DeleteDC(last), 1);
    EXPECT_EQ(churnFailures.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(implausible.load(), 0);
    EXPECT_EQ(PlatformLiveObjectCount(), live);
}

// One bitmap stays selected; its pixels are replaced over and over by
// whole-bitmap copies (sharing) and by writes that then need a private
// copy, while readers read it and take whole copies of it into bitmaps of
// their own, which they write in turn.  Under AddressSanitizer this shows
// that no thread ever reads pixels that were given back.
TEST(Threads, ReadersWhilePixelsAreSharedAndReplaced)
{
    const uint32_t live = PlatformLiveObjectCount();
    const HDC target = CreateCompatibleDC(0);
    const HBITMAP targetBitmap = FilledBitmap(target, 0);
    const HGDIOBJ targetStock = SelectObject(target, targetBitmap);
    ASSERT_NE(targetStock, 0u);
    std::atomic<bool> stop{false};
    std::atomic<long> implausible{0};
    std::atomic<long> readerFailures{0};
    std::atomic<long> copies{0};

    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&, t] {
            const HDC mine = CreateCompatibleDC(0);
            const HBITMAP own = CreateCompatibleBitmap(mine, 8, 8);
            const HGDIOBJ stock = SelectObject(mine, own);
            long bad = 0;
            long failures = 0;
            for (long i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                bad += !Plausible(GetPixel(target, int32_t(i % 8), 5));
                if (i % 16 == 0) {
                    failures += BitBlt(mine, 0, 0, 8, 8, target, 0, 0, SRCCOPY) != 1;
                    bad += !Plausible(GetPixel(mine, 6, 6));
                    // Writing the copy makes it take pixels of its own.
                    failures += SetPixelV(mine, t, 1, ColourFor(t)) != 1;
                    failures += GetPixel(mine, t, 1) != ColourFor(t);
                    bad += !Plausible(GetPixel(mine, 7, 7));
                    copies.fetch_add(1, std::memory_order_relaxed);
                }
            }
            failures += SelectObject(mine, stock) != own;
            failures += DeleteObject(own) != 1;
            failures += DeleteDC(mine) != 1;
            implausible += bad;
            readerFailures += failures;
        });
    }

    int failures = 0;
    const HDC helper = CreateCompatibleDC(0);
    const HGDIOBJ helperStock = GetCurrentObject(helper, OBJ_BITMAP);
    // Until the readers have overlapped with the churn for a while, however
    // fast or slow either side is scheduled.
    for (int k = 1; k < 3000 || copies.load(std::memory_order_relaxed) < 300; ++k) {
        const HBITMAP bm = FilledBitmap(helper, k);
        failures += SelectObject(helper, bm) != helperStock;
        // Shares bm's pixels; the target's previous ones may be in use.
        failures += BitBlt(target, 0, 0, 8, 8, helper, 0, 0, SRCCOPY) != 1;
        // The target now must copy before writing.
        failures += SetPixelV(target, k % 8, 2, ColourFor(k)) != 1;
        if (k % 7 == 0) {
            failures += BitBlt(target, 1, 1, 7, 7, target, 0, 0, SRCCOPY) != 1;
        }
        if (k % 11 == 0) {
            failures += StretchBlt(target, 0, 0, 8, 8, helper, 0, 0, 4, 4, SRCCOPY) != 1;
        }
        failures += SelectObject(helper, helperStock) != bm;
        failures += DeleteObject(bm) != 1;
        failures += GetPixel(target, k % 8, 2) != ColourFor(k);
    }
    stop = true;
    for (auto &th : readers) {
        th.join();
    }

    EXPECT_EQ(SelectObject(target, targetStock), targetBitmap);
    EXPECT_EQ(DeleteObject(targetBitmap), 1);
    EXPECT_EQ(DeleteDC(target), 1);
    EXPECT_EQ(DeleteDC(helper), 1);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(readerFailures.load(), 0);
    EXPECT_GT(copies.load(), 0);
    EXPECT_EQ(implausible.load(), 0);
    EXPECT_EQ(PlatformLiveObjectCount(), live);
}

}  // namespace
