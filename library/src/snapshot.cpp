#include "snapshot.h"

#include <limits>

#include "surface_bounds.h"

namespace velorin {
namespace {

// A platform object released by `release` when the scope ends, so that
// every early return gives back what was made; 0 means none was made.
// Declared in the order of making, objects are released in the reverse.
template <class Handle, class Release>
class Scoped {
public:
    Scoped(Handle handle, Release release) : handle_(handle), release_(release) {}
    ~Scoped()
    {
        if (handle_ != 0) {
            release_(handle_);
        }
    }
    Scoped(const Scoped &) = delete;
    Scoped &operator=(const Scoped &) = delete;
    Handle Get() const { return handle_; }

private:
    Handle handle_;
    Release release_;
};

// Selects a bitmap into a memory surface until the scope ends, then puts
// back the bitmap it replaced; holds 0 when the selection failed.
auto ScopedSelection(HDC memory, HBITMAP bitmap)
{
    return Scoped(SelectObject(memory, bitmap),
                  [memory](HGDIOBJ previous) { SelectObject(memory, previous); });
}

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
    const auto selection = ScopedSelection(memory, bitmap);
    return selection.Get() != 0 &&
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
    BITMAPINFO format = TopDownRows(width, height);

    const Scoped memory(CreateCompatibleDC(surface), DeleteDC);
    const Scoped copy(CreateCompatibleBitmap(surface, width, height), DeleteObject);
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
    const BITMAPINFO format = TopDownRows(snapshot.width, snapshot.height);
    const Scoped memory(CreateCompatibleDC(surface), DeleteDC);
    const Scoped copy(CreateCompatibleBitmap(surface, snapshot.width, snapshot.height),
                      DeleteObject);
    if (memory.Get() == 0 || copy.Get() == 0) {
        return;
    }
    // Converted while the bitmap is selected into nothing.
    if (SetDIBits(memory.Get(), copy.Get(), 0, uint32_t(snapshot.height), snapshot.words, &format,
                  DIB_RGB_COLORS) != snapshot.height) {
        return;
    }
    const auto selection = ScopedSelection(memory.Get(), copy.Get());
    if (selection.Get() != 0) {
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
