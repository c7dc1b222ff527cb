/*
 * Test surfaces are bitmaps of a chosen Kind selected into a memory device context, with ways to
 * fill and read them. The constructor makes the context and the bitmap, selects the bitmap and
 * throws if any step failed. The destructor selects the previous object back and deletes both,
 * reporting failures as expectations. Write and Read move whole images as top-down 32-bit words,
 * so word i is pixel (i % width, i / width), while Paint and Capture go one pixel at a time. Off
 * Windows only ScreenCompatible yields a bitmap, so the other kinds make the constructor throw
 * there.
 */
#include "surface.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace velorin::test {

std::string KindName(Kind kind)
{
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
    // The 16-bit, 8-bit grey and monochrome kinds hold fewer bits than a 24-bit colour, so a
    // written word can come back changed.
    return kind == Kind::ScreenCompatible || kind == Kind::DibSection32 ||
           kind == Kind::DibSection24;
}

BITMAPINFO TopDownWords(int32_t width, int32_t height)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height makes the DIB top-down, so memory row 0 is the top row.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    info.bmiHeader.biSizeImage = uint32_t(width) * uint32_t(height) * 4u;
    return info;
}

HBITMAP ScreenCompatibleBitmap(int32_t width, int32_t height)
{
#if defined(_WIN32)
    // A memory surface starts with a monochrome bitmap: a bitmap compatible
    // with it would be monochrome too.  The screen's is not.
    const HDC screen = GetDC(nullptr);
    const HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    ReleaseDC(nullptr, screen);
#else
    // Our layer has no screen surface: every bitmap has its format.
    const HDC memory = CreateCompatibleDC(HDC{});
    const HBITMAP bitmap = CreateCompatibleBitmap(memory, width, height);
    DeleteDC(memory);
#endif
    return bitmap;
}

namespace {

#if defined(_WIN32)
HBITMAP MakeBitmap(Kind kind, HDC memory, int32_t width, int32_t height)
{
    if (kind == Kind::ScreenCompatible) {
        return ScreenCompatibleBitmap(width, height);
    }
    if (kind == Kind::Monochrome) {
        return CreateBitmap(width, height, 1, 1, nullptr);
    }
    // A header followed by room for a colour table of 256 entries.
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colours[256];
    } info{};
    info.header = TopDownWords(width, height).bmiHeader;
    // The copied size is for 32 bits a pixel; 0 lets the system work it out for the bit count set
    // below, as BI_RGB allows.
    info.header.biSizeImage = 0;
    if (kind == Kind::DibSection24) {
        info.header.biBitCount = 24;
    } else if (kind == Kind::DibSection16) {
        info.header.biBitCount = 16;
    } else if (kind == Kind::DibSection8) {
        info.header.biBitCount = 8;
        info.header.biClrUsed = 256;
        for (int level = 0; level < 256; ++level) {
            // Entry level holds equal blue, green and red, so each 8-bit index stands for that
            // grey.
            info.colours[level] = {BYTE(level), BYTE(level), BYTE(level), 0};
        }
    }
    void *bits = nullptr;
    return CreateDIBSection(memory, reinterpret_cast<const BITMAPINFO *>(&info), DIB_RGB_COLORS,
                            &bits, nullptr, 0);
}
#else
HBITMAP MakeBitmap(Kind kind, HDC, int32_t width, int32_t height)
{
    return kind == Kind::ScreenCompatible ? ScreenCompatibleBitmap(width, height) : HBITMAP{};
}
#endif

}  // namespace

Surface::Surface(Kind kind, int32_t width, int32_t height) : width_(width), height_(height)
{
    hdc_ = CreateCompatibleDC(HDC{});
    bitmap_ = MakeBitmap(kind, hdc_, width, height);
    // The previous object is kept because a bitmap still selected into a context cannot be
    // deleted; the destructor selects it back first.
    previous_ = bitmap_ ? SelectObject(hdc_, bitmap_) : HGDIOBJ{};
    if (!hdc_ || !bitmap_ || !previous_) {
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
    // A test that left the surface in a state where its objects cannot be
    // deleted (its bitmap selected elsewhere, say) is told so.
    EXPECT_TRUE(SelectObject(hdc_, previous_));
    EXPECT_NE(DeleteObject(bitmap_), 0);
    EXPECT_NE(DeleteDC(hdc_), 0);
}

void Surface::WriteRows(int32_t first, int32_t count, const uint32_t *words)
{
    // Top-down, memory row m is picture row m, and words holds rows
    // first .. first + count - 1.
    BITMAPINFO info = TopDownWords(width_, height_);
    // SetDIBits returns the number of scan lines it set; anything but count is a failure.
    if (SetDIBits(hdc_, bitmap_, UINT(first), UINT(count), words, &info, DIB_RGB_COLORS) != count) {
        throw std::runtime_error("cannot fill a test surface");
    }
}

void Surface::Write(const Words &words)
{
    // The words must cover the whole surface, exactly width * height of them.
    if (words.size() != size_t(width_) * size_t(height_)) {
        throw std::runtime_error("cannot fill a test surface");
    }
    WriteRows(0, height_, words.data());
}

Words Surface::Read() const
{
    Words words(size_t(width_) * size_t(height_));
    BITMAPINFO info = TopDownWords(width_, height_);
    // The header asks for 32-bit words whatever the bitmap's own format, so GetDIBits converts
    // each pixel; all height lines must come back.
    if (GetDIBits(hdc_, bitmap_, 0, UINT(height_), words.data(), &info, DIB_RGB_COLORS) !=
        height_) {
        throw std::runtime_error("cannot read a test surface");
    }
    return words;
}

Image Pattern(int32_t width, int32_t height, uint8_t tag)
{
    Image image(width, height);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // RGB keeps only the low byte of each argument, so x 300 gives red 44, and columns 256
            // apart get the same red.
            image.At(x, y) = RGB(x, y, tag);
        }
    }
    return image;
}

void Paint(const Surface &canvas, const Image &image)
{
    // A failing assertion here or below returns from Paint at once.
    ASSERT_EQ(image.width, canvas.Width());
    ASSERT_EQ(image.height, canvas.Height());
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            ASSERT_NE(SetPixelV(canvas.Hdc(), x, y, image.At(x, y)), 0);
        }
    }
}

Image Capture(const Surface &canvas)
{
    Image image(canvas.Width(), canvas.Height());
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            // GetPixel returns a COLORREF with red in the low byte, the other way round from the
            // 0x00RRGGBB words that Read gives.
            image.At(x, y) = GetPixel(canvas.Hdc(), x, y);
        }
    }
    return image;
}

}  // namespace velorin::test
