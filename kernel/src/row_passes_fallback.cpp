// Processors without the x86 routes run the portable passes under every
// route name; RouteAvailable reports the vector routes as missing.
#include "row_passes.h"

namespace velorin::kernel {

RowPasses Sse2Passes()
{
    return ScalarPasses();
}

RowPasses Avx2Passes()
{
    return ScalarPasses();
}

}  // namespace velorin::kernel
