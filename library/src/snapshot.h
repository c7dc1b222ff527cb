// Pixel snapshots: a surface's whole bitmap copied into one block of
// 32-bit words (blue, green, red, fourth byte in memory), top row first,
// W words a row and nothing between rows.
#ifndef VELORIN_SNAPSHOT_H
#define VELORIN_SNAPSHOT_H

#include <velorin/velorin.h>

#include <cstdint>

namespace velorin {

struct PixelSnapshot {
    uint32_t *words = nullptr;  // a fixed global memory block, or null
    int32_t width = 0;
    int32_t height = 0;
};

// A snapshot's block as the drawing interface's row transfers take it:
// 32-bit uncompressed rows, top row first (negative height).  The byte
// count must fit 32 bits.
inline BITMAPINFO TopDownRows(int32_t width, int32_t height)
{
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    format.bmiHeader.biWidth = width;
    format.bmiHeader.biHeight = -height;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    format.bmiHeader.biSizeImage = uint32_t(width) * uint32_t(height) * 4u;
    return format;
}

// Copies the bitmap selected into surface.  On failure (no bitmap, a size
// whose byte count does not fit 32 bits, no memory, a refused copy) the
// result holds no block and nothing acquired is left behind.  When record
// is given it receives the bitmap's record.
PixelSnapshot SnapshotSurface(HDC surface, BITMAP *record);

// Copies the snapshot over the surface's whole bitmap.  Writes nothing when
// the bitmap is no longer the size the snapshot was taken at.
void WriteBackSnapshot(const PixelSnapshot &snapshot, HDC surface);

// Releases the snapshot's block; the snapshot holds none afterwards.
void FreeSnapshot(PixelSnapshot &snapshot);

// Frees its snapshot when it goes out of scope.
class OwnedSnapshot {
public:
    explicit OwnedSnapshot(PixelSnapshot snapshot) : snapshot_(snapshot) {}
    ~OwnedSnapshot() { FreeSnapshot(snapshot_); }
    OwnedSnapshot(const OwnedSnapshot &) = delete;
    OwnedSnapshot &operator=(const OwnedSnapshot &) = delete;

    explicit operator bool() const { return snapshot_.words != nullptr; }
    const PixelSnapshot &Get() const { return snapshot_; }

private:
    PixelSnapshot snapshot_;
};

}  // namespace velorin

#endif
