/*
 * Lets the passes read and write image rows as 32-bit pixels, one strip of columns at a time.
 * Where pixels are four bytes, word-aligned and the stride is a whole number of words, pointers go
 * straight into the image. Otherwise SourceRows widens rows into a ring of kCachedRows slots, and
 * DestinationRows hands out one scratch row that Finish narrows back into the image. SetColumns
 * must precede Row, Begin and Finish for each strip.
 */
#include "pixel_rows.h"

#include <algorithm>
#include <cstring>

namespace velorin::kernel {
namespace {

uint8_t *PixelAddress(const PixelRows &image, int64_t x, int64_t y)
{
    return image.bytes + y * image.stride + x * image.bytesPerPixel;
}

}  // namespace

bool HoldsAlignedWords(const uint8_t *bytes, ptrdiff_t stride, int32_t bytesPerPixel)
{
    // The stride check keeps every row word-aligned, not just the first.
    return bytesPerPixel == 4 && reinterpret_cast<uintptr_t>(bytes) % alignof(uint32_t) == 0 &&
           stride % ptrdiff_t(sizeof(uint32_t)) == 0;
}

SourceRows::SourceRows(const ConstPixelRows &image, int64_t columns, WidenPass widen)
    : image_(image),
      widen_(widen),
      slotWords_(size_t(columns)),
      inPlace_(HoldsAlignedWords(image.bytes, image.stride, image.bytesPerPixel))
{
    if (!inPlace_) {
        cache_.resize(size_t(kCachedRows) * slotWords_);
        // Row numbers are never negative, so -1 marks a slot as empty.
        cachedRow_.assign(size_t(kCachedRows), -1);
    }
}

void SourceRows::SetColumns(int32_t begin, int32_t end)
{
    begin_ = begin;
    end_ = end;
    // Cached rows hold the previous strip's columns, so every slot is marked empty again.
    std::fill(cachedRow_.begin(), cachedRow_.end(), -1);
}

const uint32_t *SourceRows::Row(int32_t y)
{
    const uint8_t *bytes = image_.bytes + ptrdiff_t(y) * image_.stride;
    if (inPlace_) {
        return reinterpret_cast<const uint32_t *>(bytes) + begin_;
    }
    // Rows come in rising order, a few at a time: a slot per row number
    // modulo the cache size keeps every row of a group and the next.
    const size_t slot = size_t(y % kCachedRows);
    uint32_t *row = cache_.data() + slot * slotWords_;
    // With 16 slots, rows 3 and 19 share slot 3, so asking for row 19 replaces row 3.
    if (cachedRow_[slot] != y) {
        // Only end_ - begin_ words are written, which must not exceed the columns given to the
        // constructor.
        widen_(bytes + ptrdiff_t(begin_) * image_.bytesPerPixel, image_.bytesPerPixel, 0,
               end_ - begin_, row);
        cachedRow_[slot] = y;
    }
    return row;
}

DestinationRows::DestinationRows(const PixelRows &image, int64_t cells, NarrowPass narrow)
    : image_(image),
      narrow_(narrow),
      inPlace_(HoldsAlignedWords(image.bytes, image.stride, image.bytesPerPixel))
{
    if (!inPlace_) {
        row_.resize(size_t(cells));
    }
}

void DestinationRows::SetColumns(int64_t firstColumn, int32_t cells)
{
    firstColumn_ = firstColumn;
    cells_ = cells;
}

uint32_t *DestinationRows::Begin(int64_t y)
{
    if (inPlace_) {
        // In place, the cells are written straight into the image, so Finish has nothing to do.
        return reinterpret_cast<uint32_t *>(PixelAddress(image_, firstColumn_, y));
    }
    return row_.data();
}

void DestinationRows::Finish(int64_t y)
{
    if (inPlace_) {
        return;
    }
    narrow_(row_.data(), cells_, image_.bytesPerPixel, PixelAddress(image_, firstColumn_, y));
}

}  // namespace velorin::kernel
