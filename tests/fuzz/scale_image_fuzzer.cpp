// vlrScaleImage with any arguments a caller can pass: sizes, strides,
// layouts, fourth-byte rules and thread counts as any integer, pointers
// null, unaligned, near the end of the address space or overlapping.
//
// Each call is checked three ways:
//  - the status is the one the documented order of checks gives, worked
//    out here independently, in 128-bit arithmetic;
//  - on failure every byte of every buffer is as it was; on success only
//    the destination's pixel bytes changed (padding, bytes around the
//    images and the source are compared);
//  - destination pixels (all of a small image, a sample of a larger one)
//    are those of the cell-by-cell resampler.
//
// Buffers end exactly where an image's last pixel ends, so AddressSanitizer
// sees any read or write past it.  Images are kept to a few hundred KiB, so
// that one call stays in milliseconds.
//
// Input layout (little-endian, see make-seeds.py):
//   u8 layout choice, i32 raw bytes a pixel   (choice >= 0xF0: the raw value)
//   u8 rule choice, i32 raw fourth-byte rule  (choice >= 0xF0: the raw value)
//   u8 threads (as a signed byte)
//   source, then destination:
//     i32 width, i32 height,
//     u8 stride choice, i64 raw stride        (choice >= 0xF0: the raw value,
//                                              else the row's bytes + choice % 32)
//     u8 placement, u32 placement argument    (see Placement)
//   u32 shared buffer size, u64 pixel seed, i32 status for vlrStatusText
#include <velorin/kernel/resampler.h>
#include <velorin/scale.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "support/c_calls.h"
#include "support/fuzz_input.h"

namespace {

using velorin::test::FuzzBuffer;
using velorin::test::FuzzFail;
using velorin::test::FuzzInput;
using velorin::test::SplitMix;
namespace kernel = velorin::kernel;

// Largest buffer a call gets; larger valid calls are not made.
constexpr size_t kMaxBytes = size_t{1} << 19;
// Largest work a call may take, in the units of WorkOf; larger valid calls
// are not made.  (A wide source made tall costs far more than its bytes
// suggest, in the reference's checks above all; the kernel itself sums each
// source row once there, see the regression input timeout-wide-source-made-tall.)
constexpr int64_t kMaxWork = int64_t{1} << 21;
// Source pixels the reference may visit for one call: every destination
// pixel is checked when that allows, else a sample (at least kFewestChecked)
// with the corners.
constexpr int64_t kReferenceVisits = int64_t{1} << 18;
constexpr int64_t kFewestChecked = 16;

enum class Placement : uint8_t {
    OwnBuffer,   // a buffer of its own, argument % 16 bytes in
    Null,        // a null pointer
    NearTheEnd,  // UINTPTR_MAX - argument % 65536: nothing there
    Shared,      // argument % size bytes into the one shared buffer
    Relative,    // the other image's pointer + argument (as i32); destination only
    LowAddress,  // argument % 4096 + 1: not null, nothing there
    Count
};

struct ImageArgs {
    int32_t width, height;
    int64_t stride;  // ptrdiff_t on this 64-bit target
    Placement placement;
    uint32_t argument;
};

struct Call {
    int32_t bytesPerPixel;
    int32_t fourth;
    int32_t threads;
    ImageArgs src, dst;
    uint32_t sharedSize;
    uint64_t pixelSeed;
    int32_t statusProbe;
};

ImageArgs ReadImage(FuzzInput &in, int32_t bytesPerPixel)
{
    ImageArgs image{};
    image.width = in.I32();
    image.height = in.I32();
    const uint8_t strideChoice = in.U8();
    const int64_t rawStride = in.I64();
    image.stride = strideChoice >= 0xF0
                       ? rawStride
                       : int64_t(image.width) * bytesPerPixel + int64_t(strideChoice % 32);
    image.placement = Placement(in.U8() % uint8_t(Placement::Count));
    image.argument = in.U32();
    return image;
}

Call ReadCall(FuzzInput &in)
{
    static constexpr int32_t kLayouts[] = {1, 3, 4};
    Call call{};
    const uint8_t layoutChoice = in.U8();
    const int32_t rawLayout = in.I32();
    call.bytesPerPixel = layoutChoice >= 0xF0 ? rawLayout : kLayouts[layoutChoice % 3];
    const uint8_t ruleChoice = in.U8();
    const int32_t rawRule = in.I32();
    call.fourth = ruleChoice >= 0xF0 ? rawRule : ruleChoice % 2;
    call.threads = int8_t(in.U8());
    call.src = ReadImage(in, call.bytesPerPixel);
    call.dst = ReadImage(in, call.bytesPerPixel);
    call.sharedSize = in.U32();
    call.pixelSeed = in.U64();
    call.statusProbe = in.I32();
    return call;
}

// ---- The status the documented order gives ------------------------------

using Wide = __int128;

// Bytes the image spans: all rows but the last a whole stride.  Only
// meaningful once extents, layout and stride have passed.
Wide SpanOf(const ImageArgs &image, int32_t bytesPerPixel)
{
    return Wide(image.stride) * (image.height - 1) + Wide(image.width) * bytesPerPixel;
}

bool LayoutKnown(int32_t bytesPerPixel, int32_t fourth)
{
    return (bytesPerPixel == 1 || bytesPerPixel == 3 || bytesPerPixel == 4) &&
           (fourth == 0 || fourth == 1);
}

int ExpectedStatus(const Call &c, uintptr_t src, uintptr_t dst)
{
    if (src == 0 || dst == 0) {
        return VLR_NULL_POINTER;
    }
    for (const ImageArgs *image : {&c.src, &c.dst}) {
        if (image->width <= 0 || image->height <= 0) {
            return VLR_BAD_EXTENT;
        }
    }
    if (!LayoutKnown(c.bytesPerPixel, c.fourth)) {
        return VLR_BAD_LAYOUT;
    }
    for (const ImageArgs *image : {&c.src, &c.dst}) {
        if (image->stride < 0 || Wide(image->stride) < Wide(image->width) * c.bytesPerPixel) {
            return VLR_BAD_STRIDE;
        }
    }
    const Wide srcSpan = SpanOf(c.src, c.bytesPerPixel), dstSpan = SpanOf(c.dst, c.bytesPerPixel);
    const Wide maxSpan = Wide(PTRDIFF_MAX), maxAddress = Wide(UINTPTR_MAX);
    if (srcSpan > maxSpan || Wide(src) + srcSpan > maxAddress || dstSpan > maxSpan ||
        Wide(dst) + dstSpan > maxAddress) {
        return VLR_SIZE_OVERFLOW;
    }
    if (Wide(src) < Wide(dst) + dstSpan && Wide(dst) < Wide(src) + srcSpan) {
        return VLR_OVERLAP;
    }
    return VLR_OK;
}

// Roughly the pixel operations of the separable route: vertical sums of
// every source column for every destination row, then the horizontal pass.
Wide WorkOf(const Call &c)
{
    return Wide(c.src.width) * (Wide(c.src.height) + c.dst.height) +
           Wide(c.dst.width) * c.dst.height;
}

// ---- Buffers --------------------------------------------------------------

// Memory the call may be given, each exactly as long as asked for.
struct Buffer : FuzzBuffer {
    void Make(size_t n, SplitMix &rng)
    {
        FuzzBuffer::Make(n, rng);
        Remember();
    }
    bool Holds(uintptr_t first, Wide span) const
    {
        const auto base = reinterpret_cast<uintptr_t>(bytes.get());
        return size > 0 && first >= base && Wide(first) + span <= Wide(base) + Wide(size);
    }
};

// The span if it is one a buffer can be made for, else a small stand-in:
// a call expected to fail must not touch it anyway.
size_t BufferBytesFor(const ImageArgs &image, int32_t bytesPerPixel)
{
    if (image.width <= 0 || image.height <= 0 || image.stride < 0 ||
        !LayoutKnown(bytesPerPixel, 0)) {
        return 64;
    }
    const Wide span = SpanOf(image, bytesPerPixel);
    return span > 0 && span <= Wide(kMaxBytes) ? size_t(span) : 64;
}

// ---- The reference --------------------------------------------------------

// Bytes [first, first + count) of each pixel as lanes 0.., count <= 3.
uint32_t Lanes(const uint8_t *pixel, int first, int count)
{
    uint32_t word = 0;
    for (int k = 0; k < count; ++k) {
        word |= uint32_t(pixel[first + k]) << (8 * k);
    }
    return word;
}

// The cell-by-cell resampler for one destination pixel, channels
// [first, first + count).
uint32_t ReferenceCell(const Call &c, const uint8_t *src, int32_t x, int32_t y, int first,
                       int count)
{
    uint32_t result = 0;
    kernel::AreaAverage(
        kernel::ScaleRect{0, 0, c.src.width, c.src.height},
        kernel::ScaleRect{0, 0, c.dst.width, c.dst.height},
        [&](int32_t sx, int32_t sy) -> uint32_t {
            if (sx < 0 || sy < 0 || sx >= c.src.width || sy >= c.src.height) {
                FuzzFail("the reference read outside the source at %d,%d", sx, sy);
            }
            return Lanes(src + sy * c.src.stride + sx * c.bytesPerPixel, first, count);
        },
        [&](int32_t, int32_t, uint32_t value) { result = value; },
        kernel::PixelArea::Sized(c.src.width, c.src.height), kernel::PixelArea{x, y, x + 1, y + 1});
    return result;
}

void CheckPixel(const Call &c, const uint8_t *src, const uint8_t *dst, int32_t x, int32_t y)
{
    const int bpp = c.bytesPerPixel;
    uint8_t expected[4] = {};
    const uint32_t low = ReferenceCell(c, src, x, y, 0, bpp < 3 ? bpp : 3);
    for (int k = 0; k < bpp && k < 3; ++k) {
        expected[k] = uint8_t(low >> (8 * k));
    }
    if (bpp == 4) {
        expected[3] = c.fourth == VLR_FOURTH_AVERAGE ? uint8_t(ReferenceCell(c, src, x, y, 3, 1))
                                                     : uint8_t(0);
    }
    const uint8_t *actual = dst + y * c.dst.stride + x * bpp;
    if (std::memcmp(actual, expected, size_t(bpp)) != 0) {
        uint8_t got[4] = {};
        std::memcpy(got, actual, size_t(bpp));
        FuzzFail(
            "pixel %d,%d of %dx%d -> %dx%d, %d bytes a pixel, rule %d: expected %02x %02x %02x "
            "%02x, got %02x %02x %02x %02x",
            x, y, c.src.width, c.src.height, c.dst.width, c.dst.height, bpp, c.fourth, expected[0],
            expected[1], expected[2], expected[3], got[0], got[1], got[2], got[3]);
    }
}

// Whether byte `address` is one of the destination's pixel bytes.
bool IsDestinationPixel(const Call &c, uintptr_t dst, uintptr_t address)
{
    if (address < dst) {
        return false;
    }
    const uint64_t offset = address - dst;
    const uint64_t row = offset / uint64_t(c.dst.stride);
    return row < uint64_t(c.dst.height) &&
           offset % uint64_t(c.dst.stride) < uint64_t(c.dst.width) * uint64_t(c.bytesPerPixel);
}

void CheckBuffers(const Call &c, const std::vector<Buffer *> &buffers, uintptr_t dst, bool written)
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
            if (!written || !IsDestinationPixel(c, dst, address)) {
                FuzzFail(
                    "byte %zu of a %zu-byte buffer changed (%s call)", i, buffer->size,
                    written ? "outside the destination's pixels in a successful" : "in a failed");
            }
        }
    }
}

// Any integer a C caller passes gets a text; an unknown status's text is
// none of the known ones'.
void CheckStatusText(int32_t status)
{
    const char *text = FuzzStatusTextFromC(status);
    if (text == nullptr || text[0] == '\0') {
        FuzzFail("vlrStatusText(%d) gave no text", status);
    }
    // The last status the header names; a new one goes here too.
    constexpr int32_t kLastStatus = VLR_BAD_REGION;
    int matches = 0;
    for (int known = VLR_OK; known <= kLastStatus; ++known) {
        matches += std::strcmp(text, FuzzStatusTextFromC(known)) == 0 ? 1 : 0;
    }
    const bool isKnown = status >= VLR_OK && status <= kLastStatus;
    if (matches != (isKnown ? 1 : 0)) {
        FuzzFail("vlrStatusText(%d) gave \"%s\", the text of %d known statuses", status, text,
                 matches);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const Call c = ReadCall(in);
    SplitMix rng(c.pixelSeed);
    CheckStatusText(c.statusProbe);

    Buffer srcOwn, dstOwn, shared;
    if (c.src.placement == Placement::Shared || c.dst.placement == Placement::Shared) {
        shared.Make(size_t(c.sharedSize % kMaxBytes) + 1, rng);
    }
    // The source first: the destination may be placed relative to it.
    uintptr_t src = 0, dst = 0;
    for (const bool isSource : {true, false}) {
        const ImageArgs &image = isSource ? c.src : c.dst;
        Buffer &own = isSource ? srcOwn : dstOwn;
        uintptr_t &pointer = isSource ? src : dst;
        Placement placement = image.placement;
        if (isSource && placement == Placement::Relative) {
            placement = Placement::OwnBuffer;
        }
        switch (placement) {
        case Placement::OwnBuffer: {
            const size_t lead = image.argument % 16;
            own.Make(lead + BufferBytesFor(image, c.bytesPerPixel), rng);
            pointer = reinterpret_cast<uintptr_t>(own.bytes.get()) + lead;
            break;
        }
        case Placement::Null:
            pointer = 0;
            break;
        case Placement::NearTheEnd:
            pointer = UINTPTR_MAX - image.argument % 65536;
            break;
        case Placement::Shared:
            pointer =
                reinterpret_cast<uintptr_t>(shared.bytes.get()) + image.argument % shared.size;
            break;
        case Placement::Relative:
            pointer = src + uintptr_t(intptr_t(int32_t(image.argument)));
            break;
        case Placement::LowAddress:
        case Placement::Count:
            pointer = image.argument % 4096 + 1;
            break;
        }
    }

    const int expected = ExpectedStatus(c, src, dst);
    std::vector<Buffer *> buffers;
    for (Buffer *buffer : {&srcOwn, &dstOwn, &shared}) {
        if (buffer->size > 0) {
            buffers.push_back(buffer);
        }
    }
    if (expected == VLR_OK) {
        // A call that is to work needs both images in real memory.
        const auto holds = [&](uintptr_t first, const ImageArgs &image) {
            for (const Buffer *buffer : buffers) {
                if (buffer->Holds(first, SpanOf(image, c.bytesPerPixel))) {
                    return true;
                }
            }
            return false;
        };
        if (!holds(src, c.src) || !holds(dst, c.dst) || WorkOf(c) > kMaxWork) {
            return 0;
        }
    }
    // The source as it was, to compute the reference from.
    std::vector<uint8_t> srcCopy;
    if (expected == VLR_OK) {
        const auto *first = reinterpret_cast<const uint8_t *>(src);
        srcCopy.assign(first, first + size_t(SpanOf(c.src, c.bytesPerPixel)));
    }

    const int status =
        FuzzScaleFromC(reinterpret_cast<const void *>(src), ptrdiff_t(c.src.stride), c.src.width,
                       c.src.height, reinterpret_cast<void *>(dst), ptrdiff_t(c.dst.stride),
                       c.dst.width, c.dst.height, c.bytesPerPixel, c.fourth, c.threads);
    if (status != expected) {
        FuzzFail(
            "status %d (%s), expected %d; src %dx%d stride %" PRId64 ", dst %dx%d stride %" PRId64
            ", %d bytes a pixel, rule %d, src %#" PRIxPTR " dst %#" PRIxPTR,
            status, FuzzStatusTextFromC(status), expected, c.src.width, c.src.height, c.src.stride,
            c.dst.width, c.dst.height, c.dst.stride, c.bytesPerPixel, c.fourth, src, dst);
    }
    CheckBuffers(c, buffers, dst, status == VLR_OK);
    if (status != VLR_OK) {
        return 0;
    }

    const auto *dstPixels = reinterpret_cast<const uint8_t *>(dst);
    const int64_t cells = int64_t(c.dst.width) * c.dst.height;
    // A cell covers about this many source pixels (and its edges' neighbours).
    const int64_t perCell =
        (c.src.width / c.dst.width + 2) * int64_t(c.src.height / c.dst.height + 2);
    const int64_t checks = std::max(kFewestChecked, kReferenceVisits / perCell);
    if (cells <= checks) {
        for (int32_t y = 0; y < c.dst.height; ++y) {
            for (int32_t x = 0; x < c.dst.width; ++x) {
                CheckPixel(c, srcCopy.data(), dstPixels, x, y);
            }
        }
        return 0;
    }
    // The corners, then a sample.
    const int32_t right = c.dst.width - 1, bottom = c.dst.height - 1;
    CheckPixel(c, srcCopy.data(), dstPixels, 0, 0);
    CheckPixel(c, srcCopy.data(), dstPixels, right, 0);
    CheckPixel(c, srcCopy.data(), dstPixels, 0, bottom);
    CheckPixel(c, srcCopy.data(), dstPixels, right, bottom);
    for (int64_t i = 4; i < checks; ++i) {
        const uint64_t r = rng.Next();
        CheckPixel(c, srcCopy.data(), dstPixels, int32_t((r >> 32) % uint64_t(c.dst.width)),
                   int32_t(uint32_t(r) % uint64_t(c.dst.height)));
    }
    return 0;
}
