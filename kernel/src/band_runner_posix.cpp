// The threads are started as calls first need them and then wait for
// work; they are never ended, so no call pays for a start twice.  The set
// lives until the process ends.  The libraries that hold the kernel are
// linked so that they are never unloaded (-z nodelete): a waiting thread
// must not outlive its code.
//
// fork() leaves only the forking thread in the child.  The child gives up
// the parent's set without touching it (its lock may be held by a thread
// that is not there) and starts a set of its own when a call needs one.
#include "band_runner.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace velorin::kernel {
namespace {

// A thread asleep on a condition takes tens of microseconds to run again
// once woken, more on a virtual machine: as long as a small image's band.
// So a thread that has run out of bands, and a caller waiting for the
// last band, watch for a while before they sleep.  Calls that follow one
// another then meet threads awake.
constexpr auto kWatchFor = std::chrono::microseconds(200);

// Whether ready() came true within kWatchFor.
template <class Ready>
bool WatchFor(Ready ready)
{
    const auto until = std::chrono::steady_clock::now() + kWatchFor;
    do {
        if (ready()) {
            return true;
        }
        std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

// One call's bands.  It lives on the calling thread's stack; the caller
// waits until no thread of the set is inside it before returning.
struct Job : BandClaims {
    Job(BandWork work, void *context, int bands) : BandClaims{work, context, bands} {}

    int seatsLeft = 0;           // threads of the set that may still join
    std::atomic<int> inside{0};  // threads of the set running its bands now;
                                 // changed under the set's lock only
    std::condition_variable left;
};

class ThreadSet {
public:
    void Run(Job &job)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const int helpers = StartUpTo(job.bands - 1);
        job.seatsLeft = helpers;
        bool queued = false;
        if (helpers > 0) {
            try {
                waiting_.push_back(&job);
                queued = true;
                jobsWaiting_ = int(waiting_.size());
            } catch (...) {
            }
        }
        lock.unlock();
        if (queued) {
            if (helpers == 1) {
                wake_.notify_one();
            } else {
                wake_.notify_all();
            }
        }
        job.RunUnclaimedBands();
        if (!queued) {
            return;
        }
        // Every band is claimed; take the job off the queue so that no
        // thread joins late, and wait for those inside to leave it.
        lock.lock();
        const auto at = std::find(waiting_.begin(), waiting_.end(), &job);
        if (at != waiting_.end()) {
            waiting_.erase(at);
            jobsWaiting_ = int(waiting_.size());
        }
        if (job.inside > 0) {
            lock.unlock();
            WatchFor([&] { return job.inside == 0; });
            lock.lock();
        }
        job.left.wait(lock, [&] { return job.inside == 0; });
    }

private:
    // Has at least `wanted` threads in the set if it can; answers how many
    // there are.  A thread that cannot be started is not an error: the
    // bands it would have run are run by the caller.
    int StartUpTo(int wanted)
    {
        while (started_ < wanted) {
            try {
                std::thread(&ThreadSet::Serve, this).detach();
            } catch (...) {
                break;
            }
            ++started_;
        }
        return std::min(started_, wanted);
    }

    void Serve()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (waiting_.empty()) {
                lock.unlock();
                WatchFor([&] { return jobsWaiting_ > 0; });
                lock.lock();
                wake_.wait(lock, [&] { return !waiting_.empty(); });
            }
            Job &job = *waiting_.front();
            if (--job.seatsLeft == 0) {
                waiting_.erase(waiting_.begin());
                jobsWaiting_ = int(waiting_.size());
            }
            ++job.inside;
            lock.unlock();
            job.RunUnclaimedBands();
            lock.lock();
            // Notified under the lock: once it is released the caller may
            // return and the job be gone.
            if (--job.inside == 0) {
                job.left.notify_one();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Job *> waiting_;
    std::atomic<int> jobsWaiting_{0};  // waiting_.size(), to watch without the lock
    int started_ = 0;

public:
    ThreadSet *givenUpBefore = nullptr;
};

// The process's set, made at the first call that wants another thread.
// After fork() the child's pointer is cleared; the parents' sets stay
// reachable from `givenUp` so that a leak checker does not count them.
std::mutex creation;
std::atomic<ThreadSet *> current{nullptr};
ThreadSet *givenUp = nullptr;

void BeforeFork()
{
    creation.lock();
}
void InParentAfterFork()
{
    creation.unlock();
}
void InChildAfterFork()
{
    if (ThreadSet *set = current.exchange(nullptr)) {
        set->givenUpBefore = givenUp;
        givenUp = set;
    }
    creation.unlock();
}

// Registered as the library is loaded, not by the first call: fork() holds
// the list of handlers while it runs BeforeFork, so a call registering them
// under `creation` could wait on a fork that waits on it.
const bool watchingForks = pthread_atfork(BeforeFork, InParentAfterFork, InChildAfterFork) == 0;

ThreadSet *TheSet()
{
    if (!watchingForks) {
        return nullptr;
    }
    if (ThreadSet *set = current.load(std::memory_order_acquire)) {
        return set;
    }
    std::lock_guard<std::mutex> lock(creation);
    ThreadSet *set = current.load(std::memory_order_relaxed);
    if (set == nullptr) {
        try {
            set = new ThreadSet;
        } catch (...) {
            return nullptr;
        }
        current.store(set, std::memory_order_release);
    }
    return set;
}

}  // namespace

void RunBandsWith(int bands, BandWork work, void *context)
{
    Job job(work, context, bands);
    ThreadSet *set = bands > 1 ? TheSet() : nullptr;
    if (set == nullptr) {
        job.RunUnclaimedBands();
        return;
    }
    set->Run(job);
}

}  // namespace velorin::kernel
