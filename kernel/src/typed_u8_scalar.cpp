// The portable passes for 8-bit channels.
#include "typed_passes_scalar.h"

namespace velorin::kernel {

std::unique_ptr<CellAverager> ScalarAveragerU8(Layout layout, const AveragingRules &rules)
{
    return FamilyAverager<scalar::Family, uint8_t>(layout, rules);
}

}  // namespace velorin::kernel
