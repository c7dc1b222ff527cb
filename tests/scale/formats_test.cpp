// vlrScale and the streaming scaler against the typed cell-by-cell
// reference: every channel type, layout, alpha rule, transfer and rounding,
// padded and unaligned images, thread counts 1, 2 and 0; streams in random
// chunks, single rows included, against the one-shot call; and the worked
// cases in one table.
#include <gtest/gtest.h>

#include <velorin/scale.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <random>

#include "formats_support.h"
#include "support.h"

namespace {

using velorin::test::Format;
using velorin::test::Pixels;
using velorin::test::Placed;
using velorin::test::SameImage;
using velorin::test::SeedOf;
using velorin::test::Size;
using velorin::test::SizeName;

// Seven fixed pairs cover single pixels, enlarging from one pixel, collapsing to one and an exact
// halving; eight random ones go up to 45. The seed makes each format's random sizes its own and
// repeatable.
std::vector<Size> SizesFor(uint32_t seed)
{
    std::vector<Size> sizes = {{1, 1, 1, 1},     {1, 1, 5, 3},     {7, 5, 1, 1},  {13, 17, 31, 11},
                               {31, 11, 13, 17}, {64, 48, 32, 24}, {5, 31, 31, 5}};
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> extent(1, 45);
    for (int i = 0; i < 8; ++i) {
        sizes.push_back({extent(rng), extent(rng), extent(rng), extent(rng)});
    }
    // Enough work that thread count 0 takes both threads.
    sizes.push_back({333, 301, 149, 157});
    // Co-prime and very unequal pairs, where the exact weights' totals are
    // largest and the overlaps most uneven.
    sizes.push_back({97, 89, 96, 88});
    sizes.push_back({211, 3, 2, 199});
    sizes.push_back({2, 157, 151, 2});
    std::uniform_int_distribution<int32_t> wide(50, 400);
    for (int i = 0; i < 2; ++i) {
        const int32_t w = wide(rng), h = wide(rng);
        // Destinations one to three pixels narrower than the source, e.g. a width of 200 gives
        // 199, 198 or 197, so each cell is just over one source pixel wide and its overlap shifts
        // along the row; the height is a random 1 to 45.
        sizes.push_back({w, h, w - 1 - int32_t(rng() % 3), extent(rng)});
    }
    return sizes;
}

// Per side: extra bytes after each row and the start offset within the buffer.
struct Placement {
    const char *name;
    ptrdiff_t srcPadding, dstPadding;
    size_t srcOffset, dstOffset;
};

const Placement kPlacements[] = {
    {"tight, aligned", 0, 0, 0, 0},
    {"padded, unaligned", 5, 3, 1, 3},
};

// Each test seeds its random state from SeedOf(format), so one format's failure reproduces when
// run alone.
class EveryFormat : public ::testing::TestWithParam<Format> {};

TEST_P(EveryFormat, MatchesTheReferenceAtEveryThreadCount)
{
    const Format format = GetParam();
    std::mt19937 rng(SeedOf(format));
    int trial = 0;
    // Sizes draw from seed + 1 and pixels from seed, so the two sequences differ.
    for (const Size &size : SizesFor(SeedOf(format) + 1)) {
        SCOPED_TRACE(SizeName(size));
        // ++trial runs first, so the third, sixth and ninth sizes and so on get edge values, which
        // RandomSamples uses only for floats.
        const Pixels source = velorin::test::RandomSamples(rng, format, size.srcWidth,
                                                           size.srcHeight, ++trial % 3 == 0);
        // One reference per size serves both placements and all three thread counts, which must
        // all give the same bytes.
        const Pixels expected =
            velorin::test::TypedReference(source, format, size.dstWidth, size.dstHeight);
        for (const Placement &placement : kPlacements) {
            SCOPED_TRACE(placement.name);
            // The source is placed once per placement and checked after every call, so a write
            // into it by any thread count shows.
            const Placed src(source, placement.srcPadding, placement.srcOffset, rng);
            for (int32_t threads : {1, 2, 0}) {
                SCOPED_TRACE("threads " + std::to_string(threads));
                // A fresh destination per thread count, so one call's output can never stand in
                // for another's.
                Placed dst(size.dstWidth, size.dstHeight, source.bytesPerPixel,
                           placement.dstPadding, placement.dstOffset, rng);
                ASSERT_EQ(velorin::test::ScaleFormat(src, dst, format, threads), VLR_OK);
                ASSERT_PRED_FORMAT1(SameImage,
                                    velorin::test::GridDifference(expected, dst.Read(), format));
                ASSERT_TRUE(dst.GuardsIntact()) << "bytes outside the destination's pixels changed";
                ASSERT_TRUE(src.Untouched()) << "the source changed";
            }
        }
    }
}

// Streams are compared with the one-shot call rather than the reference, so they are held to the
// very bytes vlrScale gives for the same sizes.
TEST_P(EveryFormat, StreamsGiveWhatTheOneShotCallGives)
{
    const Format format = GetParam();
    // seed + 7 for pixels and seed + 2 for sizes keep this test's cases apart from those of the
    // first test.
    std::mt19937 rng(SeedOf(format) + 7);
    int trial = 0;
    for (const Size &size : SizesFor(SeedOf(format) + 2)) {
        SCOPED_TRACE(SizeName(size));
        const Pixels source = velorin::test::RandomSamples(rng, format, size.srcWidth,
                                                           size.srcHeight, ++trial % 3 == 0);
        Pixels oneShot;
        // Made once with thread count 0 and compared against all four chunk sizes.
        ASSERT_EQ(velorin::test::ScaleWhole(source, format, size.dstWidth, size.dstHeight, 0, rng,
                                            &oneShot),
                  VLR_OK);
        // Single rows, then chunks of up to 2, 5 and 17 rows.
        for (int32_t largestChunk : {1, 2, 5, 17}) {
            SCOPED_TRACE("chunks of up to " + std::to_string(largestChunk) + " rows");
            const Pixels streamed = velorin::test::StreamFormat(source, format, size.dstWidth,
                                                                size.dstHeight, rng, largestChunk);
            ASSERT_PRED_FORMAT1(SameImage,
                                velorin::test::GridDifference(oneShot, streamed, format));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat, ::testing::ValuesIn(velorin::test::AllFormats()),
                         [](const ::testing::TestParamInfo<Format> &info) {
                             // gtest requires each parameter's name to be unique, so FormatName
                             // must tell every format in AllFormats apart.
                             return velorin::test::FormatName(info.param);
                         });

// ---- Worked cases ----------------------------------------------------------

Format MakeFormat(int32_t type, int32_t layout, int32_t alpha, int32_t transfer, int32_t rounding)
{
    // Precision is left as VLR_OPTIONS_INIT sets it; the cases that need another set it
    // afterwards.
    Format format{type, layout, VLR_OPTIONS_INIT};
    format.options.alpha = alpha;
    format.options.transfer = transfer;
    format.options.rounding = rounding;
    return format;
}

// An image from its samples, row after row, as doubles.
Pixels FromSamples(const Format &format, int32_t width, int32_t height,
                   const std::vector<double> &samples)
{
    Pixels pixels{width, height, velorin::test::PixelBytes(format), {}};
    pixels.bytes.resize(size_t(width) * size_t(height) * size_t(pixels.bytesPerPixel));
    const int32_t sampleBytes = format.channelType == VLR_UINT8    ? 1
                                : format.channelType == VLR_UINT16 ? 2
                                                                   : 4;
    // The samples must fill the image exactly, e.g. a 2x1 8-bit Rgba image needs 8 samples for its
    // 8 bytes.
    EXPECT_EQ(samples.size() * size_t(sampleBytes), pixels.bytes.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        uint8_t *at = pixels.bytes.data() + i * size_t(sampleBytes);
        // Integer samples are converted by a plain cast, so the table's values must be whole and
        // within the type's range.
        if (format.channelType == VLR_UINT8) {
            *at = uint8_t(samples[i]);
        } else if (format.channelType == VLR_UINT16) {
            const auto v = uint16_t(samples[i]);
            std::memcpy(at, &v, 2);
        } else {
            const auto v = float(samples[i]);
            std::memcpy(at, &v, 4);
        }
    }
    return pixels;
}

// One table row: format, source image, destination size and the hand-worked expected image.
struct WorkedCase {
    const char *name;
    Format format;
    Pixels source;
    int32_t dstWidth, dstHeight;
    Pixels expected;
};

// e.g. Repeat({188}, 4) gives four 188s; with a 3-sample pixel it repeats the whole pixel.
std::vector<double> Repeat(const std::vector<double> &pixel, size_t times)
{
    std::vector<double> samples;
    for (size_t i = 0; i < times; ++i) {
        samples.insert(samples.end(), pixel.begin(), pixel.end());
    }
    return samples;
}

// (x + y) even gives black, so the top-left pixel is black and every neighbour differs; with side
// even, half the pixels are black.
std::vector<double> Checkerboard(int32_t side, const std::vector<double> &black,
                                 const std::vector<double> &white)
{
    std::vector<double> samples;
    for (int32_t y = 0; y < side; ++y) {
        for (int32_t x = 0; x < side; ++x) {
            const auto &pixel = (x + y) % 2 ? white : black;
            samples.insert(samples.end(), pixel.begin(), pixel.end());
        }
    }
    return samples;
}

// 65535 * encode(1/2) in long double, from the sRGB formula, for the 16-bit
// mean of black and white; checked to be far from a rounding boundary.
double HalfWhiteIn16BitSrgb(bool nearest)
{
    // 0.5^(1/2.4) is about 0.749154, so the encoded value is about 0.735358 and the code about
    // 48191.7; down gives 48191 and nearest 48192.
    const long double encoded = 1.055L * std::pow(0.5L, 1 / 2.4L) - 0.055L;
    const long double code = 65535 * encoded;
    const long double fraction = code - std::floor(code);
    EXPECT_GT(std::fabs(fraction - 0.5L), 0.01L);
    return double(nearest ? std::floor(code + 0.5L) : std::floor(code));
}

std::vector<WorkedCase> WorkedCases()
{
    const double nan = NAN, inf = INFINITY;
    // Float formats take linear transfer and round-down only, matching what AllFormats keeps.
    const auto u8 = [](int32_t layout, int32_t alpha, int32_t transfer, int32_t rounding) {
        return MakeFormat(VLR_UINT8, layout, alpha, transfer, rounding);
    };
    const auto u16 = [](int32_t layout, int32_t alpha, int32_t transfer, int32_t rounding) {
        return MakeFormat(VLR_UINT16, layout, alpha, transfer, rounding);
    };
    const auto f32 = [](int32_t layout, int32_t alpha) {
        return MakeFormat(VLR_FLOAT32, layout, alpha, VLR_TRANSFER_LINEAR, VLR_ROUND_DOWN);
    };
    std::vector<WorkedCase> cases;
    // Both sample lists are converted with the case's format, so source and expected have the same
    // pixel size.
    const auto add = [&](const char *name, const Format &format, int32_t sw, int32_t sh,
                         std::vector<double> source, int32_t dw, int32_t dh,
                         std::vector<double> expected) {
        cases.push_back({name, format, FromSamples(format, sw, sh, source), dw, dh,
                         FromSamples(format, dw, dh, expected)});
    };

    // A one-pixel black-and-white checkerboard: half of white in linear
    // light is 187.5... in sRGB codes.  Averaged as stored it is 127.5.
    const Format greySrgbNearest = u8(VLR_GREY, 0, VLR_TRANSFER_SRGB, VLR_ROUND_NEAREST);
    const Format greySrgbDown = u8(VLR_GREY, 0, VLR_TRANSFER_SRGB, VLR_ROUND_DOWN);
    // 512 onto 32 gives 16x16 source pixels a cell, half black and half white; 255 x 0.735358 is
    // 187.516, hence 188 to nearest and 187 down.
    add("checkerboard sRGB to nearest is 188", greySrgbNearest, 512, 512,
        Checkerboard(512, {0}, {255}), 32, 32, Repeat({188}, 32 * 32));
    add("checkerboard sRGB rounded down is 187", greySrgbDown, 512, 512,
        Checkerboard(512, {0}, {255}), 32, 32, Repeat({187}, 32 * 32));
    add("checkerboard RGB sRGB to nearest", u8(VLR_RGB, 0, VLR_TRANSFER_SRGB, VLR_ROUND_NEAREST),
        64, 64, Checkerboard(64, {0, 0, 0}, {255, 255, 255}), 4, 4, Repeat({188, 188, 188}, 16));
    add("checkerboard as stored to nearest is 128",
        u8(VLR_GREY, 0, VLR_TRANSFER_LINEAR, VLR_ROUND_NEAREST), 512, 512,
        Checkerboard(512, {0}, {255}), 32, 32, Repeat({128}, 32 * 32));
    add("checkerboard as stored rounded down is 127",
        u8(VLR_GREY, 0, VLR_TRANSFER_LINEAR, VLR_ROUND_DOWN), 512, 512,
        Checkerboard(512, {0}, {255}), 32, 32, Repeat({127}, 32 * 32));

    // Transparent red beside opaque blue: weighted by alpha, blue at half
    // alpha; averaged straight, purple.
    add("red and blue weighted, nearest",
        u8(VLR_RGBA, VLR_ALPHA_WEIGHTED, VLR_TRANSFER_LINEAR, VLR_ROUND_NEAREST), 2, 1,
        {255, 0, 0, 0, 0, 0, 255, 255}, 1, 1, {0, 0, 255, 128});
    add("red and blue weighted, down",
        u8(VLR_RGBA, VLR_ALPHA_WEIGHTED, VLR_TRANSFER_LINEAR, VLR_ROUND_DOWN), 2, 1,
        {255, 0, 0, 0, 0, 0, 255, 255}, 1, 1, {0, 0, 255, 127});
    // Alpha is averaged as stored even under sRGB: 128, not the 188 the checkerboard gives.
    add("red and blue weighted in sRGB",
        u8(VLR_RGBA, VLR_ALPHA_WEIGHTED, VLR_TRANSFER_SRGB, VLR_ROUND_NEAREST), 2, 1,
        {255, 0, 0, 0, 0, 0, 255, 255}, 1, 1, {0, 0, 255, 128});
    add("red and blue weighted, 16 bits",
        u16(VLR_RGBA, VLR_ALPHA_WEIGHTED, VLR_TRANSFER_LINEAR, VLR_ROUND_NEAREST), 2, 1,
        {65535, 0, 0, 0, 0, 0, 65535, 65535}, 1, 1, {0, 0, 65535, 32768});
    add("red and blue weighted, float", f32(VLR_RGBA, VLR_ALPHA_WEIGHTED), 2, 1,
        {1, 0, 0, 0, 0, 0, 1, 1}, 1, 1, {0, 0, 1, 0.5});
    // Straight averaging: (255 + 0) / 2 = 127.5 in red, blue and alpha alike, so 128 each.
    add("red and blue straight are purple",
        u8(VLR_RGBA, VLR_ALPHA_STRAIGHT, VLR_TRANSFER_LINEAR, VLR_ROUND_NEAREST), 2, 1,
        {255, 0, 0, 0, 0, 0, 255, 255}, 1, 1, {128, 0, 128, 128});
    // Every alpha is 0, so no colour has weight; the table expects colour 0 rather than any of
    // 200, 90, 17 or 255.
    add("grey and alpha: no alpha at all gives colour 0",
        u8(VLR_GREY_ALPHA, VLR_ALPHA_WEIGHTED, VLR_TRANSFER_SRGB, VLR_ROUND_NEAREST), 2, 2,
        {200, 0, 90, 0, 17, 0, 255, 0}, 1, 1, {0, 0});

    // 65535 and 0 in 16 bits: the mean 32767.5 either way; in sRGB half of
    // white in linear light.
    add("65535 and 0 to nearest", u16(VLR_GREY, 0, VLR_TRANSFER_LINEAR, VLR_ROUND_NEAREST), 2, 1,
        {65535, 0}, 1, 1, {32768});
    add("65535 and 0 rounded down", u16(VLR_GREY, 0, VLR_TRANSFER_LINEAR, VLR_ROUND_DOWN), 2, 1,
        {65535, 0}, 1, 1, {32767});
    add("65535 and 0 in sRGB to nearest", u16(VLR_GREY, 0, VLR_TRANSFER_SRGB, VLR_ROUND_NEAREST), 2,
        1, {65535, 0}, 1, 1, {HalfWhiteIn16BitSrgb(true)});
    add("65535 and 0 in sRGB rounded down", u16(VLR_GREY, 0, VLR_TRANSFER_SRGB, VLR_ROUND_DOWN), 2,
        1, {65535, 0}, 1, 1, {HalfWhiteIn16BitSrgb(false)});
    // 65535 must decode from sRGB and encode back to exactly 65535.
    add("65535 everywhere stays 65535 in sRGB",
        u16(VLR_GREY, 0, VLR_TRANSFER_SRGB, VLR_ROUND_NEAREST), 3, 3, Repeat({65535}, 9), 2, 2,
        Repeat({65535}, 4));

    // NaN and infinities in float cells: they spoil the cells whose
    // footprint holds them, and no other.
    add("NaN in a cell", f32(VLR_GREY, 0), 4, 1, {1, nan, 2, 3}, 2, 1, {nan, 2.5});
    // 3 onto 3: each cell is one pixel, so the NaN stays in the middle cell.
    add("NaN kept out of its neighbours", f32(VLR_GREY, 0), 3, 1, {1, nan, 2}, 3, 1, {1, nan, 2});
    // 2 onto 4: each source pixel covers two cells.
    add("NaN enlarged", f32(VLR_GREY, 0), 2, 1, {nan, 4}, 4, 1, {nan, nan, 4, 4});
    add("infinity wins", f32(VLR_GREY, 0), 2, 1, {inf, 1}, 1, 1, {inf});
    // inf + (-inf) is NaN.
    add("opposite infinities give NaN", f32(VLR_GREY, 0), 2, 1, {inf, -inf}, 1, 1, {nan});
    // A NaN alpha makes both the colour and the alpha of the cell NaN.
    add("NaN alpha in a weighted cell", f32(VLR_GREY_ALPHA, VLR_ALPHA_WEIGHTED), 2, 1,
        {1, nan, 3, 1}, 1, 1, {nan, nan});
    add("float cell of zero alpha", f32(VLR_GREY_ALPHA, VLR_ALPHA_WEIGHTED), 2, 1,
        {0.25, 0, 0.75, 0}, 1, 1, {0, 0});
    // Samples compare as bytes, so -0.0 in the output fails this case.
    add("float -0 averages to +0", f32(VLR_GREY, 0), 2, 1, {-0.0, -0.0}, 1, 1, {0.0});

    // Three pixels onto two: each cell holds one whole source pixel and
    // half of the middle one, so the weights are 2:1 in thirds of a cell.
    const auto thirds = [](Format format, int32_t precision) {
        format.options.precision = precision;
        return format;
    };
    // Cell 0 is pixel 0 plus half of pixel 1, giving 0; cell 1 is (0.5 x 0 + 1 x 1000) / 1.5 =
    // 666.67, hence 667 or 666.
    add("thirds exactly, to nearest",
        thirds(u16(VLR_GREY, 0, VLR_TRANSFER_LINEAR, VLR_ROUND_NEAREST), VLR_PRECISION_EXACT), 3, 1,
        {0, 0, 1000}, 2, 1, {0, 667});
    add("thirds exactly, rounded down",
        thirds(u16(VLR_GREY, 0, VLR_TRANSFER_LINEAR, VLR_ROUND_DOWN), VLR_PRECISION_EXACT), 3, 1,
        {0, 0, 1000}, 2, 1, {0, 666});
    // 1x3 onto 1x2 down the column: cell 0 = (2 x p0 + p1) / 3 = (10, 0, 85); cell 1 = (p1 + 2 x
    // p2) / 3 = (180, 0, 263 / 3 = 87.67), so 88 to nearest. Exact precision is set because 1/256
    // steps cannot express a third.
    add("thirds exactly in 8 bits, to nearest",
        thirds(u8(VLR_RGB, 0, VLR_TRANSFER_LINEAR, VLR_ROUND_NEAREST), VLR_PRECISION_EXACT), 1, 3,
        {0, 0, 0, 30, 0, 255, 255, 0, 4}, 1, 2, {10, 0, 85, 180, 0, 88});
    return cases;
}

TEST(WorkedCases, Table)
{
    // One thread and tight buffers: the table checks the arithmetic, not the placement.
    std::mt19937 rng(1);
    for (const WorkedCase &c : WorkedCases()) {
        SCOPED_TRACE(c.name);
        const Placed src(c.source, 0, 0, rng);
        Placed dst(c.dstWidth, c.dstHeight, c.source.bytesPerPixel, 0, 0, rng);
        ASSERT_EQ(velorin::test::ScaleFormat(src, dst, c.format, 1), VLR_OK);
        // Samples compare as bytes (so -0 is not +0), NaN as any NaN.
        EXPECT_PRED_FORMAT1(SameImage,
                            velorin::test::GridDifference(c.expected, dst.Read(), c.format));
        // The reference is held to the same hand-worked bytes, so an entry that vlrScale meets but
        // the reference does not still fails.
        const Pixels reference =
            velorin::test::TypedReference(c.source, c.format, c.dstWidth, c.dstHeight);
        EXPECT_PRED_FORMAT1(SameImage,
                            velorin::test::GridDifference(c.expected, reference, c.format))
            << "the reference";
    }
}

// A flat image stays flat under every rule, type, layout and size: the
// weights of a cell add up to exactly one, every code survives the sRGB
// tables, and a weighted mean of equal colours is that colour.
TEST(WorkedCases, FlatStaysFlatUnderEveryRule)
{
    std::mt19937 rng(2);
    const Size sizes[] = {{7, 5, 3, 2}, {3, 2, 11, 7}, {64, 64, 21, 33}, {1, 1, 4, 4}};
    for (const Format &format : velorin::test::AllFormats()) {
        SCOPED_TRACE(velorin::test::FormatName(format));
        // Rgbx counts as 4 channels, like Rgba.
        const int32_t channels = format.layout == VLR_GREY         ? 1
                                 : format.layout == VLR_GREY_ALPHA ? 2
                                 : format.layout == VLR_RGB        ? 3
                                                                   : 4;
        const bool alphaLast = format.layout == VLR_GREY_ALPHA || format.layout == VLR_RGBA;
        for (int level = 0; level < 6; ++level) {
            std::vector<double> pixel;
            for (int32_t k = 0; k < channels; ++k) {
                const bool alpha = alphaLast && k == channels - 1;
                if (format.channelType == VLR_FLOAT32) {
                    // Alphas of few bits keep c * a exact in the sums.
                    const double alphas[] = {1.0, 0.5, 0.75, 0.25, 1.0, 0.5};
                    const double colours[] = {0.0, 1.0, -0.3, 0.123456f, 1e20, 7.5};
                    // (level + k) % 6 gives each channel its own colour, e.g. level 1 for Rgb
                    // gives 1.0, -0.3 and 0.123456f.
                    pixel.push_back(alpha ? alphas[level] : colours[(level + k) % 6]);
                } else {
                    const double top = format.channelType == VLR_UINT8 ? 255 : 65535;
                    const double values[] = {0,
                                             1,
                                             top,
                                             top - 1,
                                             double(rng() % uint32_t(top)),
                                             double(rng() % uint32_t(top))};
                    // Integer alphas are at least 1, since a weighted cell whose alpha is all 0
                    // gives colour 0 and would not stay flat.
                    pixel.push_back(alpha ? std::max(1.0, values[(level + 2) % 6])
                                          : values[(level + k) % 6]);
                }
            }
            // Rgbx's fourth sample is 0 in the source and expected as 0 in the output.
            if (format.layout == VLR_RGBX) {
                pixel[3] = 0;
            }
            for (const Size &size : sizes) {
                // One pixel fills both source and expected image, so the output must equal the
                // input values exactly.
                const Placed src(FromSamples(format, size.srcWidth, size.srcHeight,
                                             Repeat(pixel, size_t(size.srcWidth * size.srcHeight))),
                                 0, 0, rng);
                Placed dst(size.dstWidth, size.dstHeight, src.Read().bytesPerPixel, 0, 0, rng);
                // Thread count 2 for every format and size.
                ASSERT_EQ(velorin::test::ScaleFormat(src, dst, format, 2), VLR_OK);
                const Pixels expected =
                    FromSamples(format, size.dstWidth, size.dstHeight,
                                Repeat(pixel, size_t(size.dstWidth * size.dstHeight)));
                ASSERT_PRED_FORMAT1(SameImage,
                                    velorin::test::GridDifference(expected, dst.Read(), format))
                    << SizeName(size) << " level " << level;
            }
        }
    }
}

// vlrScaleImage is vlrScale with 8-bit channels, linear, rounded down, at
// the 1/256 precision: RGBX for VLR_FOURTH_ZERO, RGBA straight for
// VLR_FOURTH_AVERAGE.
TEST(Formats, ScaleImageIsTheEightBitCaseOfScale)
{
    std::mt19937 rng(3);
    struct Pair {
        int32_t bytesPerPixel;
        vlrFourthByte fourth;
        int32_t layout;
    };
    // Each pair sets the bytes per pixel and fourth-byte rule for vlrScaleImage beside the layout
    // vlrScale gets for it.
    const Pair pairs[] = {{1, VLR_FOURTH_ZERO, VLR_GREY},
                          {3, VLR_FOURTH_ZERO, VLR_RGB},
                          {4, VLR_FOURTH_ZERO, VLR_RGBX},
                          {4, VLR_FOURTH_AVERAGE, VLR_RGBA}};
    for (const Pair &pair : pairs) {
        Format format = MakeFormat(VLR_UINT8, pair.layout, VLR_ALPHA_STRAIGHT, VLR_TRANSFER_LINEAR,
                                   VLR_ROUND_DOWN);
        format.options.precision = VLR_PRECISION_FIXED256;
        // 97x61 onto 43x71 shrinks across and enlarges down in one call; both calls share this
        // padded, offset source.
        const Placed src(velorin::test::RandomPixels(rng, 97, 61, pair.bytesPerPixel), 3, 1, rng);
        Placed viaScale(43, 71, pair.bytesPerPixel, 0, 0, rng);
        Placed viaImage(43, 71, pair.bytesPerPixel, 0, 0, rng);
        ASSERT_EQ(velorin::test::ScaleFormat(src, viaScale, format, 0), VLR_OK);
        // The support's Scale is given a {bytesPerPixel, fourth} layout, and thread count 0 as in
        // the vlrScale call.
        ASSERT_EQ(velorin::test::Scale(src, viaImage, {pair.bytesPerPixel, pair.fourth}, 0),
                  VLR_OK);
        EXPECT_EQ(viaScale.Read(), viaImage.Read()) << velorin::test::FormatName(format);
    }
}

// The precision option in every form a caller hands it: no options, this
// header's defaults, an older caller's struct that ends before the field
// (whatever lies past its size is not the library's to read) and 0 all
// mean exact weights; 1 the 1/256 rule.  vlrScale and the stream alike.
TEST(PrecisionOption, ReadInEveryForm)
{
    std::mt19937 rng(23);
    const Format exact =
        MakeFormat(VLR_UINT8, VLR_RGB, VLR_ALPHA_STRAIGHT, VLR_TRANSFER_LINEAR, VLR_ROUND_DOWN);
    Format fixed = exact;
    fixed.options.precision = VLR_PRECISION_FIXED256;
    // The ASSERT_NE below requires these sizes to give different bytes in the two precisions;
    // otherwise every case would pass whatever precision was read.
    const int32_t dstWidth = 97, dstHeight = 11;
    const Pixels source = velorin::test::RandomSamples(rng, exact, 211, 37);
    const Pixels exactBytes = velorin::test::TypedReference(source, exact, dstWidth, dstHeight);
    const Pixels fixedBytes = velorin::test::TypedReference(source, fixed, dstWidth, dstHeight);
    ASSERT_NE(exactBytes, fixedBytes) << "these sizes must tell the two precisions apart";

    Format older = exact;
    // size stops right before precision, so the FIXED256 written past it must go unread; the
    // expected result is the exact one.
    older.options.size = offsetof(vlrOptions, precision);
    older.options.precision = VLR_PRECISION_FIXED256;
    Format zero = exact;
    zero.options.precision = 0;
    struct Case {
        const char *name;
        const Format *format;  // null: no options at all
        const Pixels &expected;
    };
    const Case cases[] = {
        {"no options", nullptr, exactBytes},
        {"VLR_OPTIONS_INIT", &exact, exactBytes},
        {"precision 0", &zero, exactBytes},
        {"an older caller's struct", &older, exactBytes},
        {"VLR_PRECISION_FIXED256", &fixed, fixedBytes},
    };
    const Placed src(source, 0, 0, rng);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Placed dst(dstWidth, dstHeight, source.bytesPerPixel, 0, 0, rng);
        // Both images take exact's type and layout; only the options passed differ between cases.
        const vlrImage from = velorin::test::ImageOf(src, exact);
        const vlrImage to = velorin::test::ImageOf(dst, exact);
        ASSERT_EQ(vlrScale(&from, &to, c.format == nullptr ? nullptr : &c.format->options), VLR_OK);
        EXPECT_PRED_FORMAT1(SameImage,
                            velorin::test::GridDifference(c.expected, dst.Read(), exact));
        // The no-options case goes through vlrScale only; every other case's options also drive a
        // stream in chunks of up to 4 rows.
        if (c.format != nullptr) {
            const Pixels streamed =
                velorin::test::StreamFormat(source, *c.format, dstWidth, dstHeight, rng, 4);
            EXPECT_PRED_FORMAT1(SameImage,
                                velorin::test::GridDifference(c.expected, streamed, exact))
                << "streamed";
        }
    }
}

}  // namespace
