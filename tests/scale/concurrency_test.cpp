// Many callers at once, each on images of its own, every result exact.
#include <gtest/gtest.h>

#include <velorin/scale.h>

#include <latch>
#include <random>
#include <thread>
#include <vector>

#include "support.h"

namespace {

using velorin::test::Layout;
using velorin::test::Pixels;
using velorin::test::Placed;

// Eight caller threads run six jobs each, so the test's name follows kCallers and the grids below
// are kCallers by kRounds.
constexpr int kCallers = 8;
constexpr int kRounds = 6;

struct Job {
    Layout layout;
    int32_t threads;
    Pixels source;
    Pixels expected;
};

TEST(Concurrency, EightCallersAtOnceEachGetTheirExactResult)
{
    // A fixed seed builds every job, so a failing caller and round reproduce; each source and
    // destination extent is drawn from 1 to 120.
    std::mt19937 rng(41);
    std::uniform_int_distribution<int32_t> extent(1, 120);
    const std::vector<Layout> &layouts = velorin::test::AllLayouts();
    // (caller + round) % 3 picks the thread count, e.g. caller 2 in round 3 gives index 2 and so
    // thread count 0, so neighbouring callers run different counts at the same moment.
    const int32_t threadCounts[] = {1, 2, 0};

    // Jobs and their references first, so the callers only call.
    std::vector<std::vector<Job>> jobs(kCallers);
    for (int caller = 0; caller < kCallers; ++caller) {
        for (int round = 0; round < kRounds; ++round) {
            const Layout layout = layouts[size_t(caller + round) % layouts.size()];
            Pixels source =
                velorin::test::RandomPixels(rng, extent(rng), extent(rng), layout.bytesPerPixel);
            const int32_t dstWidth = extent(rng), dstHeight = extent(rng);
            // References are computed here on the main thread before any caller starts, so the
            // callers' threads make only the calls under test.
            Pixels expected = velorin::test::Reference(source, dstWidth, dstHeight, layout.fourth);
            jobs[size_t(caller)].push_back({layout, threadCounts[(caller + round) % 3],
                                            std::move(source), std::move(expected)});
        }
    }

    struct Outcome {
        vlrStatus status = VLR_OK;
        Pixels result;
        bool guardsIntact = false;
    };
    // The outcome grid is sized before the threads start, so each thread writes only its own slots
    // and no vector grows while others write; the main thread reads them only after join.
    std::vector<std::vector<Outcome>> outcomes(kCallers, std::vector<Outcome>(kRounds));
    // Each thread blocks in arrive_and_wait until all kCallers have arrived, so the calls overlap
    // instead of running one after another as threads start.
    std::latch start(kCallers);
    std::vector<std::thread> callers;
    for (int caller = 0; caller < kCallers; ++caller) {
        callers.emplace_back([&, caller] {
            // A generator per thread, seeded 1000 + caller, because a std::mt19937 shared between
            // threads would be a data race; it goes only to Placed.
            std::mt19937 own(uint32_t(1000 + caller));
            start.arrive_and_wait();
            for (int round = 0; round < kRounds; ++round) {
                const Job &job = jobs[size_t(caller)][size_t(round)];
                // Unaligned and padded, so each call widens rows of its own.
                const Placed src(job.source, 3, 1, own);
                Placed dst(job.expected.width, job.expected.height, job.layout.bytesPerPixel, 5, 3,
                           own);
                Outcome &outcome = outcomes[size_t(caller)][size_t(round)];
                outcome.status = velorin::test::Scale(src, dst, job.layout, job.threads);
                outcome.result = dst.Read();
                outcome.guardsIntact = dst.GuardsIntact();
            }
        });
    }
    for (std::thread &caller : callers) {
        caller.join();
    }

    // Checks run after every join, so gtest assertions come only from the main thread; an
    // ASSERT_EQ on the status ends the whole test at the first failed call.
    for (int caller = 0; caller < kCallers; ++caller) {
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE("caller " + std::to_string(caller) + " round " + std::to_string(round));
            const Job &job = jobs[size_t(caller)][size_t(round)];
            const Outcome &outcome = outcomes[size_t(caller)][size_t(round)];
            ASSERT_EQ(outcome.status, VLR_OK);
            EXPECT_EQ(outcome.result, job.expected)
                << velorin::test::DescribeDifference(job.expected, outcome.result);
            EXPECT_TRUE(outcome.guardsIntact);
        }
    }
}

}  // namespace
