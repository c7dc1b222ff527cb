/*
 * Wide-integer reference resampling: ReferenceAreaAverage walks destination cells column by column
 * and weights each source pixel by its overlap with the cell in 1/256 units, ReferenceScaleImages
 * runs it over word vectors, and RandomWords draws full 32-bit words from a generator the caller
 * seeds.
 */
#include "support.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace velorin::test {
namespace {

// Position of source edge s on the destination axis in 1/256 of a cell, truncated toward zero; for
// 4 -> 3, edge 1 lands at 256 * 3 / 4 = 192.
int64_t Edge(int64_t s, int64_t dstExtent, int64_t srcExtent)
{
    // The 128-bit product is needed because 2e9 * 256 * 2e9 is about 5e20, past the 9.2e18 an
    // int64_t holds.
    return static_cast<int64_t>(static_cast<__int128>(s) * 256 * dstExtent / srcExtent);
}

}  // namespace

void ReferenceAreaAverage(const Rect &src, const Rect &dst,
                          const std::function<uint32_t(int64_t, int64_t)> &read,
                          const std::function<void(int64_t, int64_t, uint32_t)> &write)
{
    const int64_t wS = src.w, hS = src.h, wD = dst.w, hD = dst.h;
    for (int64_t i = 0; i < wD; ++i) {
        for (int64_t j = 0; j < hD; ++j) {
            uint64_t a[3] = {0, 0, 0};
            const int64_t sx0 = i * wS / wD, sx1 = (i + 1) * wS / wD;
            const int64_t sy0 = j * hS / hD, sy1 = (j + 1) * hS / hD;
            // sx1 and sy1 are inclusive, so a candidate whose footprint starts exactly at the
            // cell's far edge is visited; its overlap is then 0 and it is skipped unread.
            for (int64_t sx = sx0; sx <= sx1; ++sx) {
                for (int64_t sy = sy0; sy <= sy1; ++sy) {
                    const int64_t left = Edge(sx, wD, wS), right = Edge(sx + 1, wD, wS);
                    const int64_t top = Edge(sy, hD, hS), bottom = Edge(sy + 1, hD, hS);
                    const int64_t ox = std::min(256 * (i + 1), right) - std::max(256 * i, left);
                    const int64_t oy = std::min(256 * (j + 1), bottom) - std::max(256 * j, top);
                    // With a negative source extent and a positive destination, right never
                    // exceeds left, so every candidate is skipped and the cell is written as 0.
                    if (ox <= 0 || oy <= 0) {
                        continue;
                    }
                    const uint32_t v = read(src.x + sx, src.y + sy);
                    for (int k = 0; k < 3; ++k) {
                        a[k] += uint64_t((v >> (8 * k)) & 0xFF) * uint64_t(ox * oy);
                    }
                }
            }
            uint32_t value = 0;
            // A fully covered cell's weights sum to 256 * 256 = 2^16, so the shift gives the
            // truncated weighted mean; lane 3 stays 0.
            for (int k = 0; k < 3; ++k) {
                value |= uint32_t((a[k] >> 16) & 0xFF) << (8 * k);
            }
            write(dst.x + i, dst.y + j, value);
        }
    }
}

void ReferenceScaleImages(const Words &src, int32_t srcWidth, int32_t srcHeight,
                          const Rect &srcRect, Words &dst, int32_t dstWidth, int32_t dstHeight,
                          const Rect &dstRect)
{
    // Both lambdas capture by reference, so src and dst may be one vector, and reads of cells
    // already written then see the new values.
    ReferenceAreaAverage(
        srcRect, dstRect,
        [&](int64_t x, int64_t y) -> uint32_t {
            if (x < 0 || y < 0 || x >= srcWidth || y >= srcHeight) {
                return 0x00FFFFFFu;
            }
            return src[size_t(y) * size_t(srcWidth) + size_t(x)];
        },
        [&](int64_t x, int64_t y, uint32_t value) {
            if (x >= 0 && y >= 0 && x < dstWidth && y < dstHeight) {
                dst[size_t(y) * size_t(dstWidth) + size_t(x)] = value;
            }
        });
}

Words RandomWords(std::mt19937 &rng, size_t count)
{
    Words words(count);
    for (uint32_t &w : words) {
        w = rng();
    }
    return words;
}

}  // namespace velorin::test
