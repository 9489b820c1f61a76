/*
 * Drives the worker pool from outside. Tasks go in on the test thread, run on workers and may hand
 * back a completion; completions and directly posted callbacks then wait until the owner calls
 * ProcessMainThreadTasks. Tests therefore tend to add, wait for idle, process and check, and they
 * rely on the idle wait before reading plain variables that tasks wrote. Where a task must be
 * caught in the middle of its work, it opens one gate to say it has started and waits on another
 * until the test lets it go on.
 */
#include "foundation/Profiler.h"
#include "foundation/SteppedTaskManager.h"
#include "foundation/SystemInfo.h"
#include "foundation/TaskManager.h"
#include "foundation/ThreadId.h"
#include "TaskTestSupport.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using LumivoxTest::Counter;
using LumivoxTest::Gate;
using LumivoxTest::kBound;
using LumivoxTest::LogCapture;
using LumivoxTest::OnDestroy;
using LumivoxTest::ThreadSafeAssertCapture;

namespace {

bool Contains(const std::vector<uint32_t>& ids, uint32_t id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Runs its action when destroyed: shows when and where a task's captured
// state goes.

} // namespace

// Usable CPUs, not the machine's: a process pinned to two of eight (taskset,
// a container's quota) gets one worker.
TEST(TaskManager, NewPoolHasOneWorkerPerUsableCpuButOne)
{
    const int usable = GetUsableCpuCount();
    // One CPU is left for the owner thread, but the count never falls to zero: 8 usable CPUs give
    // 7 workers, and 1 still gives 1.
    EXPECT_EQ(TaskManager::DefaultWorkerCount(), std::max(1, usable - 1));

    TaskManager pool;
    std::vector<uint32_t> ids = pool.GetThreadIds();
    EXPECT_EQ(static_cast<int>(ids.size()), TaskManager::DefaultWorkerCount());
    // The set drops duplicates, so equal sizes mean that no two workers share an id.
    EXPECT_EQ(std::set<uint32_t>(ids.begin(), ids.end()).size(), ids.size());
    EXPECT_FALSE(Contains(ids, GetCurrentThreadId()));
}

TEST(TaskManager, SingleWorkerRunsTasksInTheOrderAdded)
{
    TaskManager pool;
    // The order is certain only with one worker: two could take tasks in order and still reach the
    // mutex the other way round.
    pool.Start(1);
    std::mutex mutex;
    std::vector<int> order;
    // The index is captured by value because tasks may run after the loop has moved on.
    for (int i = 0; i < 200; ++i)
        pool.AddTask([&, i](std::function<void()>&) {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(i);
        });
    ASSERT_TRUE(pool.WaitUntilIdle(kBound));
    std::vector<int> expected(200);
    for (int i = 0; i < 200; ++i)
        expected[i] = i;
    EXPECT_EQ(order, expected);
}

TEST(TaskManager, CompletionsRunOnTheOwnerThreadOnlyWhenItProcessesThem)
{
    TaskManager pool;
    const std::vector<uint32_t> workers = pool.GetThreadIds();
    const uint32_t owner = GetCurrentThreadId();
    std::mutex mutex;
    std::vector<uint32_t> workThreads;
    std::vector<uint32_t> completionThreads;
    for (int i = 0; i < 20; ++i) {
        auto task = std::make_unique<TaskManager::Task>([&](std::function<void()>& completion) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                workThreads.push_back(GetCurrentThreadId());
            }
            // No lock here, unlike the push above: work may run on several workers at once, while
            // completions are expected on the owner thread alone.
            completion = [&] { completionThreads.push_back(GetCurrentThreadId()); };
        });
        // Odd tasks go through EnqueueTask and even ones through AddTask, so both ways in are held
        // to the same behaviour.
        if (i % 2)
            pool.EnqueueTask(std::move(task));
        else
            pool.AddTask(std::move(task));
    }
    ASSERT_TRUE(pool.WaitUntilIdle(kBound));
    // Idle means that the work is done, not that its completions have run.
    EXPECT_TRUE(completionThreads.empty());
    ASSERT_EQ(workThreads.size(), 20u);
    for (uint32_t thread : workThreads)
        EXPECT_TRUE(Contains(workers, thread));

    pool.ProcessMainThreadTasks();
    EXPECT_EQ(completionThreads, std::vector<uint32_t>(20, owner));
    // A second call must find nothing left: a completion runs once.
    pool.ProcessMainThreadTasks();
    EXPECT_EQ(completionThreads.size(), 20u);
}

TEST(TaskManager, TaskWithoutCompletionIsDestroyedOnItsWorkerBeforeTheIdleWaitReturns)
{
    TaskManager pool;
    std::atomic<uint32_t> destroyedOn{0};
    // The task holds the only reference.
    auto state = std::make_shared<OnDestroy>([&] { destroyedOn = GetCurrentThreadId(); });
    pool.AddTask([state = std::move(state)](std::function<void()>&) {});
    // The captured state must be gone by the time this returns, otherwise destroyedOn could still
    // be 0 below.
    ASSERT_TRUE(pool.WaitUntilIdle(kBound));
    EXPECT_TRUE(Contains(pool.GetThreadIds(), destroyedOn.load()));
}

TEST(TaskManager, ProcessMainThreadTasksRunsAllOrOneOfEachWhenStepped)
{
    struct Case {
        const char* name;
        bool stepped;
        std::vector<std::pair<int, int>> afterEachCall; // completions, callbacks run so far
    };
    // Three completions and two callbacks are queued. The plain pool runs them all in the first
    // call; the stepped one runs one of each per call, so its third call has only a completion
    // left. The last pair of each row repeats the one before it to show that nothing runs twice.
    const Case cases[] = {
        {"plain", false, {{3, 2}, {3, 2}}},
        {"stepped", true, {{1, 1}, {2, 2}, {3, 2}, {3, 2}}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<TaskManager> pool =
            c.stepped ? std::make_unique<SteppedTaskManager>() : std::make_unique<TaskManager>();
        // Plain ints are enough, because the increments sit in completions and callbacks, which
        // run on this thread.
        int completions = 0;
        int callbacks = 0;
        for (int i = 0; i < 3; ++i)
            pool->AddTask([&](std::function<void()>& completion) { completion = [&] { ++completions; }; });
        // All three completions must be queued before the first step, or the counts per call would
        // depend on timing.
        ASSERT_TRUE(pool->WaitUntilIdle(kBound)) << c.name;
        for (int i = 0; i < 2; ++i)
            pool->AddMainThreadCallback([&] { ++callbacks; });
        EXPECT_EQ(completions + callbacks, 0) << c.name;

        for (const auto& expected : c.afterEachCall) {
            pool->ProcessMainThreadTasks();
            EXPECT_EQ(completions, expected.first) << c.name;
            EXPECT_EQ(callbacks, expected.second) << c.name;
        }
    }
}

TEST(TaskManager, WaitUntilIdleReturnsAtOnceOnAnIdlePool)
{
    TaskManager pool;
    EXPECT_TRUE(pool.WaitUntilIdle(kBound));
    pool.WaitUntilIdle();
}

TEST(TaskManager, WaitUntilIdleWaitsForTheRunningTask)
{
    TaskManager pool;
    Gate started;
    Gate release;
    pool.AddTask([&](std::function<void()>&) {
        started.Open();
        release.Wait();
    });
    // Makes sure that the task is running, not merely queued, when the short wait below begins.
    ASSERT_TRUE(started.Wait());
    EXPECT_FALSE(pool.WaitUntilIdle(20ms)); // cannot be idle while the gate is shut
    release.Open();
    EXPECT_TRUE(pool.WaitUntilIdle(kBound));
}

TEST(TaskManager, PoolWithoutWorkersKeepsTasksUntilStarted)
{
    TaskManager pool;
    pool.Start(0);
    EXPECT_TRUE(pool.GetThreadIds().empty());
    Counter ran;
    for (int i = 0; i < 5; ++i)
        pool.AddTask([&](std::function<void()>&) { ran.Add(); });
    EXPECT_TRUE(pool.WaitUntilIdle(kBound)); // nothing could ever run them: no wait
    // With no workers, a true result from the idle wait does not mean that the tasks have run: all
    // five are still queued.
    EXPECT_EQ(ran.Get(), 0);

    pool.Start(2);
    EXPECT_EQ(pool.GetThreadIds().size(), 2u);
    EXPECT_TRUE(ran.WaitFor(5));
    EXPECT_TRUE(pool.WaitUntilIdle(kBound));
}

TEST(TaskManager, StartFinishesQueuedTasksBeforeRestarting)
{
    TaskManager pool;
    pool.Start(1);
    Gate release;
    Counter ran;
    pool.AddTask([&](std::function<void()>&) { release.Wait(); ran.Add(); });
    for (int i = 0; i < 10; ++i)
        pool.AddTask([&](std::function<void()>&) { ran.Add(); });
    // Start is expected to block until the old queue is finished, and the first task holds that
    // queue at the gate. The gate must therefore be opened from another thread; opening it here
    // after Start would come too late.
    std::thread opener([&] { release.Open(); });
    pool.Start(3);
    opener.join();
    // The gated task and the ten behind it make 11. There is no idle wait before this check, so
    // Start itself has to have waited for them.
    EXPECT_EQ(ran.Get(), 11);
    EXPECT_EQ(pool.GetThreadIds().size(), 3u);
}

TEST(TaskManager, StopDropsPendingWorkAndWaitsForTheRunningTask)
{
    TaskManager pool;
    pool.Start(1);

    bool earlierCompletionRan = false;
    pool.AddTask([&](std::function<void()>& completion) { completion = [&] { earlierCompletionRan = true; }; });
    // The completion is now queued but not processed, so Stop has one to drop.
    ASSERT_TRUE(pool.WaitUntilIdle(kBound));

    Gate started;
    Gate release;
    std::atomic<bool> sawRelease{false};
    std::atomic<bool> runningFinished{false};
    pool.AddTask([&](std::function<void()>&) {
        started.Open();
        // Wait returns true if the gate was opened and false if the bound passed, which tells a
        // prompt Stop from one that sat out the timeout.
        sawRelease = release.Wait();
        runningFinished = true;
    });
    ASSERT_TRUE(started.Wait());

    // Only dropping the queued task opens the gate: if Stop ran it instead
    // (or left it queued), the running task would see the bound pass.
    std::atomic<int> queuedRan{0};
    auto opener = std::make_shared<OnDestroy>([&] { release.Open(); });
    pool.AddTask([&, opener = std::move(opener)](std::function<void()>&) { ++queuedRan; });
    pool.AddTask([&](std::function<void()>&) { ++queuedRan; });

    // Stop has to drop the queue before it waits for the worker. In the other order the running
    // task would wait for a gate that opens only when the queued task is destroyed.
    pool.Stop();
    EXPECT_TRUE(runningFinished.load());
    EXPECT_TRUE(sawRelease.load());
    EXPECT_EQ(queuedRan.load(), 0);
    EXPECT_TRUE(pool.GetThreadIds().empty());
    pool.ProcessMainThreadTasks();
    EXPECT_FALSE(earlierCompletionRan);

    // Stopped, not broken.
    pool.Start(1);
    Counter ran;
    pool.AddTask([&](std::function<void()>&) { ran.Add(); });
    EXPECT_TRUE(ran.WaitFor(1));
}

TEST(TaskManager, ClearQueueDropsWaitingTasksAndLetsTheRunningOneFinish)
{
    TaskManager pool;
    pool.Start(1);
    Gate started;
    Gate release;
    std::atomic<bool> runningFinished{false};
    pool.AddTask([&](std::function<void()>& completion) {
        started.Open();
        release.Wait();
        runningFinished = true;
        completion = [] {};
    });
    ASSERT_TRUE(started.Wait());

    std::atomic<int> droppedRan{0};
    // Atomic because the markers are destroyed on whichever thread lets go of the tasks.
    std::atomic<int> droppedDestroyed{0};
    for (int i = 0; i < 2; ++i) {
        auto marker = std::make_shared<OnDestroy>([&] { ++droppedDestroyed; });
        pool.AddTask([&, marker = std::move(marker)](std::function<void()>&) { ++droppedRan; });
    }
    pool.ClearQueue();
    EXPECT_EQ(droppedDestroyed.load(), 2); // destroyed at once, unrun

    Counter lastRan;
    pool.AddTask([&](std::function<void()>&) { lastRan.Add(); });
    // Opened only after ClearQueue: until then the single worker is held by the first task and
    // cannot take the two that are to be dropped.
    release.Open();
    EXPECT_TRUE(lastRan.WaitFor(1));
    ASSERT_TRUE(pool.WaitUntilIdle(kBound));
    EXPECT_TRUE(runningFinished.load());
    EXPECT_EQ(droppedRan.load(), 0);
}

TEST(TaskManager, ThrowingWorkCompletionOrCallbackIsLoggedAndTheRestRuns)
{
    // Declared before the pool and so destroyed after it, which keeps the capture in place while
    // the pool shuts down.
    LogCapture log;
    TaskManager pool;
    pool.Start(1);
    bool droppedCompletionRan = false;
    int completionsRan = 0;
    int callbacksRan = 0;

    pool.AddTask([&](std::function<void()>& completion) {
        // Set before the throw, to show that the completion of a failed task is discarded even
        // when it was already assigned.
        completion = [&] { droppedCompletionRan = true; };
        throw std::runtime_error("boom in work");
    });
    // An int is not a std::exception, so there is no message to log and the "unknown type" text is
    // expected.
    pool.AddTask([](std::function<void()>&) { throw 42; });
    // Calling an empty std::function throws std::bad_function_call, so empty work must not end the
    // worker either.
    pool.AddTask(TaskManager::Task::Work()); // empty work
    pool.AddTask([&](std::function<void()>& completion) {
        completion = [] { throw std::runtime_error("boom in completion"); };
    });
    pool.AddTask([&](std::function<void()>& completion) { completion = [&] { ++completionsRan; }; });
    ASSERT_TRUE(pool.WaitUntilIdle(kBound));

    pool.AddMainThreadCallback([] { throw std::runtime_error("boom in callback"); });
    pool.AddMainThreadCallback(std::function<void()>());
    pool.AddMainThreadCallback([&] { ++callbacksRan; });
    // A single call has to get past the throwing entries and still run the good completion and the
    // good callback queued after them.
    pool.ProcessMainThreadTasks();

    EXPECT_FALSE(droppedCompletionRan);
    EXPECT_EQ(completionsRan, 1);
    EXPECT_EQ(callbacksRan, 1);
    EXPECT_TRUE(log.Contains("a task threw an exception: boom in work"));
    EXPECT_TRUE(log.Contains("a task threw an exception of unknown type"));
    EXPECT_TRUE(log.Contains("a completion threw an exception: boom in completion"));
    EXPECT_TRUE(log.Contains("a main-thread callback threw an exception: boom in callback"));

    // The worker survived it all.
    Counter ran;
    pool.AddTask([&](std::function<void()>&) { ran.Add(); });
    EXPECT_TRUE(ran.WaitFor(1));
    EXPECT_TRUE(pool.WaitUntilIdle(kBound));
}

TEST(TaskManager, EntriesMayPostToTheirOwnPoolWhileItProcessesThem)
{
    // Runs detached so that a deadlock fails the test instead of hanging it;
    // everything it touches is shared with it.
    struct Shared {
        TaskManager pool;
        std::atomic<int> secondCompletions{0};
        std::atomic<int> firstCallbacks{0};
        std::atomic<int> secondCallbacks{0};
        std::atomic<bool> waitedForNewTask{false};
        std::vector<int> afterFirstCall;
        std::vector<int> afterSecondCall;
    };
    auto shared = std::make_shared<Shared>();
    std::promise<void> done;
    std::future<void> finished = done.get_future();

    // The thread owns a copy of the shared pointer, so the pool and counters stay alive even if
    // the test gives up on it. The lambda is mutable because set_value changes the promise it
    // holds.
    std::thread([shared, done = std::move(done)]() mutable {
        Shared& s = *shared;
        s.pool.AddTask([&s](std::function<void()>& completion) {
            completion = [&s] {
                s.pool.AddTask([&s](std::function<void()>& next) { next = [&s] { ++s.secondCompletions; }; });
                // The new task's worker must be able to queue its completion
                // while this completion runs.
                s.waitedForNewTask = s.pool.WaitUntilIdle(kBound);
                s.pool.AddMainThreadCallback([&s] {
                    ++s.firstCallbacks;
                    s.pool.AddMainThreadCallback([&s] { ++s.secondCallbacks; });
                });
            };
        });
        s.pool.WaitUntilIdle(kBound);
        s.pool.ProcessMainThreadTasks();
        // Expected to be 0, 1, 0. The new task's completion joins the list being run, so it waits.
        // The first callback is posted while completions run, before the callbacks' turn, so it
        // runs in this same call; the callback it posts then has to wait.
        s.afterFirstCall = {s.secondCompletions, s.firstCallbacks, s.secondCallbacks};
        s.pool.ProcessMainThreadTasks();
        s.afterSecondCall = {s.secondCompletions, s.firstCallbacks, s.secondCallbacks};
        done.set_value();
    }).detach();

    ASSERT_EQ(finished.wait_for(kBound), std::future_status::ready) << "deadlocked";
    EXPECT_TRUE(shared->waitedForNewTask.load());
    // Entries added to a list while that list runs wait for the next call.
    EXPECT_EQ(shared->afterFirstCall, (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(shared->afterSecondCall, (std::vector<int>{1, 1, 1}));
}

TEST(TaskManager, PoolMayBeDestroyedByItsOwnTask)
{
    auto pool = std::make_shared<TaskManager>();
    pool->Start(3);
    // The gates are shared because the worker may still be inside Open when the test body returns.
    auto release = std::make_shared<Gate>();
    auto destroyed = std::make_shared<Gate>();
    pool->AddTask([pool, release, destroyed](std::function<void()>&) mutable {
        release->Wait();
        pool.reset(); // the last reference: the pool is destroyed on its own worker
        // Reached only if the pool's destructor returned on this worker, and only valid while the
        // task's own captures outlive the pool.
        destroyed->Open();
    });
    // Must come before the gate opens, so that the task's copy is the last reference when it
    // resets it.
    pool.reset();
    release->Open();
    EXPECT_TRUE(destroyed->Wait());
}

TEST(TaskManager, WaitUntilIdleFromItsOwnWorkerAssertsInsteadOfWaitingForItself)
{
    // The assertion fires on a worker, so the capture has to be thread-safe.
    ThreadSafeAssertCapture assertions;
    TaskManager pool;
    std::atomic<bool> returned{false};
    pool.AddTask([&](std::function<void()>&) {
        // The calling task itself counts as running, so the pool could never become idle while
        // this waits.
        pool.WaitUntilIdle();
        returned = true;
    });
    ASSERT_TRUE(pool.WaitUntilIdle(kBound));
    EXPECT_TRUE(returned.load());
    EXPECT_TRUE(assertions.Saw("called from one of the pool's own workers"));
}

TEST(TaskManager, WorkersReportTheirStateToTheProfiler)
{
    TaskManager pool;
    pool.Start(2);
    const std::vector<uint32_t> ids = pool.GetThreadIds();
    Profiler::GetInstance().RegisterThreads("Test Pool", ids);
    EXPECT_EQ(Profiler::GetInstance().GetThreadGroups()["Test Pool"], ids);

    // Starts as THREAD_WAITING, so the check below fails if the task never stores a state.
    std::atomic<uint8_t> stateWhileWorking{Profiler::THREAD_WAITING};
    pool.AddTask([&](std::function<void()>&) {
        stateWhileWorking = Profiler::GetInstance().GetThreadState(GetCurrentThreadId());
    });
    ASSERT_TRUE(pool.WaitUntilIdle(kBound));
    EXPECT_EQ(stateWhileWorking.load(), Profiler::THREAD_WORKING);
    // The workers must be back to waiting by the time the idle wait returns, not some time later.
    for (uint32_t id : ids)
        EXPECT_EQ(Profiler::GetInstance().GetThreadState(id), Profiler::THREAD_WAITING);
}

// A pool shown in the profiler is registered by its workers as they start,
// and again with the new workers after a restart; one made without workers
// keeps its tasks until it is started.
TEST(TaskManager, AShownPoolIsRegisteredByItsWorkersAndAgainAfterARestart)
{
    TaskManager pool(0);
    EXPECT_EQ(pool.GetWorkerCount(), 0);
    // The profiler is a process-wide instance, so the group is emptied first in case an earlier
    // run in this process filled it.
    Profiler::GetInstance().RegisterThreads("Shown Pool", {});
    pool.ShowInProfiler("Shown Pool");
    std::atomic<bool> ran{false};
    pool.AddTask([&](std::function<void()>&) { ran = true; });
    EXPECT_TRUE(Profiler::GetInstance().GetThreadGroups()["Shown Pool"].empty());
    EXPECT_FALSE(ran.load());

    // The second start uses fewer workers, so ids left over from the first three would show up as
    // a mismatch.
    for (int count : {3, 2}) {
        pool.Start(count);
        EXPECT_EQ(pool.GetWorkerCount(), count);
        const std::vector<uint32_t> ids = pool.GetThreadIds();
        ASSERT_EQ(ids.size(), static_cast<size_t>(count));
        // Workers register themselves after they start, which may be later than Start returns, so
        // this polls until the ids match or the bound passes.
        EXPECT_EQ(LumivoxTest::WaitForProfilerGroup("Shown Pool", ids), ids);
    }
    ASSERT_TRUE(pool.WaitUntilIdle(kBound));
    EXPECT_TRUE(ran.load());
}

TEST(TaskManager, ProcessWidePoolRunsTasksAndCompletions)
{
    TaskManager& pool = TaskManager::GetInstance();
    EXPECT_EQ(&pool, &TaskManager::GetInstance());
    bool completed = false;
    pool.AddTask([&](std::function<void()>& completion) { completion = [&] { completed = true; }; });
    ASSERT_TRUE(pool.WaitUntilIdle(kBound));
    // The completion refers to a local variable and this pool outlives the test, so it must be
    // processed here rather than left queued.
    pool.ProcessMainThreadTasks();
    EXPECT_TRUE(completed);
}
