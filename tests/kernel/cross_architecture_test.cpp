// The same bytes on every architecture: a fixed table of inputs, scaled on
// every route this processor has, against digests of the bytes an x86-64
// run gave (fixtures/cross_architecture.txt).  Floats are the point: their
// sums are rounded in a fixed order with no fused multiply-add, so an
// ARM64 run must give the x86 bytes, not merely bytes near them.
//
// The fixture is written on x86-64 by running kernel_route_cases with
// --gtest_filter='CrossArchitecture*' and VELORIN_WRITE_CROSS_FIXTURE set
// to tests/kernel/fixtures/cross_architecture.txt, and then read by every
// build, the ARM64 one under qemu among them.
#include <velorin/kernel/area_scale.h>
#include <velorin/kernel/typed_scale.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "route_coverage.h"

namespace {

using velorin::kernel::AlphaRule;
using velorin::kernel::ChannelType;
using velorin::kernel::Layout;
using velorin::kernel::Precision;
using velorin::kernel::Rounding;
using velorin::kernel::Route;

struct CrossCase {
    ChannelType type;
    Layout layout;
    AlphaRule alpha;
    Precision precision;
    int32_t sw, sh, dw, dh;
};

// Uneven reductions, an enlargement and a mixed pair, for each float
// layout and alpha rule in both precisions, and the integer types once.
std::vector<CrossCase> Cases()
{
    const struct {
        int32_t sw, sh, dw, dh;
    } sizes[] = {{61, 47, 17, 13}, {29, 23, 41, 37}, {53, 19, 11, 29}};
    const struct {
        ChannelType type;
        Layout layout;
        AlphaRule alpha;
    } formats[] = {
        {ChannelType::Float32, Layout::Grey, AlphaRule::Straight},
        {ChannelType::Float32, Layout::Rgb, AlphaRule::Straight},
        {ChannelType::Float32, Layout::Rgba, AlphaRule::Straight},
        {ChannelType::Float32, Layout::Rgba, AlphaRule::Weighted},
        {ChannelType::Float32, Layout::GreyAlpha, AlphaRule::Weighted},
        {ChannelType::UInt16, Layout::Rgba, AlphaRule::Weighted},
        {ChannelType::UInt8, Layout::Rgb, AlphaRule::Straight},
    };
    std::vector<CrossCase> cases;
    for (const auto &f : formats) {
        for (Precision precision : {Precision::Exact, Precision::Fixed256}) {
            for (const auto &s : sizes) {
                cases.push_back({f.type, f.layout, f.alpha, precision, s.sw, s.sh, s.dw, s.dh});
            }
        }
    }
    return cases;
}

std::string NameOf(const CrossCase &c)
{
    static const char *const types[] = {"u8", "u16", "f32"};
    static const char *const layouts[] = {"grey", "greyalpha", "rgb", "rgba", "rgbx"};
    std::ostringstream name;
    name << types[int(c.type)] << '-' << layouts[int(c.layout)] << '-'
         << (c.alpha == AlphaRule::Weighted ? "weighted" : "straight") << '-'
         << (c.precision == Precision::Exact ? "exact" : "fixed256") << '-' << c.sw << 'x' << c.sh
         << "-to-" << c.dw << 'x' << c.dh;
    return name.str();
}

// Samples from a generator whose every step is written here, so that both
// architectures make the same input: integers over their range, floats of
// 24 significant bits in [0, 1), one in eight 0 (alpha 0 among them).
std::vector<uint8_t> Source(const CrossCase &c, int32_t pixelBytes)
{
    std::vector<uint8_t> bytes(size_t(c.sw) * size_t(c.sh) * size_t(pixelBytes));
    uint32_t state = 0x9E3779B9u ^ uint32_t(c.sw * 131 + c.sh);
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    if (c.type == ChannelType::Float32) {
        for (size_t i = 0; i < bytes.size(); i += sizeof(float)) {
            const uint32_t r = next();
            const float value = r % 8 == 0 ? 0.0f : float(r >> 8) * (1.0f / 16777216.0f);
            std::memcpy(&bytes[i], &value, sizeof value);
        }
    } else {
        for (uint8_t &b : bytes) {
            b = uint8_t(next() >> 24);
        }
    }
    return bytes;
}

// FNV-1a, 64 bits: the fixture keeps a line a case.
std::string Digest(const std::vector<uint8_t> &bytes)
{
    uint64_t hash = 0xcbf29ce484222325u;
    for (uint8_t b : bytes) {
        hash = (hash ^ b) * 0x100000001b3u;
    }
    std::ostringstream text;
    text << std::hex << std::setw(16) << std::setfill('0') << hash;
    return text.str();
}

std::vector<uint8_t> Scaled(const CrossCase &c, Route route, int threads)
{
    const velorin::kernel::PixelFormat format{c.type, c.layout};
    const int32_t pixelBytes = velorin::kernel::BytesPerPixel(format);
    const std::vector<uint8_t> src = Source(c, pixelBytes);
    std::vector<uint8_t> dst(size_t(c.dw) * size_t(c.dh) * size_t(pixelBytes), 0xA5);
    velorin::kernel::AveragingRules rules;
    rules.alpha = c.alpha;
    rules.rounding = Rounding::Nearest;
    rules.precision = c.precision;
    velorin::kernel::TypedOptions options;
    options.threads = threads;
    options.route = route;
    options.useAreaKernel = false;
    velorin::kernel::ScaleTyped({src.data(), ptrdiff_t(c.sw) * pixelBytes, c.sw, c.sh},
                                {dst.data(), ptrdiff_t(c.dw) * pixelBytes, c.dw, c.dh}, format,
                                rules, options);
    return dst;
}

std::map<std::string, std::string> ReadFixture(const std::string &path)
{
    std::map<std::string, std::string> digests;
    std::ifstream in(path);
    std::string name, digest;
    while (in >> name >> digest) {
        digests[name] = digest;
    }
    return digests;
}

std::vector<Route> RoutesHere()
{
    std::vector<Route> routes;
    for (Route route : velorin::test::RoutesOfThisArchitecture(
             {Route::Scalar, Route::Sse2, Route::Avx2, Route::Avx512, Route::Neon})) {
        if (velorin::kernel::RouteAvailable(route)) {
            routes.push_back(route);
        }
    }
    return routes;
}

TEST(CrossArchitecture, EveryRouteGivesTheBytesOfTheX86Run)
{
    const char *writeTo = std::getenv("VELORIN_WRITE_CROSS_FIXTURE");
    if (writeTo != nullptr) {
#if defined(__x86_64__)
        std::ofstream out(writeTo);
        for (const CrossCase &c : Cases()) {
            out << NameOf(c) << ' ' << Digest(Scaled(c, Route::Scalar, 1)) << '\n';
        }
        ASSERT_TRUE(out.good()) << writeTo;
#else
        FAIL() << "the fixture holds an x86-64 run's bytes: write it there";
#endif
    }
    const std::map<std::string, std::string> fixture = ReadFixture(VELORIN_CROSS_FIXTURE);
    ASSERT_EQ(fixture.size(), Cases().size()) << VELORIN_CROSS_FIXTURE;
    const std::vector<Route> routes = RoutesHere();
    ASSERT_GE(routes.size(), 2u) << "the portable route and at least one vector route";
    for (const CrossCase &c : Cases()) {
        const auto expected = fixture.find(NameOf(c));
        ASSERT_NE(expected, fixture.end()) << NameOf(c) << " is not in the fixture";
        for (Route route : routes) {
            for (int threads : {1, 2}) {
                EXPECT_EQ(Digest(Scaled(c, route, threads)), expected->second)
                    << NameOf(c) << " on the " << velorin::kernel::RouteName(route) << " route, "
                    << threads << " threads";
            }
        }
    }
}

}  // namespace
