// 4-byte pixels with the fourth byte zeroed are bit for bit what the
// surface library's buffered entry writes for the same pixels.
#include <gtest/gtest.h>

#include <velorin/platform.h>
#include <velorin/scale.h>
#include <velorin/velorin.h>

#include "surface.h"

#include <random>
#include <stdexcept>
#include <vector>

namespace {

using velorin::test::Surface;
using velorin::test::Words;

struct Size {
    int32_t srcWidth, srcHeight, dstWidth, dstHeight;
};

const Size kSizes[] = {
    {1, 1, 1, 1},     {1, 1, 6, 4},     {9, 7, 1, 1},         {13, 17, 31, 11},
    {31, 11, 13, 17}, {64, 48, 32, 24}, {32, 24, 64, 48},     {97, 89, 89, 97},
    {40, 40, 40, 40}, {3, 250, 250, 3}, {517, 389, 211, 601},
};

TEST(SurfaceEntry, FourthByteZeroMatchesTheBufferedEntryBitForBit)
{
    std::mt19937 rng(31);
    for (const Size &size : kSizes) {
        SCOPED_TRACE(std::to_string(size.srcWidth) + "x" + std::to_string(size.srcHeight) + " -> " +
                     std::to_string(size.dstWidth) + "x" + std::to_string(size.dstHeight));
        Words source(size_t(size.srcWidth) * size_t(size.srcHeight));
        for (uint32_t &w : source) {
            w = rng();  // the fourth byte too: both must ignore it
        }
        Surface src(size.srcWidth, size.srcHeight), dst(size.dstWidth, size.dstHeight);
        src.Write(source);
        vlrStretchBltFast(dst.Hdc(), 0, 0, size.dstWidth, size.dstHeight, src.Hdc(), 0, 0,
                          size.srcWidth, size.srcHeight);
        const Words surfaceResult = dst.Read();

        for (int32_t threads : {1, 2, 0}) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            // Start from words the surface result cannot hold (fourth byte
            // set), so that every word compared was written by the call.
            Words memoryResult(surfaceResult.size(), 0xFF000000u);
            ASSERT_EQ(
                vlrScaleImage(source.data(), ptrdiff_t(size.srcWidth) * 4, size.srcWidth,
                              size.srcHeight, memoryResult.data(), ptrdiff_t(size.dstWidth) * 4,
                              size.dstWidth, size.dstHeight, 4, VLR_FOURTH_ZERO, threads),
                VLR_OK);
            for (size_t i = 0; i < memoryResult.size(); ++i) {
                ASSERT_EQ(memoryResult[i], surfaceResult[i])
                    << "pixel x=" << i % size_t(size.dstWidth)
                    << " y=" << i / size_t(size.dstWidth);
            }
        }
    }
}

}  // namespace
