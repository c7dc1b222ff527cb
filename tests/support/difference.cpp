/*
 * Turns two images that should be equal into a failure message, empty when they match. Packed
 * pixels are scanned in memory order for the first pixel whose bytes differ, and both whole images
 * follow as hex grids when they hold at most kLargestGrid pixels. Typed images are compared sample
 * by sample, with NaN matching NaN, and report a window of one channel around the first mismatch.
 * The word-vector overload checks sizes and then treats the words as 4-byte pixels; HexGrid reuses
 * the same grid text.
 */
#include "difference.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace velorin::test {
namespace {

// Grids beyond this many pixels would drown the message.
constexpr int64_t kLargestGrid = 4096;

std::string PixelText(const uint8_t *pixel, int32_t bytesPerPixel)
{
    // Room for eight hex digits and the terminator.
    char text[16];
    if (bytesPerPixel == 4) {
        uint32_t word = 0;
        // The word is read in host byte order, so on a little-endian host the bytes BB GG RR 00
        // print as 00RRGGBB.
        std::memcpy(&word, pixel, sizeof word);
        std::snprintf(text, sizeof text, "%08X", unsigned(word));
        return text;
    }
    std::string bytes;
    // Other sizes print each byte in memory order: a 3-byte pixel 0A 0B 0C gives 0A0B0C.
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

int32_t SampleBytes(SampleKind kind)
{
    // Any kind other than the two integer ones takes four bytes.
    return kind == SampleKind::UInt8 ? 1 : kind == SampleKind::UInt16 ? 2 : 4;
}

std::string SampleText(const uint8_t *sample, SampleKind kind)
{
    std::ostringstream out;
    if (kind == SampleKind::UInt8) {
        // Widened so the byte prints as a number, not a character.
        out << int(*sample);
    } else if (kind == SampleKind::UInt16) {
        uint16_t value;
        std::memcpy(&value, sample, sizeof value);
        out << value;
    } else {
        float value;
        std::memcpy(&value, sample, sizeof value);
        out << value;
    }
    return out.str();
}

bool SameSample(const uint8_t *a, const uint8_t *b, SampleKind kind)
{
    if (kind == SampleKind::Float32) {
        float x, y;
        std::memcpy(&x, a, sizeof x);
        std::memcpy(&y, b, sizeof y);
        // Two NaNs match whatever their bits; every other pair, including a NaN against a number,
        // falls through to the byte comparison.
        if (std::isnan(x) && std::isnan(y)) {
            return true;
        }
    }
    return std::memcmp(a, b, size_t(SampleBytes(kind))) == 0;
}

}  // namespace

std::string DescribeSampleDifference(const uint8_t *expected, const uint8_t *actual, int32_t width,
                                     int32_t height, int32_t channels, SampleKind kind)
{
    const size_t sampleBytes = size_t(SampleBytes(kind));
    // Sample k of pixel (x, y) in a packed image; width 4, three UInt16 channels and x 1, y 2, k 2
    // give byte ((2*4 + 1)*3 + 2)*2 = 58.
    const auto at = [&](const uint8_t *image, int32_t x, int32_t y, int32_t k) {
        return image + ((size_t(y) * size_t(width) + size_t(x)) * size_t(channels) + size_t(k)) *
                           sampleBytes;
    };
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            for (int32_t k = 0; k < channels; ++k) {
                if (SameSample(at(expected, x, y, k), at(actual, x, y, k), kind)) {
                    continue;
                }
                std::ostringstream out;
                out << "first difference at x=" << x << " y=" << y << " channel " << k
                    << ": expected " << SampleText(at(expected, x, y, k), kind) << ", got "
                    << SampleText(at(actual, x, y, k), kind) << "; channel " << k
                    << ", expected/got:\n";
                // The window starts up to six pixels before the mismatch and spans up to 12,
                // clipped by the image: a mismatch at x 3 shows columns 0 to 11 when the image is
                // that wide.
                const int32_t x0 = std::max(0, x - 6), y0 = std::max(0, y - 6);
                for (int32_t gy = y0; gy < std::min(height, y0 + 12); ++gy) {
                    for (int32_t gx = x0; gx < std::min(width, x0 + 12); ++gx) {
                        const uint8_t *e = at(expected, gx, gy, k), *a = at(actual, gx, gy, k);
                        out << (SameSample(e, a, kind) ? "  " : " *") << SampleText(e, kind) << "/"
                            << SampleText(a, kind);
                    }
                    out << '\n';
                }
                return out.str();
            }
        }
    }
    return {};
}

std::string DescribeDifference(const uint8_t *expected, const uint8_t *actual, int32_t width,
                               int32_t height, int32_t bytesPerPixel)
{
    const size_t pixelBytes = size_t(bytesPerPixel);
    const size_t count = size_t(width) * size_t(height);
    size_t first = 0;
    // first counts pixels row after row; width 5 and first 12 report x 2, y 2.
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
    // A 64 x 64 image gets grids, a 65 x 64 one does not.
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
    // Checked before the byte comparison, which reads width * height words from each vector.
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
    // Reads width * height words, so the vector must hold that many.
    return Grid(reinterpret_cast<const uint8_t *>(words.data()), width, height, 4);
}

}  // namespace velorin::test
