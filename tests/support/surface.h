// Test surfaces on either drawing interface: our platform layer on Linux,
// the system's own (gdi32) on Windows.  A memory surface with its own
// bitmap of a given kind selected, and 32-bit words (0x00RRGGBB, top row
// first) in and out through SetDIBits and GetDIBits, which convert from and
// to the bitmap's own format.  Colour images (red in the low byte) go in
// and out pixel by pixel instead, through SetPixelV and GetPixel.
#ifndef VELORIN_TESTS_SURFACE_H
#define VELORIN_TESTS_SURFACE_H

#if defined(_WIN32)
#include <windows.h>
#else
#include <velorin/platform.h>
#endif

#include <cstdint>
#include <string>
#include <vector>

namespace velorin::test {

using Words = std::vector<uint32_t>;

// Our platform layer has one pixel format, the screen's; only the first
// kind exists there.
enum class Kind {
    ScreenCompatible,  // a compatible bitmap of the screen: the device's format
    DibSection32,      // CreateDIBSection, 32 bits a pixel
    DibSection24,      // 24 bits a pixel
    DibSection16,      // 16 bits a pixel, 5 each for red, green and blue
    DibSection8,       // 8 bits a pixel, a colour table of 256 greys
    Monochrome,        // CreateBitmap(W, H, 1, 1): black and white
};

std::string KindName(Kind kind);

// Whether the kind keeps every 24-bit colour as it was written.
bool KeepsEveryColour(Kind kind);

// The header of 32-bit uncompressed rows, top row first.
BITMAPINFO TopDownWords(int32_t width, int32_t height);

// A bitmap in the screen's format, selected nowhere, or none.
HBITMAP ScreenCompatibleBitmap(int32_t width, int32_t height);

class Surface {
public:
    Surface(int32_t width, int32_t height) : Surface(Kind::ScreenCompatible, width, height) {}
    Surface(int32_t width, int32_t height, const Words &words)
        : Surface(Kind::ScreenCompatible, width, height, words)
    {
    }
    Surface(Kind kind, int32_t width, int32_t height);
    Surface(Kind kind, int32_t width, int32_t height, const Words &words);
    ~Surface();
    Surface(const Surface &) = delete;
    Surface &operator=(const Surface &) = delete;

    HDC Hdc() const { return hdc_; }
    HBITMAP Bitmap() const { return bitmap_; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }

    void Write(const Words &words);  // top row first, width words a row
    // Rows [first, first + count) from words, top row first.
    void WriteRows(int32_t first, int32_t count, const uint32_t *words);
    Words Read() const;

private:
    int32_t width_;
    int32_t height_;
    HDC hdc_{};
    HBITMAP bitmap_{};
    HGDIOBJ previous_{};
};

// Colour values (red in the low byte), row-major, top row first.
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<COLORREF> px;

    Image() = default;
    Image(int32_t w, int32_t h, COLORREF fill = 0) : width(w), height(h), px(size_t(w) * h, fill) {}
    COLORREF &At(int64_t x, int64_t y) { return px[size_t(y) * width + size_t(x)]; }
    COLORREF At(int64_t x, int64_t y) const { return px[size_t(y) * width + size_t(x)]; }
    bool Contains(int64_t x, int64_t y) const
    {
        return x >= 0 && y >= 0 && x < width && y < height;
    }
    bool operator==(const Image &) const = default;
};

// A pattern with a distinct colour at every pixel of images up to 256 x 256:
// red = x, green = y, blue = tag.
Image Pattern(int32_t width, int32_t height, uint8_t tag);

// The word GetDIBits gives for a colour value: blue, green, red, 0.
inline uint32_t WordOf(COLORREF c)
{
    return GetBValue(c) | uint32_t{GetGValue(c)} << 8 | uint32_t{GetRValue(c)} << 16;
}

// Writes an image into a surface and reads one back, pixel by pixel through
// SetPixelV / GetPixel.
void Paint(const Surface &canvas, const Image &image);
Image Capture(const Surface &canvas);

}  // namespace velorin::test

#endif
