#include "support.h"

#include <gtest/gtest.h>

namespace velorin::test {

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

void Paint(const Surface &canvas, const Image &image)
{
    ASSERT_EQ(image.width, canvas.Width());
    ASSERT_EQ(image.height, canvas.Height());
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            ASSERT_EQ(SetPixelV(canvas.Hdc(), x, y, image.At(x, y)), 1);
        }
    }
}

Image Capture(const Surface &canvas)
{
    Image image(canvas.Width(), canvas.Height());
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            image.At(x, y) = GetPixel(canvas.Hdc(), x, y);
        }
    }
    return image;
}

}  // namespace velorin::test

// Some tests ask for impossible amounts of memory on purpose; under
// AddressSanitizer such requests must fail with null, as they do in a normal
// build, instead of stopping the program.  Ignored without the sanitizer.
// The sanitizer looks the function up by this name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}
