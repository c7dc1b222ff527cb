// An unsigned integer of 128 bits, two 64-bit words, with only what the
// kernel's exact arithmetic asks of it: the full product of two 64-bit
// words, the product with one word, sums and differences, shifts,
// comparisons, and division by a 64-bit or a 128-bit divisor.
// Compilers for 32-bit targets (and MSVC on any) have no 128-bit integer,
// so the words are the type's own; where the compiler has one, each step
// goes through it, which is as fast as the built-in type.  BasicU128<false>
// always takes the portable steps, so that they are built and checked on
// every compiler (the kernel tests compare them with the built-in type).
#ifndef VELORIN_KERNEL_WIDE_H
#define VELORIN_KERNEL_WIDE_H

#include <bit>
#include <cstdint>

namespace velorin::kernel {

#if defined(__SIZEOF_INT128__)
constexpr bool kNativeWide = true;
#else
constexpr bool kNativeWide = false;
#endif

namespace wide_detail {

// floor((high * 2^64 + low) / divisor) and the remainder, for high <
// divisor (so that the quotient fits one word): long division by 32-bit
// digits after normalising the divisor, each digit estimated from the
// divisor's top digit and corrected at most twice.
inline uint64_t DivideWords(uint64_t high, uint64_t low, uint64_t divisor, uint64_t &remainder)
{
    constexpr uint64_t kDigit = uint64_t(1) << 32;
    const int shift = std::countl_zero(divisor);
    const uint64_t v = divisor << shift;
    const uint64_t v1 = v >> 32, v0 = v & 0xFFFFFFFFu;
    const uint64_t u32 = shift == 0 ? high : (high << shift) | (low >> (64 - shift));
    const uint64_t u10 = low << shift;
    const uint64_t u1 = u10 >> 32, u0 = u10 & 0xFFFFFFFFu;

    uint64_t q1 = u32 / v1, rest = u32 - q1 * v1;
    while (q1 >= kDigit || q1 * v0 > kDigit * rest + u1) {
        --q1;
        rest += v1;
        if (rest >= kDigit) {
            break;
        }
    }
    const uint64_t u21 = u32 * kDigit + u1 - q1 * v;  // below v, exact modulo 2^64
    uint64_t q0 = u21 / v1;
    rest = u21 - q0 * v1;
    while (q0 >= kDigit || q0 * v0 > kDigit * rest + u0) {
        --q0;
        rest += v1;
        if (rest >= kDigit) {
            break;
        }
    }
    remainder = (u21 * kDigit + u0 - q0 * v) >> shift;
    return q1 * kDigit + q0;
}

}  // namespace wide_detail

template <bool Native>
class BasicU128 {
public:
    constexpr BasicU128() = default;
    constexpr BasicU128(uint64_t value) : low_(value) {}  // NOLINT: widening, as for integers
    static constexpr BasicU128 FromWords(uint64_t high, uint64_t low)
    {
        BasicU128 value;
        value.high_ = high;
        value.low_ = low;
        return value;
    }

    constexpr uint64_t High() const { return high_; }
    constexpr uint64_t Low() const { return low_; }
    // The low word, as a conversion to a narrower integer keeps it.
    explicit constexpr operator uint64_t() const { return low_; }

    // The full product of two words.
    static BasicU128 Product(uint64_t a, uint64_t b)
    {
#if defined(__SIZEOF_INT128__)
        if constexpr (Native) {
            return FromBuiltIn((unsigned __int128)a * b);
        }
#endif
        const uint64_t a1 = a >> 32, a0 = a & 0xFFFFFFFFu;
        const uint64_t b1 = b >> 32, b0 = b & 0xFFFFFFFFu;
        const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
        // Each middle sum stays below 2^64: (2^32 - 1)^2 + 2 (2^32 - 1).
        const uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
        return FromWords(p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32),
                         (middle << 32) | (p00 & 0xFFFFFFFFu));
    }

    // Sums wrap modulo 2^128, as unsigned integers do.
    friend constexpr BasicU128 operator+(BasicU128 a, BasicU128 b)
    {
        const uint64_t low = a.low_ + b.low_;
        return FromWords(a.high_ + b.high_ + (low < a.low_ ? 1 : 0), low);
    }
    constexpr BasicU128 &operator+=(BasicU128 b)
    {
        return *this = *this + b;
    }
    friend constexpr BasicU128 operator-(BasicU128 a, BasicU128 b)
    {
        return FromWords(a.high_ - b.high_ - (a.low_ < b.low_ ? 1 : 0), a.low_ - b.low_);
    }

    // The product modulo 2^128.
    friend BasicU128 operator*(BasicU128 a, uint64_t b)
    {
        BasicU128 product = Product(a.low_, b);
        product.high_ += a.high_ * b;
        return product;
    }

    // Shifts by 0 to 127 bits.
    friend constexpr BasicU128 operator<<(BasicU128 a, int bits)
    {
        if (bits == 0) {
            return a;
        }
        if (bits >= 64) {
            return FromWords(a.low_ << (bits - 64), 0);
        }
        return FromWords((a.high_ << bits) | (a.low_ >> (64 - bits)), a.low_ << bits);
    }
    friend constexpr BasicU128 operator>>(BasicU128 a, int bits)
    {
        if (bits == 0) {
            return a;
        }
        if (bits >= 64) {
            return FromWords(0, a.high_ >> (bits - 64));
        }
        return FromWords(a.high_ >> bits, (a.low_ >> bits) | (a.high_ << (64 - bits)));
    }

    friend constexpr bool operator==(BasicU128 a, BasicU128 b) = default;
    friend constexpr bool operator<(BasicU128 a, BasicU128 b)
    {
        return a.high_ != b.high_ ? a.high_ < b.high_ : a.low_ < b.low_;
    }

    // floor(n / divisor) and n mod divisor, divisor not 0.
    struct Division;
    static Division Divide(BasicU128 n, uint64_t divisor);
    friend BasicU128 operator/(BasicU128 n, uint64_t divisor)
    {
        return Divide(n, divisor).quotient;
    }
    friend uint64_t operator%(BasicU128 n, uint64_t divisor)
    {
        return Divide(n, divisor).remainder;
    }
    // floor(n / divisor) for a divisor of any width, not 0.
    static BasicU128 Quotient(BasicU128 n, BasicU128 divisor);

private:
#if defined(__SIZEOF_INT128__)
    static constexpr BasicU128 FromBuiltIn(unsigned __int128 value)
    {
        return FromWords(uint64_t(value >> 64), uint64_t(value));
    }
    constexpr unsigned __int128 BuiltIn() const
    {
        return (unsigned __int128)high_ << 64 | low_;
    }
#endif

    uint64_t low_ = 0;
    uint64_t high_ = 0;
};

template <bool Native>
struct BasicU128<Native>::Division {
    BasicU128 quotient;
    uint64_t remainder;
};

template <bool Native>
typename BasicU128<Native>::Division BasicU128<Native>::Divide(BasicU128 n, uint64_t divisor)
{
#if defined(__SIZEOF_INT128__)
    if constexpr (Native) {
        const unsigned __int128 value = n.BuiltIn();
        return {FromBuiltIn(value / divisor), uint64_t(value % divisor)};
    }
#endif
    if (n.high_ == 0) {
        return {BasicU128(n.low_ / divisor), n.low_ % divisor};
    }
    // The high word's quotient first; its remainder, below the divisor,
    // leads the low word's division.
    const uint64_t high = n.high_ / divisor;
    uint64_t remainder = 0;
    const uint64_t low = wide_detail::DivideWords(n.high_ % divisor, n.low_, divisor, remainder);
    return {FromWords(high, low), remainder};
}

template <bool Native>
BasicU128<Native> BasicU128<Native>::Quotient(BasicU128 n, BasicU128 divisor)
{
#if defined(__SIZEOF_INT128__)
    if constexpr (Native) {
        return FromBuiltIn(n.BuiltIn() / divisor.BuiltIn());
    }
#endif
    if (divisor.high_ == 0) {
        return Divide(n, divisor.low_).quotient;
    }
    // A divisor of two words leaves a quotient of one: a bit at a time.
    // Only sums beyond 2^64 get here, which the sizes of real images reach
    // rarely, so the plain loop is enough.
    BasicU128 remainder;
    uint64_t quotient = 0;
    for (int bit = 127; bit >= 0; --bit) {
        const bool carry = remainder.high_ >> 63 != 0;
        remainder = remainder << 1;
        remainder.low_ |= (bit >= 64 ? n.high_ >> (bit - 64) : n.low_ >> bit) & 1;
        if (carry || !(remainder < divisor)) {
            remainder = remainder - divisor;
            if (bit < 64) {
                quotient |= uint64_t(1) << bit;
            }
        }
    }
    return BasicU128(quotient);
}

using U128 = BasicU128<kNativeWide>;

// a * b / divisor and its remainder, rounded toward zero as the built-in
// division rounds (the remainder takes the sign of a * b), with a * b
// formed exactly; the quotient must fit 64 bits.
struct ProductQuotient {
    int64_t quotient;
    int64_t remainder;
};

template <bool Native = kNativeWide>
ProductQuotient DivideProduct(int64_t a, int64_t b, int64_t divisor)
{
    const auto magnitude = [](int64_t v) {
        return v < 0 ? 0 - uint64_t(v) : uint64_t(v);
    };
    const bool negative = (a < 0) != (b < 0);
    const auto division = BasicU128<Native>::Divide(
        BasicU128<Native>::Product(magnitude(a), magnitude(b)), magnitude(divisor));
    const uint64_t q = uint64_t(division.quotient), r = division.remainder;
    const bool negativeQuotient = negative != (divisor < 0);
    return {int64_t(negativeQuotient ? 0 - q : q), int64_t(negative ? 0 - r : r)};
}

}  // namespace velorin::kernel

#endif
