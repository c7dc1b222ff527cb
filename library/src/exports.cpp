// The library's small exports.  Its load-time entry is the system's own
// (module_entry_*.cpp).
#include <velorin/velorin.h>

extern "C" int32_t VELORIN_CALL vlrGetVersion(void) noexcept
{
    return 1;
}

void VELORIN_CALL vlrCreateMask(HDC, int32_t, int32_t, HDC) noexcept
{
}
