#ifndef VELORIN_WHOLE_RATIO_H
#define VELORIN_WHOLE_RATIO_H

#include <cmath>
#include <cstdint>

namespace velorin {

// Whether dst / src is a whole number that fits a signed 32-bit integer,
// decided as the quotient of two doubles truncated and compared back.  Both
// extents are exact as doubles and the division is rounded once, so this
// is exact.  A zero source extent gives an infinite (or, for 0 / 0, an
// undefined) quotient: never whole.
inline bool IsWholeRatio(int32_t dst, int32_t src)
{
    const double quotient = static_cast<double>(dst) / static_cast<double>(src);
    // Outside this range the truncation to 32 bits has no value to compare.
    if (!(quotient >= -2147483648.0 && quotient < 2147483648.0)) {
        return false;
    }
    const auto truncated = static_cast<int32_t>(quotient);
    return static_cast<double>(truncated) == quotient;
}

}  // namespace velorin

#endif
