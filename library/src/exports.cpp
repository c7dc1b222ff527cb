// The library's small exports and its load-time entry.
#include <velorin/velorin.h>

namespace {

// Loading and unloading need nothing: no export depends on set-up, and
// the library owns nothing between calls.
__attribute__((constructor)) void ModuleEntryOnLoad()
{
}
__attribute__((destructor)) void ModuleEntryOnUnload()
{
}

}  // namespace

extern "C" int32_t vlrGetVersion(void) noexcept
{
    return 1;
}

void vlrCreateMask(HDC, int32_t, int32_t, HDC) noexcept
{
}
