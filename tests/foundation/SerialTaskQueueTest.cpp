/*
 * Checks a queue that runs its tasks one at a time, in the order they were added, on a worker
 * thread of its own. Tasks capture locals of the test by reference, so a test waits for the queue
 * to go idle, or stops it, before it reads what they wrote. Gates hold a task at a chosen point,
 * which fixes the interleaving without relying on sleeps.
 */
#include "foundation/Profiler.h"
#include "foundation/SerialTaskQueue.h"
#include "foundation/ThreadId.h"
#include "TaskTestSupport.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

using namespace std::chrono_literals;
using LumivoxTest::Counter;
using LumivoxTest::Gate;
using LumivoxTest::kBound;
using LumivoxTest::LogCapture;
using LumivoxTest::OnDestroy;
using LumivoxTest::ThreadSafeAssertCapture;

TEST(SerialTaskQueue, AShownQueueIsRegisteredByItsWorker)
{
    SerialTaskQueue queue;
    // Starts the group with no threads, so that the ids found below come from this queue's own
    // registration.
    Profiler::GetInstance().RegisterThreads("Shown Queue", {});
    queue.ShowInProfiler("Shown Queue");
    const std::vector<uint32_t> ids = queue.GetThreadIds();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(LumivoxTest::WaitForProfilerGroup("Shown Queue", ids), ids);
}

TEST(SerialTaskQueue, ThousandTasksRunInOrderOnTheWorker)
{
    SerialTaskQueue queue;
    const std::vector<uint32_t> ids = queue.GetThreadIds();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_NE(ids[0], GetCurrentThreadId());

    std::vector<int> order; // touched by the worker only until the queue is idle
    std::atomic<bool> allOnWorker{true};
    for (int i = 0; i < 1000; ++i)
        queue.AddTask([&, i] {
            order.push_back(i);
            if (GetCurrentThreadId() != ids[0])
                allOnWorker = false;
        });
    // The vector has no lock: this thread may read it only once the worker has nothing left to
    // run.
    ASSERT_TRUE(queue.WaitUntilIdle(kBound));
    ASSERT_EQ(order.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(order[i], i);
    EXPECT_TRUE(allOnWorker.load());
}

TEST(SerialTaskQueue, TaskAddedByATaskRunsAfterThoseAlreadyQueued)
{
    SerialTaskQueue queue;
    std::vector<char> order;
    // Keeps the first task from finishing before 'b' is queued; otherwise 'c' could be added first
    // and the order would be a, c, b.
    Gate hold;
    queue.AddTask([&] {
        hold.Wait();
        order.push_back('a');
        queue.AddTask([&] { order.push_back('c'); });
    });
    queue.AddTask([&] { order.push_back('b'); });
    hold.Open();
    ASSERT_TRUE(queue.WaitUntilIdle(kBound));
    EXPECT_EQ(order, (std::vector<char>{'a', 'b', 'c'}));
}

TEST(SerialTaskQueue, WaitUntilIdleWaitsForTheRunningTaskOnly)
{
    SerialTaskQueue queue;
    EXPECT_TRUE(queue.WaitUntilIdle(kBound)); // idle: at once

    Gate started;
    Gate release;
    queue.AddTask([&] {
        started.Open();
        release.Wait();
    });
    // Without this the short wait below might meet a task that is queued but not yet running.
    ASSERT_TRUE(started.Wait());
    EXPECT_FALSE(queue.WaitUntilIdle(20ms)); // busy while the gate is shut
    release.Open();
    EXPECT_TRUE(queue.WaitUntilIdle(kBound));
}

TEST(SerialTaskQueue, ThrowingTaskIsLoggedAndTheNextRuns)
{
    LogCapture log;
    SerialTaskQueue queue;
    Counter ran;
    queue.AddTask([] { throw std::runtime_error("disk gone"); });
    // An int carries no what() text, so this one takes the path for unknown types.
    queue.AddTask([] { throw 7; });
    queue.AddTask(std::function<void()>());
    queue.AddTask([&] { ran.Add(); });
    EXPECT_TRUE(ran.WaitFor(1));
    ASSERT_TRUE(queue.WaitUntilIdle(kBound));
    EXPECT_TRUE(log.Contains("SerialTaskQueue: a task threw an exception: disk gone"));
    EXPECT_TRUE(log.Contains("SerialTaskQueue: a task threw an exception of unknown type"));
    EXPECT_TRUE(log.Contains("SerialTaskQueue: a task threw an exception: bad_function_call"));
}

TEST(SerialTaskQueue, StopDropsQueuedTasksAndWaitsForTheRunningOne)
{
    SerialTaskQueue queue;
    Gate started;
    Gate release;
    std::atomic<bool> sawRelease{false};
    std::atomic<bool> runningFinished{false};
    queue.AddTask([&] {
        started.Open();
        // Tells a gate that was really opened from a wait that gave up.
        sawRelease = release.Wait();
        runningFinished = true;
    });
    ASSERT_TRUE(started.Wait());

    // Only dropping the queued task opens the gate for the running one.
    std::atomic<int> queuedRan{0};
    auto opener = std::make_shared<OnDestroy>([&] { release.Open(); });
    // The move makes the queued task the only owner of the opener; a copy kept here would leave
    // the gate shut after the task was dropped.
    queue.AddTask([&, opener = std::move(opener)] { ++queuedRan; });
    queue.AddTask([&] { ++queuedRan; });

    queue.Stop();
    EXPECT_TRUE(runningFinished.load());
    EXPECT_TRUE(sawRelease.load());
    EXPECT_EQ(queuedRan.load(), 0);

    // No worker any more: later tasks are kept but never run, and nobody
    // waits for them.
    EXPECT_TRUE(queue.GetThreadIds().empty());
    queue.AddTask([&] { ++queuedRan; });
    EXPECT_TRUE(queue.WaitUntilIdle(kBound));
    EXPECT_EQ(queuedRan.load(), 0);
    queue.Stop();
}

TEST(SerialTaskQueue, QueueMayBeDestroyedByItsOwnTask)
{
    auto queue = std::make_shared<SerialTaskQueue>();
    auto release = std::make_shared<Gate>();
    auto destroyed = std::make_shared<Gate>();
    // The gates are shared because the task still uses them after the queue is gone, when the test
    // body may already be returning.
    queue->AddTask([queue, release, destroyed]() mutable {
        release->Wait();
        queue.reset(); // the last reference: destroyed on its own worker
        destroyed->Open();
    });
    // Given up while the task is held at the gate, so the reset inside the task is the one that
    // destroys the queue.
    queue.reset();
    release->Open();
    EXPECT_TRUE(destroyed->Wait());
}

TEST(SerialTaskQueue, WaitUntilIdleFromItsOwnWorkerAssertsInsteadOfWaitingForItself)
{
    ThreadSafeAssertCapture assertions;
    SerialTaskQueue queue;
    std::atomic<bool> returned{false};
    queue.AddTask([&] {
        // Has no time limit: a worker that really waited for its own task here would never return.
        queue.WaitUntilIdle();
        returned = true;
    });
    ASSERT_TRUE(queue.WaitUntilIdle(kBound));
    EXPECT_TRUE(returned.load());
    EXPECT_TRUE(assertions.Saw("called from the queue's own worker"));
}

TEST(SerialTaskQueue, WorkerReportsItsStateToTheProfiler)
{
    SerialTaskQueue queue;
    const uint32_t worker = queue.GetThreadIds().at(0);
    std::atomic<uint8_t> stateWhileWorking{Profiler::THREAD_WAITING};
    queue.AddTask([&] { stateWhileWorking = Profiler::GetInstance().GetThreadState(worker); });
    ASSERT_TRUE(queue.WaitUntilIdle(kBound));
    EXPECT_EQ(stateWhileWorking.load(), Profiler::THREAD_WORKING);
    // Read straight after the wait, so the worker has to report itself waiting before the queue
    // counts as idle.
    EXPECT_EQ(Profiler::GetInstance().GetThreadState(worker), Profiler::THREAD_WAITING);
}
