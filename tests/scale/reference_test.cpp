// vlrScaleImage against the cell-by-cell resampler: every layout, sizes
// that reduce on one axis and enlarge on the other, one-pixel images,
// primes, padded strides, unaligned first rows, and thread counts 1, 2, 0.
#include <gtest/gtest.h>

#include <velorin/scale.h>

#include <climits>
#include <random>

#include "support.h"

namespace {

using velorin::test::Layout;
using velorin::test::Pixels;
using velorin::test::Placed;

struct Size {
    int32_t srcWidth, srcHeight, dstWidth, dstHeight;
};

// Chosen sizes: each axis on its own reduced, kept or enlarged, by whole
// and by prime ratios, and single pixels on either side.
const Size kChosenSizes[] = {
    {1, 1, 1, 1},     {1, 1, 7, 5},     {7, 5, 1, 1},     {1, 9, 9, 1},
    {13, 17, 31, 11}, {31, 11, 13, 17}, {97, 1, 1, 89},   {2, 3, 5, 7},
    {64, 64, 32, 32}, {48, 30, 16, 10}, {16, 10, 48, 30}, {101, 103, 103, 101},
    {37, 41, 37, 41}, {200, 3, 7, 150}, {5, 211, 211, 5}, {67, 59, 64, 64},
};

// Enough work that thread count 0 takes more than one thread.
const Size kLargeSize{1301, 1103, 907, 1009};

std::vector<Size> TestSizes()
{
    std::vector<Size> sizes(std::begin(kChosenSizes), std::end(kChosenSizes));
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int32_t> extent(1, 90);
    for (int i = 0; i < 24; ++i) {
        sizes.push_back({extent(rng), extent(rng), extent(rng), extent(rng)});
    }
    sizes.push_back(kLargeSize);
    return sizes;
}

// How the two images sit in memory.
struct Placement {
    const char *name;
    ptrdiff_t srcPadding, dstPadding;
    size_t srcOffset, dstOffset;
};

const Placement kPlacements[] = {
    {"tight, aligned", 0, 0, 0, 0},
    {"padded, aligned", 8, 12, 0, 0},
    {"tight, unaligned", 0, 0, 1, 3},
    {"padded, unaligned", 5, 3, 2, 1},
};

const int32_t kThreadCounts[] = {1, 2, 0};

std::string SizeName(const Size &s)
{
    return std::to_string(s.srcWidth) + "x" + std::to_string(s.srcHeight) + " -> " +
           std::to_string(s.dstWidth) + "x" + std::to_string(s.dstHeight);
}

class Reference : public ::testing::TestWithParam<Layout> {};

TEST_P(Reference, EveryChannelIsTheAreaAverage)
{
    const Layout layout = GetParam();
    std::mt19937 rng(7 + uint32_t(layout.bytesPerPixel) * 10 + uint32_t(layout.fourth));
    for (const Size &size : TestSizes()) {
        SCOPED_TRACE(SizeName(size));
        const Pixels source =
            velorin::test::RandomPixels(rng, size.srcWidth, size.srcHeight, layout.bytesPerPixel);
        const Pixels expected =
            velorin::test::Reference(source, size.dstWidth, size.dstHeight, layout.fourth);
        for (const Placement &placement : kPlacements) {
            SCOPED_TRACE(placement.name);
            const Placed src(source, placement.srcPadding, placement.srcOffset, rng);
            for (int32_t threads : kThreadCounts) {
                SCOPED_TRACE("threads " + std::to_string(threads));
                Placed dst(size.dstWidth, size.dstHeight, layout.bytesPerPixel,
                           placement.dstPadding, placement.dstOffset, rng);
                ASSERT_EQ(velorin::test::Scale(src, dst, layout, threads), VLR_OK);
                const Pixels actual = dst.Read();
                ASSERT_EQ(actual, expected) << velorin::test::DescribeDifference(expected, actual);
                ASSERT_TRUE(dst.GuardsIntact()) << "bytes outside the destination's pixels changed";
                ASSERT_TRUE(src.Untouched()) << "the source changed";
            }
        }
    }
}

// A uniform image stays the same value at every size: the weights of a
// cell add up to exactly one, so no rounding can creep in.
TEST_P(Reference, UniformImagesKeepTheirValue)
{
    const Layout layout = GetParam();
    std::mt19937 rng(11);
    for (uint8_t level : {uint8_t(0), uint8_t(1), uint8_t(128), uint8_t(254), uint8_t(255)}) {
        for (const Size &size : kChosenSizes) {
            SCOPED_TRACE(SizeName(size) + " level " + std::to_string(level));
            Pixels source{size.srcWidth, size.srcHeight, layout.bytesPerPixel, {}};
            source.bytes.assign(
                size_t(size.srcWidth) * size_t(size.srcHeight) * size_t(layout.bytesPerPixel),
                level);
            Pixels expected{size.dstWidth, size.dstHeight, layout.bytesPerPixel, {}};
            expected.bytes.assign(
                size_t(size.dstWidth) * size_t(size.dstHeight) * size_t(layout.bytesPerPixel),
                level);
            if (layout.bytesPerPixel == 4 && layout.fourth == VLR_FOURTH_ZERO) {
                for (size_t i = 3; i < expected.bytes.size(); i += 4) {
                    expected.bytes[i] = 0;
                }
            }
            const Placed src(source, 0, 0, rng);
            Placed dst(size.dstWidth, size.dstHeight, layout.bytesPerPixel, 0, 0, rng);
            ASSERT_EQ(velorin::test::Scale(src, dst, layout, 1), VLR_OK);
            const Pixels actual = dst.Read();
            ASSERT_EQ(actual, expected) << velorin::test::DescribeDifference(expected, actual);
        }
    }
}

// Counts beyond what the call can use, and negative ones (taken as 0),
// give the same exact result.
TEST_P(Reference, AnyThreadCountGivesTheSameResult)
{
    const Layout layout = GetParam();
    std::mt19937 rng(5);
    const Size size{157, 83, 61, 211};
    const Pixels source =
        velorin::test::RandomPixels(rng, size.srcWidth, size.srcHeight, layout.bytesPerPixel);
    const Pixels expected =
        velorin::test::Reference(source, size.dstWidth, size.dstHeight, layout.fourth);
    const Placed src(source, 0, 0, rng);
    for (int32_t threads : {3, 7, 64, 1000, INT32_MAX, -1, -8, INT32_MIN}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        Placed dst(size.dstWidth, size.dstHeight, layout.bytesPerPixel, 0, 0, rng);
        ASSERT_EQ(velorin::test::Scale(src, dst, layout, threads), VLR_OK);
        const Pixels actual = dst.Read();
        ASSERT_EQ(actual, expected) << velorin::test::DescribeDifference(expected, actual);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Reference, ::testing::ValuesIn(velorin::test::AllLayouts()),
                         [](const ::testing::TestParamInfo<Layout> &info) {
                             return velorin::test::LayoutName(info.param);
                         });

// With 4-byte pixels the fourth byte goes its own way: zeroing it or
// averaging it leaves the other three identical, and 3-byte pixels with
// the same first three bytes give those three as well.
TEST(Layouts, FourthByteRuleChangesOnlyTheFourthByte)
{
    std::mt19937 rng(3);
    const Pixels four = velorin::test::RandomPixels(rng, 29, 23, 4);
    Pixels three{29, 23, 3, {}};
    for (size_t p = 0; p < size_t(29 * 23); ++p) {
        three.bytes.insert(three.bytes.end(), four.bytes.begin() + ptrdiff_t(4 * p),
                           four.bytes.begin() + ptrdiff_t(4 * p + 3));
    }
    const Placed src4(four, 0, 0, rng), src3(three, 0, 0, rng);
    Placed zero(17, 41, 4, 0, 0, rng), average(17, 41, 4, 0, 0, rng), rgb(17, 41, 3, 0, 0, rng);
    ASSERT_EQ(velorin::test::Scale(src4, zero, {4, VLR_FOURTH_ZERO}, 1), VLR_OK);
    ASSERT_EQ(velorin::test::Scale(src4, average, {4, VLR_FOURTH_AVERAGE}, 1), VLR_OK);
    ASSERT_EQ(velorin::test::Scale(src3, rgb, {3, VLR_FOURTH_ZERO}, 1), VLR_OK);
    const Pixels z = zero.Read(), a = average.Read(), c = rgb.Read();
    for (size_t p = 0; p < size_t(17 * 41); ++p) {
        for (size_t k = 0; k < 3; ++k) {
            ASSERT_EQ(z.bytes[4 * p + k], a.bytes[4 * p + k]) << "pixel " << p << " channel " << k;
            ASSERT_EQ(z.bytes[4 * p + k], c.bytes[3 * p + k]) << "pixel " << p << " channel " << k;
        }
        ASSERT_EQ(z.bytes[4 * p + 3], 0) << "pixel " << p;
    }
}

}  // namespace
