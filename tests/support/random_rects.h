// Random extents and rectangles for the entries' differential tests, the
// same on every build that runs them.
#ifndef VELORIN_TESTS_SUPPORT_RANDOM_RECTS_H
#define VELORIN_TESTS_SUPPORT_RANDOM_RECTS_H

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace velorin::test {

inline int32_t Between(std::mt19937 &rng, int32_t lo, int32_t hi)
{
    return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
}

// A random cut of [0, extent) into at most `parts` runs: their starts, then
// the extent.
inline std::vector<int32_t> RandomCuts(std::mt19937 &rng, int32_t extent, int32_t parts)
{
    std::vector<int32_t> cuts = {0, extent};
    for (int32_t k = 1; k < parts && extent > 1; ++k) {
        cuts.push_back(1 + int32_t(rng() % uint32_t(extent - 1)));
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

// A rectangle (origin x, y and extent w, h) inside a bitmap of the given
// size, or, when wild, one that may reach outside it.
template <class Rect>
Rect RandomRect(std::mt19937 &rng, int32_t width, int32_t height, bool wild)
{
    if (wild) {
        return {Between(rng, -6, width + 3), Between(rng, -6, height + 3),
                Between(rng, 1, width + 12), Between(rng, 1, height + 12)};
    }
    const int32_t x = Between(rng, 0, width - 1), y = Between(rng, 0, height - 1);
    return {x, y, Between(rng, 1, width - x), Between(rng, 1, height - y)};
}

// Two bitmaps' sizes, a rectangle on each, and their pixel words.
template <class Rect>
struct RandomCase {
    int32_t srcWidth, srcHeight, dstWidth, dstHeight;
    Rect src, dst;
    std::vector<uint32_t> srcWords, dstWords;
};

// Sides from 1 to maxSide; the words from words(rng, count).
template <class Rect, class MakeWords>
RandomCase<Rect> MakeRandomCase(std::mt19937 &rng, int32_t maxSide, bool wild, MakeWords &&words)
{
    RandomCase<Rect> c;
    c.srcWidth = Between(rng, 1, maxSide);
    c.srcHeight = Between(rng, 1, maxSide);
    c.dstWidth = Between(rng, 1, maxSide);
    c.dstHeight = Between(rng, 1, maxSide);
    c.src = RandomRect<Rect>(rng, c.srcWidth, c.srcHeight, wild);
    c.dst = RandomRect<Rect>(rng, c.dstWidth, c.dstHeight, wild);
    c.srcWords = words(rng, size_t(c.srcWidth) * size_t(c.srcHeight));
    c.dstWords = words(rng, size_t(c.dstWidth) * size_t(c.dstHeight));
    return c;
}

}  // namespace velorin::test

#endif
