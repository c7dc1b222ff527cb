// The portable passes for 16-bit channels.
#include "typed_passes_exact.h"
#include "typed_passes_scalar.h"

namespace velorin::kernel {

// Builds the portable 16-bit averager by instantiating the scalar family for the given layout and
// rules.
std::unique_ptr<CellAverager> ScalarAveragerU16(Layout layout, const AveragingRules &rules)
{
    return FamilyAverager<scalar::Family, uint16_t>(layout, rules);
}

std::unique_ptr<CellAverager> ExactAveragerU16(Layout layout, const AveragingRules &rules,
                                               uint64_t total)
{
    // The exact family also needs the rules' rounding and `total`, which the one-shot call
    // computes as the product of the column and row tables' exact spans.
    return FamilyAverager<exact::Family, uint16_t>(layout, rules,
                                                   exact::Setup{rules.rounding, total});
}

}  // namespace velorin::kernel
