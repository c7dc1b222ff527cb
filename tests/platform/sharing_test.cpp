// Whole-bitmap copies share pixels until one side is written; new bitmaps
// read as zero even when their memory held other pixels before; freed large
// blocks are reused and can be given back.
//
// Every check compares against a bitmap that never shared anything and went
// through the same operations, so sharing must be invisible.
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// Size of every bitmap the write cases touch; all their coordinates, e.g. SetPixelV at (2, 1) or
// SetDIBits rows 3 and 4, lie inside 9 x 7.
constexpr int32_t kW = 9;
constexpr int32_t kH = 7;

// Negative height gives a top-down layout: word y * width + x is pixel (x, y), 32 bits each with
// no row padding.
BITMAPINFO TopDown(int32_t width, int32_t height)
{
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    return info;
}

// Pixel words (blue in the low byte) of a whole bitmap, read through
// GetDIBits into memory filled with a marker first.
std::vector<uint32_t> RowsOf(HDC dc, HBITMAP bm, int32_t width, int32_t height)
{
    // The marker fill means any word GetDIBits fails to write shows up as a mismatch rather than
    // as a zero.
    std::vector<uint32_t> words(size_t(width) * size_t(height), 0xDEADBEEFu);
    BITMAPINFO info = TopDown(width, height);
    // GetDIBits returns the number of scan lines copied. EXPECT is used, not ASSERT, because
    // gtest's ASSERT macros only work in functions returning void.
    EXPECT_EQ(GetDIBits(dc, bm, 0, UINT(height), words.data(), &info, DIB_RGB_COLORS), height);
    return words;
}

// Third bitmaps to copy from, each with its own pattern: one larger than the
// bitmaps written, one of their size.
struct Fixture {
    // `other` is two pixels larger each way, so sources read at an offset stay inside it;
    // BitBltPart reads columns 2 to 5 and rows 1 to 3 of its 11 x 9.
    velorin::test::Surface other{kW + 2, kH + 2};
    velorin::test::Surface same{kW, kH};
    Fixture()
    {
        // Seeds 99 and 98 differ from the seeds 1 to 7 used for start images, so a copy from these
        // sources always changes the bitmap.
        velorin::test::Paint(other, velorin::test::Pattern(kW + 2, kH + 2, 99));
        velorin::test::Paint(same, velorin::test::Pattern(kW, kH, 98));
    }
};

// A write into the bitmap selected into `dc` (bitmap `bm`), through one of
// the four ways of writing pixels.
using Write = std::function<void(HDC dc, HBITMAP bm, const Fixture &f)>;

// Pairs a write with a name used for the generated test names and for printing.
struct WriteCase {
    const char *name;
    Write write;
};

// Prints only the name, since gtest has no printer for std::function.
void PrintTo(const WriteCase &c, std::ostream *os)
{
    *os << c.name;
}

// Each case must change a 9 x 7 image painted with Pattern; IntoTheDestinationLeavesTheSourceAlone
// asserts this against the reference.
const WriteCase kWrites[] = {
    {"SetPixelV",
     [](HDC dc, HBITMAP, const Fixture &) {
         EXPECT_EQ(SetPixelV(dc, 2, 1, RGB(250, 1, 2)), 1);
     }},
    {"BitBltPart",
     [](HDC dc, HBITMAP, const Fixture &f) {
         // Copies a 4 x 3 block from (2, 1) of the larger source to (1, 2), covering columns 1 to
         // 4 and rows 2 to 4.
         EXPECT_EQ(BitBlt(dc, 1, 2, 4, 3, f.other.Hdc(), 2, 1, SRCCOPY), 1);
     }},
    {"BitBltEveryPixelFromLarger",
     [](HDC dc, HBITMAP, const Fixture &f) {
         // Covers the destination but is not a same-size copy: a real copy.
         EXPECT_EQ(BitBlt(dc, 0, 0, kW, kH, f.other.Hdc(), 1, 1, SRCCOPY), 1);
     }},
    {"BitBltWholeOfSameSize",
     [](HDC dc, HBITMAP, const Fixture &f) {
         // Same size and zero offsets, so this is itself a whole copy; the written bitmap ends up
         // with f.same's pixels while the bitmap it shared with keeps its own.
         EXPECT_EQ(BitBlt(dc, 0, 0, kW, kH, f.same.Hdc(), 0, 0, SRCCOPY), 1);
     }},
    {"BitBltOntoItself",
     [](HDC dc, HBITMAP, const Fixture &) {
         // Source and destination are the same bitmap, shifted by one, so the region read overlaps
         // the region written and runs past the right and bottom edges.
         EXPECT_EQ(BitBlt(dc, 1, 1, kW, kH, dc, 0, 0, SRCCOPY), 1);
     }},
    {"StretchBltPart",
     [](HDC dc, HBITMAP, const Fixture &f) {
         // Scales a 3 x 2 source block up to 5 x 4 destination pixels starting at row 1.
         EXPECT_EQ(StretchBlt(dc, 0, 1, 5, 4, f.other.Hdc(), 0, 0, 3, 2, SRCCOPY), 1);
     }},
    {"StretchBltEveryPixel",
     [](HDC dc, HBITMAP, const Fixture &f) {
         // A 4 x 3 source stretched over all 9 x 7 pixels: every pixel is written, but the sizes
         // differ, so it is not a whole copy.
         EXPECT_EQ(StretchBlt(dc, 0, 0, kW, kH, f.other.Hdc(), 0, 0, 4, 3, SRCCOPY), 1);
     }},
    {"StretchBltOntoItself",
     [](HDC dc, HBITMAP, const Fixture &) {
         // A negative destination width starting at x = kW mirrors the bitmap horizontally onto
         // itself.
         EXPECT_EQ(StretchBlt(dc, kW, 0, -kW, kH, dc, 0, 0, kW, kH, SRCCOPY), 1);
     }},
    {"SetDIBitsSomeRows",
     [](HDC dc, HBITMAP bm, const Fixture &) {
         // Two rows of the same word, written starting at bitmap row 3.
         std::vector<uint32_t> words(size_t(kW) * 2, 0x00112233u);
         BITMAPINFO info = TopDown(kW, kH);
         // SetDIBits returns the number of scan lines written, here 2.
         EXPECT_EQ(SetDIBits(dc, bm, 3, 2, words.data(), &info, DIB_RGB_COLORS), 2);
     }},
    {"SetDIBitsEveryRow",
     [](HDC dc, HBITMAP bm, const Fixture &) {
         std::vector<uint32_t> words(size_t(kW) * kH);
         for (size_t i = 0; i < words.size(); ++i) {
             // Gives each word a different value from its index; the mask keeps the fourth byte
             // zero.
             words[i] = uint32_t(i * 40503u) & 0xFFFFFFu;
         }
         BITMAPINFO info = TopDown(kW, kH);
         EXPECT_EQ(SetDIBits(dc, bm, 0, kH, words.data(), &info, DIB_RGB_COLORS), kH);
     }},
};

// What the write gives on a bitmap that never shared its pixels.
velorin::test::Image Reference(const WriteCase &c, const velorin::test::Image &start,
                               const Fixture &f)
{
    // This bitmap is created, painted and written on its own, so it never shares pixels; its
    // result is what the shared cases must match.
    velorin::test::Surface plain(kW, kH);
    velorin::test::Paint(plain, start);
    c.write(plain.Hdc(), plain.Bitmap(), f);
    return velorin::test::Capture(plain);
}

class WriteAfterWholeCopy : public testing::TestWithParam<WriteCase> {};

TEST_P(WriteAfterWholeCopy, IntoTheDestinationLeavesTheSourceAlone)
{
    const uint32_t live = PlatformLiveObjectCount();
    {
        const Fixture f;
        const velorin::test::Image start = velorin::test::Pattern(kW, kH, 1);
        const velorin::test::Image expected = Reference(GetParam(), start, f);
        // A write that leaves the start image unchanged could not show whether it reached the
        // wrong bitmap.
        ASSERT_NE(expected, start) << "the write must change something";
        velorin::test::Surface src(kW, kH), dst(kW, kH);
        velorin::test::Paint(src, start);
        // A whole same-size copy, which is the case where the two bitmaps share pixels.
        ASSERT_EQ(BitBlt(dst.Hdc(), 0, 0, kW, kH, src.Hdc(), 0, 0, SRCCOPY), 1);
        EXPECT_EQ(velorin::test::Capture(dst), start);
        // Writing into the destination must give it its own pixels and leave the source's
        // untouched.
        GetParam().write(dst.Hdc(), dst.Bitmap(), f);
        EXPECT_EQ(velorin::test::Capture(dst), expected);
        EXPECT_EQ(velorin::test::Capture(src), start);
    }
    // The inner scope destroys every surface before this check, so shared pixels must leave no
    // live object behind.
    EXPECT_EQ(PlatformLiveObjectCount(), live);
}

TEST_P(WriteAfterWholeCopy, IntoTheSourceLeavesTheDestinationAlone)
{
    const uint32_t live = PlatformLiveObjectCount();
    {
        const Fixture f;
        const velorin::test::Image start = velorin::test::Pattern(kW, kH, 2);
        const velorin::test::Image expected = Reference(GetParam(), start, f);
        velorin::test::Surface src(kW, kH), dst(kW, kH);
        velorin::test::Paint(src, start);
        ASSERT_EQ(BitBlt(dst.Hdc(), 0, 0, kW, kH, src.Hdc(), 0, 0, SRCCOPY), 1);
        // The reverse direction: the source is written while the destination still shares with it.
        GetParam().write(src.Hdc(), src.Bitmap(), f);
        EXPECT_EQ(velorin::test::Capture(src), expected);
        EXPECT_EQ(velorin::test::Capture(dst), start);
    }
    EXPECT_EQ(PlatformLiveObjectCount(), live);
}

TEST_P(WriteAfterWholeCopy, IntoTheMiddleOfAChainLeavesBothEnds)
{
    const uint32_t live = PlatformLiveObjectCount();
    {
        const Fixture f;
        const velorin::test::Image start = velorin::test::Pattern(kW, kH, 3);
        const velorin::test::Image expected = Reference(GetParam(), start, f);
        velorin::test::Surface a(kW, kH), b(kW, kH), c(kW, kH);
        velorin::test::Paint(a, start);
        // a, b and c end up sharing one set of pixels through two whole copies, with b in the
        // middle.
        ASSERT_EQ(BitBlt(b.Hdc(), 0, 0, kW, kH, a.Hdc(), 0, 0, SRCCOPY), 1);
        ASSERT_EQ(BitBlt(c.Hdc(), 0, 0, kW, kH, b.Hdc(), 0, 0, SRCCOPY), 1);
        GetParam().write(b.Hdc(), b.Bitmap(), f);
        EXPECT_EQ(velorin::test::Capture(b), expected);
        EXPECT_EQ(velorin::test::Capture(a), start);
        EXPECT_EQ(velorin::test::Capture(c), start);
        // Then the ends, one after the other.
        GetParam().write(c.Hdc(), c.Bitmap(), f);
        EXPECT_EQ(velorin::test::Capture(c), expected);
        EXPECT_EQ(velorin::test::Capture(a), start);
        GetParam().write(a.Hdc(), a.Bitmap(), f);
        EXPECT_EQ(velorin::test::Capture(a), expected);
        // b keeps the result of its own earlier write, unaffected by the later writes to a and c.
        EXPECT_EQ(velorin::test::Capture(b), expected);
    }
    EXPECT_EQ(PlatformLiveObjectCount(), live);
}

TEST_P(WriteAfterWholeCopy, IntoANewBitmapCopiedOverAPaintedOne)
{
    // A new bitmap has never been cleared in memory; copied whole over a
    // painted one, the painted one must read as zero from then on.
    const uint32_t live = PlatformLiveObjectCount();
    {
        const Fixture f;
        const velorin::test::Image zero(kW, kH, RGB(0, 0, 0));
        // A new bitmap reads as zero, so the reference starts from an all-black image.
        const velorin::test::Image expected = Reference(GetParam(), zero, f);
        velorin::test::Surface fresh(kW, kH), painted(kW, kH);
        velorin::test::Paint(painted, velorin::test::Pattern(kW, kH, 4));
        // A whole copy from the new bitmap; the painted pattern must not show through afterwards.
        ASSERT_EQ(BitBlt(painted.Hdc(), 0, 0, kW, kH, fresh.Hdc(), 0, 0, SRCCOPY), 1);
        EXPECT_EQ(velorin::test::Capture(painted), zero);
        // The raw words, fourth byte included, must all be zero, not only the colours.
        EXPECT_EQ(RowsOf(painted.Hdc(), painted.Bitmap(), kW, kH),
                  std::vector<uint32_t>(size_t(kW) * kH, 0u));
        GetParam().write(painted.Hdc(), painted.Bitmap(), f);
        EXPECT_EQ(velorin::test::Capture(painted), expected);
        // The new bitmap must still read as zero after the bitmap it was copied onto is written.
        EXPECT_EQ(velorin::test::Capture(fresh), zero);
    }
    EXPECT_EQ(PlatformLiveObjectCount(), live);
}

// Runs each of the four tests above once for every entry of kWrites, named by the entry, e.g.
// Paths/WriteAfterWholeCopy.IntoTheSourceLeavesTheDestinationAlone/SetPixelV.
INSTANTIATE_TEST_SUITE_P(Paths, WriteAfterWholeCopy, testing::ValuesIn(kWrites),
                         [](const testing::TestParamInfo<WriteCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(Sharing, DeletingEitherSideKeepsTheOther)
{
    const uint32_t live = PlatformLiveObjectCount();
    const velorin::test::Image start = velorin::test::Pattern(kW, kH, 5);
    // Both directions: bm is either the destination or the source of the whole copy, and is
    // deleted while the two still share.
    for (bool deleteSource : {true, false}) {
        velorin::test::Surface keep(kW, kH);
        const HDC dc = CreateCompatibleDC(0);
        const HBITMAP bm = CreateCompatibleBitmap(dc, kW, kH);
        // The stock bitmap is kept so it can be selected back; bm has to be deselected before
        // DeleteObject accepts it.
        const HGDIOBJ stock = SelectObject(dc, bm);
        ASSERT_NE(stock, 0u);
        if (deleteSource) {
            // keep is painted and copied whole into bm.
            velorin::test::Paint(keep, start);
            ASSERT_EQ(BitBlt(dc, 0, 0, kW, kH, keep.Hdc(), 0, 0, SRCCOPY), 1);
        } else {
            for (int32_t y = 0; y < kH; ++y) {
                for (int32_t x = 0; x < kW; ++x) {
                    // bm is painted pixel by pixel and then copied whole into keep.
                    ASSERT_EQ(SetPixelV(dc, x, y, start.At(x, y)), 1);
                }
            }
            ASSERT_EQ(BitBlt(keep.Hdc(), 0, 0, kW, kH, dc, 0, 0, SRCCOPY), 1);
        }
        EXPECT_EQ(SelectObject(dc, stock), bm);
        EXPECT_EQ(DeleteObject(bm), 1);
        EXPECT_EQ(DeleteDC(dc), 1);
        // keep must still have every pixel after its sharing partner is gone.
        EXPECT_EQ(velorin::test::Capture(keep), start);
        // Still writable, and now without anyone to share with.
        EXPECT_EQ(SetPixelV(keep.Hdc(), 0, 0, RGB(1, 2, 3)), 1);
        EXPECT_EQ(GetPixel(keep.Hdc(), 0, 0), RGB(1, 2, 3));
        // The neighbouring pixel shows that only (0, 0) changed.
        EXPECT_EQ(GetPixel(keep.Hdc(), 1, 0), start.At(1, 0));
    }
    EXPECT_EQ(PlatformLiveObjectCount(), live);
}

TEST(Sharing, ManyCopiesOfOneBitmapEachWrittenDifferently)
{
    const uint32_t live = PlatformLiveObjectCount();
    {
        const velorin::test::Image start = velorin::test::Pattern(kW, kH, 6);
        velorin::test::Surface origin(kW, kH);
        velorin::test::Paint(origin, start);
        std::vector<std::unique_ptr<velorin::test::Surface>> copies;
        for (int i = 0; i < 5; ++i) {
            copies.push_back(std::make_unique<velorin::test::Surface>(kW, kH));
            // Alternate the copy's source between the origin and the last copy.
            const HDC from = i % 2 ? copies[size_t(i) - 1]->Hdc() : origin.Hdc();
            ASSERT_EQ(BitBlt(copies.back()->Hdc(), 0, 0, kW, kH, from, 0, 0, SRCCOPY), 1);
        }
        for (int i = 0; i < 5; ++i) {
            // Each copy gets its own pixel (i, i) with green equal to i, so every copy ends up
            // different.
            ASSERT_EQ(SetPixelV(copies[size_t(i)]->Hdc(), i, i, RGB(200, i, 0)), 1);
        }
        for (int i = 0; i < 5; ++i) {
            velorin::test::Image expected = start;
            // The expected image differs from start only at that copy's own pixel.
            expected.At(i, i) = RGB(200, i, 0);
            EXPECT_EQ(velorin::test::Capture(*copies[size_t(i)]), expected) << i;
        }
        // Five written copies, and the origin still has the start image.
        EXPECT_EQ(velorin::test::Capture(origin), start);
    }
    EXPECT_EQ(PlatformLiveObjectCount(), live);
}

TEST(Sharing, WholeCopyWithExtentsBeyondTheBitmapIsStillAnExactCopy)
{
    const velorin::test::Image start = velorin::test::Pattern(kW, kH, 7);
    velorin::test::Surface src(kW, kH), dst(kW, kH);
    velorin::test::Paint(src, start);
    // The INT32_MAX extents clip to 9 x 7, so this still counts as a whole copy and must give an
    // exact copy.
    ASSERT_EQ(BitBlt(dst.Hdc(), 0, 0, INT32_MAX, INT32_MAX, src.Hdc(), 0, 0, SRCCOPY), 1);
    EXPECT_EQ(velorin::test::Capture(dst), start);
    // (8, 6) is the last pixel; writing the source must not show through in dst.
    EXPECT_EQ(SetPixelV(src.Hdc(), 8, 6, RGB(9, 9, 9)), 1);
    EXPECT_EQ(GetPixel(dst.Hdc(), 8, 6), start.At(8, 6));
    EXPECT_EQ(GetPixel(src.Hdc(), 8, 6), RGB(9, 9, 9));
}

TEST(Sharing, StockBitmapCopiedWholeOntoOnePixel)
{
    velorin::test::Surface one(1, 1);
    ASSERT_EQ(SetPixelV(one.Hdc(), 0, 0, RGB(5, 6, 7)), 1);
    const HDC plain = CreateCompatibleDC(0);  // holds the stock bitmap
    // Copies from the stock bitmap; the target pixel must read black afterwards.
    EXPECT_EQ(BitBlt(one.Hdc(), 0, 0, 1, 1, plain, 0, 0, SRCCOPY), 1);
    EXPECT_EQ(GetPixel(one.Hdc(), 0, 0), RGB(0, 0, 0));
    EXPECT_EQ(SetPixelV(one.Hdc(), 0, 0, RGB(8, 8, 8)), 1);
    // Writing the one-pixel bitmap must not change what the stock bitmap reads.
    EXPECT_EQ(GetPixel(plain, 0, 0), RGB(0, 0, 0));
    EXPECT_EQ(DeleteDC(plain), 1);
}

// ---- New bitmaps on reused memory ---------------------------------------

// 1024 x 512 pixels: 2 MiB, large enough for the freed-block cache.
constexpr int32_t kBigW = 1024;
// Rows are 4096 bytes; kBigW * kBigH * 4 is also the least amount the trim test expects back for a
// deleted bitmap of this size.
constexpr int32_t kBigH = 512;

// A bitmap of the big size filled with `word` everywhere, then deleted, so
// its memory is what the next bitmap of that size is likely to get.
void LeaveDirtyMemory(uint32_t word)
{
    // Uses its own DC and never selects the bitmap, so DeleteObject accepts it.
    const HDC dc = CreateCompatibleDC(0);
    const HBITMAP bm = CreateCompatibleBitmap(dc, kBigW, kBigH);
    ASSERT_NE(bm, 0u);
    std::vector<uint32_t> words(size_t(kBigW) * kBigH, word);
    BITMAPINFO info = TopDown(kBigW, kBigH);
    // Every row is written, so the whole block holds `word` when it is freed.
    ASSERT_EQ(SetDIBits(dc, bm, 0, kBigH, words.data(), &info, DIB_RGB_COLORS), kBigH);
    ASSERT_EQ(DeleteObject(bm), 1);
    ASSERT_EQ(DeleteDC(dc), 1);
}

using FirstTouch = std::function<void(HDC dc)>;

struct TouchCase {
    const char *name;
    FirstTouch touch;
    // A negative pair means the case sets no pixel.
    int32_t x, y;  // the one pixel the touch sets, to RGB(1, 2, 3)
};

void PrintTo(const TouchCase &c, std::ostream *os)
{
    *os << c.name;
}

// Each case sets at most one pixel, always RGB(1, 2, 3), which reads back as the word 0x00010203.
const TouchCase kTouches[] = {
    {"NothingButReads", [](HDC) {}, -1, -1},
    {"SetPixelV", [](HDC dc) { EXPECT_EQ(SetPixelV(dc, 700, 300, RGB(1, 2, 3)), 1); }, 700, 300},
    {"BitBltPart",
     [](HDC dc) {
         velorin::test::Surface one(1, 1);
         EXPECT_EQ(SetPixelV(one.Hdc(), 0, 0, RGB(1, 2, 3)), 1);
         // A 1 x 1 copy onto (5, 400) is a partial copy, not a whole one.
         EXPECT_EQ(BitBlt(dc, 5, 400, 1, 1, one.Hdc(), 0, 0, SRCCOPY), 1);
     },
     5, 400},
    {"StretchBltPart",
     [](HDC dc) {
         velorin::test::Surface one(1, 1);
         EXPECT_EQ(SetPixelV(one.Hdc(), 0, 0, RGB(1, 2, 3)), 1);
         // Writes the bottom-right corner (1023, 511), the last word of the bitmap.
         EXPECT_EQ(StretchBlt(dc, 1023, 511, 1, 1, one.Hdc(), 0, 0, 1, 1, SRCCOPY), 1);
     },
     1023, 511},
    {"SetDIBitsOneRow",
     [](HDC dc) {
         // A one-pixel-wide row: only column 0 of bitmap row 10 is written.
         const HBITMAP bm = HBITMAP(GetCurrentObject(dc, OBJ_BITMAP));
         const uint32_t word = 0x00010203u;  // red 1, green 2, blue 3 (blue in the low byte)
         // Width 1 makes the buffer one word per row while the bitmap is 1024 wide; the height
         // keeps the top-down row numbering.
         BITMAPINFO info = TopDown(1, kBigH);
         // Writes one row starting at bitmap row 10 and returns the number of rows written, 1.
         EXPECT_EQ(SetDIBits(dc, bm, 10, 1, &word, &info, DIB_RGB_COLORS), 1);
     },
     0, 10},
};

class NewBitmapOnReusedMemory : public testing::TestWithParam<TouchCase> {};

TEST_P(NewBitmapOnReusedMemory, ReadsZeroExceptWhatWasWritten)
{
    const uint32_t live = PlatformLiveObjectCount();
    // Two dirt values: one with a zero fourth byte, one with every bit set, fourth byte included.
    for (uint32_t dirt : {0x00A5A5A5u, 0xFFFFFFFFu}) {
        // The dirty block is freed just before `fresh` is created, so `fresh` is likely to get
        // that memory.
        LeaveDirtyMemory(dirt);
        velorin::test::Surface fresh(kBigW, kBigH);
        GetParam().touch(fresh.Hdc());
        std::vector<uint32_t> expected(size_t(kBigW) * kBigH, 0u);
        if (GetParam().x >= 0) {
            // Word index is y * kBigW + x; for SetPixelV that is 300 * 1024 + 700 = 307900.
            expected[size_t(GetParam().y) * kBigW + size_t(GetParam().x)] = 0x00010203u;
        }
        // Comparing with == inside EXPECT_TRUE keeps a failure from printing both 524288-word
        // vectors.
        EXPECT_TRUE(RowsOf(fresh.Hdc(), fresh.Bitmap(), kBigW, kBigH) == expected) << dirt;
        EXPECT_EQ(GetPixel(fresh.Hdc(), 0, 0),
                  GetParam().x == 0 && GetParam().y == 0 ? RGB(1, 2, 3) : RGB(0, 0, 0));
        EXPECT_EQ(GetPixel(fresh.Hdc(), 512, 256), RGB(0, 0, 0));
        // A copy taken from it must see zeros too.
        velorin::test::Surface copy(kBigW, kBigH);
        // More dirty memory is freed and left before the copy is made.
        LeaveDirtyMemory(dirt);
        // Reads from x = 1 with width kBigW - 1, so this is not a whole copy. The copy's last
        // column is never written and must read as the copy's own zero.
        EXPECT_EQ(BitBlt(copy.Hdc(), 0, 0, kBigW - 1, kBigH, fresh.Hdc(), 1, 0, SRCCOPY), 1);
        // Pixel (100, 100) of the copy comes from (101, 100) of fresh, which no case sets.
        EXPECT_EQ(GetPixel(copy.Hdc(), 100, 100), RGB(0, 0, 0));
        EXPECT_EQ(GetPixel(copy.Hdc(), kBigW - 1, kBigH - 1), RGB(0, 0, 0));
    }
    EXPECT_EQ(PlatformLiveObjectCount(), live);
}

INSTANTIATE_TEST_SUITE_P(FirstUses, NewBitmapOnReusedMemory, testing::ValuesIn(kTouches),
                         [](const testing::TestParamInfo<TouchCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(ReusedMemory, SmallNewBitmapsReadZeroAfterDirtyOnes)
{
    const uint32_t live = PlatformLiveObjectCount();
    // Each round's surface is destroyed at the end of the iteration, so the next round's may get
    // the painted memory.
    for (int round = 0; round < 20; ++round) {
        velorin::test::Surface canvas(13, 11);
        EXPECT_EQ(velorin::test::Capture(canvas), velorin::test::Image(13, 11, RGB(0, 0, 0)))
            << round;
        // A different seed each round, so each round leaves different pixels behind.
        velorin::test::Paint(canvas, velorin::test::Pattern(13, 11, uint8_t(round + 1)));
    }
    EXPECT_EQ(PlatformLiveObjectCount(), live);
}

TEST(ReusedMemory, ZeroInitBlocksAreZeroAfterDirtyOnesOfTheSameSize)
{
    const uint32_t live = PlatformLiveObjectCount();
    // 1 MiB, 3 MiB plus 5 bytes, and 6 MiB.
    for (SIZE_T bytes : {SIZE_T{1} << 20, (SIZE_T{3} << 20) + 5, SIZE_T{6} << 20}) {
        for (int round = 0; round < 3; ++round) {
            auto *dirty = static_cast<unsigned char *>(GlobalAlloc(GMEM_FIXED, bytes));
            ASSERT_NE(dirty, nullptr);
            // The block is filled before it is freed, so a zero-init block that reuses it without
            // clearing shows non-zero bytes.
            std::memset(dirty, 0xC3, bytes);
            ASSERT_EQ(GlobalFree(dirty), nullptr);
            auto *zeroed =
                static_cast<unsigned char *>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes));
            ASSERT_NE(zeroed, nullptr);
            // These large blocks must be 64-byte aligned.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(zeroed) % 64, 0u);
            size_t nonZero = 0;
            for (SIZE_T i = 0; i < bytes; ++i) {
                // Counts the non-zero bytes instead of asserting on each one, so a failure gives
                // one message.
                nonZero += zeroed[i] != 0;
            }
            EXPECT_EQ(nonZero, 0u) << bytes;
            // The zeroed block is dirtied too before freeing, so the next round's plain block also
            // follows dirty memory.
            std::memset(zeroed, 0x11, bytes);
            ASSERT_EQ(GlobalFree(zeroed), nullptr);
        }
    }
    EXPECT_EQ(PlatformLiveObjectCount(), live);
}

TEST(ReusedMemory, ManyLargeBlocksAtOnceAndRepeatedly)
{
    // More blocks alive at once than the cache keeps, of mixed sizes, each
    // written end to end; none may overlap another.
    const uint32_t live = PlatformLiveObjectCount();
    // Six blocks of mixed sizes, including two of exactly 1 MiB and some that are a little over or
    // under a MiB boundary.
    const SIZE_T sizes[] = {SIZE_T{1} << 20,        (SIZE_T{1} << 20) + 1, SIZE_T{3} << 20,
                            (SIZE_T{2} << 20) - 64, SIZE_T{5} << 20,       SIZE_T{1} << 20};
    for (int round = 0; round < 4; ++round) {
        std::vector<unsigned char *> blocks;
        for (size_t i = 0; i < std::size(sizes); ++i) {
            auto *block = static_cast<unsigned char *>(GlobalAlloc(GMEM_FIXED, sizes[i]));
            ASSERT_NE(block, nullptr);
            // Each block is filled with its index plus one, so an overlap shows as a wrong first,
            // middle or last byte.
            std::memset(block, int(i + 1), sizes[i]);
            blocks.push_back(block);
        }
        EXPECT_EQ(PlatformLiveObjectCount(), live + std::size(sizes));
        for (size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(size_t(blocks[i][0]), i + 1);
            EXPECT_EQ(size_t(blocks[i][sizes[i] - 1]), i + 1);
            EXPECT_EQ(size_t(blocks[i][sizes[i] / 2]), i + 1);
        }
        // Freed in a different order each round.
        for (size_t k = 0; k < blocks.size(); ++k) {
            // Because 5 and 6 share no factor, k * 5 + round mod 6 visits each index once; round 0
            // frees 0, 5, 4, 3, 2, 1 and round 1 frees 1, 0, 5, 4, 3, 2.
            const size_t i = (k * 5 + size_t(round)) % blocks.size();
            EXPECT_EQ(GlobalFree(blocks[i]), nullptr);
        }
    }
    EXPECT_EQ(PlatformLiveObjectCount(), live);
}

TEST(ReusedMemory, TrimGivesBackWhatIsKept)
{
    const uint32_t live = PlatformLiveObjectCount();
    // The first trim gives back whatever earlier tests left kept, so the next one must return 0.
    PlatformTrimMemory();
    EXPECT_EQ(PlatformTrimMemory(), 0u);
    const SIZE_T bytes = SIZE_T{4} << 20;
    void *block = GlobalAlloc(GMEM_FIXED, bytes);
    ASSERT_NE(block, nullptr);
    // Trim returns the number of bytes given back; a block still in use is not kept.
    EXPECT_EQ(PlatformTrimMemory(), 0u);  // in use, so not kept
    EXPECT_EQ(GlobalFree(block), nullptr);
    EXPECT_EQ(PlatformLiveObjectCount(), live);  // kept memory is no object
    // At least the freed 4 MiB block comes back; GE allows the kept size to exceed the request.
    EXPECT_GE(PlatformTrimMemory(), bytes);
    EXPECT_EQ(PlatformTrimMemory(), 0u);
    // A deleted large bitmap is kept the same way.
    {
        // The surface is destroyed at the end of this scope, leaving its 2 MiB of pixels kept like
        // a freed block.
        velorin::test::Surface big(kBigW, kBigH);
        EXPECT_EQ(SetPixelV(big.Hdc(), 3, 3, RGB(3, 3, 3)), 1);
    }
    // 1024 * 512 * 4 = 2097152 bytes at least.
    EXPECT_GE(PlatformTrimMemory(), SIZE_T(kBigW) * kBigH * 4);
    // Everything still works afterwards.
    block = GlobalAlloc(GMEM_ZEROINIT, bytes);
    ASSERT_NE(block, nullptr);
    // The last byte of the new 4 MiB block reads as zero.
    EXPECT_EQ(static_cast<unsigned char *>(block)[bytes - 1], 0);
    EXPECT_EQ(GlobalFree(block), nullptr);
    EXPECT_EQ(PlatformLiveObjectCount(), live);
}

}  // namespace
