// The sRGB tables: every code comes back from decoding then encoding under
// both rounding rules, the entries are the exact roundings of the curve,
// and the tables are the same from every thread.
#include <gtest/gtest.h>

#include <velorin/kernel/srgb.h>

#include "srgb_encoder.h"

#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace {

using velorin::kernel::Rounding;

long double DecodeLong(long double x)
{
    return x <= 0.04045L ? x / 12.92L : std::pow((x + 0.055L) / 1.055L, 2.4L);
}

template <class Table>
void ExpectRoundTrip(const Table &table)
{
    for (uint32_t c = 0; c <= Table::kMaxCode; ++c) {
        const uint64_t mean = uint64_t(table.Linear(c)) << Table::kMeanFractionBits;
        ASSERT_EQ(table.Encode(mean, Rounding::Down), c) << "code " << c << " rounding down";
        ASSERT_EQ(table.Encode(mean, Rounding::Nearest), c) << "code " << c << " to nearest";
    }
}

TEST(Srgb, EveryEightBitCodeSurvivesDecodeThenEncode)
{
    ExpectRoundTrip(velorin::kernel::Srgb8());
}

TEST(Srgb, EverySixteenBitCodeSurvivesDecodeThenEncode)
{
    ExpectRoundTrip(velorin::kernel::Srgb16());
}

// Entries against the curve in long double (64-bit mantissa): the table
// holds the rounded value, and each nearest threshold is the midpoint's
// value taken up to the 2^-16 grid.  Entries within a hair of a rounding
// boundary are left to the exact comparison the table makes.
template <class Table>
void ExpectEntriesOfTheCurve(const Table &table)
{
    const long double maxLinear = Table::kMaxLinear, maxCode = Table::kMaxCode;
    int nearBoundary = 0;
    for (uint32_t c = 0; c <= Table::kMaxCode; ++c) {
        const long double value = maxLinear * DecodeLong(c / maxCode);
        if (std::fabs(value - std::floor(value) - 0.5L) > 1e-6L) {
            ASSERT_EQ(table.Linear(c), uint32_t(std::llround(value))) << "code " << c;
        } else {
            ++nearBoundary;
        }
        if (c == 0) {
            continue;
        }
        const long double midpoint = maxLinear * 65536.0L * DecodeLong((c - 0.5L) / maxCode);
        if (midpoint - std::floor(midpoint) > 1e-4L) {
            ASSERT_EQ(table.Threshold(c, Rounding::Nearest), uint64_t(std::ceil(midpoint)))
                << "code " << c;
        } else {
            ++nearBoundary;
        }
        ASSERT_LT(table.Linear(c - 1), table.Linear(c)) << "code " << c;
        ASSERT_LT(table.Threshold(c - 1, Rounding::Nearest), table.Threshold(c, Rounding::Nearest));
    }
    EXPECT_LT(nearBoundary, 16);
}

TEST(Srgb, EntriesAreTheRoundedCurve)
{
    ExpectEntriesOfTheCurve(velorin::kernel::Srgb8());
    ExpectEntriesOfTheCurve(velorin::kernel::Srgb16());
}

TEST(Srgb, EndsAndTheMiddle)
{
    const auto &t8 = velorin::kernel::Srgb8();
    EXPECT_EQ(t8.Linear(0), 0u);
    EXPECT_EQ(t8.Linear(255), 65535u);
    EXPECT_EQ(velorin::kernel::Srgb16().Linear(65535), 16777215u);
    // Half of white in linear light: 187.5... in sRGB codes.
    const uint64_t half = uint64_t(65535) << 15;
    EXPECT_EQ(t8.Encode(half, Rounding::Nearest), 188u);
    EXPECT_EQ(t8.Encode(half, Rounding::Down), 187u);
}

// The exact comparison itself, on cases worked by hand: 2^(12/5) with
// t = 2/1 is 5.278..., so 5 is below and 6 above; t = 1 gives exactly k.
TEST(Srgb, ExactPowerComparison)
{
    using velorin::kernel::srgb_detail::ComparePower;
    EXPECT_LT(ComparePower(5, 1, 2, 1), 0);
    EXPECT_GT(ComparePower(6, 1, 2, 1), 0);
    EXPECT_EQ(ComparePower(12345, 12345, 7, 7), 0);
    EXPECT_EQ(ComparePower(uint64_t(1) << 40, uint64_t(1) << 40, 138278850, 138278850), 0);
    EXPECT_LT(ComparePower((uint64_t(1) << 40) - 1, uint64_t(1) << 40, 138278850, 138278850), 0);
}

TEST(Srgb, ThreadsSeeOneTable)
{
    std::vector<const void *> seen(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t) {
        threads.emplace_back([&seen, t] { seen[t] = &velorin::kernel::Srgb16(); });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (const void *table : seen) {
        EXPECT_EQ(table, seen[0]);
    }
}

}  // namespace

// The fast encoder of the typed passes against the table's binary search:
// at every threshold, just below it, and at random means.
template <class Encoder, class Table>
void ExpectSameEncoding(const Encoder &encoder, const Table &table)
{
    std::mt19937_64 rng(3);
    const uint64_t top = uint64_t(Table::kMaxLinear) << Table::kMeanFractionBits;
    for (Rounding rounding : {Rounding::Down, Rounding::Nearest}) {
        for (uint32_t c = 1; c <= Table::kMaxCode; ++c) {
            const uint64_t threshold = table.Threshold(c, rounding);
            ASSERT_EQ(encoder.Encode(threshold, rounding), c);
            ASSERT_EQ(encoder.Encode(threshold - 1, rounding), c - 1);
        }
        for (int i = 0; i < 200000; ++i) {
            const uint64_t mean = rng() % (top + 1);
            ASSERT_EQ(encoder.Encode(mean, rounding), table.Encode(mean, rounding)) << mean;
        }
        ASSERT_EQ(encoder.Encode(0, rounding), 0u);
        ASSERT_EQ(encoder.Encode(top, rounding), Table::kMaxCode);
    }
}

TEST(Srgb, FastEncoderAgreesWithTheTable)
{
    ExpectSameEncoding(velorin::kernel::SrgbEncoder8(), velorin::kernel::Srgb8());
    ExpectSameEncoding(velorin::kernel::SrgbEncoder16(), velorin::kernel::Srgb16());
}
