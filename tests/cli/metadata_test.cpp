// Metadata kept through scaling: the colour profile byte for byte however
// the photo is turned, EXIF, XMP and IPTC fields, the orientation applied
// once and reset, the pixel dimensions updated, the thumbnail dropped,
// resolution kept, --strip, and --export-profile srgb.
#include "colour.h"
#include "tool_fixture.h"

#include <lcms2.h>
#include <zlib.h>
#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>

namespace velorin::test {
namespace {

const PixelFormat kRgb8{Layout::Rgb, 8};

// An Adobe RGB (1998) profile, made by LittleCMS: wide-gamut primaries that
// make a dropped profile visible as wrong colours.
std::vector<uint8_t> WideGamutProfile()
{
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve *curve = cmsBuildGamma(nullptr, 2.19921875);
    cmsToneCurve *curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    cmsMLU *description = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(description, "en", "US", "Wide test profile");
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
    cmsMLUfree(description);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

std::string ProfileDescription(const std::vector<uint8_t> &bytes)
{
    cmsHPROFILE profile = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
    if (profile == nullptr) {
        return "(unreadable)";
    }
    char text[256] = {};
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text);
    cmsCloseProfile(profile);
    return text;
}

// A photo of 40 x 24 stored pixels: the first 10 columns red, the rest
// blue, so that the way it is turned shows.
Raster MarkedPhoto()
{
    Raster raster = RandomRaster(40, 24, kRgb8, 0);
    for (int32_t y = 0; y < raster.height; ++y) {
        for (int32_t x = 0; x < raster.width; ++x) {
            uint8_t *p = raster.Row(y) + 3 * x;
            const bool red = x < 10;
            p[0] = red ? 255 : 0;
            p[1] = 0;
            p[2] = red ? 0 : 255;
        }
    }
    return raster;
}

struct Embedded {
    std::map<std::string, std::string> exif;  // key: value as text
    std::map<std::string, std::string> xmp;
    std::map<std::string, std::string> iptc;
    size_t thumbnailTags = 0;
};

Embedded ReadEmbedded(const std::string &path)
{
    Embedded found;
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    for (const auto &datum : image->exifData()) {
        found.exif[datum.key()] = datum.toString();
        if (datum.groupName() == "Thumbnail") {
            ++found.thumbnailTags;
        }
    }
    for (const auto &datum : image->xmpData()) {
        found.xmp[datum.key()] = datum.toString();
    }
    for (const auto &datum : image->iptcData()) {
        found.iptc[datum.key()] = datum.toString();
    }
    return found;
}

Exiv2::ExifData ReadExif(const std::string &path)
{
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    return image->exifData();
}

// A field's bytes as the file holds them; none when it is not there.
std::vector<uint8_t> FieldBytes(const Exiv2::ExifData &exif, const char *key)
{
    auto found = exif.findKey(Exiv2::ExifKey(key));
    if (found == exif.end()) {
        return {};
    }
    std::vector<uint8_t> bytes(found->size());
    found->copy(bytes.data(), Exiv2::invalidByteOrder);
    return bytes;
}

// A camera maker's note as the file holds it.
std::vector<uint8_t> MakerNoteOf(const Exiv2::ExifData &exif)
{
    return FieldBytes(exif, "Exif.Photo.MakerNote");
}

// Gives the file EXIF (with a thumbnail), XMP, IPTC and the profile.
void AddMetadata(const std::string &path, int orientation, const std::vector<uint8_t> &icc,
                 const std::vector<uint8_t> &thumbnail)
{
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "Velorin Test Camera";
    exif["Exif.Image.Model"] = "Model 7";
    exif["Exif.Image.Orientation"] = uint16_t(orientation);
    exif["Exif.Image.XResolution"] = Exiv2::URational(72, 1);
    exif["Exif.Image.YResolution"] = Exiv2::URational(72, 1);
    exif["Exif.Image.ResolutionUnit"] = uint16_t(2);
    exif["Exif.Photo.DateTimeOriginal"] = "2024:05:06 07:08:09";
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    exif["Exif.Photo.PixelXDimension"] = uint32_t(40);
    exif["Exif.Photo.PixelYDimension"] = uint32_t(24);
    Exiv2::ExifThumb(exif).setJpegThumbnail(thumbnail.data(), long(thumbnail.size()));
    image->setExifData(exif);
    Exiv2::XmpData xmp;
    xmp["Xmp.dc.creator"] = "A. Photographer";
    xmp["Xmp.tiff.Orientation"] = std::to_string(orientation);
    image->setXmpData(xmp);
    Exiv2::IptcData iptc;
    iptc["Iptc.Application2.Caption"] = "A caption that must survive";
    image->setIptcData(iptc);
    Exiv2::DataBuf profile(icc.data(), long(icc.size()));
    image->setIccProfile(profile, true);
    image->writeMetadata();
}

class MetadataTest : public ToolTest {
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        icc_ = WideGamutProfile();
        WriteWithMagick(RandomRaster(16, 10, kRgb8, 3), In("thumb.jpg"));
        thumbnail_ = FileBytes(In("thumb.jpg"));
    }

    std::string MakePhoto(const std::string &name, int orientation)
    {
        WriteWithMagick(MarkedPhoto(), In(name), {"-quality", "95"});
        AddMetadata(In(name), orientation, icc_, thumbnail_);
        return In(name);
    }

    std::vector<uint8_t> icc_;
    std::vector<uint8_t> thumbnail_;
};

struct OrientationCase {
    int orientation;
    const char *format;
    const char *name;
};

class OrientationTest : public MetadataTest,
                        public ::testing::WithParamInterface<OrientationCase> {};

TEST_P(OrientationTest, ProfileAndFieldsSurviveAndThePhotoIsTurnedOnce)
{
    const OrientationCase c = GetParam();
    const std::string input = MakePhoto("photo.jpg", c.orientation);
    ASSERT_EQ(ProfileWithMagick(input), icc_) << "the fixture lacks its profile";
    const ToolResult result =
        RunTool({"--size", "50%", "--format", c.format, "-o", OutFolder(), input});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    EXPECT_EQ(result.err, "");
    const std::string output =
        Out(std::string("photo.") + (std::string(c.format) == "tiff" ? "tif" : c.format));

    // The profile byte for byte, however the photo was turned.
    EXPECT_EQ(ProfileWithMagick(output), icc_);

    // Turned upright: a quarter turn swaps the sides.
    const bool quarter = c.orientation == 6 || c.orientation == 8;
    const int width = quarter ? 12 : 20, height = quarter ? 20 : 12;
    const Raster written = ReadWithMagick(output, kRgb8);
    ASSERT_EQ(written.width, width);
    ASSERT_EQ(written.height, height);
    // Where the red band (the stored left side) must now be.
    auto isRed = [&](int32_t x, int32_t y) {
        const uint8_t *p = written.Row(y) + 3 * x;
        return p[0] > 200 && p[2] < 60;
    };
    int32_t redX = 0, redY = height / 2, blueX = width - 1, blueY = height / 2;
    switch (c.orientation) {
    case 3:
        std::swap(redX, blueX);
        break;
    case 6:  // stored left is shown at the top
        redX = blueX = width / 2;
        redY = 0;
        blueY = height - 1;
        break;
    case 8:  // stored left is shown at the bottom
        redX = blueX = width / 2;
        redY = height - 1;
        blueY = 0;
        break;
    }
    EXPECT_TRUE(isRed(redX, redY)) << "(" << redX << ", " << redY << ") should be red";
    EXPECT_FALSE(isRed(blueX, blueY)) << "(" << blueX << ", " << blueY << ") should be blue";

    // EXIF, XMP and IPTC fields survive; the orientation is now 1, the
    // pixel dimensions are the new ones, and the old thumbnail is gone.
    const Embedded embedded = ReadEmbedded(output);
    EXPECT_EQ(embedded.exif.at("Exif.Image.Make"), "Velorin Test Camera");
    EXPECT_EQ(embedded.exif.at("Exif.Image.Model"), "Model 7");
    EXPECT_EQ(embedded.exif.at("Exif.Photo.DateTimeOriginal"), "2024:05:06 07:08:09");
    EXPECT_EQ(embedded.exif.at("Exif.Photo.ExposureTime"), "1/250");
    EXPECT_EQ(embedded.exif.at("Exif.Image.Orientation"), "1");
    EXPECT_EQ(embedded.exif.at("Exif.Photo.PixelXDimension"), std::to_string(width));
    EXPECT_EQ(embedded.exif.at("Exif.Photo.PixelYDimension"), std::to_string(height));
    EXPECT_EQ(embedded.thumbnailTags, 0u);
    EXPECT_EQ(embedded.xmp.at("Xmp.dc.creator"), "A. Photographer");
    EXPECT_EQ(embedded.xmp.at("Xmp.tiff.Orientation"), "1");
    if (std::string(c.format) != "webp") {  // WebP has no place for IPTC
        EXPECT_EQ(embedded.iptc.at("Iptc.Application2.Caption"), "A caption that must survive");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OrientationTest,
    ::testing::Values(OrientationCase{1, "jpg", "jpeg_1"}, OrientationCase{3, "jpg", "jpeg_3"},
                      OrientationCase{6, "jpg", "jpeg_6"}, OrientationCase{8, "jpg", "jpeg_8"},
                      OrientationCase{6, "png", "png_6"}, OrientationCase{8, "png", "png_8"},
                      OrientationCase{6, "tiff", "tiff_6"}, OrientationCase{3, "tiff", "tiff_3"},
                      OrientationCase{6, "webp", "webp_6"}, OrientationCase{8, "webp", "webp_8"}),
    [](const ::testing::TestParamInfo<OrientationCase> &info) {
        return std::string(info.param.name);
    });

TEST_F(MetadataTest, StripLeavesOnlyTheProfile)
{
    const std::string input = MakePhoto("photo.jpg", 6);
    const ToolResult result = RunTool({"--size", "50%", "--strip", "-o", OutFolder(), input});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    EXPECT_EQ(ProfileWithMagick(Out("photo.jpg")), icc_);
    const Embedded embedded = ReadEmbedded(Out("photo.jpg"));
    EXPECT_TRUE(embedded.exif.empty()) << embedded.exif.begin()->first;
    EXPECT_TRUE(embedded.xmp.empty());
    EXPECT_TRUE(embedded.iptc.empty());
    // Still turned upright, once.
    EXPECT_EQ(IdentifyWithMagick(Out("photo.jpg"), "%wx%h"), "12x20");
}

TEST_F(MetadataTest, ResolutionIsKept)
{
    // A 72 dpi JPEG, a 300 dpi PNG, a 150 dpi TIFF; the PNG also written as
    // JPEG and TIFF.
    const Raster photo = MarkedPhoto();
    WriteWithMagick(photo, In("a.jpg"), {"-units", "PixelsPerInch", "-density", "72"});
    WriteWithMagick(photo, In("b.png"), {"-units", "PixelsPerInch", "-density", "300"});
    WriteWithMagick(photo, In("c.tif"), {"-units", "PixelsPerInch", "-density", "150"});
    ASSERT_EQ(RunTool({"--size", "50%", "-o", OutFolder(), In("a.jpg"), In("b.png"), In("c.tif")})
                  .exitStatus,
              0);
    ASSERT_EQ(RunTool({"--size", "50%", "--format", "jpg", "-o", Root("as-jpeg"), In("b.png")})
                  .exitStatus,
              0);
    ASSERT_EQ(RunTool({"--size", "50%", "--format", "tif", "-o", Root("as-tiff"), In("b.png")})
                  .exitStatus,
              0);
    auto dpi = [](const std::string &path) {
        const ToolResult result = RunProgram("/usr/bin/identify-im6.q16",
                                             {"-units", "PixelsPerInch", "-format", "%x", path});
        return std::round(std::stod(result.out.empty() ? "0" : result.out));
    };
    EXPECT_EQ(dpi(Out("a.jpg")), 72);
    EXPECT_EQ(dpi(Out("b.png")), 300);
    EXPECT_EQ(dpi(Out("c.tif")), 150);
    EXPECT_EQ(dpi(Root("as-jpeg/b.jpg")), 300);
    EXPECT_EQ(dpi(Root("as-tiff/b.tif")), 300);
}

TEST_F(MetadataTest, ExportProfileConvertsToSrgbAndEmbedsIt)
{
    // All colours, greens among them (the wide profile differs from sRGB
    // most in green).
    WriteWithMagick(RandomRaster(40, 24, kRgb8, 9), In("photo.jpg"), {"-quality", "95"});
    AddMetadata(In("photo.jpg"), 1, icc_, thumbnail_);
    const std::string input = In("photo.jpg");
    const ToolResult result = RunTool({"--size", "40x24!", "--export-profile", "srgb", "--format",
                                       "png", "-o", OutFolder(), input});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    const std::vector<uint8_t> profile = ProfileWithMagick(Out("photo.png"));
    EXPECT_NE(ProfileDescription(profile).find("sRGB"), std::string::npos)
        << ProfileDescription(profile);
    // Dated by the tool, not the clock: the same picture is the same file on
    // every run.
    cmsHPROFILE written = cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size()));
    ASSERT_NE(written, nullptr);
    std::tm made{};
    const bool dated = cmsGetHeaderCreationDateTime(written, &made);
    cmsCloseProfile(written);
    ASSERT_TRUE(dated);
    EXPECT_EQ((std::vector<int>{made.tm_year + 1900, made.tm_mon + 1, made.tm_mday, made.tm_hour,
                                made.tm_min, made.tm_sec}),
              std::vector<int>(std::begin(cli::kMadeProfileDate), std::end(cli::kMadeProfileDate)));
    // The colours are those of the wide profile's pixels, converted: the
    // same numbers as LittleCMS gives (the size is the source's, so the
    // scaling changes nothing).
    const Raster source = ReadWithMagick(input, kRgb8);
    Raster expected = source;
    cmsHPROFILE wide = cmsOpenProfileFromMem(icc_.data(), cmsUInt32Number(icc_.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform =
        cmsCreateTransform(wide, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    ASSERT_NE(transform, nullptr);
    cmsDoTransform(transform, source.pixels.data(), expected.pixels.data(),
                   cmsUInt32Number(source.width * source.height));
    cmsDeleteTransform(transform);
    cmsCloseProfile(wide);
    cmsCloseProfile(srgb);
    EXPECT_EQ(FirstDifference(expected, ReadWithMagick(Out("photo.png"), kRgb8), 1), "");
    // And they moved: wide-gamut green is not sRGB's green.
    EXPECT_NE(FirstDifference(source, expected, 10), "");
}

}  // namespace
}  // namespace velorin::test

namespace velorin::test {
namespace {

TEST_F(MetadataTest, XmpTheToolkitCannotParseIsKeptAsItCame)
{
    // Photographs carry such packets; they are no reason to fail the file.
    WriteWithMagick(MarkedPhoto(), In("odd.jpg"));
    const std::string packet =
        "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
        "<rdf:RDF><rdf:Description><odd:Thing>kept</odd:Thing></rdf:Description></rdf:RDF>"
        "</x:xmpmeta><?xpacket end='r'?>";
    const std::string header = std::string("http://ns.adobe.com/xap/1.0/") + '\0';
    const size_t length = 2 + header.size() + packet.size();
    std::vector<uint8_t> jpeg = FileBytes(In("odd.jpg"));
    std::vector<uint8_t> segment = {0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length & 0xFF)};
    segment.insert(segment.end(), header.begin(), header.end());
    segment.insert(segment.end(), packet.begin(), packet.end());
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    WriteBytes(In("odd.jpg"), jpeg);

    const ToolResult result = RunTool({"--size", "50%", "-o", OutFolder(), In("odd.jpg")});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    EXPECT_EQ(result.err, "");
    const std::vector<uint8_t> written = FileBytes(Out("odd.jpg"));
    EXPECT_NE(std::search(written.begin(), written.end(), packet.begin(), packet.end()),
              written.end());
}

}  // namespace
}  // namespace velorin::test

namespace velorin::test {
namespace {

void PutBig32(std::vector<uint8_t> &out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(uint8_t(value >> shift));
    }
}

TEST_F(MetadataTest, ExifGivenTwiceWithAMakerNoteKeepsItsFields)
{
    // What vips writes: a PNG with its eXIf chunk twice, the EXIF carrying
    // a camera maker's note, which Exiv2 then holds twice and could not
    // write back from its fields; the first block is carried as it is, the
    // note with it.
    const std::string jpeg = MakePhoto("camera.jpg", 1);
    {
        auto image = Exiv2::ImageFactory::open(jpeg);
        image->readMetadata();
        Exiv2::ExifData exif = image->exifData();
        exif["Exif.Image.Make"] = "SONY";
        exif["Exif.Image.Model"] = "ILCE-7M3";
        exif["Exif.Sony1.Quality"] = uint32_t(2);
        exif["Exif.Sony2Fp.FocusMode"] = uint8_t(2);
        image->setExifData(exif);
        image->writeMetadata();
    }
    auto image = Exiv2::ImageFactory::open(jpeg);
    image->readMetadata();
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, image->exifData());

    WriteWithMagick(MarkedPhoto(), In("twice.png"), {"-define", "png:color-type=2"});
    std::vector<uint8_t> png = FileBytes(In("twice.png"));
    std::vector<uint8_t> chunk;
    PutBig32(chunk, uint32_t(blob.size()));
    const std::vector<uint8_t> body = [&] {
        std::vector<uint8_t> b = {'e', 'X', 'I', 'f'};
        b.insert(b.end(), blob.begin(), blob.end());
        return b;
    }();
    chunk.insert(chunk.end(), body.begin(), body.end());
    PutBig32(chunk, uint32_t(crc32(0, body.data(), uInt(body.size()))));
    // After the 8-byte signature and the 25-byte IHDR chunk, and again
    // before IEND.
    png.insert(png.begin() + 33, chunk.begin(), chunk.end());
    png.insert(png.end() - 12, chunk.begin(), chunk.end());
    WriteBytes(In("twice.png"), png);

    const ToolResult result = RunTool({"--size", "50%", "-o", OutFolder(), In("twice.png")});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    EXPECT_EQ(result.err, "");
    const Embedded embedded = ReadEmbedded(Out("twice.png"));
    EXPECT_EQ(embedded.exif.at("Exif.Image.Make"), "SONY");
    EXPECT_EQ(embedded.exif.at("Exif.Photo.DateTimeOriginal"), "2024:05:06 07:08:09");
    EXPECT_EQ(embedded.exif.at("Exif.Photo.PixelXDimension"), "20");
    Exiv2::ExifData given;
    Exiv2::ExifParser::decode(given, blob.data(), uint32_t(blob.size()));
    EXPECT_EQ(embedded.exif.at("Exif.Sony2Fp.FocusMode"),
              given.findKey(Exiv2::ExifKey("Exif.Sony2Fp.FocusMode"))->toString());
    EXPECT_FALSE(MakerNoteOf(given).empty());
    EXPECT_EQ(MakerNoteOf(ReadExif(Out("twice.png"))), MakerNoteOf(given));
}

}  // namespace
}  // namespace velorin::test

namespace velorin::test {
namespace {

TEST_F(MetadataTest, GreyWrittenAsColourGetsSrgbInPlaceOfItsGreyProfile)
{
    // A grey profile with a gamma of 1.8: it cannot describe colour pixels,
    // so a grey picture written as WebP (which has no grey) is converted to
    // sRGB and carries the sRGB profile.
    cmsToneCurve *curve = cmsBuildGamma(nullptr, 1.8);
    cmsHPROFILE grey = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(grey, nullptr, &size);
    std::vector<uint8_t> icc(size);
    cmsSaveProfileToMem(grey, icc.data(), &size);

    Raster flat = RandomRaster(16, 16, {Layout::Grey, 8}, 0);
    std::fill(flat.pixels.begin(), flat.pixels.end(), 100);
    WriteBytes(In("grey.icc"), icc);
    WriteWithMagick(flat, In("grey.png"),
                    {"-define", "png:color-type=0", "-profile", In("grey.icc")});
    ASSERT_EQ(ProfileWithMagick(In("grey.png")), icc);
    const ToolResult result = RunTool(
        {"--size", "8x8", "--format", "webp", "-q", "100", "-o", OutFolder(), In("grey.png")});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    const std::vector<uint8_t> written = ProfileWithMagick(Out("grey.webp"));
    ASSERT_GE(written.size(), 20u);
    EXPECT_EQ(std::string(written.begin() + 16, written.begin() + 20), "RGB ");
    EXPECT_NE(ProfileDescription(written).find("sRGB"), std::string::npos);

    uint8_t in = 100, out[3] = {};
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform =
        cmsCreateTransform(grey, TYPE_GRAY_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    cmsDoTransform(transform, &in, out, 1);
    cmsDeleteTransform(transform);
    cmsCloseProfile(srgb);
    cmsCloseProfile(grey);
    ASSERT_GT(out[0], 110);  // the conversion moves the grey
    const Raster pixels = ReadWithMagick(Out("grey.webp"), {Layout::Rgb, 8});
    ASSERT_EQ(pixels.pixels.size(), 8u * 8u * 3u);
    for (uint8_t value : pixels.pixels) {
        EXPECT_NEAR(value, out[0], 3);
    }
}

}  // namespace
}  // namespace velorin::test

namespace velorin::test {
namespace {

// Gives the file's EXIF a Canon maker's note: camera settings (the focus
// mode among them) and AF information (the number of AF points), arrays a
// reader finds at offsets that count from the EXIF block's start.
void AddCanonMakerNote(const std::string &path, Exiv2::ByteOrder order)
{
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    Exiv2::ExifData exif = image->exifData();
    exif["Exif.Image.Make"] = "Canon";
    exif["Exif.Image.Model"] = "Canon EOS 5D Mark III";
    Exiv2::UShortValue settings;  // its size in bytes first; index 7: manual focus
    settings.read(
        "92 0 2 0 4 0 0 3 0 1 0 0 65535 1 0 32767 65535 3 2 0 0 0 65535 65535 65535 105 "
        "24 1 32 134 193 0 0 0 0 65535 65535 65535 0 0 65535 65535 0 0 65535 0");
    exif.add(Exiv2::ExifKey("Exif.Canon.CameraSettings"), &settings);
    Exiv2::UShortValue focus;  // nine AF points with their areas and positions
    focus.read(
        "94 2 9 9 5760 3840 5760 3840 116 116 116 116 116 116 116 116 116 116 116 116 116 "
        "116 116 116 116 116 0 100 65436 200 65336 300 65236 0 0 0 0 0 150 65386 150 "
        "65386 0 0 16 16 0");
    exif.add(Exiv2::ExifKey("Exif.Canon.AFInfo"), &focus);
    exif["Exif.Canon.ImageType"] = "Canon EOS 5D Mark III";
    exif["Exif.Canon.FirmwareVersion"] = "Firmware Version 1.2.3";
    exif["Exif.Canon.OwnerName"] = "Someone";
    image->setExifData(exif);
    image->setByteOrder(order);
    image->writeMetadata();
}

// Every field as text, but the thumbnail's, those the tool brings up to
// date, and the note's place and bytes (compared apart).
std::map<std::string, std::string> UnchangedFields(const Exiv2::ExifData &exif)
{
    std::map<std::string, std::string> fields;
    for (const auto &datum : exif) {
        const std::string key = datum.key();
        if (datum.groupName() != "Thumbnail" && key != "Exif.Image.Orientation" &&
            key != "Exif.Photo.PixelXDimension" && key != "Exif.Photo.PixelYDimension" &&
            key != "Exif.Image.ExifTag" && key != "Exif.MakerNote.Offset" &&
            key != "Exif.Photo.MakerNote" && key != "Exif.MakerNote.ByteOrder") {
            fields[key] = datum.toString();
        }
    }
    return fields;
}

// The fields that differ, missing or added, one a line; empty when none.
std::string FieldDifferences(const std::map<std::string, std::string> &expected,
                             const std::map<std::string, std::string> &actual)
{
    std::string differences;
    for (const auto &[key, value] : expected) {
        auto found = actual.find(key);
        if (found == actual.end()) {
            differences += key + " missing\n";
        } else if (found->second != value) {
            differences += key + ": " + found->second + " for " + value + "\n";
        }
    }
    // A TIFF's own fields (its pixels' layout, profile, XMP, resources) are
    // in the first directory too.
    for (const auto &[key, value] : actual) {
        if (expected.count(key) == 0 && key.rfind("Exif.Image.", 0) != 0) {
            differences += key + " added: " + value + "\n";
        }
    }
    return differences;
}

struct MakerNoteCase {
    const char *format;
    const char *extension;
};

class MakerNoteTest : public MetadataTest, public ::testing::WithParamInterface<MakerNoteCase> {};

TEST_P(MakerNoteTest, TheNoteIsKeptAndOnlyTheChangedFieldsChange)
{
    const MakerNoteCase c = GetParam();
    const std::string input = MakePhoto("canon.jpg", 6);
    AddCanonMakerNote(input, Exiv2::littleEndian);
    const Exiv2::ExifData given = ReadExif(input);
    ASSERT_EQ(given.findKey(Exiv2::ExifKey("Exif.CanonCs.FocusMode"))->toString(), "3");
    ASSERT_FALSE(MakerNoteOf(given).empty());

    const ToolResult result =
        RunTool({"--size", "50%", "--format", c.format, "-o", OutFolder(), input});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    const std::string output = Out(std::string("canon.") + c.extension);
    const Exiv2::ExifData written = ReadExif(output);

    // The note's fields, and every other field, value by value.
    EXPECT_EQ(FieldDifferences(UnchangedFields(given), UnchangedFields(written)), "");
    EXPECT_EQ(written.findKey(Exiv2::ExifKey("Exif.CanonCs.FocusMode"))->toString(), "3");
    // Byte for byte, where it was in the block: its offsets count from the
    // block's start.
    EXPECT_EQ(MakerNoteOf(written), MakerNoteOf(given));
    EXPECT_EQ(written.findKey(Exiv2::ExifKey("Exif.MakerNote.Offset"))->toString(),
              given.findKey(Exiv2::ExifKey("Exif.MakerNote.Offset"))->toString());
    // What the scaling changed: turned upright, 12 x 20, no thumbnail, and
    // none of the thumbnail's bytes left in the file.
    const Embedded embedded = ReadEmbedded(output);
    EXPECT_EQ(embedded.exif.at("Exif.Image.Orientation"), "1");
    EXPECT_EQ(embedded.exif.at("Exif.Photo.PixelXDimension"), "12");
    EXPECT_EQ(embedded.exif.at("Exif.Photo.PixelYDimension"), "20");
    EXPECT_EQ(embedded.thumbnailTags, 0u);
    const std::vector<uint8_t> file = FileBytes(output);
    EXPECT_EQ(std::search(file.begin(), file.end(), thumbnail_.begin() + 20, thumbnail_.end()),
              file.end());
}

INSTANTIATE_TEST_SUITE_P(Table, MakerNoteTest,
                         ::testing::Values(MakerNoteCase{"jpg", "jpg"}, MakerNoteCase{"png", "png"},
                                           MakerNoteCase{"webp", "webp"},
                                           MakerNoteCase{"tiff", "tif"}),
                         [](const ::testing::TestParamInfo<MakerNoteCase> &info) {
                             return std::string(info.param.format);
                         });

struct ExifLayoutCase {
    const char *name;
    Exiv2::ByteOrder order;
    bool pixelSizes;     // the EXIF directory states the pixel dimensions
    bool exifDirectory;  // there is an EXIF directory (else the first alone)
};

class ExifLayoutTest : public MetadataTest, public ::testing::WithParamInterface<ExifLayoutCase> {};

// The block is brought up to date where it lies, whatever its byte order
// and whatever it lacks: a field the tool adds lands in a copy of its
// directory, and nothing else moves.
TEST_P(ExifLayoutTest, TheBlockIsPatchedInPlace)
{
    const ExifLayoutCase c = GetParam();
    const std::string input = MakePhoto("photo.jpg", 8);
    if (c.exifDirectory) {
        AddCanonMakerNote(input, c.order);
    }
    {
        auto image = Exiv2::ImageFactory::open(input);
        image->readMetadata();
        Exiv2::ExifData exif = image->exifData();
        for (auto it = exif.begin(); it != exif.end();) {
            const bool drop = (!c.pixelSizes && (it->key() == "Exif.Photo.PixelXDimension" ||
                                                 it->key() == "Exif.Photo.PixelYDimension")) ||
                              (!c.exifDirectory && it->groupName() == "Photo");
            it = drop ? exif.erase(it) : std::next(it);
        }
        // Written anew in the byte order asked for: Exiv2 keeps a block's
        // own order when it updates one.
        image->clearExifData();
        image->writeMetadata();
        image->setExifData(exif);
        image->setByteOrder(c.order);
        image->writeMetadata();
    }
    const Exiv2::ExifData given = ReadExif(input);
    {
        auto image = Exiv2::ImageFactory::open(input);
        image->readMetadata();
        ASSERT_EQ(image->byteOrder(), c.order);
    }
    ASSERT_EQ(given.findKey(Exiv2::ExifKey("Exif.Photo.PixelXDimension")) != given.end(),
              c.pixelSizes && c.exifDirectory);
    ASSERT_EQ(MakerNoteOf(given).empty(), !c.exifDirectory);

    for (const std::string format : {"jpg", "png", "webp", "tif"}) {
        SCOPED_TRACE(format);  // a TIFF takes the block's byte order
        const std::string folder = Root(format);
        const ToolResult result =
            RunTool({"--size", "50%", "--format", format, "-o", folder, input});
        ASSERT_EQ(result.exitStatus, 0) << Describe(result);
        const std::string output = folder + "/photo." + format;
        auto image = Exiv2::ImageFactory::open(output);
        image->readMetadata();
        const Exiv2::ExifData &written = image->exifData();
        EXPECT_EQ(image->byteOrder(), c.order);
        EXPECT_EQ(MakerNoteOf(written), MakerNoteOf(given));
        EXPECT_EQ(FieldDifferences(UnchangedFields(given), UnchangedFields(written)), "");
        const Embedded embedded = ReadEmbedded(output);
        EXPECT_EQ(embedded.exif.at("Exif.Image.Orientation"), "1");
        EXPECT_EQ(embedded.exif.at("Exif.Photo.PixelXDimension"), "12");
        EXPECT_EQ(embedded.exif.at("Exif.Photo.PixelYDimension"), "20");
        EXPECT_EQ(embedded.thumbnailTags, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExifLayoutTest,
    ::testing::Values(ExifLayoutCase{"little_endian", Exiv2::littleEndian, true, true},
                      ExifLayoutCase{"big_endian", Exiv2::bigEndian, true, true},
                      ExifLayoutCase{"no_pixel_sizes", Exiv2::littleEndian, false, true},
                      ExifLayoutCase{"big_endian_no_pixel_sizes", Exiv2::bigEndian, false, true},
                      ExifLayoutCase{"first_directory_alone", Exiv2::bigEndian, false, false}),
    [](const ::testing::TestParamInfo<ExifLayoutCase> &info) {
        return std::string(info.param.name);
    });

using Resources = std::vector<std::pair<uint16_t, std::vector<uint8_t>>>;

// One of Photoshop's image resources: "8BIM", its id, its name (a Pascal
// string padded to an even length), its size and its data, padded to an
// even length; big-endian.
std::vector<uint8_t> ImageResource(uint16_t id, const std::string &name,
                                   const std::vector<uint8_t> &data)
{
    std::vector<uint8_t> bytes = {'8', 'B', 'I', 'M', uint8_t(id >> 8), uint8_t(id)};
    bytes.push_back(uint8_t(name.size()));
    bytes.insert(bytes.end(), name.begin(), name.end());
    if (bytes.size() % 2 != 0) {
        bytes.push_back(0);
    }
    PutBig32(bytes, uint32_t(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
    if (bytes.size() % 2 != 0) {
        bytes.push_back(0);
    }
    return bytes;
}

// Each resource whole, with its id, in order; what does not parse is left
// as one entry of id 0xFFFF.
Resources SplitResources(const std::vector<uint8_t> &bytes)
{
    Resources resources;
    size_t at = 0;
    while (at + 12 <= bytes.size() && std::equal(bytes.begin() + at, bytes.begin() + at + 4,
                                                 std::string_view("8BIM").begin())) {
        const uint16_t id = uint16_t(bytes[at + 4] << 8 | bytes[at + 5]);
        const size_t sizeAt = at + 6 + ((size_t(bytes[at + 6]) + 2) & ~size_t(1));
        if (sizeAt + 4 > bytes.size()) {
            break;
        }
        const size_t size = size_t(bytes[sizeAt]) << 24 | size_t(bytes[sizeAt + 1]) << 16 |
                            size_t(bytes[sizeAt + 2]) << 8 | bytes[sizeAt + 3];
        const size_t end = std::min(bytes.size(), sizeAt + 4 + size + size % 2);
        resources.emplace_back(id, std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + end));
        at = end;
    }
    if (at < bytes.size()) {
        resources.emplace_back(0xFFFF, std::vector<uint8_t>(bytes.begin() + at, bytes.end()));
    }
    return resources;
}

// A JPEG's APP13 "Photoshop 3.0" segments, joined as readers join them.
std::vector<uint8_t> JpegResources(const std::vector<uint8_t> &file)
{
    const std::string prefix("Photoshop 3.0\0", 14);
    std::vector<uint8_t> joined;
    for (size_t at = 2; at + 4 <= file.size() && file[at] == 0xFF && file[at + 1] != 0xDA;) {
        const size_t length = size_t(file[at + 2]) << 8 | file[at + 3];
        const auto body = file.begin() + at + 4;
        if (file[at + 1] == 0xED && length >= 2 + prefix.size() &&
            std::equal(prefix.begin(), prefix.end(), body)) {
            joined.insert(joined.end(), body + prefix.size(), body + (length - 2));
        }
        at += 2 + length;
    }
    return joined;
}

// A TIFF's tag 34377.
std::vector<uint8_t> TiffResources(const std::string &path)
{
    return FieldBytes(ReadExif(path), "Exif.Image.ImageResources");
}

Resources Without(Resources resources, uint16_t id)
{
    resources.erase(std::remove_if(resources.begin(), resources.end(),
                                   [&](const auto &resource) { return resource.first == id; }),
                    resources.end());
    return resources;
}

struct ResourcesCase {
    const char *name;
    size_t largeSize;  // a plug-in's resource of this size (0: none)
};

class PhotoshopResourcesTest : public MetadataTest,
                               public ::testing::WithParamInterface<ResourcesCase> {};

TEST_P(PhotoshopResourcesTest, EveryResourceButTheThumbnailsIsKept)
{
    const ResourcesCase c = GetParam();
    Exiv2::IptcData iptc;
    iptc["Iptc.Application2.Caption"] = "A caption among resources";
    iptc["Iptc.Application2.Keywords"] = "kept";
    const Exiv2::DataBuf records = Exiv2::IptcParser::encode(iptc);

    // Resolution info, a copyright flag (odd-sized), a URL (named), the
    // IPTC, a path, both kinds of thumbnail, and perhaps a plug-in's large
    // resource that takes more than one segment.
    std::vector<uint8_t> resolution;
    for (uint32_t value : {300u << 16, 0x00010001u, 300u << 16, 0x00010001u}) {
        PutBig32(resolution, value);
    }
    std::vector<uint8_t> path(26 * 3);
    for (size_t i = 0; i < path.size(); ++i) {
        path[i] = uint8_t(i * 7);
    }
    std::vector<uint8_t> thumbnail(28, 0);
    thumbnail.insert(thumbnail.end(), thumbnail_.begin(), thumbnail_.end());
    std::vector<uint8_t> large(c.largeSize);
    for (size_t i = 0; i < large.size(); ++i) {
        large[i] = uint8_t(i * 31 + i / 251);
    }
    const std::string url = "http://example.com/photo";
    std::vector<std::vector<uint8_t>> given = {
        ImageResource(0x03ED, "", resolution),
        ImageResource(0x040A, "", {1}),
        ImageResource(0x040B, "url", std::vector<uint8_t>(url.begin(), url.end())),
        ImageResource(0x0404, "",
                      std::vector<uint8_t>(records.pData_, records.pData_ + records.size_)),
        ImageResource(0x07D0, "Path 1", path),
        ImageResource(0x0409, "", thumbnail),
        ImageResource(0x040C, "", thumbnail)};
    if (!large.empty()) {
        given.push_back(ImageResource(0x0FA0, "plug-in", large));
    }
    std::vector<uint8_t> block;
    for (const auto &resource : given) {
        block.insert(block.end(), resource.begin(), resource.end());
    }

    WriteWithMagick(MarkedPhoto(), In("photo.jpg"));
    std::vector<uint8_t> jpeg = FileBytes(In("photo.jpg"));
    std::vector<uint8_t> segments;
    const std::string prefix("Photoshop 3.0\0", 14);
    const size_t part = 0xFFFF - 2 - prefix.size();
    for (size_t at = 0; at < block.size(); at += part) {
        const size_t size = std::min(part, block.size() - at);
        const size_t length = 2 + prefix.size() + size;
        segments.insert(segments.end(), {0xFF, 0xED, uint8_t(length >> 8), uint8_t(length)});
        segments.insert(segments.end(), prefix.begin(), prefix.end());
        segments.insert(segments.end(), block.begin() + at, block.begin() + at + size);
    }
    jpeg.insert(jpeg.begin() + 2, segments.begin(), segments.end());
    WriteBytes(In("photo.jpg"), jpeg);
    ASSERT_EQ(SplitResources(JpegResources(FileBytes(In("photo.jpg")))).size(), given.size());

    Resources expected = Without(Without(SplitResources(block), 0x0409), 0x040C);
    for (const char *format : {"jpg", "tif", "png"}) {
        const ToolResult result =
            RunTool({"--size", "50%", "--format", format, "-o", OutFolder(), In("photo.jpg")});
        ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    }
    ASSERT_EQ(RunTool({"--size", "100%", "--format", "jpg", "-o", Root("again"), Out("photo.tif")})
                  .exitStatus,
              0);

    // The JPEG carries the resources byte for byte, in their order; the
    // TIFF too, but for the IPTC one, which Exiv2 writes from its records;
    // and so does a JPEG made from that TIFF.
    EXPECT_EQ(SplitResources(JpegResources(FileBytes(Out("photo.jpg")))), expected);
    EXPECT_EQ(Without(SplitResources(TiffResources(Out("photo.tif"))), 0x0404),
              Without(expected, 0x0404));
    EXPECT_EQ(Without(SplitResources(JpegResources(FileBytes(Root("again/photo.jpg")))), 0x0404),
              Without(expected, 0x0404));
    // The IPTC is read back from each, PNG's included (which has no place
    // for the other resources).
    for (const std::string &output :
         {Out("photo.jpg"), Out("photo.tif"), Out("photo.png"), Root("again/photo.jpg")}) {
        SCOPED_TRACE(output);
        const Embedded embedded = ReadEmbedded(output);
        EXPECT_EQ(embedded.iptc.at("Iptc.Application2.Caption"), "A caption among resources");
        EXPECT_EQ(embedded.iptc.at("Iptc.Application2.Keywords"), "kept");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PhotoshopResourcesTest,
                         ::testing::Values(ResourcesCase{"one_segment", 0},
                                           ResourcesCase{"over_two_segments", 70001}),
                         [](const ::testing::TestParamInfo<ResourcesCase> &info) {
                             return std::string(info.param.name);
                         });

// A TIFF of 16-bit samples stays in the encoder's byte order (its pixels
// would need turning too): a big-endian block's fields, the note's among
// them, are written by Exiv2, and come through value by value.
TEST_F(MetadataTest, BigEndianBlockInSixteenBitTiffKeepsItsFields)
{
    Raster deep = RandomRaster(40, 24, {Layout::Rgb, 16}, 4);
    WriteWithMagick(deep, In("deep.png"));
    const std::string input = In("deep.png");
    AddCanonMakerNote(input, Exiv2::bigEndian);
    const Exiv2::ExifData given = ReadExif(input);
    ASSERT_FALSE(MakerNoteOf(given).empty());
    const ToolResult result =
        RunTool({"--size", "50%", "--format", "tif", "-o", OutFolder(), input});
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    ASSERT_EQ(IdentifyWithMagick(Out("deep.tif"), "%z"), "16");
    std::map<std::string, std::string> expected = UnchangedFields(given);
    EXPECT_EQ(FieldDifferences(expected, UnchangedFields(ReadExif(Out("deep.tif")))), "");
    EXPECT_EQ(ReadEmbedded(Out("deep.tif")).exif.at("Exif.Photo.PixelXDimension"), "20");
}

// An EXIF block damaged anywhere (counts, offsets, types) is patched,
// written anew from what Exiv2 reads of it, or fails the file with a
// sentence; it is never read or written past its end.
TEST_F(MetadataTest, DamagedExifBlocksAreNeverReadPastTheirEnd)
{
    const std::string input = MakePhoto("canon.jpg", 6);
    AddCanonMakerNote(input, Exiv2::littleEndian);
    const std::vector<uint8_t> good = FileBytes(input);
    const std::string prefix("Exif\0\0", 6);
    const auto found = std::search(good.begin(), good.end(), prefix.begin(), prefix.end());
    ASSERT_NE(found, good.end());
    const size_t start = size_t(found - good.begin()) + prefix.size();
    const size_t length = size_t(good[start - 8]) << 8 | good[start - 7];
    const size_t end = start - 8 + 2 + length;

    uint32_t state = 12345;
    auto next = [&] {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    for (int round = 0; round < 12; ++round) {
        std::vector<uint8_t> damaged = good;
        for (int flips = 1 + int(next() % 6); flips > 0; --flips) {
            // Mostly where the directories and the offsets are.
            const size_t span = next() % 2 == 0 ? 600 : end - start;
            damaged[start + next() % std::min(span, end - start)] = uint8_t(next());
        }
        const std::string name = "damaged" + std::to_string(round) + ".jpg";
        WriteBytes(In(name), damaged);
        for (const char *format : {"jpg", "tif"}) {
            SCOPED_TRACE(name + " as " + format);
            const ToolResult result =
                RunTool({"--size", "50%", "--format", format, "-o", OutFolder(), In(name)});
            EXPECT_EQ(result.termSignal, 0);
            ASSERT_TRUE(result.exitStatus == 0 || result.exitStatus == 1) << Describe(result);
            if (result.exitStatus == 1) {
                EXPECT_NE(result.err, "");
            }
        }
    }
}

}  // namespace
}  // namespace velorin::test
