// The resampler's worked examples: small images whose results were worked
// out by hand, shared by the tests of every build that runs the entries.
#ifndef VELORIN_TESTS_SUPPORT_WORKED_EXAMPLES_H
#define VELORIN_TESTS_SUPPORT_WORKED_EXAMPLES_H

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <vector>

namespace velorin::test {

// Builds a grey word with the same level in each of the three low lanes and zero in the fourth
// byte: Grey(85) is 0x555555. The level must be at most 255, or its high bits spill into the next
// lane.
constexpr uint32_t Grey(uint32_t level)
{
    return level | level << 8 | level << 16;
}

// Keeps the list's order, so levels written row by row come out top row first.
inline std::vector<uint32_t> Greys(std::initializer_list<uint32_t> levels)
{
    std::vector<uint32_t> words;
    for (uint32_t level : levels) {
        words.push_back(Grey(level));
    }
    return words;
}

// One hand-worked case: src holds srcWidth * srcHeight words and expected holds dstWidth *
// dstHeight, top row first. For example, uniform_enlarges has 2 * 3 = 6 source words and 7 * 5 =
// 35 expected words.
struct Example {
    const char *name;
    int32_t srcWidth, srcHeight;
    std::vector<uint32_t> src;
    int32_t dstWidth, dstHeight;
    std::vector<uint32_t> expected;
};

// Lets GoogleTest show a parameter by its name alone rather than dumping its word vectors.
inline void PrintTo(const Example &e, std::ostream *out)
{
    *out << e.name;
}

// Builds a fresh vector on each call. Some sources set the fourth byte (0xFF, 0xAA, 0x01), but
// every expected word has it zero, so a passing result must clear it.
inline std::vector<Example> Examples()
{
    return {
        {"uniform_reduces", 5, 3, std::vector<uint32_t>(15, 0xFF123456u), 2, 2,
         std::vector<uint32_t>(4, 0x00123456u)},
        {"uniform_enlarges", 2, 3, std::vector<uint32_t>(6, 0xFF123456u), 7, 5,
         std::vector<uint32_t>(35, 0x00123456u)},
        {"equal_extents_clear_lane3",
         3,
         1,
         {0xAA010203u, 0x55FFFEFDu, 0x01808080u},
         3,
         1,
         {0x00010203u, 0x00FFFEFDu, 0x00808080u}},
        {"three_to_two", 3, 1, Greys({0, 255, 0}), 2, 1, Greys({85, 84})},
        {"two_to_three", 2, 1, Greys({0, 255}), 3, 1, Greys({0, 127, 255})},
        {"two_to_one", 2, 1, Greys({0, 255}), 1, 1, Greys({127})},
        {"two_to_five", 2, 1, Greys({0, 255}), 5, 1, Greys({0, 0, 127, 255, 255})},
        {"four_to_three", 4, 1, Greys({10, 20, 30, 40}), 3, 1, Greys({12, 25, 37})},
        {"five_to_two", 5, 1, Greys({0, 64, 128, 192, 255}), 2, 1, Greys({51, 204})},
        {"whole_reduction_left", 3, 1, Greys({255, 0, 0}), 1, 1, Greys({84})},
        {"whole_reduction_right", 3, 1, Greys({0, 0, 255}), 1, 1, Greys({85})},
        {"two_by_two_to_one", 2, 2, Greys({0, 0, 0, 255}), 1, 1, Greys({63})},
        {"white_centre", 3, 3, Greys({0, 0, 0, 0, 255, 0, 0, 0, 0}), 2, 2, Greys({28, 28, 28, 28})},
        {"lanes_do_not_mix", 2, 1, {0x000000FFu, 0x0000FF00u}, 1, 1, {0x00007F7Fu}},
        {"one_pixel_to_three_by_three",
         1,
         1,
         {0x00336699u},
         3,
         3,
         std::vector<uint32_t>(9, 0x00336699u)},
        {"red_and_blue", 2, 1, {0x00FF0000u, 0x000000FFu}, 1, 1, {0x007F007Fu}},
    };
}

}  // namespace velorin::test

#endif
