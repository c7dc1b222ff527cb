/*
 * Turns fuzz input bytes into the pixel formats and options a scaling call takes, and works out
 * from them both the status the call must return and the kernel rules for its reference.
 * ReadOptions decodes the option fields, and OptionsMemory lays them out as a caller's struct of
 * the stated size, keeping a copy so Unchanged can show the call did not write it.
 * ExpectedFormatStatus and RulesOf both go through OptionsKnown and EffectivePrecision, so the
 * expected status and the reference agree on which fields a short struct holds. FillPixels writes
 * samples of each channel type, and CheckAgainstReference compares a result with the cell-by-cell
 * reference, in whole or sampled, through PixelsMatch, stopping the run in ReportPixel at the
 * first mismatch.
 */
#include "typed_images.h"

#include <velorin/kernel/typed_reference.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace velorin::test {

namespace {

using kernel::ChannelType;
using kernel::Layout;

// The size of the first set of fields, the smallest a caller's struct may
// give; the size of the fields this library knows (bytes past them must be
// 0); and the largest size taken.
constexpr uint64_t kFirstOptionsSize = offsetof(vlrOptions, threads) + sizeof(int32_t);
// A struct at least this large holds the precision; a smaller one (an
// older caller's) gets the default.
constexpr uint64_t kPrecisionOptionsSize = offsetof(vlrOptions, precision) + sizeof(int32_t);
constexpr uint64_t kKnownOptionsSize = sizeof(vlrOptions);
constexpr uint64_t kLargestOptionsSize = 4096;
// Memory given to a struct whose size field says more: a call must refuse
// such a struct without reading it.
constexpr size_t kLongestOptionsMemory = 8192;

// Source pixels the reference may visit for one call (times the channels):
// every pixel is checked when that allows, else a sample of at least
// kFewestChecked with the corners.
constexpr int64_t kReferenceVisits = int64_t{1} << 19;
constexpr int64_t kFewestChecked = 16;

// Bands of the choice byte pick a size class: 0xD0 to 0xDF give 4088 to 4103, straddling the
// largest size taken (0xD8 gives exactly 4096, 0xD9 gives 4097). Any choice below 0xB0, 176 of
// 256, gives exactly this library's struct.
uint64_t SizeOf(uint8_t choice, uint64_t raw)
{
    if (choice >= 0xF0) {
        return raw;
    }
    if (choice >= 0xE0) {  // too small: part of the first fields, or less
        // The result is 0 to kFirstOptionsSize - 1, which OptionsKnown always refuses.
        return raw % kFirstOptionsSize;
    }
    if (choice >= 0xD0) {  // around the largest taken
        return kLargestOptionsSize - 8 + (choice - 0xD0);
    }
    if (choice >= 0xC0) {  // an older caller's struct: the first fields, not all
        // The result is kFirstOptionsSize to kKnownOptionsSize - 1, so the struct may end before
        // the precision field.
        return kFirstOptionsSize + raw % (kKnownOptionsSize - kFirstOptionsSize);
    }
    if (choice >= 0xB0) {  // a newer caller's larger struct
        return kKnownOptionsSize + 1 + raw % 64;
    }
    return kKnownOptionsSize;
}

// choice is 0 to 63: below 48 one of the two precisions (0 the default),
// else a value no precision has.
int32_t PrecisionOf(uint8_t choice)
{
    static constexpr int32_t kUnknown[] = {2, -1, INT32_MIN, INT32_MAX, 3, 256, -2, 0x10001};
    // Below 48 the result alternates 0 and 1; from 48 the choice indexes the table modulo 8, e.g.
    // 50 gives kUnknown[2], INT32_MIN.
    return choice < 48 ? int32_t(choice % 2) : kUnknown[choice % std::size(kUnknown)];
}

// The precision a call takes: the caller's where its struct holds the field.
int32_t EffectivePrecision(const OptionsArgs &options)
{
    // A null pointer, or a struct too short to reach the precision field, gets exact whatever
    // options.precision holds; OptionsMemory leaves such a field out of memory as well.
    return options.present && options.size >= kPrecisionOptionsSize ? options.precision
                                                                    : VLR_PRECISION_EXACT;
}

// Both the choice byte and the raw value are always consumed, so later fields sit at the same
// input offset whichever branch is taken.
int32_t Choose(FuzzInput &in, int32_t known)
{
    const uint8_t choice = in.U8();
    const int32_t raw = in.I32();
    return choice >= 0xF0 ? raw : int32_t(choice % known);
}

// 0 marks an unknown layout; ExpectedFormatStatus and PixelBytesOf rely on that.
int32_t ChannelsOf(int32_t layout)
{
    switch (layout) {
    case VLR_GREY:
        return 1;
    case VLR_GREY_ALPHA:
        return 2;
    case VLR_RGB:
        return 3;
    case VLR_RGBA:
    case VLR_RGBX:
        return 4;
    default:
        return 0;
    }
}

int32_t SampleBytesOf(int32_t channelType)
{
    switch (channelType) {
    case VLR_UINT8:
        return 1;
    case VLR_UINT16:
        return 2;
    case VLR_FLOAT32:
        return 4;
    default:
        return 0;
    }
}

// A null options pointer is valid and means the defaults.
bool OptionsKnown(const OptionsArgs &options)
{
    if (!options.present) {
        return true;
    }
    if (options.size < kFirstOptionsSize || options.size > kLargestOptionsSize) {
        return false;
    }
    // The tail byte only lands in memory when the size passes the known fields (see
    // OptionsMemory), so a nonzero tailValue is the only way those extra bytes can be nonzero.
    if (options.size > kKnownOptionsSize && options.tailValue != 0) {
        return false;
    }
    const int32_t precision = EffectivePrecision(options);
    // Each field must lie in its constant range; threads is not checked here.
    return options.alpha >= VLR_ALPHA_STRAIGHT && options.alpha <= VLR_ALPHA_WEIGHTED &&
           options.transfer >= VLR_TRANSFER_LINEAR && options.transfer <= VLR_TRANSFER_SRGB &&
           options.rounding >= VLR_ROUND_DOWN && options.rounding <= VLR_ROUND_NEAREST &&
           (precision == VLR_PRECISION_EXACT || precision == VLR_PRECISION_FIXED256);
}

// ---- Samples ----------------------------------------------------------------

const uint32_t kEdge8[] = {0, 1, 127, 128, 254, 255};
const uint32_t kEdge16[] = {0, 1, 255, 256, 32767, 32768, 65534, 65535};
const uint32_t kEdgeFloatBits[] = {
    0x00000000,  // +0
    0x80000000,  // -0
    0x3F800000,  // 1
    0xBF800000,  // -1
    0x3F000000,  // 0.5
    0x7FC00000,  // NaN
    0xFFC00001,  // NaN, negative, with a payload
    0x7F800001,  // signalling NaN
    0x7F800000,  // +infinity
    0xFF800000,  // -infinity
    0x7F7FFFFF,  // the largest float
    0xFF7FFFFF,  // the most negative
    0x00800000,  // the smallest normal
    0x00000001,  // the smallest subnormal
    0x40400000,  // 3
    0x3DCCCCCD,  // 0.1
};

template <size_t N>
uint32_t Pick(const uint32_t (&values)[N], SplitMix &rng)
{
    return values[rng.Next() % N];
}

// Sample k starts at k times the sample size; memcpy avoids unaligned stores, and the integer
// types keep only the low 8 or 16 bits.
void StoreSample(uint8_t *pixel, int32_t k, ChannelType type, uint32_t bits)
{
    switch (type) {
    case ChannelType::UInt8:
        pixel[k] = uint8_t(bits);
        break;
    case ChannelType::UInt16: {
        const auto value = uint16_t(bits);
        std::memcpy(pixel + 2 * k, &value, sizeof value);
        break;
    }
    case ChannelType::Float32:
        std::memcpy(pixel + 4 * k, &bits, sizeof bits);
        break;
    }
}

uint32_t EdgeSample(ChannelType type, SplitMix &rng)
{
    switch (type) {
    case ChannelType::UInt8:
        return Pick(kEdge8, rng);
    case ChannelType::UInt16:
        return Pick(kEdge16, rng);
    case ChannelType::Float32:
        return Pick(kEdgeFloatBits, rng);
    }
    // Reached only for a type value outside the enum.
    return 0;
}

uint32_t AnySample(ChannelType type, SplitMix &rng)
{
    const uint32_t bits = rng.Word();
    if (type != ChannelType::Float32) {
        return bits;
    }
    // Any bits make mostly huge or tiny floats; keep half of them in the
    // range where sums of a few neighbours round in interesting ways.
    if (bits & 1) {
        // bits >> 8 is at most 0xFFFFFF, so the quotient is 0 to 2.999; e.g. bits 0x00012301 gives
        // 291, so 0.291.
        const float value = float(int32_t(bits >> 8) % 3000) / 1000.0f;
        uint32_t out;
        std::memcpy(&out, &value, sizeof out);
        return out;
    }
    return bits;
}

std::string SampleText(const uint8_t *pixel, int32_t k, ChannelType type)
{
    char text[48];
    switch (type) {
    case ChannelType::UInt8:
        std::snprintf(text, sizeof text, "%u", unsigned(pixel[k]));
        break;
    case ChannelType::UInt16: {
        uint16_t value;
        std::memcpy(&value, pixel + 2 * k, sizeof value);
        std::snprintf(text, sizeof text, "%u", unsigned(value));
        break;
    }
    case ChannelType::Float32: {
        float value;
        uint32_t bits;
        std::memcpy(&value, pixel + 4 * k, sizeof value);
        std::memcpy(&bits, pixel + 4 * k, sizeof bits);
        // The hex bits are printed too, so NaN payloads and -0 show, which %g alone would hide.
        std::snprintf(text, sizeof text, "%.9g (%08" PRIx32 ")", double(value), bits);
        break;
    }
    }
    return text;
}

[[noreturn]] void ReportPixel(const char *what, const kernel::ConstImageBytes &src,
                              const kernel::ConstImageBytes &dst, const kernel::PixelFormat &format,
                              const kernel::AveragingRules &rules, int64_t x, int64_t y,
                              const uint8_t *expected, const uint8_t *actual)
{
    std::string values;
    for (int32_t k = 0; k < kernel::StoredChannels(format.layout); ++k) {
        values += "\n  channel " + std::to_string(k) + ": expected " +
                  SampleText(expected, k, format.type) + ", got " +
                  SampleText(actual, k, format.type);
    }
    FuzzFail("%s: pixel %" PRId64 ",%" PRId64 " of %dx%d -> %dx%d, %s:%s", what, x, y, src.width,
             src.height, dst.width, dst.height, Describe(format, rules).c_str(), values.c_str());
}

}  // namespace

// ---- Reading ----------------------------------------------------------------

int32_t ReadExtent(FuzzInput &in)
{
    // Both bytes are always read. Under 0xC0 the extent is 0 to 1023, up to 0xEF it is 0 to 65535,
    // and only raw values can be negative; the unsigned cast makes raw -1 give 1023, not a
    // negative remainder.
    const uint8_t choice = in.U8();
    const int32_t raw = in.I32();
    if (choice >= 0xF0) {
        return raw;
    }
    return int32_t(uint32_t(raw) % (choice >= 0xC0 ? 65536u : 1024u));
}

int32_t ReadChannelType(FuzzInput &in)
{
    return Choose(in, 3);
}

int32_t ReadLayout(FuzzInput &in)
{
    const uint8_t choice = in.U8();
    const int32_t raw = in.I32();
    // Layouts come out 1 to 5, which is why FormatOf subtracts 1.
    return choice >= 0xF0 ? raw : int32_t(1 + choice % 5);
}

OptionsArgs ReadOptions(FuzzInput &in)
{
    OptionsArgs options;
    // The low two bits decide presence (three values of four give a struct) and the high six give
    // PrecisionOf its 0 to 63; e.g. 0x05 is present with precision choice 1.
    const uint8_t presentAndPrecision = in.U8();
    options.present = presentAndPrecision % 4 != 0;
    options.precision = PrecisionOf(uint8_t(presentAndPrecision >> 2));
    const uint8_t sizeChoice = in.U8();
    options.size = SizeOf(sizeChoice, in.U64());
    options.alpha = Choose(in, 3);
    options.transfer = Choose(in, 2);
    options.rounding = Choose(in, 2);
    // The byte is read as signed, so threads runs -128 to 127.
    options.threads = int8_t(in.U8());
    options.tailOffset = in.U16();
    options.tailValue = in.U8();
    return options;
}

OptionsMemory::OptionsMemory(const OptionsArgs &args)
{
    // With no struct, length_ stays 0 and bytes_ null, so Pointer gives null and Unchanged holds.
    if (!args.present) {
        return;
    }
    // The size field itself is always there.
    length_ = size_t(std::clamp<uint64_t>(args.size, sizeof(size_t), kLongestOptionsMemory));
    bytes_.reset(new uint8_t[length_]());
    const size_t size = size_t(args.size);
    std::memcpy(bytes_.get(), &size, sizeof size);
    // The fields the caller's struct reaches.
    const struct {
        size_t offset;
        int32_t value;
    } fields[] = {{offsetof(vlrOptions, alpha), args.alpha},
                  {offsetof(vlrOptions, transfer), args.transfer},
                  {offsetof(vlrOptions, rounding), args.rounding},
                  {offsetof(vlrOptions, threads), args.threads},
                  {offsetof(vlrOptions, precision), args.precision}};
    for (const auto &field : fields) {
        // A field is written only if it fits whole, so a struct that ends early holds only the
        // leading fields, as an older caller's would.
        if (field.offset + sizeof(int32_t) <= length_) {
            std::memcpy(bytes_.get() + field.offset, &field.value, sizeof(int32_t));
        }
    }
    // The tail byte falls in [kKnownOptionsSize, size): e.g. size known + 4 and tailOffset 10 put
    // it at known + 2.
    if (args.tailValue != 0 && args.size > kKnownOptionsSize && args.size <= length_) {
        bytes_[kKnownOptionsSize + args.tailOffset % (args.size - kKnownOptionsSize)] =
            args.tailValue;
    }
    // The snapshot is taken after every write, so Unchanged compares against exactly what the call
    // was given.
    before_.assign(bytes_.get(), bytes_.get() + length_);
}

const vlrOptions *OptionsMemory::Pointer() const
{
    return reinterpret_cast<const vlrOptions *>(bytes_.get());
}

bool OptionsMemory::Unchanged() const
{
    return length_ == 0 || std::memcmp(bytes_.get(), before_.data(), length_) == 0;
}

// ---- The documented checks --------------------------------------------------

int32_t PixelBytesOf(int32_t channelType, int32_t layout)
{
    // Either unknown value gives a factor of 0 and so a result of 0.
    return SampleBytesOf(channelType) * ChannelsOf(layout);
}

int ExpectedFormatStatus(int32_t srcType, int32_t srcLayout, int32_t dstType, int32_t dstLayout,
                         const OptionsArgs &options)
{
    // Bad-layout conditions are tested first, so an input failing both checks expects
    // VLR_BAD_LAYOUT; differing source and destination types or layouts count as bad layout.
    if (SampleBytesOf(srcType) == 0 || ChannelsOf(srcLayout) == 0 || SampleBytesOf(dstType) == 0 ||
        ChannelsOf(dstLayout) == 0 || srcType != dstType || srcLayout != dstLayout ||
        !OptionsKnown(options)) {
        return VLR_BAD_LAYOUT;
    }
    // With no struct, alpha is straight and transfer linear, so only the RGBX rule can make such a
    // call unsupported.
    const int32_t alpha = options.present ? options.alpha : VLR_ALPHA_STRAIGHT;
    const int32_t transfer = options.present ? options.transfer : VLR_TRANSFER_LINEAR;
    const bool hasAlpha = srcLayout == VLR_GREY_ALPHA || srcLayout == VLR_RGBA;
    if ((srcLayout == VLR_RGBX && srcType != VLR_UINT8) ||
        (alpha != VLR_ALPHA_STRAIGHT && !hasAlpha) ||
        (transfer == VLR_TRANSFER_SRGB &&
         (srcType == VLR_FLOAT32 || alpha == VLR_ALPHA_PREMULTIPLIED))) {
        return VLR_UNSUPPORTED;
    }
    return VLR_OK;
}

kernel::PixelFormat FormatOf(int32_t channelType, int32_t layout)
{
    static constexpr ChannelType kTypes[] = {ChannelType::UInt8, ChannelType::UInt16,
                                             ChannelType::Float32};
    static constexpr Layout kLayouts[] = {Layout::Grey, Layout::GreyAlpha, Layout::Rgb,
                                          Layout::Rgba, Layout::Rgbx};
    // The tables are indexed without bounds checks, so this is only for values that passed
    // ExpectedFormatStatus.
    return {kTypes[channelType], kLayouts[layout - 1]};
}

kernel::AveragingRules RulesOf(const OptionsArgs &options)
{
    // The library's default is exact; the kernel's is the 1/256 rule.
    const kernel::Precision precision = EffectivePrecision(options) == VLR_PRECISION_FIXED256
                                            ? kernel::Precision::Fixed256
                                            : kernel::Precision::Exact;
    // With no struct, the kernel's default rules are kept except for precision, which takes the
    // library's default.
    if (!options.present) {
        kernel::AveragingRules rules;
        rules.precision = precision;
        return rules;
    }
    static constexpr kernel::AlphaRule kAlpha[] = {
        kernel::AlphaRule::Straight, kernel::AlphaRule::Premultiplied, kernel::AlphaRule::Weighted};
    // options.alpha indexes kAlpha directly, so the options must have passed OptionsKnown.
    return {
        kAlpha[options.alpha],
        options.transfer == VLR_TRANSFER_SRGB ? kernel::Transfer::Srgb : kernel::Transfer::Linear,
        options.rounding == VLR_ROUND_NEAREST ? kernel::Rounding::Nearest : kernel::Rounding::Down,
        precision};
}

std::string Describe(const kernel::PixelFormat &format, const kernel::AveragingRules &rules)
{
    static const char *const kTypes[] = {"uint8", "uint16", "float32"};
    static const char *const kLayouts[] = {"grey", "grey+alpha", "RGB", "RGBA", "RGBX"};
    static const char *const kAlpha[] = {"straight", "premultiplied", "weighted"};
    return std::string(kLayouts[int(format.layout)]) + " " + kTypes[int(format.type)] + ", " +
           kAlpha[int(rules.alpha)] +
           (rules.transfer == kernel::Transfer::Srgb ? " sRGB" : " linear") +
           (rules.rounding == kernel::Rounding::Nearest ? " nearest" : " down") +
           (rules.precision == kernel::Precision::Exact ? ", exact" : ", 1/256");
}

// ---- Pixels -----------------------------------------------------------------

void FillPixels(uint8_t *first, ptrdiff_t stride, int32_t width, int32_t height,
                const kernel::PixelFormat &format, uint8_t style, SplitMix &rng)
{
    const int32_t stored = kernel::StoredChannels(format.layout);
    // When the layout has alpha it is the last stored channel; otherwise -1 matches no k, and
    // style 3 behaves as style 0.
    const int32_t alpha = kernel::HasAlpha(format.layout) ? stored - 1 : -1;
    const int32_t pixelBytes = kernel::BytesPerPixel(format);
    // Reducing style modulo 4 makes every input byte a valid style.
    style %= 4;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // Only the pixel bytes of each row are written, so the padding up to stride is left as
            // it was.
            uint8_t *pixel = first + ptrdiff_t(y) * stride + ptrdiff_t(x) * pixelBytes;
            for (int32_t k = 0; k < stored; ++k) {
                uint32_t bits = 0;
                // The coin flip draws from rng only in style 1, because || stops after style == 2
                // and && stops when style is not 1.
                if (style == 2 || (style == 1 && (rng.Next() & 1) != 0)) {
                    bits = EdgeSample(format.type, rng);
                } else if (style == 3 && k == alpha && rng.Next() % 8 != 0) {
                    bits = 0;
                } else {
                    bits = AnySample(format.type, rng);
                }
                StoreSample(pixel, k, format.type, bits);
            }
        }
    }
}

bool PixelsMatch(const uint8_t *expected, const uint8_t *actual, const kernel::PixelFormat &format)
{
    const int32_t pixelBytes = kernel::BytesPerPixel(format);
    // Integer samples must match byte for byte; only floats go on to the per-sample test.
    if (std::memcmp(expected, actual, size_t(pixelBytes)) == 0) {
        return true;
    }
    if (format.type != ChannelType::Float32) {
        return false;
    }
    // A 4-byte sample may differ only when both values are NaN, so +0 against -0 is still a
    // mismatch.
    for (int32_t offset = 0; offset < pixelBytes; offset += 4) {
        float e, a;
        std::memcpy(&e, expected + offset, sizeof e);
        std::memcpy(&a, actual + offset, sizeof a);
        if (std::memcmp(expected + offset, actual + offset, 4) != 0 &&
            !(std::isnan(e) && std::isnan(a))) {
            return false;
        }
    }
    return true;
}

void CheckAgainstReference(const kernel::ConstImageBytes &src,
                           const kernel::ConstImageBytes &actual, const kernel::PixelFormat &format,
                           const kernel::AveragingRules &rules, SplitMix &rng)
{
    const int32_t pixelBytes = kernel::BytesPerPixel(format);
    // 64-bit widths keep the offsets and products below from overflowing; wD and hD divide
    // perCell, so the result must not be empty.
    const int64_t wD = actual.width, hD = actual.height;
    const auto pixelOf = [&](int64_t x, int64_t y) {
        return actual.bytes + y * actual.stride + x * pixelBytes;
    };
    // A cell covers about this many source pixels (and its edges' neighbours).
    const int64_t perCell =
        (src.width / wD + 2) * (src.height / hD + 2) * kernel::AveragedChannels(format.layout);
    const int64_t cells = wD * hD;
    const int64_t checks = std::max(kFewestChecked, kReferenceVisits / perCell);
    // 16 bytes fit the largest pixel, four float32 samples.
    uint8_t expected[16];

    // The whole reference is computed once into a packed buffer whose stride is wD * pixelBytes.
    if (cells <= checks) {
        std::vector<uint8_t> whole(size_t(cells * pixelBytes));
        kernel::AverageCellByCell(src,
                                  kernel::ImageBytes{whole.data(), ptrdiff_t(wD * pixelBytes),
                                                     actual.width, actual.height},
                                  format, rules);
        for (int64_t y = 0; y < hD; ++y) {
            for (int64_t x = 0; x < wD; ++x) {
                const uint8_t *reference = whole.data() + (y * wD + x) * pixelBytes;
                if (!PixelsMatch(reference, pixelOf(x, y), format)) {
                    ReportPixel("not the reference's pixel", src, actual, format, rules, x, y,
                                reference, pixelOf(x, y));
                }
            }
        }
        return;
    }
    // The corners, then a sample.
    const auto check = [&](int64_t x, int64_t y) {
        kernel::AverageOneCell(src, wD, hD, format, rules, x, y, expected);
        if (!PixelsMatch(expected, pixelOf(x, y), format)) {
            ReportPixel("not the reference's pixel", src, actual, format, rules, x, y, expected,
                        pixelOf(x, y));
        }
    };
    // The four corners count as the first four checks, which is why the loop starts at 4; in a
    // one-pixel-wide or one-pixel-tall image they repeat.
    check(0, 0);
    check(wD - 1, 0);
    check(0, hD - 1);
    check(wD - 1, hD - 1);
    for (int64_t n = 4; n < checks; ++n) {
        const uint64_t r = rng.Next();
        // One draw per check: the high 32 bits choose x and the low 32 bits choose y.
        check(int64_t((r >> 32) % uint64_t(wD)), int64_t(uint32_t(r) % uint64_t(hD)));
    }
}

}  // namespace velorin::test
