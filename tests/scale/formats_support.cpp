/*
 * Builds the formats and helpers the format tests share. AllFormats enumerates every channel type,
 * layout and option set the kernel reports as supported. RandomSamples and TypedReference make
 * inputs and expected outputs, the latter through the kernel's cell-by-cell average. ScaleFormat,
 * ScaleWhole and StreamFormat drive vlrScale and the streaming API over Placed buffers.
 * KernelFormat and KernelRules translate the C API's integers into the kernel's enums for both the
 * enumeration and the reference, so the formats tested and their expected results come from one
 * mapping.
 */
#include "formats_support.h"

#include <gtest/gtest.h>

#include <velorin/kernel/typed_reference.h>

#include "difference.h"

#include <cmath>
#include <cstring>
#include <sstream>

namespace velorin::test {
namespace {

namespace kernel = velorin::kernel;

// channelType indexes the table directly and so must be 0, 1 or 2; layout is shifted down by one,
// so VLR_GREY through VLR_RGBX must be 1 to 5 in the order listed.
kernel::PixelFormat KernelFormat(const Format &format)
{
    static const kernel::ChannelType types[] = {
        kernel::ChannelType::UInt8, kernel::ChannelType::UInt16, kernel::ChannelType::Float32};
    static const kernel::Layout layouts[] = {kernel::Layout::Grey, kernel::Layout::GreyAlpha,
                                             kernel::Layout::Rgb, kernel::Layout::Rgba,
                                             kernel::Layout::Rgbx};
    return {types[format.channelType], layouts[format.layout - 1]};
}

// Alpha, transfer and rounding are cast straight into the kernel's enums, so their values must
// line up; precision is compared instead, so any value other than VLR_PRECISION_FIXED256 means
// Exact.
kernel::AveragingRules KernelRules(const Format &format)
{
    return {kernel::AlphaRule(format.options.alpha), kernel::Transfer(format.options.transfer),
            kernel::Rounding(format.options.rounding),
            format.options.precision == VLR_PRECISION_FIXED256 ? kernel::Precision::Fixed256
                                                               : kernel::Precision::Exact};
}

// Samples stored per pixel: Rgbx keeps four and Rgb three; for the other layouts the layout's own
// value is the count, which holds because Grey, GreyAlpha and Rgba are 1, 2 and 4.
int32_t Stored(const Format &format)
{
    return format.layout == VLR_RGBX ? 4 : format.layout == VLR_RGB ? 3 : format.layout;
}

// Any type other than 8 and 16 bits counts as 4-byte float.
int32_t SampleBytes(const Format &format)
{
    return format.channelType == VLR_UINT8 ? 1 : format.channelType == VLR_UINT16 ? 2 : 4;
}

}  // namespace

// A weighted sum of the fields, e.g. a UInt16 (1) Rgb (3) format with alpha, transfer, rounding
// and precision all 0 seeds 1300, and FIXED256 adds 100000.
uint32_t SeedOf(const Format &format)
{
    return uint32_t(format.channelType * 1000 + format.layout * 100 + format.options.alpha * 10 +
                    format.options.transfer * 2 + format.options.rounding +
                    format.options.precision * 100000);
}

std::string SizeName(const Size &s)
{
    return std::to_string(s.srcWidth) + "x" + std::to_string(s.srcHeight) + " -> " +
           std::to_string(s.dstWidth) + "x" + std::to_string(s.dstHeight);
}

// Tables are indexed by the raw values, so each must be in range. No separators go into the name,
// since gtest needs parameter names that are unique and alphanumeric. Floats drop the rounding
// word, which keeps names unique because AllFormats keeps floats at round-down only.
std::string FormatName(const Format &format)
{
    static const char *types[] = {"U8", "U16", "F32"};
    static const char *layouts[] = {"", "Grey", "GreyAlpha", "Rgb", "Rgba", "Rgbx"};
    static const char *alphas[] = {"Straight", "Premultiplied", "Weighted"};
    std::string name = std::string(types[format.channelType]) + layouts[format.layout] +
                       alphas[format.options.alpha] +
                       (format.options.transfer == VLR_TRANSFER_SRGB ? "Srgb" : "Linear");
    if (format.channelType != VLR_FLOAT32) {
        name += format.options.rounding == VLR_ROUND_NEAREST ? "Nearest" : "Down";
    }
    return name + (format.options.precision == VLR_PRECISION_FIXED256 ? "Fixed256" : "Exact");
}

void PrintTo(const Format &format, std::ostream *out)
{
    *out << FormatName(format);
}

// A function-local static built on first call, so the instantiation and every test share one
// vector. The loops give 3 x 5 x 3 x 2 x 2 x 2 = 360 candidates; one stays only if the kernel's
// Supported accepts its translated format and rules, and floats stay only with round-down.
const std::vector<Format> &AllFormats()
{
    static const std::vector<Format> formats = [] {
        std::vector<Format> all;
        for (int32_t type : {VLR_UINT8, VLR_UINT16, VLR_FLOAT32}) {
            for (int32_t layout : {VLR_GREY, VLR_GREY_ALPHA, VLR_RGB, VLR_RGBA, VLR_RGBX}) {
                for (int32_t alpha :
                     {VLR_ALPHA_STRAIGHT, VLR_ALPHA_PREMULTIPLIED, VLR_ALPHA_WEIGHTED}) {
                    for (int32_t transfer : {VLR_TRANSFER_LINEAR, VLR_TRANSFER_SRGB}) {
                        for (int32_t rounding : {VLR_ROUND_DOWN, VLR_ROUND_NEAREST}) {
                            for (int32_t precision :
                                 {VLR_PRECISION_EXACT, VLR_PRECISION_FIXED256}) {
                                // Starting from VLR_OPTIONS_INIT leaves size and any field not set
                                // below at the header's defaults.
                                Format format{type, layout, VLR_OPTIONS_INIT};
                                format.options.alpha = alpha;
                                format.options.transfer = transfer;
                                format.options.rounding = rounding;
                                format.options.precision = precision;
                                if (kernel::Supported(KernelFormat(format), KernelRules(format)) &&
                                    (type != VLR_FLOAT32 || rounding == VLR_ROUND_DOWN)) {
                                    all.push_back(format);
                                }
                            }
                        }
                    }
                }
            }
        }
        return all;
    }();
    return formats;
}

// e.g. a 16-bit Rgbx pixel is 4 samples x 2 bytes = 8.
int32_t PixelBytes(const Format &format)
{
    return Stored(format) * SampleBytes(format);
}

Pixels RandomSamples(std::mt19937 &rng, const Format &format, int32_t width, int32_t height,
                     bool edgeValues)
{
    // Tight rows: the buffer is exactly width x height x PixelBytes, with no padding.
    Pixels pixels{width, height, PixelBytes(format), {}};
    pixels.bytes.resize(size_t(width) * size_t(height) * size_t(pixels.bytesPerPixel));
    const int32_t stored = Stored(format);
    const bool hasAlpha = format.layout == VLR_GREY_ALPHA || format.layout == VLR_RGBA;
    for (size_t p = 0; p < size_t(width) * size_t(height); ++p) {
        uint8_t *pixel = pixels.bytes.data() + p * size_t(pixels.bytesPerPixel);
        for (int32_t k = 0; k < stored; ++k) {
            const bool alpha = hasAlpha && k == stored - 1;
            // pick is drawn for every sample; in 8 bits it only matters for alpha, where pick 0
            // gives 0, 1 or 2 give 255, and 3 to 7 a random byte.
            const uint32_t pick = rng() % 8;
            if (format.channelType == VLR_UINT8) {
                pixel[k] = alpha && pick < 3 ? (pick == 0 ? 0 : 255) : uint8_t(rng());
            } else if (format.channelType == VLR_UINT16) {
                // In 16 bits every sample, colour as well as alpha, is 0 or 65535 with chance 3/8.
                const uint16_t v = pick < 3 ? (pick == 0 ? 0 : 65535) : uint16_t(rng());
                std::memcpy(pixel + 2 * k, &v, 2);
            } else {
                // Floats are drawn from [-1, 2), so values below 0 and above 1 occur; a float
                // alpha is 0 with chance 2/8.
                float v = std::uniform_real_distribution<float>(-1.0f, 2.0f)(rng);
                if (alpha && pick < 2) {
                    v = 0.0f;
                }
                // With edgeValues about one float sample in 40 becomes NaN, an infinity, -0 or
                // 3e38, chosen evenly.
                if (edgeValues && rng() % 40 == 0) {
                    const float edges[] = {NAN, INFINITY, -INFINITY, -0.0f, 3e38f};
                    v = edges[rng() % 5];
                }
                // memcpy stores the value's bytes into the byte buffer without type-punning it.
                std::memcpy(pixel + 4 * k, &v, 4);
            }
        }
    }
    return pixels;
}

Pixels TypedReference(const Pixels &src, const Format &format, int32_t width, int32_t height)
{
    // The destination is prefilled with 0xA5, so a pixel the kernel never writes differs from the
    // expected image instead of passing as zero; both images are passed tight, their stride width
    // x bytes per pixel.
    Pixels dst{width, height, src.bytesPerPixel, {}};
    dst.bytes.assign(size_t(width) * size_t(height) * size_t(src.bytesPerPixel), 0xA5);
    kernel::AverageCellByCell(
        {src.bytes.data(), ptrdiff_t(src.width) * src.bytesPerPixel, src.width, src.height},
        {dst.bytes.data(), ptrdiff_t(width) * dst.bytesPerPixel, width, height},
        KernelFormat(format), KernelRules(format));
    return dst;
}

std::string GridDifference(const Pixels &expected, const Pixels &actual, const Format &format)
{
    // Shapes are checked first because the sample comparison walks expected's size over both
    // buffers.
    if (expected.width != actual.width || expected.height != actual.height ||
        expected.bytesPerPixel != actual.bytesPerPixel) {
        return "shapes differ";
    }
    static const SampleKind kinds[] = {SampleKind::UInt8, SampleKind::UInt16, SampleKind::Float32};
    return DescribeSampleDifference(expected.bytes.data(), actual.bytes.data(), expected.width,
                                    expected.height, Stored(format), kinds[format.channelType]);
}

vlrImage ImageOf(const Placed &placed, const Format &format)
{
    // vlrImage holds a non-const pointer, so this overload casts the constness away; in this file
    // such images go to vlrScale only as its source.
    return {const_cast<uint8_t *>(placed.First()),
            placed.Stride(),
            placed.Width(),
            placed.Height(),
            format.channelType,
            format.layout};
}

// Copies rect row by row from image into tight rows rowBytes apart; rect must lie inside image,
// which nothing here checks.
Pixels Cut(const Pixels &image, const vlrRect &rect)
{
    Pixels cut{rect.width, rect.height, image.bytesPerPixel, {}};
    const size_t rowBytes = size_t(rect.width) * size_t(image.bytesPerPixel);
    cut.bytes.resize(rowBytes * size_t(rect.height));
    for (int32_t y = 0; y < rect.height; ++y) {
        std::memcpy(cut.bytes.data() + size_t(y) * rowBytes, image.At(rect.x, rect.y + y),
                    rowBytes);
    }
    return cut;
}

// The reverse of Cut. At is read through a const view, hence the const_cast, which is defined
// behaviour here because image itself is not const.
void Paste(const Pixels &part, const vlrRect &rect, Pixels &image)
{
    const size_t rowBytes = size_t(rect.width) * size_t(image.bytesPerPixel);
    for (int32_t y = 0; y < rect.height; ++y) {
        std::memcpy(const_cast<uint8_t *>(image.At(rect.x, rect.y + y)),
                    part.bytes.data() + size_t(y) * rowBytes, rowBytes);
    }
}

::testing::AssertionResult SameImage(const char *, const std::string &difference)
{
    // The expression text gtest passes is ignored; only whether difference is empty decides.
    if (difference.empty()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << difference;
}

vlrImage ImageOf(Placed &placed, const Format &format)
{
    return {placed.First(),  placed.Stride(),    placed.Width(),
            placed.Height(), format.channelType, format.layout};
}

vlrStatus ScaleFormat(const Placed &src, Placed &dst, const Format &format, int32_t threads)
{
    // options are copied so threads can be set per call without touching the shared Format.
    const vlrImage source = ImageOf(src, format), destination = ImageOf(dst, format);
    vlrOptions options = format.options;
    options.threads = threads;
    return vlrScale(&source, &destination, &options);
}

vlrStatus ScaleWhole(const Pixels &source, const Format &format, int32_t dstWidth,
                     int32_t dstHeight, int32_t threads, std::mt19937 &rng, Pixels *out)
{
    // Padding and offset 0 on both sides; *out is read back even when the status is not VLR_OK,
    // and the status is left for the caller to assert.
    const Placed src(source, 0, 0, rng);
    Placed dst(dstWidth, dstHeight, source.bytesPerPixel, 0, 0, rng);
    const vlrStatus status = ScaleFormat(src, dst, format, threads);
    *out = dst.Read();
    return status;
}

namespace {

// Shared by StreamFormat and the row callback: next counts the calls, and inOrder turns false for
// good at the first row index that differs from that count.
struct Collected {
    Pixels image;
    int32_t next = 0;
    bool inOrder = true;
};

// A row outside [0, height) is counted and spoils inOrder but is not copied, so a stray index
// cannot write past the image.
int CollectRow(void *context, int32_t y, const void *pixels)
{
    auto *collected = static_cast<Collected *>(context);
    collected->inOrder = collected->inOrder && y == collected->next;
    if (y >= 0 && y < collected->image.height) {
        const size_t rowBytes =
            size_t(collected->image.width) * size_t(collected->image.bytesPerPixel);
        std::memcpy(collected->image.bytes.data() + size_t(y) * rowBytes, pixels, rowBytes);
    }
    ++collected->next;
    return 0;
}

}  // namespace

// After each push the pushed count must equal the running total and RowsDone must equal the
// callbacks seen, so every finished row must have reached CollectRow by the time its push returns.
Pixels StreamFormat(const Pixels &src, const Format &format, int32_t width, int32_t height,
                    std::mt19937 &rng, int32_t largestChunk)
{
    // Filled with 0xA5 so rows never handed over show as differences.
    Collected collected{{width, height, src.bytesPerPixel, {}}};
    collected.image.bytes.assign(size_t(width) * size_t(height) * size_t(src.bytesPerPixel), 0xA5);
    vlrStream *stream = nullptr;
    EXPECT_EQ(vlrStreamCreate(src.width, src.height, width, height, format.channelType,
                              format.layout, &format.options, CollectRow, &collected, &stream),
              VLR_OK);
    // The failed EXPECT_EQ already marks the test; the untouched fill image is returned so the
    // caller's comparison fails as well.
    if (stream == nullptr) {
        return collected.image;
    }
    const ptrdiff_t stride = ptrdiff_t(src.width) * src.bytesPerPixel;
    int32_t y = 0;
    while (y < src.height) {
        // 1 to largestChunk rows, cut to those left, e.g. largestChunk 5, 3 rows left and a draw
        // of 4 give 1 + 4 = 5, cut to 3; largestChunk must be at least 1 or the modulo divides by
        // zero.
        const int32_t count =
            std::min<int32_t>(1 + int32_t(rng() % uint32_t(largestChunk)), src.height - y);
        EXPECT_EQ(vlrStreamPush(stream, src.bytes.data() + y * stride, stride, count), VLR_OK);
        y += count;
        EXPECT_EQ(vlrStreamRowsPushed(stream), y);
        EXPECT_EQ(vlrStreamRowsDone(stream), collected.next);
    }
    // Checked before destroying: every destination row done and delivered, once each, in order.
    EXPECT_EQ(vlrStreamRowsDone(stream), height);
    EXPECT_EQ(collected.next, height);
    EXPECT_TRUE(collected.inOrder);
    vlrStreamDestroy(stream);
    return collected.image;
}

}  // namespace velorin::test
