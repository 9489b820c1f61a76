// PoolSlices::Run: every index of the loop once, whoever runs it, and the
// caller never held up by a pool that is busy, stopped, or its own.
#include "foundation/PoolSlices.h"
#include "foundation/TaskManager.h"

#include "TaskTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

using LumivoxTest::Gate;
using LumivoxTest::kBound;

namespace {

// Which slices ran, and how often each index was visited.
struct Coverage {
    explicit Coverage(size_t count) : visits(count) {}
    std::vector<std::atomic<int>> visits;
    std::mutex mutex;
    std::vector<std::pair<size_t, size_t>> slices;

    std::function<void(size_t, size_t)> Work()
    {
        return [this](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i)
                visits[i].fetch_add(1);
            std::lock_guard<std::mutex> lock(mutex);
            slices.emplace_back(begin, end);
        };
    }
    bool EachOnce() const
    {
        for (const std::atomic<int>& v : visits)
            if (v.load() != 1)
                return false;
        return true;
    }
};

} // namespace

TEST(PoolSlices, EveryIndexRunsOnceInTheSlicesAskedFor)
{
    struct Row {
        const char* name;
        size_t count;
        size_t slices;
        size_t helpers;
        int workers;    // of the pool
        size_t expected; // slices run
    };
    const Row rows[] = {
        {"nothing to do", 0, 4, 3, 2, 0},
        {"helpers", 1000, 16, 3, 4, 16},
        {"more helpers than workers", 1000, 16, 8, 2, 16},
        {"more slices than indices", 5, 16, 3, 2, 5},
        {"one slice", 1000, 1, 3, 2, 1},
        {"no helpers", 1000, 16, 0, 2, 1},
        {"a pool without workers", 1000, 16, 3, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TaskManager pool;
        pool.Start(row.workers);
        Coverage coverage(row.count);
        PoolSlices::Run(pool, row.count, row.slices, row.helpers, coverage.Work());
        EXPECT_TRUE(coverage.EachOnce());
        EXPECT_EQ(coverage.slices.size(), row.expected);
        // Nearly equal: no slice longer than another by more than one.
        size_t shortest = row.count, longest = 0;
        for (const auto& [begin, end] : coverage.slices) {
            shortest = std::min(shortest, end - begin);
            longest = std::max(longest, end - begin);
        }
        if (!coverage.slices.empty()) {
            EXPECT_LE(longest - shortest, 1u);
        }
        pool.WaitUntilIdle();
    }
}

// With every worker busy the caller runs all slices itself and returns; the
// helpers it queued start later, find nothing and leave the work alone.
TEST(PoolSlices, ABusyPoolLeavesEverySliceToTheCaller)
{
    TaskManager pool;
    pool.Start(2);
    Gate release;
    for (int i = 0; i < 2; ++i)
        pool.AddTask([&release](std::function<void()>&) { release.Wait(); });

    auto coverage = std::make_unique<Coverage>(1000);
    auto done = std::async(std::launch::async, [&] { PoolSlices::Run(pool, 1000, 8, 2, coverage->Work()); });
    ASSERT_EQ(done.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(coverage->EachOnce());
    EXPECT_EQ(coverage->slices.size(), 8u);
    coverage.reset(); // a late helper that touched it would fail under the sanitizers
    release.Open();
    EXPECT_TRUE(pool.WaitUntilIdle(kBound));
}

// Called from the pool's only worker, the helper can never start before the
// caller is done: the caller runs everything and does not wait for it.
TEST(PoolSlices, ACallerOnThePoolsOnlyWorkerDoesNotWaitForItself)
{
    TaskManager pool;
    pool.Start(1);
    Coverage coverage(1000);
    std::promise<void> ran;
    auto finished = ran.get_future();
    pool.AddTask([&](std::function<void()>&) {
        PoolSlices::Run(pool, 1000, 8, 3, coverage.Work());
        ran.set_value();
    });
    ASSERT_EQ(finished.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(coverage.EachOnce());
    EXPECT_TRUE(pool.WaitUntilIdle(kBound));
}

// A slice that throws does not stop the others; the caller gets the
// exception once all of them have ended.
TEST(PoolSlices, AThrowingSliceReachesTheCallerAfterTheOthersEnd)
{
    TaskManager pool;
    pool.Start(3);
    Coverage coverage(1000);
    const auto work = coverage.Work();
    EXPECT_THROW(PoolSlices::Run(pool, 1000, 10, 3,
                                 [&](size_t begin, size_t end) {
                                     work(begin, end);
                                     if (begin == 500)
                                         throw std::runtime_error("slice failed");
                                 }),
                 std::runtime_error);
    EXPECT_TRUE(coverage.EachOnce());
    EXPECT_EQ(coverage.slices.size(), 10u);
    EXPECT_TRUE(pool.WaitUntilIdle(kBound));
}
