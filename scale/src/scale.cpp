// The C entries of libvelorin-scale: argument checks, then one call of the
// shared kernel over the whole of both images.
//
// Everything the kernel may throw is caught here; the kernel throws only
// before it writes, so a failed call leaves the destination as it was.
#include <velorin/scale.h>

#include <velorin/kernel/area_scale.h>

#include <cstdint>
#include <new>
#include <type_traits>

namespace {

using velorin::kernel::ScaleRect;
namespace kernel = velorin::kernel;

bool KnownFourthRule(vlrFourthByte fourth)
{
    // Compared as the underlying integer: a C caller may pass any value of
    // it, and only the two named ones mean anything.
    const auto rule = static_cast<std::underlying_type_t<vlrFourthByte>>(fourth);
    return rule == VLR_FOURTH_ZERO || rule == VLR_FOURTH_AVERAGE;
}

// A row must hold its pixels.  Negative strides (bottom-up images) are
// refused rather than supported: the caller can pass the top row's address
// and a positive stride for the same pixels, read upside down, and keeping
// every image growing upward keeps the range arithmetic below simple.
bool StrideHoldsRow(ptrdiff_t stride, int32_t width, int32_t bytesPerPixel)
{
    return stride >= 0 && int64_t(stride) >= int64_t(width) * bytesPerPixel;
}

// The bytes an image spans, [begin, end): every row but the last a whole
// stride, the last only its pixels (the padding after it need not exist).
struct ByteRange {
    uintptr_t begin;
    uintptr_t end;
};

// False when the span does not fit in ptrdiff_t, or runs past the end of
// the address space from where the image starts.
bool SpanOf(const void *first, ptrdiff_t stride, int32_t width, int32_t height,
            int32_t bytesPerPixel, ByteRange &range)
{
    ptrdiff_t rows = 0;
    ptrdiff_t span = 0;
    if (__builtin_mul_overflow(stride, ptrdiff_t(height) - 1, &rows) ||
        __builtin_add_overflow(rows, ptrdiff_t(width) * bytesPerPixel, &span)) {
        return false;
    }
    const auto begin = reinterpret_cast<uintptr_t>(first);
    if (uintptr_t(span) > UINTPTR_MAX - begin) {
        return false;
    }
    range = {begin, begin + uintptr_t(span)};
    return true;
}

// Whole byte ranges are compared, not the rows themselves: two images
// interleaved row by row in one buffer count as overlapping.  That refuses
// a few layouts that would work, in exchange for a test that cannot miss.
bool RangesMeet(const ByteRange &a, const ByteRange &b)
{
    return a.begin < b.end && b.begin < a.end;
}

vlrStatus Check(const void *src, ptrdiff_t srcStride, int32_t srcWidth, int32_t srcHeight,
                const void *dst, ptrdiff_t dstStride, int32_t dstWidth, int32_t dstHeight,
                int32_t bytesPerPixel, vlrFourthByte fourth)
{
    if (src == nullptr || dst == nullptr) {
        return VLR_NULL_POINTER;
    }
    if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0) {
        return VLR_BAD_EXTENT;
    }
    // The layout comes before the strides because a row's byte count
    // depends on it.
    if ((bytesPerPixel != 1 && bytesPerPixel != 3 && bytesPerPixel != 4) ||
        !KnownFourthRule(fourth)) {
        return VLR_BAD_LAYOUT;
    }
    if (!StrideHoldsRow(srcStride, srcWidth, bytesPerPixel) ||
        !StrideHoldsRow(dstStride, dstWidth, bytesPerPixel)) {
        return VLR_BAD_STRIDE;
    }
    ByteRange source{}, destination{};
    if (!SpanOf(src, srcStride, srcWidth, srcHeight, bytesPerPixel, source) ||
        !SpanOf(dst, dstStride, dstWidth, dstHeight, bytesPerPixel, destination)) {
        return VLR_SIZE_OVERFLOW;
    }
    if (RangesMeet(source, destination)) {
        return VLR_OVERLAP;
    }
    return VLR_OK;
}

}  // namespace

extern "C" vlrStatus vlrScaleImage(const void *src, ptrdiff_t srcStride, int32_t srcWidth,
                                   int32_t srcHeight, void *dst, ptrdiff_t dstStride,
                                   int32_t dstWidth, int32_t dstHeight, int32_t bytesPerPixel,
                                   vlrFourthByte fourth, int32_t threads) noexcept
{
    const vlrStatus status = Check(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth,
                                   dstHeight, bytesPerPixel, fourth);
    if (status != VLR_OK) {
        return status;
    }

    const kernel::ConstPixelRows source{static_cast<const uint8_t *>(src), srcStride, srcWidth,
                                        srcHeight, bytesPerPixel};
    const kernel::PixelRows destination{static_cast<uint8_t *>(dst), dstStride, dstWidth, dstHeight,
                                        bytesPerPixel};
    kernel::ScaleOptions options;
    // The result does not depend on the thread count, only the time does,
    // so a negative count is not worth failing a call over: it is taken as
    // 0, "as many as pay off".
    options.threads = threads < 0 ? 0 : threads;
    options.averageFourthLane = bytesPerPixel == 4 && fourth == VLR_FOURTH_AVERAGE;

    try {
        kernel::ScaleArea(source, ScaleRect{0, 0, srcWidth, srcHeight}, destination,
                          ScaleRect{0, 0, dstWidth, dstHeight}, options);
    } catch (const std::bad_alloc &) {
        return VLR_OUT_OF_MEMORY;
    } catch (...) {
        // The kernel documents only std::bad_alloc.  Anything else it could
        // throw comes from the standard library while getting its working
        // memory (std::length_error for a table longer than a vector can
        // hold), which to the caller is the same failure.
        return VLR_OUT_OF_MEMORY;
    }
    return VLR_OK;
}

extern "C" const char *vlrStatusText(vlrStatus status) noexcept
{
    // Switched on the integer: a C caller may pass any value.
    switch (static_cast<std::underlying_type_t<vlrStatus>>(status)) {
    case VLR_OK:
        return "success";
    case VLR_NULL_POINTER:
        return "null image pointer";
    case VLR_BAD_EXTENT:
        return "width or height is 0 or less";
    case VLR_BAD_STRIDE:
        return "stride negative or smaller than a row";
    case VLR_OVERLAP:
        return "source and destination memory overlap";
    case VLR_SIZE_OVERFLOW:
        return "image byte count does not fit in memory";
    case VLR_OUT_OF_MEMORY:
        return "out of memory";
    case VLR_BAD_LAYOUT:
        return "bytes per pixel not 1, 3 or 4, or unknown fourth-byte rule";
    default:
        return "unknown status";
    }
}

extern "C" const char *vlrScaleVersion(void) noexcept
{
    return VELORIN_SCALE_VERSION;
}
