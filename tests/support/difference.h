// The one way the tests report two images that should be equal: the first
// differing pixel with both values, and both images as grids of hex when
// they are small enough to read.
#ifndef VELORIN_TESTS_SUPPORT_DIFFERENCE_H
#define VELORIN_TESTS_SUPPORT_DIFFERENCE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velorin::test {

// Two images of width x height pixels of bytesPerPixel bytes, rows
// width * bytesPerPixel bytes apart.  Empty when they are equal.  Pixels of
// four bytes print as one little-endian word (0x00RRGGBB for the surface
// entries' words), others byte by byte.
std::string DescribeDifference(const uint8_t *expected, const uint8_t *actual, int32_t width,
                               int32_t height, int32_t bytesPerPixel);

// The same for images of 32-bit words, top row first; a difference in
// size is reported as such.
std::string DescribeDifference(const std::vector<uint32_t> &expected,
                               const std::vector<uint32_t> &actual, int32_t width, int32_t height);

// The type of one sample of a typed image.
enum class SampleKind {
    UInt8,
    UInt16,
    Float32
};

// Two images of width x height pixels of `channels` samples of one kind,
// packed row after row.  Empty when equal.  Samples compare as bytes (so
// -0 is not +0), except that any NaN matches any NaN: IEEE arithmetic
// fixes that a sum is NaN, not which NaN.  Otherwise the first differing
// sample, and that channel of both images as a grid of expected/got values
// (up to 12 x 12 around it, * where they differ).
std::string DescribeSampleDifference(const uint8_t *expected, const uint8_t *actual, int32_t width,
                                     int32_t height, int32_t channels, SampleKind kind);

// A width x height image of 32-bit words as a grid of hex, for failure
// messages that show an input.
std::string HexGrid(const std::vector<uint32_t> &words, int32_t width, int32_t height);

}  // namespace velorin::test

#endif
