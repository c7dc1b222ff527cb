// Arguments the library refuses: each with the status it must give, the
// order in which the checks are made when several fail, and the
// destination left exactly as it was.
#include <gtest/gtest.h>

#include <velorin/scale.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <string>

#include "c_boundary.h"
#include "support.h"

namespace {

using velorin::test::Pixels;
using velorin::test::Placed;

// The shape every table case starts from: 5 pixels of 4 bytes make a 20-byte row, so a stride of
// 19 is one byte short and a stride of 20 holds a row exactly.
constexpr int32_t kWidth = 5, kHeight = 4, kBytes = 4;

// Every argument of one call, starting from a valid one: a 5 x 4 source
// scaled onto a 5 x 4 destination, 4 bytes a pixel, rows padded.
struct Call {
    const void *src;
    ptrdiff_t srcStride;
    int32_t srcWidth, srcHeight;
    void *dst;
    ptrdiff_t dstStride;
    int32_t dstWidth, dstHeight;
    int32_t bytesPerPixel;
    // Kept as a plain int, not the library's enum, so the table can hand in rules the library does
    // not know, such as 2, -1 and 7.
    int fourth;
    int32_t threads;
};

// Each Images draws all its bytes from the generator it is given, so two made from generators
// seeded alike hold the same source and destination bytes.
struct Images {
    Placed src;
    Placed dst;

    // Members are built in declaration order, so the source's random pixels are drawn before the
    // destination is placed; swapping the members would change every image.
    explicit Images(std::mt19937 &rng)
        : src(velorin::test::RandomPixels(rng, kWidth, kHeight, kBytes), 4, 0, rng),
          dst(kWidth, kHeight, kBytes, 4, 0, rng)
    {
    }

    // Every field is valid: the strides are those of the placed images, both extents are kWidth x
    // kHeight, the fourth byte is zeroed and one thread is asked for.
    Call Valid()
    {
        return {src.First(), src.Stride(),    kWidth, kHeight,
                dst.First(), dst.Stride(),    kWidth, kHeight,
                kBytes,      VLR_FOURTH_ZERO, 1};
    }
    // Bytes the destination spans: all rows but the last whole strides.
    ptrdiff_t DstSpan() const { return dst.Stride() * (kHeight - 1) + kWidth * kBytes; }
};

vlrStatus CallFromC(const Call &c)
{
    // Passes every field through the c_boundary.h helper, in the order the fields are declared.
    return ScaleFromC(c.src, c.srcStride, c.srcWidth, c.srcHeight, c.dst, c.dstStride, c.dstWidth,
                      c.dstHeight, c.bytesPerPixel, c.fourth, c.threads);
}

// A table entry: its name also names the test, spoil turns a valid call into a bad one and may aim
// pointers into the images, and expected is the only status the call may give.
struct BadCase {
    const char *name;
    std::function<void(Call &, Images &)> spoil;
    vlrStatus expected;
};

// An address near the top of the address space: nothing the library may
// read, and a span from it wraps past the end.
const void *NearTheEnd()
{
    // Any span of more than 8 bytes from here wraps past the end; the 5 x 4 source spans far more.
    return reinterpret_cast<const void *>(UINTPTR_MAX - 8);
}

const std::vector<BadCase> &BadCases()
{
    // Built once. The groups follow the order in which the library checks: null pointers, extents,
    // layout, strides, sizes, overlap. Each case that spoils two arguments expects the status of
    // the check made first.
    static const std::vector<BadCase> cases{
        // Null pointers, checked before everything else.
        {"null source", [](Call &c, Images &) { c.src = nullptr; }, VLR_NULL_POINTER},
        {"null destination", [](Call &c, Images &) { c.dst = nullptr; }, VLR_NULL_POINTER},
        {"null source and zero width, bad layout",
         [](Call &c, Images &) {
             // A null pointer is reported even when the extent and the layout are also wrong.
             c.src = nullptr;
             c.srcWidth = 0;
             c.bytesPerPixel = 2;
         },
         VLR_NULL_POINTER},

        // Extents.
        {"source width 0", [](Call &c, Images &) { c.srcWidth = 0; }, VLR_BAD_EXTENT},
        {"source height negative", [](Call &c, Images &) { c.srcHeight = -1; }, VLR_BAD_EXTENT},
        {"destination width most negative", [](Call &c, Images &) { c.dstWidth = INT32_MIN; },
         VLR_BAD_EXTENT},
        {"destination height 0", [](Call &c, Images &) { c.dstHeight = 0; }, VLR_BAD_EXTENT},
        {"zero extent before bad layout and stride",
         [](Call &c, Images &) {
             // The zero extent wins over both the 0 bytes a pixel and the negative stride.
             c.dstHeight = 0;
             c.bytesPerPixel = 0;
             c.srcStride = -1;
         },
         VLR_BAD_EXTENT},

        // Layout.
        {"0 bytes a pixel", [](Call &c, Images &) { c.bytesPerPixel = 0; }, VLR_BAD_LAYOUT},
        {"2 bytes a pixel", [](Call &c, Images &) { c.bytesPerPixel = 2; }, VLR_BAD_LAYOUT},
        {"5 bytes a pixel", [](Call &c, Images &) { c.bytesPerPixel = 5; }, VLR_BAD_LAYOUT},
        {"-4 bytes a pixel", [](Call &c, Images &) { c.bytesPerPixel = -4; }, VLR_BAD_LAYOUT},
        {"fourth-byte rule 2", [](Call &c, Images &) { c.fourth = 2; }, VLR_BAD_LAYOUT},
        {"fourth-byte rule -1", [](Call &c, Images &) { c.fourth = -1; }, VLR_BAD_LAYOUT},
        {"unknown fourth-byte rule with 1 byte a pixel",
         [](Call &c, Images &) {
             // The fourth-byte rule is checked even though a 1-byte pixel has no fourth byte.
             c.bytesPerPixel = 1;
             c.fourth = 7;
         },
         VLR_BAD_LAYOUT},
        {"bad layout before bad stride",
         [](Call &c, Images &) {
             // 8 bytes a pixel is refused before the 1-byte stride is looked at.
             c.bytesPerPixel = 8;
             c.dstStride = 1;
         },
         VLR_BAD_LAYOUT},

        // Strides.
        {"source stride one byte short",
         [](Call &c, Images &) { c.srcStride = kWidth * kBytes - 1; }, VLR_BAD_STRIDE},
        {"destination stride one byte short",
         [](Call &c, Images &) { c.dstStride = kWidth * kBytes - 1; }, VLR_BAD_STRIDE},
        {"source stride 0", [](Call &c, Images &) { c.srcStride = 0; }, VLR_BAD_STRIDE},
        {"negative source stride of a whole row",
         [](Call &c, Images &) { c.srcStride = -ptrdiff_t(kWidth * kBytes); }, VLR_BAD_STRIDE},
        {"most negative destination stride", [](Call &c, Images &) { c.dstStride = PTRDIFF_MIN; },
         VLR_BAD_STRIDE},
        {"stride short for 1 byte a pixel",
         [](Call &c, Images &) {
             // The shortest stride follows the pixel size: 5 pixels of 1 byte need 5 bytes a row,
             // and 4 is one short.
             c.bytesPerPixel = 1;
             c.srcStride = kWidth - 1;
         },
         VLR_BAD_STRIDE},
        {"short stride before overflowing stride",
         [](Call &c, Images &) {
             // The short destination stride is reported, not the source stride that would
             // overflow, so strides are checked against a row before any size is summed.
             c.srcStride = PTRDIFF_MAX;
             c.dstStride = 3;
         },
         VLR_BAD_STRIDE},

        // Sizes past the address space.
        {"source stride that overflows over two rows",
         [](Call &c, Images &) { c.srcStride = PTRDIFF_MAX; }, VLR_SIZE_OVERFLOW},
        {"destination stride times rows overflows",
         [](Call &c, Images &) {
             // Three whole strides of PTRDIFF_MAX / 2 each, plus a row, exceed PTRDIFF_MAX.
             c.dstStride = PTRDIFF_MAX / 2;
             c.dstHeight = 4;
         },
         VLR_SIZE_OVERFLOW},
        {"huge source width and height, stride one row",
         [](Call &c, Images &) {
             // As wide as a row's bytes can be said in a stride: every
             // int32_t on 64-bit systems, a quarter of them on 32-bit ones.
             c.srcWidth = int32_t(std::min<int64_t>(INT32_MAX, PTRDIFF_MAX / 4));
             // Each row fits in the stride, but INT32_MAX - 1 strides plus a row cannot be held in
             // a ptrdiff_t.
             c.srcHeight = INT32_MAX;
             c.srcStride = ptrdiff_t(c.srcWidth) * 4;
         },
         VLR_SIZE_OVERFLOW},
        {"source that runs past the end of the address space",
         [](Call &c, Images &) { c.src = NearTheEnd(); }, VLR_SIZE_OVERFLOW},
        {"overflow before overlap",
         [](Call &c, Images &i) {
             // The source begins at the destination, but the size check comes first and its
             // overflow is reported rather than the overlap.
             c.src = i.dst.First();
             c.srcStride = PTRDIFF_MAX;
         },
         VLR_SIZE_OVERFLOW},

        // Overlap.
        {"source is the destination",
         [](Call &c, Images &i) {
             // Same address and same stride: the two images are one.
             c.src = i.dst.First();
             c.srcStride = c.dstStride;
         },
         VLR_OVERLAP},
        {"source starts at the destination's last byte",
         [](Call &c, Images &i) { c.src = i.dst.First() + i.DstSpan() - 1; }, VLR_OVERLAP},
        {"source ends at the destination's first byte",
         [](Call &c, Images &i) {
             // Formed as an integer: the address lies before the buffer.
             const ptrdiff_t srcSpan = c.srcStride * (kHeight - 1) + kWidth * kBytes;
             // The source spans srcStride * 3 + 20 bytes; starting span - 1 bytes before the
             // destination puts its last byte on the destination's first byte.
             c.src = reinterpret_cast<const void *>(reinterpret_cast<uintptr_t>(i.dst.First()) -
                                                    uintptr_t(srcSpan - 1));
         },
         VLR_OVERLAP},
        {"source in the padding of the destination's first row",
         [](Call &c, Images &i) {
             // Byte 20 of the destination is the first padding byte after its first row; padding
             // between rows lies inside the destination's span, so even this 1 x 1 source overlaps
             // it.
             c.src = i.dst.First() + kWidth * kBytes;
             c.srcWidth = 1;
             c.srcHeight = 1;
         },
         VLR_OVERLAP},
        {"one-pixel source inside the destination",
         [](Call &c, Images &i) {
             // The second pixel of the destination's second row, read as a 1 x 1 image with a
             // stride of one pixel.
             c.src = i.dst.First() + i.dst.Stride() + 4;
             c.srcWidth = 1;
             c.srcHeight = 1;
             c.srcStride = 4;
         },
         VLR_OVERLAP},
    };
    return cases;
}

// Found by GoogleTest through argument-dependent lookup, so a failing case prints its name instead
// of raw bytes.
void PrintTo(const BadCase &c, std::ostream *out)
{
    *out << c.name;
}

class BadArguments : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadArguments, GiveTheirStatusAndLeaveTheDestination)
{
    // Seed 17, the same as in TheValidCallTheTableStartsFromWrites, so both tests see the same
    // bytes.
    std::mt19937 rng(17);
    Images images(rng);
    Call call = images.Valid();
    // The case is applied only after the valid call has taken its pointers and strides from the
    // images.
    GetParam().spoil(call, images);
    const vlrStatus status = CallFromC(call);
    EXPECT_EQ(status, GetParam().expected)
        << "expected " << vlrStatusText(GetParam().expected) << ", got " << vlrStatusText(status);
    // The source is checked as well: a refused call must write to neither image.
    EXPECT_TRUE(images.dst.Untouched());
    EXPECT_TRUE(images.src.Untouched());
}

INSTANTIATE_TEST_SUITE_P(Table, BadArguments, ::testing::ValuesIn(BadCases()),
                         [](const ::testing::TestParamInfo<BadCase> &info) {
                             // Each instance is named after its case through TestName.
                             return velorin::test::TestName(info.param.name);
                         });

// The untouched destination above means something only if the same images
// are written by a valid call.
TEST(BadArguments, TheValidCallTheTableStartsFromWrites)
{
    std::mt19937 rng(17);
    Images images(rng);
    // The expected output of the same valid call, built by the reference model.
    const Pixels expected =
        velorin::test::Reference(images.src.Read(), kWidth, kHeight, VLR_FOURTH_ZERO);
    ASSERT_EQ(CallFromC(images.Valid()), VLR_OK);
    // Without this, a library that never wrote would pass every Untouched check in the table.
    EXPECT_FALSE(images.dst.Untouched());
    EXPECT_EQ(images.dst.Read(), expected);
}

// Images that touch without overlapping are fine: one right after the
// destination's last pixel (where its padding would be, had the last row
// any), one ending right before the destination's first byte.
TEST(Overlap, AdjacentImagesAreNotOverlapping)
{
    std::mt19937 rng(23);
    const Pixels pixels = velorin::test::RandomPixels(rng, kWidth, kHeight, kBytes);
    // Rows of 20 pixel bytes and 4 padding bytes; the span is then 24 * 3 + 20 = 92 bytes.
    const ptrdiff_t stride = kWidth * kBytes + 4;
    const ptrdiff_t span = stride * (kHeight - 1) + kWidth * kBytes;
    const Pixels expected = velorin::test::Reference(pixels, kWidth, kHeight, VLR_FOURTH_AVERAGE);
    for (bool sourceFirst : {false, true}) {
        SCOPED_TRACE(sourceFirst ? "source first" : "destination first");
        // 184 bytes filled with 0xA5. With the source first it takes bytes 0 to 91 and the
        // destination begins at byte 92; otherwise the destination ends at byte 91 and the source
        // begins right after it.
        std::vector<uint8_t> buffer(size_t(2 * span), 0xA5);
        uint8_t *src = buffer.data() + (sourceFirst ? 0 : span);
        uint8_t *dst = buffer.data() + (sourceFirst ? span : 0);
        for (int32_t y = 0; y < kHeight; ++y) {
            std::copy_n(pixels.At(0, y), kWidth * kBytes, src + y * stride);
        }
        const std::vector<uint8_t> before = buffer;
        ASSERT_EQ(vlrScaleImage(src, stride, kWidth, kHeight, dst, stride, kWidth, kHeight, kBytes,
                                VLR_FOURTH_AVERAGE, 1),
                  VLR_OK);
        // Gathered row by row, leaving out the padding, so only the 20 pixel bytes of each row are
        // compared.
        Pixels actual{kWidth, kHeight, kBytes, {}};
        for (int32_t y = 0; y < kHeight; ++y) {
            actual.bytes.insert(actual.bytes.end(), dst + y * stride,
                                dst + y * stride + kWidth * kBytes);
        }
        EXPECT_EQ(actual, expected) << velorin::test::DescribeDifference(expected, actual);
        // The source and the destination's padding are as they were.
        for (ptrdiff_t i = 0; i < ptrdiff_t(buffer.size()); ++i) {
            const ptrdiff_t inDst = buffer.data() + i - dst;
            // A destination pixel byte lies within the span, in the first 20 bytes of its row; for
            // example inDst 20 to 23 is padding and must keep 0xA5.
            const bool dstPixel = inDst >= 0 && inDst < span && inDst % stride < kWidth * kBytes;
            if (!dstPixel) {
                ASSERT_EQ(buffer[size_t(i)], before[size_t(i)]) << "byte " << i;
            }
        }
    }
}

// ---- vlrScale ----------------------------------------------------------

// Every argument of one vlrScale call, from a valid one: 5 x 4 16-bit RGBA
// onto 5 x 4, rows padded, weighted by alpha in sRGB, to nearest.
struct FormatCall {
    // The images and options are always built; the three flags pass null in their place, so the
    // table can ask for a null pointer without losing the other fields.
    vlrImage src;
    vlrImage dst;
    vlrOptions options;
    bool nullSrc = false, nullDst = false, nullOptions = false;
};

// Four 16-bit channels.
constexpr int32_t kPixelBytes16 = 8;

// The same source and destination bytes each time one is made.
struct FormatImages {
    // Declared first, so it is seeded before src and dst draw from it; every FormatImages
    // therefore starts from seed 19 and holds the same bytes.
    std::mt19937 rng{19};
    Placed src;
    Placed dst;

    FormatImages()
        : src(velorin::test::RandomPixels(rng, kWidth, kHeight, kPixelBytes16), 6, 0, rng),
          dst(kWidth, kHeight, kPixelBytes16, 2, 0, rng)
    {
    }
    FormatCall Valid()
    {
        // Starts from the header's defaults and then sets the alpha, transfer and rounding rules
        // the valid call uses.
        FormatCall call{{src.First(), src.Stride(), kWidth, kHeight, VLR_UINT16, VLR_RGBA},
                        {dst.First(), dst.Stride(), kWidth, kHeight, VLR_UINT16, VLR_RGBA},
                        VLR_OPTIONS_INIT};
        call.options.alpha = VLR_ALPHA_WEIGHTED;
        call.options.transfer = VLR_TRANSFER_SRGB;
        call.options.rounding = VLR_ROUND_NEAREST;
        return call;
    }
};

vlrStatus CallScale(const FormatCall &c)
{
    return vlrScale(c.nullSrc ? nullptr : &c.src, c.nullDst ? nullptr : &c.dst,
                    c.nullOptions ? nullptr : &c.options);
}

// A caller compiled against a later header: options with one more field.
struct LaterOptions {
    // The known fields come first, so a pointer to them points at the whole struct, and the size
    // the caller sets says how much follows.
    vlrOptions known;
    int32_t added;
};

struct FormatBadCase {
    const char *name;
    std::function<void(FormatCall &, FormatImages &)> spoil;
    vlrStatus expected;
};

const std::vector<FormatBadCase> &FormatBadCases()
{
    static const std::vector<FormatBadCase> cases{
        {"null source image", [](FormatCall &c, FormatImages &) { c.nullSrc = true; },
         VLR_NULL_POINTER},
        {"null destination image", [](FormatCall &c, FormatImages &) { c.nullDst = true; },
         VLR_NULL_POINTER},
        {"null source pixels", [](FormatCall &c, FormatImages &) { c.src.pixels = nullptr; },
         VLR_NULL_POINTER},
        {"null destination pixels", [](FormatCall &c, FormatImages &) { c.dst.pixels = nullptr; },
         VLR_NULL_POINTER},
        {"null pixels before zero width and a bad type",
         [](FormatCall &c, FormatImages &) {
             // The null destination is reported before the zero width and channel type 9.
             c.dst.pixels = nullptr;
             c.src.width = 0;
             c.src.channelType = 9;
         },
         VLR_NULL_POINTER},

        {"source width 0", [](FormatCall &c, FormatImages &) { c.src.width = 0; }, VLR_BAD_EXTENT},
        {"destination height most negative",
         [](FormatCall &c, FormatImages &) { c.dst.height = INT32_MIN; }, VLR_BAD_EXTENT},
        {"extent before unknown option",
         [](FormatCall &c, FormatImages &) {
             // A bad extent wins over an unknown alpha rule.
             c.dst.width = -1;
             c.options.alpha = 17;
         },
         VLR_BAD_EXTENT},

        {"channel type 3", [](FormatCall &c, FormatImages &) { c.src.channelType = 3; },
         VLR_BAD_LAYOUT},
        {"channel type -1 on the destination",
         [](FormatCall &c, FormatImages &) { c.dst.channelType = -1; }, VLR_BAD_LAYOUT},
        {"channel type most negative",
         [](FormatCall &c, FormatImages &) { c.src.channelType = INT32_MIN; }, VLR_BAD_LAYOUT},
        {"layout 0", [](FormatCall &c, FormatImages &) { c.src.layout = 0; }, VLR_BAD_LAYOUT},
        {"layout 6", [](FormatCall &c, FormatImages &) { c.dst.layout = 6; }, VLR_BAD_LAYOUT},
        {"types differ", [](FormatCall &c, FormatImages &) { c.dst.channelType = VLR_UINT8; },
         VLR_BAD_LAYOUT},
        {"layouts differ", [](FormatCall &c, FormatImages &) { c.dst.layout = VLR_RGB; },
         VLR_BAD_LAYOUT},
        {"alpha rule 3", [](FormatCall &c, FormatImages &) { c.options.alpha = 3; },
         VLR_BAD_LAYOUT},
        {"transfer -1", [](FormatCall &c, FormatImages &) { c.options.transfer = -1; },
         VLR_BAD_LAYOUT},
        {"rounding 2", [](FormatCall &c, FormatImages &) { c.options.rounding = 2; },
         VLR_BAD_LAYOUT},
        {"options size 0", [](FormatCall &c, FormatImages &) { c.options.size = 0; },
         VLR_BAD_LAYOUT},
        {"precision 2", [](FormatCall &c, FormatImages &) { c.options.precision = 2; },
         VLR_BAD_LAYOUT},
        {"precision -1", [](FormatCall &c, FormatImages &) { c.options.precision = -1; },
         VLR_BAD_LAYOUT},
        {"precision most negative",
         [](FormatCall &c, FormatImages &) { c.options.precision = INT32_MIN; }, VLR_BAD_LAYOUT},
        {"options size one field short of the first version",
         [](FormatCall &c, FormatImages &) { c.options.size = offsetof(vlrOptions, threads); },
         VLR_BAD_LAYOUT},
        {"options size absurd", [](FormatCall &c, FormatImages &) { c.options.size = SIZE_MAX; },
         VLR_BAD_LAYOUT},
        {"unknown option before unsupported combination",
         [](FormatCall &c, FormatImages &) {
             // An unknown rounding rule is reported before the 16-bit RGBX combination, which on
             // its own gives VLR_UNSUPPORTED.
             c.options.rounding = 5;
             c.src.layout = c.dst.layout = VLR_RGBX;
         },
         VLR_BAD_LAYOUT},

        {"16-bit RGBX",
         [](FormatCall &c, FormatImages &) { c.src.layout = c.dst.layout = VLR_RGBX; },
         VLR_UNSUPPORTED},
        {"float RGBX",
         [](FormatCall &c, FormatImages &) {
             // Linear transfer and straight alpha are set so that only RGBX with floats is left to
             // refuse.
             c.src.layout = c.dst.layout = VLR_RGBX;
             c.src.channelType = c.dst.channelType = VLR_FLOAT32;
             c.options.transfer = VLR_TRANSFER_LINEAR;
             c.options.alpha = VLR_ALPHA_STRAIGHT;
         },
         VLR_UNSUPPORTED},
        {"weighted RGB",
         [](FormatCall &c, FormatImages &) {
             c.src.layout = c.dst.layout = VLR_RGB;
             c.src.width = c.dst.width = 4;  // the strides still hold a row
         },
         VLR_UNSUPPORTED},
        {"premultiplied grey",
         [](FormatCall &c, FormatImages &) {
             c.src.layout = c.dst.layout = VLR_GREY;
             c.options.alpha = VLR_ALPHA_PREMULTIPLIED;
             c.options.transfer = VLR_TRANSFER_LINEAR;
         },
         VLR_UNSUPPORTED},
        {"sRGB floats",
         [](FormatCall &c, FormatImages &) {
             // Two 32-bit float RGBA pixels take 32 bytes, which the 16-bit strides still hold, so
             // nothing but sRGB with floats is left to refuse.
             c.src.channelType = c.dst.channelType = VLR_FLOAT32;
             c.src.width = c.dst.width = 2;
         },
         VLR_UNSUPPORTED},
        {"sRGB premultiplied",
         [](FormatCall &c, FormatImages &) { c.options.alpha = VLR_ALPHA_PREMULTIPLIED; },
         VLR_UNSUPPORTED},
        {"unsupported before a bad stride",
         [](FormatCall &c, FormatImages &) {
             // VLR_UNSUPPORTED is given before the negative stride is looked at.
             c.options.alpha = VLR_ALPHA_PREMULTIPLIED;
             c.src.stride = -1;
         },
         VLR_UNSUPPORTED},

        {"16-bit stride one byte short",
         [](FormatCall &c, FormatImages &) { c.src.stride = kWidth * kPixelBytes16 - 1; },
         VLR_BAD_STRIDE},
        {"stride enough for 8 bits only",
         [](FormatCall &c, FormatImages &) { c.dst.stride = kWidth * 4; }, VLR_BAD_STRIDE},
        {"float stride negative",
         [](FormatCall &c, FormatImages &) {
             // One float RGBA pixel is 16 bytes, so -16 is a whole row held as a negative stride,
             // refused like the 8-bit case above.
             c.src.channelType = c.dst.channelType = VLR_FLOAT32;
             c.options.transfer = VLR_TRANSFER_LINEAR;
             c.src.width = c.dst.width = 1;
             c.dst.stride = -16;
         },
         VLR_BAD_STRIDE},
        {"stride that overflows", [](FormatCall &c, FormatImages &) { c.src.stride = PTRDIFF_MAX; },
         VLR_SIZE_OVERFLOW},
        {"source past the end of the address space",
         [](FormatCall &c, FormatImages &) { c.src.pixels = const_cast<void *>(NearTheEnd()); },
         VLR_SIZE_OVERFLOW},
        {"source is the destination", [](FormatCall &c, FormatImages &) { c.src = c.dst; },
         VLR_OVERLAP},
        {"source starts at the destination's last byte",
         [](FormatCall &c, FormatImages &i) {
             // The destination's last pixel byte: three whole strides plus a 40-byte row, less
             // one.
             c.src.pixels =
                 i.dst.First() + i.dst.Stride() * (kHeight - 1) + kWidth * kPixelBytes16 - 1;
         },
         VLR_OVERLAP},
    };
    return cases;
}

void PrintTo(const FormatBadCase &c, std::ostream *out)
{
    *out << c.name;
}

class ScaleBadArguments : public ::testing::TestWithParam<FormatBadCase> {};

TEST_P(ScaleBadArguments, GiveTheirStatusAndLeaveTheDestination)
{
    FormatImages images;
    FormatCall call = images.Valid();
    GetParam().spoil(call, images);
    // Null flags are turned into null pointers here; the spoiled structs are passed otherwise.
    const vlrStatus status = CallScale(call);
    EXPECT_EQ(status, GetParam().expected)
        << "expected " << vlrStatusText(GetParam().expected) << ", got " << vlrStatusText(status);
    EXPECT_TRUE(images.dst.Untouched());
    EXPECT_TRUE(images.src.Untouched());
}

INSTANTIATE_TEST_SUITE_P(Table, ScaleBadArguments, ::testing::ValuesIn(FormatBadCases()),
                         [](const ::testing::TestParamInfo<FormatBadCase> &info) {
                             return velorin::test::TestName(info.param.name);
                         });

// The call the table starts from writes, with options in every form a
// caller may hand them: null (the defaults), this header's, a later
// header's with its new field at its default; a later field set to
// anything else is refused rather than ignored.
TEST(ScaleBadArguments, OptionsInEveryForm)
{
    FormatImages images;
    const FormatCall valid = images.Valid();
    ASSERT_EQ(CallScale(valid), VLR_OK);
    EXPECT_FALSE(images.dst.Untouched());
    // The output of the plain valid call, against which the later-header form is compared.
    const velorin::test::Pixels expected = images.dst.Read();

    FormatImages again;
    FormatCall later = again.Valid();
    // The added field at 0, its default; the size counts the whole struct, added field included.
    LaterOptions options{later.options, 0};
    options.known.size = sizeof options;
    ASSERT_EQ(vlrScale(&later.src, &later.dst, &options.known), VLR_OK);
    EXPECT_EQ(again.dst.Read(), expected);

    FormatImages refused;
    FormatCall set = refused.Valid();
    // The same call with the added field set to 1 must be refused and write nothing.
    LaterOptions setOptions{set.options, 1};
    setOptions.known.size = sizeof setOptions;
    EXPECT_EQ(vlrScale(&set.src, &set.dst, &setOptions.known), VLR_BAD_LAYOUT);
    EXPECT_TRUE(refused.dst.Untouched());

    FormatImages defaults;
    FormatCall plain = defaults.Valid();
    plain.nullOptions = true;
    ASSERT_EQ(CallScale(plain), VLR_OK);
    FormatImages explicitDefaults;
    FormatCall spelled = explicitDefaults.Valid();
    // Replaces the whole options struct, so the alpha, transfer and rounding that Valid set are
    // back at the header's defaults, the same as passing null.
    spelled.options = VLR_OPTIONS_INIT;
    ASSERT_EQ(CallScale(spelled), VLR_OK);
    EXPECT_EQ(defaults.dst.Read(), explicitDefaults.dst.Read());
}

// The header's initializer works from C: its defaults with rounding to
// nearest are the C++ caller's.
TEST(ScaleBadArguments, OptionsMadeInC)
{
    FormatImages fromC, fromCpp;
    FormatCall c = fromC.Valid(), cpp = fromCpp.Valid();
    // The C++ side rebuilds its options from the header's initializer, dropping the alpha and
    // transfer that Valid set, and asks for rounding to nearest, matching the options the C helper
    // builds.
    cpp.options = VLR_OPTIONS_INIT;
    cpp.options.rounding = VLR_ROUND_NEAREST;
    ASSERT_EQ(ScaleNearestFromC(&c.src, &c.dst), VLR_OK);
    ASSERT_EQ(CallScale(cpp), VLR_OK);
    EXPECT_EQ(fromC.dst.Read(), fromCpp.dst.Read());
}

TEST(StatusText, EveryStatusHasItsOwnText)
{
    const vlrStatus statuses[] = {
        VLR_OK,          VLR_NULL_POINTER,  VLR_BAD_EXTENT,    VLR_BAD_STRIDE,
        VLR_OVERLAP,     VLR_SIZE_OVERFLOW, VLR_OUT_OF_MEMORY, VLR_BAD_LAYOUT,
        VLR_UNSUPPORTED, VLR_STOPPED,       VLR_BAD_STATE,     VLR_BAD_REGION};
    // The text for one past the last status in the list below, taken as the text every unknown
    // status shares.
    const std::string unknown = StatusTextFromC(VLR_BAD_REGION + 1);
    std::set<std::string> texts;
    for (vlrStatus status : statuses) {
        const char *text = vlrStatusText(status);
        ASSERT_NE(text, nullptr);
        EXPECT_STRNE(text, "");
        // Compares text, not pointers, since one side is a std::string.
        EXPECT_NE(text, unknown) << "status " << int(status) << " reads as unknown";
        texts.insert(text);
    }
    // The set holds each distinct text once, so 12 entries mean no two of the 12 statuses share a
    // text.
    EXPECT_EQ(texts.size(), std::size(statuses)) << "two statuses share a text";
}

TEST(StatusText, UnknownStatusesShareOneText)
{
    const std::string unknown = StatusTextFromC(VLR_BAD_REGION + 1);
    EXPECT_FALSE(unknown.empty());
    // Negative, just past the known statuses, far past them, and both ends of int.
    for (int status : {-1, VLR_BAD_REGION + 2, 100, INT_MAX, INT_MIN}) {
        const char *text = StatusTextFromC(status);
        ASSERT_NE(text, nullptr);
        // Compared by content: the unknown statuses need not share one pointer, only one text.
        EXPECT_EQ(text, unknown) << "status " << status;
    }
}

TEST(Version, IsTheProjectVersion)
{
    // The version string must equal the one the build passes in.
    EXPECT_STREQ(vlrScaleVersion(), VELORIN_EXPECTED_VERSION);
    unsigned major = 0, minor = 0, patch = 0;
    char tail = 0;
    // %c matches any character after the patch number, so "1.2.3" gives 3, "1.2.3-rc" gives 4 and
    // "1.2" gives 2; only exactly three dot-separated numbers pass.
    EXPECT_EQ(std::sscanf(vlrScaleVersion(), "%u.%u.%u%c", &major, &minor, &patch, &tail), 3)
        << "not major.minor.patch: " << vlrScaleVersion();
}

}  // namespace
