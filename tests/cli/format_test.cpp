// Every readable format, depth and channel layout in, every writable one
// out: the pixels against the library's, exact where the formats are
// lossless, and grey kept grey.
#include "tool_fixture.h"

#include <cstring>

namespace velorin::test {
namespace {

// Smooth pixels (a gradient with a little noise), for lossy formats, where
// random noise would measure the codec rather than the tool.
Raster SmoothRaster(int32_t width, int32_t height, PixelFormat format, uint32_t seed)
{
    Raster raster = RandomRaster(width, height, format, seed);
    const int channels = cli::ChannelCount(format.layout);
    const uint32_t largest = format.depth == 8 ? 255 : 65535;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                const bool alpha = cli::HasAlpha(format.layout) && c == channels - 1;
                const uint32_t value =
                    alpha ? largest - largest * uint32_t(x) / uint32_t(2 * width)
                          : largest * uint32_t(x + y * (c + 1)) / uint32_t(width + height * 4);
                uint8_t *p = raster.Row(y) +
                             (size_t(x) * size_t(channels) + size_t(c)) * size_t(format.depth / 8);
                if (format.depth == 8) {
                    *p = uint8_t(value);
                } else {
                    const uint16_t word = uint16_t(value);
                    std::memcpy(p, &word, 2);
                }
            }
        }
    }
    return raster;
}

std::string LayoutWord(Layout layout)
{
    switch (layout) {
    case Layout::Grey:
        return "gray";
    case Layout::GreyAlpha:
        return "graya";
    case Layout::Rgb:
        return "srgb";
    case Layout::Rgba:
        return "srgba";
    }
    return "";
}

// ---- Reading ---------------------------------------------------------

struct ReadCase {
    const char *name;
    const char *file;  // ImageMagick's output name, with a format prefix where needed
    PixelFormat made;  // the pixels handed to ImageMagick
    std::vector<std::string> magickOptions;
    PixelFormat read;  // the pixels the tool reads from the file
    bool lossy;
};

void PrintTo(const ReadCase &c, std::ostream *out)
{
    *out << c.name;
}

class ReadFormatTest : public ToolTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadFormatTest, ScalesThePixelsTheFileHolds)
{
    const ReadCase &c = GetParam();
    const std::string file = c.file;
    const size_t colon = file.find(':');
    const std::string name = colon == std::string::npos ? file : file.substr(colon + 1);
    const Raster made =
        c.lossy ? SmoothRaster(23, 17, c.made, 31) : RandomRaster(23, 17, c.made, 31);
    WriteWithMagick(made,
                    colon == std::string::npos ? In(name) : file.substr(0, colon + 1) + In(name),
                    c.magickOptions);
    // What the file holds, as an independent decoder reads it.
    const Raster source = ReadWithMagick(In(name), c.read);
    ASSERT_EQ(source.width, 23);

    const ToolResult result =
        RunTool({"--size", "7x5!", "--format", "png", "-o", OutFolder(), In(name)});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    EXPECT_EQ(result.err, "");
    const std::string output = Out(name.substr(0, name.rfind('.')) + ".png");
    EXPECT_EQ(DescribeWithMagick(output),
              "PNG " + LayoutWord(c.read.layout) + " " + std::to_string(c.read.depth));
    EXPECT_EQ(FirstDifference(ExpectedScale(source, 7, 5), ReadWithMagick(output, c.read)), "");
}

const PixelFormat kG8{Layout::Grey, 8}, kGA8{Layout::GreyAlpha, 8}, kRgb8{Layout::Rgb, 8},
    kRgba8{Layout::Rgba, 8}, kG16{Layout::Grey, 16}, kGA16{Layout::GreyAlpha, 16},
    kRgb16{Layout::Rgb, 16}, kRgba16{Layout::Rgba, 16};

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
        ReadCase{"tiff_rgb16", "c16.tif", kRgb16, {"-endian", "MSB"}, kRgb16, false},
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
    std::vector<std::string> options;  // --format and the like
    const char *extension;
    const char *description;  // ImageMagick's: "PNG gray 8"
    PixelFormat written;
    int tolerance;  // 0: exact
};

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
    Raster result = scaled;
    if (cli::HasAlpha(result.format.layout) && !cli::HasAlpha(written.layout)) {
        const uint32_t white = result.format.depth == 8 ? 255 : 65535;
        result = Flatten(result, white, white, white);
    }
    if (cli::IsGrey(result.format.layout) && !cli::IsGrey(written.layout)) {
        result = Widen(result);
    }
    if (result.format.depth != written.depth) {
        Raster changed = RandomRaster(result.width, result.height, written, 0);
        const size_t samples = size_t(result.width) * size_t(result.height) *
                               size_t(cli::ChannelCount(written.layout));
        for (size_t i = 0; i < samples; ++i) {
            if (written.depth == 8) {
                uint16_t word;
                std::memcpy(&word, result.pixels.data() + 2 * i, 2);
                changed.pixels[i] = uint8_t((uint32_t(word) * 255 + 32767) / 65535);
            } else {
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
    const Raster source =
        c.tolerance > 0 ? SmoothRaster(40, 30, c.source, 41) : RandomRaster(40, 30, c.source, 41);
    static const char *kColourTypes[] = {"", "0", "4", "2", "6"};
    WriteWithMagick(source, In("s.png"),
                    {"-define", std::string("png:color-type=") +
                                    kColourTypes[cli::ChannelCount(c.source.layout)]});
    std::vector<std::string> arguments = {"--size", "20x15!", "-o", OutFolder()};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back(In("s.png"));
    const ToolResult result = RunTool(arguments);
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    EXPECT_EQ(result.err, "");
    const std::string output = Out(std::string("s.") + c.extension);
    EXPECT_EQ(DescribeWithMagick(output), c.description);
    if (c.written.layout == Layout::Grey && std::string(c.extension) == "bmp") {
        // ImageMagick calls any palette BMP colour; the header says grey is
        // stored as 8-bit indices into a palette of greys.
        const std::vector<uint8_t> bytes = FileBytes(output);
        ASSERT_GT(bytes.size(), 54u + 1024u);
        EXPECT_EQ(bytes[28], 8);
        EXPECT_EQ(bytes[54 + 4 * 200], 200);
    }
    const Raster expected = InWrittenFormat(ExpectedScale(source, 20, 15), c.written);
    EXPECT_EQ(FirstDifference(expected, ReadWithMagick(output, c.written), c.tolerance), "");
}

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
    const Raster source = SmoothRaster(40, 30, {Layout::Rgba, 8}, 51);
    WriteWithMagick(source, In("a.png"), {"-define", "png:color-type=6"});
    const ToolResult result = RunTool({"--size", "20x15!", "--background", "#204080", "--format",
                                       "jpg", "-q", "95", "-o", OutFolder(), In("a.png")});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    const Raster expected = Flatten(ExpectedScale(source, 20, 15), 0x20, 0x40, 0x80);
    EXPECT_EQ(FirstDifference(expected, ReadWithMagick(Out("a.jpg"), {Layout::Rgb, 8}), 6), "");
}

}  // namespace
}  // namespace velorin::test
