// Reading an image file row by row, whatever its format.
#ifndef VELORIN_CLI_DECODER_H
#define VELORIN_CLI_DECODER_H

#include "formats.h"
#include "raster.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace velorin::cli {

// Pixels per unit along each axis.  Unit None means only the ratio of the
// two is known (JPEG's aspect-only density); both 0 means nothing is known.
struct Resolution {
    enum class Unit {
        None,
        Inch,
        Centimetre,
    };
    double x = 0;
    double y = 0;
    Unit unit = Unit::None;

    bool Known() const { return x > 0 && y > 0; }
    // In pixels per inch; 0 when the unit is not known.
    double XPerInch() const;
    double YPerInch() const;
};

// How finely a JPEG's two colour-difference planes are kept against its
// luma plane: in full (4:4:4), half as wide (4:2:2), or half as wide and
// half as tall (4:2:0).
enum class ChromaSampling {
    Unset,  // not stated: no JPEG, grey, or another ratio
    S444,
    S422,
    S420,
};

// How the input was coded, for an output of its own format to be coded
// alike (see EncodeSettings).
struct SourceCoding {
    ChromaSampling sampling = ChromaSampling::Unset;  // a colour JPEG's
    bool lossless = false;                            // a lossless WebP
};

// What a file holds, as far as its header tells.
struct SourceInfo {
    int32_t width = 0;
    int32_t height = 0;
    PixelFormat pixels;  // the format ReadRows gives
    bool readWhole =
        false;  // the format or its layout (progressive, interlaced) cannot be streamed
    std::vector<uint8_t> icc;
    Resolution resolution;
    SourceCoding coding;
    // The memory the decoder and its library hold while reading, besides
    // the rows they hand out (a picture read whole, a progressive JPEG's
    // coefficients, a band of tiles), worked out from the header: nothing
    // of it is taken before the first rows are asked for, so that the
    // caller can reserve it first.
    uint64_t workingBytes = 0;
};

// One open file.  Rows come top to bottom as stored (orientation is applied
// later, on the result).  A truncated or corrupt file is an error, never a
// picture with a grey or black part.
class Decoder {
public:
    virtual ~Decoder() = default;
    const SourceInfo &Info() const { return info_; }

    // Reads the next count rows into rows, stride bytes apart.
    virtual bool ReadRows(uint8_t *rows, size_t stride, int32_t count, std::string &error) = 0;

    // After the last row: checks what follows the pixels, so that a file cut
    // short after its image data still fails.
    virtual bool Finish(std::string &error);

protected:
    SourceInfo info_;
};

// Once, before any thread starts: no codec library's messages reach
// standard error, even from calls outside an open file.
void InitialiseCodecs();

// False, with the sentence that says so, when width x height is beyond the
// limit (0: no limit) or not a valid size.
bool WithinPixelLimit(int64_t width, int64_t height, uint64_t pixelLimit, std::string &error);

// A decoder that hands out rows of an image it has read whole, for formats
// and layouts that cannot be read row by row.
class WholeImageDecoder : public Decoder {
public:
    bool ReadRows(uint8_t *rows, size_t stride, int32_t count, std::string &error) override;

protected:
    // Reads the whole image (called once, on the first rows): into whole_,
    // or into a form of the decoder's own that CopyRow gives rows of.
    virtual bool ReadWhole(std::string &error) = 0;
    // Row y of the image, RowBytes of the width and pixels of Info().
    virtual void CopyRow(int32_t y, uint8_t *out) const;
    Raster whole_;

private:
    bool read_ = false;
    bool failed_ = false;
    int32_t nextRow_ = 0;
};

// Reads exactly size bytes; false at end of file or on an error (errno set
// for an error, 0 at end of file).
bool ReadExactly(std::FILE *file, void *buffer, size_t size);

// The reason a read fell short: the system's for an error, "the file ends
// early (truncated)" at the end.
std::string ShortReadReason(std::FILE *file);

}  // namespace velorin::cli

#endif
