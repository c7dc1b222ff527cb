// The streaming scaler with any arguments a caller can pass: a stream made
// with any sizes, format and options (a null sink or out pointer among
// them), then fed its source in chunks of any size: none, one row, the
// rest, more than the rest, a negative count, with good and bad strides,
// null rows, rows near the end of the address space, and a sink that
// stops the stream at some row with any non-zero answer.
//
// Checked:
//  - vlrStreamCreate's status is the one the documented order gives, and
//    *out is the stream or null;
//  - every push's status is the one the documented order gives, from a
//    model of the stream kept here: which destination rows the rows pushed
//    so far finish (the last source row each covers), where a stop leaves
//    the stream, and that a refusal changes nothing;
//  - the sink gets every finished row once, in order, during the push
//    that finishes it and never after a stop, byte for byte the row of
//    vlrScale's one-shot result for the same format and options (which is
//    itself checked against the cell-by-cell reference);
//  - vlrStreamRowsPushed and vlrStreamRowsDone after every call, the rows
//    pushed never written, and the calls on a null stream;
//  - nothing leaks: every stream is destroyed, some before their last
//    row, and LeakSanitizer checks each run.  The options struct is freed
//    right after vlrStreamCreate, so a stream that kept it is caught.
//
// Input layout (little-endian, see make-seeds.py; the fields of
// support/typed_images.h):
//   extent source width, extent source height, extent destination width,
//   extent destination height, channel type, layout, options,
//   u8 flags (see Flag),
//   u8 stop choice, i32 stop row     (choice >= 0x80: the sink stops at row
//                                     raw % destination height), i32 stop answer
//   u64 pixel seed, u8 pixel style (FillPixels)
//   pushes, until the input ends (at most kMostPushes):
//     u8 count choice, i32 raw count (see CountOf),
//     u8 stride choice, i64 raw stride (see StrideOf),
//     u8 placement (see Placement), u8 argument
// Unless told not to, the rows left then go in one push, so that the whole
// destination is compared.
#include <velorin/kernel/resampler.h>
#include <velorin/scale.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/fuzz_input.h"
#include "support/typed_images.h"

namespace {

using velorin::test::FuzzFail;
using velorin::test::FuzzInput;
using velorin::test::OptionsArgs;
using velorin::test::SplitMix;
namespace kernel = velorin::kernel;
namespace test = velorin::test;

// Largest source or destination image; larger valid streams are not made.
constexpr size_t kMaxBytes = size_t{1} << 20;
// Largest chunk of rows a push gets (padding between rows included);
// larger valid pushes are not made.
constexpr size_t kMaxChunkBytes = 2 * kMaxBytes;
// Largest extent of a stream that is made (its tables grow with each).
constexpr int32_t kMaxExtent = 65536;
// Largest work, in samples (see WorkOf); larger valid streams are not made.
constexpr int64_t kMaxWork = int64_t{1} << 21;
constexpr int kMostPushes = 256;

enum Flag : uint8_t {
    kNullSink = 1,
    kNullOut = 2,
    kNullStreamCalls = 4,  // the calls on a null stream, before the stream's own
    kDestroyEarly = 8,     // no last push of the rows left
};

enum class Placement : uint8_t {
    OwnBuffer,   // a buffer of its own, argument % 16 bytes in
    OwnBuffer2,  // the same (twice as likely as the others)
    NullRows,    // a null rows pointer
    NearTheEnd,  // UINTPTR_MAX - argument: nothing there
    LowAddress,  // argument + 1: not null, nothing there
    Count
};

struct Stream {
    int32_t srcWidth, srcHeight, dstWidth, dstHeight;
    int32_t channelType, layout;
    OptionsArgs options;
    uint8_t flags;
    int32_t stopRow;  // -1: never
    int stopAnswer;
    uint64_t pixelSeed;
    uint8_t pixelStyle;
};

using Wide = __int128;

Wide WorkOf(const Stream &s, int32_t channels)
{
    return (Wide(s.srcWidth) * (Wide(s.srcHeight) + s.dstHeight) + Wide(s.dstWidth) * s.dstHeight) *
           channels;
}

int ExpectedCreateStatus(const Stream &s)
{
    if ((s.flags & (kNullSink | kNullOut)) != 0) {
        return VLR_NULL_POINTER;
    }
    if (s.srcWidth <= 0 || s.srcHeight <= 0 || s.dstWidth <= 0 || s.dstHeight <= 0) {
        return VLR_BAD_EXTENT;
    }
    const int format =
        test::ExpectedFormatStatus(s.channelType, s.layout, s.channelType, s.layout, s.options);
    if (format != VLR_OK) {
        return format;
    }
    const int32_t pixelBytes = test::PixelBytesOf(s.channelType, s.layout);
    for (const int32_t width : {s.srcWidth, s.dstWidth}) {
        if (Wide(width) * pixelBytes > Wide(PTRDIFF_MAX)) {
            return VLR_SIZE_OVERFLOW;
        }
    }
    return VLR_OK;
}

// ---- The model of a stream --------------------------------------------------

// For each destination row, the last source row that covers part of it:
// the row is finished, and goes to the sink, once that one is pushed.
std::vector<int32_t> LastRowsOf(int32_t srcHeight, int32_t dstHeight)
{
    const int64_t hS = srcHeight, hD = dstHeight;
    std::vector<int32_t> last(static_cast<size_t>(dstHeight));
    for (int64_t j = 0; j < hD; ++j) {
        const int64_t cellTop = kernel::kSubPixels * j, cellBottom = cellTop + kernel::kSubPixels;
        // Source rows from ceil((j + 1) * hS / hD) on start at or below the
        // cell's bottom; the last covering one is the last before them
        // whose footprint meets the cell (footprints can be empty).
        int64_t sy = std::min(((j + 1) * hS + hD - 1) / hD - 1, hS - 1);
        while (sy > 0 && kernel::Overlap(cellTop, cellBottom, kernel::FootprintEdge(sy, hD, hS),
                                         kernel::FootprintEdge(sy + 1, hD, hS)) <= 0) {
            --sy;
        }
        last[size_t(j)] = int32_t(sy);
    }
    return last;
}

struct Model {
    int32_t pushed = 0;
    int32_t done = 0;
    bool stopped = false;
};

// What the sink checks each row against, and when it may be called.
struct Sink {
    const uint8_t *expectedRows = nullptr;  // the one-shot result, packed
    size_t rowBytes = 0;
    kernel::PixelFormat format;
    int32_t next = 0;       // the row it is to get next
    int32_t callsUpTo = 0;  // the rows the running push may hand over: [next, callsUpTo)
    int32_t stopRow = -1;
    int stopAnswer = 1;
};

int TakeRow(void *context, int32_t y, const void *pixels)
{
    Sink &sink = *static_cast<Sink *>(context);
    if (y != sink.next) {
        FuzzFail("the sink was given row %d, out of order: row %d was next", y, sink.next);
    }
    if (y >= sink.callsUpTo) {
        FuzzFail("the sink was given row %d by a call that is to hand over no row from %d on", y,
                 sink.callsUpTo);
    }
    if (pixels == nullptr) {
        FuzzFail("the sink was given row %d as a null pointer", y);
    }
    const uint8_t *expected = sink.expectedRows + size_t(y) * sink.rowBytes;
    if (std::memcmp(pixels, expected, sink.rowBytes) != 0) {
        const int32_t pixelBytes = kernel::BytesPerPixel(sink.format);
        size_t offset = 0;
        while (std::memcmp(static_cast<const uint8_t *>(pixels) + offset, expected + offset,
                           size_t(pixelBytes)) == 0) {
            offset += size_t(pixelBytes);
        }
        uint8_t got[16];
        std::memcpy(got, static_cast<const uint8_t *>(pixels) + offset, size_t(pixelBytes));
        std::string bytes;
        for (int32_t k = 0; k < pixelBytes; ++k) {
            char pair[16];
            std::snprintf(pair, sizeof pair, " %02x/%02x", expected[offset + size_t(k)], got[k]);
            bytes += pair;
        }
        FuzzFail("row %d from the sink differs from vlrScale's at pixel %zu (expected/got:%s)", y,
                 offset / size_t(pixelBytes), bytes.c_str());
    }
    ++sink.next;
    return y == sink.stopRow ? sink.stopAnswer : 0;
}

// ---- Pushes -----------------------------------------------------------------

struct Push {
    int32_t count;
    int64_t stride;
    Placement placement;
    uint8_t argument;
};

// 0: none; 1: one row; 2: the rest; 3: more than the rest; 4: the raw
// count; 5, 6: 1 to 16 rows, at most the rest; 7: 1 to 16 rows.
int32_t CountOf(uint8_t choice, int32_t raw, int32_t rest)
{
    const int32_t few = int32_t(1 + uint32_t(raw) % 16);
    switch (choice % 8) {
    case 0:
        return 0;
    case 1:
        return 1;
    case 2:
        return rest;
    case 3:
        return rest + 1 + int32_t(uint32_t(raw) % 3);
    case 4:
        return raw;
    case 5:
    case 6:
        return rest > 0 ? std::min(few, rest) : few;
    default:
        return few;
    }
}

// Below 0xE0: the row's bytes + choice % 32; below 0xF0: a few bytes short
// of the row; else the raw value.
int64_t StrideOf(uint8_t choice, int64_t raw, int64_t rowBytes)
{
    if (choice >= 0xF0) {
        return raw;
    }
    if (choice >= 0xE0) {
        return rowBytes - 1 - (choice & 3);
    }
    return rowBytes + choice % 32;
}

struct Outcome {
    int status;
    Model after;
};

// The documented order of vlrStreamPush's checks, then the model's rows.
Outcome ExpectedPush(const Model &model, const Stream &s, const std::vector<int32_t> &lastRows,
                     uintptr_t rows, int64_t stride, int32_t count, int64_t rowBytes)
{
    if (rows == 0 && count > 0) {
        return {VLR_NULL_POINTER, model};
    }
    if (model.stopped) {
        return {VLR_STOPPED, model};
    }
    if (count < 0) {
        return {VLR_BAD_EXTENT, model};
    }
    if (count == 0) {
        return {VLR_OK, model};
    }
    if (stride < 0 || stride < rowBytes) {
        return {VLR_BAD_STRIDE, model};
    }
    const Wide span = Wide(stride) * (count - 1) + rowBytes;
    if (span > Wide(PTRDIFF_MAX) || Wide(rows) + span > Wide(UINTPTR_MAX)) {
        return {VLR_SIZE_OVERFLOW, model};
    }
    if (count > s.srcHeight - model.pushed) {
        return {VLR_BAD_STATE, model};
    }
    Model after = model;
    after.pushed = model.pushed + count;
    while (after.done < s.dstHeight && lastRows[size_t(after.done)] < after.pushed) {
        if (after.done == s.stopRow) {
            after.pushed = lastRows[size_t(after.done)] + 1;
            after.done += 1;
            after.stopped = true;
            return {VLR_STOPPED, after};
        }
        ++after.done;
    }
    return {VLR_OK, after};
}

void CheckCounts(const vlrStream *stream, const Model &model, const Sink &sink, const char *when)
{
    const int32_t pushed = vlrStreamRowsPushed(stream), done = vlrStreamRowsDone(stream);
    if (pushed != model.pushed || done != model.done || sink.next != model.done) {
        FuzzFail("%s: %d rows pushed and %d done (%d given to the sink), expected %d and %d", when,
                 pushed, done, sink.next, model.pushed, model.done);
    }
}

void CheckNullStream()
{
    const uint8_t row[4] = {};
    for (const int32_t count : {1, 0, -1}) {
        const vlrStatus status = vlrStreamPush(nullptr, row, 4, count);
        if (status != VLR_NULL_POINTER) {
            FuzzFail("a push of %d rows to a null stream answered %d", count, int(status));
        }
    }
    if (vlrStreamPush(nullptr, nullptr, -1, 5) != VLR_NULL_POINTER) {
        FuzzFail("a push to a null stream did not answer VLR_NULL_POINTER");
    }
    if (vlrStreamRowsPushed(nullptr) != 0 || vlrStreamRowsDone(nullptr) != 0) {
        FuzzFail("a null stream has rows");
    }
    vlrStreamDestroy(nullptr);
}

struct StreamDeleter {
    void operator()(vlrStream *stream) const { vlrStreamDestroy(stream); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    Stream s{};
    s.srcWidth = test::ReadExtent(in);
    s.srcHeight = test::ReadExtent(in);
    s.dstWidth = test::ReadExtent(in);
    s.dstHeight = test::ReadExtent(in);
    s.channelType = test::ReadChannelType(in);
    s.layout = test::ReadLayout(in);
    s.options = test::ReadOptions(in);
    s.flags = in.U8();
    const uint8_t stopChoice = in.U8();
    const int32_t rawStop = in.I32();
    s.stopAnswer = in.I32();
    if (s.stopAnswer == 0) {
        s.stopAnswer = 1;
    }
    s.pixelSeed = in.U64();
    s.pixelStyle = in.U8();
    SplitMix rng(s.pixelSeed);

    if ((s.flags & kNullStreamCalls) != 0) {
        CheckNullStream();
    }
    const int expectedCreate = ExpectedCreateStatus(s);
    const int32_t pixelBytes = test::PixelBytesOf(s.channelType, s.layout);
    if (expectedCreate == VLR_OK) {
        const int32_t channels = pixelBytes / test::PixelBytesOf(s.channelType, VLR_GREY);
        const int64_t srcBytes = int64_t(s.srcWidth) * s.srcHeight * pixelBytes;
        const int64_t dstBytes = int64_t(s.dstWidth) * s.dstHeight * pixelBytes;
        if (std::max({s.srcWidth, s.srcHeight, s.dstWidth, s.dstHeight}) > kMaxExtent ||
            srcBytes > int64_t(kMaxBytes) || dstBytes > int64_t(kMaxBytes) ||
            WorkOf(s, channels) > kMaxWork) {
            return 0;
        }
    }
    s.stopRow = stopChoice >= 0x80 && s.dstHeight > 0
                    ? int32_t(uint32_t(rawStop) % uint32_t(s.dstHeight))
                    : -1;

    Sink sink;
    vlrStream *made = reinterpret_cast<vlrStream *>(uintptr_t{16});  // not a stream
    vlrStatus status;
    {
        // Freed before the first push: a stream that kept it would read
        // freed memory.
        const test::OptionsMemory options(s.options);
        status = vlrStreamCreate(s.srcWidth, s.srcHeight, s.dstWidth, s.dstHeight, s.channelType,
                                 s.layout, options.Pointer(),
                                 (s.flags & kNullSink) != 0 ? nullptr : TakeRow, &sink,
                                 (s.flags & kNullOut) != 0 ? nullptr : &made);
        if (!options.Unchanged()) {
            FuzzFail("vlrStreamCreate changed the options struct it was given");
        }
    }
    if (status != expectedCreate) {
        FuzzFail(
            "vlrStreamCreate answered %d (%s), expected %d; %dx%d -> %dx%d, channel type %d, "
            "layout %d",
            int(status), vlrStatusText(status), expectedCreate, s.srcWidth, s.srcHeight, s.dstWidth,
            s.dstHeight, s.channelType, s.layout);
    }
    if ((s.flags & kNullOut) == 0 && (status == VLR_OK) != (made != nullptr)) {
        FuzzFail("vlrStreamCreate answered %d and set *out to %p", int(status),
                 static_cast<void *>(made));
    }
    if (status != VLR_OK) {
        return 0;
    }
    const std::unique_ptr<vlrStream, StreamDeleter> stream(made);

    // The source, and vlrScale's result for it.
    const kernel::PixelFormat format = test::FormatOf(s.channelType, s.layout);
    const kernel::AveragingRules rules = test::RulesOf(s.options);
    const int64_t rowBytes = int64_t(s.srcWidth) * pixelBytes;
    const size_t dstRowBytes = size_t(s.dstWidth) * size_t(pixelBytes);
    std::vector<uint8_t> source(size_t(rowBytes) * size_t(s.srcHeight));
    std::vector<uint8_t> oneShot(dstRowBytes * size_t(s.dstHeight));
    test::FillPixels(source.data(), rowBytes, s.srcWidth, s.srcHeight, format, s.pixelStyle, rng);
    {
        const test::OptionsMemory options(s.options);
        const vlrImage src{source.data(), ptrdiff_t(rowBytes), s.srcWidth,
                           s.srcHeight,   s.channelType,       s.layout};
        const vlrImage dst{oneShot.data(), ptrdiff_t(dstRowBytes), s.dstWidth,
                           s.dstHeight,    s.channelType,          s.layout};
        const vlrStatus oneShotStatus = vlrScale(&src, &dst, options.Pointer());
        if (oneShotStatus != VLR_OK) {
            FuzzFail("vlrScale answered %d for a stream's format and options", int(oneShotStatus));
        }
    }
    test::CheckAgainstReference(
        kernel::ConstImageBytes{source.data(), ptrdiff_t(rowBytes), s.srcWidth, s.srcHeight},
        kernel::ConstImageBytes{oneShot.data(), ptrdiff_t(dstRowBytes), s.dstWidth, s.dstHeight},
        format, rules, rng);

    sink.expectedRows = oneShot.data();
    sink.rowBytes = dstRowBytes;
    sink.format = format;
    sink.stopRow = s.stopRow;
    sink.stopAnswer = s.stopAnswer;
    const std::vector<int32_t> lastRows = LastRowsOf(s.srcHeight, s.dstHeight);
    Model model;
    CheckCounts(stream.get(), model, sink, "a new stream");

    const auto push = [&](const Push &p) {
        uintptr_t rows = 0;
        switch (p.placement) {
        case Placement::OwnBuffer:
        case Placement::OwnBuffer2:
            rows = 1;  // placed below, once the span is known
            break;
        case Placement::NullRows:
            break;
        case Placement::NearTheEnd:
            rows = UINTPTR_MAX - p.argument;
            break;
        case Placement::LowAddress:
        case Placement::Count:
            rows = uintptr_t(p.argument) + 1;
            break;
        }
        const bool own = rows == 1;
        const Wide span =
            p.count > 0 && p.stride >= 0 ? Wide(p.stride) * (p.count - 1) + rowBytes : Wide(0);
        std::unique_ptr<uint8_t[]> buffer;
        size_t bufferBytes = 0;
        const size_t lead = p.argument % 16;
        if (own) {
            // The rows' real span when it can be had, else a small stand-in
            // for a push that is to be refused (and must not read it).
            bufferBytes = lead + (span > 0 && span <= Wide(kMaxChunkBytes) ? size_t(span) : 64);
            buffer.reset(new uint8_t[bufferBytes]);
            rng.Fill(buffer.get(), bufferBytes);
            rows = reinterpret_cast<uintptr_t>(buffer.get()) + lead;
        }
        const Outcome outcome = ExpectedPush(model, s, lastRows, rows, p.stride, p.count, rowBytes);
        const bool works = outcome.status == VLR_OK || outcome.after.done != model.done ||
                           outcome.after.pushed != model.pushed;
        if (works && p.count > 0) {
            // Rows that are to be read must be real, and the source's.
            if (!own || span > Wide(kMaxChunkBytes)) {
                return;
            }
            for (int32_t i = 0; i < p.count; ++i) {
                std::memcpy(buffer.get() + lead + size_t(i) * size_t(p.stride),
                            source.data() + size_t(model.pushed + i) * size_t(rowBytes),
                            size_t(rowBytes));
            }
        }
        const std::vector<uint8_t> before(buffer.get(), buffer.get() + bufferBytes);
        sink.callsUpTo = outcome.after.done;
        const vlrStatus pushed = vlrStreamPush(stream.get(), reinterpret_cast<const void *>(rows),
                                               ptrdiff_t(p.stride), p.count);
        if (pushed != outcome.status) {
            FuzzFail("a push of %d rows, stride %" PRId64 ", at %#" PRIxPTR
                     ": answered %d (%s), expected %d; %d rows pushed before of %d, %d done of "
                     "%d%s",
                     p.count, p.stride, rows, int(pushed), vlrStatusText(pushed), outcome.status,
                     model.pushed, s.srcHeight, model.done, s.dstHeight,
                     model.stopped ? ", stopped" : "");
        }
        model = outcome.after;
        CheckCounts(stream.get(), model, sink, "after a push");
        if (bufferBytes > 0 && std::memcmp(buffer.get(), before.data(), bufferBytes) != 0) {
            FuzzFail("a push wrote to the rows it was given");
        }
    };

    for (int n = 0; n < kMostPushes && !in.Empty(); ++n) {
        Push p{};
        const uint8_t countChoice = in.U8();
        const int32_t rawCount = in.I32();
        const uint8_t strideChoice = in.U8();
        const int64_t rawStride = in.I64();
        p.count = CountOf(countChoice, rawCount, s.srcHeight - model.pushed);
        p.stride = StrideOf(strideChoice, rawStride, rowBytes);
        p.placement = Placement(in.U8() % uint8_t(Placement::Count));
        p.argument = in.U8();
        push(p);
    }
    if ((s.flags & kDestroyEarly) != 0) {
        return 0;
    }
    if (!model.stopped && model.pushed < s.srcHeight) {
        push(Push{s.srcHeight - model.pushed, rowBytes + 3, Placement::OwnBuffer, 5});
    }
    if (!model.stopped && (model.pushed != s.srcHeight || model.done != s.dstHeight)) {
        FuzzFail("the whole source pushed (%d of %d rows) gave %d of %d rows", model.pushed,
                 s.srcHeight, model.done, s.dstHeight);
    }
    return 0;
}
