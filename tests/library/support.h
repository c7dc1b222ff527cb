// Test support: surfaces made with the platform layer, words in and out,
// and a plain reference of the area-averaging cell loop.
#ifndef VELORIN_TESTS_SUPPORT_H
#define VELORIN_TESTS_SUPPORT_H

#include <velorin/platform.h>

#include "difference.h"
#include "surface.h"

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace velorin::test {

struct Rect {
    int32_t x, y, w, h;
};

// The cell loop written out as plainly as possible, in wide arithmetic:
// columns outer, rows inner, candidates sx0..sx1 x sy0..sy1, overlaps of
// the footprints with the cell, lanes 0-2 summed and shifted down by 16.
// read/write take absolute coordinates.
void ReferenceAreaAverage(const Rect &src, const Rect &dst,
                          const std::function<uint32_t(int64_t, int64_t)> &read,
                          const std::function<void(int64_t, int64_t, uint32_t)> &write);

// The reference over whole images: source pixels outside the source image
// read as white, destination pixels outside the destination image are
// dropped.  dst is updated in place.
void ReferenceScaleImages(const Words &src, int32_t srcWidth, int32_t srcHeight,
                          const Rect &srcRect, Words &dst, int32_t dstWidth, int32_t dstHeight,
                          const Rect &dstRect);

Words RandomWords(std::mt19937 &rng, size_t count);

}  // namespace velorin::test

#endif
