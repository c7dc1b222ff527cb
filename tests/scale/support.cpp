/*
 * Builds the inputs, expected results and buffers for tests of the plain-memory scaler.
 * RandomPixels makes packed images, and Reference scales them with the kernel resampler, packing
 * up to three channels of a pixel into one word's low lanes on the way in and unpacking only those
 * lanes on the way out. Placed copies an image into a buffer at a byte offset with padded rows and
 * random bytes everywhere else. It also keeps a copy of the starting bytes, so GuardsIntact and
 * Untouched can detect stray writes. Scale hands two Placed buffers, strides included, to
 * vlrScaleImage.
 */
#include "support.h"

#include <velorin/kernel/resampler.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>

namespace velorin::test {
namespace {

// Random bytes kept after the last row's pixels, so a write just past the image lands in bytes
// that GuardsIntact checks.
constexpr size_t kGuardBytes = 16;

// Up to three channels of a pixel, starting at `first`, as lanes 0-2.
uint32_t Widen(const uint8_t *pixel, int32_t first, int32_t count)
{
    uint32_t word = 0;
    // At most three lanes are filled, so lane 3 is always zero; pixel bytes 11 22 33 44 with first
    // 3 and count 1 give 0x00000044.
    for (int32_t k = 0; k < count && k < 3; ++k) {
        word |= uint32_t(pixel[first + k]) << (8 * k);
    }
    return word;
}

// One run of the resampler over the whole images: channels [first, first +
// count) of src (count <= 3) into the same channels of dst.
void RunResampler(const Pixels &src, Pixels &dst, int32_t first, int32_t count)
{
    const velorin::kernel::ScaleRect srcRect{0, 0, src.width, src.height};
    const velorin::kernel::ScaleRect dstRect{0, 0, dst.width, dst.height};
    velorin::kernel::AreaAverage(
        srcRect, dstRect,
        [&](int32_t x, int32_t y) -> uint32_t {
            // Turns a read outside the source into an exception instead of an index past the
            // vector.
            if (x < 0 || y < 0 || x >= src.width || y >= src.height) {
                throw std::logic_error("the resampler read outside the readable area");
            }
            return Widen(src.At(x, y), first, count);
        },
        [&](int32_t x, int32_t y, uint32_t value) {
            uint8_t *pixel = dst.bytes.data() + (size_t(y) * size_t(dst.width) + size_t(x)) *
                                                    size_t(dst.bytesPerPixel);
            // Only lanes below count are stored, so the other channels of dst keep what they held;
            // this is what lets Reference add the fourth byte in a second run.
            for (int32_t k = 0; k < count; ++k) {
                pixel[first + k] = uint8_t(value >> (8 * k));
            }
        },
        velorin::kernel::PixelArea::Sized(src.width, src.height),
        velorin::kernel::PixelArea::Sized(dst.width, dst.height));
}

}  // namespace

std::string LayoutName(const Layout &layout)
{
    if (layout.bytesPerPixel != 4) {
        return std::to_string(layout.bytesPerPixel) + "Bytes";
    }
    return layout.fourth == VLR_FOURTH_AVERAGE ? "4BytesFourthAveraged" : "4BytesFourthZero";
}

const std::vector<Layout> &AllLayouts()
{
    static const std::vector<Layout> layouts{
        {1, VLR_FOURTH_ZERO}, {3, VLR_FOURTH_ZERO}, {4, VLR_FOURTH_ZERO}, {4, VLR_FOURTH_AVERAGE}};
    return layouts;
}

Pixels RandomPixels(std::mt19937 &rng, int32_t width, int32_t height, int32_t bytesPerPixel)
{
    Pixels pixels{width, height, bytesPerPixel, {}};
    pixels.bytes.resize(size_t(width) * size_t(height) * size_t(bytesPerPixel));
    std::uniform_int_distribution<int> byte(0, 255);
    for (uint8_t &b : pixels.bytes) {
        b = uint8_t(byte(rng));
    }
    return pixels;
}

Pixels Reference(const Pixels &src, int32_t dstWidth, int32_t dstHeight, vlrFourthByte fourth)
{
    Pixels dst{dstWidth, dstHeight, src.bytesPerPixel, {}};
    // Zero-filled first: under VLR_FOURTH_ZERO nothing writes byte 3 of a 4-byte pixel, so it
    // stays 0.
    dst.bytes.assign(size_t(dstWidth) * size_t(dstHeight) * size_t(src.bytesPerPixel), 0);
    // One lane for 1-byte pixels, three for 3- and 4-byte pixels.
    RunResampler(src, dst, 0, src.bytesPerPixel == 1 ? 1 : 3);
    if (src.bytesPerPixel == 4 && fourth == VLR_FOURTH_AVERAGE) {
        RunResampler(src, dst, 3, 1);
    }
    return dst;
}

std::string DescribeDifference(const Pixels &expected, const Pixels &actual)
{
    if (expected.width != actual.width || expected.height != actual.height ||
        expected.bytesPerPixel != actual.bytesPerPixel) {
        return "shapes differ";
    }
    return DescribeDifference(expected.bytes.data(), actual.bytes.data(), expected.width,
                              expected.height, expected.bytesPerPixel);
}

// The stride is the packed row plus padding; width 5, 3 bytes a pixel, padding 4, height 2 and
// offset 1 give stride 19 and 1 + 19 + 15 + 16 = 51 bytes of storage.
Placed::Placed(int32_t width, int32_t height, int32_t bytesPerPixel, ptrdiff_t padding,
               size_t offset, std::mt19937 &rng)
    : width_(width),
      height_(height),
      bytesPerPixel_(bytesPerPixel),
      stride_(ptrdiff_t(width) * bytesPerPixel + padding),
      offset_(offset)
{
    // The last row ends at its pixels, as the library assumes, with guard
    // bytes right after it.
    storage_.resize(offset_ + size_t(stride_) * size_t(height_ - 1) +
                    size_t(width_) * size_t(bytesPerPixel_) + kGuardBytes);
    std::uniform_int_distribution<int> byte(0, 255);
    for (uint8_t &b : storage_) {
        b = uint8_t(byte(rng));
    }
    // This snapshot is of the random pattern; the other constructor takes it again once the pixels
    // are in.
    original_ = storage_;
}

Placed::Placed(const Pixels &pixels, ptrdiff_t padding, size_t offset, std::mt19937 &rng)
    : Placed(pixels.width, pixels.height, pixels.bytesPerPixel, padding, offset, rng)
{
    const size_t rowBytes = size_t(width_) * size_t(bytesPerPixel_);
    for (int32_t y = 0; y < height_; ++y) {
        std::copy_n(pixels.At(0, y), rowBytes, First() + ptrdiff_t(y) * stride_);
    }
    original_ = storage_;
}

Pixels Placed::Read() const
{
    Pixels pixels{width_, height_, bytesPerPixel_, {}};
    const size_t rowBytes = size_t(width_) * size_t(bytesPerPixel_);
    pixels.bytes.resize(rowBytes * size_t(height_));
    for (int32_t y = 0; y < height_; ++y) {
        std::copy_n(First() + ptrdiff_t(y) * stride_, rowBytes,
                    pixels.bytes.data() + rowBytes * size_t(y));
    }
    return pixels;
}

bool Placed::GuardsIntact() const
{
    const size_t rowBytes = size_t(width_) * size_t(bytesPerPixel_);
    for (size_t i = 0; i < storage_.size(); ++i) {
        bool pixel = false;
        // A byte counts as a pixel only when it lies past the offset, in a row below height, and
        // within that row's first rowBytes; in the example above, index 16 sits at 15 in row 0,
        // just past its 15 pixel bytes, so it is padding.
        if (i >= offset_) {
            const size_t at = i - offset_;
            const size_t row = at / size_t(stride_);
            pixel = row < size_t(height_) && at % size_t(stride_) < rowBytes;
        }
        if (!pixel && storage_[i] != original_[i]) {
            return false;
        }
    }
    return true;
}

vlrStatus Scale(const Placed &src, Placed &dst, const Layout &layout, int32_t threads)
{
    // Each buffer's own stride is passed, so both the padding and the offset reach the library.
    return vlrScaleImage(src.First(), src.Stride(), src.Width(), src.Height(), dst.First(),
                         dst.Stride(), dst.Width(), dst.Height(), layout.bytesPerPixel,
                         layout.fourth, threads);
}

std::string TestName(const char *name)
{
    std::string out;
    for (const char *p = name; *p != '\0'; ++p) {
        // The cast to unsigned char keeps isalnum's argument in range; "3x5 -> 7" becomes
        // "3x5____7".
        out += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    }
    return out;
}

}  // namespace velorin::test
