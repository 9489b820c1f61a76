/*
 * Tests a byte budget shared between threads and the reservations that hold parts of it. A request
 * is granted while used plus requested bytes stay below the limit; otherwise the purge callback
 * runs again and again until enough is released, or the request fails at once if it could never
 * fit. Copies of a reservation share one record, and the last copy to go returns the bytes. A
 * reservation can also hand out part of itself, either as a child that gives its bytes back to the
 * parent or as a sibling that gives them back to the budget.
 */
#include "foundation/MemoryReserver.h"
#include "foundation/Profiler.h"
#include "foundation/ThreadId.h"
#include "TaskTestSupport.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

using LumivoxTest::ThreadSafeAssertCapture;
using LumivoxTest::kBound;

namespace {

// Counts purge calls and lets a test wait for a number of them.
struct PurgeCounter {
    // Runs on the thread that made the request, so the profiler state read here is that of the
    // requester while it waits.
    void operator()()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++calls;
            lastThreadState = Profiler::GetInstance().GetThreadState(GetCurrentThreadId());
        }
        // Notified after the lock is released, so a woken waiter does not run straight into a held
        // mutex.
        changed.notify_all();
    }
    // Returns false if kBound passes first. Calls made before the wait count too, and the test is
    // "at least", because purges may go on arriving before the waiter wakes.
    bool WaitFor(int count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kBound, [&] { return calls >= count; });
    }
    int Calls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    // Atomic because the tests read it without taking the mutex.
    std::atomic<uint8_t> lastThreadState{0};
};

} // namespace

TEST(MemoryReserver, RequestBelowTheLimitIsGrantedAtOnce)
{
    PurgeCounter purge;
    // Passed through a lambda that holds a reference: the mutex makes PurgeCounter impossible to
    // copy, and the test must read the same counter that is called.
    MemoryReserver reserver([] {}, [&] { purge(); });
    reserver.SetLimit(100);
    MemoryReservation held = reserver.MakeReservation(60);
    ASSERT_TRUE(held.IsValid());

    MemoryReservation fits(reserver, 39); // 60 + 39 < 100
    EXPECT_TRUE(fits.IsValid());
    EXPECT_TRUE(static_cast<bool>(fits));
    EXPECT_EQ(fits.GetSize(), 39u);
    EXPECT_EQ(reserver.GetUsed(), 99u);
    EXPECT_EQ(purge.Calls(), 0);
    // The profiler mirrors the budget: 60 + 39 = 99 bytes used, out of a limit of 100.
    EXPECT_EQ(Profiler::GetInstance().GetReservedMemory(), 99u);
    EXPECT_EQ(Profiler::GetInstance().GetReservedCacheSize(), 100u);
    EXPECT_EQ(Profiler::GetInstance().GetThreadState(GetCurrentThreadId()),
              Profiler::THREAD_WORKING);
}

TEST(MemoryReserver, RequestReachingTheLimitWaitsAndPurgesUntilBytesAreReleased)
{
    PurgeCounter purge;
    MemoryReserver reserver([] {}, [&] { purge(); });
    reserver.SetLimit(100);
    // Held by pointer so that the test can release the 60 bytes at a chosen moment.
    auto held = std::make_unique<MemoryReservation>(reserver, 60);

    // The promise shows from outside whether the request has returned, without joining a thread
    // that may still be waiting.
    std::promise<MemoryReservation> granted;
    std::future<MemoryReservation> result = granted.get_future();
    std::thread requester([&] { granted.set_value(MemoryReservation(reserver, 40)); });

    // 60 + 40 is not below 100: the request keeps purging instead of returning.
    EXPECT_TRUE(purge.WaitFor(3));
    // A wait of zero only polls. After three purges the request must still be pending, and its 40
    // bytes must not be counted as used yet.
    EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(reserver.GetUsed(), 60u);
    EXPECT_EQ(purge.lastThreadState.load(), Profiler::THREAD_THROTTLED);

    // With the 60 bytes gone, 0 + 40 is below 100 and the waiting request gets through.
    held.reset();
    ASSERT_EQ(result.wait_for(kBound), std::future_status::ready);
    requester.join();
    MemoryReservation reservation = result.get();
    EXPECT_TRUE(reservation.IsValid());
    EXPECT_EQ(reserver.GetUsed(), 40u);
}

TEST(MemoryReserver, PurgeCallbackMayReleaseCachedReservations)
{
    // The owner's usual purge: evict one cached block, releasing its bytes.
    std::mutex cacheMutex;
    std::vector<MemoryReservation> cache;
    int purges = 0;
    // The callback releases a reservation while MakeReservation is still running on the same
    // thread, so the reserver must be able to take bytes back during its own purge call.
    MemoryReserver reserver([] {}, [&] {
        std::lock_guard<std::mutex> lock(cacheMutex);
        ++purges;
        if (!cache.empty())
            cache.erase(cache.begin());
    });
    reserver.SetLimit(100);
    for (int i = 0; i < 3; ++i)
        cache.push_back(reserver.MakeReservation(30));

    // The three cached blocks use 90 bytes, and 90 + 30 is not below 100. One purge brings this
    // down to 60, and 60 + 30 = 90 fits, so a second purge is not needed.
    MemoryReservation fresh = reserver.MakeReservation(30);
    EXPECT_TRUE(fresh.IsValid());
    EXPECT_EQ(purges, 1);
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(reserver.GetUsed(), 90u);
}

TEST(MemoryReserver, UpdateCallbackRunsFirstAndMaySetTheLimit)
{
    MemoryReserver* self = nullptr;
    int updates = 0;
    MemoryReserver reserver([&] {
        ++updates;
        self->SetLimit(500);
    }, [] {});
    // The callback reads this pointer, so it must be set before the first reservation. The limit
    // of 0 checked next shows that construction did not run the callback.
    self = &reserver;
    EXPECT_EQ(reserver.GetLimit(), 0u);

    // Against the initial limit of 0 this request would be refused as one that can never fit;
    // being granted shows that the update runs before that check.
    MemoryReservation reservation = reserver.MakeReservation(200);
    EXPECT_TRUE(reservation.IsValid());
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(reserver.GetLimit(), 500u);
    EXPECT_EQ(Profiler::GetInstance().GetReservedCacheSize(), 500u);
}

// A request equal to or above the limit cannot fit even in an empty budget, since 100 is not below
// 100 and 0 is not below 0. Purging would not help, so the reserver asserts once and returns an
// invalid reservation without calling the purge.
TEST(MemoryReserver, RequestThatCanNeverFitFailsAtOnce)
{
    struct Case {
        const char* name;
        uint64_t limit;
        uint64_t request;
    };
    const Case cases[] = {
        {"limit never set", 0, 10},
        {"empty request, limit never set", 0, 0},
        {"whole budget", 100, 100},
        {"more than the budget", 100, 1000},
    };
    for (const Case& c : cases) {
        ThreadSafeAssertCapture assertions;
        PurgeCounter purge;
        MemoryReserver reserver([] {}, [&] { purge(); });
        if (c.limit)
            reserver.SetLimit(c.limit);

        // Made on a thread of its own, so that a request that waits shows up as a timeout and does
        // not hang the test.
        std::promise<MemoryReservation> done;
        std::future<MemoryReservation> result = done.get_future();
        std::thread requester([&] { done.set_value(reserver.MakeReservation(c.request)); });
        const bool finished = result.wait_for(kBound) == std::future_status::ready;
        if (!finished)
            reserver.SetLimit(UINT64_MAX); // let a stuck request finish so the test ends
        requester.join();
        MemoryReservation reservation = result.get();

        EXPECT_TRUE(finished) << c.name;
        EXPECT_FALSE(reservation.IsValid()) << c.name;
        EXPECT_FALSE(static_cast<bool>(reservation)) << c.name;
        EXPECT_EQ(reservation.GetSize(), 0u) << c.name;
        EXPECT_EQ(reserver.GetUsed(), 0u) << c.name;
        EXPECT_EQ(purge.Calls(), 0) << c.name;
        EXPECT_EQ(assertions.Count(), 1u) << c.name;
        EXPECT_TRUE(assertions.Saw("Critical error. Trying to allocate more memory than allowed")) << c.name;
    }
}

// 0 + 0 is below 10, so the request is granted. Being valid means having been granted, not holding
// bytes.
TEST(MemoryReserver, EmptyRequestFitsWhileSomethingIsLeft)
{
    MemoryReserver reserver;
    reserver.SetLimit(10);
    MemoryReservation empty = reserver.MakeReservation(0);
    EXPECT_TRUE(empty.IsValid());
    EXPECT_EQ(empty.GetSize(), 0u);
    EXPECT_EQ(reserver.GetUsed(), 0u);
}

TEST(MemoryReserver, ConcurrentReservationsNeverExceedTheBudget)
{
    constexpr uint64_t kLimit = 1000;
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    MemoryReserver reserver([] {}, [] {});
    // The purge does nothing here, so a waiting request can only go on when another thread
    // releases its bytes. Eight threads asking for up to 250 each can want 2000 of the 1000, while
    // no single request is too large to ever fit.
    reserver.SetLimit(kLimit);

    std::atomic<uint64_t> held{0};      // bytes of granted, unreleased reservations
    std::atomic<uint64_t> worstUsed{0}; // highest used value seen
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // A fixed seed for each thread repeats the same sizes on every run; only the
            // interleaving changes.
            std::mt19937 random(1234 + t);
            std::uniform_int_distribution<uint64_t> sizes(1, 250);
            for (int round = 0; round < kRounds; ++round) {
                const uint64_t size = sizes(random);
                MemoryReservation reservation(reserver, size);
                if (!reservation.IsValid()) {
                    ++failures;
                    continue;
                }
                const uint64_t nowHeld = held += size;
                const uint64_t used = reserver.GetUsed();
                uint64_t worst = worstUsed.load();
                // Keeps a running maximum without a lock. A failed exchange reloads worst with the
                // stored value, so the loop ends once this thread's value is stored or another
                // thread has stored one at least as high.
                while (std::max(used, nowHeld) > worst &&
                       !worstUsed.compare_exchange_weak(worst, std::max(used, nowHeld))) {
                }
                // Gives other threads a chance to run while these bytes are still held.
                std::this_thread::yield();
                // Lowered before the reservation's destructor returns the bytes. The other way
                // round, another thread could be granted them while they were still counted here,
                // and the sum could pass the limit.
                held -= size;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(failures.load(), 0);
    // Strictly below, because a grant that would reach the limit exactly is not made.
    EXPECT_LT(worstUsed.load(), kLimit);
    EXPECT_EQ(reserver.GetUsed(), 0u);
}

TEST(MemoryReservation, DefaultIsEmptyAndInvalid)
{
    MemoryReservation empty;
    EXPECT_FALSE(empty.IsValid());
    EXPECT_EQ(empty.GetSize(), 0u);
}

TEST(MemoryReservation, LastCopyReleasesTheWholeSizeOnce)
{
    MemoryReserver reserver;
    reserver.SetLimit(1000);
    // Pointers let the copies be dropped one by one; the 300 bytes are counted once, however many
    // copies exist.
    auto first = std::make_unique<MemoryReservation>(reserver, 300);
    auto second = std::make_unique<MemoryReservation>(*first);
    MemoryReservation third;
    third = *second;

    MemoryReservation moved = std::move(third);
    EXPECT_TRUE(third.IsValid()); // a move copies: never a reservation without a record
    first.reset();
    second.reset();
    // Three of the four handles are now gone, yet third still keeps the record and all 300 bytes.
    moved = MemoryReservation();
    EXPECT_EQ(reserver.GetUsed(), 300u);
    third = MemoryReservation();
    EXPECT_EQ(reserver.GetUsed(), 0u);
}

TEST(MemoryReservation, ChildReturnsItsBytesToTheParent)
{
    MemoryReserver reserver;
    reserver.SetLimit(1000);
    MemoryReservation parent = reserver.MakeReservation(100);
    {
        MemoryReservation child = parent.MakeAReservation(30);
        EXPECT_TRUE(child.IsValid());
        EXPECT_EQ(child.GetSize(), 30u);
        EXPECT_EQ(parent.GetSize(), 70u);
        EXPECT_EQ(reserver.GetUsed(), 100u); // nothing new is counted

        MemoryReservation grandchild = child.MakeAReservation(10);
        EXPECT_EQ(child.GetSize(), 20u);
    }
    // The grandchild is destroyed first and gives 10 back to the child, which then returns its
    // full 30 to the parent: 70 + 30 = 100.
    EXPECT_EQ(parent.GetSize(), 100u);
    EXPECT_EQ(reserver.GetUsed(), 100u);
    parent = MemoryReservation();
    EXPECT_EQ(reserver.GetUsed(), 0u);
}

TEST(MemoryReservation, ParentDroppedFirstIsReleasedWhenTheChildGoes)
{
    MemoryReserver reserver;
    reserver.SetLimit(1000);
    auto parent = std::make_unique<MemoryReservation>(reserver, 100);
    MemoryReservation child = parent->MakeAReservation(30);
    // The child keeps the parent's record alive, so all 100 bytes stay counted, not just the
    // child's 30. When the child goes, its 30 return to that record, which then releases the whole
    // 100.
    parent.reset();
    EXPECT_EQ(reserver.GetUsed(), 100u);
    child = MemoryReservation();
    EXPECT_EQ(reserver.GetUsed(), 0u);
}

TEST(MemoryReservation, SplitOffReleasesToTheBudgetDirectly)
{
    MemoryReserver reserver;
    reserver.SetLimit(1000);
    auto first = std::make_unique<MemoryReservation>(reserver, 100);
    MemoryReservation sibling = first->SplitOff(30);
    EXPECT_TRUE(sibling.IsValid());
    EXPECT_EQ(first->GetSize(), 70u);
    EXPECT_EQ(sibling.GetSize(), 30u);

    // Unlike with a child, nothing ties the two together: dropping first returns its 70 bytes at
    // once and leaves only the sibling's 30.
    first.reset();
    EXPECT_EQ(reserver.GetUsed(), 30u);
    sibling = MemoryReservation();
    EXPECT_EQ(reserver.GetUsed(), 0u);
}

TEST(MemoryReservation, SplitOffNothingFromAnEmptyReservationIsAllowed)
{
    ThreadSafeAssertCapture assertions;
    MemoryReservation empty;
    // Taking zero bytes is the one split an empty reservation allows; the misuse cases below ask
    // it for 10 and assert.
    MemoryReservation other = empty.SplitOff(0);
    EXPECT_EQ(other.GetSize(), 0u);
    EXPECT_FALSE(other.IsValid());
    EXPECT_EQ(assertions.Count(), 0u);
}

// A refused request must change nothing: the source keeps its size and the budget its count,
// whether the source was empty or one byte too small.
TEST(MemoryReservation, MisuseAssertsAndGivesAnInvalidReservation)
{
    struct Case {
        const char* name;
        bool granted; // from a budget, else a default reservation
        uint64_t held;
        bool child;   // MakeAReservation, else SplitOff
        uint64_t request;
        const char* message;
    };
    const Case cases[] = {
        {"child of an empty reservation", false, 0, true, 10, "Uninitialized MemoryReservation was used!"},
        {"child larger than the parent", true, 100, true, 101, "Initial reservation happened to be not enough."},
        {"split of an empty reservation", false, 0, false, 10, "Uninitialized MemoryReservation was used!"},
        {"split larger than the reservation", true, 100, false, 101, "SplitOff: asked for 101 bytes"},
    };
    for (const Case& c : cases) {
        ThreadSafeAssertCapture assertions;
        MemoryReserver reserver;
        reserver.SetLimit(1000);
        MemoryReservation source = c.granted ? reserver.MakeReservation(c.held) : MemoryReservation();

        MemoryReservation result = c.child ? source.MakeAReservation(c.request) : source.SplitOff(c.request);

        EXPECT_FALSE(result.IsValid()) << c.name;
        EXPECT_EQ(result.GetSize(), 0u) << c.name;
        EXPECT_EQ(source.GetSize(), c.held) << c.name;
        EXPECT_EQ(reserver.GetUsed(), c.held) << c.name;
        EXPECT_TRUE(assertions.Saw(c.message)) << c.name;
    }
}

TEST(MemoryReservation, ConcurrentSplitsNeverTakeMoreThanHeld)
{
    MemoryReserver reserver;
    reserver.SetLimit(100000);
    // Exactly enough for 8 threads taking 1000 single bytes each, even if no child returned its
    // byte.
    MemoryReservation source = reserver.MakeReservation(8000);
    std::atomic<uint64_t> taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            MemoryReservation copy = source; // copies share one record
            for (int i = 0; i < 1000; ++i) {
                // Each thread alternates, with 500 splits and 500 children. Every piece dies at
                // the end of its round, so a child's byte goes back to the source and a sibling's
                // byte leaves it for good.
                MemoryReservation piece = (i + t) % 2 ? copy.SplitOff(1) : copy.MakeAReservation(1);
                taken += piece.GetSize();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // A refused piece has size 0, so a sum of 8000 also shows that no request failed. The 8 * 500
    // = 4000 split bytes are gone from the source, which leaves 4000.
    EXPECT_EQ(taken.load(), 8000u);
    EXPECT_EQ(source.GetSize(), 4000u); // the children's bytes came back, the siblings' did not
    EXPECT_EQ(reserver.GetUsed(), 4000u);
}
