// Pixel access and straight copies between surfaces.
#include "internal.h"

#include <algorithm>
#include <cstring>

using namespace velorin::platform;

namespace {

// Colour values carry red in the low byte, pixel words carry blue there:
// swapping lanes 0 and 2 converts either way (and clears lane 3).
constexpr uint32_t SwapRedBlue(uint32_t v)
{
    return ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu);
}

// One axis of a copy after clipping to both bitmaps.
struct Span {
    int64_t dst;
    int64_t src;
    int64_t len;
};

// Everything is int64 because origins and extents may each be near ±2^31.
Span ClipAxis(int64_t dst, int64_t src, int64_t len, int64_t dstLimit, int64_t srcLimit)
{
    const int64_t lead = std::max({int64_t{0}, -dst, -src});
    dst += lead;
    src += lead;
    len = std::min({len - lead, dstLimit - dst, srcLimit - src});
    return {dst, src, std::max<int64_t>(len, 0)};
}

// The pixels of one side of a copy: base words and row length.
struct Plane {
    const uint32_t *words;  // null: every pixel reads as 0
    int32_t width;
};

void CopyArea(uint32_t *dst, int32_t dstWidth, Plane src, Span xs, Span ys)
{
    const size_t rowBytes = static_cast<size_t>(xs.len) * sizeof(uint32_t);
    if (src.words == nullptr) {
        for (int64_t i = 0; i < ys.len; ++i) {
            std::memset(RowOf(dst, dstWidth, ys.dst + i) + xs.dst, 0, rowBytes);
        }
        return;
    }
    // Whole rows on both sides: the area is one contiguous block.  memmove
    // also covers a bitmap copied onto itself.
    if (xs.len == dstWidth && xs.len == src.width) {
        std::memmove(RowOf(dst, dstWidth, ys.dst), RowOf(src.words, src.width, ys.src),
                     rowBytes * static_cast<size_t>(ys.len));
        return;
    }
    if (dst != src.words) {
        for (int64_t i = 0; i < ys.len; ++i) {
            std::memcpy(RowOf(dst, dstWidth, ys.dst + i) + xs.dst,
                        RowOf(src.words, src.width, ys.src + i) + xs.src, rowBytes);
        }
        return;
    }
    // Same pixels: moving down, copy the bottom row first so no source row
    // is overwritten before it is read; memmove handles overlap within a row.
    const bool bottomUp = ys.dst > ys.src;
    for (int64_t k = 0; k < ys.len; ++k) {
        const int64_t i = bottomUp ? ys.len - 1 - k : k;
        std::memmove(RowOf(dst, dstWidth, ys.dst + i) + xs.dst,
                     RowOf(src.words, src.width, ys.src + i) + xs.src, rowBytes);
    }
}

bool CoversWhole(const Bitmap &bm, Span xs, Span ys)
{
    return xs.dst == 0 && ys.dst == 0 && xs.len == bm.width && ys.len == bm.height;
}

}  // namespace

extern "C" {

VELORIN_PLATFORM_API COLORREF GetPixel(HDC hdc, int32_t x, int32_t y)
{
    const BitmapRef bitmap = SelectedBitmap(hdc);
    if (!bitmap || !bitmap->Contains(x, y)) {
        return CLR_INVALID;
    }
    const uint32_t *words = ReadableWords(*bitmap);
    return words ? SwapRedBlue(RowOf(words, bitmap->width, y)[x]) : 0;
}

VELORIN_PLATFORM_API BOOL SetPixelV(HDC hdc, int32_t x, int32_t y, COLORREF color)
{
    const BitmapRef bitmap = SelectedBitmap(hdc);
    if (!bitmap || bitmap->stock || !bitmap->Contains(x, y)) {
        return 0;
    }
    // Usually three loads and the store; a shared or not yet cleared bitmap
    // takes the slow path once.
    if (uint32_t *words = OwnWords(*bitmap)) {
        RowOf(words, bitmap->width, y)[x] = SwapRedBlue(color);
        return 1;
    }
    const PixelWrite write(bitmap, 1, Coverage::Part);
    if (write.Words() == nullptr) {
        return 0;
    }
    RowOf(write.Words(), bitmap->width, y)[x] = SwapRedBlue(color);
    return 1;
}

VELORIN_PLATFORM_API BOOL BitBlt(HDC hdcDest, int32_t x, int32_t y, int32_t cx, int32_t cy,
                                 HDC hdcSrc, int32_t x1, int32_t y1, DWORD rop)
{
    if (rop != SRCCOPY || cx < 0 || cy < 0) {
        return 0;
    }
    const BitmapRef dst = SelectedBitmap(hdcDest);
    const BitmapRef src = SelectedBitmap(hdcSrc);
    if (!dst || !src) {
        return 0;
    }
    // The stock bitmap is shared by every new surface; it never changes.
    if (dst->stock) {
        return 1;
    }
    const Span xs = ClipAxis(x, x1, cx, dst->width, src->width);
    const Span ys = ClipAxis(y, y1, cy, dst->height, src->height);
    if (xs.len <= 0 || ys.len <= 0) {
        return 1;
    }
    const bool sameBitmap = &*dst == &*src;
    const bool whole = CoversWhole(*dst, xs, ys);
    if (whole && sameBitmap) {
        return 1;  // every pixel onto itself
    }
    // One whole bitmap onto another of its size: share, do not copy.  (The
    // stock bitmap's pixel lives in static memory and is never shared.)
    if (whole && xs.src == 0 && ys.src == 0 && src->width == dst->width &&
        src->height == dst->height && !src->stock) {
        ShareStore(dst, *src);
        return 1;
    }
    // The destination first: making it private may give it new pixels, and
    // when it is also the source those are the ones to read.
    PixelWrite write(dst, sameBitmap ? 2 : 1, whole ? Coverage::Every : Coverage::Part);
    if (write.Words() == nullptr) {
        return 0;
    }
    CopyArea(write.Words(), dst->width, {ReadableWords(*src), src->width}, xs, ys);
    write.Commit();
    return 1;
}

}  // extern "C"
