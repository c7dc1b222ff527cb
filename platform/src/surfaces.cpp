// Pixel access and straight copies between surfaces.
#include "internal.h"

#include <algorithm>
#include <cstring>

using namespace velorin_platform;

namespace {

// Colour values carry red in the low byte, pixel words carry blue there:
// swapping lanes 0 and 2 converts either way (and clears lane 3).
constexpr uint32_t swapRedBlue(uint32_t v)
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
Span clipAxis(int64_t dst, int64_t src, int64_t len, int64_t dstLimit, int64_t srcLimit)
{
    const int64_t lead = std::max({int64_t{0}, -dst, -src});
    dst += lead;
    src += lead;
    len = std::min({len - lead, dstLimit - dst, srcLimit - src});
    return {dst, src, std::max<int64_t>(len, 0)};
}

void copyArea(const Bitmap &dst, const Bitmap &src, Span xs, Span ys)
{
    const size_t rowBytes = static_cast<size_t>(xs.len) * sizeof(uint32_t);
    // Whole rows on both sides: the area is one contiguous block.  memmove
    // also covers a bitmap copied onto itself.
    if (xs.len == dst.width && xs.len == src.width) {
        std::memmove(dst.row(ys.dst), src.row(ys.src), rowBytes * static_cast<size_t>(ys.len));
        return;
    }
    if (&dst != &src) {
        for (int64_t i = 0; i < ys.len; ++i)
            std::memcpy(dst.row(ys.dst + i) + xs.dst, src.row(ys.src + i) + xs.src, rowBytes);
        return;
    }
    // Same bitmap: moving down, copy the bottom row first so no source row
    // is overwritten before it is read; memmove handles overlap within a row.
    const bool bottomUp = ys.dst > ys.src;
    for (int64_t k = 0; k < ys.len; ++k) {
        const int64_t i = bottomUp ? ys.len - 1 - k : k;
        std::memmove(dst.row(ys.dst + i) + xs.dst, src.row(ys.src + i) + xs.src, rowBytes);
    }
}

} // namespace

extern "C" {

PLATFORM_API COLORREF GetPixel(HDC hdc, int32_t x, int32_t y)
{
    const BitmapRef bitmap = selectedBitmap(hdc);
    if (!bitmap || !bitmap->contains(x, y))
        return CLR_INVALID;
    return swapRedBlue(bitmap->row(y)[x]);
}

PLATFORM_API BOOL SetPixelV(HDC hdc, int32_t x, int32_t y, COLORREF color)
{
    const BitmapRef bitmap = selectedBitmap(hdc);
    if (!bitmap || bitmap->stock || !bitmap->contains(x, y))
        return 0;
    bitmap->row(y)[x] = swapRedBlue(color);
    return 1;
}

PLATFORM_API BOOL BitBlt(HDC hdcDest, int32_t x, int32_t y, int32_t cx, int32_t cy, HDC hdcSrc,
                         int32_t x1, int32_t y1, DWORD rop)
{
    if (rop != SRCCOPY || cx < 0 || cy < 0)
        return 0;
    const BitmapRef dst = selectedBitmap(hdcDest);
    const BitmapRef src = selectedBitmap(hdcSrc);
    if (!dst || !src)
        return 0;
    // The stock bitmap is shared by every new surface; it never changes.
    if (dst->stock)
        return 1;
    const Span xs = clipAxis(x, x1, cx, dst->width, src->width);
    const Span ys = clipAxis(y, y1, cy, dst->height, src->height);
    if (xs.len > 0 && ys.len > 0)
        copyArea(*dst, *src, xs, ys);
    return 1;
}

} // extern "C"
