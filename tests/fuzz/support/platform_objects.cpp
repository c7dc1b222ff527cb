/*
 * Windows GDI helpers for fuzz targets. They read which bitmap a surface holds and its size, read
 * and write a bitmap's pixels as one 32-bit word each, and make random words. PlatformObjects
 * keeps every surface and bitmap it makes, deletes them when it is destroyed, and fails the run if
 * the count of live platform objects then differs from the count at its construction. The
 * constructor's first surface is the one its comment calls the helper.
 */
#include "platform_objects.h"

#include <memory>

namespace velorin::test {

SurfaceView ViewSurface(HDC hdc)
{
    SurfaceView view;
    view.bitmap = GetCurrentObject(hdc, OBJ_BITMAP);
    BITMAP record{};
    // A missing bitmap, or a record shorter than a whole BITMAP, gives a default view with valid
    // unset.
    if (view.bitmap == 0 ||
        GetObjectA(view.bitmap, int32_t(sizeof record), &record) != int32_t(sizeof record)) {
        return {};
    }
    view.valid = true;
    view.width = record.bmWidth;
    view.height = record.bmHeight;
    // A surface that never had a bitmap selected into it still holds the stock bitmap it was made
    // with.
    view.stock = view.bitmap == StockBitmap();
    return view;
}

HBITMAP StockBitmap()
{
    // Worked out once, on the first call. Deleting the surface leaves the stock bitmap it held
    // alive.
    static const HBITMAP stock = [] {
        const HDC hdc = CreateCompatibleDC(0);
        const HBITMAP bitmap = GetCurrentObject(hdc, OBJ_BITMAP);
        DeleteDC(hdc);
        return bitmap;
    }();
    return stock;
}

Words ReadBitmap(HDC anySurface, HBITMAP bitmap, int32_t width, int32_t height)
{
    // Read into memory that is not cleared first: a cleared vector costs more
    // than the read itself on the largest bitmaps.
    const size_t count = size_t(width) * size_t(height);
    const std::unique_ptr<uint32_t[]> words(new uint32_t[count]);
    BITMAPINFO info = PlatformTopDownRows(width, height);
    // GetDIBits returns the count of rows it copied, so anything but the full height is a failure.
    if (GetDIBits(anySurface, bitmap, 0, uint32_t(height), words.get(), &info, DIB_RGB_COLORS) !=
        height) {
        FuzzFail("cannot read a %dx%d bitmap", width, height);
    }
    return Words(words.get(), words.get() + count);
}

Words ReadSurface(HDC hdc, const SurfaceView &view)
{
    return ReadBitmap(hdc, view.bitmap, view.width, view.height);
}

void WriteBitmap(HDC anySurface, HBITMAP bitmap, int32_t width, int32_t height, const Words &words)
{
    const BITMAPINFO info = PlatformTopDownRows(width, height);
    if (SetDIBits(anySurface, bitmap, 0, uint32_t(height), words.data(), &info, DIB_RGB_COLORS) !=
        height) {
        FuzzFail("cannot write a %dx%d bitmap", width, height);
    }
}

Words RandomWords(SplitMix &rng, size_t count)
{
    Words words(count);
    for (uint32_t &word : words) {
        word = rng.Word();
    }
    return words;
}

PlatformObjects::PlatformObjects() : liveAtStart_(PlatformLiveObjectCount())
{
    NewSurface();  // the helper
}

PlatformObjects::~PlatformObjects()
{
    // Surfaces first: a bitmap selected into one cannot be deleted.
    for (HDC hdc : surfaces_) {
        DeleteDC(hdc);
    }
    for (HBITMAP bitmap : bitmaps_) {
        DeleteObject(bitmap);
    }
    // Stale handles are never added to the lists, so they are not deleted a second time here.
    const uint32_t live = PlatformLiveObjectCount();
    if (live != liveAtStart_) {
        FuzzFail("%u platform objects alive after the input, %u before", live, liveAtStart_);
    }
}

HDC PlatformObjects::NewSurface()
{
    const HDC hdc = CreateCompatibleDC(0);
    if (hdc == 0) {
        FuzzFail("cannot make a surface");
    }
    surfaces_.push_back(hdc);
    return hdc;
}

HBITMAP PlatformObjects::NewBitmap(int32_t width, int32_t height)
{
    const HBITMAP bitmap = CreateCompatibleBitmap(helper(), width, height);
    if (bitmap == 0) {
        FuzzFail("cannot make a %dx%d bitmap", width, height);
    }
    bitmaps_.push_back(bitmap);
    return bitmap;
}

HDC PlatformObjects::NewSurfaceWithBitmap(int32_t width, int32_t height)
{
    const HDC hdc = NewSurface();
    // Only the surface is checked here; the bitmap is already in bitmaps_, and the destructor
    // deletes it after the surfaces.
    if (SelectObject(hdc, NewBitmap(width, height)) == 0) {
        FuzzFail("cannot select a new bitmap");
    }
    return hdc;
}

HDC PlatformObjects::StaleSurface()
{
    // The handle is returned already deleted, so it names no live object and leaves the live count
    // unchanged.
    const HDC hdc = CreateCompatibleDC(0);
    DeleteDC(hdc);
    return hdc;
}

HBITMAP PlatformObjects::StaleBitmap()
{
    const HBITMAP bitmap = CreateCompatibleBitmap(helper(), 2, 2);
    DeleteObject(bitmap);
    return bitmap;
}

}  // namespace velorin::test
