// The streaming scaler's own behaviour: what vlrStreamCreate and
// vlrStreamPush refuse and in which order, refusals that leave the stream
// as it was, a sink that stops the stream, and rows handed over as soon as
// they are complete.
#include <gtest/gtest.h>

#include <velorin/scale.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "formats_support.h"
#include "support.h"

namespace {

// Collects the destination row numbers the stream hands over, in order.
struct Sink {
    std::vector<int32_t> rows;
    int stopAfter = -1;  // answer "stop" once this many rows have come
};

// A row sink that records y and asks the stream to stop, by returning 1, once stopAfter rows have
// come. With stopAfter -1 it always returns 0. The row's pixels are not looked at.
int Record(void *context, int32_t y, const void *)
{
    auto *sink = static_cast<Sink *>(context);
    sink->rows.push_back(y);
    return sink->stopAfter >= 0 && int(sink->rows.size()) >= sink->stopAfter ? 1 : 0;
}

struct CreateCall {
    // The defaults form a valid call, 8 x 6 onto 3 x 4 in 16-bit RGBA; each case spoils some of
    // them.
    int32_t srcWidth = 8, srcHeight = 6, dstWidth = 3, dstHeight = 4;
    int32_t channelType = VLR_UINT16, layout = VLR_RGBA;
    vlrOptions options = VLR_OPTIONS_INIT;
    bool nullOptions = false;
    vlrRowSink sink = Record;
    bool nullOut = false;
};

struct CreateCase {
    const char *name;
    std::function<void(CreateCall &)> spoil;
    vlrStatus expected;
};

TEST(StreamCreate, RefusesInOrderAndLeavesNoStream)
{
    // The "X before Y" cases pair faults from two groups to pin the order: null pointers, then
    // extents, then layout and options, then unsupported combinations.
    const CreateCase cases[] = {
        {"valid", [](CreateCall &) {}, VLR_OK},
        {"options null", [](CreateCall &c) { c.nullOptions = true; }, VLR_OK},
        {"null sink", [](CreateCall &c) { c.sink = nullptr; }, VLR_NULL_POINTER},
        {"null out", [](CreateCall &c) { c.nullOut = true; }, VLR_NULL_POINTER},
        {"null sink before zero width",
         [](CreateCall &c) {
             c.sink = nullptr;
             c.srcWidth = 0;
         },
         VLR_NULL_POINTER},
        {"source height 0", [](CreateCall &c) { c.srcHeight = 0; }, VLR_BAD_EXTENT},
        {"destination width negative", [](CreateCall &c) { c.dstWidth = -3; }, VLR_BAD_EXTENT},
        {"extent before layout",
         [](CreateCall &c) {
             c.dstHeight = INT32_MIN;
             c.layout = 0;
         },
         VLR_BAD_EXTENT},
        {"channel type 3", [](CreateCall &c) { c.channelType = 3; }, VLR_BAD_LAYOUT},
        {"layout 6", [](CreateCall &c) { c.layout = 6; }, VLR_BAD_LAYOUT},
        {"alpha rule 3", [](CreateCall &c) { c.options.alpha = 3; }, VLR_BAD_LAYOUT},
        {"options size 0", [](CreateCall &c) { c.options.size = 0; }, VLR_BAD_LAYOUT},
        {"precision 2", [](CreateCall &c) { c.options.precision = 2; }, VLR_BAD_LAYOUT},
        {"layout before combination",
         [](CreateCall &c) {
             // Rounding 2 gives the layout status, although 16-bit RGBX alone would be
             // unsupported, because layout and option checks come first.
             c.options.rounding = 2;
             c.layout = VLR_RGBX;
         },
         VLR_BAD_LAYOUT},
        {"16-bit RGBX", [](CreateCall &c) { c.layout = VLR_RGBX; }, VLR_UNSUPPORTED},
        {"sRGB floats",
         [](CreateCall &c) {
             c.channelType = VLR_FLOAT32;
             c.options.transfer = VLR_TRANSFER_SRGB;
         },
         VLR_UNSUPPORTED},
        {"weighted grey",
         [](CreateCall &c) {
             c.layout = VLR_GREY;
             c.options.alpha = VLR_ALPHA_WEIGHTED;
         },
         VLR_UNSUPPORTED},
    };
    for (const CreateCase &c : cases) {
        SCOPED_TRACE(c.name);
        CreateCall call;
        c.spoil(call);
        Sink sink;
        // A non-null value the call must replace. A refusal that left it alone would then fail the
        // nullptr check below.
        vlrStream *stream = reinterpret_cast<vlrStream *>(&sink);  // must be overwritten
        const vlrStatus status = vlrStreamCreate(
            call.srcWidth, call.srcHeight, call.dstWidth, call.dstHeight, call.channelType,
            call.layout, call.nullOptions ? nullptr : &call.options, call.sink, &sink,
            call.nullOut ? nullptr : &stream);
        EXPECT_EQ(status, c.expected) << vlrStatusText(status);
        // With no out-pointer nothing can be written back, so the placeholder is left unchecked.
        if (call.nullOut) {
            continue;
        }
        // A new stream has taken and finished no rows. It is destroyed so that each case starts
        // afresh.
        if (c.expected == VLR_OK) {
            EXPECT_NE(stream, nullptr);
            EXPECT_EQ(vlrStreamRowsPushed(stream), 0);
            EXPECT_EQ(vlrStreamRowsDone(stream), 0);
            vlrStreamDestroy(stream);
        } else {
            EXPECT_EQ(stream, nullptr);
        }
        // Creating a stream, whether it succeeds or fails, never calls the sink.
        EXPECT_TRUE(sink.rows.empty());
    }
}

// A stream of 8 x 6 16-bit RGBA pixels onto 3 x 4, and its source.
class PushTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fixed seed and weighted alpha with nearest rounding; the ASSERT below ends the test if
        // the stream can't be made.
        std::mt19937 rng(8);
        format_ = {VLR_UINT16, VLR_RGBA, VLR_OPTIONS_INIT};
        format_.options.alpha = VLR_ALPHA_WEIGHTED;
        format_.options.rounding = VLR_ROUND_NEAREST;
        source_ = velorin::test::RandomSamples(rng, format_, 8, 6);
        ASSERT_EQ(vlrStreamCreate(8, 6, 3, 4, format_.channelType, format_.layout, &format_.options,
                                  Record, &sink_, &stream_),
                  VLR_OK);
    }
    // stream_ starts as nullptr, so TearDown also works when creation failed, since a null stream
    // is harmless to destroy, as tested below.
    void TearDown() override { vlrStreamDestroy(stream_); }

    const uint8_t *Row(int32_t y) const { return source_.At(0, y); }
    // 8 pixels of four 16-bit channels make 64 bytes, the source's rows with no padding.
    static constexpr ptrdiff_t kStride = 8 * 8;

    velorin::test::Format format_{};
    velorin::test::Pixels source_;
    Sink sink_;
    vlrStream *stream_ = nullptr;
};

TEST_F(PushTest, RefusalsInOrderTakeNoRow)
{
    struct Case {
        const char *name;
        // Each case carries its own stream, so the first can pass nullptr.
        vlrStream *stream;
        const void *rows;
        ptrdiff_t stride;
        int32_t count;
        vlrStatus expected;
    };
    // UINTPTR_MAX - 16 leaves too few addressable bytes for a 64-byte row, and 7 rows are more
    // than the source's 6.
    const Case cases[] = {
        {"null stream", nullptr, Row(0), kStride, 1, VLR_NULL_POINTER},
        {"null rows", stream_, nullptr, kStride, 2, VLR_NULL_POINTER},
        {"null rows before a negative stride", stream_, nullptr, -1, 2, VLR_NULL_POINTER},
        {"negative count", stream_, Row(0), kStride, -1, VLR_BAD_EXTENT},
        {"stride one byte short", stream_, Row(0), kStride - 1, 2, VLR_BAD_STRIDE},
        {"negative stride", stream_, Row(0), -kStride, 2, VLR_BAD_STRIDE},
        {"stride that overflows", stream_, Row(0), PTRDIFF_MAX, 3, VLR_SIZE_OVERFLOW},
        {"rows past the end of the address space", stream_,
         reinterpret_cast<const void *>(UINTPTR_MAX - 16), kStride, 1, VLR_SIZE_OVERFLOW},
        {"more rows than the height", stream_, Row(0), kStride, 7, VLR_BAD_STATE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vlrStreamPush(c.stream, c.rows, c.stride, c.count), c.expected);
        // A refused push takes none of its rows and calls no sink.
        EXPECT_EQ(vlrStreamRowsPushed(stream_), 0);
        EXPECT_TRUE(sink_.rows.empty());
    }
    // Nothing pushed, nothing wrong: count 0 (rows may then be null).
    EXPECT_EQ(vlrStreamPush(stream_, nullptr, 0, 0), VLR_OK);
    // The stream still works and gives the one-shot bytes.
    ASSERT_EQ(vlrStreamPush(stream_, Row(0), kStride, 4), VLR_OK);
    // 4 rows in plus 3 would make 7 of 6, so the whole push is refused and the count stays 4.
    EXPECT_EQ(vlrStreamPush(stream_, Row(4), kStride, 3), VLR_BAD_STATE);
    EXPECT_EQ(vlrStreamRowsPushed(stream_), 4);
    // The last two rows complete the source, and all 4 destination rows have reached the sink in
    // order.
    ASSERT_EQ(vlrStreamPush(stream_, Row(4), kStride, 2), VLR_OK);
    EXPECT_EQ(vlrStreamRowsDone(stream_), 4);
    EXPECT_EQ(sink_.rows, (std::vector<int32_t>{0, 1, 2, 3}));
    // A full stream refuses any further row but still accepts an empty push.
    EXPECT_EQ(vlrStreamPush(stream_, Row(0), kStride, 1), VLR_BAD_STATE);
    EXPECT_EQ(vlrStreamPush(stream_, Row(0), kStride, 0), VLR_OK);
}

TEST_F(PushTest, RowsComeAsSoonAsTheyAreComplete)
{
    // 6 source rows onto 4: destination row j covers source rows 1.5 j to
    // 1.5 (j + 1), so rows 0 to 3 are finished by source rows 1, 2, 4, 5.
    const int32_t doneAfter[] = {0, 1, 2, 2, 3, 4};
    // doneAfter[y] is the count after source rows 0 to y. After row 3, the rows in reach position
    // 4, short of the 4.5 that destination row 2 needs, so the count stays 2.
    for (int32_t y = 0; y < 6; ++y) {
        ASSERT_EQ(vlrStreamPush(stream_, Row(y), kStride, 1), VLR_OK);
        EXPECT_EQ(vlrStreamRowsDone(stream_), doneAfter[y]) << "after source row " << y;
    }
}

TEST_F(PushTest, ASinkThatStopsEndsTheStream)
{
    // The sink asks to stop on the second row it receives.
    sink_.stopAfter = 2;
    EXPECT_EQ(vlrStreamPush(stream_, Row(0), kStride, 6), VLR_STOPPED);
    EXPECT_EQ(sink_.rows, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(vlrStreamRowsDone(stream_), 2);
    // Pushing stops at source row 2, which completed destination row 1, so 3 rows count as pushed
    // and rows 3 to 5 are not taken.
    EXPECT_EQ(vlrStreamRowsPushed(stream_), 3);  // source row 2 finished row 1
    // Once stopped, every push gives VLR_STOPPED, even an empty one, which a full stream accepts;
    // the sink is not called again.
    EXPECT_EQ(vlrStreamPush(stream_, Row(3), kStride, 1), VLR_STOPPED);
    EXPECT_EQ(vlrStreamPush(stream_, nullptr, kStride, 0), VLR_STOPPED);
    EXPECT_EQ(sink_.rows.size(), 2u);
}

// The null-pointer status comes from the streaming calls too; its text
// names what was null there as well as for a whole image.
TEST(StatusText, NullPointerNamesWhatCanBeNull)
{
    // Each case makes one call with one null pointer, and the text of VLR_NULL_POINTER must name
    // each kind of argument that was null.
    const uint8_t pixels[4] = {};
    uint8_t out[1] = {};
    Sink sink;
    vlrStream *stream = nullptr;
    ASSERT_EQ(vlrStreamCreate(2, 2, 1, 1, VLR_UINT8, VLR_GREY, nullptr, Record, &sink, &stream),
              VLR_OK);
    // A separate out-pointer for the refused create, so stream stays valid for the rows case and
    // its destroy.
    vlrStream *untouched = nullptr;
    const struct {
        const char *word;
        vlrStatus status;
    } cases[] = {
        {"image", vlrScaleImage(nullptr, 2, 2, 2, out, 1, 1, 1, 1, VLR_FOURTH_ZERO, 1)},
        {"sink",
         vlrStreamCreate(2, 2, 1, 1, VLR_UINT8, VLR_GREY, nullptr, nullptr, &sink, &untouched)},
        {"stream", vlrStreamPush(nullptr, pixels, 2, 1)},
        {"rows", vlrStreamPush(stream, nullptr, 2, 1)},
    };
    // All the calls ran while cases was built, so the stream can be destroyed before the checks.
    vlrStreamDestroy(stream);
    const std::string text = vlrStatusText(VLR_NULL_POINTER);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(c.status, VLR_NULL_POINTER) << vlrStatusText(c.status);
        EXPECT_NE(text.find(c.word), std::string::npos) << "\"" << text << "\" names no " << c.word;
    }
}

TEST(Stream, NullStreamsAreHarmless)
{
    // Destroying and querying a null stream is allowed, and the counts read as 0.
    vlrStreamDestroy(nullptr);
    EXPECT_EQ(vlrStreamRowsPushed(nullptr), 0);
    EXPECT_EQ(vlrStreamRowsDone(nullptr), 0);
}

// A tall, narrow source through a stream: rows come out as they are
// finished, and they are those of the one-shot call.
TEST(Stream, TallImageInChunksOfSixteen)
{
    std::mt19937 rng(12);
    // 8-bit RGB with the sRGB transfer and nearest rounding: 37 x 4001 onto 13 x 999, a tall
    // reduction.
    velorin::test::Format format{VLR_UINT8, VLR_RGB, VLR_OPTIONS_INIT};
    format.options.transfer = VLR_TRANSFER_SRGB;
    format.options.rounding = VLR_ROUND_NEAREST;
    const velorin::test::Pixels source = velorin::test::RandomSamples(rng, format, 37, 4001);
    const velorin::test::Placed src(source, 0, 0, rng);
    velorin::test::Placed dst(13, 999, 3, 0, 0, rng);
    // The one-shot result with two threads is the reference for the stream.
    ASSERT_EQ(velorin::test::ScaleFormat(src, dst, format, 2), VLR_OK);
    // Pushed 16 rows at a time, so the 4001 rows end in a push of one.
    const velorin::test::Pixels streamed =
        velorin::test::StreamFormat(source, format, 13, 999, rng, 16);
    EXPECT_EQ(streamed, dst.Read());
}

}  // namespace
