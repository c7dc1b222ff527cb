// vlrRegionSource and vlrScaleRegion: any region of a whole-image mapping,
// with any channel type, layout and options a caller can pass, from the
// window vlrRegionSource names, a wider one, or one a pixel short on a
// side; images whose sizes are not their rectangles', and regions past the
// destination.
//
// Each call is checked three ways:
//  - the status is the one the documented order gives, worked out here:
//    vlrRegionSource refuses only unreadable options; vlrScaleRegion then
//    gives vlrScale's format status, then VLR_BAD_REGION for the spoiled
//    geometry;
//  - on failure no byte of the window, the destination (padding included)
//    or the options changed, and vlrRegionSource left *window as it was;
//  - on success every pixel of the region is the same pixel of vlrScale's
//    result over the whole images (floats bit for bit, any NaN matching any
//    NaN), and nothing past the region's pixels changed.
//
// The window and the destination are buffers of their own that end where
// their last pixel ends, so AddressSanitizer sees a read or write past
// them.  Sizes stay below 256 a side, so a call takes milliseconds.
//
// Input layout (little-endian, see make-seeds.py; the fields of
// support/typed_images.h):
//   channel type, layout, options,
//   u16 source width, height, destination width, height  (1 + v % 256),
//   u16 region x, y, width, height  (x % width, then 1 + v % what is left),
//   u8 window left, top, right, bottom  (below 0xF0: widened by v % 4 inside
//                                        the source; else a pixel short,
//                                        where the side has one to spare),
//   u8 spoil  (% 8: 0-4 none; 5 source image a pixel wider than the window;
//              6 destination a row taller than the region; 7 region moved a
//              column past the destination's right edge),
//   u8 source padding, u8 destination padding  (% 32 bytes a row),
//   u64 pixel seed, u8 pixel style (FillPixels)
#include <velorin/scale.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "support/fuzz_input.h"
#include "support/typed_images.h"

namespace {

using velorin::test::FuzzBuffer;
using velorin::test::FuzzFail;
using velorin::test::FuzzInput;
using velorin::test::OptionsArgs;
using velorin::test::SplitMix;
namespace test = velorin::test;

enum class Spoil : uint8_t {
    None,
    WiderSource = 5,
    TallerDestination = 6,
    RegionPastTheEdge = 7
};

struct Call {
    int32_t type, layout;
    OptionsArgs options;
    int32_t srcWidth, srcHeight, dstWidth, dstHeight;
    vlrRect region;
    uint8_t sides[4];  // left, top, right, bottom
    Spoil spoil;
    uint8_t srcPadding, dstPadding;
    uint64_t pixelSeed;
    uint8_t pixelStyle;
};

int32_t ReadSize(FuzzInput &in)
{
    return 1 + int32_t(in.U16() % 256);
}

Call ReadCall(FuzzInput &in)
{
    Call c{};
    c.type = test::ReadChannelType(in);
    c.layout = test::ReadLayout(in);
    c.options = test::ReadOptions(in);
    c.srcWidth = ReadSize(in);
    c.srcHeight = ReadSize(in);
    c.dstWidth = ReadSize(in);
    c.dstHeight = ReadSize(in);
    c.region.x = int32_t(in.U16() % uint32_t(c.dstWidth));
    c.region.y = int32_t(in.U16() % uint32_t(c.dstHeight));
    c.region.width = 1 + int32_t(in.U16() % uint32_t(c.dstWidth - c.region.x));
    c.region.height = 1 + int32_t(in.U16() % uint32_t(c.dstHeight - c.region.y));
    for (uint8_t &side : c.sides) {
        side = in.U8();
    }
    const uint8_t spoil = in.U8() % 8;
    c.spoil = spoil < 5 ? Spoil::None : Spoil(spoil);
    c.srcPadding = in.U8() % 32;
    c.dstPadding = in.U8() % 32;
    c.pixelSeed = in.U64();
    c.pixelStyle = in.U8();
    return c;
}

// An image in a buffer of its own that ends at its last pixel.
struct Owned : FuzzBuffer {
    ptrdiff_t stride = 0;

    Owned(int32_t width, int32_t height, int32_t pixelBytes, int32_t padding, SplitMix &rng)
        : stride(ptrdiff_t(width) * pixelBytes + padding)
    {
        Make(size_t(stride) * size_t(height - 1) + size_t(width) * size_t(pixelBytes), rng);
    }
};

vlrImage ImageOf(Owned &owned, int32_t width, int32_t height, const Call &c)
{
    return {owned.bytes.get(), owned.stride, width, height, c.type, c.layout};
}

// The window vlrRegionSource named, changed side by side as the input says;
// `short` is set when a side was taken in past what the region needs.
vlrRect WindowFor(const Call &c, const vlrRect &need, bool &isShort)
{
    int64_t left = need.x, top = need.y, right = int64_t(need.x) + need.width,
            bottom = int64_t(need.y) + need.height;
    int64_t *edges[4] = {&left, &top, &right, &bottom};
    const int64_t limits[4] = {0, 0, c.srcWidth, c.srcHeight};
    isShort = false;
    for (int k = 0; k < 4; ++k) {
        const bool low = k < 2;
        const int64_t across = k % 2 == 0 ? right - left : bottom - top;
        if (c.sides[k] >= 0xF0) {
            if (across > 1) {
                *edges[k] += low ? 1 : -1;
                isShort = true;
            }
        } else {
            const int64_t by = c.sides[k] % 4;
            *edges[k] =
                low ? std::max(limits[k], *edges[k] - by) : std::min(limits[k], *edges[k] + by);
        }
    }
    return {int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const Call c = ReadCall(in);
    SplitMix rng(c.pixelSeed);
    const test::OptionsMemory options(c.options);

    // vlrRegionSource reads the options alone: with a format that takes
    // every option value, the format's check fails only on the options.
    const bool optionsReadable = test::ExpectedFormatStatus(VLR_UINT8, VLR_RGBA, VLR_UINT8,
                                                            VLR_RGBA, c.options) != VLR_BAD_LAYOUT;
    const vlrRect untouched{-5, -6, -7, -8};
    vlrRect need = untouched;
    const vlrStatus sourceStatus = vlrRegionSource(c.srcWidth, c.srcHeight, c.dstWidth, c.dstHeight,
                                                   &c.region, options.Pointer(), &need);
    if (sourceStatus != (optionsReadable ? VLR_OK : VLR_BAD_LAYOUT)) {
        FuzzFail("vlrRegionSource gave %d with options %s", sourceStatus,
                 optionsReadable ? "readable" : "unreadable");
    }
    if (sourceStatus != VLR_OK) {
        if (std::memcmp(&need, &untouched, sizeof need) != 0) {
            FuzzFail("vlrRegionSource wrote the window when it failed");
        }
        // The whole source stands in for the window the call cannot name.
        need = {0, 0, c.srcWidth, c.srcHeight};
    } else if (need.x < 0 || need.y < 0 || need.width < 1 || need.height < 1 ||
               int64_t(need.x) + need.width > c.srcWidth ||
               int64_t(need.y) + need.height > c.srcHeight) {
        FuzzFail("vlrRegionSource gave (%d, %d) %dx%d outside the %dx%d source", need.x, need.y,
                 need.width, need.height, c.srcWidth, c.srcHeight);
    }

    bool isShort = false;
    const vlrRect window = WindowFor(c, need, isShort);
    vlrRect region = c.region;
    int32_t srcImageWidth = window.width, dstImageHeight = region.height;
    switch (c.spoil) {
    case Spoil::WiderSource:
        ++srcImageWidth;
        break;
    case Spoil::TallerDestination:
        ++dstImageHeight;
        break;
    case Spoil::RegionPastTheEdge:
        region.x = c.dstWidth - region.width + 1;
        break;
    case Spoil::None:
        break;
    }

    const int format = test::ExpectedFormatStatus(c.type, c.layout, c.type, c.layout, c.options);
    const bool spoiled = isShort || c.spoil != Spoil::None;
    const int expected = format != VLR_OK ? format : spoiled ? VLR_BAD_REGION : VLR_OK;

    // Unknown formats have no pixel size: their buffers get one byte a
    // pixel, which the call refuses before reading.
    const int32_t pixelBytes = std::max(1, test::PixelBytesOf(c.type, c.layout));
    Owned whole(c.srcWidth, c.srcHeight, pixelBytes, 0, rng);
    const bool formatKnown = format == VLR_OK;
    if (formatKnown) {
        test::FillPixels(whole.bytes.get(), whole.stride, c.srcWidth, c.srcHeight,
                         test::FormatOf(c.type, c.layout), c.pixelStyle, rng);
    }
    Owned src(srcImageWidth, window.height, pixelBytes, c.srcPadding, rng);
    for (int32_t y = 0; y < window.height; ++y) {
        std::memcpy(src.bytes.get() + ptrdiff_t(y) * src.stride,
                    whole.bytes.get() + ptrdiff_t(window.y + y) * whole.stride +
                        ptrdiff_t(window.x) * pixelBytes,
                    size_t(window.width) * size_t(pixelBytes));
    }
    src.Remember();
    Owned dst(region.width, dstImageHeight, pixelBytes, c.dstPadding, rng);
    dst.Remember();
    const vlrImage srcImage = ImageOf(src, srcImageWidth, window.height, c);
    const vlrImage dstImage = ImageOf(dst, region.width, dstImageHeight, c);

    const vlrStatus status = vlrScaleRegion(&srcImage, &window, c.srcWidth, c.srcHeight, &dstImage,
                                            &region, c.dstWidth, c.dstHeight, options.Pointer());
    if (status != expected) {
        FuzzFail("vlrScaleRegion gave %d, the documented order %d (format %d, %s)", status,
                 expected, format, spoiled ? "spoiled" : "as named");
    }
    if (!src.Unchanged()) {
        FuzzFail("vlrScaleRegion changed the window");
    }
    if (!options.Unchanged()) {
        FuzzFail("vlrScaleRegion changed the options");
    }
    if (status != VLR_OK) {
        if (!dst.Unchanged()) {
            FuzzFail("vlrScaleRegion failed with %d and wrote the destination", status);
        }
        return 0;
    }

    Owned wholeDst(c.dstWidth, c.dstHeight, pixelBytes, 0, rng);
    const vlrImage wholeSrcImage = ImageOf(whole, c.srcWidth, c.srcHeight, c);
    const vlrImage wholeDstImage = ImageOf(wholeDst, c.dstWidth, c.dstHeight, c);
    if (vlrScale(&wholeSrcImage, &wholeDstImage, options.Pointer()) != VLR_OK) {
        FuzzFail("vlrScale refused what vlrScaleRegion took");
    }
    const auto kernelFormat = test::FormatOf(c.type, c.layout);
    const size_t rowBytes = size_t(region.width) * size_t(pixelBytes);
    for (int32_t y = 0; y < region.height; ++y) {
        const uint8_t *got = dst.bytes.get() + ptrdiff_t(y) * dst.stride;
        const uint8_t *want = wholeDst.bytes.get() + ptrdiff_t(region.y + y) * wholeDst.stride +
                              ptrdiff_t(region.x) * pixelBytes;
        for (int32_t x = 0; x < region.width; ++x) {
            if (!test::PixelsMatch(want + ptrdiff_t(x) * pixelBytes,
                                   got + ptrdiff_t(x) * pixelBytes, kernelFormat)) {
                FuzzFail("cell (%d, %d) of %dx%d -> %dx%d, %s: not the whole result's",
                         region.x + x, region.y + y, c.srcWidth, c.srcHeight, c.dstWidth,
                         c.dstHeight,
                         test::Describe(kernelFormat, test::RulesOf(c.options)).c_str());
            }
        }
        // The padding after the row's pixels is the caller's.
        if (y + 1 < region.height &&
            !std::equal(got + rowBytes, got + dst.stride,
                        dst.before.begin() + ptrdiff_t(y) * dst.stride + ptrdiff_t(rowBytes))) {
            FuzzFail("vlrScaleRegion wrote row %d's padding", y);
        }
    }
    return 0;
}
