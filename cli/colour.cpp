/*
 * Turns pixels between formats and colour spaces with LittleCMS. Reformat changes depth and layout
 * and flattens alpha onto a background: integer samples go through ReadChannel, ChangeDepth and
 * WriteChannel, and any float side is handed to ReformatNominal, which works in doubles on the 0
 * to 1 scale. ConvertToSrgb and CmykToSrgb build LittleCMS transforms from a file's profile, and
 * the Profile holder closes each handle when its scope ends. SaveProfile writes the sRGB profile
 * out with a fixed creation date and a zeroed identifier, so its bytes repeat from run to run.
 * ParseColour reads named and hexadecimal colours into 16 bits a channel, and InitialiseColour
 * must run once, before any thread, to silence LittleCMS's log.
 */
#include "colour.h"

#include <lcms2.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace velorin::cli {
namespace {

// Accumulates the digits as one base-16 number, so "a" gives 10 and "80" gives 128, and returns
// false at the first character that is not a hex digit. An empty string gives 0 and true;
// ParseColour passes at most four digits.
bool HexValue(const std::string &digits, uint32_t &value)
{
    value = 0;
    for (char c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
        value = value * 16 + uint32_t(std::isdigit(static_cast<unsigned char>(c))
                                          ? c - '0'
                                          : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    return true;
}

// An 8-bit sample is one byte. Any other depth is read as a 16-bit word in the machine's byte
// order, copied with memcpy so the pointer need not be aligned.
uint32_t ReadChannel(const uint8_t *p, int depth)
{
    if (depth == 8) {
        return *p;
    }
    uint16_t word;
    std::memcpy(&word, p, 2);
    return word;
}

// The inverse of ReadChannel: the value is cut to the sample's width, so callers keep it within
// 255 or 65535.
void WriteChannel(uint8_t *p, int depth, uint32_t value)
{
    if (depth == 8) {
        *p = uint8_t(value);
    } else {
        const uint16_t word = uint16_t(value);
        std::memcpy(p, &word, 2);
    }
}

// A channel of any depth on the nominal scale, 0 to 1.
double ReadNominal(const uint8_t *p, int depth)
{
    // Float samples are already on the nominal scale and are returned as they are, even outside 0
    // to 1. Integers are divided by their largest value, so 8-bit 128 gives about 0.502.
    if (depth == kFloatDepth) {
        float value;
        std::memcpy(&value, p, 4);
        return value;
    }
    return ReadChannel(p, depth) / (depth == 8 ? 255.0 : 65535.0);
}

// Floats keep what they are given, beyond 0 to 1 too; integers take it
// clamped to their range (NaN as 0), rounded to nearest.  A float times
// 65535 is exact in a double, so a float sample is rounded once.
void WriteNominal(uint8_t *p, int depth, double value)
{
    if (depth == kFloatDepth) {
        const float single = float(value);
        std::memcpy(p, &single, 4);
        return;
    }
    // NaN fails both comparisons and so becomes 0. For example, 0.5 at 8 bits is 127.5, which
    // lround takes to 128.
    const double clamped = value >= 1 ? 1 : value > 0 ? value : 0;
    WriteChannel(p, depth, uint32_t(std::lround(clamped * (depth == 8 ? 255.0 : 65535.0))));
}

// Only 8 and 16 bits reach here. Going from 8 to 16 bits multiplies by 257, so 255 maps exactly to
// 65535. Going from 16 to 8 bits rounds to nearest: 32896 gives (32896 × 255 + 32767) / 65535 =
// 128.
uint32_t ChangeDepth(uint32_t value, int from, int to)
{
    if (from == to) {
        return value;
    }
    return from == 8 ? value * 257 : (value * 255 + 32767) / 65535;
}

// A log handler that discards every LittleCMS message; InitialiseColour installs it.
void DropMessage(cmsContext, cmsUInt32Number, const char *)
{
}

cmsUInt32Number LcmsFormat(PixelFormat format)
{
    // By depth (8, 16, float), then by channel count (the layout's value).
    static constexpr cmsUInt32Number kFormats[3][4] = {
        {TYPE_GRAY_8, TYPE_GRAYA_8, TYPE_RGB_8, TYPE_RGBA_8},
        {TYPE_GRAY_16, TYPE_GRAYA_16, TYPE_RGB_16, TYPE_RGBA_16},
        {TYPE_GRAY_FLT, TYPE_GRAYA_FLT, TYPE_RGB_FLT, TYPE_RGBA_FLT},
    };
    // Picks the row of kFormats. A 16-bit RGBA format, for example, takes row 1 and column
    // ChannelCount − 1 = 3, which is TYPE_RGBA_16.
    const int depth = format.IsFloat() ? 2 : format.depth == 16 ? 1 : 0;
    return kFormats[depth][ChannelCount(format.layout) - 1];
}

// Owns one LittleCMS profile handle and closes it when it goes out of scope, so every early return
// below releases the profiles it opened.
struct Profile {
    cmsHPROFILE handle = nullptr;
    ~Profile()
    {
        if (handle != nullptr) {
            cmsCloseProfile(handle);
        }
    }
};

// sRGB's tone curve on the D50 white: what grey pictures are given.
cmsHPROFILE CreateSrgbGrey()
{
    // LittleCMS parametric type 4, with gamma 2.4, a = 1/1.055, b = 0.055/1.055, c = 1/12.92 and
    // break point 0.04045: the sRGB transfer function.
    const cmsFloat64Number parameters[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve *curve = cmsBuildParametricToneCurve(nullptr, 4, parameters);
    if (curve == nullptr) {
        return nullptr;
    }
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    // LittleCMS stores the curve in the profile it builds, so the local curve is freed here
    // whether or not the profile was made.
    cmsFreeToneCurve(curve);
    return profile;
}

// Opens a file's profile, which must be for pixels of the given colour
// space (named as messages name them: "grey", "RGB", "CMYK").
bool OpenFileProfile(const std::vector<uint8_t> &bytes, cmsColorSpaceSignature space,
                     const char *pixels, Profile &profile, std::string &error)
{
    // When the colour space does not match, the handle stays in profile and its destructor closes
    // it.
    profile.handle =
        cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
    if (profile.handle == nullptr) {
        error = "its colour profile cannot be read";
        return false;
    }
    if (cmsGetColorSpace(profile.handle) != space) {
        error = std::string("its colour profile is not for ") + pixels + " pixels";
        return false;
    }
    return true;
}

bool SaveProfile(cmsHPROFILE handle, std::vector<uint8_t> &profile, std::string &error)
{
    // The first call, with a null buffer, only reports the size the profile needs; the second call
    // writes into a buffer of that size.
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(handle, nullptr, &size) || size == 0) {
        error = "cannot write the sRGB profile";
        return false;
    }
    profile.assign(size, 0);
    // The header's 128 bytes hold the date at 24 (six big-endian 16-bit
    // numbers) and the profile's MD5 identifier at 84; a changed header
    // leaves the identifier unknown, which the format writes as zeros.
    constexpr size_t kHeaderBytes = 128, kDateAt = 24, kIdAt = 84, kIdBytes = 16;
    if (!cmsSaveProfileToMem(handle, profile.data(), &size) || size < kHeaderBytes) {
        error = "cannot write the sRGB profile";
        return false;
    }
    // Writes each of the fixed date's six numbers high byte first, so the header holds the same
    // bytes on every run, whatever the clock says.
    for (size_t i = 0; i < 6; ++i) {
        profile[kDateAt + 2 * i] = uint8_t(kMadeProfileDate[i] >> 8);
        profile[kDateAt + 2 * i + 1] = uint8_t(kMadeProfileDate[i] & 0xff);
    }
    std::fill_n(profile.begin() + kIdAt, kIdBytes, uint8_t(0));
    return true;
}

// Reformat's work where either side is float: on the nominal scale, in
// double, so that a float is rounded to an integer once.
void ReformatNominal(const Raster &in, Colour background, Raster &out)
{
    const int fromDepth = in.format.depth;
    const int toDepth = out.format.depth;
    const int fromBytes = fromDepth / 8;
    const int toBytes = toDepth / 8;
    const int inChannels = ChannelCount(in.format.layout);
    const int outChannels = ChannelCount(out.format.layout);
    const bool inAlpha = HasAlpha(in.format.layout);
    const bool outAlpha = HasAlpha(out.format.layout);
    const bool inGrey = IsGrey(in.format.layout);
    const bool outGrey = IsGrey(out.format.layout);
    // The 16-bit background is put on the 0 to 1 scale; 32896, for example, gives about 0.502.
    const double backdrop[3] = {background.red / 65535.0, background.green / 65535.0,
                                background.blue / 65535.0};
    for (int32_t y = 0; y < in.height; ++y) {
        const uint8_t *p = in.Row(y);
        uint8_t *q = out.Row(y);
        for (int32_t x = 0; x < in.width;
             ++x, p += inChannels * fromBytes, q += outChannels * toBytes) {
            double colour[3];
            for (int c = 0; c < 3; ++c) {
                // A grey input has one colour channel, so offset 0 is read three times and the
                // grey value fills all three slots.
                colour[c] = ReadNominal(p + (inGrey ? 0 : c) * fromBytes, fromDepth);
            }
            // Alpha is the last channel when there is one; without it the pixel counts as fully
            // opaque.
            const double alpha =
                inAlpha ? ReadNominal(p + (inChannels - 1) * fromBytes, fromDepth) : 1.0;
            // Colour is composited only when alpha is dropped, as colour × alpha + background × (1
            // − alpha). When the output keeps alpha, the colour passes through unchanged. For grey
            // output, the background's red stands for the whole backdrop.
            if (inAlpha && !outAlpha) {
                for (int c = 0; c < 3; ++c) {
                    colour[c] =
                        colour[c] * alpha + (outGrey ? backdrop[0] : backdrop[c]) * (1.0 - alpha);
                }
            }
            // Grey output writes only the first slot, which Reformat has made sure came from grey
            // input.
            const int colours = outGrey ? 1 : 3;
            for (int c = 0; c < colours; ++c) {
                WriteNominal(q + c * toBytes, toDepth, colour[c]);
            }
            if (outAlpha) {
                WriteNominal(q + (outChannels - 1) * toBytes, toDepth, alpha);
            }
        }
    }
}

}  // namespace

// Names are matched before the '#' is stripped, so "#white" is rejected. Each 8-bit channel of a
// name is widened by 257, so grey's 128 becomes 32896.
bool ParseColour(const std::string &text, Colour &colour, std::string &error)
{
    std::string name = text;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    struct Named {
        const char *name;
        uint8_t red, green, blue;
    };
    static const Named kNamed[] = {{"white", 255, 255, 255}, {"black", 0, 0, 0},
                                   {"grey", 128, 128, 128},  {"gray", 128, 128, 128},
                                   {"red", 255, 0, 0},       {"green", 0, 128, 0},
                                   {"blue", 0, 0, 255},      {"yellow", 255, 255, 0}};
    for (const Named &named : kNamed) {
        if (name == named.name) {
            colour = {uint16_t(named.red * 257), uint16_t(named.green * 257),
                      uint16_t(named.blue * 257)};
            return true;
        }
    }
    if (!name.empty() && name[0] == '#') {
        name.erase(0, 1);
    }
    // The length sets the digits per channel: 3, 6 or 12 characters give 1, 2 or 4. Any other
    // length gives 0 and fails.
    const size_t side = name.size() == 3 ? 1 : name.size() == 6 ? 2 : name.size() == 12 ? 4 : 0;
    uint32_t values[3];
    bool ok = side != 0;
    for (size_t i = 0; ok && i < 3; ++i) {
        ok = HexValue(name.substr(i * side, side), values[i]);
    }
    if (!ok) {
        error = "'" + text + "' is not a colour (white, black, #rrggbb, ...)";
        return false;
    }
    // Scaling fills 16 bits. One digit f becomes 15 × 0x1111 = 65535, two digits 80 become 128 ×
    // 257 = 32896, and four digits are taken as they are.
    const uint32_t scale = side == 1 ? 0x1111 : side == 2 ? 257 : 1;
    colour = {uint16_t(values[0] * scale), uint16_t(values[1] * scale),
              uint16_t(values[2] * scale)};
    return true;
}

bool Reformat(const Raster &in, PixelFormat format, Colour background, Raster &out,
              std::string &error)
{
    // The output raster is allocated before the grey check, so on that error out already holds an
    // allocated raster with no pixels written.
    if (!AllocateRaster(out, in.width, in.height, format, error)) {
        return false;
    }
    const int fromDepth = in.format.depth;
    const int toDepth = format.depth;
    const int fromBytes = fromDepth / 8;
    const int toBytes = toDepth / 8;
    const int inChannels = ChannelCount(in.format.layout);
    const int outChannels = ChannelCount(format.layout);
    const bool inAlpha = HasAlpha(in.format.layout);
    const bool outAlpha = HasAlpha(format.layout);
    const bool inGrey = IsGrey(in.format.layout);
    const bool outGrey = IsGrey(format.layout);
    // Only narrowing colour to grey is refused. Grey widens to colour by repeating its value.
    if (outGrey && !inGrey) {
        error = "colour cannot be written as grey";
        return false;
    }
    // Any float side goes to ReformatNominal, so floats are rounded once on the nominal scale. The
    // rest of this function handles only 8 and 16 bits.
    if (in.format.IsFloat() || format.IsFloat()) {
        ReformatNominal(in, background, out);
        return true;
    }
    // The background is brought down to the input's depth, so blending happens at that depth and
    // the depth changes only afterwards.
    const uint32_t largest = fromDepth == 8 ? 255 : 65535;
    const uint32_t backdrop[3] = {ChangeDepth(background.red, 16, fromDepth),
                                  ChangeDepth(background.green, 16, fromDepth),
                                  ChangeDepth(background.blue, 16, fromDepth)};
    for (int32_t y = 0; y < in.height; ++y) {
        const uint8_t *source = in.Row(y);
        uint8_t *target = out.Row(y);
        for (int32_t x = 0; x < in.width; ++x) {
            const uint8_t *p = source + size_t(x) * size_t(inChannels * fromBytes);
            uint8_t *q = target + size_t(x) * size_t(outChannels * toBytes);
            uint32_t colour[3];
            for (int c = 0; c < 3; ++c) {
                colour[c] = ReadChannel(p + (inGrey ? 0 : c) * fromBytes, fromDepth);
            }
            const uint32_t alpha =
                inAlpha ? ReadChannel(p + (inChannels - 1) * fromBytes, fromDepth) : largest;
            if (inAlpha && !outAlpha) {
                // Flattened in the input's depth, rounded to nearest.  Grey
                // pictures stay grey only on a grey background.
                for (int c = 0; c < 3; ++c) {
                    const uint32_t back = outGrey ? backdrop[0] : backdrop[c];
                    // At 8 bits, colour 200 at alpha 128 on a white background gives (200 × 128 +
                    // 255 × 127 + 127) / 255 = 227.
                    colour[c] = uint32_t((uint64_t(colour[c]) * alpha +
                                          uint64_t(back) * (largest - alpha) + largest / 2) /
                                         largest);
                }
            }
            const int colours = outGrey ? 1 : 3;
            for (int c = 0; c < colours; ++c) {
                // The depth changes after flattening, so an 8-bit input blended here is then
                // widened by 257 for a 16-bit output.
                WriteChannel(q + c * toBytes, toDepth, ChangeDepth(colour[c], fromDepth, toDepth));
            }
            if (outAlpha) {
                WriteChannel(q + (outChannels - 1) * toBytes, toDepth,
                             ChangeDepth(alpha, fromDepth, toDepth));
            }
        }
    }
    return true;
}

void InitialiseColour()
{
    // The handler applies to LittleCMS as a whole, not to one transform, which is why this runs
    // once before threads start.
    cmsSetLogErrorHandler(DropMessage);
}

bool ConvertToSrgb(Raster &raster, std::vector<uint8_t> &profile, std::string &error)
{
    // Grey rasters get the grey profile with the sRGB curve and need a grey source profile; all
    // other rasters use LittleCMS's sRGB and need an RGB source.
    const bool grey = IsGrey(raster.format.layout);
    Profile target;
    target.handle = grey ? CreateSrgbGrey() : cmsCreate_sRGBProfile();
    if (target.handle == nullptr) {
        error = "cannot make the sRGB profile";
        return false;
    }
    // An empty profile means the pixels are already sRGB, so they are left untouched and only the
    // profile bytes are set.
    if (!profile.empty()) {
        Profile source;
        if (!OpenFileProfile(profile, grey ? cmsSigGrayData : cmsSigRgbData, grey ? "grey" : "RGB",
                             source, error)) {
            return false;
        }
        // The input and output use the same LittleCMS format, so the transform runs in place row
        // by row. cmsFLAGS_COPY_ALPHA carries alpha across unchanged.
        const cmsUInt32Number format = LcmsFormat(raster.format);
        cmsHTRANSFORM transform = cmsCreateTransform(source.handle, format, target.handle, format,
                                                     INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
        if (transform == nullptr) {
            error = "its colour profile cannot be converted to sRGB";
            return false;
        }
        for (int32_t y = 0; y < raster.height; ++y) {
            cmsDoTransform(transform, raster.Row(y), raster.Row(y),
                           static_cast<cmsUInt32Number>(raster.width));
        }
        cmsDeleteTransform(transform);
    }
    // Replaces the caller's profile bytes with the target's, including when the caller gave none.
    return SaveProfile(target.handle, profile, error);
}

CmykToSrgb::~CmykToSrgb()
{
    // Frees the transform Start made. When Start found no profile, transform_ stays null and
    // nothing is freed.
    if (transform_ != nullptr) {
        cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
    }
}

bool CmykToSrgb::Start(const std::vector<uint8_t> &profile, bool inverted, std::string &error)
{
    // inverted_ is stored before the return for an empty profile, because Convert's arithmetic
    // path reads it.
    inverted_ = inverted;
    // Without a profile, Start succeeds and leaves transform_ null, which makes Convert use its
    // arithmetic path.
    if (profile.empty()) {
        return true;
    }
    Profile source;
    if (!OpenFileProfile(profile, cmsSigCmykData, "CMYK", source, error)) {
        return false;
    }
    Profile target;
    target.handle = cmsCreate_sRGBProfile();
    if (target.handle == nullptr) {
        error = "cannot make the sRGB profile";
        return false;
    }
    // LittleCMS's reversed flavour reads 255 as no ink: Adobe's inverted
    // files go through the profile without a pass of their own.
    transform_ = cmsCreateTransform(source.handle, inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8,
                                    target.handle, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    if (transform_ == nullptr) {
        error = "its colour profile cannot be converted to sRGB";
        return false;
    }
    return true;
}

void CmykToSrgb::Convert(const uint8_t *cmyk, uint8_t *rgb, int32_t width) const
{
    // cmyk must hold width × 4 bytes and rgb must have room for width × 3.
    if (transform_ != nullptr) {
        cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), cmyk, rgb,
                       static_cast<cmsUInt32Number>(width));
        return;
    }
    // XOR with 255 turns an inverted ink round, so 255 becomes 0, meaning no ink; XOR with 0
    // leaves the value as it is.
    const uint32_t flip = inverted_ ? 255 : 0;
    for (int32_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        // paper is what black ink leaves of white, out of 255. For example, C = 0 and K = 128 give
        // paper 127 and red 255 × 127 / 255 = 127, with integer division rounding down.
        const uint32_t paper = 255 - (cmyk[3] ^ flip);
        for (int c = 0; c < 3; ++c) {
            rgb[c] = uint8_t((255 - (cmyk[c] ^ flip)) * paper / 255);
        }
    }
}

bool SrgbProfile(std::vector<uint8_t> &profile, std::string &error)
{
    // These are the same bytes that ConvertToSrgb gives colour pixels with an empty source
    // profile, fixed date included.
    Profile srgb;
    srgb.handle = cmsCreate_sRGBProfile();
    if (srgb.handle == nullptr) {
        error = "cannot make the sRGB profile";
        return false;
    }
    return SaveProfile(srgb.handle, profile, error);
}

}  // namespace velorin::cli
