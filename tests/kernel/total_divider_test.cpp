// The exact precision divides every cell's sums by the image's cell total
// through a reciprocal: against the hardware division for every total the
// kernel tests scale with (small images, the wide-row cases and the
// co-prime sizes near 40000) and the largest totals there can be, at the
// dividends where a quotient steps and at the largest ones.
#include <gtest/gtest.h>

#include <velorin/kernel/exact_axis.h>

#include "total_divider.h"

#include <bit>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

namespace {

using velorin::kernel::ExactAxis;
using velorin::kernel::TotalDivider;
using velorin::kernel::TotalDivider32;

// Every product of two cell spans of extents up to `most` (the differential
// tests' sizes and more), and those of the large cases.
std::set<uint64_t> Totals(int64_t most)
{
    std::set<uint64_t> spans;
    for (int64_t s = 1; s <= most; ++s) {
        for (int64_t d = 1; d <= most; ++d) {
            spans.insert(uint64_t(ExactAxis(s, d).CellSpan()));
        }
    }
    std::set<uint64_t> totals;
    for (uint64_t a : spans) {
        for (uint64_t b : spans) {
            totals.insert(a * b);
        }
    }
    for (const auto &[src, dst] : std::vector<std::pair<int64_t, int64_t>>{
             {40000, 39999}, {39999, 40000}, {70001, 1}, {100003, 70001}, {40000, 90001}}) {
        for (uint64_t other : {uint64_t(1), uint64_t(3), uint64_t(40000), uint64_t(39999)}) {
            totals.insert(uint64_t(ExactAxis(src, dst).CellSpan()) * other);
        }
    }
    const uint64_t largestSpan = (uint64_t(1) << 31) - 1;
    for (uint64_t a : {largestSpan, largestSpan - 1, uint64_t(1) << 30}) {
        totals.insert(a * largestSpan);
        totals.insert(a);
    }
    return totals;
}

// Dividends up to `top` for a total: 0 and 1, around the total, the top
// and the last whole multiple below it, and for random steps of the
// quotient across its range the multiple and the one below, with random
// dividends of every length.
std::vector<uint64_t> Dividends(uint64_t total, uint64_t top, std::mt19937_64 &rng)
{
    const int bits = std::bit_width(top);
    std::vector<uint64_t> dividends = {0,
                                       1,
                                       total - 1,
                                       total,
                                       total + 1,
                                       top,
                                       top - 1,
                                       top / total * total,
                                       top / total * total - 1};
    for (int k = 0; k < 24; ++k) {
        const uint64_t q = (top / total) >> (rng() % uint64_t(bits));
        dividends.push_back(q * total);
        dividends.push_back(q == 0 ? 0 : q * total - 1);
        dividends.push_back(rng() >> (64 - bits + int(rng() % uint64_t(bits))));
    }
    return dividends;
}

TEST(TotalDivider, MatchesDivisionForEveryTotal)
{
    std::mt19937_64 rng(17);
    const std::set<uint64_t> totals = Totals(120);
    ASSERT_GT(totals.size(), 1000u);
    for (uint64_t total : totals) {
        const TotalDivider divider(total);
        for (uint64_t n : Dividends(total, UINT64_MAX, rng)) {
            uint64_t remainder = 0;
            const uint64_t q = divider.Quotient(n, remainder);
            ASSERT_EQ(q, n / total) << n << " / " << total;
            ASSERT_EQ(remainder, n % total) << n << " % " << total;
        }
    }
}

// The 32-bit multiplier of the vector passes, for every total below 2^32
// among those above, at the same kinds of dividends below 2^32.
TEST(TotalDivider, ThirtyTwoBitMultiplierMatchesDivisionForEveryTotal)
{
    std::mt19937_64 rng(18);
    size_t checked = 0;
    for (uint64_t total : Totals(120)) {
        if (total >> 32 != 0) {
            continue;
        }
        const TotalDivider32 divider{uint32_t(total)};
        for (uint64_t n : Dividends(total, UINT32_MAX, rng)) {
            ASSERT_LE(n, UINT32_MAX);
            ASSERT_EQ(divider.Quotient(uint32_t(n)), n / total) << n << " / " << total;
        }
        ++checked;
    }
    EXPECT_GT(checked, 1000u);
}

}  // namespace
