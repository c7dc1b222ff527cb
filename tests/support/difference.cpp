#include "difference.h"

#include <cstdio>
#include <cstring>
#include <sstream>

namespace velorin::test {
namespace {

// Grids beyond this many pixels would drown the message.
constexpr int64_t kLargestGrid = 4096;

std::string PixelText(const uint8_t *pixel, int32_t bytesPerPixel)
{
    char text[16];
    if (bytesPerPixel == 4) {
        uint32_t word = 0;
        std::memcpy(&word, pixel, sizeof word);
        std::snprintf(text, sizeof text, "%08X", unsigned(word));
        return text;
    }
    std::string bytes;
    for (int32_t k = 0; k < bytesPerPixel; ++k) {
        std::snprintf(text, sizeof text, "%02X", unsigned(pixel[k]));
        bytes += text;
    }
    return bytes;
}

std::string Grid(const uint8_t *pixels, int32_t width, int32_t height, int32_t bytesPerPixel)
{
    std::ostringstream out;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            out << ' '
                << PixelText(
                       pixels + (size_t(y) * size_t(width) + size_t(x)) * size_t(bytesPerPixel),
                       bytesPerPixel);
        }
        out << '\n';
    }
    return out.str();
}

}  // namespace

std::string DescribeDifference(const uint8_t *expected, const uint8_t *actual, int32_t width,
                               int32_t height, int32_t bytesPerPixel)
{
    const size_t pixelBytes = size_t(bytesPerPixel);
    const size_t count = size_t(width) * size_t(height);
    size_t first = 0;
    while (first < count && std::memcmp(expected + first * pixelBytes, actual + first * pixelBytes,
                                        pixelBytes) == 0) {
        ++first;
    }
    if (first == count) {
        return {};
    }
    std::ostringstream out;
    out << "first difference at x=" << first % size_t(width) << " y=" << first / size_t(width)
        << ": expected " << PixelText(expected + first * pixelBytes, bytesPerPixel) << ", got "
        << PixelText(actual + first * pixelBytes, bytesPerPixel) << '\n';
    if (int64_t(count) <= kLargestGrid) {
        out << "expected:\n"
            << Grid(expected, width, height, bytesPerPixel) << "actual:\n"
            << Grid(actual, width, height, bytesPerPixel);
    }
    return out.str();
}

std::string DescribeDifference(const std::vector<uint32_t> &expected,
                               const std::vector<uint32_t> &actual, int32_t width, int32_t height)
{
    const size_t count = size_t(width) * size_t(height);
    if (expected.size() != count || actual.size() != count) {
        std::ostringstream out;
        out << "sizes differ: expected " << expected.size() << " words, got " << actual.size()
            << ", for " << width << " x " << height;
        return out.str();
    }
    return DescribeDifference(reinterpret_cast<const uint8_t *>(expected.data()),
                              reinterpret_cast<const uint8_t *>(actual.data()), width, height, 4);
}

std::string HexGrid(const std::vector<uint32_t> &words, int32_t width, int32_t height)
{
    return Grid(reinterpret_cast<const uint8_t *>(words.data()), width, height, 4);
}

}  // namespace velorin::test
