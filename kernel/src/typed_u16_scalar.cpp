// The portable passes for 16-bit channels.
#include "typed_passes_scalar.h"

namespace velorin::kernel {

std::unique_ptr<CellAverager> ScalarAveragerU16(Layout layout, const AveragingRules &rules)
{
    return FamilyAverager<scalar::Family, uint16_t>(layout, rules);
}

}  // namespace velorin::kernel
