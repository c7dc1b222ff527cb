/*
 * Builds memory surfaces of the system's drawing interface for tests. The constructor makes a
 * memory DC, gets a bitmap of the requested Kind from MakeBitmap, selects it, and throws if any
 * step yields null. Write and Read move width × height words through SetDIBits and GetDIBits,
 * which convert to and from the bitmap's own format. The destructor puts the original bitmap back
 * before deleting the bitmap and the DC.
 */
#include "surfaces.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "snapshot.h"

namespace velorin::wintest {

std::string KindName(Kind kind)
{
    // Every Kind has a case, so "Unknown" is reached only by a value outside the enumerators.
    switch (kind) {
    case Kind::ScreenCompatible:
        return "ScreenCompatible";
    case Kind::DibSection32:
        return "DibSection32";
    case Kind::DibSection24:
        return "DibSection24";
    case Kind::DibSection16:
        return "DibSection16";
    case Kind::DibSection8:
        return "DibSection8";
    case Kind::Monochrome:
        return "Monochrome";
    }
    return "Unknown";
}

bool KeepsEveryColour(Kind kind)
{
    // The other three kinds have fewer than 24 bits a pixel, so some written colours come back
    // changed.
    return kind == Kind::ScreenCompatible || kind == Kind::DibSection32 ||
           kind == Kind::DibSection24;
}

namespace {

HBITMAP MakeBitmap(Kind kind, HDC memory, int32_t width, int32_t height)
{
    if (kind == Kind::ScreenCompatible) {
        // A memory surface starts with a monochrome bitmap: a bitmap
        // compatible with it would be monochrome too.  The screen's is not.
        const HDC screen = GetDC(nullptr);
        const HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
        ReleaseDC(nullptr, screen);
        return bitmap;
    }
    if (kind == Kind::Monochrome) {
        return CreateBitmap(width, height, 1, 1, nullptr);
    }
    // A header followed by room for a colour table of 256 entries.
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colours[256];
    } info{};
    info.header = velorin::TopDownRows(width, height).bmiHeader;
    // The size is zeroed because the bit count may change below, and an uncompressed DIB's size
    // can be computed from its header.
    info.header.biSizeImage = 0;
    if (kind == Kind::DibSection24) {
        info.header.biBitCount = 24;
    } else if (kind == Kind::DibSection16) {
        info.header.biBitCount = 16;
    } else if (kind == Kind::DibSection8) {
        info.header.biBitCount = 8;
        info.header.biClrUsed = 256;
        for (int level = 0; level < 256; ++level) {
            // RGBQUAD holds blue, green, red, then reserved, so entry n has all three at n: entry
            // 128 is a mid grey.
            info.colours[level] = {BYTE(level), BYTE(level), BYTE(level), 0};
        }
    }
    void *bits = nullptr;
    return CreateDIBSection(memory, reinterpret_cast<const BITMAPINFO *>(&info), DIB_RGB_COLORS,
                            &bits, nullptr, 0);
}

}  // namespace

Surface::Surface(Kind kind, int32_t width, int32_t height) : width_(width), height_(height)
{
    hdc_ = CreateCompatibleDC(nullptr);
    bitmap_ = MakeBitmap(kind, hdc_, width, height);
    // With no bitmap, previous_ stays null and the check below throws.
    previous_ = bitmap_ != nullptr ? SelectObject(hdc_, bitmap_) : nullptr;
    if (hdc_ == nullptr || bitmap_ == nullptr || previous_ == nullptr) {
        throw std::runtime_error("cannot make a " + KindName(kind) + " test surface");
    }
}

Surface::Surface(Kind kind, int32_t width, int32_t height, const Words &words)
    : Surface(kind, width, height)
{
    Write(words);
}

Surface::~Surface()
{
    // A bitmap still selected into a DC cannot be deleted, so the original goes back first.
    // Failures are recorded as test failures, not thrown.
    EXPECT_NE(SelectObject(hdc_, previous_), nullptr);
    EXPECT_NE(DeleteObject(bitmap_), 0);
    EXPECT_NE(DeleteDC(hdc_), 0);
}

void Surface::Write(const Words &words)
{
    BITMAPINFO info = velorin::TopDownRows(width_, height_);
    // A 4 x 3 surface takes exactly 12 words. A wrong count throws before SetDIBits is called.
    // SetDIBits returns the lines it copied, so anything but height_ is a failure.
    if (words.size() != size_t(width_) * size_t(height_) ||
        SetDIBits(hdc_, bitmap_, 0, UINT(height_), words.data(), &info, DIB_RGB_COLORS) !=
            height_) {
        throw std::runtime_error("cannot fill a test surface");
    }
}

Words Surface::Read() const
{
    Words words(size_t(width_) * size_t(height_));
    BITMAPINFO info = velorin::TopDownRows(width_, height_);
    if (GetDIBits(hdc_, bitmap_, 0, UINT(height_), words.data(), &info, DIB_RGB_COLORS) !=
        height_) {
        throw std::runtime_error("cannot read a test surface");
    }
    return words;
}

}  // namespace velorin::wintest
