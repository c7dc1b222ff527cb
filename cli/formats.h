// The file formats the tool knows: an allow-list, one entry a format.  Each
// entry is defined beside its codec (jpeg_codec.cpp, ...) and named on one
// line of the table in formats.cpp; everything else holds the entry itself
// (a pointer or reference to it), and code that wants a particular format
// looks it up by one of its extensions.  Content is recognised by its first
// bytes; nothing outside the table is ever given to a decoder.
#ifndef VELORIN_CLI_FORMATS_H
#define VELORIN_CLI_FORMATS_H

#include "raster.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velorin::cli {

class Decoder;
struct EncodeSettings;
struct OutputMetadata;

// The bytes needed to recognise every format.
inline constexpr size_t kSniffBytes = 16;

// The bytes a file of a format starts with.  The anyCount bytes from anyFrom
// on are not compared (WebP's RIFF header has the file's size there).
struct Signature {
    std::string_view bytes;
    size_t anyFrom = 0;
    size_t anyCount = 0;
};

// Where a format keeps what the tool carries besides the pixels.  The
// decoder reads the profile and resolution and the encoder writes them;
// EXIF, XMP and IPTC are read through Exiv2 from any format that has a
// place for one of them.
struct MetadataPlaces {
    bool icc = false;
    bool resolution = false;
    bool exif = false;
    bool xmp = false;
    bool iptc = false;
    // EXIF, XMP and IPTC go in through Exiv2 after encoding; otherwise the
    // format's own encoder writes the ones it has places for.
    bool embeddedAfterEncoding = false;

    bool Any() const { return exif || xmp || iptc; }
};

// Every place, EXIF, XMP and IPTC put in through Exiv2 after encoding: the
// formats Exiv2 writes into (PNG, TIFF).
inline constexpr MetadataPlaces kEveryPlaceThroughExiv2 = {
    .icc = true,
    .resolution = true,
    .exif = true,
    .xmp = true,
    .iptc = true,
    .embeddedAfterEncoding = true,
};

// What a file of the format can hold.
struct FormatCapabilities {
    bool grey = false;
    bool greyAlpha = false;
    bool alpha = false;  // with colour, and with grey where greyAlpha
    bool sixteenBits = false;
    bool floats = false;              // 32-bit float samples (TIFF)
    int64_t largestSide = INT32_MAX;  // pixels a side
    MetadataPlaces metadata;
};

// Every layout at either depth, and every place (PNG).
inline constexpr FormatCapabilities kHoldsEverything = {
    .grey = true,
    .greyAlpha = true,
    .alpha = true,
    .sixteenBits = true,
    .metadata = kEveryPlaceThroughExiv2,
};

// All that, and float samples besides (TIFF).
inline constexpr FormatCapabilities kHoldsEverythingAndFloats = [] {
    FormatCapabilities holds = kHoldsEverything;
    holds.floats = true;
    return holds;
}();

// The pixels a picture of format source (and depth bits, 0: the source's)
// is written as in a format of these capabilities: alpha dropped, grey
// widened and depth narrowed where the format cannot hold them.  Floats
// stay floats only where the format holds them and no depth is asked for;
// elsewhere they become 16 bits, or 8 where that is all the format has.
PixelFormat WritablePixels(PixelFormat source, const FormatCapabilities &holds, int depth);

// Opens the format's decoder on file (which stays the caller's, positioned
// at its start) and reads the header.  pixelLimit (0: none) refuses an image
// of more pixels before any pixel memory is taken.
using DecoderFactory = std::unique_ptr<Decoder> (*)(std::FILE *file, uint64_t pixelLimit,
                                                    std::string &error);
// Pixels, ICC profile and resolution into the bytes of a file (and EXIF and
// XMP where the format's places are not embedded after encoding).
using EncoderFunction = bool (*)(const Raster &raster, const OutputMetadata &metadata,
                                 const EncodeSettings &settings, std::vector<uint8_t> &file,
                                 std::string &error);

struct FormatEntry {
    const char *name;  // as the messages spell it: "JPEG", "WebP"
    // Lower case; the first is the one results are named with.
    std::span<const std::string_view> extensions;
    // A file is of this format when it starts with any one of them.
    std::span<const Signature> signatures;
    FormatCapabilities holds;
    DecoderFactory openDecoder;
    EncoderFunction encode;  // null: the format is read, never written

    bool Writable() const { return encode != nullptr; }
    const char *Extension() const { return extensions.front().data(); }
};

// Every entry, in the order messages and help list them.
std::span<const FormatEntry *const> AllFormats();

// The format whose signature starts head; null for any other content.
const FormatEntry *SniffFormat(const uint8_t *head, size_t size);

// The format with this extension ("png", "JPEG", "tif", any case); null for
// other names.
const FormatEntry *FormatForName(std::string_view nameOrExtension);

// The format a result is written in when this one is asked for or is the
// input's: itself, or PNG for a format that is only read.
const FormatEntry &WrittenAs(const FormatEntry &format);

// "JPEG, PNG, TIFF, WebP, GIF or BMP" (with "and": "... GIF and BMP").
std::string ReadableFormatList(const char *lastJoin = "or");
// "jpg, png, tif, webp or bmp": the extensions results can be written with.
std::string WritableExtensionList();

}  // namespace velorin::cli

#endif
