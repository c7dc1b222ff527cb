// vlrScale with any arguments a caller can pass: sizes, strides, channel
// types, layouts and option values as any integer, options structs of any
// size (with bytes set past the fields this library knows), image structs
// or pixel pointers null, pixels unaligned, near the end of the address
// space or overlapping, and one struct passed as both images.
//
// Each call is checked three ways:
//  - the status is the one the documented order of checks gives, worked
//    out here independently, in 128-bit arithmetic;
//  - on failure every byte of every buffer, image struct and options
//    struct is as it was; on success only the destination's pixel bytes
//    changed;
//  - destination pixels (all of a small image, a sample of a larger one)
//    are those of the cell-by-cell reference, floats bit for bit with any
//    NaN matching any NaN.
//
// Buffers end exactly where an image's last pixel ends, and an options
// struct where its size says, so AddressSanitizer sees any access past
// them.  Images are kept to about a megabyte (enough for the wide rows that
// are summed a strip at a time), so that one call stays in milliseconds.
//
// Input layout (little-endian, see make-seeds.py; the fields of
// support/typed_images.h):
//   source channel type, source layout,
//   u8 destination format choice (below 0xF0: the source's channel type
//     and layout; else the two fields that follow), channel type, layout,
//   options,
//   source, then destination:
//     extent width, extent height,
//     u8 stride choice, i64 raw stride  (choice >= 0xF0: the raw value,
//                                        else the row's bytes + choice % 32)
//     u8 placement, u32 placement argument  (see Placement)
//   u32 shared buffer size, u64 pixel seed, u8 pixel style (FillPixels)
#include <velorin/scale.h>

#include <algorithm>
#include <cinttypes>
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
namespace kernel = velorin::kernel;
namespace test = velorin::test;

// Largest buffer a call gets; larger valid calls are not made.
constexpr size_t kMaxBytes = size_t{1} << 20;
// Largest work a call may take, in samples (see WorkOf); larger valid
// calls are not made.
constexpr int64_t kMaxWork = int64_t{1} << 21;

enum class Placement : uint8_t {
    OwnBuffer,   // a buffer of its own, argument % 16 bytes in
    NullPixels,  // a null pixels pointer
    NullImage,   // a null image struct pointer
    NearTheEnd,  // UINTPTR_MAX - argument % 65536: nothing there
    Shared,      // argument % size bytes into the one shared buffer
    Relative,    // the other image's pixels + argument (as i32); destination only
    LowAddress,  // argument % 4096 + 1: not null, nothing there
    SameImage,   // the source's struct itself; destination only
    Count
};

struct ImageArgs {
    int32_t width, height;
    int64_t stride;
    Placement placement;
    uint32_t argument;
};

struct Call {
    int32_t srcType, srcLayout, dstType, dstLayout;
    OptionsArgs options;
    ImageArgs src, dst;
    uint32_t sharedSize;
    uint64_t pixelSeed;
    uint8_t pixelStyle;
};

ImageArgs ReadImage(FuzzInput &in, int32_t pixelBytes)
{
    ImageArgs image{};
    image.width = test::ReadExtent(in);
    image.height = test::ReadExtent(in);
    const uint8_t strideChoice = in.U8();
    const int64_t rawStride = in.I64();
    image.stride = strideChoice >= 0xF0
                       ? rawStride
                       : int64_t(image.width) * pixelBytes + int64_t(strideChoice % 32);
    image.placement = Placement(in.U8() % uint8_t(Placement::Count));
    image.argument = in.U32();
    return image;
}

Call ReadCall(FuzzInput &in)
{
    Call call{};
    call.srcType = test::ReadChannelType(in);
    call.srcLayout = test::ReadLayout(in);
    const bool ownFormat = in.U8() >= 0xF0;
    const int32_t dstType = test::ReadChannelType(in);
    const int32_t dstLayout = test::ReadLayout(in);
    call.dstType = ownFormat ? dstType : call.srcType;
    call.dstLayout = ownFormat ? dstLayout : call.srcLayout;
    call.options = test::ReadOptions(in);
    call.src = ReadImage(in, test::PixelBytesOf(call.srcType, call.srcLayout));
    call.dst = ReadImage(in, test::PixelBytesOf(call.dstType, call.dstLayout));
    call.sharedSize = in.U32();
    call.pixelSeed = in.U64();
    call.pixelStyle = in.U8();
    return call;
}

// ---- The status the documented order gives ------------------------------

using Wide = __int128;

// Bytes the image spans: all rows but the last a whole stride.  Only
// meaningful once extents, format and stride have passed.
Wide SpanOf(const vlrImage &image, int32_t pixelBytes)
{
    return Wide(image.stride) * (image.height - 1) + Wide(image.width) * pixelBytes;
}

int ExpectedStatus(const vlrImage *src, const vlrImage *dst, const OptionsArgs &options)
{
    if (src == nullptr || dst == nullptr || src->pixels == nullptr || dst->pixels == nullptr) {
        return VLR_NULL_POINTER;
    }
    for (const vlrImage *image : {src, dst}) {
        if (image->width <= 0 || image->height <= 0) {
            return VLR_BAD_EXTENT;
        }
    }
    const int format = test::ExpectedFormatStatus(src->channelType, src->layout, dst->channelType,
                                                  dst->layout, options);
    if (format != VLR_OK) {
        return format;
    }
    const int32_t pixelBytes = test::PixelBytesOf(src->channelType, src->layout);
    for (const vlrImage *image : {src, dst}) {
        if (image->stride < 0 || Wide(image->stride) < Wide(image->width) * pixelBytes) {
            return VLR_BAD_STRIDE;
        }
    }
    const Wide maxSpan = Wide(PTRDIFF_MAX), maxAddress = Wide(UINTPTR_MAX);
    for (const vlrImage *image : {src, dst}) {
        const Wide span = SpanOf(*image, pixelBytes);
        if (span > maxSpan ||
            Wide(reinterpret_cast<uintptr_t>(image->pixels)) + span > maxAddress) {
            return VLR_SIZE_OVERFLOW;
        }
    }
    const Wide srcBegin = reinterpret_cast<uintptr_t>(src->pixels);
    const Wide dstBegin = reinterpret_cast<uintptr_t>(dst->pixels);
    if (srcBegin < dstBegin + SpanOf(*dst, pixelBytes) &&
        dstBegin < srcBegin + SpanOf(*src, pixelBytes)) {
        return VLR_OVERLAP;
    }
    return VLR_OK;
}

// Roughly the sample operations of the separable route: vertical sums of
// every source column for every destination row, then the horizontal pass.
Wide WorkOf(const vlrImage &src, const vlrImage &dst, int32_t channels)
{
    return (Wide(src.width) * (Wide(src.height) + dst.height) + Wide(dst.width) * dst.height) *
           channels;
}

// ---- Buffers --------------------------------------------------------------

// Memory the call may be given, each exactly as long as asked for.
struct Buffer : FuzzBuffer {
    bool Holds(uintptr_t first, Wide span) const
    {
        const auto base = reinterpret_cast<uintptr_t>(bytes.get());
        return size > 0 && first >= base && Wide(first) + span <= Wide(base) + Wide(size);
    }
};

// The span if it is one a buffer can be made for, else a small stand-in:
// a call expected to fail must not touch it anyway.
size_t BufferBytesFor(const ImageArgs &image, int32_t pixelBytes)
{
    if (image.width <= 0 || image.height <= 0 || image.stride < 0 || pixelBytes <= 0) {
        return 64;
    }
    const Wide span = Wide(image.stride) * (image.height - 1) + Wide(image.width) * pixelBytes;
    return span > 0 && span <= Wide(kMaxBytes) ? size_t(span) : 64;
}

// Whether byte `address` is one of the destination's pixel bytes.
bool IsDestinationPixel(const vlrImage &dst, int32_t pixelBytes, uintptr_t address)
{
    const auto first = reinterpret_cast<uintptr_t>(dst.pixels);
    if (address < first) {
        return false;
    }
    const uint64_t offset = address - first;
    const uint64_t row = offset / uint64_t(dst.stride);
    return row < uint64_t(dst.height) &&
           offset % uint64_t(dst.stride) < uint64_t(dst.width) * uint64_t(pixelBytes);
}

void CheckBuffers(const std::vector<Buffer *> &buffers, const vlrImage *dst, int32_t pixelBytes,
                  bool written)
{
    for (const Buffer *buffer : buffers) {
        if (std::memcmp(buffer->bytes.get(), buffer->before.data(), buffer->size) == 0) {
            continue;
        }
        for (size_t i = 0; i < buffer->size; ++i) {
            if (buffer->bytes[i] == buffer->before[i]) {
                continue;
            }
            const auto address = reinterpret_cast<uintptr_t>(buffer->bytes.get()) + i;
            if (!written || !IsDestinationPixel(*dst, pixelBytes, address)) {
                FuzzFail(
                    "byte %zu of a %zu-byte buffer changed (%s call)", i, buffer->size,
                    written ? "outside the destination's pixels in a successful" : "in a failed");
            }
        }
    }
}

std::string ImageText(const vlrImage *image)
{
    if (image == nullptr) {
        return "null";
    }
    char text[160];
    std::snprintf(text, sizeof text,
                  "%dx%d stride %td at %p, channel type %" PRId32 ", layout %" PRId32, image->width,
                  image->height, image->stride, image->pixels, image->channelType, image->layout);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const Call c = ReadCall(in);
    SplitMix rng(c.pixelSeed);

    Buffer srcOwn, dstOwn, shared;
    if (c.src.placement == Placement::Shared || c.dst.placement == Placement::Shared) {
        shared.Make(size_t(c.sharedSize % kMaxBytes) + 1, rng);
    }
    vlrImage srcImage{nullptr,    ptrdiff_t(c.src.stride), c.src.width, c.src.height, c.srcType,
                      c.srcLayout};
    vlrImage dstImage{nullptr,    ptrdiff_t(c.dst.stride), c.dst.width, c.dst.height, c.dstType,
                      c.dstLayout};
    const vlrImage *src = &srcImage, *dst = &dstImage;
    // The source first: the destination may be placed relative to it.
    for (const bool isSource : {true, false}) {
        const ImageArgs &image = isSource ? c.src : c.dst;
        Buffer &own = isSource ? srcOwn : dstOwn;
        vlrImage &target = isSource ? srcImage : dstImage;
        const int32_t pixelBytes = test::PixelBytesOf(target.channelType, target.layout);
        uintptr_t pointer = 0;
        Placement placement = image.placement;
        if (isSource && (placement == Placement::Relative || placement == Placement::SameImage)) {
            placement = Placement::OwnBuffer;
        }
        switch (placement) {
        case Placement::OwnBuffer: {
            const size_t lead = image.argument % 16;
            own.Make(lead + BufferBytesFor(image, pixelBytes), rng);
            pointer = reinterpret_cast<uintptr_t>(own.bytes.get()) + lead;
            break;
        }
        case Placement::NullPixels:
            break;
        case Placement::NullImage:
            (isSource ? src : dst) = nullptr;
            break;
        case Placement::NearTheEnd:
            pointer = UINTPTR_MAX - image.argument % 65536;
            break;
        case Placement::Shared:
            pointer =
                reinterpret_cast<uintptr_t>(shared.bytes.get()) + image.argument % shared.size;
            break;
        case Placement::Relative:
            pointer = reinterpret_cast<uintptr_t>(srcImage.pixels) +
                      uintptr_t(intptr_t(int32_t(image.argument)));
            break;
        case Placement::SameImage:
            dst = &srcImage;
            break;
        case Placement::LowAddress:
        case Placement::Count:
            pointer = image.argument % 4096 + 1;
            break;
        }
        target.pixels = reinterpret_cast<void *>(pointer);
    }

    const int expected = ExpectedStatus(src, dst, c.options);
    std::vector<Buffer *> buffers;
    for (Buffer *buffer : {&srcOwn, &dstOwn, &shared}) {
        if (buffer->size > 0) {
            buffers.push_back(buffer);
        }
    }
    kernel::PixelFormat format{};
    kernel::AveragingRules rules{};
    int32_t pixelBytes = 0;
    if (expected == VLR_OK) {
        format = test::FormatOf(src->channelType, src->layout);
        rules = test::RulesOf(c.options);
        pixelBytes = kernel::BytesPerPixel(format);
        // A call that is to work needs both images in real memory.
        const auto holds = [&](const vlrImage &image) {
            for (const Buffer *buffer : buffers) {
                if (buffer->Holds(reinterpret_cast<uintptr_t>(image.pixels),
                                  SpanOf(image, pixelBytes))) {
                    return true;
                }
            }
            return false;
        };
        if (!holds(*src) || !holds(*dst) ||
            WorkOf(*src, *dst, kernel::StoredChannels(format.layout)) > kMaxWork) {
            return 0;
        }
        test::FillPixels(static_cast<uint8_t *>(src->pixels), src->stride, src->width, src->height,
                         format, c.pixelStyle, rng);
    }
    for (Buffer *buffer : buffers) {
        buffer->Remember();
    }
    // The source as it was, to compute the reference from.
    std::vector<uint8_t> srcCopy;
    if (expected == VLR_OK) {
        const auto *first = static_cast<const uint8_t *>(src->pixels);
        srcCopy.assign(first, first + size_t(SpanOf(*src, pixelBytes)));
    }
    const vlrImage srcBefore = srcImage, dstBefore = dstImage;
    const test::OptionsMemory options(c.options);

    const vlrStatus status = vlrScale(src, dst, options.Pointer());
    if (status != expected) {
        FuzzFail("status %d (%s), expected %d; source %s, destination %s, options %s size %" PRIu64
                 " alpha %" PRId32 " transfer %" PRId32 " rounding %" PRId32 " tail %u",
                 int(status), vlrStatusText(status), expected, ImageText(src).c_str(),
                 ImageText(dst).c_str(), c.options.present ? "present" : "null", c.options.size,
                 c.options.alpha, c.options.transfer, c.options.rounding,
                 unsigned(c.options.tailValue));
    }
    if (std::memcmp(&srcBefore, &srcImage, sizeof srcImage) != 0 ||
        std::memcmp(&dstBefore, &dstImage, sizeof dstImage) != 0 || !options.Unchanged()) {
        FuzzFail("vlrScale changed an image or options struct it was given");
    }
    CheckBuffers(buffers, dst, pixelBytes, status == VLR_OK);
    if (status != VLR_OK) {
        return 0;
    }
    test::CheckAgainstReference(
        kernel::ConstImageBytes{srcCopy.data(), src->stride, src->width, src->height},
        kernel::ConstImageBytes{static_cast<const uint8_t *>(dst->pixels), dst->stride, dst->width,
                                dst->height},
        format, rules, rng);
    return 0;
}
