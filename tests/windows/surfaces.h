// Memory surfaces of the system's own drawing interface for the entries'
// tests: a surface with its own bitmap of a given kind selected, and 32-bit
// words (0x00RRGGBB, top row first) in and out through SetDIBits and
// GetDIBits, which convert from and to the bitmap's own format.
#ifndef VELORIN_TESTS_WINDOWS_SURFACES_H
#define VELORIN_TESTS_WINDOWS_SURFACES_H

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velorin::wintest {

using Words = std::vector<uint32_t>;

enum class Kind {
    ScreenCompatible,  // CreateCompatibleBitmap of the screen: the device's format
    DibSection32,      // CreateDIBSection, 32 bits a pixel
    DibSection24,      // 24 bits a pixel
    DibSection16,      // 16 bits a pixel, 5 each for red, green and blue
    DibSection8,       // 8 bits a pixel, a colour table of 256 greys
    Monochrome,        // CreateBitmap(W, H, 1, 1): black and white
};

std::string KindName(Kind kind);

// Whether the kind keeps every 24-bit colour as it was written.
bool KeepsEveryColour(Kind kind);

class Surface {
public:
    Surface(Kind kind, int32_t width, int32_t height);
    Surface(Kind kind, int32_t width, int32_t height, const Words &words);
    ~Surface();
    Surface(const Surface &) = delete;
    Surface &operator=(const Surface &) = delete;

    HDC Hdc() const { return hdc_; }
    HBITMAP Bitmap() const { return bitmap_; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }

    void Write(const Words &words);
    Words Read() const;

private:
    int32_t width_;
    int32_t height_;
    HDC hdc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
};

}  // namespace velorin::wintest

#endif
