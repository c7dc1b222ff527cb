// GetDIBits / SetDIBits: rows between a bitmap and caller memory laid out
// as an uncompressed 32-bit device-independent bitmap.
#include "bulk_copy.h"
#include "internal.h"

#include <algorithm>
#include <cstring>

using namespace velorin::platform;

namespace {

constexpr uint32_t kHeaderSize = 40;

// The caller's row layout, validated.
struct DibLayout {
    int64_t width;    // pixels a row, > 0
    int64_t rows;     // |biHeight|
    bool topDown;     // biHeight < 0
    uint64_t stride;  // bytes a row; 32-bit rows need no padding
};

bool ReadLayout(const BITMAPINFO *bmi, DibLayout &out)
{
    if (bmi == nullptr) {
        return false;
    }
    const BITMAPINFOHEADER &h = bmi->bmiHeader;
    if (h.biSize < kHeaderSize || h.biPlanes != 1 || h.biBitCount != 32 ||
        h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0) {
        return false;
    }
    const int64_t height = h.biHeight;
    out = {h.biWidth, height < 0 ? -height : height, h.biHeight < 0,
           static_cast<uint64_t>(h.biWidth) * 4};
    return true;
}

// Memory rows [first, first + count) that are to be copied, with `offset`
// the byte offset of memory row `first` in the caller's buffer.
struct RowPlan {
    int64_t first = 0;
    int64_t count = 0;
    size_t offset = 0;
};

// Rows asked for are clamped to the DIB; of those, only rows that map onto
// the bitmap are copied.  Top-down, memory row m is bitmap row m; bottom-up
// it is rows-1-m, so in both cases the copied rows form one run of m.
bool PlanRows(const DibLayout &dib, const Bitmap &bm, UINT start, UINT cLines, RowPlan &plan)
{
    const int64_t askedEnd = std::min<int64_t>(int64_t{start} + cLines, dib.rows);
    const int64_t askedRows = std::max<int64_t>(askedEnd - int64_t{start}, 0);
    // The caller's buffer holds askedRows rows; if that cannot be addressed
    // the request is nonsense.
    uint64_t bufferBytes = 0;
    if (__builtin_mul_overflow(static_cast<uint64_t>(askedRows), dib.stride, &bufferBytes) ||
        bufferBytes > SIZE_MAX) {
        return false;
    }
    const int64_t lo =
        dib.topDown ? int64_t{start} : std::max<int64_t>(start, dib.rows - int64_t{bm.height});
    const int64_t hi = dib.topDown ? std::min<int64_t>(askedEnd, bm.height) : askedEnd;
    if (hi <= lo) {
        return true;
    }
    plan.first = lo;
    plan.count = hi - lo;
    plan.offset = static_cast<size_t>(lo - int64_t{start}) * static_cast<size_t>(dib.stride);
    return true;
}

int64_t BitmapRow(const DibLayout &dib, int64_t memoryRow)
{
    return dib.topDown ? memoryRow : dib.rows - 1 - memoryRow;
}

// Visits each copied row as (row index in the bitmap, byte offset in the
// caller's buffer, byte count), merging the whole run into one call when
// the rows are contiguous on both sides.
template <typename CopyFn>
int32_t ForEachRow(const DibLayout &dib, const Bitmap &bm, const RowPlan &plan, CopyFn copy)
{
    if (plan.count == 0) {
        return 0;
    }
    const int64_t columns = std::min<int64_t>(dib.width, bm.width);
    const size_t rowBytes = static_cast<size_t>(columns) * sizeof(uint32_t);
    if (dib.topDown && dib.width == bm.width) {
        copy(plan.first, plan.offset, rowBytes * static_cast<size_t>(plan.count));
    } else {
        for (int64_t i = 0; i < plan.count; ++i) {
            copy(BitmapRow(dib, plan.first + i),
                 plan.offset + static_cast<size_t>(i) * static_cast<size_t>(dib.stride), rowBytes);
        }
    }
    return static_cast<int32_t>(plan.count);
}

// Every pixel of the bitmap is among those copied.
bool CoversWhole(const DibLayout &dib, const Bitmap &bm, const RowPlan &plan)
{
    return plan.count == bm.height && dib.width >= bm.width;
}

void FillHeader(BITMAPINFOHEADER &h, const Bitmap &bm)
{
    // Keep the row order the caller asked for; with none given, bottom-up,
    // the order a non-negative biHeight means everywhere else.
    const int32_t height = h.biHeight < 0 ? -bm.height : bm.height;
    const uint64_t bytes = static_cast<uint64_t>(bm.width) * 4 * static_cast<uint64_t>(bm.height);
    h.biWidth = bm.width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = 32;
    h.biCompression = BI_RGB;
    // 0 is the conventional "work it out" value for uncompressed images and
    // is what a size beyond 32 bits gets.
    h.biSizeImage = bytes > UINT32_MAX ? 0 : static_cast<uint32_t>(bytes);
    h.biXPelsPerMeter = 0;
    h.biYPelsPerMeter = 0;
    h.biClrUsed = 0;
    h.biClrImportant = 0;
}

}  // namespace

extern "C" {

VELORIN_PLATFORM_API int32_t GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, void *bits,
                                       BITMAPINFO *bmi,
                                       UINT /*usage: 32-bit rows have no colour table*/)
{
    if (!SurfaceRef(hdc)) {
        return 0;
    }
    const BitmapRef bitmap(hbm);
    if (!bitmap || bmi == nullptr || bmi->bmiHeader.biSize < kHeaderSize) {
        return 0;
    }
    if (bits == nullptr) {
        FillHeader(bmi->bmiHeader, *bitmap);
        return 1;
    }
    DibLayout dib{};
    RowPlan plan;
    if (!ReadLayout(bmi, dib) || !PlanRows(dib, *bitmap, start, cLines, plan)) {
        return 0;
    }
    auto *out = static_cast<unsigned char *>(bits);
    const uint32_t *words = ReadableWords(*bitmap);
    const int32_t width = bitmap->width;
    return ForEachRow(dib, *bitmap, plan, [&](int64_t row, size_t offset, size_t n) {
        if (words == nullptr) {
            std::memset(out + offset, 0, n);
        } else {
            BulkCopy(out + offset, RowOf(words, width, row), n);
        }
    });
}

VELORIN_PLATFORM_API int32_t SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines,
                                       const void *bits, const BITMAPINFO *bmi,
                                       UINT /*usage: as GetDIBits*/)
{
    // The surface would give a palette's colours, and rows of 32 bits have
    // none: like the system's, this entry then ignores it.
    (void)hdc;
    const BitmapRef bitmap(hbm);
    DibLayout dib{};
    RowPlan plan;
    if (!bitmap || bitmap->stock || bits == nullptr || !ReadLayout(bmi, dib) ||
        !PlanRows(dib, *bitmap, start, cLines, plan)) {
        return 0;
    }
    if (plan.count == 0) {
        return 0;
    }
    PixelWrite write(bitmap, 1, CoversWhole(dib, *bitmap, plan) ? Coverage::Every : Coverage::Part);
    uint32_t *const words = write.Words();
    if (words == nullptr) {
        return 0;
    }
    const auto *in = static_cast<const unsigned char *>(bits);
    const int32_t width = bitmap->width;
    const int32_t rows = ForEachRow(dib, *bitmap, plan, [&](int64_t row, size_t offset, size_t n) {
        BulkCopy(RowOf(words, width, row), in + offset, n);
    });
    write.Commit();
    return rows;
}

}  // extern "C"
