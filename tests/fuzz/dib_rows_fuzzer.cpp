// GetDIBits and SetDIBits with fuzzed headers, first rows and row counts,
// top-down and bottom-up, on bitmaps that are selected or not, never
// written, sharing their pixels with another, large enough for the
// platform's reuse of freed memory, the stock bitmap, and handles that are
// stale, made up or a surface's.
//
// What each call must do is worked out here from the header's words: which
// memory rows map onto which bitmap rows, how many are copied, which bytes
// of the caller's memory and which pixels change.  After every call the
// answer, every byte of the caller's rows and header, and every pixel of
// every bitmap the input made are compared with that; after a write the
// bitmap is also read back pixel by pixel through GetPixel.
//
// The caller's rows are allocated exactly as long as the header says (or,
// for rows too long to allocate, up to the last byte the call may touch),
// so AddressSanitizer sees any access past them; the header is a
// BITMAPINFO of its own, so a read past it is seen too.
//
// Input layout (little-endian, see make-seeds.py):
//   u64 pixel seed
//   u8 bitmap kind, u8 width, u8 height, u32 made-up bitmap handle
//   u8 surface kind, u32 made-up surface handle
//   then up to kMaxCalls calls:
//     u8 operation (bit 0: 0 GetDIBits, 1 SetDIBits; bit 1: null rows)
//     u32 start, u32 lines, the 40-byte header as the platform lays it out
#include <velorin/platform.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "support/fuzz_input.h"
#include "support/platform_objects.h"

namespace {

using velorin::test::FuzzFail;
using velorin::test::FuzzInput;
using velorin::test::PlatformObjects;
using velorin::test::SplitMix;
using velorin::test::Words;

constexpr int kMaxCalls = 4;
constexpr int32_t kMaxSide = 40;
// Caller rows longer than this are not allocated.
constexpr uint64_t kMaxBuffer = uint64_t{4} << 20;

enum class BitmapKind : uint8_t {
    Selected,      // written, selected into a surface
    Unselected,    // written, selected into nothing
    NeverWritten,  // every pixel still reads 0
    SharedPixels,  // pixels shared with another bitmap until written
    Large,         // over 1 MiB and never written: may reuse freed memory
    Stock,
    Stale,
    MadeUp,
    SurfaceHandle,
    Count
};

enum class SurfaceKind : uint8_t {
    Live,
    Stale,
    MadeUp,
    Null,
    BitmapHandle,
    Count
};

HBITMAP MakeBitmap(FuzzInput &in, PlatformObjects &objects, SplitMix &rng)
{
    const auto kind = BitmapKind(in.U8() % uint8_t(BitmapKind::Count));
    const int32_t w = in.U8() % (kMaxSide + 1), h = in.U8() % (kMaxSide + 1);
    const uint32_t madeUp = in.U32();
    // A zero width or height gives 1 x 1.
    const int32_t realW = w == 0 || h == 0 ? 1 : w, realH = w == 0 || h == 0 ? 1 : h;
    const auto written = [&](HBITMAP bitmap) {
        velorin::test::WriteBitmap(objects.helper(), bitmap, realW, realH,
                                   velorin::test::RandomWords(rng, size_t(realW) * size_t(realH)));
        return bitmap;
    };
    switch (kind) {
    case BitmapKind::Selected: {
        const HDC hdc = objects.NewSurfaceWithBitmap(w, h);
        return written(GetCurrentObject(hdc, OBJ_BITMAP));
    }
    case BitmapKind::Unselected:
        return written(objects.NewBitmap(w, h));
    case BitmapKind::NeverWritten:
        return objects.NewBitmap(w, h);
    case BitmapKind::SharedPixels: {
        const HDC first = objects.NewSurfaceWithBitmap(w, h);
        written(GetCurrentObject(first, OBJ_BITMAP));
        const HDC second = objects.NewSurfaceWithBitmap(w, h);
        if (BitBlt(second, 0, 0, realW, realH, first, 0, 0, SRCCOPY) == 0) {
            FuzzFail("cannot copy a whole bitmap");
        }
        return GetCurrentObject(second, OBJ_BITMAP);
    }
    case BitmapKind::Large:
        return objects.NewBitmap(512 + w % 8, 512 + h % 8);
    case BitmapKind::Stock:
        return velorin::test::StockBitmap();
    case BitmapKind::Stale:
        return objects.StaleBitmap();
    case BitmapKind::MadeUp:
        return madeUp;
    case BitmapKind::SurfaceHandle:
    case BitmapKind::Count:
        return objects.NewSurface();
    }
    return 0;
}

HDC MakeSurface(FuzzInput &in, PlatformObjects &objects)
{
    const auto kind = SurfaceKind(in.U8() % uint8_t(SurfaceKind::Count));
    const uint32_t madeUp = in.U32();
    switch (kind) {
    case SurfaceKind::Live:
        return objects.NewSurface();
    case SurfaceKind::Stale:
        return objects.StaleSurface();
    case SurfaceKind::MadeUp:
        return madeUp;
    case SurfaceKind::Null:
        return 0;
    case SurfaceKind::BitmapHandle:
    case SurfaceKind::Count:
        return objects.NewBitmap(1, 1);
    }
    return 0;
}

// ---- The bitmaps' pixels ---------------------------------------------------

struct Pixels {
    int32_t width = 0, height = 0;
    Words words;
};

// The size of the bitmap a handle names, or false.
bool SizeOf(HBITMAP bitmap, int32_t &width, int32_t &height)
{
    BITMAP record{};
    if (GetObjectA(bitmap, int32_t(sizeof record), &record) != int32_t(sizeof record)) {
        return false;
    }
    width = record.bmWidth;
    height = record.bmHeight;
    return true;
}

std::map<HBITMAP, Pixels> ReadAll(const PlatformObjects &objects)
{
    std::map<HBITMAP, Pixels> all;
    std::vector<HBITMAP> handles = objects.bitmaps();
    handles.push_back(velorin::test::StockBitmap());
    for (HDC hdc : objects.surfaces()) {
        handles.push_back(GetCurrentObject(hdc, OBJ_BITMAP));
    }
    for (HBITMAP bitmap : handles) {
        Pixels pixels;
        if (bitmap != 0 && SizeOf(bitmap, pixels.width, pixels.height)) {
            pixels.words =
                velorin::test::ReadBitmap(objects.helper(), bitmap, pixels.width, pixels.height);
            all[bitmap] = std::move(pixels);
        }
    }
    return all;
}

// The pixels' lanes 0-2 as GetPixel sees them, through whichever surface
// holds the bitmap (or one it is selected into for the purpose).
void CheckThroughGetPixel(const PlatformObjects &objects, HBITMAP bitmap, const Pixels &pixels,
                          const char *call)
{
    HDC through = 0;
    for (HDC hdc : objects.surfaces()) {
        if (GetCurrentObject(hdc, OBJ_BITMAP) == bitmap) {
            through = hdc;
        }
    }
    HGDIOBJ previous = 0;
    if (through == 0) {
        through = objects.helper();
        previous = SelectObject(through, bitmap);
        if (previous == 0) {
            return;  // selected into a surface not made here
        }
    }
    // A large bitmap is checked along a few rows.
    const int32_t step = pixels.height > 64 ? 61 : 1;
    for (int32_t y = 0; y < pixels.height; y += step) {
        for (int32_t x = 0; x < pixels.width; ++x) {
            const uint32_t word = pixels.words[size_t(y) * size_t(pixels.width) + size_t(x)];
            const COLORREF expected = RGB((word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF);
            const COLORREF actual = GetPixel(through, x, y);
            if (actual != expected) {
                FuzzFail("%s: GetPixel(%d, %d) is %06x, expected %06x", call, x, y, actual,
                         expected);
            }
        }
    }
    if (previous != 0) {
        SelectObject(through, previous);
    }
}

// ---- What a call must do ----------------------------------------------------

struct Plan {
    bool layoutValid = false;
    int64_t dibWidth = 0, dibRows = 0;
    bool topDown = false;
    uint64_t stride = 0;
    int64_t start = 0;  // the first memory row the caller's buffer holds
    int64_t askedRows = 0;
    int64_t firstCopied = 0, copied = 0;  // memory rows [first, first + copied)
    int64_t columns = 0;
};

bool LayoutValid(const BITMAPINFOHEADER &h)
{
    return h.biSize >= 40 && h.biPlanes == 1 && h.biBitCount == 32 && h.biCompression == BI_RGB &&
           h.biWidth > 0 && h.biHeight != 0;
}

// Memory row m of [start, start + lines) and of the DIB's |biHeight| rows
// holds bitmap row m (top-down) or |biHeight| - 1 - m (bottom-up); it is
// copied when that row exists.
Plan PlanRows(const BITMAPINFOHEADER &h, uint32_t start, uint32_t lines, int32_t bmWidth,
              int32_t bmHeight)
{
    Plan plan;
    plan.layoutValid = LayoutValid(h);
    if (!plan.layoutValid) {
        return plan;
    }
    plan.dibWidth = h.biWidth;
    plan.dibRows = h.biHeight < 0 ? -int64_t(h.biHeight) : int64_t(h.biHeight);
    plan.topDown = h.biHeight < 0;
    plan.stride = uint64_t(plan.dibWidth) * 4;
    plan.start = start;
    const int64_t end = std::min<int64_t>(int64_t(start) + int64_t(lines), plan.dibRows);
    plan.askedRows = std::max<int64_t>(end - int64_t(start), 0);
    plan.columns = std::min<int64_t>(plan.dibWidth, bmWidth);
    for (int64_t m = start; m < end; ++m) {
        const int64_t row = plan.topDown ? m : plan.dibRows - 1 - m;
        if (row < 0 || row >= bmHeight) {
            // Skip ahead to where rows exist, so the loop is bounded by the
            // bitmap, not by the count asked for.
            if (plan.topDown) {
                break;
            }
            m = std::max(m, plan.dibRows - 1 - bmHeight);
            continue;
        }
        if (plan.copied == 0) {
            plan.firstCopied = m;
        }
        ++plan.copied;
    }
    return plan;
}

int64_t BitmapRow(const Plan &plan, int64_t memoryRow)
{
    return plan.topDown ? memoryRow : plan.dibRows - 1 - memoryRow;
}

struct Rows {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    std::vector<uint8_t> before;
};

// The caller's rows: exactly askedRows rows when that can be allocated,
// else only up to the last byte the call may touch.  False when not even
// that can be allocated.
bool MakeRows(const Plan &plan, SplitMix &rng, Rows &rows)
{
    uint64_t size = 64;  // for a call that must touch nothing
    if (plan.layoutValid) {
        const unsigned __int128 nominal = (unsigned __int128)plan.askedRows * plan.stride;
        if (nominal <= kMaxBuffer) {
            size = uint64_t(nominal);
        } else if (plan.copied == 0) {
            size = 64;
        } else {
            const int64_t lastRow = plan.firstCopied + plan.copied - 1;
            const unsigned __int128 end = (unsigned __int128)(lastRow - plan.start) * plan.stride +
                                          uint64_t(plan.columns) * 4;
            if (end > kMaxBuffer) {
                return false;
            }
            size = uint64_t(end);
        }
    }
    size = std::max<uint64_t>(size, 1);
    rows.bytes.reset(new uint8_t[size]);
    rows.size = size_t(size);
    rng.Fill(rows.bytes.get(), rows.size);
    rows.before.assign(rows.bytes.get(), rows.bytes.get() + rows.size);
    return true;
}

struct Call {
    bool set;
    bool nullRows;
    uint32_t start, lines;
    BITMAPINFOHEADER header;
};

Call ReadCall(FuzzInput &in)
{
    Call call{};
    const uint8_t op = in.U8();
    call.set = (op & 1) != 0;
    call.nullRows = (op & 2) != 0;
    call.start = in.U32();
    call.lines = in.U32();
    BITMAPINFOHEADER &h = call.header;
    h.biSize = in.U32();
    h.biWidth = in.I32();
    h.biHeight = in.I32();
    h.biPlanes = in.U16();
    h.biBitCount = in.U16();
    h.biCompression = in.U32();
    h.biSizeImage = in.U32();
    h.biXPelsPerMeter = in.I32();
    h.biYPelsPerMeter = in.I32();
    h.biClrUsed = in.U32();
    h.biClrImportant = in.U32();
    return call;
}

void RunCall(FuzzInput &in, HDC hdc, HBITMAP bitmap, const PlatformObjects &objects, SplitMix &rng)
{
    const Call call = ReadCall(in);
    char text[240];
    std::snprintf(text, sizeof text,
                  "%s(%#x, %#x, start %u, lines %u, %s, header size %u %dx%d planes %u bits %u "
                  "compression %u)",
                  call.set ? "SetDIBits" : "GetDIBits", hdc, bitmap, call.start, call.lines,
                  call.nullRows ? "null rows" : "rows", call.header.biSize, call.header.biWidth,
                  call.header.biHeight, call.header.biPlanes, call.header.biBitCount,
                  call.header.biCompression);

    const std::map<HBITMAP, Pixels> before = ReadAll(objects);
    std::map<HBITMAP, Pixels> expected = before;
    const bool surfaceLive = GetCurrentObject(hdc, OBJ_BITMAP) != 0;
    int32_t bmWidth = 0, bmHeight = 0;
    const bool bitmapLive = SizeOf(bitmap, bmWidth, bmHeight);
    const bool stock = bitmap == velorin::test::StockBitmap();
    if (bitmapLive && expected.count(bitmap) == 0) {
        FuzzFail("%s: a live bitmap not made here", text);
    }

    const Plan plan = PlanRows(call.header, call.start, call.lines, bmWidth, bmHeight);
    Rows rows;
    if (!call.nullRows && !MakeRows(plan, rng, rows)) {
        return;
    }
    // The header in memory of its own, exactly one BITMAPINFO long.
    auto info = std::make_unique<BITMAPINFO>();
    std::memset(info.get(), 0xA5, sizeof(BITMAPINFO));
    info->bmiHeader = call.header;
    const BITMAPINFO headerBefore = *info;

    // The answer and the caller's rows as they must come out.
    int32_t answer = 0;
    std::vector<uint8_t> rowsAfter = rows.before;
    BITMAPINFO headerAfter = headerBefore;
    // SetDIBits takes no colours from the surface, so does not need one.
    const bool usable = (surfaceLive || call.set) && bitmapLive;
    if (!call.set && usable && call.header.biSize >= 40 && call.nullRows) {
        BITMAPINFOHEADER &h = headerAfter.bmiHeader;
        const uint64_t bytes = uint64_t(bmWidth) * uint64_t(bmHeight) * 4;
        h.biWidth = bmWidth;
        h.biHeight = call.header.biHeight < 0 ? -bmHeight : bmHeight;
        h.biPlanes = 1;
        h.biBitCount = 32;
        h.biCompression = BI_RGB;
        h.biSizeImage = bytes > UINT32_MAX ? 0 : uint32_t(bytes);
        answer = 1;
    } else if (usable && !call.nullRows && plan.layoutValid && !(call.set && stock)) {
        answer = int32_t(plan.copied);
        Pixels &pixels = expected[bitmap];
        for (int64_t i = 0; i < plan.copied; ++i) {
            const int64_t m = plan.firstCopied + i;
            const size_t offset = size_t(m - int64_t(call.start)) * size_t(plan.stride);
            uint32_t *row = pixels.words.data() + size_t(BitmapRow(plan, m)) * size_t(bmWidth);
            if (call.set) {
                std::memcpy(row, rows.before.data() + offset, size_t(plan.columns) * 4);
            } else {
                std::memcpy(rowsAfter.data() + offset, row, size_t(plan.columns) * 4);
            }
        }
    }

    const uint32_t live = PlatformLiveObjectCount();
    void *bits = call.nullRows ? nullptr : rows.bytes.get();
    const int32_t actual =
        call.set ? SetDIBits(hdc, bitmap, call.start, call.lines, bits, info.get(), DIB_RGB_COLORS)
                 : GetDIBits(hdc, bitmap, call.start, call.lines, bits, info.get(), DIB_RGB_COLORS);
    if (PlatformLiveObjectCount() != live) {
        FuzzFail("%s: %u platform objects alive after the call, %u before", text,
                 PlatformLiveObjectCount(), live);
    }
    if (actual != answer) {
        FuzzFail("%s answered %d, expected %d", text, actual, answer);
    }
    if (answer == 1 && call.nullRows) {
        // Filling the header sets its size and format; what it does with the
        // resolution and colour-count fields is not promised.
        BITMAPINFOHEADER &h = headerAfter.bmiHeader;
        h.biXPelsPerMeter = info->bmiHeader.biXPelsPerMeter;
        h.biYPelsPerMeter = info->bmiHeader.biYPelsPerMeter;
        h.biClrUsed = info->bmiHeader.biClrUsed;
        h.biClrImportant = info->bmiHeader.biClrImportant;
    }
    if (std::memcmp(info.get(), &headerAfter, sizeof(BITMAPINFO)) != 0) {
        const BITMAPINFOHEADER &h = info->bmiHeader;
        FuzzFail("%s left the header as size %u %dx%d planes %u bits %u compression %u image %u",
                 text, h.biSize, h.biWidth, h.biHeight, h.biPlanes, h.biBitCount, h.biCompression,
                 h.biSizeImage);
    }
    if (rows.size > 0 && std::memcmp(rows.bytes.get(), rowsAfter.data(), rows.size) != 0) {
        for (size_t i = 0; i < rows.size; ++i) {
            if (rows.bytes[i] != rowsAfter[i]) {
                FuzzFail("%s: byte %zu of the caller's %zu is %02x, expected %02x (was %02x)", text,
                         i, rows.size, rows.bytes[i], rowsAfter[i], rows.before[i]);
            }
        }
    }
    for (const auto &[handle, want] : expected) {
        int32_t w = 0, h = 0;
        if (!SizeOf(handle, w, h) || w != want.width || h != want.height) {
            FuzzFail("%s: bitmap %#x changed size", text, handle);
        }
        const Words now = velorin::test::ReadBitmap(objects.helper(), handle, w, h);
        if (now == want.words) {
            continue;
        }
        for (size_t k = 0; k < now.size(); ++k) {
            if (now[k] != want.words[k]) {
                FuzzFail("%s: bitmap %#x (%dx%d) pixel %zu,%zu is %08x, expected %08x (was %08x)",
                         text, handle, w, h, k % size_t(w), k / size_t(w), now[k], want.words[k],
                         before.at(handle).words[k]);
            }
        }
    }
    if (call.set && answer > 0) {
        CheckThroughGetPixel(objects, bitmap, expected[bitmap], text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    SplitMix rng(in.U64());
    PlatformObjects objects;
    const HBITMAP bitmap = MakeBitmap(in, objects, rng);
    const HDC hdc = MakeSurface(in, objects);
    for (int i = 0; i < kMaxCalls && !in.Empty(); ++i) {
        RunCall(in, hdc, bitmap, objects, rng);
    }
    return 0;
}
