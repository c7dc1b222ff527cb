// The sRGB transfer as exact integer tables.
//
// decode(x), for a stored value x in [0, 1], is the sRGB curve:
//   x / 12.92                      for x <= 0.04045,
//   ((x + 0.055) / 1.055) ^ 2.4    above.
//
// Decoding.  A code c of an n-bit channel (N = 2^n - 1 codes above 0)
// decodes to the linear value
//   linear[c] = round(M * decode(c / N)),  M = 2^(n+8) - 1,
// so 8-bit codes get 16-bit linear values and 16-bit codes 24-bit ones.
// Eight more bits than the code keep neighbouring codes at least 19
// linear units apart (at the dark end, where the curve is flattest), so
// every code's linear value lies well inside its own rounding interval
// and decoding then encoding gives every code back, under both rules.
//
// Encoding.  Means are compared in units of 2^-16 of a linear unit.  A mean
// m (an exact rational) becomes the largest code c whose threshold is not
// above m:
//   round down:  threshold(c) = linear[c];
//   nearest:     threshold(c) = ceil(2^16 * M * decode((c - 1/2) / N)) / 2^16,
//                the midpoint between codes c - 1 and c in the encoded
//                domain, taken to the next 2^-16 unit up (threshold(0) = 0).
// So "nearest" is the code nearest to encode(m) with halves up, "down" the
// largest code whose linear value is not above m.  With thresholds on the
// 2^-16 grid, comparing m with them needs only floor(m * 2^16), which is
// what Encode takes.
//
// Computation.  Each entry is the exact rounding of its real value: a
// double estimate decides it when it lies more than 1/64 from the
// rounding boundary (the estimate is good to about 1e-3 at the largest
// scale, 2^40), and otherwise the decision is made exactly, comparing
// a^5 * q^12 with k^5 * p^12 in multi-word integers for t = p / q and
// exponent 12/5.  The tables therefore do not depend on the math library
// beyond that accuracy, and are the same on every machine.  They are built
// on first use, once per process, behind a thread-safe static, in static
// storage (no allocation).
#ifndef VELORIN_KERNEL_SRGB_H
#define VELORIN_KERNEL_SRGB_H

#include <velorin/kernel/pixel_format.h>
#include <velorin/kernel/wide.h>

#include <cmath>
#include <cstdint>

namespace velorin::kernel {

namespace srgb_detail {

// An unsigned integer of up to 640 bits, only multiplied by 64-bit words.
struct Wide {
    static constexpr int kLimbs = 10;
    uint64_t limb[kLimbs] = {};

    explicit Wide(uint64_t value) { limb[0] = value; }
    void Multiply(uint64_t factor)
    {
        uint64_t carry = 0;
        for (uint64_t &word : limb) {
            const U128 product = U128::Product(word, factor) + carry;
            word = product.Low();
            carry = product.High();
        }
    }
    void Power(uint64_t base, int exponent)
    {
        for (int i = 0; i < exponent; ++i) {
            Multiply(base);
        }
    }
    friend int Compare(const Wide &a, const Wide &b)
    {
        for (int i = kLimbs - 1; i >= 0; --i) {
            if (a.limb[i] != b.limb[i]) {
                return a.limb[i] < b.limb[i] ? -1 : 1;
            }
        }
        return 0;
    }
};

// Sign of a - k * (p / q)^(12/5): compares a^5 * q^12 with k^5 * p^12
// (a, k below 2^42, p <= q below 2^32: both products stay below 2^600).
inline int ComparePower(uint64_t a, uint64_t k, uint64_t p, uint64_t q)
{
    Wide left(1), right(1);
    left.Power(a, 5);
    left.Power(q, 12);
    right.Power(k, 5);
    right.Power(p, 12);
    return Compare(left, right);
}

// floor(k * decode(u / v)) for 0 <= u <= v, exactly.  `exact` tells
// whether k * decode(u / v) is that integer.
inline uint64_t FloorScaledDecode(uint64_t u, uint64_t v, uint64_t k, bool &exact)
{
    // x <= 0.04045, i.e. 100000 u <= 4045 v: k * u / (12.92 v) = 100 k u / (1292 v).
    // 100 k and 1292 v fit a word (k < 2^43, v < 2^32).
    if (100000 * u <= 4045 * v) {
        const auto quotient = U128::Divide(U128::Product(k * 100, u), 1292 * v);
        exact = quotient.remainder == 0;
        return uint64_t(quotient.quotient);
    }
    // t = (x + 0.055) / 1.055 = (1000 u + 55 v) / (1055 v).
    const uint64_t p = 1000 * u + 55 * v, q = 1055 * v;
    const double estimate = double(k) * std::pow(double(p) / double(q), 2.4);
    uint64_t n = uint64_t(std::floor(estimate));
    const double fraction = estimate - std::floor(estimate);
    if (fraction > 1.0 / 64 && fraction < 1.0 - 1.0 / 64) {
        exact = false;
        return n;
    }
    // Near an integer: settle it exactly.  n is the largest integer with
    // n <= k t^2.4.
    while (n > 0 && ComparePower(n, k, p, q) > 0) {
        --n;
    }
    while (ComparePower(n + 1, k, p, q) <= 0) {
        ++n;
    }
    exact = ComparePower(n, k, p, q) == 0;
    return n;
}

// round(k * decode(u / v)), halves up.
inline uint64_t RoundScaledDecode(uint64_t u, uint64_t v, uint64_t k)
{
    // floor(y + 1/2) = floor((floor(2y) + 1) / 2).
    bool exact = false;
    return (FloorScaledDecode(u, v, 2 * k, exact) + 1) / 2;
}

// ceil(k * decode(u / v)).
inline uint64_t CeilScaledDecode(uint64_t u, uint64_t v, uint64_t k)
{
    bool exact = false;
    const uint64_t n = FloorScaledDecode(u, v, k, exact);
    return exact ? n : n + 1;
}

}  // namespace srgb_detail

// The tables of one code width: 8 or 16 bits.
template <int CodeBits>
class SrgbTable {
public:
    static constexpr uint32_t kCodes = uint32_t(1) << CodeBits;
    static constexpr uint32_t kMaxCode = kCodes - 1;
    static constexpr int kLinearBits = CodeBits + 8;
    static constexpr uint32_t kMaxLinear = (uint32_t(1) << kLinearBits) - 1;
    // Fraction bits of the means Encode takes.
    static constexpr int kMeanFractionBits = 16;

    SrgbTable()
    {
        for (uint32_t c = 0; c < kCodes; ++c) {
            linear_[c] = uint32_t(srgb_detail::RoundScaledDecode(c, kMaxCode, kMaxLinear));
        }
        nearestFrom_[0] = 0;
        for (uint32_t c = 1; c < kCodes; ++c) {
            nearestFrom_[c] = srgb_detail::CeilScaledDecode(
                2 * c - 1, 2 * uint64_t(kMaxCode), uint64_t(kMaxLinear) << kMeanFractionBits);
        }
    }
    SrgbTable(const SrgbTable &) = delete;
    SrgbTable &operator=(const SrgbTable &) = delete;

    uint32_t Linear(uint32_t code) const { return linear_[code]; }
    const uint32_t *LinearValues() const { return linear_; }

    // The lowest mean, in 2^-16 linear units, that encodes to `code`.
    uint64_t Threshold(uint32_t code, Rounding rounding) const
    {
        return rounding == Rounding::Down ? uint64_t(linear_[code]) << kMeanFractionBits
                                          : nearestFrom_[code];
    }

    // The code for a mean given as floor(mean * 2^16) in linear units.
    uint32_t Encode(uint64_t mean, Rounding rounding) const
    {
        uint32_t low = 0, high = kMaxCode;  // threshold(low) <= mean always
        while (low < high) {
            const uint32_t middle = low + (high - low + 1) / 2;
            if (Threshold(middle, rounding) <= mean) {
                low = middle;
            } else {
                high = middle - 1;
            }
        }
        return low;
    }

private:
    uint32_t linear_[kCodes];
    uint64_t nearestFrom_[kCodes];
};

using SrgbTable8 = SrgbTable<8>;
using SrgbTable16 = SrgbTable<16>;

// Built on first use; later calls return the same tables.
inline const SrgbTable8 &Srgb8()
{
    static const SrgbTable8 table;
    return table;
}

inline const SrgbTable16 &Srgb16()
{
    static const SrgbTable16 table;
    return table;
}

}  // namespace velorin::kernel

#endif
