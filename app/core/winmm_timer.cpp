#include "winmm_timer.h"

namespace velorin::app {

namespace {
using PeriodEntry = uint32_t VELORIN_APP_ROUTINE_CALL(uint32_t);
using TimeEntry = uint32_t VELORIN_APP_ROUTINE_CALL();
// The period the window holds for its whole life, so that the count
// advances in steps of one millisecond.
constexpr uint32_t kPeriodMs = 1;
}  // namespace

WinmmTimer::WinmmTimer(const std::string &libraryFile)
    : beginPeriod_(libraryFile, "timeBeginPeriod"),
      endPeriod_(libraryFile, "timeEndPeriod"),
      getTime_(libraryFile, "timeGetTime")
{
}

void WinmmTimer::BeginPeriod()
{
    RoutineAs<PeriodEntry>(beginPeriod_)(kPeriodMs);
}

void WinmmTimer::EndPeriod()
{
    RoutineAs<PeriodEntry>(endPeriod_)(kPeriodMs);
}

uint32_t WinmmTimer::Milliseconds()
{
    return RoutineAs<TimeEntry>(getTime_)();
}

}  // namespace velorin::app
