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

// The same pixels in another format: depth changed (rounded to nearest),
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

}  // namespace velorin::cli

#endif
