#include "surface.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace velorin::test {

Surface::Surface(int32_t width, int32_t height) : width_(width), height_(height)
{
    hdc_ = CreateCompatibleDC(0);
    bitmap_ = CreateCompatibleBitmap(hdc_, width, height);
    stock_ = SelectObject(hdc_, bitmap_);
    if (hdc_ == 0 || bitmap_ == 0 || stock_ == 0) {
        throw std::runtime_error("cannot make a test surface");
    }
}

Surface::Surface(int32_t width, int32_t height, const Words &words) : Surface(width, height)
{
    Write(words);
}

Surface::~Surface()
{
    // A test that left the surface in a state where its objects cannot be
    // deleted (its bitmap selected elsewhere, say) is told so.
    EXPECT_NE(SelectObject(hdc_, stock_), 0u);
    EXPECT_EQ(DeleteObject(bitmap_), 1);
    EXPECT_EQ(DeleteDC(hdc_), 1);
}

void Surface::WriteRows(int32_t first, int32_t count, const uint32_t *words)
{
    // Top-down, memory row m is picture row m, and bits holds rows
    // first .. first + count - 1.
    BITMAPINFO info = PlatformTopDownRows(width_, height_);
    if (SetDIBits(hdc_, bitmap_, uint32_t(first), uint32_t(count), words, &info, DIB_RGB_COLORS) !=
        count) {
        throw std::runtime_error("cannot fill a test surface");
    }
}

void Surface::Write(const Words &words)
{
    BITMAPINFO info = PlatformTopDownRows(width_, height_);
    if (words.size() != size_t(width_) * size_t(height_) ||
        SetDIBits(hdc_, bitmap_, 0, uint32_t(height_), words.data(), &info, DIB_RGB_COLORS) !=
            height_) {
        throw std::runtime_error("cannot fill a test surface");
    }
}

Words Surface::Read() const
{
    Words words(size_t(width_) * size_t(height_));
    BITMAPINFO info = PlatformTopDownRows(width_, height_);
    if (GetDIBits(hdc_, bitmap_, 0, uint32_t(height_), words.data(), &info, DIB_RGB_COLORS) !=
        height_) {
        throw std::runtime_error("cannot read a test surface");
    }
    return words;
}

}  // namespace velorin::test
