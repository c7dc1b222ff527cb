// Pixel formats of the typed kernel: the type of one channel, the channels
// of one pixel, and the rules by which a cell's channels are averaged.
//
// These are the kernel's own names for what the plain-memory API takes;
// the checks of which combinations go together live here so that the
// reference, the fast routes and the API agree on them.
#ifndef VELORIN_KERNEL_PIXEL_FORMAT_H
#define VELORIN_KERNEL_PIXEL_FORMAT_H

#include <velorin/kernel/rounding.h>
#include <cstddef>
#include <cstdint>

namespace velorin::kernel {

enum class ChannelType {
    UInt8,
    UInt16,  // native byte order
    Float32
};

// The channels of one pixel.  Colour channels come in the caller's order;
// alpha, where there is one, is last.
enum class Layout {
    Grey,       // one channel
    GreyAlpha,  // grey, alpha
    Rgb,        // three colour channels
    Rgba,       // three colour channels, alpha
    Rgbx        // three colour channels and a fourth written 0 (8-bit only)
};

enum class AlphaRule {
    Straight,       // every channel averaged on its own
    Premultiplied,  // the same arithmetic; says the colour already carries alpha
    Weighted        // colour = sum(c * a * w) / sum(a * w), 0 where sum(a * w) is 0
};

enum class Transfer {
    Linear,  // averaged as stored
    Srgb     // colour decoded to linear light, averaged, encoded again (integers only)
};

// How overlaps are measured.  Exact: along an axis of Ws source and Wd
// destination pixels, in units of 1/Wd of a source pixel reduced by
// gcd(Ws, Wd), so that every overlap is a whole number and a cell's mean is
// the true area mean, rounded once (exact_axis.h).  Fixed256: in 1/256 of a
// destination pixel per axis, the rule of the 8-bit resampler and of the
// surface entries (resampler.h), up to about a level off the true mean on
// uneven ratios.
enum class Precision {
    Exact,
    Fixed256
};

struct PixelFormat {
    ChannelType type = ChannelType::UInt8;
    Layout layout = Layout::Rgb;
};

struct AveragingRules {
    AlphaRule alpha = AlphaRule::Straight;
    Transfer transfer = Transfer::Linear;
    Rounding rounding = Rounding::Down;
    // Fixed256 unless asked: the callers that predate the exact weights
    // keep their bytes until they choose.
    Precision precision = Precision::Fixed256;
};

// One image: its top row, the bytes from one row's start to the next's
// (positive), and its size in pixels.  Samples need no alignment.
struct ConstImageBytes {
    const uint8_t *bytes;
    ptrdiff_t stride;
    int32_t width;
    int32_t height;
};

struct ImageBytes {
    uint8_t *bytes;
    ptrdiff_t stride;
    int32_t width;
    int32_t height;
};

constexpr int32_t BytesPerSample(ChannelType type)
{
    return type == ChannelType::UInt8 ? 1 : type == ChannelType::UInt16 ? 2 : 4;
}

// Samples a pixel stores (RGBX stores its fourth).
constexpr int32_t StoredChannels(Layout layout)
{
    switch (layout) {
    case Layout::Grey:
        return 1;
    case Layout::GreyAlpha:
        return 2;
    case Layout::Rgb:
        return 3;
    case Layout::Rgba:
    case Layout::Rgbx:
        return 4;
    }
    return 0;
}

// Samples that are averaged (RGBX's fourth is written 0, not averaged).
constexpr int32_t AveragedChannels(Layout layout)
{
    return layout == Layout::Rgbx ? 3 : StoredChannels(layout);
}

constexpr bool HasAlpha(Layout layout)
{
    return layout == Layout::GreyAlpha || layout == Layout::Rgba;
}

constexpr int32_t BytesPerPixel(const PixelFormat &format)
{
    return BytesPerSample(format.type) * StoredChannels(format.layout);
}

// Whether the kernel takes this combination: RGBX is 8-bit only, alpha
// rules other than straight need a layout with alpha, the sRGB transfer is
// for integer channels and not for premultiplied data (whose colour is
// already scaled by alpha in the encoded domain).
constexpr bool Supported(const PixelFormat &format, const AveragingRules &rules)
{
    if (format.layout == Layout::Rgbx && format.type != ChannelType::UInt8) {
        return false;
    }
    if (rules.alpha != AlphaRule::Straight && !HasAlpha(format.layout)) {
        return false;
    }
    if (rules.transfer == Transfer::Srgb &&
        (format.type == ChannelType::Float32 || rules.alpha == AlphaRule::Premultiplied)) {
        return false;
    }
    return true;
}

}  // namespace velorin::kernel

#endif
