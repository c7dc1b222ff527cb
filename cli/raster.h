// Pixels as the tool holds them between reading and writing.
#ifndef VELORIN_CLI_RASTER_H
#define VELORIN_CLI_RASTER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velorin::cli {

// The channels of a pixel; alpha is always last, colour is red green blue.
enum class Layout {
    Grey = 1,
    GreyAlpha = 2,
    Rgb = 3,
    Rgba = 4,
};

inline int ChannelCount(Layout layout)
{
    return static_cast<int>(layout);
}

inline bool HasAlpha(Layout layout)
{
    return layout == Layout::GreyAlpha || layout == Layout::Rgba;
}

inline bool IsGrey(Layout layout)
{
    return layout == Layout::Grey || layout == Layout::GreyAlpha;
}

// The same colour kind with or without alpha.
Layout WithAlpha(Layout layout, bool alpha);
// The same alpha with colour in place of grey.
Layout AsColour(Layout layout);
const char *LayoutName(Layout layout);  // "grey", "grey+alpha", "RGB", "RGBA"

// Float channels are 32 bits deep: the only depth no integer channel has.
inline constexpr int kFloatDepth = 32;

// A pixel format: its layout and 8 or 16 bits a channel (16-bit channels in
// the machine's byte order), or kFloatDepth for 32-bit IEEE floats, whose
// nominal range is 0 to 1 as the integers' is 0 to their largest value.
struct PixelFormat {
    Layout layout = Layout::Rgb;
    int depth = 8;

    int BytesPerPixel() const { return ChannelCount(layout) * depth / 8; }
    bool IsFloat() const { return depth == kFloatDepth; }
    bool operator==(const PixelFormat &) const = default;
};

// A whole image in memory, rows top to bottom, stride bytes apart.
struct Raster {
    int32_t width = 0;
    int32_t height = 0;
    PixelFormat format;
    size_t stride = 0;
    std::vector<uint8_t> pixels;

    uint8_t *Row(int32_t y) { return pixels.data() + size_t(y) * stride; }
    const uint8_t *Row(int32_t y) const { return pixels.data() + size_t(y) * stride; }
};

// The bytes of one row, or 0 when they overflow.
size_t RowBytes(int32_t width, PixelFormat format);

// The bytes of width x height pixels (64-bit, UINT64_MAX when they
// overflow even that): for working out what a picture will take before
// taking it.
uint64_t ImageBytes(int64_t width, int64_t height, PixelFormat format);

// Makes room for width x height pixels; answers false and says why when the
// size overflows or the memory cannot be had.
bool AllocateRaster(Raster &raster, int32_t width, int32_t height, PixelFormat format,
                    std::string &error);

}  // namespace velorin::cli

#endif
