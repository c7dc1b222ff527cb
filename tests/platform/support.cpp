#include "support.h"

#include <gtest/gtest.h>

namespace velorin::test {

Canvas::Canvas(int32_t width, int32_t height) : width_(width), height_(height)
{
    dc_ = CreateCompatibleDC(0);
    bitmap_ = CreateCompatibleBitmap(dc_, width, height);
    stock_ = SelectObject(dc_, bitmap_);
    EXPECT_NE(dc_, 0u);
    EXPECT_NE(bitmap_, 0u);
    EXPECT_NE(stock_, 0u);
}

Canvas::~Canvas()
{
    SelectObject(dc_, stock_);
    EXPECT_EQ(DeleteObject(bitmap_), 1);
    EXPECT_EQ(DeleteDC(dc_), 1);
}

Image Pattern(int32_t width, int32_t height, uint8_t tag)
{
    Image image(width, height);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            image.At(x, y) = RGB(x, y, tag);
        }
    }
    return image;
}

void Paint(const Canvas &canvas, const Image &image)
{
    ASSERT_EQ(image.width, canvas.Width());
    ASSERT_EQ(image.height, canvas.Height());
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            ASSERT_EQ(SetPixelV(canvas.Dc(), x, y, image.At(x, y)), 1);
        }
    }
}

Image Capture(const Canvas &canvas)
{
    Image image(canvas.Width(), canvas.Height());
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            image.At(x, y) = GetPixel(canvas.Dc(), x, y);
        }
    }
    return image;
}

}  // namespace velorin::test

// Some tests ask for impossible amounts of memory on purpose; under
// AddressSanitizer such requests must fail with null, as they do in a normal
// build, instead of stopping the program.  Ignored without the sanitizer.
extern "C" const char *AsanDefaultOptions()
{
    return "allocator_may_return_null=1";
}
