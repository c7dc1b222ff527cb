// The multimedia timer's three routines, declared by file and routine name
// ("winmm.dll") and bound on first call, for a front end on Windows.
//
// A front end supplies nothing: it calls BeginPeriod() in its load step,
// EndPeriod() in its unload step, and hands this to the transfer as its
// clock.  Elsewhere the platform layer's timer stands in, linked directly.
#ifndef VELORIN_APP_CORE_WINMM_TIMER_H
#define VELORIN_APP_CORE_WINMM_TIMER_H

#include "declared_routine.h"
#include "transfer.h"

#include <cstdint>
#include <string>

namespace velorin::app {

class WinmmTimer : public MillisecondClock {
public:
    explicit WinmmTimer(const std::string &libraryFile = "winmm.dll");

    // timeBeginPeriod(1) and timeEndPeriod(1); their results are not
    // examined.  Throw AppError 53 or 453 when the routine cannot be bound.
    void BeginPeriod();
    void EndPeriod();
    // timeGetTime().
    uint32_t Milliseconds() override;

private:
    DeclaredRoutine beginPeriod_;
    DeclaredRoutine endPeriod_;
    DeclaredRoutine getTime_;
};

}  // namespace velorin::app

#endif
