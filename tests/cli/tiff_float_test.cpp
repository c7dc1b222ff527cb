// TIFF files of 32-bit float samples: read in every arrangement, averaged
// as floats by the library, written as float TIFF bit for bit, and as
// integers, clamped to 0..1, where the output has none.
#include "tiff_support.h"
#include "tool_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include <lcms2.h>
#include <tiffio.h>

namespace velorin::test {
namespace {

// The sample sits (x * channels + c) * 4 bytes into row y; with 4 channels, x = 2 and c = 1 are at
// byte 36. memcpy reads the float from raw bytes without alignment or aliasing concerns.
float FloatAt(const Raster &raster, int32_t x, int32_t y, int c)
{
    float value;
    std::memcpy(&value,
                raster.Row(y) +
                    (size_t(x) * size_t(cli::ChannelCount(raster.format.layout)) + size_t(c)) * 4,
                4);
    return value;
}

// Writes at the same offset FloatAt reads, by the same memcpy.
void SetFloatAt(Raster &raster, int32_t x, int32_t y, int c, float value)
{
    std::memcpy(raster.Row(y) +
                    (size_t(x) * size_t(cli::ChannelCount(raster.format.layout)) + size_t(c)) * 4,
                &value, 4);
}

// Random floats, mostly within 0..1 and some beyond it either way, with
// alpha within 0..1 and now and then 0.
Raster RandomFloats(int32_t width, int32_t height, Layout layout, uint32_t seed)
{
    // Every sample of this raster is overwritten in the loops below.
    Raster raster = RandomRaster(width, height, {layout, cli::kFloatDepth}, seed);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> colour(-0.2f, 1.2f), alpha(0.0f, 1.0f);
    const int channels = cli::ChannelCount(layout);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                // When the layout has alpha, alpha is the last channel of each pixel.
                const bool isAlpha = cli::HasAlpha(layout) && c == channels - 1;
                // Colour samples range over -0.2..1.2; alpha is 0 about one time in eight,
                // otherwise uniform in 0..1.
                const float value = !isAlpha            ? colour(random)
                                    : random() % 8 == 0 ? 0.0f
                                                        : alpha(random);
                SetFloatAt(raster, x, y, c, value);
            }
        }
    }
    return raster;
}

// Floats as integers of depth bits: clamped to 0..1, rounded to nearest
// (NaN as 0), worked out here in long double apart from the tool's code.
Raster ClampedIntegers(const Raster &floats, int depth)
{
    Raster out;
    out.width = floats.width;
    out.height = floats.height;
    out.format = {floats.format.layout, depth};
    // Packed rows at the new depth, with the same layout and size as the floats.
    out.stride = size_t(floats.width) * size_t(out.format.BytesPerPixel());
    out.pixels.assign(out.stride * size_t(floats.height), 0);
    const long double largest = depth == 8 ? 255 : 65535;
    for (int32_t y = 0; y < floats.height; ++y) {
        for (int32_t x = 0; x < floats.width; ++x) {
            for (int c = 0; c < cli::ChannelCount(floats.format.layout); ++c) {
                const long double value = FloatAt(floats, x, y, c);
                // NaN is caught before std::clamp, since every comparison with NaN is false and
                // clamp would hand the NaN back.
                const long double clamped = std::isnan(value) ? 0 : std::clamp(value, 0.0L, 1.0L);
                // Round half up: at 8 bits, 0.5 gives floor(127.5 + 0.5) = 128; 1.5 clamps to 1
                // and gives 255; -0.5 gives 0.
                SetSampleAt(out, x, y, c, uint32_t(std::floor(clamped * largest + 0.5L)));
            }
        }
    }
    return out;
}

// Four layouts, each in strips or tiles and with samples interleaved or separate: 16 cases, named
// for instance "tiles_separate_" followed by the layout word.
std::vector<TiffCase> TiffCases()
{
    std::vector<TiffCase> cases;
    for (const Layout layout : {Layout::Grey, Layout::GreyAlpha, Layout::Rgb, Layout::Rgba}) {
        for (const bool tiled : {false, true}) {
            for (const bool separate : {false, true}) {
                const std::string name = std::string(tiled ? "tiles" : "strips") +
                                         (separate ? "_separate_" : "_contig_") +
                                         LayoutWord(layout);
                cases.push_back({name, {layout, cli::kFloatDepth}, {tiled, separate, false}});
            }
        }
    }
    return cases;
}

class FloatTiffTest : public ToolTest, public ::testing::WithParamInterface<TiffCase> {
protected:
    // A float picture in the case's arrangement, and the library's own
    // float scaling of it to 13 x 9.
    void MakeInput()
    {
        const TiffCase &c = GetParam();
        // The seed differs by layout, so each layout gets different pixels.
        source_ = RandomFloats(37, 23, c.format.layout, 91 + uint32_t(c.format.layout));
        WriteWithLibtiff({source_}, In("f.tif"), c.arrangement);
        expected_ = ExpectedScale(source_, 13, 9);
    }

    Raster source_;
    Raster expected_;
};

TEST_P(FloatTiffTest, FloatTiffResultIsTheLibrarysFloatScaling)
{
    MakeInput();
    // "13x9!" asks for exactly 13 x 9, whatever the source's aspect ratio.
    const ToolResult result = RunTool({"--size", "13x9!", "-o", OutFolder(), In("f.tif")});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    EXPECT_EQ(result.err, "");
    const Raster written = ReadWithLibtiff(Out("f.tif"));
    // Comparing the formats checks both the float depth and the layout.
    ASSERT_EQ(written.format, expected_.format) << "not a float TIFF of the input's layout";
    ASSERT_EQ(written.width, 13);
    ASSERT_EQ(written.height, 9);
    // EXPECT_TRUE on == keeps a failure from printing both whole byte vectors.
    EXPECT_TRUE(written.pixels == expected_.pixels) << "the float bytes differ";
}

TEST_P(FloatTiffTest, PngResultIsTheFloatScalingClampedTo16Bits)
{
    MakeInput();
    const ToolResult result =
        RunTool({"--size", "13x9!", "--format", "png", "-o", OutFolder(), In("f.tif")});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    // The PNG is read back at 16 bits in the input's layout, for comparison with the clamped
    // floats.
    const PixelFormat wide{GetParam().format.layout, 16};
    EXPECT_EQ(DescribeWithMagick(Out("f.png")),
              "PNG " + LayoutWord(GetParam().format.layout) + " 16");
    // FirstDifference gives an empty text when the pictures match.
    EXPECT_EQ(FirstDifference(ClampedIntegers(expected_, 16), ReadWithMagick(Out("f.png"), wide)),
              "");
}

INSTANTIATE_TEST_SUITE_P(Table, FloatTiffTest, ::testing::ValuesIn(TiffCases()),
                         [](const ::testing::TestParamInfo<TiffCase> &info) {
                             return info.param.name;
                         });

// Values beyond 0..1 stay as they are in a float TIFF and are clamped
// where the result becomes integers, at the depth asked for.
TEST_F(ToolTest, FloatsBeyondTheNominalRangeAreKeptOrClamped)
{
    Raster source = RandomFloats(3, 2, Layout::Rgb, 5);
    // Each value goes to pixel (i % 3, i / 3), channel i % 3: i = 4 puts 1.0000001f in channel 1
    // of pixel (1, 1).
    const float beyond[] = {-0.5f, 1.5f, 1e6f, -3.0f, 1.0000001f, -1e-7f};
    for (int i = 0; i < 6; ++i) {
        SetFloatAt(source, i % 3, i / 3, i % 3, beyond[i]);
    }
    WriteWithLibtiff({source}, In("b.tif"), {});
    struct Case {
        std::vector<std::string> arguments;
        std::string result;
        int depth;  // 0: float
    };
    const Case cases[] = {
        {{"--format", "tif"}, "b.tif", 0},
        {{"--format", "png"}, "b.png", 16},
        {{"--format", "tif", "--depth", "16"}, "b.tif", 16},
        {{"--format", "tif", "--depth", "8"}, "b.tif", 8},
        {{"--format", "bmp"}, "b.bmp", 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.result + " at depth " + std::to_string(c.depth));
        // Each case writes a file of the same name, so the folder is emptied first.
        std::filesystem::remove_all(OutFolder());
        std::vector<std::string> arguments = {"--size", "3x2!", "-o", OutFolder(), In("b.tif")};
        // The case's options go before the shared arguments.
        arguments.insert(arguments.begin(), c.arguments.begin(), c.arguments.end());
        const ToolResult result = RunTool(arguments);
        ASSERT_EQ(result.exitStatus, 0) << Describe(result);
        if (c.depth == 0) {
            // At the same 3 x 2 size, the float TIFF must hold the source's bytes exactly,
            // out-of-range values included.
            EXPECT_TRUE(ReadWithLibtiff(Out(c.result)).pixels == source.pixels);
            continue;
        }
        // The PNG case expects 16 bits and the BMP case 8, matching the depth in each case.
        const Raster expected = ClampedIntegers(source, c.depth);
        EXPECT_EQ(FirstDifference(expected, ReadWithMagick(Out(c.result), expected.format)), "");
    }
}

// A float TIFF's profile, resolution and EXIF go on as any TIFF's do, to a
// float TIFF and to a PNG alike.
TEST_F(ToolTest, FloatTiffKeepsItsMetadata)
{
    // The profile is serialised in two calls: the first with no buffer reports the size, the
    // second fills the buffer.
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    ASSERT_TRUE(cmsSaveProfileToMem(srgb, nullptr, &size));
    std::vector<uint8_t> profile(size);
    ASSERT_TRUE(cmsSaveProfileToMem(srgb, profile.data(), &size));
    cmsCloseProfile(srgb);

    // Tiled, with samples stored separately.
    WriteWithLibtiff({RandomFloats(30, 20, Layout::Rgba, 3)}, In("m.tif"), {true, true, false});
    // Opened in r+ mode to add tags to the written file; TIFFRewriteDirectory stores the changed
    // directory.
    TIFF *tiff = TIFFOpen(In("m.tif").c_str(), "r+");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_ICCPROFILE, uint32_t(profile.size()), profile.data());
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 150.0f);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tiff, TIFFTAG_ARTIST, "Float Painter");
    ASSERT_EQ(TIFFRewriteDirectory(tiff), 1);
    TIFFClose(tiff);

    const ToolResult result = RunTool({"--size", "15x10!", "-o", OutFolder(), In("m.tif")});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    EXPECT_EQ(ProfileWithMagick(Out("m.tif")), profile);
    tiff = TIFFOpen(Out("m.tif").c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    float x = 0, y = 0;
    char *artist = nullptr;
    uint16_t format = 0;
    EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x), 1);
    EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y), 1);
    EXPECT_EQ(x, 300.0f);
    EXPECT_EQ(y, 150.0f);
    EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_ARTIST, &artist), 1);
    EXPECT_STREQ(artist, "Float Painter");
    // The output must stay a float TIFF.
    EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_SAMPLEFORMAT, &format), 1);
    EXPECT_EQ(format, SAMPLEFORMAT_IEEEFP);
    TIFFClose(tiff);

    const ToolResult png =
        RunTool({"--size", "15x10!", "--format", "png", "-o", OutFolder(), In("m.tif")});
    ASSERT_EQ(png.exitStatus, 0) << Describe(png);
    EXPECT_EQ(ProfileWithMagick(Out("m.png")), profile);
    // PNG keeps pixels a metre: to within its rounding of them.
    double perCmX = 0, perCmY = 0;
    EXPECT_EQ(
        std::sscanf(IdentifyWithMagick(Out("m.png"), "%x %y").c_str(), "%lf %lf", &perCmX, &perCmY),
        2);
    // ImageMagick's %x and %y here are pixels per centimetre, so times 2.54 gives per inch; 300
    // per inch is about 11811 per metre, which PNG keeps as a whole number, well inside 0.02.
    EXPECT_NEAR(perCmX * 2.54, 300.0, 0.02);
    EXPECT_NEAR(perCmY * 2.54, 150.0, 0.02);
}

// Float samples of other widths are refused by name, not by libtiff's
// words about bits; and floats have no sRGB transfer to average in.
TEST_F(ToolTest, FloatTiffRefusals)
{
    struct Case {
        const char *name;
        uint16_t bits;
        std::vector<std::string> arguments;
        std::string said;
    };
    // Half and double are refused for their widths; the linear case is a valid 32-bit float file
    // refused only for --linear.
    const Case cases[] = {
        {"half", 16, {}, "16-bit floating point"},
        {"double", 64, {}, "64-bit floating point"},
        {"linear", 32, {"--linear"}, "--linear"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = In(std::string(c.name) + ".tif");
        TIFF *tiff = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(tiff, nullptr);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 4u);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 2u);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, c.bits);
        TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 2u);
        // 4 pixels times 3 samples times bytes per sample: 24 bytes at 16 bits, 96 at 64.
        std::vector<uint8_t> row(4 * 3 * size_t(c.bits / 8), 0);
        for (uint32_t y = 0; y < 2; ++y) {
            ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), y, 0), 1);
        }
        TIFFClose(tiff);
        std::vector<std::string> arguments = c.arguments;
        // The case's options come first, then the shared arguments.
        arguments.insert(arguments.end(), {"--size", "2x1!", "-o", OutFolder(), path});
        const ToolResult result = RunTool(arguments);
        EXPECT_NE(result.exitStatus, 0);
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
        // "Sorry" must not appear, which keeps libtiff's wording about bits out of the message.
        EXPECT_EQ(result.err.find("Sorry"), std::string::npos) << result.err;
    }
}

}  // namespace
}  // namespace velorin::test
