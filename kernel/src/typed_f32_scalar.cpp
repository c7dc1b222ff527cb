// The portable passes for float channels.
#include "typed_passes_scalar.h"

namespace velorin::kernel {

std::unique_ptr<CellAverager> ScalarAveragerF32(Layout layout, const AveragingRules &rules)
{
    return FamilyAverager<scalar::Family, float>(layout, rules);
}

}  // namespace velorin::kernel
