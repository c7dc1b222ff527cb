// Helpers shared by the platform tests: owning wrappers for surfaces and
// bitmaps, and a plain in-memory image used as the reference model.
#ifndef TESTS_PLATFORM_SUPPORT_H
#define TESTS_PLATFORM_SUPPORT_H

#include <velorin/platform.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace velorin::test {

// A surface with its own bitmap selected; restores the stock bitmap and
// deletes both on destruction.
class Canvas {
public:
    Canvas(int32_t width, int32_t height);
    ~Canvas();
    Canvas(const Canvas &) = delete;
    Canvas &operator=(const Canvas &) = delete;

    HDC Dc() const { return dc_; }
    HBITMAP Bitmap() const { return bitmap_; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }

private:
    HDC dc_ = 0;
    HBITMAP bitmap_ = 0;
    HGDIOBJ stock_ = 0;
    int32_t width_;
    int32_t height_;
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

// Writes an image into a surface and reads one back, pixel by pixel through
// SetPixelV / GetPixel (both tested on their own).
void Paint(const Canvas &canvas, const Image &image);
Image Capture(const Canvas &canvas);

}  // namespace velorin::test

#endif
