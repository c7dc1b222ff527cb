// The 128-bit integer's portable steps (and its built-in ones, where the
// compiler has a 128-bit type) against the compiler's own 128-bit
// arithmetic, on edge values and random ones.
#include <gtest/gtest.h>

#include <velorin/kernel/wide.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using velorin::kernel::BasicU128;
using velorin::kernel::DivideProduct;

#if defined(__SIZEOF_INT128__)

using Built = unsigned __int128;

// Joins the high word, moved up 64 bits, with the low word, so that either path's value can be
// compared against the compiler's unsigned __int128 with a plain ==.
template <bool Native>
Built ToBuilt(BasicU128<Native> v)
{
    return Built(v.High()) << 64 | v.Low();
}

// Splits a built-in value into its top and bottom 64 bits and rebuilds the tested type from those
// two words; with ToBuilt, each assertion can state its expectation in built-in arithmetic.
template <class Wide>
Wide FromBuilt(Built v)
{
    return Wide::FromWords(uint64_t(v >> 64), uint64_t(v));
}

// Words with the carries and normalisations the steps turn on: 0, 1, the
// top of each half, all ones, single high bits, and random words of every
// length.
std::vector<uint64_t> Words(std::mt19937_64 &rng)
{
    // Fixed words: the 32-bit boundary on both sides, a 48-bit all-ones word, the lone top bit and
    // its two neighbours, and the two largest words.
    std::vector<uint64_t> words = {0,
                                   1,
                                   2,
                                   3,
                                   0xFFFFFFFFu,
                                   0x100000000u,
                                   0xFFFFFFFFFFFFull,
                                   uint64_t(1) << 63,
                                   (uint64_t(1) << 63) - 1,
                                   (uint64_t(1) << 63) + 1,
                                   std::numeric_limits<uint64_t>::max(),
                                   std::numeric_limits<uint64_t>::max() - 1};
    // Adds three random words for each length from 1 to 64 bits; shifting right by 64 - bits keeps
    // at most that many significant bits, so bits = 1 yields only 0 or 1.
    for (int bits = 1; bits <= 64; ++bits) {
        for (int k = 0; k < 3; ++k) {
            words.push_back(bits == 64 ? rng() : rng() >> (64 - bits));
        }
    }
    return words;
}

// An empty fixture, as typed tests need one; each test below runs once per type in Paths.
template <class Wide>
class WideSteps : public ::testing::Test {
};

using Paths = ::testing::Types<BasicU128<false>, BasicU128<true>>;
// Gives the typed cases readable suffixes: Portable for BasicU128<false>, BuiltIn for the other.
class PathName {
public:
    template <class T>
    static std::string GetName(int)
    {
        return std::is_same_v<T, BasicU128<false>> ? "Portable" : "BuiltIn";
    }
};
TYPED_TEST_SUITE(WideSteps, Paths, PathName);

TYPED_TEST(WideSteps, ProductsAndSumsAreTheBuiltInOnes)
{
    using Wide = TypeParam;
    std::mt19937_64 rng(1);
    const std::vector<uint64_t> words = Words(rng);
    for (uint64_t a : words) {
        for (uint64_t b : words) {
            const Wide product = Wide::Product(a, b);
            ASSERT_TRUE(ToBuilt(product) == Built(a) * b) << a << " * " << b;
            // The same pair with its halves swapped, as a full two-word addend; the built-in sum
            // wraps modulo 2^128, so a carry out of the top is compared as well.
            const Built other = Built(b) << 64 | a;
            ASSERT_TRUE(ToBuilt(product + FromBuilt<Wide>(other)) == Built(a) * b + other)
                << a << ", " << b;
            Wide sum = product;
            // Adding a single word must carry into the high half: a = 1 and b = all ones give a
            // low word of all ones, and the sum is high 1, low all ones minus one.
            sum += b;
            ASSERT_TRUE(ToBuilt(sum) == Built(a) * b + b) << a << ", " << b;
        }
    }
}

TYPED_TEST(WideSteps, ShiftsAndComparisonsAreTheBuiltInOnes)
{
    using Wide = TypeParam;
    std::mt19937_64 rng(2);
    const std::vector<uint64_t> words = Words(rng);
    for (size_t i = 0; i < words.size(); ++i) {
        // v puts word i on top of the word mirrored from the other end; w picks strided indices
        // (times 7 and times 5) so the compared pairs differ from v.
        const Built v = Built(words[i]) << 64 | words[words.size() - 1 - i];
        const Built w = Built(words[(i * 7) % words.size()]) << 64 | words[(i * 5) % words.size()];
        // Every count from 0 to 127, including 64, where whole words move, and the counts that
        // carry bits across the halves.
        for (int bits = 0; bits < 128; ++bits) {
            ASSERT_TRUE(ToBuilt(FromBuilt<Wide>(v) << bits) == v << bits) << bits;
            ASSERT_TRUE(ToBuilt(FromBuilt<Wide>(v) >> bits) == v >> bits) << bits;
        }
        EXPECT_EQ(FromBuilt<Wide>(v) < FromBuilt<Wide>(w), v < w);
        EXPECT_EQ(FromBuilt<Wide>(v) == FromBuilt<Wide>(w), v == w);
        // A single word must land in the low half with the high half zero.
        EXPECT_EQ(Wide(words[i]).Low(), words[i]);
        EXPECT_EQ(Wide(words[i]).High(), 0u);
    }
}

TYPED_TEST(WideSteps, DivisionIsTheBuiltInOne)
{
    using Wide = TypeParam;
    std::mt19937_64 rng(3);
    const std::vector<uint64_t> words = Words(rng);
    for (uint64_t high : words) {
        // Four low words per high word: 0, 1, a random word and all ones.
        for (uint64_t low : {uint64_t(0), uint64_t(1), rng(), ~uint64_t(0)}) {
            const Built n = Built(high) << 64 | low;
            for (uint64_t divisor : words) {
                if (divisor == 0) {
                    continue;
                }
                // The quotient of a two-word value by a word can need both words, so it is
                // compared wide; the remainder is below the divisor and fits in one word.
                const auto division = Wide::Divide(FromBuilt<Wide>(n), divisor);
                ASSERT_TRUE(ToBuilt(division.quotient) == n / divisor)
                    << high << ":" << low << " / " << divisor;
                ASSERT_EQ(division.remainder, uint64_t(n % divisor))
                    << high << ":" << low << " % " << divisor;
                // The / and % operators with a word must agree with Divide.
                ASSERT_TRUE(ToBuilt(FromBuilt<Wide>(n) / divisor) == n / divisor);
                ASSERT_EQ(FromBuilt<Wide>(n) % divisor, uint64_t(n % divisor));
            }
        }
    }
}

// Differences, products with a word and quotients by two-word divisors,
// as the exact precision's wide sums use them.
TYPED_TEST(WideSteps, DifferencesWordProductsAndWideQuotientsAreTheBuiltInOnes)
{
    using Wide = TypeParam;
    std::mt19937_64 rng(6);
    const std::vector<uint64_t> words = Words(rng);
    for (size_t i = 0; i < words.size(); ++i) {
        const Built v = Built(words[i]) << 64 | words[(i * 11) % words.size()];
        for (size_t j = 0; j < words.size(); j += 3) {
            // Shifting the high word right by j % 64 gives divisors whose high word ranges from
            // full width down to zero, so one-word divisors are covered too.
            const Built w = Built(words[j] >> (j % 64)) << 64 | words[(j * 7) % words.size()];
            // Differences wrap modulo 2^128 when w exceeds v, as the built-in ones do.
            ASSERT_TRUE(ToBuilt(FromBuilt<Wide>(v) - FromBuilt<Wide>(w)) == v - w);
            ASSERT_TRUE(ToBuilt(FromBuilt<Wide>(v) * words[j]) == v * words[j]);
            // w is zero only when both of its words are, and that pair is skipped.
            if (w != 0) {
                ASSERT_TRUE(ToBuilt(Wide::Quotient(FromBuilt<Wide>(v), FromBuilt<Wide>(w))) ==
                            v / w)
                    << i << " / " << j;
            }
        }
    }
}

// Signed products divided, rounded toward zero with the remainder's sign
// the product's, as the built-in signed division gives them.
TEST(WideSteps, SignedProductQuotientsAreTheBuiltInOnes)
{
    std::mt19937_64 rng(4);
    const int64_t edges[] = {0,
                             1,
                             -1,
                             255,
                             -256,
                             1 << 30,
                             -(int64_t(1) << 31),
                             (int64_t(1) << 40) - 1,
                             -(int64_t(1) << 40)};
    std::vector<int64_t> values(std::begin(edges), std::end(edges));
    for (int k = 0; k < 60; ++k) {
        // Arithmetic right shifts by 20 to 59 bits give values below 2^43 in magnitude, and some
        // only a few bits long, so many products stay in range.
        values.push_back(int64_t(rng()) >> (rng() % 40 + 20));
    }
    for (int64_t a : values) {
        for (int64_t b : values) {
            for (int64_t d : values) {
                const __int128 product = __int128(a) * b;
                // Skips a zero divisor and quotients outside int64_t: a = b = -(2^40) with d = 1
                // gives 2^80, which is skipped.
                if (d == 0 || product / d > std::numeric_limits<int64_t>::max() ||
                    product / d < std::numeric_limits<int64_t>::min()) {
                    continue;
                }
                // Both paths face the built-in signed division, which truncates toward zero and
                // gives the remainder the product's sign: -7 / 2 is -3, remainder -1.
                for (const auto got :
                     {DivideProduct<false>(a, b, d), DivideProduct<true>(a, b, d)}) {
                    ASSERT_EQ(got.quotient, int64_t(product / d)) << a << " * " << b << " / " << d;
                    ASSERT_EQ(got.remainder, int64_t(product % d)) << a << " * " << b << " % " << d;
                }
            }
        }
    }
}

#endif

// Without a built-in type to compare with, the portable steps still undo
// one another: (a * b + r) / b is a, remainder r, for every r below b.
TEST(WideSteps, PortableDivisionUndoesProducts)
{
    using Wide = BasicU128<false>;
    std::mt19937_64 rng(5);
    for (int k = 0; k < 20000; ++k) {
        // OR-ing in 1 makes b odd, hence never zero, so r = rng() % b is defined.
        const uint64_t a = rng() >> (rng() % 64), b = (rng() >> (rng() % 64)) | 1;
        const uint64_t r = rng() % b;
        // a * b + r is below 2^64 * b, so the quotient fits in one word and its high half must be
        // 0.
        const auto division = Wide::Divide(Wide::Product(a, b) + r, b);
        ASSERT_EQ(division.quotient.High(), 0u) << a << " * " << b;
        ASSERT_EQ(division.quotient.Low(), a) << a << " * " << b;
        ASSERT_EQ(division.remainder, r) << a << " * " << b;
        // A shift right by exactly 64 must leave the high word alone.
        ASSERT_TRUE((Wide::Product(a, b) >> 64) == Wide(Wide::Product(a, b).High()));
    }
}

}  // namespace
