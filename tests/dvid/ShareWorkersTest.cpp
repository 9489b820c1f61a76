#include "dvid/ShareWorkers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using lowtis::ShareWorkers;

// Every share runs once a Run, on however many threads, and the workers are
// reused run after run.
TEST(ShareWorkers, EveryShareRunsOnceEachRun)
{
    for (const unsigned threads : {0u, 1u, 3u, 7u}) {
        ShareWorkers workers(threads);
        EXPECT_EQ(workers.GetThreadCount(), threads + 1);
        for (const unsigned shares : {0u, 1u, 2u, 5u, 64u}) {
            for (int run = 0; run < 20; ++run) {
                std::vector<std::atomic<int>> calls(shares);
                workers.Run(shares, [&](unsigned share) { ++calls[share]; });
                for (unsigned share = 0; share < shares; ++share)
                    ASSERT_EQ(calls[share].load(), 1) << threads << " threads, share " << share << " of " << shares;
            }
        }
    }
}

// A share that throws hands its exception to Run once the other shares are
// done; the next Run goes on as usual.
TEST(ShareWorkers, AThrowingShareFailsItsRunOnly)
{
    ShareWorkers workers(3);
    std::atomic<int> done{0};
    EXPECT_THROW(workers.Run(8,
                             [&](unsigned share) {
                                 if (share == 5)
                                     throw std::runtime_error("share 5");
                                 ++done;
                             }),
                 std::runtime_error);
    EXPECT_EQ(done.load(), 7);
    done = 0;
    workers.Run(8, [&](unsigned) { ++done; });
    EXPECT_EQ(done.load(), 8);
}

// Runs from two threads at once take turns: each gets all its own shares.
TEST(ShareWorkers, RunsFromTwoThreadsTakeTurns)
{
    ShareWorkers workers(4);
    std::atomic<int> first{0}, second{0};
    std::thread other([&] {
        for (int run = 0; run < 200; ++run)
            workers.Run(6, [&](unsigned) { ++second; });
    });
    for (int run = 0; run < 200; ++run)
        workers.Run(6, [&](unsigned) { ++first; });
    other.join();
    EXPECT_EQ(first.load(), 1200);
    EXPECT_EQ(second.load(), 1200);
}
