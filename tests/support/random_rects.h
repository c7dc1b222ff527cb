// Random extents and rectangles for the entries' differential tests, the
// same on every build that runs them.
#ifndef VELORIN_TESTS_SUPPORT_RANDOM_RECTS_H
#define VELORIN_TESTS_SUPPORT_RANDOM_RECTS_H

#include <cstdint>
#include <random>

namespace velorin::test {

inline int32_t Between(std::mt19937 &rng, int32_t lo, int32_t hi)
{
    return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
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

}  // namespace velorin::test

#endif
