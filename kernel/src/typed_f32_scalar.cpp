// The portable passes for float channels.
#include "typed_passes_exact.h"
#include "typed_passes_scalar.h"

namespace velorin::kernel {

std::unique_ptr<CellAverager> ScalarAveragerF32(Layout layout, const AveragingRules &rules)
{
    // Null where no float averager fits: sRGB transfer, the Rgbx layout, or weighting on a layout
    // without alpha.
    return FamilyAverager<scalar::Family, float>(layout, rules);
}

std::unique_ptr<CellAverager> ExactAveragerF32(Layout layout, const AveragingRules &rules,
                                               uint64_t total)
{
    // The exact passes take the rounding rule along with the cell total T they divide by.
    return FamilyAverager<exact::Family, float>(layout, rules, exact::Setup{rules.rounding, total});
}

}  // namespace velorin::kernel
