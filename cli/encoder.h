// Writing a finished image into the bytes of a file, in any writable format.
#ifndef VELORIN_CLI_ENCODER_H
#define VELORIN_CLI_ENCODER_H

#include "decoder.h"
#include "formats.h"
#include "raster.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velorin::cli {

struct EncodeSettings {
    int quality = 90;        // JPEG and WebP, 1 to 100
    int pngCompression = 6;  // zlib level for PNG and TIFF, 0 to 9
};

// What goes into a file besides its pixels.  The EXIF block is the TIFF
// structure without JPEG's "Exif\0\0" prefix; IPTC is the raw IIM records.
struct OutputMetadata {
    std::vector<uint8_t> icc;
    Resolution resolution;
    std::vector<uint8_t> exif;
    std::string xmp;
    std::vector<uint8_t> iptc;
};

// The raster must be in pixels the format holds (WritablePixels in
// formats.h).  Metadata the format has no place for is left out.
bool EncodeImage(const FormatEntry &format, const Raster &raster, const OutputMetadata &metadata,
                 const EncodeSettings &settings, std::vector<uint8_t> &file, std::string &error);

}  // namespace velorin::cli

#endif
