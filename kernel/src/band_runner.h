#pragma once
// Runs the bands of one call on several threads, from a set of threads kept
// between calls.  Starting a thread costs tens of microseconds, as much as
// a small image's whole scaling; a thread already waiting costs a wake-up.
#include <atomic>
#include <cstdint>
#include <type_traits>

namespace velorin::kernel {

// Work (in pixel-weight products) that pays for one more thread, and the
// most bands a call is split into.  Both kernels size their bands by these.
constexpr int64_t kWorkPerExtraThread = int64_t(1) << 20;
constexpr int kMostThreads = 64;

using BandWork = void (*)(void *context, int band);

// One call's bands; every thread that takes part claims bands from it
// until none is left, so each band runs exactly once.
struct BandClaims {
    BandWork work;
    void *context;
    int bands;
    std::atomic<int> next{0};

    void RunUnclaimedBands()
    {
        for (int band = next++; band < bands; band = next++) {
            work(context, band);
        }
    }
};

// Calls work(context, band) once for every band in [0, bands), on this
// thread and on up to bands - 1 others, and returns when every call has
// returned.  Bands run at once and in any order; work must not throw.
// When no other thread can be had, every band runs here, in order: a
// shortage of threads makes a call slower, never wrong.  Safe to call from
// several threads at once, and in a child after fork().
void RunBandsWith(int bands, BandWork work, void *context);

template <class Work>
void RunBands(int bands, Work &&work)
{
    using Callable = std::remove_reference_t<Work>;
    RunBandsWith(
        bands, [](void *context, int band) { (*static_cast<Callable *>(context))(band); },
        const_cast<void *>(static_cast<const void *>(&work)));
}

}  // namespace velorin::kernel
