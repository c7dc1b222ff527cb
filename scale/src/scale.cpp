// The C entries of libvelorin-scale: argument checks, then one call of the
// shared kernel over the whole of both images, or a kernel stream.
//
// Everything the kernel may throw is caught here; the kernel throws only
// before it writes, so a failed call leaves the destination as it was.
#include <velorin/scale.h>

#include <velorin/kernel/area_scale.h>
#include <velorin/kernel/typed_scale.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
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

// ---- vlrScale and the stream: formats and options read as integers ------

// What a caller asks for, checked and in the kernel's terms.
struct Request {
    velorin::kernel::PixelFormat format;
    velorin::kernel::AveragingRules rules;
    int32_t threads = 0;
};

bool ChannelTypeOf(int32_t value, velorin::kernel::ChannelType &type)
{
    using velorin::kernel::ChannelType;
    switch (value) {
    case VLR_UINT8:
        type = ChannelType::UInt8;
        return true;
    case VLR_UINT16:
        type = ChannelType::UInt16;
        return true;
    case VLR_FLOAT32:
        type = ChannelType::Float32;
        return true;
    default:
        return false;
    }
}

bool LayoutOf(int32_t value, velorin::kernel::Layout &layout)
{
    using velorin::kernel::Layout;
    switch (value) {
    case VLR_GREY:
        layout = Layout::Grey;
        return true;
    case VLR_GREY_ALPHA:
        layout = Layout::GreyAlpha;
        return true;
    case VLR_RGB:
        layout = Layout::Rgb;
        return true;
    case VLR_RGBA:
        layout = Layout::Rgba;
        return true;
    case VLR_RGBX:
        layout = Layout::Rgbx;
        return true;
    default:
        return false;
    }
}

// The first version of vlrOptions ends after `threads`; a caller's struct
// may not be smaller.  Larger ones are taken up to a sane bound, with the
// bytes past ours all 0.
constexpr size_t kFirstOptionsSize = offsetof(vlrOptions, threads) + sizeof(int32_t);
constexpr size_t kLargestOptionsSize = 4096;

// Reads a caller's options field by field (only as far as its size
// reaches; the rest keep their defaults).
bool ReadOptions(const vlrOptions *options, Request &request)
{
    vlrOptions known = VLR_OPTIONS_INIT;
    if (options != nullptr) {
        const size_t size = options->size;
        if (size < kFirstOptionsSize || size > kLargestOptionsSize) {
            return false;
        }
        std::memcpy(&known, options, std::min(size, sizeof known));
        const auto *bytes = reinterpret_cast<const unsigned char *>(options);
        for (size_t i = sizeof known; i < size; ++i) {
            if (bytes[i] != 0) {
                return false;
            }
        }
    }
    using namespace velorin::kernel;
    switch (known.alpha) {
    case VLR_ALPHA_STRAIGHT:
        request.rules.alpha = AlphaRule::Straight;
        break;
    case VLR_ALPHA_PREMULTIPLIED:
        request.rules.alpha = AlphaRule::Premultiplied;
        break;
    case VLR_ALPHA_WEIGHTED:
        request.rules.alpha = AlphaRule::Weighted;
        break;
    default:
        return false;
    }
    switch (known.transfer) {
    case VLR_TRANSFER_LINEAR:
        request.rules.transfer = Transfer::Linear;
        break;
    case VLR_TRANSFER_SRGB:
        request.rules.transfer = Transfer::Srgb;
        break;
    default:
        return false;
    }
    switch (known.rounding) {
    case VLR_ROUND_DOWN:
        request.rules.rounding = Rounding::Down;
        break;
    case VLR_ROUND_NEAREST:
        request.rules.rounding = Rounding::Nearest;
        break;
    default:
        return false;
    }
    switch (known.precision) {
    case VLR_PRECISION_EXACT:
        request.rules.precision = Precision::Exact;
        break;
    case VLR_PRECISION_FIXED256:
        request.rules.precision = Precision::Fixed256;
        break;
    default:
        return false;
    }
    // As for vlrScaleImage: the count changes only the time, so a negative
    // one is taken as 0.
    request.threads = known.threads < 0 ? 0 : known.threads;
    return true;
}

// Checks 3 and 4 of vlrScale and vlrStreamCreate: the format and options.
vlrStatus CheckFormat(int32_t srcType, int32_t srcLayout, int32_t dstType, int32_t dstLayout,
                      const vlrOptions *options, Request &request)
{
    velorin::kernel::ChannelType dstChannelType{};
    velorin::kernel::Layout dstPixelLayout{};
    if (!ChannelTypeOf(srcType, request.format.type) ||
        !LayoutOf(srcLayout, request.format.layout) || !ChannelTypeOf(dstType, dstChannelType) ||
        !LayoutOf(dstLayout, dstPixelLayout) || dstChannelType != request.format.type ||
        dstPixelLayout != request.format.layout || !ReadOptions(options, request)) {
        return VLR_BAD_LAYOUT;
    }
    if (!velorin::kernel::Supported(request.format, request.rules)) {
        return VLR_UNSUPPORTED;
    }
    return VLR_OK;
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

// ---- vlrScale ----------------------------------------------------------

namespace {

// The images' memory, once their format is known: rows fit their strides,
// the byte ranges they span can be addressed, and the two do not meet.
vlrStatus CheckMemory(const vlrImage &src, const vlrImage &dst, int32_t pixelBytes)
{
    if (!StrideHoldsRow(src.stride, src.width, pixelBytes) ||
        !StrideHoldsRow(dst.stride, dst.width, pixelBytes)) {
        return VLR_BAD_STRIDE;
    }
    ByteRange source{}, destination{};
    if (!SpanOf(src.pixels, src.stride, src.width, src.height, pixelBytes, source) ||
        !SpanOf(dst.pixels, dst.stride, dst.width, dst.height, pixelBytes, destination)) {
        return VLR_SIZE_OVERFLOW;
    }
    if (RangesMeet(source, destination)) {
        return VLR_OVERLAP;
    }
    return VLR_OK;
}

vlrStatus CheckImages(const vlrImage *src, const vlrImage *dst, const vlrOptions *options,
                      Request &request)
{
    if (src == nullptr || dst == nullptr || src->pixels == nullptr || dst->pixels == nullptr) {
        return VLR_NULL_POINTER;
    }
    if (src->width <= 0 || src->height <= 0 || dst->width <= 0 || dst->height <= 0) {
        return VLR_BAD_EXTENT;
    }
    const vlrStatus format =
        CheckFormat(src->channelType, src->layout, dst->channelType, dst->layout, options, request);
    if (format != VLR_OK) {
        return format;
    }
    return CheckMemory(*src, *dst, velorin::kernel::BytesPerPixel(request.format));
}

// Runs the typed kernel on images that passed every check: the cells
// `region` of the whole mapping from the source pixels `window` (for
// vlrScale, the whole of both).
vlrStatus RunTyped(const vlrImage &src, const ScaleRect &window, const vlrImage &dst,
                   const ScaleRect &region, const kernel::WholeMapping &mapping,
                   const Request &request)
{
    const kernel::ConstImageBytes source{static_cast<const uint8_t *>(src.pixels), src.stride,
                                         src.width, src.height};
    const kernel::ImageBytes destination{static_cast<uint8_t *>(dst.pixels), dst.stride, dst.width,
                                         dst.height};
    kernel::TypedOptions typed;
    typed.threads = request.threads;
    try {
        kernel::ScaleTypedRegion(source, window, destination, region, mapping, request.format,
                                 request.rules, typed);
    } catch (...) {
        // As in vlrScaleImage: what the kernel throws, it throws while
        // getting its memory, before writing.
        return VLR_OUT_OF_MEMORY;
    }
    return VLR_OK;
}

}  // namespace

extern "C" vlrStatus vlrScale(const vlrImage *src, const vlrImage *dst,
                              const vlrOptions *options) noexcept
{
    Request request;
    const vlrStatus status = CheckImages(src, dst, options, request);
    if (status != VLR_OK) {
        return status;
    }
    return RunTyped(*src, ScaleRect{0, 0, src->width, src->height}, *dst,
                    ScaleRect{0, 0, dst->width, dst->height},
                    kernel::WholeMapping{src->width, src->height, dst->width, dst->height},
                    request);
}

// ---- Regions of a whole-image mapping -------------------------------------

namespace {

bool PositiveSize(int32_t width, int32_t height)
{
    return width > 0 && height > 0;
}

// In 64 bits: x + width may pass INT32_MAX.
bool RectHolds(const vlrRect &outer, const ScaleRect &inner)
{
    return outer.x <= inner.x && outer.y <= inner.y &&
           int64_t(outer.x) + outer.width >= int64_t(inner.x) + inner.w &&
           int64_t(outer.y) + outer.height >= int64_t(inner.y) + inner.h;
}

ScaleRect ToScaleRect(const vlrRect &rect)
{
    return {rect.x, rect.y, rect.width, rect.height};
}

bool RectInside(const vlrRect &rect, int32_t width, int32_t height)
{
    return RectHolds(vlrRect{0, 0, width, height}, ToScaleRect(rect));
}

}  // namespace

extern "C" vlrStatus vlrRegionSource(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth,
                                     int32_t dstHeight, const vlrRect *region,
                                     const vlrOptions *options, vlrRect *window) noexcept
{
    if (region == nullptr || window == nullptr) {
        return VLR_NULL_POINTER;
    }
    if (!PositiveSize(srcWidth, srcHeight) || !PositiveSize(dstWidth, dstHeight) ||
        !PositiveSize(region->width, region->height)) {
        return VLR_BAD_EXTENT;
    }
    Request request;
    if (!ReadOptions(options, request)) {
        return VLR_BAD_LAYOUT;
    }
    if (!RectInside(*region, dstWidth, dstHeight)) {
        return VLR_BAD_REGION;
    }
    const ScaleRect need =
        kernel::RegionSource(kernel::WholeMapping{srcWidth, srcHeight, dstWidth, dstHeight},
                             ToScaleRect(*region), request.rules.precision);
    *window = vlrRect{need.x, need.y, need.w, need.h};
    return VLR_OK;
}

extern "C" vlrStatus vlrScaleRegion(const vlrImage *src, const vlrRect *window, int32_t srcWidth,
                                    int32_t srcHeight, const vlrImage *dst, const vlrRect *region,
                                    int32_t dstWidth, int32_t dstHeight,
                                    const vlrOptions *options) noexcept
{
    if (src == nullptr || dst == nullptr || src->pixels == nullptr || dst->pixels == nullptr ||
        window == nullptr || region == nullptr) {
        return VLR_NULL_POINTER;
    }
    if (!PositiveSize(src->width, src->height) || !PositiveSize(dst->width, dst->height) ||
        !PositiveSize(srcWidth, srcHeight) || !PositiveSize(dstWidth, dstHeight) ||
        !PositiveSize(window->width, window->height) ||
        !PositiveSize(region->width, region->height)) {
        return VLR_BAD_EXTENT;
    }
    // The region's geometry is checked between the format (its need depends
    // on the precision) and the images' memory.
    Request request;
    const vlrStatus format =
        CheckFormat(src->channelType, src->layout, dst->channelType, dst->layout, options, request);
    if (format != VLR_OK) {
        return format;
    }
    const kernel::WholeMapping mapping{srcWidth, srcHeight, dstWidth, dstHeight};
    if (!RectInside(*window, srcWidth, srcHeight) || !RectInside(*region, dstWidth, dstHeight) ||
        src->width != window->width || src->height != window->height ||
        dst->width != region->width || dst->height != region->height ||
        !RectHolds(*window,
                   kernel::RegionSource(mapping, ToScaleRect(*region), request.rules.precision))) {
        return VLR_BAD_REGION;
    }
    const vlrStatus memory = CheckMemory(*src, *dst, kernel::BytesPerPixel(request.format));
    if (memory != VLR_OK) {
        return memory;
    }
    return RunTyped(*src, ToScaleRect(*window), *dst, ToScaleRect(*region), mapping, request);
}

// ---- The streaming scaler ------------------------------------------------

struct vlrStream {
    vlrStream(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight,
              const Request &request, vlrRowSink rowSink, void *sinkContext)
        : kernel(srcWidth, srcHeight, dstWidth, dstHeight, request.format, request.rules),
          sink(rowSink),
          context(sinkContext),
          width(srcWidth),
          height(srcHeight),
          pixelBytes(velorin::kernel::BytesPerPixel(request.format))
    {
    }

    velorin::kernel::TypedStream kernel;
    vlrRowSink sink;
    void *context;
    int32_t width;
    int32_t height;
    int32_t pixelBytes;
};

namespace {

bool ForwardRow(void *stream, int32_t y, const uint8_t *pixels)
{
    const auto *s = static_cast<const vlrStream *>(stream);
    return s->sink(s->context, y, pixels) == 0;
}

bool RowBytesFit(int32_t width, int32_t pixelBytes)
{
    return int64_t(width) * pixelBytes <= int64_t(PTRDIFF_MAX);
}

}  // namespace

extern "C" vlrStatus vlrStreamCreate(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth,
                                     int32_t dstHeight, int32_t channelType, int32_t layout,
                                     const vlrOptions *options, vlrRowSink sink, void *context,
                                     vlrStream **out) noexcept
{
    if (out != nullptr) {
        *out = nullptr;
    }
    if (sink == nullptr || out == nullptr) {
        return VLR_NULL_POINTER;
    }
    if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0) {
        return VLR_BAD_EXTENT;
    }
    Request request;
    const vlrStatus format =
        CheckFormat(channelType, layout, channelType, layout, options, request);
    if (format != VLR_OK) {
        return format;
    }
    const int32_t pixelBytes = velorin::kernel::BytesPerPixel(request.format);
    if (!RowBytesFit(srcWidth, pixelBytes) || !RowBytesFit(dstWidth, pixelBytes)) {
        return VLR_SIZE_OVERFLOW;
    }
    try {
        *out = new vlrStream(srcWidth, srcHeight, dstWidth, dstHeight, request, sink, context);
    } catch (...) {
        return VLR_OUT_OF_MEMORY;
    }
    return VLR_OK;
}

extern "C" vlrStatus vlrStreamPush(vlrStream *stream, const void *rows, ptrdiff_t stride,
                                   int32_t count) noexcept
{
    if (stream == nullptr || (rows == nullptr && count > 0)) {
        return VLR_NULL_POINTER;
    }
    if (stream->kernel.Stopped()) {
        return VLR_STOPPED;
    }
    if (count < 0) {
        return VLR_BAD_EXTENT;
    }
    if (count == 0) {
        return VLR_OK;
    }
    if (!StrideHoldsRow(stride, stream->width, stream->pixelBytes)) {
        return VLR_BAD_STRIDE;
    }
    ByteRange span{};
    if (!SpanOf(rows, stride, stream->width, count, stream->pixelBytes, span)) {
        return VLR_SIZE_OVERFLOW;
    }
    if (count > stream->height - stream->kernel.RowsPushed()) {
        return VLR_BAD_STATE;
    }
    if (!stream->kernel.Push(static_cast<const uint8_t *>(rows), stride, count, ForwardRow,
                             stream)) {
        return VLR_STOPPED;
    }
    return VLR_OK;
}

extern "C" int32_t vlrStreamRowsPushed(const vlrStream *stream) noexcept
{
    return stream == nullptr ? 0 : stream->kernel.RowsPushed();
}

extern "C" int32_t vlrStreamRowsDone(const vlrStream *stream) noexcept
{
    return stream == nullptr ? 0 : stream->kernel.RowsDone();
}

extern "C" void vlrStreamDestroy(vlrStream *stream) noexcept
{
    delete stream;
}

extern "C" const char *vlrStatusText(vlrStatus status) noexcept
{
    // Switched on the integer: a C caller may pass any value.
    switch (static_cast<std::underlying_type_t<vlrStatus>>(status)) {
    case VLR_OK:
        return "success";
    case VLR_NULL_POINTER:
        // Every entry answers it: the images and their pixels, the region
        // calls' rectangles, and the streaming calls' sink, stream, rows
        // and out.
        return "null pointer: image, pixels, rectangle, row sink, stream or rows";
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
        return "unknown layout, channel type or option value";
    case VLR_UNSUPPORTED:
        return "format and options that do not go together";
    case VLR_STOPPED:
        return "stopped by the row sink";
    case VLR_BAD_STATE:
        return "more rows than the source height";
    case VLR_BAD_REGION:
        return "region outside its image, or a window that does not cover it";
    default:
        return "unknown status";
    }
}

extern "C" const char *vlrScaleVersion(void) noexcept
{
    return VELORIN_SCALE_VERSION;
}
