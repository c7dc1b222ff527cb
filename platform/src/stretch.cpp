// StretchBlt: nearest-pixel scaling with mirroring and clipping.
//
// Work is bounded by the destination pixels that lie inside the destination
// bitmap, never by the extents, which may be close to 2^31.
#include "internal.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

using namespace velorin::platform;

namespace {

// For one axis: the first visible destination coordinate and, for each
// visible destination pixel, its source coordinate (-1: outside the source).
struct AxisMap {
    int64_t dstFirst = 0;
    std::vector<int32_t> source;
    bool allInside = true;
};

// A rectangle with origin o and extent e covers [o, o+e) for e > 0 and
// (o+e, o] for e < 0: a negative extent keeps the origin's own pixel and
// runs back from it, as the system's StretchBlt does (a mirror of 6 pixels
// onto a 6-pixel bitmap has its origin at 5, not at 6).
int64_t SpanStart(int64_t origin, int64_t extent)
{
    return extent > 0 ? origin : origin + extent + 1;
}

// Destination offset i (after mirroring i') takes source offset
// floor(i' * |sExt| / |dExt|).  i' < 2^31 and |sExt| <= 2^31, so the
// product stays below 2^62.
AxisMap MapAxis(int64_t dOrigin, int64_t dExt, int64_t sOrigin, int64_t sExt, int64_t dLimit,
                int64_t sLimit)
{
    const int64_t dAbs = dExt < 0 ? -dExt : dExt;
    const int64_t sAbs = sExt < 0 ? -sExt : sExt;
    const int64_t dStart = SpanStart(dOrigin, dExt);
    const int64_t sStart = SpanStart(sOrigin, sExt);
    const bool mirror = (dExt < 0) != (sExt < 0);
    const int64_t first = std::max<int64_t>(0, -dStart);
    const int64_t last = std::min<int64_t>(dAbs, dLimit - dStart);
    AxisMap map;
    map.dstFirst = dStart + first;
    if (last <= first) {
        return map;
    }
    map.source.reserve(static_cast<size_t>(last - first));
    for (int64_t i = first; i < last; ++i) {
        const int64_t k = mirror ? dAbs - 1 - i : i;
        const int64_t s = sStart + k * sAbs / dAbs;
        const bool inside = s >= 0 && s < sLimit;
        map.allInside = map.allInside && inside;
        map.source.push_back(inside ? static_cast<int32_t>(s) : -1);
    }
    return map;
}

// Where source rows are read from: the bitmap itself, or a copy of the rows
// needed when source and destination are the same pixels.  Null base: every
// source pixel reads as 0.
struct SourceRows {
    const uint32_t *base;
    int64_t firstRow;
    int64_t stride;
    std::vector<uint32_t> copy;

    const uint32_t *Row(int64_t y) const
    {
        return base + static_cast<size_t>(y - firstRow) * static_cast<size_t>(stride);
    }
};

SourceRows CopySourceRows(const uint32_t *words, int32_t width, bool aliased,
                          const std::vector<int32_t> &rows)
{
    SourceRows out{words, 0, width, {}};
    if (!aliased || words == nullptr) {
        return out;
    }
    int64_t lo = INT64_MAX;
    int64_t hi = -1;
    for (int32_t r : rows) {
        if (r >= 0) {
            lo = std::min<int64_t>(lo, r);
            hi = std::max<int64_t>(hi, r);
        }
    }
    if (hi < 0) {
        return out;
    }
    out.copy.assign(RowOf(words, width, lo), RowOf(words, width, hi + 1));
    out.base = out.copy.data();
    out.firstRow = lo;
    return out;
}

void DrawRow(uint32_t *dstRow, const uint32_t *srcRow, const AxisMap &cols)
{
    const size_t n = cols.source.size();
    if (srcRow == nullptr) {
        for (size_t k = 0; k < n; ++k) {
            if (cols.source[k] >= 0) {
                dstRow[k] = 0;
            }
        }
        return;
    }
    for (size_t k = 0; k < n; ++k) {
        const int32_t s = cols.source[k];
        if (s >= 0) {
            dstRow[k] = srcRow[s];
        }
    }
}

void Stretch(uint32_t *dst, int32_t dstWidth, const uint32_t *src, int32_t srcWidth,
             const AxisMap &cols, const AxisMap &rows)
{
    const SourceRows source = CopySourceRows(src, srcWidth, dst == src, rows.source);
    const size_t rowBytes = cols.source.size() * sizeof(uint32_t);
    const uint32_t *previous = nullptr;  // last destination row drawn
    int32_t previousSource = -1;
    for (size_t j = 0; j < rows.source.size(); ++j) {
        const int32_t s = rows.source[j];
        uint32_t *out =
            RowOf(dst, dstWidth, rows.dstFirst + static_cast<int64_t>(j)) + cols.dstFirst;
        if (s < 0) {
            previous = nullptr;
            continue;
        }
        // Enlarging repeats source rows; a fully drawn row can be copied.
        if (previous && s == previousSource && cols.allInside) {
            std::memcpy(out, previous, rowBytes);
        } else {
            DrawRow(out, source.base ? source.Row(s) : nullptr, cols);
        }
        previous = out;
        previousSource = s;
    }
}

// Every destination pixel gets a source pixel.
bool CoversWhole(const Bitmap &dst, const AxisMap &cols, const AxisMap &rows)
{
    return cols.dstFirst == 0 && rows.dstFirst == 0 && cols.allInside && rows.allInside &&
           cols.source.size() == static_cast<size_t>(dst.width) &&
           rows.source.size() == static_cast<size_t>(dst.height);
}

BOOL StretchChecked(HDC hdcDest, int32_t xDest, int32_t yDest, int32_t wDest, int32_t hDest,
                    HDC hdcSrc, int32_t xSrc, int32_t ySrc, int32_t wSrc, int32_t hSrc, DWORD rop)
{
    if (rop != SRCCOPY) {
        return 0;
    }
    const BitmapRef dst = SelectedBitmap(hdcDest);
    const BitmapRef src = SelectedBitmap(hdcSrc);
    if (!dst || !src) {
        return 0;
    }
    // Nothing asked for, or nothing to take it from: nothing is drawn, and
    // that is no failure (the system answers the same).
    if (wDest == 0 || hDest == 0 || wSrc == 0 || hSrc == 0) {
        return 1;
    }
    if (dst->stock) {
        return 1;
    }
    const AxisMap cols = MapAxis(xDest, wDest, xSrc, wSrc, dst->width, src->width);
    const AxisMap rows = MapAxis(yDest, hDest, ySrc, hSrc, dst->height, src->height);
    if (cols.source.empty() || rows.source.empty()) {
        return 1;
    }
    const bool sameBitmap = &*dst == &*src;
    // The destination first: when it is also the source, the pixels made
    // private for writing are the ones to read.
    PixelWrite write(
        dst, sameBitmap ? 2 : 1,
        !sameBitmap && CoversWhole(*dst, cols, rows) ? Coverage::Every : Coverage::Part);
    if (write.Words() == nullptr) {
        return 0;
    }
    Stretch(write.Words(), dst->width, ReadableWords(*src), src->width, cols, rows);
    write.Commit();
    return 1;
}

}  // namespace

extern "C" VELORIN_PLATFORM_API BOOL StretchBlt(HDC hdcDest, int32_t xDest, int32_t yDest,
                                                int32_t wDest, int32_t hDest, HDC hdcSrc,
                                                int32_t xSrc, int32_t ySrc, int32_t wSrc,
                                                int32_t hSrc, DWORD rop)
{
    try {
        return StretchChecked(hdcDest, xDest, yDest, wDest, hDest, hdcSrc, xSrc, ySrc, wSrc, hSrc,
                              rop);
    } catch (...) {
        // Only the column/row maps or the aliasing copy can throw (out of
        // memory); the interface reports that as failure, as it does a
        // shared destination that cannot get pixels of its own.
        return 0;
    }
}
