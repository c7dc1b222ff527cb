#include "pixel_rows.h"

#include <cstring>

namespace velorin::kernel {
namespace {

uint8_t *PixelAddress(const PixelRows &image, int64_t x, int64_t y)
{
    return image.bytes + y * image.stride + x * image.bytesPerPixel;
}

// One pixel of n bytes as a 32-bit word, lane k from byte k.
uint32_t Widen(const uint8_t *pixel, int32_t n)
{
    uint32_t word = 0;
    for (int32_t k = 0; k < n; ++k) {
        word |= uint32_t(pixel[k]) << (8 * k);
    }
    return word;
}

void Narrow(uint32_t word, int32_t n, uint8_t *pixel)
{
    for (int32_t k = 0; k < n; ++k) {
        pixel[k] = uint8_t(word >> (8 * k));
    }
}

}  // namespace

bool HoldsAlignedWords(const uint8_t *bytes, ptrdiff_t stride, int32_t bytesPerPixel)
{
    return bytesPerPixel == 4 && reinterpret_cast<uintptr_t>(bytes) % alignof(uint32_t) == 0 &&
           stride % ptrdiff_t(sizeof(uint32_t)) == 0;
}

SourceRows::SourceRows(const ConstPixelRows &image, int32_t columnsBegin, int32_t columnsEnd)
    : image_(image),
      columnsBegin_(columnsBegin),
      columnsEnd_(columnsEnd),
      inPlace_(HoldsAlignedWords(image.bytes, image.stride, image.bytesPerPixel))
{
    if (!inPlace_) {
        cache_.resize(size_t(kCachedRows) * size_t(columnsEnd));
        cachedRow_.assign(size_t(kCachedRows), -1);
    }
}

const uint32_t *SourceRows::Row(int32_t y)
{
    const uint8_t *bytes = image_.bytes + ptrdiff_t(y) * image_.stride;
    if (inPlace_) {
        return reinterpret_cast<const uint32_t *>(bytes);
    }
    // Rows come in rising order, a few at a time: a slot per row number
    // modulo the cache size keeps every row of a group and the next.
    const size_t slot = size_t(y % kCachedRows);
    uint32_t *row = cache_.data() + slot * size_t(columnsEnd_);
    if (cachedRow_[slot] != y) {
        const int32_t n = image_.bytesPerPixel;
        if (n == 4) {
            std::memcpy(row + columnsBegin_, bytes + ptrdiff_t(columnsBegin_) * 4,
                        size_t(columnsEnd_ - columnsBegin_) * 4);
        } else {
            for (int32_t x = columnsBegin_; x < columnsEnd_; ++x) {
                row[x] = Widen(bytes + ptrdiff_t(x) * n, n);
            }
        }
        cachedRow_[slot] = y;
    }
    return row;
}

DestinationRows::DestinationRows(const PixelRows &image, int64_t firstColumn, int32_t cells)
    : image_(image),
      firstColumn_(firstColumn),
      cells_(cells),
      inPlace_(HoldsAlignedWords(image.bytes, image.stride, image.bytesPerPixel))
{
    if (!inPlace_) {
        row_.resize(size_t(cells));
    }
}

uint32_t *DestinationRows::Begin(int64_t y)
{
    if (inPlace_) {
        return reinterpret_cast<uint32_t *>(PixelAddress(image_, firstColumn_, y));
    }
    return row_.data();
}

void DestinationRows::Finish(int64_t y)
{
    if (inPlace_) {
        return;
    }
    uint8_t *out = PixelAddress(image_, firstColumn_, y);
    const int32_t n = image_.bytesPerPixel;
    if (n == 4) {
        std::memcpy(out, row_.data(), size_t(cells_) * 4);
        return;
    }
    for (int32_t c = 0; c < cells_; ++c) {
        Narrow(row_[size_t(c)], n, out + ptrdiff_t(c) * n);
    }
}

}  // namespace velorin::kernel
