// IntersectRect, and the fixed global memory blocks the library takes its
// buffers from.
#include "conformance.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

struct RectCase {
    const char *name;
    RECT a, b, expected;  // expected all zeros means no overlap
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RectCase &c, std::ostream *os)
{
    *os << c.name;
}

class Intersect : public testing::TestWithParam<RectCase> {};

bool IsEmpty(const RECT &r)
{
    return r.right <= r.left || r.bottom <= r.top;
}
bool Same(const RECT &p, const RECT &q)
{
    return std::memcmp(&p, &q, sizeof p) == 0;
}

TEST_P(Intersect, GivesOverlapOrZeros)
{
    const RectCase c = GetParam();
    const BOOL overlaps = IsEmpty(c.expected) ? 0 : 1;
    RECT out{-1, -1, -1, -1};
    EXPECT_EQ(IntersectRect(&out, &c.a, &c.b), overlaps);
    EXPECT_TRUE(Same(out, c.expected));
    // Symmetric, and dst may alias an input.
    RECT alias = c.b;
    EXPECT_EQ(IntersectRect(&alias, &c.a, &alias), overlaps);
    EXPECT_TRUE(Same(alias, c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Intersect,
    testing::Values(RectCase{"Partial", {0, 0, 10, 10}, {5, 3, 15, 8}, {5, 3, 10, 8}},
                    RectCase{"Contained", {0, 0, 10, 10}, {2, 2, 4, 4}, {2, 2, 4, 4}},
                    RectCase{"Identical", {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}},
                    RectCase{"TouchingEdges", {0, 0, 5, 5}, {5, 0, 9, 5}, {0, 0, 0, 0}},
                    RectCase{"TouchingBelow", {0, 0, 5, 5}, {0, 5, 5, 9}, {0, 0, 0, 0}},
                    RectCase{"Apart", {0, 0, 2, 2}, {7, 7, 9, 9}, {0, 0, 0, 0}},
                    RectCase{"EmptyInput", {3, 3, 3, 8}, {0, 0, 9, 9}, {0, 0, 0, 0}},
                    RectCase{"InvertedInput", {8, 8, 2, 2}, {0, 0, 9, 9}, {0, 0, 0, 0}},
                    RectCase{"Negative", {-9, -9, -2, -2}, {-5, -20, 0, -4}, {-5, -9, -2, -4}},
                    RectCase{"Extremes",
                             {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
                             {-1, 0, 1, INT32_MAX},
                             {-1, 0, 1, INT32_MAX}}),
    [](const testing::TestParamInfo<RectCase> &info) { return info.param.name; });

TEST(IntersectRectCall, NullPointersAnswerZero)
{
    const RECT r{0, 0, 4, 4};
    RECT out{1, 1, 1, 1};
    EXPECT_EQ(IntersectRect(nullptr, &r, &r), 0);
    EXPECT_EQ(IntersectRect(&out, nullptr, &r), 0);
    // Our layer empties the result; the system leaves it alone.
    EXPECT_TRUE(Same(out, velorin::conformance::kStandIn ? RECT{0, 0, 0, 0} : RECT{1, 1, 1, 1}));
    EXPECT_EQ(IntersectRect(&out, &r, nullptr), 0);
}

// Fixed blocks: the block is its own address, usable at once, zeroed when
// asked, aligned at least for any scalar type (the system promises eight
// bytes), and freeing answers null.
TEST(GlobalMemory, FixedBlocksAreWritableAlignedAndZeroedOnRequest)
{
    for (SIZE_T bytes : {SIZE_T{1}, SIZE_T{3}, SIZE_T{64}, SIZE_T{1000}, SIZE_T{1} << 20}) {
        auto *block = static_cast<unsigned char *>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes));
        ASSERT_NE(block, nullptr) << bytes;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u);
        for (SIZE_T i = 0; i < bytes; ++i) {
            ASSERT_EQ(block[i], 0) << i;
        }
        std::memset(block, 0x5A, bytes);
        auto *plain = static_cast<unsigned char *>(GlobalAlloc(GMEM_FIXED, bytes));
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(plain) % 8, 0u);
        plain[bytes - 1] = 1;
        EXPECT_NE(plain, block);
        EXPECT_EQ(block[bytes - 1], 0x5A);
        EXPECT_EQ(GlobalFree(block), nullptr);
        EXPECT_EQ(GlobalFree(plain), nullptr);
    }
    EXPECT_EQ(GlobalFree(nullptr), nullptr);
}

}  // namespace
