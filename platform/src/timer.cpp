// Millisecond clock and timer-resolution requests.
//
// Linux timers need no resolution change, so periods are only counted:
// that lets callers (and tests) check that every begin has its end.
#include "internal.h"

#include <ctime>
#include <map>

namespace {

struct Periods {
    std::mutex mutex;
    std::map<UINT, uint32_t> outstanding;  // period -> requests not yet ended
    uint32_t total = 0;
};

Periods &ThePeriods()
{
    static Periods *const instance = new Periods;  // never destroyed, as in memory.cpp
    return *instance;
}

}  // namespace

extern "C" {

VELORIN_PLATFORM_API DWORD timeGetTime(void)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<DWORD>(ms);  // wraps at 2^32, as the interface says
}

VELORIN_PLATFORM_API UINT timeBeginPeriod(UINT periodMs)
{
    if (periodMs == 0) {
        return TIMERR_NOCANDO;
    }
    try {
        Periods &p = ThePeriods();
        std::lock_guard lock(p.mutex);
        ++p.outstanding[periodMs];
        ++p.total;
        return TIMERR_NOERROR;
    } catch (...) {
        return TIMERR_NOCANDO;  // out of memory recording the request
    }
}

VELORIN_PLATFORM_API UINT timeEndPeriod(UINT periodMs)
{
    Periods &p = ThePeriods();
    std::lock_guard lock(p.mutex);
    const auto it = p.outstanding.find(periodMs);
    if (it == p.outstanding.end()) {
        return TIMERR_NOCANDO;
    }
    if (--it->second == 0) {
        p.outstanding.erase(it);
    }
    --p.total;
    return TIMERR_NOERROR;
}

VELORIN_PLATFORM_API uint32_t PlatformTimerPeriodsHeld(void)
{
    Periods &p = ThePeriods();
    std::lock_guard lock(p.mutex);
    return p.total;
}

}  // extern "C"
