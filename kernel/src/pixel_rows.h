// Reaching the rows of an image of 1, 3 or 4 bytes a pixel as rows of
// 32-bit pixels, which is all the passes know.  Rows that already are
// aligned 32-bit words are used in place; others are widened into a small
// cache of rows, or written through a row of words and narrowed.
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

// Source rows as 32-bit pixels: Row(y)[x] is the pixel at (x, y) for the
// columns [0, columnsEnd) that the call reads.
class SourceRows {
public:
    SourceRows(const ConstPixelRows &image, int32_t columnsBegin, int32_t columnsEnd,
               WidenPass widen);
    const uint32_t *Row(int32_t y);

private:
    const ConstPixelRows &image_;
    WidenPass widen_;
    int32_t columnsBegin_;
    int32_t columnsEnd_;
    bool inPlace_;
    std::vector<uint32_t> cache_;  // kCachedRows rows of columnsEnd_ words
    std::vector<int32_t> cachedRow_;
};

// One destination row at a time: Begin gives where the row's cells go as
// 32-bit pixels, Finish stores them in the image's layout.
class DestinationRows {
public:
    DestinationRows(const PixelRows &image, int64_t firstColumn, int32_t cells, NarrowPass narrow);
    uint32_t *Begin(int64_t y);
    void Finish(int64_t y);

private:
    const PixelRows &image_;
    NarrowPass narrow_;
    int64_t firstColumn_;
    int32_t cells_;
    bool inPlace_;
    std::vector<uint32_t> row_;
};

}  // namespace velorin::kernel

#endif
