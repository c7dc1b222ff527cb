/*
 * Adapts the scaling library's row stream to RowScaler. Create builds a StreamScaler, which starts
 * a stream with channel type, layout and options translated from the tool's PixelFormat and
 * ScaleChoices. Push feeds source rows; the library calls TakeRow for each finished destination
 * row, which hands it to the sink. ScalerMemory estimates the stream's footprint so callers can
 * budget before creating one.
 */
#include "row_scaler.h"

#include "memory_budget.h"

#include <velorin/scale.h>

namespace velorin::cli {
namespace {

int32_t LayoutFor(Layout layout)
{
    switch (layout) {
    case Layout::Grey:
        return VLR_GREY;
    case Layout::GreyAlpha:
        return VLR_GREY_ALPHA;
    case Layout::Rgb:
        return VLR_RGB;
    case Layout::Rgba:
        return VLR_RGBA;
    }
    // Reached only by a value outside the four named layouts.
    return VLR_RGB;
}

int32_t ChannelTypeFor(PixelFormat format)
{
    // Any depth that is neither float nor 16 bits is passed as 8-bit.
    return format.IsFloat() ? VLR_FLOAT32 : format.depth == 16 ? VLR_UINT16 : VLR_UINT8;
}

vlrOptions OptionsFor(PixelFormat format, ScaleChoices choices)
{
    vlrOptions options = VLR_OPTIONS_INIT;
    // Without an alpha channel there is nothing to weight by, so straight is chosen whatever was
    // asked.
    options.alpha = !HasAlpha(format.layout) ? VLR_ALPHA_STRAIGHT
                    : choices.straightAlpha  ? VLR_ALPHA_STRAIGHT
                                             : VLR_ALPHA_WEIGHTED;
    options.transfer = choices.linear ? VLR_TRANSFER_SRGB : VLR_TRANSFER_LINEAR;
    options.rounding = VLR_ROUND_NEAREST;
    options.precision = choices.fixed256 ? VLR_PRECISION_FIXED256 : VLR_PRECISION_EXACT;
    options.threads = 1;  // the tool runs one file on each processor
    return options;
}

// The streaming scaler: a few rows of each image, never a whole one.
class StreamScaler : public RowScaler {
public:
    explicit StreamScaler(Sink sink) : sink_(std::move(sink)) {}
    // Also runs when Start failed, with stream_ still null.
    ~StreamScaler() override { vlrStreamDestroy(stream_); }

    bool Start(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight,
               PixelFormat format, ScaleChoices choices, std::string &error)
    {
        if (format.IsFloat() && choices.linear) {
            // Float samples carry no transfer of their own to undo: they are
            // averaged as they are stored.
            error = "--linear applies to 8- and 16-bit samples, not to float samples";
            return false;
        }
        const vlrOptions options = OptionsFor(format, choices);
        const vlrStatus status = vlrStreamCreate(srcWidth, srcHeight, dstWidth, dstHeight,
                                                 ChannelTypeFor(format), LayoutFor(format.layout),
                                                 &options, &StreamScaler::TakeRow, this, &stream_);
        if (status != VLR_OK) {
            error = std::string("cannot scale: ") + vlrStatusText(status);
            return false;
        }
        // Kept so that Finished can tell when the last destination row has come out.
        dstHeight_ = dstHeight;
        return true;
    }

    bool Push(const uint8_t *rows, size_t stride, int32_t count, std::string &error) override
    {
        const vlrStatus status = vlrStreamPush(stream_, rows, ptrdiff_t(stride), count);
        if (status != VLR_OK) {
            // VLR_STOPPED follows the sink's own refusal, so it is reported as a short word rather
            // than as a library error.
            error = status == VLR_STOPPED ? "stopped"
                                          : std::string("cannot scale: ") + vlrStatusText(status);
            return false;
        }
        return true;
    }

    bool Finished() const override { return vlrStreamRowsDone(stream_) == dstHeight_; }

private:
    static int TakeRow(void *context, int32_t y, const void *pixels)
    {
        auto *self = static_cast<StreamScaler *>(context);
        // A sink answering false makes the callback return 1, which stops the stream.
        return self->sink_(y, static_cast<const uint8_t *>(pixels)) ? 0 : 1;
    }

    Sink sink_;
    vlrStream *stream_ = nullptr;
    int32_t dstHeight_ = 0;
};

}  // namespace

uint64_t ScalerMemory(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight,
                      PixelFormat format)
{
    // The library does not say what a stream will take; these are its
    // largest terms, from its widest sums (16 bytes a channel) and
    // tables, with room for what does not grow with the picture.
    constexpr uint64_t kFixed = 256 << 10;
    // Example: an 8-bit RGB picture of 4000 × 3000 scaled to 1000 × 750 gives sums 4000 × 64 =
    // 256000, finished 1000 × 35 = 35000, rows 3750 × 32 = 120000 and kFixed 262144, in all 673144
    // bytes.
    const uint64_t channels = uint64_t(ChannelCount(format.layout));
    const uint64_t sums = MultiplyBytes(uint64_t(srcWidth), 16 * channels + 16);
    const uint64_t finished = MultiplyBytes(uint64_t(dstWidth), format.BytesPerPixel() + 32);
    const uint64_t rows = MultiplyBytes(uint64_t(srcHeight) + uint64_t(dstHeight), 32);
    return AddBytes(AddBytes(sums, finished), AddBytes(rows, kFixed));
}

std::unique_ptr<RowScaler> RowScaler::Create(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth,
                                             int32_t dstHeight, PixelFormat format,
                                             ScaleChoices choices, Sink sink, std::string &error)
{
    auto scaler = std::make_unique<StreamScaler>(std::move(sink));
    // On failure the new scaler is destroyed as it goes out of scope, and error already holds the
    // reason.
    if (!scaler->Start(srcWidth, srcHeight, dstWidth, dstHeight, format, choices, error)) {
        return nullptr;
    }
    return scaler;
}

}  // namespace velorin::cli
