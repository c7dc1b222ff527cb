// The bands of a call run once each, on threads kept between calls: from
// several callers at once, with more bands than processors, and in a child
// after fork().  Both kernels' results at every thread count are checked
// against the references by the differential tests; these check the
// running itself.
#include <gtest/gtest.h>

#include "band_runner.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using velorin::kernel::kMostThreads;
using velorin::kernel::RunBands;

// Runs `bands` bands and answers whether each ran exactly once.
bool EachBandRunsOnce(int bands)
{
    std::vector<std::atomic<int>> runs(size_t(std::max(bands, 1)));
    RunBands(bands, [&](int band) { runs[size_t(band)]++; });
    for (int band = 0; band < bands; ++band) {
        if (runs[size_t(band)] != 1) {
            return false;
        }
    }
    return true;
}

TEST(BandRunner, EveryBandRunsOnceForEveryCount)
{
    for (int bands = 0; bands <= kMostThreads; ++bands) {
        for (int call = 0; call < 20; ++call) {
            ASSERT_TRUE(EachBandRunsOnce(bands)) << bands << " bands, call " << call;
        }
    }
}

TEST(BandRunner, CallersAtOnceEachGetTheirOwnBands)
{
    constexpr int kCallers = 4;
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int caller = 0; caller < kCallers; ++caller) {
        callers.emplace_back([&, caller] {
            for (int call = 0; call < 300; ++call) {
                if (!EachBandRunsOnce(2 + (caller + call) % 7)) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread &caller : callers) {
        caller.join();
    }
    EXPECT_EQ(wrong, 0);
}

// Two bands that each wait for the other to have started can only both
// finish if they run at once, on two threads.
TEST(BandRunner, BandsRunAtOnce)
{
    for (int call = 0; call < 50; ++call) {
        std::mutex mutex;
        std::condition_variable changed;
        int started = 0;
        bool metEachOther[2] = {false, false};
        std::thread::id ranOn[2];
        RunBands(2, [&](int band) {
            ranOn[band] = std::this_thread::get_id();
            std::unique_lock<std::mutex> lock(mutex);
            ++started;
            changed.notify_all();
            metEachOther[band] =
                changed.wait_for(lock, std::chrono::minutes(2), [&] { return started == 2; });
        });
        ASSERT_TRUE(metEachOther[0] && metEachOther[1]) << "call " << call;
        EXPECT_NE(ranOn[0], ranOn[1]);
    }
}

#ifndef _WIN32
// The parent's threads are not in the child; a call there must neither
// wait for them nor lose their bands.
TEST(BandRunner, RunsInAChildAfterFork)
{
    ASSERT_TRUE(EachBandRunsOnce(8));  // the parent's threads are started
    for (int generation = 0; generation < 2; ++generation) {
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            bool fine = EachBandRunsOnce(8) && EachBandRunsOnce(3);
            if (fine && generation == 0) {
                // A child of the child gives up its parent's threads too.
                const pid_t grandchild = fork();
                if (grandchild == 0) {
                    _exit(EachBandRunsOnce(5) ? 0 : 1);
                }
                int status = 0;
                fine = grandchild > 0 && waitpid(grandchild, &status, 0) == grandchild &&
                       WIFEXITED(status) && WEXITSTATUS(status) == 0;
            }
            _exit(fine ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "generation " << generation;
        EXPECT_TRUE(EachBandRunsOnce(8)) << "the parent after a fork";
    }
}
#endif

}  // namespace
