// Test support for the plain-memory library: images as tightly packed
// channels, placed into buffers with padding and offsets, and the
// reference result from the cell-by-cell resampler.
#ifndef VELORIN_TESTS_SCALE_SUPPORT_H
#define VELORIN_TESTS_SCALE_SUPPORT_H

#include <velorin/scale.h>

#include "difference.h"

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace velorin::test {

// What the caller asks for: bytes a pixel and the fourth-byte rule.
struct Layout {
    int32_t bytesPerPixel;
    vlrFourthByte fourth;
};

std::string LayoutName(const Layout &layout);

// The layouts the library takes; the fourth-byte rule only matters for 4.
const std::vector<Layout> &AllLayouts();

// Pixels of one layout, row after row, no padding.
struct Pixels {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerPixel = 0;
    std::vector<uint8_t> bytes;

    const uint8_t *At(int32_t x, int32_t y) const
    {
        return bytes.data() + (size_t(y) * size_t(width) + size_t(x)) * size_t(bytesPerPixel);
    }
    bool operator==(const Pixels &) const = default;
};

Pixels RandomPixels(std::mt19937 &rng, int32_t width, int32_t height, int32_t bytesPerPixel);

// The cell-by-cell resampler run over the whole source onto a whole
// destination of the given size.  Channels 0-2 go through its lanes 0-2
// at once; the fourth, when averaged, goes through lane 0 in a second run.
Pixels Reference(const Pixels &src, int32_t dstWidth, int32_t dstHeight, vlrFourthByte fourth);

// The first differing pixel, with both values; empty when equal.
std::string DescribeDifference(const Pixels &expected, const Pixels &actual);

// An image inside a buffer of its own: `offset` bytes from the buffer's
// start (so the first row need not be aligned), `stride` bytes a row, and
// guard bytes of a random pattern around and between the rows.
class Placed {
public:
    Placed(const Pixels &pixels, ptrdiff_t padding, size_t offset, std::mt19937 &rng);
    // An image of the given size whose pixels are the guard pattern too.
    Placed(int32_t width, int32_t height, int32_t bytesPerPixel, ptrdiff_t padding, size_t offset,
           std::mt19937 &rng);

    uint8_t *First() { return storage_.data() + offset_; }
    const uint8_t *First() const { return storage_.data() + offset_; }
    ptrdiff_t Stride() const { return stride_; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }

    Pixels Read() const;
    // Whether every byte outside the pixels still holds the pattern it was
    // given: padding, guards before and after.
    bool GuardsIntact() const;
    // Whether every byte, pixels included, is as the buffer was made.
    bool Untouched() const { return storage_ == original_; }

private:
    int32_t width_;
    int32_t height_;
    int32_t bytesPerPixel_;
    ptrdiff_t stride_;
    size_t offset_;
    std::vector<uint8_t> storage_;
    std::vector<uint8_t> original_;
};

// vlrScaleImage from one placed image into another.
vlrStatus Scale(const Placed &src, Placed &dst, const Layout &layout, int32_t threads);

// A table case's name as a test's name: anything but letters and digits
// becomes '_', as googletest takes no other characters.
std::string TestName(const char *name);

}  // namespace velorin::test

#endif
