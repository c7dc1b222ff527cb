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

}  // namespace velorin::kernel

#endif
