// TIFF files made through libtiff for the tool's tests, in the layouts
// ImageMagick cannot be asked for: tiles, separate planes, associated
// alpha, float samples.
#ifndef VELORIN_TESTS_CLI_TIFF_SUPPORT_H
#define VELORIN_TESTS_CLI_TIFF_SUPPORT_H

#include "picture_support.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace velorin::test {

// How a TIFF file made for a test arranges its samples.
struct TiffArrangement {
    bool tiled = false;
    bool separate = false;  // one plane a channel
    bool associated = false;
    bool spare = false;  // a sample of no meaning after the alpha
};

// The spare sample's value in every pixel.
inline constexpr uint32_t kSpareSample = 77;

// A TIFF file's pixels and arrangement, as a case of a table of tests.
struct TiffCase {
    std::string name;
    PixelFormat format;
    TiffArrangement arrangement;
};

inline void PrintTo(const TiffCase &c, std::ostream *out)
{
    *out << c.name;
}

// Writes pages (one or more) to path through libtiff, deflated, each
// sample as the raster holds it (32 bits deep: IEEE floats).  Fails the
// test on error.
void WriteWithLibtiff(const std::vector<Raster> &pages, const std::string &path,
                      TiffArrangement arrangement);

// The first image of a TIFF file of contiguous samples, as libtiff reads
// it: 8, 16 or 32 bits (32: IEEE floats, anything else refused).  Empty
// when it cannot be read.
Raster ReadWithLibtiff(const std::string &path);

}  // namespace velorin::test

#endif
