// Helpers of the platform tests: a plain in-memory image of colour values
// used as the reference model, and ways to put it on a surface and back.
#ifndef VELORIN_TESTS_PLATFORM_SUPPORT_H
#define VELORIN_TESTS_PLATFORM_SUPPORT_H

#include <velorin/platform.h>

#include "surface.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace velorin::test {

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
void Paint(const Surface &canvas, const Image &image);
Image Capture(const Surface &canvas);

}  // namespace velorin::test

#endif
