// The typed reference against the 8-bit resampler it extends: on 8-bit
// channels averaged straight, as stored and rounded down, the two loops
// must agree, since the surface entries are defined by the older one.
#include <gtest/gtest.h>

#include <velorin/kernel/resampler.h>
#include <velorin/kernel/typed_reference.h>

#include <random>
#include <vector>

namespace {

using namespace velorin::kernel;

TEST(TypedReference, AgreesWithTheEightBitResampler)
{
    std::mt19937 rng(31);
    std::uniform_int_distribution<int32_t> extent(1, 40);
    for (int trial = 0; trial < 60; ++trial) {
        const int32_t sw = extent(rng), sh = extent(rng), dw = extent(rng), dh = extent(rng);
        std::vector<uint8_t> src(size_t(sw) * size_t(sh) * 3);
        for (uint8_t &b : src) {
            b = uint8_t(rng());
        }
        std::vector<uint8_t> typed(size_t(dw) * size_t(dh) * 3), older(typed.size());
        AverageCellByCell({src.data(), sw * 3, sw, sh}, {typed.data(), dw * 3, dw, dh},
                          {ChannelType::UInt8, Layout::Rgb}, {});
        AreaAverage(
            {0, 0, sw, sh}, {0, 0, dw, dh},
            [&](int32_t x, int32_t y) {
                const uint8_t *p = &src[(size_t(y) * size_t(sw) + size_t(x)) * 3];
                return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
            },
            [&](int32_t x, int32_t y, uint32_t v) {
                uint8_t *p = &older[(size_t(y) * size_t(dw) + size_t(x)) * 3];
                p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16);
            },
            PixelArea::Sized(sw, sh), PixelArea::Sized(dw, dh));
        ASSERT_EQ(typed, older) << sw << "x" << sh << " -> " << dw << "x" << dh;
    }
}

}  // namespace
