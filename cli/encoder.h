// Writing a finished image into the bytes of a file, in any writable format.
#ifndef VELORIN_CLI_ENCODER_H
#define VELORIN_CLI_ENCODER_H

#include "decoder.h"
#include "formats.h"
#include "raster.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velorin::cli {

struct EncodeSettings {
    int quality = 90;        // JPEG and WebP, 1 to 100
    int pngCompression = 6;  // zlib level for PNG and TIFF, 0 to 9
    // JPEG's chroma sampling as asked for; Unset: the input's (a JPEG's),
    // else 4:4:4 from quality 90 up and 4:2:0 below.
    ChromaSampling sampling = ChromaSampling::Unset;
    bool lossless = false;  // WebP written lossless, whatever the input
    SourceCoding source;    // the input's coding, from its decoder's SourceInfo

    // What a JPEG is written with, and whether a WebP is lossless, once the
    // choices above are weighed (an explicit choice first).
    ChromaSampling JpegSampling() const;
    bool WebpLossless() const { return lossless || source.lossless; }
};

// "444", "422" or "420" (with or without colons: "4:2:0"); false for
// anything else.
bool ParseChromaSampling(std::string_view text, ChromaSampling &sampling);

// What goes into a file besides its pixels.  The EXIF block is the TIFF
// structure without JPEG's "Exif\0\0" prefix.  IPTC comes as the IIM
// records, or as Photoshop's image resources ("8BIM" blocks) that hold them
// (resource 0x0404) among others, as a JPEG's APP13 or a TIFF's tag 34377
// has them: JPEG and TIFF keep every resource, other formats the IPTC
// records alone.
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
