// Encoding means back to sRGB codes quickly: the same answer as
// SrgbTable::Encode (the largest code whose threshold is not above the
// mean), found from a start code per bucket of the mean's top 16 bits
// instead of a binary search.  Buckets are one linear unit wide for 8-bit
// codes, whose thresholds lie at least 19 units apart, so at most one step
// follows the lookup; 256 units for 16-bit codes, up to 13 steps at the
// dark end and at most one over most of the range.
#ifndef VELORIN_KERNEL_SRGB_ENCODER_H
#define VELORIN_KERNEL_SRGB_ENCODER_H

#include <velorin/kernel/srgb.h>

#include <cstdint>

namespace velorin::kernel {

template <class Table>
class SrgbEncoder {
public:
    static constexpr int kShift = Table::kLinearBits;  // mean >> kShift < 2^16
    static constexpr uint32_t kBuckets = uint32_t(1) << 16;

    explicit SrgbEncoder(const Table &table) : table_(table)
    {
        for (int rule = 0; rule < 2; ++rule) {
            const Rounding rounding = rule == 0 ? Rounding::Down : Rounding::Nearest;
            uint32_t code = 0;
            for (uint32_t bucket = 0; bucket < kBuckets; ++bucket) {
                const uint64_t low = uint64_t(bucket) << kShift;
                while (code < Table::kMaxCode && table.Threshold(code + 1, rounding) <= low) {
                    ++code;
                }
                start_[rule][bucket] = uint16_t(code);
            }
        }
    }
    SrgbEncoder(const SrgbEncoder &) = delete;
    SrgbEncoder &operator=(const SrgbEncoder &) = delete;

    // mean: floor(mean * 2^16) in linear units, at most kMaxLinear * 2^16.
    uint32_t Encode(uint64_t mean, Rounding rounding) const
    {
        const int rule = rounding == Rounding::Down ? 0 : 1;
        uint32_t code = start_[rule][mean >> kShift];
        while (code < Table::kMaxCode && table_.Threshold(code + 1, rounding) <= mean) {
            ++code;
        }
        return code;
    }

private:
    const Table &table_;
    uint16_t start_[2][kBuckets];
};

inline const SrgbEncoder<SrgbTable8> &SrgbEncoder8()
{
    static const SrgbEncoder<SrgbTable8> encoder(Srgb8());
    return encoder;
}

inline const SrgbEncoder<SrgbTable16> &SrgbEncoder16()
{
    static const SrgbEncoder<SrgbTable16> encoder(Srgb16());
    return encoder;
}

}  // namespace velorin::kernel

#endif
