/*
 * Checks the process-wide Profiler, which records thread groups, thread states and memory figures
 * and hands them out singly or together in a Snapshot with the log. The instance keeps its records
 * from test to test, so the tests use group names and thread ids of their own. Thread ids and the
 * millisecond clock are checked here too.
 */
#include "foundation/Profiler.h"
#include "foundation/ProfilerLog.h"
#include "foundation/ThreadId.h"
#include "foundation/Time.h"
#include "TaskTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

// The second thread is joined before its result is read, so the comparison needs no further
// synchronization.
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
    // States set before the registration must not survive it: 9001 was working and 9002 throttled,
    // yet both have to read as waiting afterwards. 9003 was never reported and gets its entry from
    // the registration.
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

    // The new list takes the place of the old one; if it were added to it, 9001 to 9003 would
    // still be in the group.
    profiler.RegisterThreads("Profiler Test Group", {9004});
    EXPECT_EQ(profiler.GetThreadGroups()["Profiler Test Group"], std::vector<uint32_t>{9004});
}

TEST(Profiler, SetThreadBusyInsertsAndOverwrites)
{
    Profiler& profiler = Profiler::GetInstance();
    static uint32_t nextId = 8000000; // the profiler outlives a repeated test
    const uint32_t id = nextId++;
    // Asking for an unknown id answers "waiting" without creating an entry, which the count of 0
    // on the next line confirms. Both checks have to come before the first SetThreadBusy.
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
    // Both figures need more than 32 bits: 5 << 33 is 42,949,672,960, and its low 32 bits are
    // zero, so a value cut to 32 bits would read back as 0.
    profiler.SetReservedRam(uint64_t(5) << 33);
    profiler.SetCacheLimit(uint64_t(7) << 33);
    EXPECT_EQ(profiler.GetReservedMemory(), uint64_t(5) << 33);
    EXPECT_EQ(profiler.GetReservedCacheSize(), uint64_t(7) << 33);

    EXPECT_STREQ(Profiler::GetThreadStateName(0), "Waiting");
    EXPECT_STREQ(Profiler::GetThreadStateName(1), "Working");
    EXPECT_STREQ(Profiler::GetThreadStateName(2), "Throttled");
    // A number outside the known states gives an empty string, not a null pointer, so the result
    // can be printed as it is.
    EXPECT_STREQ(Profiler::GetThreadStateName(3), "");
}

TEST(Profiler, SnapshotCopiesTheRecordsAndEntersUnreportedThreadsAsWaiting)
{
    Profiler& profiler = Profiler::GetInstance();
    profiler.RegisterThreads("Profiler Snapshot Group", {7001, 7002});
    // Only 7002 reports after the registration, so 7001 has to appear in the snapshot with the
    // waiting state.
    profiler.SetThreadBusy(7002, Profiler::THREAD_THROTTLED);
    profiler.SetReservedRam(123);
    profiler.SetCacheLimit(456);

    Profiler::Snapshot snapshot;
    profiler.TakeSnapshot(snapshot);
    EXPECT_EQ(snapshot.threadGroups.at("Profiler Snapshot Group"), (std::vector<uint32_t>{7001, 7002}));
    EXPECT_EQ(snapshot.threadStates.at(7001), Profiler::THREAD_WAITING);
    EXPECT_EQ(snapshot.threadStates.at(7002), Profiler::THREAD_THROTTLED);
    EXPECT_EQ(snapshot.reservedMemory, 123u);
    EXPECT_EQ(snapshot.reservedCacheSize, 456u);
    EXPECT_EQ(snapshot.log.text, ProfilerLog::GetInstance().GetText());
}

// Workers report, register and log while the window's thread takes its
// copies: without one lock over all of them the maps and the log's buffer
// are torn (the sanitizer builds see it; here the copies must stay whole).
TEST(Profiler, SnapshotsWhileWorkersReportAndLog)
{
    Profiler& profiler = Profiler::GetInstance();
    ProfilerLog& log = ProfilerLog::GetInstance();
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (uint32_t t = 0; t < 3; ++t)
        workers.emplace_back([&, t] {
            for (uint32_t i = 0; !stop; ++i) {
                // The threads keep to separate id ranges, 6000 to 6099, 6100 to 6199 and 6200 to
                // 6299. For t = 2 and i = 150 the id is 6250 and the state 150 % 3 = 0.
                profiler.SetThreadBusy(6000 + t * 100 + i % 100, uint8_t(i % 3));
                if (i % 50 == 0)
                    profiler.RegisterThreads("Profiler Busy Group " + std::to_string(t), {6000 + t * 100 + i % 100});
                log.AppendText("worker line\n");
            }
        });
    // One snapshot is reused for the 200 frames, so TakeSnapshot has to refresh an older copy
    // while the log keeps growing.
    Profiler::Snapshot snapshot;
    for (int frame = 0; frame < 200; ++frame) {
        profiler.TakeSnapshot(snapshot);
        // A registration changes a group and the states of its threads. A snapshot taken halfway
        // through would show an id in a group without its state.
        for (const auto& [name, ids] : snapshot.threadGroups)
            for (uint32_t id : ids)
                ASSERT_EQ(snapshot.threadStates.count(id), 1u) << name;
        // Offsets and text have to come from the same moment: with offsets newer than the text,
        // at() would throw or find something other than a newline.
        if (!snapshot.log.lineEnds.empty()) {
            ASSERT_EQ(snapshot.log.text.at(size_t(snapshot.log.lineEnds.front())), '\n');
            ASSERT_EQ(snapshot.log.text.at(size_t(snapshot.log.lineEnds.back())), '\n');
        }
    }
    stop = true;
    for (std::thread& worker : workers)
        worker.join();
    // After the joins nobody appends any more, so the separate calls to GetText and GetLineEnds
    // below see the same log as the snapshot.
    profiler.TakeSnapshot(snapshot);
    EXPECT_EQ(snapshot.log.text, log.GetText());
    EXPECT_EQ(snapshot.log.lineEnds, log.GetLineEnds());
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
    // Holds the four threads back until their ids are recorded; they end only after Open.
    LumivoxTest::Gate finish;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            // Each thread writes its own element of a vector that is already at full size, so no
            // lock is needed.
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
    // The upper bound also catches a wrong unit, since 20 ms counted in microseconds would be at
    // least 20,000, and a clock that ran backwards, since the unsigned difference would wrap to a
    // huge number.
    EXPECT_GE(later - start, 20u);
    EXPECT_LT(later - start, 10000u);
    uint64_t previous = later;
    for (int i = 0; i < 1000; ++i) {
        const uint64_t now = GetTimeMilliseconds();
        // Equal readings are fine, as many calls fit into one millisecond; only a step back fails.
        ASSERT_GE(now, previous);
        previous = now;
    }
}
