// Division by a cell's total T of the exact precision, which is the same
// for every cell of an image: a multiplication by a reciprocal taken once,
// and a correction, instead of a hardware division per channel.
//
// With m = floor((2^64 - 1) / T), the estimate q0 = floor(n * m / 2^64)
// of q = floor(n / T), for n < 2^64, satisfies
//   n / T - n * m / 2^64 <= n * (1 + 1 / T) / 2^64 < 2,
// so q0 is q, q - 1 or q - 2; the remainder n - q0 * T tells which, and
// two conditional steps bring it to q.
#ifndef VELORIN_KERNEL_TOTAL_DIVIDER_H
#define VELORIN_KERNEL_TOTAL_DIVIDER_H

#include <velorin/kernel/wide.h>

#include <bit>
#include <cstdint>

namespace velorin::kernel {

class TotalDivider {
public:
    // total > 0.
    explicit TotalDivider(uint64_t total) : total_(total), reciprocal_(UINT64_MAX / total) {}

    uint64_t Total() const { return total_; }

    // floor(n / total) and the remainder.
    uint64_t Quotient(uint64_t n, uint64_t &remainder) const
    {
        uint64_t q = U128::Product(n, reciprocal_).High();
        uint64_t r = n - q * total_;
        for (int step = 0; step < 2; ++step) {
            const bool over = r >= total_;
            q += over ? 1 : 0;
            r -= over ? total_ : 0;
        }
        remainder = r;
        return q;
    }
    uint64_t Quotient(uint64_t n) const
    {
        uint64_t remainder = 0;
        return Quotient(n, remainder);
    }

private:
    uint64_t total_;
    uint64_t reciprocal_;
};

// The same for dividends and totals below 2^32, in the form vector lanes
// of 32 bits take (Granlund and Montgomery's round-up multiplier): with
// l = ceil(log2 T) and m = floor(2^32 (2^l - T) / T) + 1, below 2^32,
//   t = floor(m * n / 2^32),  q = (t + ((n - t) >> 1)) >> (l - 1)
// is floor(n / T) for every n below 2^32 (T = 1 has l = 0 and q = n).
class TotalDivider32 {
public:
    // 0 < total < 2^32.
    explicit TotalDivider32(uint32_t total)
        : shift_(total == 1 ? 0 : 32 - std::countl_zero(total - 1)),
          multiplier_(
              total == 1
                  ? 0
                  : uint32_t(((uint64_t(1) << shift_) - total) * (uint64_t(1) << 32) / total) + 1)
    {
    }

    uint32_t Multiplier() const { return multiplier_; }
    int Shift() const { return shift_; }

    uint32_t Quotient(uint32_t n) const
    {
        if (shift_ == 0) {
            return n;
        }
        const auto t = uint32_t(uint64_t(multiplier_) * n >> 32);
        return (t + ((n - t) >> 1)) >> (shift_ - 1);
    }

private:
    int shift_;
    uint32_t multiplier_;
};

}  // namespace velorin::kernel

#endif
