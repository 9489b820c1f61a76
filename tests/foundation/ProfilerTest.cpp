#include "foundation/Profiler.h"
#include "foundation/ThreadId.h"
#include "foundation/Time.h"
#include "TaskTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

TEST(Profiler, OneInstanceForTheProcess)
{
    EXPECT_EQ(&Profiler::GetInstance(), &Profiler::GetInstance());
    const Profiler* other = nullptr;
    std::thread([&] { other = &Profiler::GetInstance(); }).join();
    EXPECT_EQ(other, &Profiler::GetInstance());
}

TEST(Profiler, RegisterThreadsReplacesTheGroupAndMarksItsThreadsWaiting)
{
    Profiler& profiler = Profiler::GetInstance();
    profiler.SetThreadBusy(9001, Profiler::THREAD_WORKING);
    profiler.SetThreadBusy(9002, Profiler::THREAD_THROTTLED);
    profiler.RegisterThreads("Profiler Test Group", {9001, 9002, 9003});

    auto groups = profiler.GetThreadGroups();
    EXPECT_EQ(groups["Profiler Test Group"], (std::vector<uint32_t>{9001, 9002, 9003}));
    auto states = profiler.GetThreadStates();
    for (uint32_t id : {9001u, 9002u, 9003u}) {
        ASSERT_EQ(states.count(id), 1u) << id;
        EXPECT_EQ(states[id], Profiler::THREAD_WAITING) << id;
    }

    profiler.RegisterThreads("Profiler Test Group", {9004});
    EXPECT_EQ(profiler.GetThreadGroups()["Profiler Test Group"], std::vector<uint32_t>{9004});
}

TEST(Profiler, SetThreadBusyInsertsAndOverwrites)
{
    Profiler& profiler = Profiler::GetInstance();
    static uint32_t nextId = 8000000; // the profiler outlives a repeated test
    const uint32_t id = nextId++;
    EXPECT_EQ(profiler.GetThreadState(id), Profiler::THREAD_WAITING); // never reported
    EXPECT_EQ(profiler.GetThreadStates().count(id), 0u);
    profiler.SetThreadBusy(id, Profiler::THREAD_THROTTLED);
    EXPECT_EQ(profiler.GetThreadState(id), Profiler::THREAD_THROTTLED);
    profiler.SetThreadBusy(id, Profiler::THREAD_WORKING);
    EXPECT_EQ(profiler.GetThreadStates().at(id), Profiler::THREAD_WORKING);
}

TEST(Profiler, MemoryFiguresAndStateNames)
{
    Profiler& profiler = Profiler::GetInstance();
    profiler.SetReservedMemory(uint64_t(5) << 33);
    profiler.SetReservedCacheSize(uint64_t(7) << 33);
    EXPECT_EQ(profiler.GetReservedMemory(), uint64_t(5) << 33);
    EXPECT_EQ(profiler.GetReservedCacheSize(), uint64_t(7) << 33);

    EXPECT_STREQ(Profiler::GetThreadStateName(0), "Waiting");
    EXPECT_STREQ(Profiler::GetThreadStateName(1), "Working");
    EXPECT_STREQ(Profiler::GetThreadStateName(2), "Throttled");
    EXPECT_STREQ(Profiler::GetThreadStateName(3), "");
}

TEST(ThreadId, DistinctPerThreadAndStable)
{
    const uint32_t mine = GetCurrentThreadId();
    EXPECT_EQ(mine, GetCurrentThreadId());
    std::set<uint32_t> ids{mine};
    std::vector<uint32_t> others(4);
    std::vector<std::thread> threads;
    // All alive together: the kernel may reuse the id of a thread that ended.
    LumivoxTest::Counter recorded;
    LumivoxTest::Gate finish;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            others[i] = GetCurrentThreadId();
            recorded.Add();
            finish.Wait();
        });
    EXPECT_TRUE(recorded.WaitFor(4));
    finish.Open();
    for (std::thread& thread : threads)
        thread.join();
    ids.insert(others.begin(), others.end());
    EXPECT_EQ(ids.size(), 5u);
}

TEST(Time, MillisecondsAreMonotonicAndAdvance)
{
    const uint64_t start = GetTimeMilliseconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint64_t later = GetTimeMilliseconds();
    EXPECT_GE(later - start, 20u);
    EXPECT_LT(later - start, 10000u);
    uint64_t previous = later;
    for (int i = 0; i < 1000; ++i) {
        const uint64_t now = GetTimeMilliseconds();
        ASSERT_GE(now, previous);
        previous = now;
    }
}
