// What the targets of vlrScale and the streaming scaler share: a pixel
// format and options read from an input, the options laid out as a
// caller's struct of any size, the status the documented checks of format
// and options give, pixels of every channel type, and the comparison of a
// result with the cell-by-cell reference (typed_reference.h).
//
// Input fields read here (little-endian, see make-seeds.py):
//   extent:        u8 choice, i32 raw     (choice >= 0xF0: the raw value;
//                                          >= 0xC0: raw % 65536; else raw % 1024)
//   channel type:  u8 choice, i32 raw     (choice >= 0xF0: the raw value, else choice % 3)
//   layout:        u8 choice, i32 raw     (choice >= 0xF0: the raw value, else 1 + choice % 5)
//   options:       u8 present and precision (% 4 == 0: a null pointer;
//                    the byte >> 2 is the precision choice, see
//                    PrecisionOf in typed_images.cpp: 0, as in inputs made
//                    before the field, is the default),
//                  u8 size choice, u64 raw size (see SizeOf in typed_images.cpp),
//                  u8 alpha choice, i32 raw     (>= 0xF0: raw, else choice % 3),
//                  u8 transfer choice, i32 raw  (>= 0xF0: raw, else choice % 2),
//                  u8 rounding choice, i32 raw  (>= 0xF0: raw, else choice % 2),
//                  u8 threads (as a signed byte),
//                  u16 tail offset, u8 tail value (a byte past the known
//                  fields, when the struct is larger than this library's)
#ifndef VELORIN_TESTS_FUZZ_TYPED_IMAGES_H
#define VELORIN_TESTS_FUZZ_TYPED_IMAGES_H

#include <velorin/kernel/pixel_format.h>
#include <velorin/scale.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_input.h"

namespace velorin::test {

int32_t ReadExtent(FuzzInput &in);
int32_t ReadChannelType(FuzzInput &in);
int32_t ReadLayout(FuzzInput &in);

struct OptionsArgs {
    bool present = false;
    uint64_t size = 0;  // the struct's size field
    int32_t alpha = 0;
    int32_t transfer = 0;
    int32_t rounding = 0;
    int32_t threads = 0;
    int32_t precision = 0;  // written only when the size reaches the field
    uint16_t tailOffset = 0;
    uint8_t tailValue = 0;
};

OptionsArgs ReadOptions(FuzzInput &in);

// A caller's options struct in memory exactly as long as its size field
// says (up to a bound past the largest size taken), so that AddressSanitizer
// sees a read past the caller's struct.
class OptionsMemory {
public:
    explicit OptionsMemory(const OptionsArgs &args);
    const vlrOptions *Pointer() const;
    // Whether the call left the caller's struct as it was.
    bool Unchanged() const;

private:
    std::unique_ptr<uint8_t[]> bytes_;
    size_t length_ = 0;
    std::vector<uint8_t> before_;
};

// The bytes of a pixel, or 0 for an unknown channel type or layout.
int32_t PixelBytesOf(int32_t channelType, int32_t layout);

// Checks 3 (VLR_BAD_LAYOUT) and 4 (VLR_UNSUPPORTED) of vlrScale, worked out
// from the header alone; VLR_OK when both pass.
int ExpectedFormatStatus(int32_t srcType, int32_t srcLayout, int32_t dstType, int32_t dstLayout,
                         const OptionsArgs &options);

// The kernel's terms for a format and options that passed those checks.
kernel::PixelFormat FormatOf(int32_t channelType, int32_t layout);
kernel::AveragingRules RulesOf(const OptionsArgs &options);

// "RGBA float32, weighted sRGB nearest", for messages.
std::string Describe(const kernel::PixelFormat &format, const kernel::AveragingRules &rules);

// Writes the samples of an image's pixels (the padding keeps what it had).
// style chooses them: 0 any bits; 1 half any bits, half values at the ends
// of the range and, for floats, NaN, infinities, -0 and subnormals; 2 only
// such values; 3 any colour with alpha mostly 0.
void FillPixels(uint8_t *first, ptrdiff_t stride, int32_t width, int32_t height,
                const kernel::PixelFormat &format, uint8_t style, SplitMix &rng);

// Whether two pixels are the same: every sample byte for byte, except
// that any float NaN matches any NaN (IEEE arithmetic fixes that a sum is
// NaN, not which).
bool PixelsMatch(const uint8_t *expected, const uint8_t *actual, const kernel::PixelFormat &format);

// Checks every pixel of `actual` (the scaled `src`) against the reference
// when that is cheap, else the corners and a sample drawn with rng; stops
// the run at the first difference.
void CheckAgainstReference(const kernel::ConstImageBytes &src,
                           const kernel::ConstImageBytes &actual, const kernel::PixelFormat &format,
                           const kernel::AveragingRules &rules, SplitMix &rng);

}  // namespace velorin::test

#endif
