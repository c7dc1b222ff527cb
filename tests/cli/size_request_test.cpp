// The --size arithmetic against a plain reference in 128-bit integers (the
// kernel's portable ones): sides up to the largest accepted and
// percentages up to the parser's largest, where products of two sides (or
// a side and a percentage) no longer fit 64 bits, give the same pixels.
// The tool's own table (tool_test.cpp) covers the rules on small pictures.
#include "size_request.h"

#include <velorin/kernel/wide.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

namespace velorin::test {
namespace {

using cli::PixelSize;
using cli::SizeRequest;
using kernel::U128;

constexpr uint64_t kPercentWhole = 100'000'000;  // 100% in millionths of a percent

// round(a * b / d), halves up: floor((2ab + d) / 2d).
U128 RoundedProduct(uint64_t a, uint64_t b, uint64_t d)
{
    return ((U128::Product(a, b) << 1) + U128(d)) / (2 * d);
}

struct WideSize {
    U128 width;
    U128 height;
};

// Past the largest side, nothing; below 1 pixel, 1.
std::optional<PixelSize> Accepted(WideSize size)
{
    const U128 largest{uint64_t(cli::kMaxSide)};
    if (largest < size.width || largest < size.height) {
        return std::nullopt;
    }
    return PixelSize{std::max(int32_t(uint64_t(size.width)), 1),
                     std::max(int32_t(uint64_t(size.height)), 1)};
}

// The size for requests that may enlarge and shrink alike.
std::optional<PixelSize> Reference(const SizeRequest &request, PixelSize source)
{
    const uint64_t rw = uint64_t(request.width), rh = uint64_t(request.height);
    const uint64_t sw = uint64_t(source.width), sh = uint64_t(source.height);
    const uint64_t percent = uint64_t(request.percentMillionths);
    const WideSize byWidth{rw, RoundedProduct(sh, rw, sw)};
    const WideSize byHeight{RoundedProduct(sw, rh, sh), rh};
    // rw / sw <= rh / sh: the box's width is the side that binds.
    const bool widthBinds = !(U128::Product(rh, sw) < U128::Product(rw, sh));
    using Kind = SizeRequest::Kind;
    switch (request.kind) {
    case Kind::Fit:
        return Accepted(widthBinds ? byWidth : byHeight);
    case Kind::Fill:
        return Accepted(widthBinds ? byHeight : byWidth);
    case Kind::Exact:
        return Accepted({rw, rh});
    case Kind::WidthOnly:
        return Accepted(byWidth);
    case Kind::HeightOnly:
        return Accepted(byHeight);
    case Kind::Percent:
        return Accepted({RoundedProduct(sw, percent, kPercentWhole),
                         RoundedProduct(sh, percent, kPercentWhole)});
    }
    return std::nullopt;
}

// From 1 to largest, each number of digits about as likely as another.
int64_t Spread(std::mt19937_64 &random, int64_t largest)
{
    const int bits = int(random() % 32);
    const int64_t value = int64_t(random() >> (63 - bits)) + 1;
    return std::min(value, largest);
}

std::string SizeText(std::mt19937_64 &random)
{
    const std::string w = std::to_string(Spread(random, cli::kMaxSide));
    const std::string h = std::to_string(Spread(random, cli::kMaxSide));
    switch (random() % 7) {
    case 0:
        return w + "x" + h;
    case 6:
        return w + "x";  // the width alone
    case 1:
        return w + "x" + h + "^";
    case 2:
        return w + "x" + h + "!";
    case 3:
        return w;
    case 4:
        return "x" + h;
    default: {
        // Up to 9999999.999999%, the largest the parser takes.
        std::string fraction = std::to_string(random() % 1'000'000);
        fraction.insert(0, 6 - fraction.size(), '0');
        return std::to_string(Spread(random, 10'000'000) - 1) + "." + fraction + "%";
    }
    }
}

void ExpectSame(const std::string &text, PixelSize source)
{
    SCOPED_TRACE(text + " of " + std::to_string(source.width) + "x" +
                 std::to_string(source.height));
    std::string error;
    const std::optional<SizeRequest> request = cli::ParseSizeRequest(text, error);
    if (!request) {
        // Only a percentage that is 0 is refused among these texts.
        EXPECT_EQ(error, "the percentage must be more than 0");
        return;
    }
    const std::optional<PixelSize> expected = Reference(*request, source);
    const std::optional<PixelSize> actual = cli::ResolveSize(*request, source);
    ASSERT_EQ(actual.has_value(), expected.has_value());
    if (expected) {
        EXPECT_EQ(actual->width, expected->width);
        EXPECT_EQ(actual->height, expected->height);
    }
}

TEST(SizeRequest, LargeSidesAndPercentagesMatchTheWideReference)
{
    std::mt19937_64 random(20240611);
    for (int trial = 0; trial < 20000; ++trial) {
        const PixelSize source{int32_t(Spread(random, INT32_MAX)),
                               int32_t(Spread(random, INT32_MAX))};
        ExpectSame(SizeText(random), source);
    }
}

TEST(SizeRequest, ExtremesMatchTheWideReference)
{
    const std::string largest = std::to_string(cli::kMaxSide);
    const std::string texts[] = {
        largest + "x" + largest,
        largest + "x1",
        "1x" + largest,
        largest + "x1^",
        "1x" + largest + "^",
        largest + "x" + largest + "!",
        largest,
        "x" + largest,
        "9999999.999999%",
        "0.000001%",
        "100%",
        "1x1^",
    };
    const PixelSize sources[] = {
        {1, 1},         {1, INT32_MAX}, {INT32_MAX, 1}, {INT32_MAX, INT32_MAX}, {INT32_MAX - 1, 3},
        {65536, 65535},
    };
    for (const std::string &text : texts) {
        for (const PixelSize source : sources) {
            ExpectSame(text, source);
        }
    }
}

struct ParseCase {
    const char *text;
    SizeRequest::Kind kind;
    int64_t width, height;
};

TEST(SizeRequest, OneSideMayBeLeftOutOnEitherSideOfTheCross)
{
    using Kind = SizeRequest::Kind;
    const ParseCase cases[] = {
        {"10x", Kind::WidthOnly, 10, 0},  {"10X", Kind::WidthOnly, 10, 0},
        {"10", Kind::WidthOnly, 10, 0},   {"x7", Kind::HeightOnly, 0, 7},
        {"10x7", Kind::Fit, 10, 7},       {"10x>", Kind::WidthOnly, 10, 0},
        {"010x", Kind::WidthOnly, 10, 0},
    };
    for (const ParseCase &c : cases) {
        std::string error;
        const std::optional<SizeRequest> request = cli::ParseSizeRequest(c.text, error);
        ASSERT_TRUE(request.has_value()) << c.text << ": " << error;
        EXPECT_EQ(request->kind, c.kind) << c.text;
        EXPECT_EQ(request->width, c.width) << c.text;
        EXPECT_EQ(request->height, c.height) << c.text;
    }
}

struct RefusalCase {
    const char *text;
    bool namesWidth, namesHeight;
};

// One message names every side that is wrong, and only those.
TEST(SizeRequest, RefusalsNameTheSidesThatAreWrong)
{
    const RefusalCase cases[] = {
        {"0x0", true, true}, {"0x5", true, false},   {"5x0", false, true},
        {"ax0", true, true}, {"0xb", true, true},    {"0x", true, false},
        {"x0", false, true}, {"00x000", true, true}, {"99999999999x0", true, true},
    };
    for (const RefusalCase &c : cases) {
        std::string error;
        EXPECT_FALSE(cli::ParseSizeRequest(c.text, error).has_value()) << c.text;
        EXPECT_EQ(error.find("width") != std::string::npos, c.namesWidth)
            << c.text << ": " << error;
        EXPECT_EQ(error.find("height") != std::string::npos, c.namesHeight)
            << c.text << ": " << error;
    }
}

}  // namespace
}  // namespace velorin::test
