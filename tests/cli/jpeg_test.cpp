// JPEG's CMYK and YCCK inputs, the chroma sampling JPEG is written with,
// and lossless WebP kept lossless.  CMYK files come from ImageMagick and
// from libjpeg itself (Adobe's inverted inks, YCCK, plain inks, with a CMYK
// profile made by LittleCMS); the expected colours are ImageMagick's plain
// conversion for files without a profile and LittleCMS's for files with
// one.  Sampling factors and WebP's coding are read back with the codec
// libraries themselves.
#include "decoder.h"
#include "encoder.h"
#include "formats.h"
#include "tool_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <lcms2.h>
#include <webp/decode.h>

namespace velorin::test {
namespace {

using cli::ChromaSampling;

const char kConvert[] = "/usr/bin/convert-im6.q16";
const PixelFormat kRgb8{Layout::Rgb, 8};
const PixelFormat kRgba8{Layout::Rgba, 8};

std::vector<uint8_t> SavedProfile(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    EXPECT_TRUE(cmsSaveProfileToMem(profile, nullptr, &size));
    std::vector<uint8_t> bytes(size);
    EXPECT_TRUE(cmsSaveProfileToMem(profile, bytes.data(), &size));
    return bytes;
}

// A profile's bytes but for the header's creation time and profile ID,
// which differ from one making of the same profile to the next.
std::vector<uint8_t> Timeless(std::vector<uint8_t> profile)
{
    for (size_t i : {24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35}) {
        if (i < profile.size()) {
            profile[i] = 0;
        }
    }
    for (size_t i = 84; i < 100 && i < profile.size(); ++i) {
        profile[i] = 0;
    }
    return profile;
}

std::vector<uint8_t> SrgbProfileBytes()
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    std::vector<uint8_t> bytes = SavedProfile(srgb);
    cmsCloseProfile(srgb);
    return bytes;
}

// A press-like CMYK profile: inks that darken by less than their product
// (dot gain and an off-neutral black), so that a file converted through it
// differs from the plain rule.  Its table maps ink to Lab through sRGB.
int PressInks(const cmsUInt16Number in[], cmsUInt16Number out[], void *toLab)
{
    double ink[4];
    for (int i = 0; i < 4; ++i) {
        ink[i] = in[i] / 65535.0;
    }
    const double paper = 1 - 0.9 * ink[3];
    double rgb[3];
    for (int c = 0; c < 3; ++c) {
        rgb[c] = (1 - 0.85 * std::pow(ink[c], 1.3)) * paper * (c == 2 ? 0.97 : 1.0);
    }
    cmsCIELab lab;
    cmsDoTransform(static_cast<cmsHTRANSFORM>(toLab), rgb, &lab, 1);
    cmsFloat2LabEncoded(out, &lab);
    return 1;
}

std::vector<uint8_t> PressProfile()
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toLab =
        cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsPipeline *pipeline = cmsPipelineAlloc(nullptr, 4, 3);
    cmsStage *table = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
    cmsStageSampleCLut16bit(table, PressInks, toLab, 0);
    // lutAtoBType has curves on both sides of its table: identities here.
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    cmsPipelineInsertStage(pipeline, cmsAT_END, table);
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsMLU *name = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(name, "en", "US", "Press test inks");
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, name);
    std::vector<uint8_t> bytes = SavedProfile(profile);
    cmsMLUfree(name);
    cmsPipelineFree(pipeline);
    cmsCloseProfile(profile);
    cmsDeleteTransform(toLab);
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
    return bytes;
}

// ---- CMYK files written and read with libjpeg ------------------------

enum class InkFile {
    Magick,     // ImageMagick's "-colorspace CMYK" (Adobe's YCCK, inverted)
    AdobeCmyk,  // CMYK under Adobe's marker, inverted as Photoshop stores it
    AdobeYcck,  // YCCK under Adobe's marker, inverted
    PlainCmyk,  // CMYK without the marker: ink as it is
};

// Ink amounts (C, M, Y, K, 255: full ink) as a four-channel raster.
Raster RandomInks(int32_t width, int32_t height, uint32_t seed)
{
    return RandomRaster(width, height, kRgba8, seed);
}

std::vector<uint8_t> WriteInkJpeg(const Raster &inks, InkFile kind,
                                  const std::vector<uint8_t> &profile)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(inks.width);
    cinfo.image_height = JDIMENSION(inks.height);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, kind == InkFile::AdobeYcck ? JCS_YCCK : JCS_CMYK);
    const bool inverted = kind != InkFile::PlainCmyk;
    cinfo.write_Adobe_marker = inverted ? TRUE : FALSE;
    jpeg_set_quality(&cinfo, 92, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    if (!profile.empty()) {
        jpeg_write_icc_profile(&cinfo, profile.data(), unsigned(profile.size()));
    }
    std::vector<uint8_t> row(size_t(inks.width) * 4);
    while (cinfo.next_scanline < cinfo.image_height) {
        const uint8_t *ink = inks.Row(int32_t(cinfo.next_scanline));
        for (size_t i = 0; i < row.size(); ++i) {
            row[i] = inverted ? uint8_t(255 - ink[i]) : ink[i];
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

// A JPEG file in memory, its header read by libjpeg.
struct JpegReader {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};

    explicit JpegReader(const std::vector<uint8_t> &file)
    {
        cinfo.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, file.data(), file.size());
        jpeg_read_header(&cinfo, TRUE);
    }
    ~JpegReader() { jpeg_destroy_decompress(&cinfo); }
    JpegReader(const JpegReader &) = delete;
    JpegReader &operator=(const JpegReader &) = delete;
};

// The ink amounts a CMYK or YCCK file holds, as libjpeg decodes them, with
// Adobe's inversion undone.
Raster DecodedInks(const std::vector<uint8_t> &file)
{
    JpegReader reader(file);
    jpeg_decompress_struct &cinfo = reader.cinfo;
    cinfo.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&cinfo);
    Raster inks = RandomInks(int32_t(cinfo.output_width), int32_t(cinfo.output_height), 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {inks.Row(int32_t(cinfo.output_scanline))};
        jpeg_read_scanlines(&cinfo, rows, 1);
    }
    if (cinfo.saw_Adobe_marker) {
        for (uint8_t &ink : inks.pixels) {
            ink = uint8_t(255 - ink);
        }
    }
    jpeg_finish_decompress(&cinfo);
    return inks;
}

Raster ThroughProfile(const Raster &inks, const std::vector<uint8_t> &profile)
{
    cmsHPROFILE cmyk = cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform =
        cmsCreateTransform(cmyk, TYPE_CMYK_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    Raster rgb = RandomRaster(inks.width, inks.height, kRgb8, 0);
    EXPECT_NE(transform, nullptr);
    for (int32_t y = 0; transform != nullptr && y < inks.height; ++y) {
        cmsDoTransform(transform, inks.Row(y), rgb.Row(y), cmsUInt32Number(inks.width));
    }
    if (transform != nullptr) {
        cmsDeleteTransform(transform);
    }
    cmsCloseProfile(srgb);
    cmsCloseProfile(cmyk);
    return rgb;
}

struct InkCase {
    const char *name;
    InkFile kind;
    bool profile;
};

void PrintTo(const InkCase &c, std::ostream *out)
{
    *out << c.name;
}

class CmykInputTest : public ToolTest, public ::testing::WithParamInterface<InkCase> {};

// Without a profile the colours are ImageMagick's "-colorspace sRGB":
// R = (255 - C)(255 - K) / 255 rounded down, which ImageMagick 6.9 gives
// exactly (the largest difference measured is 0, over 512 x 512 random
// pixels as over these, so none is allowed; its implicit conversion when
// CMYK is written as RGB rounds to nearest instead, 1 apart).  ImageMagick
// takes every CMYK JPEG as inverted, so a file without Adobe's marker is
// compared with its negation.  With a profile they are LittleCMS's,
// perceptual, exactly.
Raster MagickSrgb(const std::string &input, bool negate, const std::string &converted)
{
    std::vector<std::string> arguments = {input};
    if (negate) {
        arguments.push_back("-negate");
    }
    arguments.insert(arguments.end(), {"-colorspace", "sRGB", "png24:" + converted});
    const ToolResult made = RunProgram(kConvert, arguments);
    EXPECT_EQ(made.exitStatus, 0) << made.err;
    return ReadWithMagick(converted, kRgb8);
}

TEST_P(CmykInputTest, ReadsInkAsSrgbColour)
{
    const InkCase &c = GetParam();
    const std::string input = In("inks.jpg");
    const std::vector<uint8_t> profile = c.profile ? PressProfile() : std::vector<uint8_t>{};
    if (c.kind == InkFile::Magick) {
        WriteWithMagick(RandomRaster(31, 23, kRgb8, 5), input, {"-colorspace", "CMYK"});
    } else {
        WriteBytes(input, WriteInkJpeg(RandomInks(31, 23, 5), c.kind, profile));
    }
    const Raster expected =
        c.profile ? ThroughProfile(DecodedInks(FileBytes(input)), profile)
                  : MagickSrgb(input, c.kind == InkFile::PlainCmyk, Root("converted.png"));
    ASSERT_EQ(expected.width, 31);

    for (const char *size : {"31x23!", "12x9!"}) {
        const ToolResult result =
            RunTool({"--size", size, "--format", "png", "-o", OutFolder(), "--force", input});
        ASSERT_EQ(result.exitStatus, 0) << Describe(result);
        EXPECT_EQ(result.err, "");
        const std::string output = Out("inks.png");
        EXPECT_EQ(DescribeWithMagick(output), "PNG srgb 8");
        const Raster got = ReadWithMagick(output, kRgb8);
        EXPECT_EQ(FirstDifference(ExpectedScale(expected, got.width, got.height), got), "") << size;
        EXPECT_EQ(Timeless(ProfileWithMagick(output)), Timeless(SrgbProfileBytes())) << size;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CmykInputTest,
                         ::testing::Values(InkCase{"magick", InkFile::Magick, false},
                                           InkCase{"adobe_cmyk", InkFile::AdobeCmyk, false},
                                           InkCase{"adobe_ycck", InkFile::AdobeYcck, false},
                                           InkCase{"plain_cmyk", InkFile::PlainCmyk, false},
                                           InkCase{"adobe_cmyk_profile", InkFile::AdobeCmyk, true},
                                           InkCase{"adobe_ycck_profile", InkFile::AdobeYcck, true},
                                           InkCase{"plain_cmyk_profile", InkFile::PlainCmyk,
                                                   true}));

// Decoded through the open file, not the tool: the rows stream (a baseline
// file is not read whole) and come out as sRGB.
TEST_F(ToolTest, CmykRowsStreamAsSrgb)
{
    const std::string input = In("inks.jpg");
    WriteBytes(input, WriteInkJpeg(RandomInks(40, 30, 9), InkFile::AdobeYcck, PressProfile()));
    std::FILE *file = std::fopen(input.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::string error;
    std::unique_ptr<cli::Decoder> decoder = cli::FormatForName("jpg")->openDecoder(file, 0, error);
    ASSERT_TRUE(decoder) << error;
    EXPECT_FALSE(decoder->Info().readWhole);
    EXPECT_EQ(decoder->Info().pixels, kRgb8);
    EXPECT_EQ(Timeless(decoder->Info().icc), Timeless(SrgbProfileBytes()));
    Raster rows = RandomRaster(40, 30, kRgb8, 0);
    for (int32_t y = 0; y < 30; ++y) {
        ASSERT_TRUE(decoder->ReadRows(rows.Row(y), rows.stride, 1, error)) << error;
    }
    EXPECT_TRUE(decoder->Finish(error)) << error;
    std::fclose(file);
    EXPECT_EQ(FirstDifference(ThroughProfile(DecodedInks(FileBytes(input)), PressProfile()), rows),
              "");
}

TEST_F(ToolTest, CmykWithAColourProfileIsRefused)
{
    const std::string input = In("inks.jpg");
    WriteBytes(input, WriteInkJpeg(RandomInks(8, 8, 3), InkFile::AdobeCmyk, SrgbProfileBytes()));
    const ToolResult result = RunTool({"--size", "4x4", "-o", OutFolder(), input});
    EXPECT_EQ(result.exitStatus, 1) << Describe(result);
    EXPECT_NE(result.err.find("its colour profile is not for CMYK pixels"), std::string::npos)
        << result.err;
    EXPECT_TRUE(OutputEntries().empty());
}

// ---- Chroma sampling ---------------------------------------------------

ChromaSampling SamplingOfFile(const std::vector<uint8_t> &file)
{
    const JpegReader reader(file);
    const jpeg_decompress_struct &cinfo = reader.cinfo;
    ChromaSampling sampling = ChromaSampling::Unset;
    const jpeg_component_info *c = cinfo.comp_info;
    if (cinfo.num_components == 3 && c[1].h_samp_factor == 1 && c[1].v_samp_factor == 1 &&
        c[2].h_samp_factor == 1 && c[2].v_samp_factor == 1) {
        const int luma = c[0].h_samp_factor * 10 + c[0].v_samp_factor;
        sampling = luma == 11   ? ChromaSampling::S444
                   : luma == 21 ? ChromaSampling::S422
                   : luma == 22 ? ChromaSampling::S420
                                : ChromaSampling::Unset;
    }
    return sampling;
}

const char *SamplingName(ChromaSampling sampling)
{
    switch (sampling) {
    case ChromaSampling::S444:
        return "4:4:4";
    case ChromaSampling::S422:
        return "4:2:2";
    case ChromaSampling::S420:
        return "4:2:0";
    case ChromaSampling::Unset:
        break;
    }
    return "unset";
}

// stem.jpg made by ImageMagick with the given sampling (Unset: stem.png), and
// what its decoder says of it.
struct SamplingInput {
    std::string path;
    cli::SourceCoding coding;
};

SamplingInput MakeSamplingInput(const std::string &stem, ChromaSampling sampling)
{
    const Raster pixels = RandomRaster(24, 16, kRgb8, 12);
    SamplingInput input;
    if (sampling == ChromaSampling::Unset) {
        input.path = stem + ".png";
        WriteWithMagick(pixels, input.path);
    } else {
        input.path = stem + ".jpg";
        WriteWithMagick(pixels, input.path,
                        {"-quality", "95", "-sampling-factor", SamplingName(sampling)});
    }
    std::FILE *file = std::fopen(input.path.c_str(), "rb");
    EXPECT_NE(file, nullptr);
    if (file != nullptr) {
        std::string error;
        const cli::FormatEntry *format =
            cli::FormatForName(sampling == ChromaSampling::Unset ? "png" : "jpg");
        std::unique_ptr<cli::Decoder> decoder = format->openDecoder(file, 0, error);
        EXPECT_TRUE(decoder) << error;
        if (decoder) {
            input.coding = decoder->Info().coding;
        }
        std::fclose(file);
    }
    return input;
}

struct SamplingCase {
    ChromaSampling input;  // Unset: a PNG
    int quality;
    ChromaSampling asked;
    ChromaSampling written;
};

// "420": as --sampling takes it.
std::string SamplingDigits(ChromaSampling sampling)
{
    std::string name = SamplingName(sampling);
    name.erase(std::remove(name.begin(), name.end(), ':'), name.end());
    return name;
}

// "jpeg422_q90_ask420", "png_q50_auto": one word, for test names.
void PrintTo(const SamplingCase &c, std::ostream *out)
{
    *out << (c.input == ChromaSampling::Unset ? "png" : "jpeg" + SamplingDigits(c.input)) << "_q"
         << c.quality << "_"
         << (c.asked == ChromaSampling::Unset ? "auto" : "ask" + SamplingDigits(c.asked));
}

class JpegSamplingTest : public ToolTest, public ::testing::WithParamInterface<SamplingCase> {};

TEST_P(JpegSamplingTest, EncoderWritesTheChosenSampling)
{
    const SamplingCase &c = GetParam();
    const SamplingInput input = MakeSamplingInput(In("picture"), c.input);
    EXPECT_EQ(SamplingName(input.coding.sampling), std::string(SamplingName(c.input)));
    cli::EncodeSettings settings;
    settings.quality = c.quality;
    settings.sampling = c.asked;
    settings.source = input.coding;
    std::vector<uint8_t> file;
    std::string error;
    ASSERT_TRUE(cli::EncodeImage(*cli::FormatForName("jpg"), RandomRaster(19, 11, kRgb8, 4), {},
                                 settings, file, error))
        << error;
    EXPECT_EQ(SamplingName(SamplingOfFile(file)), std::string(SamplingName(c.written)));
}

// The whole tool.  Its output is named as the input, so the encoder's
// choice is read from out/picture.jpg.
class ToolSamplingTest : public JpegSamplingTest {};

TEST_P(ToolSamplingTest, ToolWritesTheChosenSampling)
{
    const SamplingCase &c = GetParam();
    const SamplingInput input = MakeSamplingInput(In("picture"), c.input);
    std::vector<std::string> arguments = {
        "--size", "12x8!", "--format", "jpg", "-q", std::to_string(c.quality), "-o", OutFolder()};
    if (c.asked != ChromaSampling::Unset) {
        arguments.insert(arguments.end(), {"--sampling", SamplingDigits(c.asked)});
    }
    arguments.push_back(input.path);
    const ToolResult result = RunTool(arguments);
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    EXPECT_EQ(SamplingName(SamplingOfFile(FileBytes(Out("picture.jpg")))),
              std::string(SamplingName(c.written)));
}

constexpr ChromaSampling kUnset = ChromaSampling::Unset, k444 = ChromaSampling::S444,
                         k422 = ChromaSampling::S422, k420 = ChromaSampling::S420;

// What is chosen by itself: 4:4:4 from quality 90 up for anything but a
// JPEG, 4:2:0 below; a JPEG's own sampling whatever the quality.
const SamplingCase kChosen[] = {
    {kUnset, 50, kUnset, k420},
    {kUnset, 89, kUnset, k420},
    {kUnset, 90, kUnset, k444},
    {kUnset, 100, kUnset, k444},
};
const SamplingCase kKept[] = {
    {k444, 50, kUnset, k444},  {k444, 100, kUnset, k444}, {k422, 50, kUnset, k422},
    {k422, 100, kUnset, k422}, {k420, 89, kUnset, k420},  {k420, 100, kUnset, k420},
};
// An explicit choice wins over both.
const SamplingCase kAsked[] = {
    {kUnset, 100, k420, k420}, {kUnset, 50, k444, k444}, {kUnset, 95, k422, k422},
    {k444, 100, k420, k420},   {k420, 100, k444, k444},  {k422, 90, k420, k420},
};

INSTANTIATE_TEST_SUITE_P(Chosen, JpegSamplingTest, ::testing::ValuesIn(kChosen));
INSTANTIATE_TEST_SUITE_P(Kept, JpegSamplingTest, ::testing::ValuesIn(kKept));
INSTANTIATE_TEST_SUITE_P(Asked, JpegSamplingTest, ::testing::ValuesIn(kAsked));
INSTANTIATE_TEST_SUITE_P(Chosen, ToolSamplingTest, ::testing::ValuesIn(kChosen));
// Enabled once the pipeline gives the encoder the decoder's coding and the
// options have --sampling (the encoder's side is tested above).
INSTANTIATE_TEST_SUITE_P(Kept, ToolSamplingTest, ::testing::ValuesIn(kKept));
INSTANTIATE_TEST_SUITE_P(Asked, ToolSamplingTest, ::testing::ValuesIn(kAsked));

TEST(JpegSampling, ParsedFromItsDigits)
{
    const std::pair<const char *, ChromaSampling> kTexts[] = {
        {"444", k444}, {"4:2:2", k422}, {"420", k420}, {"4:2:0", k420}};
    for (const auto &[text, expected] : kTexts) {
        ChromaSampling parsed = kUnset;
        EXPECT_TRUE(cli::ParseChromaSampling(text, parsed)) << text;
        EXPECT_EQ(parsed, expected) << text;
    }
    for (const char *text : {"", "411", "44", "4444", "yes"}) {
        ChromaSampling parsed = kUnset;
        EXPECT_FALSE(cli::ParseChromaSampling(text, parsed)) << text;
    }
}

// ---- Lossless WebP ----------------------------------------------------

int WebpCoding(const std::vector<uint8_t> &file)  // 1: lossy, 2: lossless
{
    WebPBitstreamFeatures features;
    EXPECT_EQ(WebPGetFeatures(file.data(), file.size(), &features), VP8_STATUS_OK);
    return features.format;
}

Raster DecodedWebp(const std::vector<uint8_t> &file, PixelFormat format)
{
    Raster raster = RandomRaster(1, 1, format, 0);
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(file.data(), file.size(), &features) != VP8_STATUS_OK) {
        ADD_FAILURE() << "not a WebP file";
        return {};
    }
    raster = RandomRaster(features.width, features.height, format, 0);
    const uint8_t *done = format.layout == Layout::Rgba
                              ? WebPDecodeRGBAInto(file.data(), file.size(), raster.pixels.data(),
                                                   raster.pixels.size(), int(raster.stride))
                              : WebPDecodeRGBInto(file.data(), file.size(), raster.pixels.data(),
                                                  raster.pixels.size(), int(raster.stride));
    EXPECT_NE(done, nullptr);
    return raster;
}

enum class WebpInput {
    Lossless,
    Lossy,
    Png,
};

struct WebpCase {
    const char *name;
    WebpInput input;
    PixelFormat pixels;
    bool asked;     // EncodeSettings::lossless
    bool lossless;  // what is written
};

void PrintTo(const WebpCase &c, std::ostream *out)
{
    *out << c.name;
}

// The input file, and what the tool's decoder reads from it.
struct WebpSource {
    std::string path;
    cli::SourceCoding coding;
    Raster pixels;
};

WebpSource MakeWebpSource(const std::string &stem, const WebpCase &c)
{
    const Raster made = RandomRaster(26, 18, c.pixels, 21);
    WebpSource source;
    switch (c.input) {
    case WebpInput::Lossless:
        source.path = stem + ".webp";
        WriteWithMagick(made, source.path, {"-define", "webp:lossless=true"});
        break;
    case WebpInput::Lossy:
        source.path = stem + ".webp";
        WriteWithMagick(made, source.path, {"-quality", "80"});
        break;
    case WebpInput::Png:
        source.path = stem + ".png";
        WriteWithMagick(made, source.path);
        break;
    }
    std::FILE *file = std::fopen(source.path.c_str(), "rb");
    EXPECT_NE(file, nullptr);
    if (file == nullptr) {
        return source;
    }
    std::string error;
    std::unique_ptr<cli::Decoder> decoder =
        cli::FormatForName(c.input == WebpInput::Png ? "png" : "webp")->openDecoder(file, 0, error);
    EXPECT_TRUE(decoder) << error;
    if (decoder) {
        source.coding = decoder->Info().coding;
        source.pixels = RandomRaster(26, 18, decoder->Info().pixels, 0);
        EXPECT_TRUE(decoder->ReadRows(source.pixels.pixels.data(), source.pixels.stride, 18, error))
            << error;
    }
    std::fclose(file);
    return source;
}

class WebpLosslessTest : public ToolTest, public ::testing::WithParamInterface<WebpCase> {};

TEST_P(WebpLosslessTest, EncoderKeepsLosslessExact)
{
    const WebpCase &c = GetParam();
    const WebpSource source = MakeWebpSource(In("picture"), c);
    ASSERT_EQ(source.pixels.format, c.pixels);
    EXPECT_EQ(source.coding.lossless, c.input == WebpInput::Lossless);
    const Raster scaled = ExpectedScale(source.pixels, 11, 7);
    cli::EncodeSettings settings;
    settings.lossless = c.asked;
    settings.source = source.coding;
    std::vector<uint8_t> file;
    std::string error;
    ASSERT_TRUE(cli::EncodeImage(*cli::FormatForName("webp"), scaled, {}, settings, file, error))
        << error;
    ASSERT_EQ(WebpCoding(file), c.lossless ? 2 : 1);
    if (c.lossless) {
        EXPECT_EQ(FirstDifference(scaled, DecodedWebp(file, c.pixels)), "");
    }
}

class ToolWebpLosslessTest : public WebpLosslessTest {};

TEST_P(ToolWebpLosslessTest, ToolKeepsLosslessExact)
{
    const WebpCase &c = GetParam();
    const WebpSource source = MakeWebpSource(In("picture"), c);
    std::vector<std::string> arguments = {"--size", "11x7!", "--format", "webp", "-o", OutFolder()};
    if (c.asked) {
        arguments.push_back("--lossless");
    }
    arguments.push_back(source.path);
    const ToolResult result = RunTool(arguments);
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    const std::vector<uint8_t> file = FileBytes(Out("picture.webp"));
    ASSERT_EQ(WebpCoding(file), c.lossless ? 2 : 1);
    if (c.lossless) {
        EXPECT_EQ(FirstDifference(ExpectedScale(source.pixels, 11, 7), DecodedWebp(file, c.pixels)),
                  "");
    }
}

const WebpCase kWebpKept[] = {
    {"lossless_rgb", WebpInput::Lossless, kRgb8, false, true},
    {"lossless_rgba", WebpInput::Lossless, kRgba8, false, true},
};
const WebpCase kWebpAsked[] = {
    {"png_rgb_asked", WebpInput::Png, kRgb8, true, true},
    {"png_rgba_asked", WebpInput::Png, kRgba8, true, true},
    {"lossy_asked", WebpInput::Lossy, kRgb8, true, true},
};
const WebpCase kWebpLossy[] = {
    {"lossy", WebpInput::Lossy, kRgb8, false, false},
    {"png", WebpInput::Png, kRgba8, false, false},
};

INSTANTIATE_TEST_SUITE_P(Kept, WebpLosslessTest, ::testing::ValuesIn(kWebpKept));
INSTANTIATE_TEST_SUITE_P(Asked, WebpLosslessTest, ::testing::ValuesIn(kWebpAsked));
INSTANTIATE_TEST_SUITE_P(Lossy, WebpLosslessTest, ::testing::ValuesIn(kWebpLossy));
INSTANTIATE_TEST_SUITE_P(Lossy, ToolWebpLosslessTest, ::testing::ValuesIn(kWebpLossy));
// Enabled once the pipeline gives the encoder the decoder's coding and the
// options have --lossless (the encoder's side is tested above).
INSTANTIATE_TEST_SUITE_P(Kept, ToolWebpLosslessTest, ::testing::ValuesIn(kWebpKept));
INSTANTIATE_TEST_SUITE_P(Asked, ToolWebpLosslessTest, ::testing::ValuesIn(kWebpAsked));

}  // namespace
}  // namespace velorin::test
