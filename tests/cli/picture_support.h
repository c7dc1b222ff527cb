// Pictures for the tool's tests: random pixels written to files by
// ImageMagick (an independent encoder and decoder), read back by it, and
// the pixels the tool should produce, computed straight through the
// scaling library.
#ifndef VELORIN_TESTS_CLI_PICTURE_SUPPORT_H
#define VELORIN_TESTS_CLI_PICTURE_SUPPORT_H

#include "raster.h"
#include "row_scaler.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velorin::test {

using cli::Layout;
using cli::PixelFormat;
using cli::Raster;

Raster RandomRaster(int32_t width, int32_t height, PixelFormat format, uint32_t seed);

// Writes pixels to path with ImageMagick; extra arguments go before the
// output name (-define png:color-type=..., -compress ..., -quality ...).
// Fails the test on error.
void WriteWithMagick(const Raster &raster, const std::string &path,
                     const std::vector<std::string> &extra = {});

// Reads a file with ImageMagick in the given format (grey is widened to
// colour, colour is never narrowed).  An empty raster when it cannot.
Raster ReadWithMagick(const std::string &path, PixelFormat format);

// ImageMagick's word for a layout: "gray", "graya", "srgb", "srgba".
std::string LayoutWord(Layout layout);

// "PNG gray 8", "TIFF srgba 16": what ImageMagick says a file holds.
std::string DescribeWithMagick(const std::string &path);

// What ImageMagick prints for a format string (identify -format).
std::string IdentifyWithMagick(const std::string &path, const std::string &format);

// The ICC profile's bytes (empty when there is none).
std::vector<uint8_t> ProfileWithMagick(const std::string &path);

// Scaling source (8-bit, 16-bit or float) to width x height as the tool does
// by default (alpha weighted, rounding to nearest) or with the given choices.
Raster ExpectedScale(const Raster &source, int32_t width, int32_t height,
                     cli::ScaleChoices choices = {});

// The first differing sample of two rasters of one size and format (empty
// when they are equal); with tolerance, samples may differ by that much.
std::string FirstDifference(const Raster &expected, const Raster &actual, int tolerance = 0);

// Flattens alpha onto a background colour of 8- or 16-bit channels, as an
// output without alpha gets it: rounded to nearest.
Raster Flatten(const Raster &in, uint32_t red, uint32_t green, uint32_t blue);

// Colour from grey (each channel the grey), alpha kept.
Raster Widen(const Raster &in);

// One sample of a pixel (channel c), 8- or 16-bit.
uint32_t SampleAt(const Raster &raster, int32_t x, int32_t y, int c);
void SetSampleAt(Raster &raster, int32_t x, int32_t y, int c, uint32_t value);

std::vector<uint8_t> FileBytes(const std::string &path);
void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes);
void WriteBytes(const std::string &path, const std::string &bytes);

}  // namespace velorin::test

#endif
