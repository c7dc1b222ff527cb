#include "snapshot.h"

#include <limits>

#include "surface_bounds.h"

namespace velorin {
namespace {

// Scoped platform objects, so that every early return releases what was
// made.  Declared in the order of making, they are released bitmap first,
// then the memory surface.
class ScopedMemorySurface {
public:
    explicit ScopedMemorySurface(HDC compatibleWith) : hdc_(CreateCompatibleDC(compatibleWith)) {}
    ~ScopedMemorySurface()
    {
        if (hdc_ != 0) {
            DeleteDC(hdc_);
        }
    }
    ScopedMemorySurface(const ScopedMemorySurface &) = delete;
    ScopedMemorySurface &operator=(const ScopedMemorySurface &) = delete;
    HDC Get() const { return hdc_; }

private:
    HDC hdc_;
};

class ScopedBitmap {
public:
    ScopedBitmap(HDC compatibleWith, int32_t width, int32_t height)
        : bitmap_(CreateCompatibleBitmap(compatibleWith, width, height))
    {
    }
    ~ScopedBitmap()
    {
        if (bitmap_ != 0) {
            DeleteObject(bitmap_);
        }
    }
    ScopedBitmap(const ScopedBitmap &) = delete;
    ScopedBitmap &operator=(const ScopedBitmap &) = delete;
    HBITMAP Get() const { return bitmap_; }

private:
    HBITMAP bitmap_;
};

// Selects a bitmap for the life of the scope and puts the previous one back.
class ScopedSelection {
public:
    ScopedSelection(HDC hdc, HBITMAP bitmap) : hdc_(hdc), previous_(SelectObject(hdc, bitmap)) {}
    ~ScopedSelection()
    {
        if (previous_ != 0) {
            SelectObject(hdc_, previous_);
        }
    }
    ScopedSelection(const ScopedSelection &) = delete;
    ScopedSelection &operator=(const ScopedSelection &) = delete;
    explicit operator bool() const { return previous_ != 0; }

private:
    HDC hdc_;
    HGDIOBJ previous_;
};

// The block and biSizeImage are 32-bit sizes.
bool FitsSnapshot(const BITMAP &record)
{
    if (record.bmWidth <= 0 || record.bmHeight <= 0) {
        return false;
    }
    const uint64_t bytes = uint64_t(record.bmWidth) * uint64_t(record.bmHeight) * 4u;
    return bytes <= std::numeric_limits<uint32_t>::max();
}

// Copies the surface's area (0,0)-(W,H) into a new bitmap that is selected
// into nothing afterwards, ready for conversion.
bool CopySurfaceInto(HDC surface, HDC memory, HBITMAP bitmap, const BITMAP &record)
{
    const ScopedSelection selection(memory, bitmap);
    return selection &&
           BitBlt(memory, 0, 0, record.bmWidth, record.bmHeight, surface, 0, 0, SRCCOPY) != 0;
}

}  // namespace

PixelSnapshot SnapshotSurface(HDC surface, BITMAP *record)
{
    BITMAP selected{};
    if (!ReadSelectedBitmap(surface, selected) || !FitsSnapshot(selected)) {
        return {};
    }
    const int32_t width = selected.bmWidth, height = selected.bmHeight;
    BITMAPINFO format = PlatformTopDownRows(width, height);

    const ScopedMemorySurface memory(surface);
    const ScopedBitmap copy(surface, width, height);
    if (memory.Get() == 0 || copy.Get() == 0 ||
        !CopySurfaceInto(surface, memory.Get(), copy.Get(), selected)) {
        return {};
    }
    auto *words = static_cast<uint32_t *>(GlobalAlloc(GMEM_FIXED, format.bmiHeader.biSizeImage));
    if (words == nullptr) {
        return {};
    }
    PixelSnapshot snapshot{words, width, height};
    if (GetDIBits(memory.Get(), copy.Get(), 0, uint32_t(height), words, &format, DIB_RGB_COLORS) !=
        height) {
        FreeSnapshot(snapshot);
        return {};
    }
    if (record != nullptr) {
        *record = selected;
    }
    return snapshot;
}

void WriteBackSnapshot(const PixelSnapshot &snapshot, HDC surface)
{
    BITMAP selected{};
    if (snapshot.words == nullptr || !ReadSelectedBitmap(surface, selected) ||
        selected.bmWidth != snapshot.width || selected.bmHeight != snapshot.height) {
        return;
    }
    const BITMAPINFO format = PlatformTopDownRows(snapshot.width, snapshot.height);
    const ScopedMemorySurface memory(surface);
    const ScopedBitmap copy(surface, snapshot.width, snapshot.height);
    if (memory.Get() == 0 || copy.Get() == 0) {
        return;
    }
    // Converted while the bitmap is selected into nothing.
    if (SetDIBits(memory.Get(), copy.Get(), 0, uint32_t(snapshot.height), snapshot.words, &format,
                  DIB_RGB_COLORS) != snapshot.height) {
        return;
    }
    const ScopedSelection selection(memory.Get(), copy.Get());
    if (selection) {
        BitBlt(surface, 0, 0, snapshot.width, snapshot.height, memory.Get(), 0, 0, SRCCOPY);
    }
}

void FreeSnapshot(PixelSnapshot &snapshot)
{
    if (snapshot.words != nullptr) {
        GlobalFree(snapshot.words);
    }
    snapshot = {};
}

}  // namespace velorin
