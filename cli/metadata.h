// EXIF, XMP and IPTC: read from any input that has them, brought up to date
// for the scaled picture, and embedded in the output.  Exiv2 reads the
// fields; the EXIF block and Photoshop's resources travel as the blocks the
// file held, patched where they lie, since a camera maker's note counts its
// offsets from the EXIF block's start and breaks when the block is rebuilt.
#ifndef VELORIN_CLI_METADATA_H
#define VELORIN_CLI_METADATA_H

#include "encoder.h"
#include "formats.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velorin::cli {

struct EmbeddedMetadata {
    // A TIFF structure, no "Exif\0\0": the file's own block where it has
    // one (JPEG, PNG, WebP), so that a camera maker's note, whose offsets
    // count from the block's start, stays valid byte for byte.
    std::vector<uint8_t> exif;
    std::string xmp;
    // Photoshop's image resources, the IPTC records among them (a file with
    // IPTC alone gets a resource that holds it; see OutputMetadata).
    std::vector<uint8_t> iptc;
    int orientation = 1;  // 1 to 8, from EXIF (else XMP)
};

// Once, before any thread starts: the XMP toolkit's set-up, and Exiv2's
// messages kept off standard error.
void InitialiseMetadata();

// Reads what the file (by path) or its bytes (when given) hold.  Formats
// without places for them give nothing.
bool ReadEmbeddedMetadata(const FormatEntry &format, const std::string &path,
                          const std::vector<uint8_t> *bytes, EmbeddedMetadata &metadata,
                          std::string &error);

// For a picture now width x height and upright: orientation 1 in EXIF and
// XMP, the pixel dimensions updated, the embedded thumbnail dropped.  The
// EXIF block is patched where it lies; only a block that cannot be (a
// broken structure) is written anew from its fields.
bool UpdateMetadata(EmbeddedMetadata &metadata, int32_t width, int32_t height, std::string &error);

// Puts EXIF, XMP and IPTC into an encoded file of a format whose places are
// embedded after encoding (FormatCapabilities): PNG and TIFF.
bool EmbedMetadata(std::vector<uint8_t> &file, const OutputMetadata &metadata, std::string &error);

// The APPn segments a JPEG file carries the metadata in, marker and bytes
// after the length: EXIF and XMP in APP1, Photoshop's image resources in
// APP13 (split over as many as they need).  False when the XMP packet is
// beyond a segment's size.
struct JpegSegment {
    int marker;
    std::vector<uint8_t> bytes;
};
bool JpegMetadataSegments(const OutputMetadata &metadata, std::vector<JpegSegment> &segments,
                          std::string &error);

}  // namespace velorin::cli

#endif
