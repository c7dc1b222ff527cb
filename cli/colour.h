// Conversions of a finished image into what its output format holds, and
// the colour conversion to sRGB.
#ifndef VELORIN_CLI_COLOUR_H
#define VELORIN_CLI_COLOUR_H

#include "raster.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velorin::cli {

// A colour in 16 bits a channel.
struct Colour {
    uint16_t red = 65535;
    uint16_t green = 65535;
    uint16_t blue = 65535;
};

// "white", "black", "grey"/"gray", "red", "green", "blue", "#rgb",
// "#rrggbb", "#rrrrggggbbbb", with or without the #; any case.
bool ParseColour(const std::string &text, Colour &colour, std::string &error);

// The same pixels in another format: depth changed (rounded to nearest;
// floats taken as 0 to 1 and clamped to it when they become integers),
// grey widened to colour, alpha added (opaque) or flattened onto the
// background.  Colour is never narrowed to grey.
bool Reformat(const Raster &in, PixelFormat format, Colour background, Raster &out,
              std::string &error);

// Once, before any thread starts: keeps LittleCMS's messages off standard
// error.
void InitialiseColour();

// Converts the pixels from the given profile (empty: sRGB) to sRGB and sets
// profile to the sRGB profile's bytes.  Alpha is left as it is.
bool ConvertToSrgb(Raster &raster, std::vector<uint8_t> &profile, std::string &error);

// The bytes of LittleCMS's sRGB profile (for colour pixels).
bool SrgbProfile(std::vector<uint8_t> &profile, std::string &error);

// The creation date (year, month, day, hour, minute, second) in the header
// of every profile the tool makes.  LittleCMS stamps the clock's time
// there; a fixed date makes a profile the same bytes on every run, so that
// one picture written twice, or by the tool and the Python module, gives
// one file.
inline constexpr uint16_t kMadeProfileDate[6] = {2026, 12, 14, 0, 0, 0};

// Turns rows of CMYK (8 bits an ink, 255 full ink) into sRGB, one row at a
// time as a decoder gives them.  Through the file's CMYK profile when it
// has one (perceptual intent, as ConvertToSrgb); without one, by the plain
// multiplicative rule R = (255 - C)(255 - K) / 255 rounded down, the one
// ImageMagick's "-colorspace sRGB" gives CMYK without a profile.  Inverted
// inks (255 no ink, as Photoshop stores them under Adobe's marker) are
// turned round first.
class CmykToSrgb {
public:
    CmykToSrgb() = default;
    CmykToSrgb(const CmykToSrgb &) = delete;
    CmykToSrgb &operator=(const CmykToSrgb &) = delete;
    ~CmykToSrgb();

    // profile: the file's ICC profile, empty for none; it must be for CMYK.
    bool Start(const std::vector<uint8_t> &profile, bool inverted, std::string &error);
    // width pixels of C, M, Y, K into width pixels of R, G, B.
    void Convert(const uint8_t *cmyk, uint8_t *rgb, int32_t width) const;

private:
    void *transform_ = nullptr;  // LittleCMS's, when there is a profile
    bool inverted_ = false;
};

}  // namespace velorin::cli

#endif
