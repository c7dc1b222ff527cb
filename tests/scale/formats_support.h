// Test support for vlrScale and the streaming scaler: every supported
// format and option set, random pixels of each channel type, the typed
// reference over whole images, and differences shown as grids.
#ifndef VELORIN_TESTS_SCALE_FORMATS_SUPPORT_H
#define VELORIN_TESTS_SCALE_FORMATS_SUPPORT_H

#include <gtest/gtest.h>

#include <velorin/scale.h>

#include <random>
#include <string>
#include <vector>

#include "support.h"

namespace velorin::test {

// A channel type and layout as the C API takes them, with options.
struct Format {
    int32_t channelType;
    int32_t layout;
    vlrOptions options;
};

std::string FormatName(const Format &format);

// A seed of each format and option set's own, for its random cases.
uint32_t SeedOf(const Format &format);

// The whole images' sizes of a call.
struct Size {
    int32_t srcWidth, srcHeight, dstWidth, dstHeight;
};

// "13x17 -> 31x11"
std::string SizeName(const Size &size);
void PrintTo(const Format &format, std::ostream *out);

// Every combination vlrScale takes, in both precisions (floats once a
// precision: rounding does not apply).
const std::vector<Format> &AllFormats();

int32_t PixelBytes(const Format &format);

// Random samples; alpha and 16-bit values often at their ends, floats in
// [-1, 2] with NaN, infinities and -0 now and then when edgeValues is set.
Pixels RandomSamples(std::mt19937 &rng, const Format &format, int32_t width, int32_t height,
                     bool edgeValues = false);

// AverageCellByCell over whole images.
Pixels TypedReference(const Pixels &src, const Format &format, int32_t width, int32_t height);

// Empty when equal (NaN matching NaN); otherwise the first differing
// channel of both images as grids around the difference.
std::string GridDifference(const Pixels &expected, const Pixels &actual, const Format &format);

// The rectangle `rect` of image as a tight image of its own.
Pixels Cut(const Pixels &image, const vlrRect &rect);

// Writes part over the rectangle `rect` of image.
void Paste(const Pixels &part, const vlrRect &rect, Pixels &image);

// For ASSERT_PRED_FORMAT1 over GridDifference: fails with the grids.
::testing::AssertionResult SameImage(const char *, const std::string &difference);

vlrImage ImageOf(const Placed &placed, const Format &format);
vlrImage ImageOf(Placed &placed, const Format &format);

// vlrScale from one placed image into another.
vlrStatus ScaleFormat(const Placed &src, Placed &dst, const Format &format, int32_t threads);

// vlrScale of all of source (tight, in a buffer of its own) onto a
// dstWidth x dstHeight image, written to *out; answers the call's status,
// for the caller to assert.
vlrStatus ScaleWhole(const Pixels &source, const Format &format, int32_t dstWidth,
                     int32_t dstHeight, int32_t threads, std::mt19937 &rng, Pixels *out);

// The streaming scaler over src in chunks of 1 to largestChunk rows (drawn
// from rng); the rows it hands over, in order, as an image.  Fails the test
// on a status other than VLR_OK or rows out of order.
Pixels StreamFormat(const Pixels &src, const Format &format, int32_t width, int32_t height,
                    std::mt19937 &rng, int32_t largestChunk);

}  // namespace velorin::test

#endif
