/*
 * Installs signal handlers that only set lock-free atomic flags, which the rest of the tool polls
 * through StopRequested, StopSignal and TakeResize.
 */
#include "signals.h"

#include <signal.h>

namespace velorin::cli {
namespace {

std::atomic<bool> stopRequested{false};
std::atomic<int> stopSignal{0};
std::atomic<bool> resized{false};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "set from a signal handler");

void OnStop(int number)
{
    int none = 0;
    // Only the first stop signal is recorded; later ones find a nonzero value and leave it.
    stopSignal.compare_exchange_strong(none, number);
    // Stored after stopSignal, so a thread that sees the request also sees the signal number.
    stopRequested.store(true);
}

void OnResize(int)
{
    resized.store(true);
}

void Handle(int number, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by these signals resume instead of failing.
    action.sa_flags = SA_RESTART;
    sigaction(number, &action, nullptr);
}

}  // namespace

void InstallSignalHandlers()
{
    Handle(SIGINT, OnStop);
    Handle(SIGTERM, OnStop);
    Handle(SIGWINCH, OnResize);
    Handle(SIGXFSZ, SIG_IGN);
    Handle(SIGPIPE, SIG_IGN);
}

const std::atomic<bool> &StopRequested()
{
    return stopRequested;
}

int StopSignal()
{
    return stopSignal.load();
}

bool TakeResize()
{
    // Exchanging clears the flag as it reads it, so each resize is taken once.
    return resized.exchange(false);
}

}  // namespace velorin::cli
