// Working memory that cannot be had: the call answers VLR_OUT_OF_MEMORY
// and leaves the destination as it was, whichever allocation fails.
#include <gtest/gtest.h>

#include <velorin/kernel/area_scale.h>
#include <velorin/scale.h>

#include <functional>
#include <random>

#include "allocation_faults.h"
#include "formats_support.h"
#include "support.h"

namespace {

using velorin::test::FaultWindow;
using velorin::test::Layout;
using velorin::test::Pixels;
using velorin::test::Placed;

struct FaultCase {
    Layout layout;
    int32_t threads;
    size_t srcOffset;  // 1: rows are widened through the call's own rows
};

const FaultCase kFaultCases[] = {
    {{1, VLR_FOURTH_ZERO}, 1, 0},    {{3, VLR_FOURTH_ZERO}, 1, 1}, {{4, VLR_FOURTH_ZERO}, 1, 0},
    {{4, VLR_FOURTH_AVERAGE}, 1, 1}, {{3, VLR_FOURTH_ZERO}, 2, 1}, {{4, VLR_FOURTH_ZERO}, 2, 0},
};

// Fails the first allocation, then the second, and so on, one per call,
// until a call makes fewer allocations than the one to fail.  Each call
// either gets over the failure (a helper thread that cannot start leaves
// its rows to the calling thread) and is exact, or answers
// VLR_OUT_OF_MEMORY with the destination untouched.
TEST(OutOfMemory, EveryFailedAllocationLeavesTheDestinationOrIsOvercome)
{
    std::mt19937 rng(53);
    for (const FaultCase &fault : kFaultCases) {
        SCOPED_TRACE(velorin::test::LayoutName(fault.layout) + ", threads " +
                     std::to_string(fault.threads));
        const Pixels source = velorin::test::RandomPixels(rng, 37, 29, fault.layout.bytesPerPixel);
        const Pixels expected = velorin::test::Reference(source, 53, 17, fault.layout.fourth);
        const Placed src(source, 2, fault.srcOffset, rng);
        int failures = 0;
        for (int64_t failAt = 0;; ++failAt) {
            ASSERT_LT(failAt, 10000) << "the call never stops allocating";
            SCOPED_TRACE("allocation " + std::to_string(failAt) + " fails");
            Placed dst(53, 17, fault.layout.bytesPerPixel, 1, 1, rng);
            FaultWindow window(failAt);
            const vlrStatus status = velorin::test::Scale(src, dst, fault.layout, fault.threads);
            const int64_t allocations = window.Close();
            if (status == VLR_OK) {
                const Pixels actual = dst.Read();
                ASSERT_EQ(actual, expected) << velorin::test::DescribeDifference(expected, actual);
                ASSERT_TRUE(dst.GuardsIntact());
            } else {
                ASSERT_EQ(status, VLR_OUT_OF_MEMORY);
                ASSERT_TRUE(dst.Untouched()) << "a failed call wrote to the destination";
                ++failures;
            }
            if (allocations <= failAt) {
                ASSERT_EQ(status, VLR_OK) << "nothing failed, yet the call did";
                break;
            }
        }
        // The calling thread's own working rows cannot be done without.
        EXPECT_GT(failures, 0) << "no failed allocation reached the caller";
    }
}

// Makes `call` write a fresh destination of expected's size with its first
// allocation failing, then its second, and so on, until a run has none
// fail: each run is refused with the destination untouched, or gives
// `expected`.  Counts in *refused how many runs were refused.  Stops at the
// first failure (callers wrap it in ASSERT_NO_FATAL_FAILURE): after one,
// the runs that follow only repeat it.
void FailEveryAllocation(const Pixels &expected, const velorin::test::Format &format,
                         std::mt19937 &rng, const std::function<vlrStatus(Placed &)> &call,
                         int *refused)
{
    *refused = 0;
    for (int64_t failAt = 0;; ++failAt) {
        ASSERT_LT(failAt, 10000) << "the call never stops allocating";
        Placed dst(expected.width, expected.height, expected.bytesPerPixel, 1, 1, rng);
        FaultWindow window(failAt);
        const vlrStatus status = call(dst);
        const int64_t allocations = window.Close();
        if (status == VLR_OK) {
            ASSERT_EQ(velorin::test::GridDifference(expected, dst.Read(), format), "");
        } else {
            ASSERT_EQ(status, VLR_OUT_OF_MEMORY);
            ASSERT_TRUE(dst.Untouched()) << "a failed call wrote to the destination";
            ++*refused;
        }
        if (allocations <= failAt) {
            ASSERT_EQ(status, VLR_OK) << "nothing failed, yet the call did";
            return;
        }
    }
}

// The same for vlrScale on formats of the typed passes and of the 8-bit
// kernel, and for creating a stream: a failed allocation gives
// VLR_OUT_OF_MEMORY and no stream.
TEST(OutOfMemory, EveryFailedAllocationOfScaleAndStreamCreate)
{
    std::mt19937 rng(61);
    // A spread of them: the list walks type, layout, alpha rule, transfer
    // and rounding in turn.
    std::vector<velorin::test::Format> formats;
    const std::vector<velorin::test::Format> &all = velorin::test::AllFormats();
    for (size_t i = 0; i < all.size(); i += 7) {
        formats.push_back(all[i]);
    }
    for (const velorin::test::Format &format : formats) {
        SCOPED_TRACE(velorin::test::FormatName(format));
        const Pixels source = velorin::test::RandomSamples(rng, format, 41, 23);
        const Pixels expected = velorin::test::TypedReference(source, format, 19, 37);
        const Placed src(source, 2, 1, rng);
        for (int32_t threads : {1, 2}) {
            const auto scale = [&](Placed &dst) {
                return velorin::test::ScaleFormat(src, dst, format, threads);
            };
            int refused = 0;
            ASSERT_NO_FATAL_FAILURE(FailEveryAllocation(expected, format, rng, scale, &refused));
            EXPECT_GT(refused, 0);
        }
        for (int64_t failAt = 0;; ++failAt) {
            ASSERT_LT(failAt, 10000);
            vlrStream *stream = nullptr;
            FaultWindow window(failAt);
            const vlrStatus status = vlrStreamCreate(
                41, 23, 19, 37, format.channelType, format.layout, &format.options,
                [](void *, int32_t, const void *) { return 0; }, nullptr, &stream);
            const int64_t allocations = window.Close();
            if (status == VLR_OK) {
                ASSERT_NE(stream, nullptr);
                vlrStreamDestroy(stream);
                ASSERT_LE(allocations, failAt) << "an allocation failed, yet the stream was made";
                break;
            }
            ASSERT_EQ(status, VLR_OUT_OF_MEMORY);
            ASSERT_EQ(stream, nullptr);
        }
    }
}

// The same for a region: cells (5, 7) 11 x 20 of 41 x 23 -> 19 x 37 from
// the window they need, refused untouched or the reference's cells.
TEST(OutOfMemory, EveryFailedAllocationOfScaleRegion)
{
    std::mt19937 rng(67);
    const std::vector<velorin::test::Format> &all = velorin::test::AllFormats();
    for (size_t i = 3; i < all.size(); i += 7) {
        const velorin::test::Format &format = all[i];
        SCOPED_TRACE(velorin::test::FormatName(format));
        const Pixels source = velorin::test::RandomSamples(rng, format, 41, 23);
        const Pixels whole = velorin::test::TypedReference(source, format, 19, 37);
        const vlrRect region{5, 7, 11, 20};
        vlrRect need{};
        ASSERT_EQ(vlrRegionSource(41, 23, 19, 37, &region, &format.options, &need), VLR_OK);
        const Pixels expected = velorin::test::Cut(whole, region);
        const Placed src(velorin::test::Cut(source, need), 2, 1, rng);
        const auto scale = [&](Placed &dst) {
            const vlrImage srcImage = velorin::test::ImageOf(src, format);
            const vlrImage dstImage = velorin::test::ImageOf(dst, format);
            return vlrScaleRegion(&srcImage, &need, 41, 23, &dstImage, &region, 19, 37,
                                  &format.options);
        };
        int refused = 0;
        ASSERT_NO_FATAL_FAILURE(FailEveryAllocation(expected, format, rng, scale, &refused));
        EXPECT_GT(refused, 0);
    }
}

// Single rows far wider than a strip of columns: enlarged from one pixel,
// reduced to one, and reduced by one pixel (onto one row, and onto three,
// where the rows are enlarged).  The working memory stays
// within the bound the kernel states (WorkingBytesBound, which the header
// gives in words), whatever the widths; the bytes out are the resampler's;
// and whichever allocation fails, the call is refused with the destination
// untouched or gets over it with the same bytes.
TEST(OutOfMemory, VeryWideRowsStayWithinTheBoundAndFailCleanly)
{
    std::mt19937 rng(59);
    constexpr int32_t kWide = 1 << 18;
    struct Shape {
        int32_t srcWidth, dstWidth;
        int32_t dstHeight;  // from one source row; 3 enlarges the rows
    };
    const Shape shapes[] = {
        {1, kWide, 1}, {kWide, 1, 1}, {kWide, kWide - 1, 1}, {kWide, kWide - 1, 3}};
    for (const Shape &shape : shapes) {
        for (const Layout &layout : velorin::test::AllLayouts()) {
            for (int32_t threads : {1, 2}) {
                SCOPED_TRACE(
                    std::to_string(shape.srcWidth) + " -> " + std::to_string(shape.dstWidth) + "x" +
                    std::to_string(shape.dstHeight) + ", " + velorin::test::LayoutName(layout) +
                    ", threads " + std::to_string(threads));
                const Pixels source =
                    velorin::test::RandomPixels(rng, shape.srcWidth, 1, layout.bytesPerPixel);
                const Pixels expected = velorin::test::Reference(source, shape.dstWidth,
                                                                 shape.dstHeight, layout.fourth);
                const Placed src(source, 0, 1, rng);
                int failures = 0;
                int64_t needed = 0;
                for (int64_t failAt = -1;; ++failAt) {
                    ASSERT_LT(failAt, 1000) << "the call never stops allocating";
                    Placed dst(shape.dstWidth, shape.dstHeight, layout.bytesPerPixel, 0, 0, rng);
                    FaultWindow window(failAt);
                    const vlrStatus status = velorin::test::Scale(src, dst, layout, threads);
                    const int64_t allocations = window.Close();
                    if (failAt < 0) {
                        // Nothing fails: the whole call, measured.
                        ASSERT_EQ(status, VLR_OK);
                        needed = allocations;
                        EXPECT_LE(uint64_t(window.PeakBytes()),
                                  velorin::kernel::WorkingBytesBound(uint64_t(shape.srcWidth),
                                                                     uint64_t(shape.dstWidth),
                                                                     uint64_t(threads)));
                    }
                    if (status == VLR_OK) {
                        const Pixels actual = dst.Read();
                        ASSERT_EQ(actual, expected)
                            << velorin::test::DescribeDifference(expected, actual);
                    } else {
                        ASSERT_EQ(status, VLR_OUT_OF_MEMORY);
                        ASSERT_TRUE(dst.Untouched()) << "a failed call wrote to the destination";
                        ++failures;
                    }
                    // Failures are tried at one thread only; the test above
                    // tries them at two.
                    if ((failAt >= 0 && allocations <= failAt) || threads > 1) {
                        break;
                    }
                }
                // A whole-number enlargement copies pixels and needs nothing.
                if (threads == 1 && needed > 0) {
                    EXPECT_GT(failures, 0) << "no failed allocation reached the caller";
                }
            }
        }
    }
}

}  // namespace
