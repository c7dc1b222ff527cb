// TIFF files of YCbCr samples: JPEG-compressed ones read as the RGB libjpeg
// decodes them, a band at a time, and other depths than 8 refused by name.
#include "tiff_support.h"
#include "tool_fixture.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <utility>

#include <tiffio.h>

namespace velorin::test {
namespace {

// Colour that changes smoothly, as a photograph's does, with a little
// noise: what JPEG is made for.
Raster Photograph(int32_t width, int32_t height, uint32_t seed)
{
    Raster raster = RandomRaster(width, height, {Layout::Rgb, 8}, seed);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                const uint32_t noise = SampleAt(raster, x, y, c) % 9;
                const uint32_t ramp = uint32_t(x * (c + 2) + y * (4 - c)) * 200 /
                                      uint32_t(width * (c + 2) + height * (4 - c));
                SetSampleAt(raster, x, y, c, ramp + noise + 20);
            }
        }
    }
    return raster;
}

struct YcbcrCoding {
    bool tiled = false;
    uint16_t across = 2;  // chroma subsampling, horizontal and vertical
    uint16_t down = 2;
    uint32_t rowsPerStrip = 16;
};

// Writes RGB pixels as JPEG-compressed YCbCr through libtiff, whose JPEG
// codec turns them into YCbCr and subsamples the chroma.
void WriteJpegYcbcr(const Raster &rgb, const std::string &path, YcbcrCoding coding)
{
    TIFF *tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(rgb.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(rgb.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, coding.across, coding.down);
    TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 92);
    TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    if (!coding.tiled) {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, coding.rowsPerStrip);
        for (int32_t y = 0; y < rgb.height; ++y) {
            ASSERT_EQ(TIFFWriteScanline(tiff, const_cast<uint8_t *>(rgb.Row(y)), uint32_t(y), 0),
                      1);
        }
    } else {
        constexpr uint32_t kSide = 16;
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, kSide);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, kSide);
        std::vector<uint8_t> tile(kSide * kSide * 3);
        for (uint32_t top = 0; top < uint32_t(rgb.height); top += kSide) {
            for (uint32_t left = 0; left < uint32_t(rgb.width); left += kSide) {
                std::fill(tile.begin(), tile.end(), 0);
                for (uint32_t y = 0; y < kSide && top + y < uint32_t(rgb.height); ++y) {
                    const uint32_t columns = std::min(kSide, uint32_t(rgb.width) - left);
                    std::memcpy(tile.data() + y * kSide * 3, rgb.Row(int32_t(top + y)) + left * 3,
                                columns * 3);
                }
                ASSERT_GT(TIFFWriteEncodedTile(tiff, TIFFComputeTile(tiff, left, top, 0, 0),
                                               tile.data(), tmsize_t(tile.size())),
                          0);
            }
        }
    }
    ASSERT_EQ(TIFFWriteDirectory(tiff), 1);
    TIFFClose(tiff);
}

struct YcbcrCase {
    std::string name;
    YcbcrCoding coding;
};

void PrintTo(const YcbcrCase &c, std::ostream *out)
{
    *out << c.name;
}

std::vector<YcbcrCase> YcbcrCases()
{
    std::vector<YcbcrCase> cases;
    for (const bool tiled : {false, true}) {
        for (const auto &[across, down] : {std::pair<uint16_t, uint16_t>{1, 1}, {2, 1}, {2, 2}}) {
            cases.push_back({std::string(tiled ? "tiles" : "strips") + "_" +
                                 std::to_string(across) + "x" + std::to_string(down),
                             {tiled, across, down}});
        }
    }
    return cases;
}

class JpegYcbcrTest : public ToolTest, public ::testing::WithParamInterface<YcbcrCase> {};

// ImageMagick has libtiff turn the same JPEG data into RGB through the same
// libjpeg, with the same upsampling and colour conversion: the samples
// agree exactly, not merely within JPEG's loss.
constexpr int kJpegTolerance = 0;

TEST_P(JpegYcbcrTest, ReadsAsImageMagickReadsIt)
{
    const Raster source = Photograph(50, 37, 17);
    WriteJpegYcbcr(source, In("y.tif"), GetParam().coding);
    const Raster decoded = ReadWithMagick(In("y.tif"), {Layout::Rgb, 8});
    ASSERT_EQ(decoded.width, 50);
    // The JPEG coding itself stays near what was written.
    EXPECT_EQ(FirstDifference(source, decoded, 24), "");

    for (const auto &[width, height] : {std::pair{50, 37}, std::pair{21, 16}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        std::filesystem::remove_all(OutFolder());
        const ToolResult result =
            RunTool({"--size", std::to_string(width) + "x" + std::to_string(height) + "!",
                     "--format", "png", "-o", OutFolder(), In("y.tif")});
        ASSERT_EQ(result.exitStatus, 0) << Describe(result);
        EXPECT_EQ(DescribeWithMagick(Out("y.png")), "PNG srgb 8");
        EXPECT_EQ(FirstDifference(ExpectedScale(decoded, width, height),
                                  ReadWithMagick(Out("y.png"), {Layout::Rgb, 8}), kJpegTolerance),
                  "");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, JpegYcbcrTest, ::testing::ValuesIn(YcbcrCases()),
                         [](const ::testing::TestParamInfo<YcbcrCase> &info) {
                             return info.param.name;
                         });

// Read a band at a time, a large JPEG YCbCr picture fits a memory budget
// its whole 8-bit RGBA raster (9.8 MiB) would not.
TEST_F(ToolTest, JpegYcbcrIsReadABandAtATime)
{
    const Raster source = Photograph(1600, 1600, 23);
    WriteJpegYcbcr(source, In("big.tif"), {false, 2, 2, 16});
    const ToolResult result =
        RunTool({"--size", "100x100", "--limit-memory", "6M", "-o", OutFolder(), In("big.tif")});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    EXPECT_EQ(DescribeWithMagick(Out("big.tif")), "TIFF srgb 8");
}

// YCbCr of other depths than 8 has no converter in libtiff: refused by
// name, not by libtiff's words about bits.
TEST_F(ToolTest, YcbcrOfSixteenBitsIsRefusedByName)
{
    TIFF *tiff = TIFFOpen(In("y16.tif").c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 4u);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 2u);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(16));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, uint16_t(1), uint16_t(1));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 2u);
    std::vector<uint8_t> row(4 * 3 * 2, 0x80);
    for (uint32_t y = 0; y < 2; ++y) {
        ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), y, 0), 1);
    }
    TIFFClose(tiff);
    const ToolResult result = RunTool({"--size", "2x1!", "-o", OutFolder(), In("y16.tif")});
    EXPECT_NE(result.exitStatus, 0);
    EXPECT_NE(result.err.find("16-bit YCbCr"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("Sorry"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace velorin::test
