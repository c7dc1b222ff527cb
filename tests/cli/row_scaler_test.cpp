// The tool's one door to the library: streamed pictures give the library's
// one-call bytes in any chunking, and a picture that ends early is never
// taken as finished.
#include "row_scaler.h"

#include <gtest/gtest.h>
#include <velorin/scale.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using velorin::cli::Layout;
using velorin::cli::PixelFormat;
using velorin::cli::RowScaler;
using velorin::cli::ScaleChoices;

// One scaling to check: the pixel format, the tool's choices, and the source and destination sizes
// in pixels.
struct Case {
    PixelFormat format;
    ScaleChoices choices;
    int32_t srcWidth, srcHeight, dstWidth, dstHeight;
};

// What the library gives in one call, with the options the tool uses.
std::vector<uint8_t> Expected(const Case &c, std::vector<uint8_t> &source)
{
    // Rows are packed with no padding: the stride is bytes per pixel times width, the same packing
    // the test uses for its source and for the rows the sink copies.
    const size_t pixelBytes = size_t(c.format.BytesPerPixel());
    std::vector<uint8_t> out(pixelBytes * size_t(c.dstWidth) * size_t(c.dstHeight));
    const int32_t type = c.format.depth == 16 ? VLR_UINT16 : VLR_UINT8;
    // Indexed by Layout's underlying value, so this table's order has to follow the enum's order;
    // entry 0 is not one of the library's named layouts.
    const int32_t layouts[] = {0, VLR_GREY, VLR_GREY_ALPHA, VLR_RGB, VLR_RGBA};
    const int32_t layout = layouts[int(c.format.layout)];
    const vlrImage src{
        source.data(), ptrdiff_t(pixelBytes) * c.srcWidth, c.srcWidth, c.srcHeight, type, layout};
    const vlrImage dst{
        out.data(), ptrdiff_t(pixelBytes) * c.dstWidth, c.dstWidth, c.dstHeight, type, layout};
    vlrOptions options = VLR_OPTIONS_INIT;
    const bool alpha = c.format.layout == Layout::GreyAlpha || c.format.layout == Layout::Rgba;
    // Weighted alpha is chosen only for a layout that has alpha and only when straightAlpha is
    // off; layouts without alpha always get the straight setting.
    options.alpha = alpha && !c.choices.straightAlpha ? VLR_ALPHA_WEIGHTED : VLR_ALPHA_STRAIGHT;
    options.transfer = c.choices.linear ? VLR_TRANSFER_SRGB : VLR_TRANSFER_LINEAR;
    options.rounding = VLR_ROUND_NEAREST;
    options.precision = c.choices.fixed256 ? VLR_PRECISION_FIXED256 : VLR_PRECISION_EXACT;
    // EXPECT rather than ASSERT, so a failed call is reported but the buffer is still returned and
    // compared.
    EXPECT_EQ(vlrScale(&src, &dst, &options), VLR_OK);
    return out;
}

TEST(RowScaler, GivesTheLibrarysBytesInAnyChunking)
{
    const Case cases[] = {
        {{Layout::Rgb, 8}, {}, 37, 29, 11, 13},
        {{Layout::Grey, 8}, {}, 5, 40, 17, 3},
        {{Layout::Rgba, 8}, {}, 23, 19, 9, 31},
        {{Layout::GreyAlpha, 16}, {true, false}, 19, 23, 7, 5},
        {{Layout::Rgba, 16}, {false, true}, 8, 9, 20, 21},
        {{Layout::Rgb, 8}, {false, false, true}, 37, 29, 11, 13},
        {{Layout::Rgba, 16}, {true, false, true}, 23, 19, 9, 31},
    };
    // A fixed seed makes both the source bytes and the chunk sizes the same on every run, so a
    // failure can be repeated.
    std::mt19937 rng(17);
    for (const Case &c : cases) {
        const size_t rowBytes = size_t(c.format.BytesPerPixel()) * size_t(c.srcWidth);
        std::vector<uint8_t> source(rowBytes * size_t(c.srcHeight));
        for (uint8_t &byte : source) {
            byte = uint8_t(rng());
        }
        const std::vector<uint8_t> expected = Expected(c, source);
        const size_t outRowBytes = size_t(c.format.BytesPerPixel()) * size_t(c.dstWidth);
        // Three limits on chunk size: one row per Push, up to 4 rows, or up to the whole height in
        // one Push.
        for (const int32_t largestChunk : {1, 4, c.srcHeight}) {
            SCOPED_TRACE(std::string(velorin::cli::LayoutName(c.format.layout)) + " " +
                         std::to_string(c.format.depth) + "-bit, chunks up to " +
                         std::to_string(largestChunk));
            // 0xA5 instead of zeros, so a row the sink never writes shows up as a difference
            // rather than matching by chance.
            std::vector<uint8_t> actual(expected.size(), 0xA5);
            int32_t next = 0;
            std::string error;
            auto scaler = RowScaler::Create(
                c.srcWidth, c.srcHeight, c.dstWidth, c.dstHeight, c.format, c.choices,
                [&](int32_t y, const uint8_t *row) {
                    // Each output row must reach the sink exactly once and in order from 0; next
                    // ends as the count of rows delivered.
                    EXPECT_EQ(y, next++);
                    std::memcpy(actual.data() + size_t(y) * outRowBytes, row, outRowBytes);
                    return true;
                },
                error);
            ASSERT_NE(scaler, nullptr) << error;
            for (int32_t y = 0; y < c.srcHeight;) {
                // The scaler must not call itself finished while any source row is still to come.
                EXPECT_FALSE(scaler->Finished());
                // 1 + rng % largestChunk lies in 1..largestChunk and is clipped to the rows left:
                // with largestChunk 4 and y at 27 of 29, the count is at most 2.
                const int32_t count =
                    std::min<int32_t>(1 + int32_t(rng() % uint32_t(largestChunk)), c.srcHeight - y);
                ASSERT_TRUE(
                    scaler->Push(source.data() + size_t(y) * rowBytes, rowBytes, count, error))
                    << error;
                y += count;
            }
            EXPECT_TRUE(scaler->Finished());
            EXPECT_EQ(next, c.dstHeight);
            EXPECT_EQ(actual, expected);
            // Once every row has been pushed, one more row must be refused.
            EXPECT_FALSE(scaler->Push(source.data(), rowBytes, 1, error))
                << "a row past the picture's height was taken";
        }
    }
}

// A picture whose rows stop short is not finished; a sink that says stop
// ends the scaling with "stopped".
TEST(RowScaler, ShortPicturesAreNotFinishedAndASinkCanStop)
{
    const PixelFormat format{Layout::Rgb, 8};
    std::vector<uint8_t> source(3 * 10 * 10, 7);
    std::string error;
    auto shortPicture = RowScaler::Create(
        10, 10, 5, 5, format, {}, [](int32_t, const uint8_t *) { return true; }, error);
    ASSERT_NE(shortPicture, nullptr) << error;
    // 30 bytes per row is 3 bytes times a width of 10; only 9 of the 10 rows are pushed.
    ASSERT_TRUE(shortPicture->Push(source.data(), 30, 9, error)) << error;
    EXPECT_FALSE(shortPicture->Finished());

    auto stopping = RowScaler::Create(
        10, 10, 5, 5, format, {}, [](int32_t y, const uint8_t *) { return y < 1; }, error);
    ASSERT_NE(stopping, nullptr) << error;
    // Push reports the sink's refusal as a failure, with error set to "stopped".
    EXPECT_FALSE(stopping->Push(source.data(), 30, 10, error));
    EXPECT_EQ(error, "stopped");
    EXPECT_FALSE(stopping->Finished());
}

}  // namespace
