// Every readable format, depth and channel layout in, every writable one
// out: the pixels against the library's, exact where the formats are
// lossless, and grey kept grey.
#include "tiff_support.h"
#include "tool_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>

#include <gif_lib.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

namespace velorin::test {
namespace {

// Smooth pixels (a gradient with a little noise), for lossy formats, where
// random noise would measure the codec rather than the tool.
Raster SmoothRaster(int32_t width, int32_t height, PixelFormat format, uint32_t seed)
{
    // RandomRaster is used here only to get a raster of the right size and format; the loops below
    // overwrite each sample of each row.
    Raster raster = RandomRaster(width, height, format, seed);
    const int channels = cli::ChannelCount(format.layout);
    // Only depths 8 and 16 are handled; any other depth is treated as 16.
    const uint32_t largest = format.depth == 8 ? 255 : 65535;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                const bool alpha = cli::HasAlpha(format.layout) && c == channels - 1;
                // Alpha falls from fully opaque at x = 0 to about half at the right edge, e.g.
                // 8-bit, width 23, x = 22: 255 - 5610/46 = 255 - 121 = 134. Colour samples climb
                // with x and y, and each channel climbs at its own rate. Because c + 1 is at most
                // 3 while the divisor counts height four times, a colour stays below the largest
                // sample, e.g. 23x17, x = 22, y = 16, c = 2: 255 * 70 / 91 = 196.
                const uint32_t value =
                    alpha ? largest - largest * uint32_t(x) / uint32_t(2 * width)
                          : largest * uint32_t(x + y * (c + 1)) / uint32_t(width + height * 4);
                // Byte offset of the sample within its row: (pixel index * channels + channel)
                // times the bytes per sample.
                uint8_t *p = raster.Row(y) +
                             (size_t(x) * size_t(channels) + size_t(c)) * size_t(format.depth / 8);
                if (format.depth == 8) {
                    *p = uint8_t(value);
                } else {
                    // 16-bit samples go into the raster in host byte order, the order
                    // InWrittenFormat also reads them in.
                    const uint16_t word = uint16_t(value);
                    std::memcpy(p, &word, 2);
                }
            }
        }
    }
    return raster;
}

// ---- Reading ---------------------------------------------------------

struct ReadCase {
    // The gtest case name is built from this field, so it must be unique and hold only identifier
    // characters.
    const char *name;
    const char *file;  // ImageMagick's output name, with a format prefix where needed
    PixelFormat made;  // the pixels handed to ImageMagick
    std::vector<std::string> magickOptions;
    PixelFormat read;  // the pixels the tool reads from the file
    // Selects SmoothRaster over RandomRaster, and marks a case whose decoded pixels can differ
    // from the ones made.
    bool lossy;
};

// Lets gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const ReadCase &c, std::ostream *out)
{
    *out << c.name;
}

class ReadFormatTest : public ToolTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadFormatTest, ScalesThePixelsTheFileHolds)
{
    const ReadCase &c = GetParam();
    const std::string file = c.file;
    // A prefix such as "BMP3:" picks ImageMagick's coder. It is split off, so "BMP3:c.bmp" gives
    // the file name "c.bmp" and the writer is given "BMP3:" followed by the input path.
    const size_t colon = file.find(':');
    const std::string name = colon == std::string::npos ? file : file.substr(colon + 1);
    // The same seed (31) and size (23x17) for every case, so one case's failure can be reproduced
    // alone.
    const Raster made =
        c.lossy ? SmoothRaster(23, 17, c.made, 31) : RandomRaster(23, 17, c.made, 31);
    WriteWithMagick(made,
                    colon == std::string::npos ? In(name) : file.substr(0, colon + 1) + In(name),
                    c.magickOptions);
    // What the file holds, as an independent decoder reads it.
    const Raster source = ReadWithMagick(In(name), c.read);
    // A width check shows the independent decode worked before its pixels become the reference.
    ASSERT_EQ(source.width, 23);

    const ToolResult result =
        RunTool({"--size", "7x5!", "--format", "png", "-o", OutFolder(), In(name)});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    EXPECT_EQ(result.err, "");
    // The output keeps the input's stem, e.g. "c8.tif" becomes "c8.png".
    const std::string output = Out(name.substr(0, name.rfind('.')) + ".png");
    EXPECT_EQ(DescribeWithMagick(output),
              "PNG " + LayoutWord(c.read.layout) + " " + std::to_string(c.read.depth));
    // The reference is the scaled decode of the file, not of `made`, so lossy codecs' changes are
    // not counted and the comparison can be exact.
    EXPECT_EQ(FirstDifference(ExpectedScale(source, 7, 5), ReadWithMagick(output, c.read)), "");
}

// Shorthand for each layout at 8 and 16 bits, used by all the tables below.
const PixelFormat kG8{Layout::Grey, 8}, kGA8{Layout::GreyAlpha, 8}, kRgb8{Layout::Rgb, 8},
    kRgba8{Layout::Rgba, 8}, kG16{Layout::Grey, 16}, kGA16{Layout::GreyAlpha, 16},
    kRgb16{Layout::Rgb, 16}, kRgba16{Layout::Rgba, 16};

// Each case runs as Table/ReadFormatTest named by its name field; the palette, interlaced, tiled,
// big-endian and BMP-variant rows exercise the reader's less common paths.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadFormatTest,
    ::testing::Values(
        ReadCase{"png_grey8", "g8.png", kG8, {"-define", "png:color-type=0"}, kG8, false},
        ReadCase{"png_greyalpha8", "ga8.png", kGA8, {"-define", "png:color-type=4"}, kGA8, false},
        ReadCase{"png_rgb8", "c8.png", kRgb8, {"-define", "png:color-type=2"}, kRgb8, false},
        ReadCase{"png_rgba8", "ca8.png", kRgba8, {"-define", "png:color-type=6"}, kRgba8, false},
        ReadCase{"png_grey16", "g16.png", kG16, {"-define", "png:color-type=0"}, kG16, false},
        ReadCase{
            "png_greyalpha16", "ga16.png", kGA16, {"-define", "png:color-type=4"}, kGA16, false},
        ReadCase{"png_rgb16", "c16.png", kRgb16, {"-define", "png:color-type=2"}, kRgb16, false},
        ReadCase{
            "png_rgba16", "ca16.png", kRgba16, {"-define", "png:color-type=6"}, kRgba16, false},
        ReadCase{"png_palette",
                 "p.png",
                 kRgb8,
                 {"-colors", "50", "-define", "png:color-type=3"},
                 kRgb8,
                 false},
        ReadCase{"png_grey_palette",
                 "gp.png",
                 kG8,
                 {"-colors", "30", "-define", "png:color-type=3"},
                 kG8,
                 false},
        ReadCase{"png_interlaced", "i.png", kRgb8, {"-interlace", "PNG"}, kRgb8, false},
        ReadCase{"tiff_grey8", "g8.tif", kG8, {}, kG8, false},
        ReadCase{"tiff_greyalpha8", "ga8.tif", kGA8, {}, kGA8, false},
        ReadCase{"tiff_rgb8", "c8.tif", kRgb8, {"-compress", "lzw"}, kRgb8, false},
        ReadCase{"tiff_rgba8", "ca8.tif", kRgba8, {"-compress", "zip"}, kRgba8, false},
        ReadCase{"tiff_grey16", "g16.tif", kG16, {}, kG16, false},
        ReadCase{"tiff_rgb16", "c16.tif", kRgb16, {"-define", "tiff:endian=msb"}, kRgb16, false},
        ReadCase{"tiff_rgba16", "ca16.tif", kRgba16, {}, kRgba16, false},
        ReadCase{"tiff_tiled",
                 "t.tif",
                 kRgb8,
                 {"-compress", "zip", "-define", "tiff:tile-geometry=16x16"},
                 kRgb8,
                 false},
        ReadCase{"tiff_tiled_grey",
                 "tg.tif",
                 kG8,
                 {"-compress", "zip", "-define", "tiff:tile-geometry=16x16"},
                 kG8,
                 false},
        ReadCase{"tiff_tiled_rgb16_big_endian",
                 "tb.tif",
                 kRgb16,
                 {"-define", "tiff:endian=msb", "-define", "tiff:tile-geometry=16x16"},
                 kRgb16,
                 false},
        ReadCase{"bmp_rgb", "BMP3:c.bmp", kRgb8, {}, kRgb8, false},
        ReadCase{"bmp_grey_palette", "BMP3:g.bmp", kG8, {"-type", "Palette"}, kG8, false},
        ReadCase{"bmp_rgba", "BMP:ca.bmp", kRgba8, {}, kRgba8, false},
        ReadCase{"bmp_os2", "BMP2:o.bmp", kRgb8, {"-colors", "200"}, kRgb8, false},
        ReadCase{"gif_colour", "c.gif", kRgb8, {}, kRgb8, false},
        ReadCase{"gif_grey", "g.gif", kG8, {}, kG8, false},
        ReadCase{"webp_rgb", "c.webp", kRgb8, {"-define", "webp:lossless=true"}, kRgb8, false},
        ReadCase{"webp_rgba", "ca.webp", kRgba8, {"-define", "webp:lossless=true"}, kRgba8, false},
        ReadCase{"webp_lossy", "l.webp", kRgb8, {"-quality", "80"}, kRgb8, true},
        ReadCase{"jpeg_grey", "g.jpg", kG8, {}, kG8, true},
        ReadCase{"jpeg_rgb", "c.jpg", kRgb8, {}, kRgb8, true},
        ReadCase{"jpeg_progressive", "p.jpg", kRgb8, {"-interlace", "JPEG"}, kRgb8, true}),
    [](const ::testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });

// ---- Writing ---------------------------------------------------------

struct WriteCase {
    const char *name;
    PixelFormat source;
    // Appended after "--size 20x15! -o <folder>" and before the input path.
    std::vector<std::string> options;  // --format and the like
    const char *extension;
    const char *description;  // ImageMagick's: "PNG gray 8"
    PixelFormat written;
    int tolerance;  // 0: exact
};

// Prints a case by its name in gtest failure messages.
void PrintTo(const WriteCase &c, std::ostream *out)
{
    *out << c.name;
}

class WriteFormatTest : public ToolTest, public ::testing::WithParamInterface<WriteCase> {};

// The expected result in the written format: alpha flattened onto white
// where the format has none, grey widened where it has no grey, the depth
// changed with rounding to nearest.
Raster InWrittenFormat(const Raster &scaled, PixelFormat written)
{
    // The three steps run in this order: flattening at the scaled depth, then widening, then the
    // depth change. By the depth step, the layout must already match `written`, because the sample
    // count is taken from written.layout.
    Raster result = scaled;
    if (cli::HasAlpha(result.format.layout) && !cli::HasAlpha(written.layout)) {
        // White at the scaled raster's depth, since flattening happens before any depth change.
        const uint32_t white = result.format.depth == 8 ? 255 : 65535;
        result = Flatten(result, white, white, white);
    }
    if (cli::IsGrey(result.format.layout) && !cli::IsGrey(written.layout)) {
        result = Widen(result);
    }
    if (result.format.depth != written.depth) {
        // Used only as a correctly sized and formatted raster; every sample is overwritten in the
        // loop.
        Raster changed = RandomRaster(result.width, result.height, written, 0);
        const size_t samples = size_t(result.width) * size_t(result.height) *
                               size_t(cli::ChannelCount(written.layout));
        for (size_t i = 0; i < samples; ++i) {
            if (written.depth == 8) {
                uint16_t word;
                std::memcpy(&word, result.pixels.data() + 2 * i, 2);
                // 16 to 8 bits, rounded to nearest: 257 * k gives k exactly, and 32768 gives
                // (8355840 + 32767) / 65535 = 128.
                changed.pixels[i] = uint8_t((uint32_t(word) * 255 + 32767) / 65535);
            } else {
                // 8 to 16 bits by multiplying by 257, so 0 maps to 0, 128 to 32896 and 255 to
                // 65535.
                const uint16_t word = uint16_t(result.pixels[i] * 257);
                std::memcpy(changed.pixels.data() + 2 * i, &word, 2);
            }
        }
        result = changed;
    }
    return result;
}

TEST_P(WriteFormatTest, WritesWhatTheFormatHolds)
{
    const WriteCase &c = GetParam();
    // Lossless cases (tolerance 0) get random pixels, lossy ones smooth pixels; both are 40x30
    // from seed 41.
    const Raster source =
        c.tolerance > 0 ? SmoothRaster(40, 30, c.source, 41) : RandomRaster(40, 30, c.source, 41);
    // PNG colour types indexed by channel count: 1 is grey (0), 2 grey with alpha (4), 3 RGB (2),
    // 4 RGBA (6). Index 0 is never used.
    static const char *kColourTypes[] = {"", "0", "4", "2", "6"};
    WriteWithMagick(source, In("s.png"),
                    {"-define", std::string("png:color-type=") +
                                    kColourTypes[cli::ChannelCount(c.source.layout)]});
    // 20x15 is exactly half of 40x30, forced with "!".
    std::vector<std::string> arguments = {"--size", "20x15!", "-o", OutFolder()};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back(In("s.png"));
    const ToolResult result = RunTool(arguments);
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    EXPECT_EQ(result.err, "");
    // The output name comes from the case's extension, so "--format tiff" must still produce
    // "s.tif".
    const std::string output = Out(std::string("s.") + c.extension);
    EXPECT_EQ(DescribeWithMagick(output), c.description);
    if (c.written.layout == Layout::Grey && std::string(c.extension) == "bmp") {
        // ImageMagick calls any palette BMP colour; the header says grey is
        // stored as 8-bit indices into a palette of greys.
        const std::vector<uint8_t> bytes = FileBytes(output);
        // 14-byte file header plus 40-byte info header, then a 256-entry palette of 4 bytes each.
        ASSERT_GT(bytes.size(), 54u + 1024u);
        // Byte 28 is the bits-per-pixel field of the info header.
        EXPECT_EQ(bytes[28], 8);
        // The first byte (blue) of palette entry 200; a grey palette holds level i at index i.
        EXPECT_EQ(bytes[54 + 4 * 200], 200);
    }
    // Expected pixels: the ideal scale of the source, brought into the written layout and depth as
    // the format requires.
    const Raster expected = InWrittenFormat(ExpectedScale(source, 20, 15), c.written);
    EXPECT_EQ(FirstDifference(expected, ReadWithMagick(output, c.written), c.tolerance), "");
}

// The description strings are ImageMagick's view. Grey BMP and grey WebP are reported as colour;
// for WebP, `written` is RGB too, so the grey is compared widened. Tolerances grow with lossy
// coding and with flattening from 16 bits.
INSTANTIATE_TEST_SUITE_P(
    Table, WriteFormatTest,
    ::testing::Values(
        WriteCase{"png_greyalpha16", kGA16, {}, "png", "PNG graya 16", kGA16, 0},
        WriteCase{"png_depth8_from16", kRgb16, {"--depth", "8"}, "png", "PNG srgb 8", kRgb8, 0},
        WriteCase{"png_depth16_from8", kG8, {"--depth", "16"}, "png", "PNG gray 16", kG16, 0},
        WriteCase{"tiff_grey8", kG8, {"--format", "tif"}, "tif", "TIFF gray 8", kG8, 0},
        WriteCase{"tiff_greyalpha8", kGA8, {"--format", "tif"}, "tif", "TIFF graya 8", kGA8, 0},
        WriteCase{"tiff_rgb16", kRgb16, {"--format", "tif"}, "tif", "TIFF srgb 16", kRgb16, 0},
        WriteCase{"tiff_rgba16", kRgba16, {"--format", "tiff"}, "tif", "TIFF srgba 16", kRgba16, 0},
        WriteCase{"bmp_grey", kG8, {"--format", "bmp"}, "bmp", "BMP3 srgb 8", kG8, 0},
        WriteCase{"bmp_rgb_from16", kRgb16, {"--format", "bmp"}, "bmp", "BMP3 srgb 8", kRgb8, 0},
        WriteCase{"bmp_rgba", kRgba8, {"--format", "bmp"}, "bmp", "BMP srgba 8", kRgba8, 0},
        WriteCase{"bmp_greyalpha", kGA8, {"--format", "bmp"}, "bmp", "BMP srgba 8", kRgba8, 0},
        WriteCase{"jpeg_grey", kG8, {"--format", "jpg", "-q", "95"}, "jpg", "JPEG gray 8", kG8, 3},
        WriteCase{"jpeg_greyalpha_flattened",
                  kGA8,
                  {"--format", "jpg", "-q", "95"},
                  "jpg",
                  "JPEG gray 8",
                  kG8,
                  3},
        WriteCase{"jpeg_rgba16_flattened",
                  kRgba16,
                  {"--format", "jpg", "-q", "95"},
                  "jpg",
                  "JPEG srgb 8",
                  kRgb8,
                  6},
        WriteCase{
            "webp_rgb", kRgb8, {"--format", "webp", "-q", "95"}, "webp", "WEBP srgb 8", kRgb8, 8},
        WriteCase{
            "webp_grey", kG8, {"--format", "webp", "-q", "95"}, "webp", "WEBP srgb 8", kRgb8, 8},
        WriteCase{"webp_rgba",
                  kRgba8,
                  {"--format", "webp", "-q", "95"},
                  "webp",
                  "WEBP srgba 8",
                  kRgba8,
                  8}),
    [](const ::testing::TestParamInfo<WriteCase> &info) { return std::string(info.param.name); });

TEST_F(ToolTest, BackgroundIsWhatTransparencyIsFlattenedOnto)
{
    // A smooth RGBA image with varying alpha, so the background colour shows through to a
    // different degree across the picture.
    const Raster source = SmoothRaster(40, 30, {Layout::Rgba, 8}, 51);
    WriteWithMagick(source, In("a.png"), {"-define", "png:color-type=6"});
    const ToolResult result = RunTool({"--size", "20x15!", "--background", "#204080", "--format",
                                       "jpg", "-q", "95", "-o", OutFolder(), In("a.png")});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    // The expected image is flattened onto 0x20, 0x40, 0x80, the 8-bit channels of "#204080";
    // tolerance 6 allows for JPEG at quality 95.
    const Raster expected = Flatten(ExpectedScale(source, 20, 15), 0x20, 0x40, 0x80);
    EXPECT_EQ(FirstDifference(expected, ReadWithMagick(Out("a.jpg"), {Layout::Rgb, 8}), 6), "");
}

// ---- TIFF as libtiff stores it ---------------------------------------

// Each colour sample of a picture with alpha changed by change(colour,
// alpha, largest sample).
template <class Change>
Raster ColourByAlpha(const Raster &in, Change change)
{
    // The last channel is taken as alpha, so `in` must have an alpha layout; only colour samples
    // change, and alpha is copied as is.
    Raster out = in;
    const int channels = cli::ChannelCount(in.format.layout);
    const uint32_t largest = in.format.depth == 8 ? 255 : 65535;
    for (int32_t y = 0; y < in.height; ++y) {
        for (int32_t x = 0; x < in.width; ++x) {
            const uint32_t alpha = SampleAt(in, x, y, channels - 1);
            for (int c = 0; c < channels - 1; ++c) {
                SetSampleAt(out, x, y, c, change(SampleAt(in, x, y, c), alpha, largest));
            }
        }
    }
    return out;
}

// The samples as a TIFF file stores them: colour multiplied by alpha,
// truncated, where the alpha is associated.
Raster Premultiplied(const Raster &straight)
{
    return ColourByAlpha(straight, [](uint32_t colour, uint32_t alpha, uint32_t largest) {
        // E.g. 200 at alpha 128 of 255: 25600 / 255 = 100.39, truncated to 100.
        return colour * alpha / largest;
    });
}

// Associated colour divided by alpha, rounded half up: what the scaler's
// weighted means round to, worked out in long division on doubles here.
Raster Unmultiplied(const Raster &stored)
{
    // Zero alpha gives zero colour. Otherwise, e.g. 100 at alpha 128: 100 * 255 / 128 = 199.2,
    // plus 0.5, floored to 199. The clamp keeps a colour above its alpha from passing the largest
    // sample.
    return ColourByAlpha(stored, [](uint32_t colour, uint32_t alpha, uint32_t largest) {
        return alpha == 0 ? 0
                          : uint32_t(std::min(double(largest),
                                              std::floor(double(colour) * largest / alpha + 0.5)));
    });
}

// Every combination of six formats, strips or tiles, contiguous or separate planes and straight or
// associated alpha. The plain strip case is skipped, and so is associated alpha without an alpha
// channel: 7 cases for each of the four alpha formats and 3 for each of the two others, 34 in all.
std::vector<TiffCase> TiffCases()
{
    std::vector<TiffCase> cases;
    for (const PixelFormat format : {kGA8, kRgba8, kGA16, kRgba16, kRgb16, kG8}) {
        for (const bool tiled : {false, true}) {
            for (const bool separate : {false, true}) {
                for (const bool associated : {false, true}) {
                    if (!tiled && !separate && !associated) {
                        continue;  // the plain strips of the table above
                    }
                    if (associated && !cli::HasAlpha(format.layout)) {
                        continue;
                    }
                    // E.g. "tiles_separate_associated_" followed by the layout word and "8"; gtest
                    // uses this as the case name.
                    std::string name = std::string(tiled ? "tiles" : "strips") +
                                       (separate ? "_separate" : "_contig") +
                                       (associated ? "_associated_" : "_") +
                                       LayoutWord(format.layout) + std::to_string(format.depth);
                    // The arrangement is given as tiled, separate, associated, the same order the
                    // loops use.
                    cases.push_back({name, format, {tiled, separate, associated}});
                }
            }
        }
    }
    return cases;
}

class TiffArrangementTest : public ToolTest, public ::testing::WithParamInterface<TiffCase> {};

// Read at the size stored, each pixel must come out as the file holds it,
// at the file's depth, with associated alpha divided out.
TEST_P(TiffArrangementTest, ReadsEverySampleAtItsDepth)
{
    const TiffCase &c = GetParam();
    // 37x23 fits in neither a single 16x16 tile nor a whole number of tiles, so edge tiles are
    // partial.
    const Raster straight = RandomRaster(37, 23, c.format, 71);
    const bool alpha = cli::HasAlpha(c.format.layout);
    const Raster stored = c.arrangement.associated ? Premultiplied(straight) : straight;
    WriteWithLibtiff({stored}, In("a.tif"), c.arrangement);
    // The expected read: associated samples divided back by alpha, straight samples as stored.
    const Raster read = c.arrangement.associated ? Unmultiplied(stored) : stored;
    if (alpha && c.arrangement.associated) {
        // What was divided out is what was multiplied in, up to truncation.
        EXPECT_EQ(FirstDifference(straight, read, c.format.depth == 8 ? 255 : 65535), "");
    }

    const ToolResult result =
        RunTool({"--size", "37x23!", "--format", "png", "-o", OutFolder(), In("a.tif")});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(DescribeWithMagick(Out("a.png")),
              "PNG " + LayoutWord(c.format.layout) + " " + std::to_string(c.format.depth));
    EXPECT_EQ(FirstDifference(ExpectedScale(read, 37, 23), ReadWithMagick(Out("a.png"), c.format)),
              "");
}

INSTANTIATE_TEST_SUITE_P(Table, TiffArrangementTest, ::testing::ValuesIn(TiffCases()),
                         [](const ::testing::TestParamInfo<TiffCase> &info) {
                             return info.param.name;
                         });

// A picture the RGBA reader gave darker: colour half of what it is, at
// half opacity.
TEST_F(ToolTest, TiffHalfOpaqueColourKeepsItsValue)
{
    // Every pixel is set to the same value, so any single pixel of the output represents the whole
    // picture.
    Raster flat = RandomRaster(20, 20, kRgba8, 1);
    for (int32_t y = 0; y < flat.height; ++y) {
        for (int32_t x = 0; x < flat.width; ++x) {
            const uint32_t pixel[4] = {200, 100, 50, 128};
            for (int c = 0; c < 4; ++c) {
                SetSampleAt(flat, x, y, c, pixel[c]);
            }
        }
    }
    // Three passes: tiles alone, separate planes alone, then associated alpha alone in strips.
    for (const TiffArrangement arrangement :
         {TiffArrangement{true, false, false}, TiffArrangement{false, true, false},
          TiffArrangement{false, false, true}}) {
        const Raster stored = arrangement.associated ? Premultiplied(flat) : flat;
        WriteWithLibtiff({stored}, In("h.tif"), arrangement);
        // Each pass writes to the same input and output names.
        const ToolResult result = RunTool(
            {"--force", "--size", "10x10!", "--format", "png", "-o", OutFolder(), In("h.tif")});
        ASSERT_EQ(result.exitStatus, 0) << Describe(result);
        const Raster out = ReadWithMagick(Out("h.png"), kRgba8);
        ASSERT_EQ(out.width, 10);
        // Straight files must come back as the flat values; associated ones as the stored values
        // divided by alpha.
        const Raster expected = arrangement.associated ? Unmultiplied(stored) : flat;
        EXPECT_EQ(FirstDifference(ExpectedScale(expected, 10, 10), out), "");
        // Never the half the RGBA reader gave: stored associated, 200 at 128
        // is 100, and 100 divided by 128/255 is 199.2.
        EXPECT_GE(SampleAt(out, 3, 4, 0), 199u);
    }
}

// Kinds the samples cannot be read as stored go through libtiff's RGBA
// reader (here RGBA with a spare sample after the alpha), which multiplies
// colour by alpha of either kind: the colour comes out straight all the
// same, exactly where the file's alpha is associated, and within the
// rounding of an 8-bit product where it is not.
TEST_F(ToolTest, TiffThroughTheRgbaReaderIsStraight)
{
    // 21x13 RGBA from seed 121; alpha is remapped below.
    Raster straight = RandomRaster(21, 13, kRgba8, 121);
    for (int32_t y = 0; y < straight.height; ++y) {
        for (int32_t x = 0; x < straight.width; ++x) {
            // At least half opaque, where a product's rounding moves the
            // colour divided back by one at most.
            SetSampleAt(straight, x, y, 3, 128 + SampleAt(straight, x, y, 3) / 2);
        }
    }
    for (const bool associated : {false, true}) {
        const Raster stored = associated ? Premultiplied(straight) : straight;
        // The fourth flag adds the spare sample after alpha that sends the file through the RGBA
        // reader.
        WriteWithLibtiff({stored}, In("s.tif"), {false, false, associated, true});
        const ToolResult result = RunTool(
            {"--force", "--size", "21x13!", "--format", "png", "-o", OutFolder(), In("s.tif")});
        ASSERT_EQ(result.exitStatus, 0) << Describe(result);
        const Raster read = associated ? Unmultiplied(stored) : stored;
        // Exact for associated alpha; unassociated alpha may be off by one from rounding the 8-bit
        // product.
        EXPECT_EQ(FirstDifference(ExpectedScale(read, 21, 13), ReadWithMagick(Out("s.png"), kRgba8),
                                  associated ? 0 : 1),
                  "")
            << (associated ? "associated" : "unassociated");
    }
}

// The parameter selects tiles (true) or strips (false) for both pages.
class TiffPagesTest : public ToolTest, public ::testing::WithParamInterface<bool> {};

// Of pages that differ (in size and pixels) the first is the picture.
TEST_P(TiffPagesTest, FirstPageIsRead)
{
    const Raster first = RandomRaster(30, 20, kRgb8, 81);
    const Raster second = RandomRaster(26, 18, kRgb8, 82);
    // The second page is a different size and different pixels, so reading it, or mixing in its
    // data, cannot match the first.
    WriteWithLibtiff({first, second}, In("p.tif"), {GetParam(), false, false});
    // ImageMagick sees both pages, proving the file really holds two.
    ASSERT_EQ(IdentifyWithMagick(In("p.tif"), "%wx%h "), "30x20 26x18 ");
    const ToolResult result =
        RunTool({"--size", "15x10!", "--format", "png", "-o", OutFolder(), In("p.tif")});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    EXPECT_EQ(FirstDifference(ExpectedScale(first, 15, 10), ReadWithMagick(Out("p.png"), kRgb8)),
              "");
}

INSTANTIATE_TEST_SUITE_P(StripsAndTiles, TiffPagesTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "tiles" : "strips");
                         });

// An uncompressed 8-bit grey TIFF of width x height in strips of the given
// rows, its strips last in the file, cut short by `missing` bytes.
std::vector<uint8_t> CutGreyTiff(uint32_t width, uint32_t height, uint32_t rowsPerStrip,
                                 size_t missing)
{
    // Strips rounded up, e.g. 6 rows in strips of 2 makes 3 and in strips of 6 makes 1.
    const uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    // Little-endian TIFF header: byte order "II", the magic number 42, then the first directory at
    // offset 8.
    std::vector<uint8_t> bytes = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put16 = [&](uint32_t value) {
        bytes.push_back(uint8_t(value));
        bytes.push_back(uint8_t(value >> 8));
    };
    auto put32 = [&](uint32_t value) {
        put16(value & 0xFFFF);
        put16(value >> 16);
    };
    const uint32_t entries = 9;
    // Where the offset and byte-count arrays start: 8-byte header, 2-byte entry count, 9 entries
    // of 12 bytes, and the 4-byte next-directory offset, which gives 122. The pixel data follows
    // the two arrays of 4 bytes per strip.
    const uint32_t arrays = 8 + 2 + entries * 12 + 4;  // offsets, then byte counts
    const uint32_t data = arrays + 8 * strips;
    // A directory entry: tag, field type (3 SHORT, 4 LONG), count, then the value inline or an
    // offset to it.
    auto entry = [&](uint32_t tag, uint32_t type, uint32_t count, uint32_t value) {
        put16(tag);
        put16(type);
        put32(count);
        put32(value);
    };
    put16(entries);
    // Standard tags in ascending order: width, height, 8 bits per sample, no compression,
    // black-is-zero grey, strip offsets, 1 sample per pixel, rows per strip, strip byte counts.
    entry(256, 4, 1, width);
    entry(257, 4, 1, height);
    entry(258, 3, 1, 8);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 1);
    // A single LONG fits inline, so one strip stores its offset directly; several strips point at
    // the array after the directory.
    entry(273, 4, strips, strips == 1 ? data : arrays);
    entry(277, 3, 1, 1);
    entry(278, 4, 1, rowsPerStrip);
    entry(279, 4, strips, strips == 1 ? width * height : arrays + 4 * strips);
    // No further directory: a single page.
    put32(0);
    if (strips > 1) {
        for (uint32_t s = 0; s < strips; ++s) {
            put32(data + s * rowsPerStrip * width);
        }
        for (uint32_t s = 0; s < strips; ++s) {
            // The last strip can be shorter than the others; e.g. 7 rows in strips of 2 leaves 1
            // row (10 bytes at width 10).
            put32(std::min(rowsPerStrip, height - s * rowsPerStrip) * width);
        }
    } else {
        // With one strip no arrays are written, so padding zeros bring the data to the offset the
        // directory names.
        bytes.resize(data, 0);
    }
    for (uint32_t i = 0; i < width * height; ++i) {
        bytes.push_back(uint8_t(i * 7));
    }
    // The strips are last, so the cut falls in the final strip as long as `missing` is less than
    // that strip's size.
    bytes.resize(bytes.size() - missing);
    return bytes;
}

// A strip cut short in the file: the message names the first row of the
// strip being read, counted from 1, never libtiff's "none yet" or the row
// before.
TEST_F(ToolTest, TiffReadErrorNamesTheRealRow)
{
    struct Cut {
        uint32_t rowsPerStrip;
        uint32_t row;
    };
    // 10x6 with 5 bytes cut: one strip of 6 rows starts at row 1, and strips of 2 put the cut
    // strip at rows 5 and 6, so row 5.
    for (const Cut cut : {Cut{6, 1}, Cut{2, 5}}) {
        WriteBytes(In("c.tif"), CutGreyTiff(10, 6, cut.rowsPerStrip, 5));
        const ToolResult result =
            RunTool({"--size", "5x3!", "--format", "png", "-o", OutFolder(), In("c.tif")});
        // A truncated strip must fail the run with status 1 rather than produce an image.
        EXPECT_EQ(result.exitStatus, 1) << Describe(result);
        EXPECT_NE(result.err.find("at row " + std::to_string(cut.row) + ";"), std::string::npos)
            << result.err;
        EXPECT_EQ(result.err.find("scanline"), std::string::npos) << result.err;
    }
}

// ---- PNG profiles libpng would judge ---------------------------------

// The profile of a PNG file's iCCP chunk, inflated here: ImageMagick's
// libpng drops the profiles this is about.  Empty when there is none.
std::vector<uint8_t> PngProfile(const std::string &path)
{
    const std::vector<uint8_t> bytes = FileBytes(path);
    // Chunks follow the 8-byte PNG signature, each laid out as a 4-byte big-endian length, a
    // 4-byte type, the data and a 4-byte CRC, hence 12 + length per chunk.
    for (size_t at = 8; at + 12 <= bytes.size();) {
        const uint32_t length = uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 |
                                uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
        // A chunk running past the end of the file stops the scan with no profile.
        if (at + 12 + length > bytes.size()) {
            break;
        }
        const uint8_t *data = bytes.data() + at + 8;
        if (std::memcmp(bytes.data() + at + 4, "iCCP", 4) == 0) {
            // A name, its 0, the compression method, then the zlib stream.
            const auto *end = static_cast<const uint8_t *>(std::memchr(data, 0, length));
            // The name's terminating 0 and the compression-method byte must both lie inside the
            // chunk.
            if (end == nullptr || size_t(end - data) + 2 > length) {
                return {};
            }
            // Inflates into at most 1 MiB; a larger profile makes uncompress fail, and the result
            // is then empty.
            std::vector<uint8_t> profile(1 << 20);
            uLongf size = profile.size();
            // The zlib stream is the chunk data minus the name, its 0 and the method byte. Only
            // the first iCCP chunk is read, and the CRC is not checked.
            const uLong compressed = uLong(length - size_t(end - data) - 2);
            if (uncompress(profile.data(), &size, end + 2, compressed) != Z_OK) {
                return {};
            }
            profile.resize(size);
            return profile;
        }
        at += 12 + length;
    }
    return {};
}

// A widespread sRGB profile libpng calls "known incorrect" is the input's,
// and is written as it came.
TEST_F(ToolTest, PngKeepsAProfileLibpngCallsIncorrect)
{
    struct Input {
        std::string path;
        std::string size;
    };
    // The real picture, and the smallest file carrying its profile (a 4x4
    // picture with that file's iCCP chunk).
    const std::string fixture =
        (std::filesystem::path(__FILE__).parent_path() / "known_incorrect_srgb_profile.png")
            .string();
    // The second input is a system file; the test fails, naming it, when that file is absent.
    for (const Input &input :
         {Input{fixture, "4x4!"},
          Input{"/usr/share/backgrounds/mate/desktop/Float-into-MATE.png", "144x90!"}}) {
        ASSERT_TRUE(std::filesystem::exists(input.path))
            << input.path << " (from Debian's mate-backgrounds)";
        const std::vector<uint8_t> profile = PngProfile(input.path);
        // More than the 128-byte ICC header, so a real profile was found in the input.
        ASSERT_GT(profile.size(), 128u);
        // Without --format the output keeps the input's PNG format and file name.
        const ToolResult result = RunTool({"--size", input.size, "-o", OutFolder(), input.path});
        ASSERT_EQ(result.exitStatus, 0) << Describe(result);
        EXPECT_EQ(result.err, "");
        const std::string output = Out(std::filesystem::path(input.path).filename().string());
        EXPECT_EQ(PngProfile(output), profile);
        // Pixels are compared only for the small fixture; for the system picture, only the profile
        // is checked.
        if (input.path == fixture) {
            const Raster source = ReadWithMagick(input.path, kRgba8);
            EXPECT_EQ(FirstDifference(ExpectedScale(source, 4, 4), ReadWithMagick(output, kRgba8)),
                      "");
        }
    }
}

// ---- BMP bit fields ---------------------------------------------------

// One channel's bits in a 32-bit BMP pixel.
struct BitField {
    // Width of the field in bits.
    int bits = 0;  // 0: no such channel
    // Position of the field's lowest bit.
    int shift = 0;
    // Built in 64 bits so a wide field cannot overflow the shift; e.g. 5 bits at shift 10 gives
    // 0x7C00.
    uint32_t Mask() const { return bits == 0 ? 0 : uint32_t(((uint64_t(1) << bits) - 1) << shift); }
};

struct MaskCase {
    std::string name;
    BitField fields[4];  // red, green, blue, alpha
};

void PrintTo(const MaskCase &c, std::ostream *out)
{
    *out << c.name;
}

// Every width a colour channel can have beside two others (1 to 30 bits),
// each channel in turn the wide one, at the top, the bottom or the middle
// of the pixel; and alpha fields up to 29 bits.
std::vector<MaskCase> MaskCases()
{
    // 30 colour cases with no alpha, then 4 alpha cases: 34 in all.
    std::vector<MaskCase> cases;
    for (int width = 1; width <= 30; ++width) {
        const int rest = 32 - width;
        // The other two channels split the remaining bits, each getting at least one, so the three
        // always fill all 32 bits. E.g. width 10 leaves 22, split 11 and 11; width 30 leaves 2,
        // split 1 and 1.
        const int first = std::max(1, std::min(rest - 1, rest / 2));
        const int wide = width % 3;  // which channel is wide
        int bitsOf[3];
        bitsOf[wide] = width;
        bitsOf[(wide + 1) % 3] = first;
        bitsOf[(wide + 2) % 3] = rest - first;
        // E.g. width 10: channel 1 is wide, and place (10 / 3) % 3 = 0 puts it at bit 0. Channel 2
        // then takes bits 10 to 20 and channel 0 bits 21 to 31, named "width10_channel1_place0".
        const int place = (width / 3) % 3;
        // The order the channels sit in, from bit 0 up.
        int order[3];
        order[place] = wide;
        for (int k = 0, other = 0; k < 3; ++k) {
            if (k != place) {
                order[k] = (wide + 1 + other++) % 3;
            }
        }
        MaskCase c;
        c.name = "width" + std::to_string(width) + "_channel" + std::to_string(wide) + "_place" +
                 std::to_string(place);
        int shift = 0;
        for (int k = 0; k < 3; ++k) {
            c.fields[order[k]] = {bitsOf[order[k]], shift};
            shift += bitsOf[order[k]];
        }
        cases.push_back(c);
    }
    // Alpha wide too: the colour channels of one bit each below it.
    for (const int alpha : {8, 24, 25, 29}) {
        MaskCase c;
        c.name = "alpha" + std::to_string(alpha);
        c.fields[0] = {1, 0};
        c.fields[1] = {1, 1};
        c.fields[2] = {1, 2};
        c.fields[3] = {alpha, 3};
        cases.push_back(c);
    }
    return cases;
}

class BmpMaskTest : public ToolTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(BmpMaskTest, DecodesEveryFieldWidthExactly)
{
    const MaskCase &c = GetParam();
    uint32_t used = 0;
    for (const BitField &field : c.fields) {
        // Guards the case table itself: no bit may belong to two fields.
        ASSERT_EQ(used & field.Mask(), 0u) << "fields overlap";
        used |= field.Mask();
    }
    // Without an alpha field the pixel is decoded as RGB; the fourth mask stays 0.
    const bool alpha = c.fields[3].bits > 0;
    const int32_t width = 16, height = 5;
    const int channels = alpha ? 4 : 3;
    Raster expected = RandomRaster(width, height, alpha ? kRgba8 : kRgb8, 0);
    // The seed depends on the red and alpha widths, so the random values differ from case to case.
    std::mt19937 random(uint32_t(c.fields[0].bits * 131 + c.fields[3].bits));
    // A 56-byte header keeps the four masks in itself.
    std::vector<uint8_t> bytes(14 + 56);
    auto set32 = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
        }
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    // File size, then the pixel data offset 70, header size 56, width, and height negated so rows
    // run top-down.
    set32(2, uint32_t(14 + 56 + 4 * width * height));
    set32(10, 14 + 56);
    set32(14, 56);
    set32(18, uint32_t(width));
    set32(22, uint32_t(-height));  // top-down
    // Planes must be 1; 32 bits per pixel; compression 3 means the masks below define the
    // channels.
    bytes[26] = 1;
    bytes[28] = 32;
    set32(30, 3);  // bit fields
    for (int i = 0; i < 4; ++i) {
        // The masks sit at offsets 54 to 69 in red, green, blue, alpha order.
        set32(54 + 4 * size_t(i), c.fields[i].Mask());
    }
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint32_t pixel = 0;
            for (int channel = 0; channel < channels; ++channel) {
                const BitField field = c.fields[channel];
                // Largest field value, e.g. 31 for 5 bits.
                const uint64_t largest = (uint64_t(1) << field.bits) - 1;
                // The extremes first, then any value of the field.
                const int index = y * width + x;
                // Pixel 0 holds each field's maximum, pixel 1 zero, and pixel 2 just over half, so
                // the rounding of the exact midpoint is tested.
                const uint64_t value = index == 0   ? largest
                                       : index == 1 ? 0
                                       : index == 2 ? largest / 2 + 1
                                                    : random() & largest;
                pixel |= uint32_t(value << field.shift);
                // The nearest 8-bit value, by long division.
                SetSampleAt(expected, x, y, channel,
                            uint32_t(std::lround(double(value) * 255.0 / double(largest))));
            }
            const size_t at = bytes.size();
            bytes.resize(at + 4);
            set32(at, pixel);
        }
    }
    WriteBytes(In("m.bmp"), bytes);
    const ToolResult result =
        RunTool({"--size", "16x5!", "--format", "png", "-o", OutFolder(), In("m.bmp")});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    const Raster out = ReadWithMagick(Out("m.png"), alpha ? kRgba8 : kRgb8);
    ASSERT_EQ(out.width, width);
    // Pixel 0's red field is at its maximum, so this check alone catches a decoder that drops or
    // halves wide fields.
    EXPECT_EQ(SampleAt(out, 0, 0, 0), 255u);
    // Same size in and out, so any difference comes from the field decoding.
    EXPECT_EQ(FirstDifference(ExpectedScale(expected, width, height), out), "");
}

INSTANTIATE_TEST_SUITE_P(Table, BmpMaskTest, ::testing::ValuesIn(MaskCases()),
                         [](const ::testing::TestParamInfo<MaskCase> &info) {
                             return info.param.name;
                         });

// ---- Animations: the first picture -----------------------------------

// Two frames that differ everywhere: the second is the first turned round.
Raster SecondFrame(const Raster &first)
{
    Raster second = first;
    const size_t pixelBytes = size_t(first.format.BytesPerPixel());
    for (int32_t y = 0; y < first.height; ++y) {
        for (int32_t x = 0; x < first.width; ++x) {
            // Rotated half a turn: pixel (x, y) takes the one at (width-1-x, height-1-y).
            std::memcpy(second.Row(y) + size_t(x) * pixelBytes,
                        first.Row(first.height - 1 - y) + size_t(first.width - 1 - x) * pixelBytes,
                        pixelBytes);
            for (size_t k = 0; k < pixelBytes; ++k) {
                // The XOR changes every byte, including the centre pixel of odd sizes, which the
                // half turn maps onto itself.
                second.Row(y)[size_t(x) * pixelBytes + k] ^= 0x5A;
            }
        }
    }
    return second;
}

class WebpAnimationTest : public ToolTest, public ::testing::WithParamInterface<PixelFormat> {};

// Made through libwebp's animation encoder, lossless, the colour under
// transparency kept.
TEST_P(WebpAnimationTest, FirstFrameIsRead)
{
    const PixelFormat format = GetParam();
    const bool alpha = cli::HasAlpha(format.layout);
    const Raster first = RandomRaster(29, 19, format, 101);
    const Raster second = SecondFrame(first);
    WebPAnimEncoderOptions options;
    ASSERT_TRUE(WebPAnimEncoderOptionsInit(&options));
    WebPAnimEncoder *encoder = WebPAnimEncoderNew(first.width, first.height, &options);
    ASSERT_NE(encoder, nullptr);
    WebPConfig config;
    ASSERT_TRUE(WebPConfigInit(&config));
    // Lossless, with `exact` keeping colour under zero alpha, so the first frame decodes to
    // exactly `first`.
    config.lossless = 1;
    config.exact = 1;
    int timestamp = 0;
    for (const Raster *frame : {&first, &second}) {
        WebPPicture picture;
        ASSERT_TRUE(WebPPictureInit(&picture));
        picture.use_argb = 1;
        picture.width = frame->width;
        picture.height = frame->height;
        // Picks the importer by layout; the raster's stride is passed so row padding is skipped.
        ASSERT_TRUE(alpha
                        ? WebPPictureImportRGBA(&picture, frame->pixels.data(), int(frame->stride))
                        : WebPPictureImportRGB(&picture, frame->pixels.data(), int(frame->stride)));
        EXPECT_TRUE(WebPAnimEncoderAdd(encoder, &picture, timestamp, &config));
        WebPPictureFree(&picture);
        // Frames are 100 ms apart.
        timestamp += 100;
    }
    WebPData assembled;
    WebPDataInit(&assembled);
    // A null frame ends the animation, and its timestamp sets the last frame's duration.
    EXPECT_TRUE(WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr));
    EXPECT_TRUE(WebPAnimEncoderAssemble(encoder, &assembled));
    // The encoder is deleted after assembly; the assembled bytes are copied to the file and then
    // freed.
    WebPAnimEncoderDelete(encoder);
    WriteBytes(In("a.webp"),
               std::vector<uint8_t>(assembled.bytes, assembled.bytes + assembled.size));
    WebPDataClear(&assembled);
    WebPBitstreamFeatures features;
    const std::vector<uint8_t> made = FileBytes(In("a.webp"));
    ASSERT_EQ(WebPGetFeatures(made.data(), made.size(), &features), VP8_STATUS_OK);
    // Confirms libwebp produced an animated file rather than a single still picture.
    ASSERT_TRUE(features.has_animation);

    const ToolResult result =
        RunTool({"--size", "29x19!", "--format", "png", "-o", OutFolder(), In("a.webp")});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    EXPECT_EQ(result.err, "");
    // WebP holds 8-bit samples only, so the PNG is 8-bit whatever the layout.
    EXPECT_EQ(DescribeWithMagick(Out("a.png")), "PNG " + LayoutWord(format.layout) + " 8");
    EXPECT_EQ(FirstDifference(ExpectedScale(first, 29, 19), ReadWithMagick(Out("a.png"), format)),
              "");
}

INSTANTIATE_TEST_SUITE_P(Layouts, WebpAnimationTest, ::testing::Values(kRgb8, kRgba8),
                         [](const ::testing::TestParamInfo<PixelFormat> &info) {
                             return LayoutWord(info.param.layout);
                         });

// A first frame smaller than the canvas, away from its corner: the rest of
// the canvas is transparent, as the animation starts it.
TEST_F(ToolTest, WebpFirstFrameIsPlacedOnTheCanvas)
{
    // A 12x10 frame at (6, 4) on a 30x20 canvas; WebP stores frame offsets halved, so both offsets
    // are even.
    const int32_t width = 30, height = 20, left = 6, top = 4;
    const Raster first = RandomRaster(12, 10, kRgb8, 131);
    const Raster second = SecondFrame(RandomRaster(width, height, kRgb8, 132));
    WebPMux *mux = WebPMuxNew();
    ASSERT_NE(mux, nullptr);
    EXPECT_EQ(WebPMuxSetCanvasSize(mux, width, height), WEBP_MUX_OK);
    const WebPMuxAnimParams animation{0xFF00FF00, 0};  // a green background colour, never drawn
    EXPECT_EQ(WebPMuxSetAnimationParams(mux, &animation), WEBP_MUX_OK);
    struct Place {
        const Raster *frame;
        int x, y;
    };
    for (const Place place : {Place{&first, left, top}, Place{&second, 0, 0}}) {
        uint8_t *encoded = nullptr;
        // WebPEncodeLosslessRGB allocates `encoded`, which is freed once the mux holds a copy of
        // the frame.
        const size_t size =
            WebPEncodeLosslessRGB(place.frame->pixels.data(), place.frame->width,
                                  place.frame->height, int(place.frame->stride), &encoded);
        ASSERT_GT(size, 0u);
        WebPMuxFrameInfo frame{};
        frame.bitstream = {encoded, size};
        frame.x_offset = place.x;
        frame.y_offset = place.y;
        frame.duration = 100;
        frame.id = WEBP_CHUNK_ANMF;
        frame.dispose_method = WEBP_MUX_DISPOSE_NONE;
        frame.blend_method = WEBP_MUX_BLEND;
        // copy_data is 1, so the mux keeps its own copy of the bitstream.
        EXPECT_EQ(WebPMuxPushFrame(mux, &frame, 1), WEBP_MUX_OK);
        WebPFree(encoded);
    }
    WebPData assembled;
    WebPDataInit(&assembled);
    EXPECT_EQ(WebPMuxAssemble(mux, &assembled), WEBP_MUX_OK);
    WebPMuxDelete(mux);
    WriteBytes(In("p.webp"),
               std::vector<uint8_t>(assembled.bytes, assembled.bytes + assembled.size));
    WebPDataClear(&assembled);

    // RandomRaster only supplies the canvas's size and format; it is then cleared to transparent
    // black.
    Raster canvas = RandomRaster(width, height, kRgba8, 0);
    std::fill(canvas.pixels.begin(), canvas.pixels.end(), 0);
    for (int32_t y = 0; y < first.height; ++y) {
        for (int32_t x = 0; x < first.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                SetSampleAt(canvas, left + x, top + y, c, SampleAt(first, x, y, c));
            }
            // The lossless RGB frame is fully opaque where it is drawn.
            SetSampleAt(canvas, left + x, top + y, 3, 255);
        }
    }
    const ToolResult result =
        RunTool({"--size", "30x20!", "--format", "png", "-o", OutFolder(), In("p.webp")});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    EXPECT_EQ(DescribeWithMagick(Out("p.png")), "PNG srgba 8");
    EXPECT_EQ(
        FirstDifference(ExpectedScale(canvas, width, height), ReadWithMagick(Out("p.png"), kRgba8)),
        "");
}

// Made through giflib: one colour table, two frames of the whole screen.
TEST_F(ToolTest, GifFirstFrameIsRead)
{
    const int32_t width = 27, height = 21;
    // A 64-colour global table of random colours, from the same generator as the indices.
    std::vector<GifColorType> colours(64);
    std::mt19937 random(111);
    for (GifColorType &colour : colours) {
        colour = {GifByteType(random()), GifByteType(random()), GifByteType(random())};
    }
    std::vector<GifByteType> firstIndices(size_t(width * height));
    for (GifByteType &index : firstIndices) {
        index = GifByteType(random() % colours.size());
    }
    // The second frame is the first's indices reversed and shifted by 17, so it differs from the
    // first.
    std::vector<GifByteType> secondIndices(firstIndices.rbegin(), firstIndices.rend());
    for (GifByteType &index : secondIndices) {
        index = GifByteType((index + 17) % colours.size());
    }
    int code = 0;
    GifFileType *gif = EGifOpenFileName(In("a.gif").c_str(), false, &code);
    ASSERT_NE(gif, nullptr);
    ColorMapObject *map = GifMakeMapObject(int(colours.size()), colours.data());
    // GIF89 is selected because the graphics control extensions below require it.
    EGifSetGifVersion(gif, true);
    // 8 bits of colour resolution, background index 0, and the global colour map.
    EXPECT_EQ(EGifPutScreenDesc(gif, width, height, 8, 0, map), GIF_OK);
    for (std::vector<GifByteType> *indices : {&firstIndices, &secondIndices}) {
        // No disposal, no user input, a 10-hundredths delay and no transparent index, so every
        // index is a visible colour.
        GraphicsControlBlock control{DISPOSE_DO_NOT, false, 10, NO_TRANSPARENT_COLOR};
        GifByteType block[4];
        EGifGCBToExtension(&control, block);
        EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, block), GIF_OK);
        // Each frame covers the whole screen, is not interlaced and has no local colour map.
        EXPECT_EQ(EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr), GIF_OK);
        for (int32_t y = 0; y < height; ++y) {
            EXPECT_EQ(EGifPutLine(gif, indices->data() + size_t(y * width), width), GIF_OK);
        }
    }
    EXPECT_EQ(EGifCloseFile(gif, &code), GIF_OK);
    GifFreeMapObject(map);
    // "%n" prints the frame count once per frame, so two frames give "2 2 ".
    ASSERT_EQ(IdentifyWithMagick(In("a.gif"), "%n "), "2 2 ");

    // The expected first picture: each index looked up in the global table.
    Raster first = RandomRaster(width, height, kRgb8, 0);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const GifColorType colour = colours[firstIndices[size_t(y * width + x)]];
            SetSampleAt(first, x, y, 0, colour.Red);
            SetSampleAt(first, x, y, 1, colour.Green);
            SetSampleAt(first, x, y, 2, colour.Blue);
        }
    }
    // No --format is given, and the output is expected as "a.png".
    const ToolResult result = RunTool({"--size", "9x7!", "-o", OutFolder(), In("a.gif")});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    EXPECT_EQ(FirstDifference(ExpectedScale(first, 9, 7), ReadWithMagick(Out("a.png"), kRgb8)), "");
}

}  // namespace
}  // namespace velorin::test
