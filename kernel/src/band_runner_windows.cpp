// On Windows the system's thread pool runs the bands: its threads are not
// this library's, and a wait for a work object's callbacks returns only
// once they have returned, so nothing of the library runs after a call
// ends and the DLL may be unloaded at any time between calls.
#include "band_runner.h"

#include <windows.h>

namespace velorin::kernel {
namespace {

void CALLBACK RunBandsOfJob(PTP_CALLBACK_INSTANCE, void *job, PTP_WORK)
{
    static_cast<BandClaims *>(job)->RunUnclaimedBands();
}

}  // namespace

void RunBandsWith(int bands, BandWork work, void *context)
{
    BandClaims job{work, context, bands};
    PTP_WORK helpers = bands > 1 ? CreateThreadpoolWork(RunBandsOfJob, &job, nullptr) : nullptr;
    if (helpers == nullptr) {
        job.RunUnclaimedBands();
        return;
    }
    for (int helper = 1; helper < bands; ++helper) {
        SubmitThreadpoolWork(helpers);
    }
    job.RunUnclaimedBands();
    // Callbacks not yet started find every band claimed and return at once.
    WaitForThreadpoolWorkCallbacks(helpers, FALSE);
    CloseThreadpoolWork(helpers);
}

}  // namespace velorin::kernel
