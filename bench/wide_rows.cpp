// One call of vlrScaleImage on a single row of random bytes, for measuring
// the working memory of very wide rows from outside (e.g. under
// /usr/bin/time -v) and from inside (the process's high-water mark).
//
//   velorin_wide_rows SRC_WIDTH DST_WIDTH [BYTES_PER_PIXEL [THREADS]] [--check]
//
// Prints one JSON object: the widths, the status, the images' own bytes,
// the resident high-water mark before and after the call, a checksum of the
// bytes out and, with --check, how many pixels differ from the cell-by-cell
// resampler (computed cell by cell, without a second image).
#include <velorin/kernel/resampler.h>
#include <velorin/scale.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A field of /proc/self/status in bytes ("VmHWM"), or -1.
int64_t StatusBytes(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            return std::stoll(line.substr(prefix.size())) * 1024;
        }
    }
    return -1;
}

uint64_t Fnv1a(const std::vector<uint8_t> &bytes)
{
    uint64_t hash = 14695981039346656037ull;
    for (uint8_t b : bytes) {
        hash = (hash ^ b) * 1099511628211ull;
    }
    return hash;
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<const char *> numbers;
    bool check = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--check") == 0) {
            check = true;
        } else {
            numbers.push_back(argv[i]);
        }
    }
    if (numbers.size() < 2 || numbers.size() > 4) {
        std::fprintf(stderr,
                     "usage: %s SRC_WIDTH DST_WIDTH [BYTES_PER_PIXEL [THREADS]] [--check]\n",
                     argv[0]);
        return 2;
    }
    const auto srcWidth = int32_t(std::atol(numbers[0]));
    const auto dstWidth = int32_t(std::atol(numbers[1]));
    const int32_t bytesPerPixel = numbers.size() > 2 ? int32_t(std::atol(numbers[2])) : 1;
    const int32_t threads = numbers.size() > 3 ? int32_t(std::atol(numbers[3])) : 1;

    std::vector<uint8_t> src(size_t(srcWidth) * size_t(bytesPerPixel));
    std::vector<uint8_t> dst(size_t(dstWidth) * size_t(bytesPerPixel), 0);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (uint8_t &b : src) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        b = uint8_t(state);
    }
    const int64_t before = StatusBytes("VmHWM");
    const vlrStatus status =
        vlrScaleImage(src.data(), ptrdiff_t(src.size()), srcWidth, 1, dst.data(),
                      ptrdiff_t(dst.size()), dstWidth, 1, bytesPerPixel, VLR_FOURTH_ZERO, threads);
    const int64_t after = StatusBytes("VmHWM");

    int64_t differing = -1;
    if (check && status == VLR_OK) {
        differing = 0;
        velorin::kernel::AreaAverage(
            {0, 0, srcWidth, 1}, {0, 0, dstWidth, 1},
            [&](int32_t x, int32_t) {
                uint32_t word = 0;
                for (int32_t k = 0; k < bytesPerPixel && k < 3; ++k) {
                    word |= uint32_t(src[size_t(x) * size_t(bytesPerPixel) + size_t(k)]) << (8 * k);
                }
                return word;
            },
            [&](int32_t x, int32_t, uint32_t value) {
                for (int32_t k = 0; k < bytesPerPixel; ++k) {
                    if (dst[size_t(x) * size_t(bytesPerPixel) + size_t(k)] !=
                        uint8_t(value >> (8 * k))) {
                        ++differing;
                        return;
                    }
                }
            },
            velorin::kernel::PixelArea::Sized(srcWidth, 1),
            velorin::kernel::PixelArea::Sized(dstWidth, 1));
    }
    std::printf(
        "{\"src_width\": %d, \"dst_width\": %d, \"bytes_per_pixel\": %d, \"threads\": %d, "
        "\"status\": \"%s\", \"image_bytes\": %zu, \"high_water_before\": %" PRId64
        ", \"high_water_after\": %" PRId64 ", \"checksum\": \"%016" PRIx64
        "\", \"differing_pixels\": %" PRId64 "}\n",
        srcWidth, dstWidth, bytesPerPixel, threads, vlrStatusText(status), src.size() + dst.size(),
        before, after, Fnv1a(dst), differing);
    return status == VLR_OK && differing <= 0 ? 0 : 1;
}
