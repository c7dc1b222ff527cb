/*
 * Maps between pixel layouts and sizes images in bytes with overflow checks, then allocates a
 * Raster only when its size fits in memory.
 */
#include "raster.h"

#include <new>

namespace velorin::cli {

Layout WithAlpha(Layout layout, bool alpha)
{
    if (IsGrey(layout)) {
        return alpha ? Layout::GreyAlpha : Layout::Grey;
    }
    return alpha ? Layout::Rgba : Layout::Rgb;
}

Layout AsColour(Layout layout)
{
    return HasAlpha(layout) ? Layout::Rgba : Layout::Rgb;
}

const char *LayoutName(Layout layout)
{
    switch (layout) {
    case Layout::Grey:
        return "grey";
    case Layout::GreyAlpha:
        return "grey+alpha";
    case Layout::Rgb:
        return "RGB";
    case Layout::Rgba:
        return "RGBA";
    }
    // Reached only by a value outside the four named layouts.
    return "?";
}

size_t RowBytes(int32_t width, PixelFormat format)
{
    size_t bytes = 0;
    // A negative width or an overflowing product gives 0, as does a zero width, and AllocateRaster
    // refuses all three.
    if (width < 0 ||
        __builtin_mul_overflow(size_t(width), size_t(format.BytesPerPixel()), &bytes)) {
        return 0;
    }
    return bytes;
}

uint64_t ImageBytes(int64_t width, int64_t height, PixelFormat format)
{
    uint64_t row = 0, total = 0;
    if (width < 0 || height < 0 ||
        __builtin_mul_overflow(uint64_t(width), uint64_t(format.BytesPerPixel()), &row) ||
        __builtin_mul_overflow(row, uint64_t(height), &total)) {
        // UINT64_MAX exceeds any real budget, so an overflow is refused like any other picture too
        // large to take.
        return UINT64_MAX;
    }
    return total;
}

bool AllocateRaster(Raster &raster, int32_t width, int32_t height, PixelFormat format,
                    std::string &error)
{
    const size_t row = RowBytes(width, format);
    size_t total = 0;
    // Capping at PTRDIFF_MAX keeps every pixel offset expressible as a pointer difference.
    if (width <= 0 || height <= 0 || row == 0 ||
        __builtin_mul_overflow(row, size_t(height), &total) || total > PTRDIFF_MAX) {
        error = "the image is too large to hold in memory";
        return false;
    }
    try {
        raster.pixels.assign(total, 0);
    } catch (const std::bad_alloc &) {
        error = "not enough memory for " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels (" + std::to_string(total >> 20) + " MiB)";
        return false;
    }
    // The raster's sizes are written only after the allocation has succeeded.
    raster.width = width;
    raster.height = height;
    raster.format = format;
    raster.stride = row;
    return true;
}

}  // namespace velorin::cli
