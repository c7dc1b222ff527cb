/*
 * Builds and checks pictures for the command-line tool's tests through an outside program and the
 * scaling library, not through the tool's own codecs. Rasters are made blank or filled from a
 * seeded generator. ImageMagick's convert writes them to files from a temporary raw dump, and they
 * are read back through identify (for the size) and then convert (for raw pixels on standard
 * output). ExpectedScale computes reference pixels with vlrScale, and Flatten and Widen build
 * reference pixels for alpha removal and for grey-to-colour output. Sample and SetSample share one
 * offset rule for packed 8- and 16-bit samples, used by the comparison and by the public SampleAt
 * and SetSampleAt.
 */
#include "picture_support.h"

#include "difference.h"
#include "run_tool.h"

#include <velorin/scale.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace velorin::test {
namespace {

// Debian's ImageMagick 6 by its full name, so that nothing else on PATH
// answering to `convert` can stand in for it.
const char kConvert[] = "/usr/bin/convert-im6.q16";
const char kIdentify[] = "/usr/bin/identify-im6.q16";

// Maps a layout to ImageMagick's raw pixel prefix, the channel names before the colon in
// "gray:file.raw". A value outside the four enumerators falls through to "rgb".
std::string RawKind(Layout layout)
{
    switch (layout) {
    case Layout::Grey:
        return "gray";
    case Layout::GreyAlpha:
        return "graya";
    case Layout::Rgb:
        return "rgb";
    case Layout::Rgba:
        return "rgba";
    }
    return "rgb";
}

// Reads channel c of pixel (x, y) from a packed row. The byte offset is (x times channels plus c)
// times bytes per sample, so a 16-bit RGB pixel at x = 2, channel 1, starts (2·3+1)·2 = 14 bytes
// into the row. Any depth other than 8 is read as a two-byte word in host order, copied through
// memcpy because the address need not be aligned.
uint32_t Sample(const Raster &raster, int32_t x, int32_t y, int c)
{
    const uint8_t *p =
        raster.Row(y) + (size_t(x) * size_t(cli::ChannelCount(raster.format.layout)) + size_t(c)) *
                            size_t(raster.format.depth / 8);
    if (raster.format.depth == 8) {
        return *p;
    }
    uint16_t word;
    std::memcpy(&word, p, 2);
    return word;
}

// Writes with the same offset rule as Sample. The value is truncated to the sample's width, so
// callers must keep it within 0..255 or 0..65535.
void SetSample(Raster &raster, int32_t x, int32_t y, int c, uint32_t value)
{
    uint8_t *p =
        raster.Row(y) + (size_t(x) * size_t(cli::ChannelCount(raster.format.layout)) + size_t(c)) *
                            size_t(raster.format.depth / 8);
    if (raster.format.depth == 8) {
        *p = uint8_t(value);
    } else {
        const uint16_t word = uint16_t(value);
        std::memcpy(p, &word, 2);
    }
}

// Allocates through the tool's own allocator. A failure is recorded with EXPECT rather than
// ASSERT, so the caller still gets a raster back and the test goes on.
Raster Blank(int32_t width, int32_t height, PixelFormat format)
{
    Raster raster;
    std::string error;
    EXPECT_TRUE(cli::AllocateRaster(raster, width, height, format, error)) << error;
    return raster;
}

}  // namespace

// Every byte of the pixel buffer is the low eight bits of one draw from a Mersenne twister seeded
// with seed, so one seed gives the same pixels on every run. 16-bit samples are made of two
// independent random bytes.
Raster RandomRaster(int32_t width, int32_t height, PixelFormat format, uint32_t seed)
{
    Raster raster = Blank(width, height, format);
    std::mt19937 random(seed);
    for (uint8_t &byte : raster.pixels) {
        byte = uint8_t(random());
    }
    return raster;
}

std::string LayoutWord(Layout layout)
{
    // Colour is named by its space, sRGB, where raw pixels name only their channels.
    return cli::IsGrey(layout) ? RawKind(layout) : "s" + RawKind(layout);
}

// The pixels go to a temporary file named after the output plus ".raw", which convert reads as raw
// input of the raster's size, depth and layout. Extra arguments sit between that input and the
// output name, so they act as output settings.
void WriteWithMagick(const Raster &raster, const std::string &path,
                     const std::vector<std::string> &extra)
{
    // "BMP3:/path/name.bmp": a format prefix for ImageMagick before the path.
    const size_t colon = path.find(':');
    // Only a path not starting with '/' can carry a prefix. "BMP3:/tmp/a.bmp" gives "/tmp/a.bmp",
    // while "/tmp/a:b.png" is kept whole, so the raw file lands beside the real output.
    const std::string plain =
        path[0] != '/' && colon != std::string::npos ? path.substr(colon + 1) : path;
    const std::string raw = plain + ".raw";
    WriteBytes(raw, raster.pixels);
    // Little-endian matches the host-order words that Sample and SetSample use on a little-endian
    // machine.
    std::vector<std::string> arguments = {
        "-size",
        std::to_string(raster.width) + "x" + std::to_string(raster.height),
        "-depth",
        std::to_string(raster.format.depth),
        "-endian",
        "LSB",
        RawKind(raster.format.layout) + ":" + raw};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(path);
    const ToolResult result = RunProgram(kConvert, arguments);
    // Removed whatever convert returned, so a failed conversion leaves no raw file behind.
    unlink(raw.c_str());
    // ASSERT in a void helper returns from this helper only; the calling test goes on unless it
    // checks for a fatal failure.
    ASSERT_EQ(result.exitStatus, 0) << "convert " << path << ": " << result.err;
}

// Returns identify's standard output unchanged. A nonzero exit is a non-fatal failure, so callers
// may still receive partial or empty text.
std::string IdentifyWithMagick(const std::string &path, const std::string &format)
{
    const ToolResult result = RunProgram(kIdentify, {"-format", format, path});
    EXPECT_EQ(result.exitStatus, 0) << "identify " << path << ": " << result.err;
    return result.out;
}

std::string DescribeWithMagick(const std::string &path)
{
    return IdentifyWithMagick(path, "%m %[channels] %z");
}

// The size is needed first because raw output carries none. identify prints width and height, and
// a missing or unparsable answer leaves them at zero and returns an empty raster. convert then
// writes raw samples of the asked depth and layout to standard output ("-"). Any byte count other
// than exactly the packed raster's size is a failure, so a truncated or padded dump never reaches
// the caller.
Raster ReadWithMagick(const std::string &path, PixelFormat format)
{
    std::istringstream size(IdentifyWithMagick(path, "%w %h"));
    int32_t width = 0, height = 0;
    size >> width >> height;
    if (width <= 0 || height <= 0) {
        return {};
    }
    const ToolResult result =
        RunProgram(kConvert, {path, "-depth", std::to_string(format.depth), "-endian", "LSB",
                              RawKind(format.layout) + ":-"});
    Raster raster = Blank(width, height, format);
    if (result.exitStatus != 0 || result.out.size() != raster.pixels.size()) {
        ADD_FAILURE() << "convert " << path << " gave " << result.out.size() << " bytes, "
                      << raster.pixels.size() << " expected: " << result.err;
        return {};
    }
    std::memcpy(raster.pixels.data(), result.out.data(), raster.pixels.size());
    return raster;
}

// convert writes the embedded profile to standard output through the icc: coder. A nonzero exit
// gives an empty vector.
std::vector<uint8_t> ProfileWithMagick(const std::string &path)
{
    const ToolResult result = RunProgram(kConvert, {path, "icc:-"});
    if (result.exitStatus != 0) {
        return {};
    }
    return std::vector<uint8_t>(result.out.begin(), result.out.end());
}

// Builds the reference output by calling vlrScale directly on the source buffer and on a blank
// raster of the target size. Both sides use the same sample type and channel layout.
Raster ExpectedScale(const Raster &source, int32_t width, int32_t height, cli::ScaleChoices choices)
{
    Raster expected = Blank(width, height, source.format);
    // Indexed by channel count, 1 to 4; entry 0 only fills the slot.
    const int32_t layouts[] = {0, VLR_GREY, VLR_GREY_ALPHA, VLR_RGB, VLR_RGBA};
    const int32_t layout = layouts[cli::ChannelCount(source.format.layout)];
    // A float format is chosen before depth is looked at; any depth other than 16 is treated as
    // 8-bit.
    const int32_t type = source.format.IsFloat()     ? VLR_FLOAT32
                         : source.format.depth == 16 ? VLR_UINT16
                                                     : VLR_UINT8;
    // const_cast because vlrImage holds a plain pointer; the same struct type describes both input
    // and output.
    const vlrImage in{const_cast<uint8_t *>(source.pixels.data()),
                      ptrdiff_t(source.stride),
                      source.width,
                      source.height,
                      type,
                      layout};
    const vlrImage out{
        expected.pixels.data(), ptrdiff_t(expected.stride), width, height, type, layout};
    vlrOptions options = VLR_OPTIONS_INIT;
    // A layout without alpha is always scaled as straight alpha. With alpha, weighting is the
    // default and straightAlpha switches it off.
    options.alpha = !cli::HasAlpha(source.format.layout) ? VLR_ALPHA_STRAIGHT
                    : choices.straightAlpha              ? VLR_ALPHA_STRAIGHT
                                                         : VLR_ALPHA_WEIGHTED;
    options.transfer = choices.linear ? VLR_TRANSFER_SRGB : VLR_TRANSFER_LINEAR;
    // Rounding to nearest and a single thread are set explicitly, whatever VLR_OPTIONS_INIT holds.
    options.rounding = VLR_ROUND_NEAREST;
    options.precision = choices.fixed256 ? VLR_PRECISION_FIXED256 : VLR_PRECISION_EXACT;
    options.threads = 1;
    const vlrStatus status = vlrScale(&in, &out, &options);
    // A failing status is non-fatal: the target raster is still returned, whatever it holds.
    EXPECT_EQ(status, VLR_OK) << vlrStatusText(status);
    return expected;
}

// Checks size, then format, then samples. It returns the first mismatch as text, or an empty
// string when nothing differs beyond tolerance.
std::string FirstDifference(const Raster &expected, const Raster &actual, int tolerance)
{
    if (expected.width != actual.width || expected.height != actual.height) {
        return "sizes differ: " + std::to_string(expected.width) + "x" +
               std::to_string(expected.height) + " expected, " + std::to_string(actual.width) +
               "x" + std::to_string(actual.height) + " written";
    }
    if (!(expected.format == actual.format)) {
        return "formats differ";
    }
    // With no tolerance, the comparison is left to DescribeDifference over whole pixels of
    // BytesPerPixel bytes.
    if (tolerance == 0) {
        // Rasters are packed: rows follow each other without padding.
        return DescribeDifference(expected.pixels.data(), actual.pixels.data(), expected.width,
                                  expected.height, expected.format.BytesPerPixel());
    }
    // Scans rows top to bottom, pixels left to right and channels in order, so the reported sample
    // is the first in row-major order. With tolerance 1, 200 against 201 passes and 200 against
    // 202 is reported.
    const int channels = cli::ChannelCount(expected.format.layout);
    for (int32_t y = 0; y < expected.height; ++y) {
        for (int32_t x = 0; x < expected.width; ++x) {
            for (int c = 0; c < channels; ++c) {
                const int64_t want = Sample(expected, x, y, c);
                const int64_t got = Sample(actual, x, y, c);
                if (std::abs(want - got) > tolerance) {
                    return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") channel " +
                           std::to_string(c) + ": expected " + std::to_string(want) + ", written " +
                           std::to_string(got);
                }
            }
        }
    }
    return {};
}

// Drops alpha by blending each colour sample over the background in 64-bit integer arithmetic:
// (v·a + back·(largest − a) + largest/2) / largest, which rounds to nearest. At 8 bits, v = 200
// and a = 128 over back 0 gives (25600 + 127) / 255 = 100, the nearest value to 100.39.
Raster Flatten(const Raster &in, uint32_t red, uint32_t green, uint32_t blue)
{
    const Layout layout = cli::WithAlpha(in.format.layout, false);
    Raster out = Blank(in.width, in.height, {layout, in.format.depth});
    const uint64_t largest = in.format.depth == 8 ? 255 : 65535;
    const uint32_t back[3] = {red, green, blue};
    const int colours = cli::IsGrey(layout) ? 1 : 3;
    // The input must have alpha, taken as its last channel. Only grey's one channel or colour's
    // three are blended, so green and blue go unused for grey.
    const int alphaAt = cli::ChannelCount(in.format.layout) - 1;
    for (int32_t y = 0; y < in.height; ++y) {
        for (int32_t x = 0; x < in.width; ++x) {
            const uint64_t a = Sample(in, x, y, alphaAt);
            for (int c = 0; c < colours; ++c) {
                const uint64_t v = Sample(in, x, y, c);
                SetSample(out, x, y, c,
                          uint32_t((v * a + back[c] * (largest - a) + largest / 2) / largest));
            }
        }
    }
    return out;
}

// Copies the grey sample into all three colour channels and, when the layout has alpha, moves it
// from channel 1 to channel 3. The depth is kept.
Raster Widen(const Raster &in)
{
    const Layout layout = cli::AsColour(in.format.layout);
    Raster out = Blank(in.width, in.height, {layout, in.format.depth});
    const bool alpha = cli::HasAlpha(layout);
    for (int32_t y = 0; y < in.height; ++y) {
        for (int32_t x = 0; x < in.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                SetSample(out, x, y, c, Sample(in, x, y, 0));
            }
            if (alpha) {
                SetSample(out, x, y, 3, Sample(in, x, y, 1));
            }
        }
    }
    return out;
}

// Public entry points to the file-local accessors, with the same offset rule and depth handling.
uint32_t SampleAt(const Raster &raster, int32_t x, int32_t y, int c)
{
    return Sample(raster, x, y, c);
}

void SetSampleAt(Raster &raster, int32_t x, int32_t y, int c, uint32_t value)
{
    SetSample(raster, x, y, c, value);
}

// Reads the whole file as bytes. A file that cannot be opened gives an empty vector, which cannot
// be told apart from an empty file.
std::vector<uint8_t> FileBytes(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// The stream state is checked after the write, so a failed open or write fails the test. As with
// any ASSERT in a helper, only this function returns early.
void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(file.good()) << path;
}

// Copies the characters into bytes and reuses the vector overload.
void WriteBytes(const std::string &path, const std::string &bytes)
{
    WriteBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

}  // namespace velorin::test
