// Encoding means back to sRGB codes quickly: the same answer as
// SrgbTable::Encode (the largest code whose threshold is not above the
// mean), found from a start code per bucket of the mean's top bits
// instead of a binary search.  Buckets are 16 linear units wide for 8-bit
// codes, whose thresholds lie at least 19 units apart, so at most one step
// follows the lookup, taken without a branch (the next code's threshold
// is kept beside each code), and the tables stay small enough for the
// first-level cache; 256 units for 16-bit codes, up to 13 steps at the
// dark end and at most one over most of the range.
//
// The 8-bit tables are also read by vector passes, eight means at once:
// a gather of the 32-bit word at the bucket's start code (two start codes,
// hence one spare entry after each rule's buckets) and one of the next
// code's threshold.  Those thresholds are below 2^32 (linear values have 16
// bits), so they are kept in 32 bits, UINT32_MAX standing for no code
// above the last; means are at most 65535 * 2^16, below it.
#ifndef VELORIN_KERNEL_SRGB_ENCODER_H
#define VELORIN_KERNEL_SRGB_ENCODER_H

#include <velorin/kernel/srgb.h>

#include <cstdint>

namespace velorin::kernel {

template <class Table>
class SrgbEncoder {
public:
    // Whether one step always follows the lookup (8-bit codes).
    static constexpr bool kOneStep = Table::kMaxCode == 255;
    // Means are below 2^(kLinearBits + 16); a bucket is 2^(kShift - 16)
    // linear units.
    static constexpr int kShift = kOneStep ? 20 : Table::kLinearBits;
    static constexpr uint32_t kBuckets = uint32_t(1) << (Table::kLinearBits + 16 - kShift);
    static_assert(!kOneStep || Table::kLinearBits + 16 <= 32, "8-bit thresholds fit 32 bits");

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
            start_[rule][kBuckets] = uint16_t(code);
            if constexpr (kOneStep) {
                for (uint32_t c = 0; c < Table::kMaxCode; ++c) {
                    next_[rule][c] = uint32_t(table.Threshold(c + 1, rounding));
                }
                next_[rule][Table::kMaxCode] = UINT32_MAX;  // no code above the last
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
        if constexpr (kOneStep) {
            return code + uint32_t(next_[rule][code] <= mean);
        }
        while (code < Table::kMaxCode && table_.Threshold(code + 1, rounding) <= mean) {
            ++code;
        }
        return code;
    }

    // For vector lookups (8-bit codes): each bucket's start code, 16 bits
    // an entry, kBuckets + 1 entries readable; and threshold(code + 1) for
    // every code, 32 bits an entry.
    const uint16_t *StartCodes(Rounding rounding) const
    {
        return start_[rounding == Rounding::Down ? 0 : 1];
    }
    const uint32_t *NextThresholds(Rounding rounding) const
    {
        return next_[rounding == Rounding::Down ? 0 : 1];
    }

private:
    const Table &table_;
    uint16_t start_[2][kBuckets + 2];                 // one spare entry (and one for alignment)
    uint32_t next_[2][kOneStep ? Table::kCodes : 1];  // threshold(code + 1)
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

// The tables and the encoder of a sample type's codes (8 or 16 bits).
template <class Sample>
const auto &SrgbTableFor()
{
    if constexpr (sizeof(Sample) == 1) {
        return Srgb8();
    } else {
        return Srgb16();
    }
}

template <class Sample>
const auto &SrgbEncoderFor()
{
    if constexpr (sizeof(Sample) == 1) {
        return SrgbEncoder8();
    } else {
        return SrgbEncoder16();
    }
}

}  // namespace velorin::kernel

#endif
