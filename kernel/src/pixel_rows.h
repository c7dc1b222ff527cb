// Reaching the rows of an image of 1, 3 or 4 bytes a pixel as rows of
// 32-bit pixels, which is all the passes know.  Rows that already are
// aligned 32-bit words are used in place; others are widened into a small
// cache of rows, or written through a row of words and narrowed.  Both
// work on one strip of columns at a time and never allocate after they are
// made.
#ifndef VELORIN_KERNEL_PIXEL_ROWS_H
#define VELORIN_KERNEL_PIXEL_ROWS_H

#include <velorin/kernel/area_scale.h>

#include "row_passes.h"

#include <cstdint>
#include <vector>

namespace velorin::kernel {

// How many widened source rows one thread keeps: enough for the rows of
// one group of the vertical pass and those the next destination row
// shares with it.
constexpr int32_t kRowGroup = 8;
constexpr int32_t kCachedRows = 2 * kRowGroup;

bool HoldsAlignedWords(const uint8_t *bytes, ptrdiff_t stride, int32_t bytesPerPixel);

// Source rows as 32-bit pixels: Row(y)[i] is the pixel at (begin + i, y)
// for the columns [begin, end) of the present strip.
class SourceRows {
public:
    // Strips of at most `columns` columns.
    SourceRows(const ConstPixelRows &image, int64_t columns, WidenPass widen);
    void SetColumns(int32_t begin, int32_t end);
    const uint32_t *Row(int32_t y);

private:
    const ConstPixelRows &image_;
    WidenPass widen_;
    int32_t begin_ = 0;
    int32_t end_ = 0;
    size_t slotWords_;
    bool inPlace_;
    std::vector<uint32_t> cache_;  // kCachedRows rows of slotWords_ words
    std::vector<int32_t> cachedRow_;
};

// One destination row of a strip at a time: Begin gives where the row's
// cells go as 32-bit pixels, Finish stores them in the image's layout.
class DestinationRows {
public:
    // Strips of at most `cells` cells.
    DestinationRows(const PixelRows &image, int64_t cells, NarrowPass narrow);
    void SetColumns(int64_t firstColumn, int32_t cells);
    uint32_t *Begin(int64_t y);
    void Finish(int64_t y);

private:
    const PixelRows &image_;
    NarrowPass narrow_;
    int64_t firstColumn_ = 0;
    int32_t cells_ = 0;
    bool inPlace_;
    std::vector<uint32_t> row_;
};

}  // namespace velorin::kernel

#endif
