/*
 * Checks how a project's block cache loads, keeps and evicts blocks under a memory budget. The
 * fixture writes a project of 73 noise blocks, and most tests reopen it and read blocks either
 * through GetBlock, which queues a background read on a miss, or through GetBlockSynchronous,
 * which reads on the calling thread. Since the noise depends only on the node number, any block
 * handed out can be checked by generating it again. Settle lets queued work finish before results
 * are inspected, and a Gate holds the background thread so that the order of requests is fixed.
 */
#include "ProjectImplTestSupport.h"

#include "projectstore/BlockFileFormat.h"
#include "projectstore/BlockRecord.h"
#include "projectstore/ProjectImplStandard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

using namespace LumivoxTest;

namespace {

constexpr const char* kCacheName = "Cache";
const glm::ivec3 kBlock(16, 16, 16);
// Levels 0 to 2 of the octree: 1 + 8 + 64 = 73.
constexpr int kHeight = 2; // 73 nodes
// Raw bytes of one block (16^3 16-bit voxels).
constexpr uint64_t kRaw = 16 * 16 * 16 * 2;
// Noise does not compress: every record stores the raw bytes.
constexpr uint64_t kRecord = kRaw + 8;
// What a synchronous read needs while it runs: the record and the raw block.
constexpr uint64_t kSyncRequest = kRaw + kRecord;
// Four blocks, plus room for the record of a fifth while it is read: three
// stay cached while the fourth is read, four once it is.
constexpr uint64_t kBudget = 3 * kRaw + kSyncRequest + 64;

Raster Noise(uint32_t seed)
{
    Raster raster = Raster::ConstructEmpty(Raster::R16, kBlock);
    // Unsigned arithmetic wraps, so the same seed gives the same bytes on every call; the tests
    // rely on this to rebuild the expected block.
    uint32_t state = seed * 2654435761u + 12345u;
    for (uint64_t i = 0; i < raster.GetDataSize(); ++i) {
        state = state * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after short
        // periods.
        raster.GetData()[i] = static_cast<uint8_t>(state >> 24);
    }
    return raster;
}

// Holds the input/output thread inside a read's predicate until opened.
class Gate {
public:
    // Runs on the input/output thread as a read's predicate. It returns false if the gate stays
    // shut for ten seconds, so a failing test drops the read instead of hanging.
    bool Pass()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_open; });
    }
    // Once this returns true the input/output thread is inside Pass, so reads requested from then
    // on stay queued until Open.
    bool WaitUntilEntered()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_entered; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_open = false;
};

} // namespace

class BlockCacheTest : public ProjectTest {
protected:
    // The project is written anew for each test and is closed to further blocks only after Settle,
    // when the queued writes are done. The blocks are added with false as last argument, so they
    // are not kept in the cache.
    void SetUp() override
    {
        ProjectTest::SetUp();
        auto impl = CreateNew(kCacheName, ProjectIO::UINT16, ProjectIO::SingleChannel, kBlock, 1, kHeight);
        for (int node = 0; node < 73; ++node) {
            Raster block = Noise(node);
            ASSERT_TRUE(impl->AddBlock(block, 0, node, MemoryReservation(), false));
        }
        Settle(*impl);
        impl->FinalizeConversion();
    }

    std::shared_ptr<Impl> OpenWithBudget()
    {
        auto impl = OpenExisting(kCacheName);
        EXPECT_EQ(impl->GetStatus(), ProjectIO::PS_VALID);
        // Equal bounds pin the cache size to kBudget = 41032 bytes. UpdateCacheSize then passes it
        // on to the reserver, whose limit the tests compare against.
        impl->SetMinCacheSize(kBudget);
        impl->SetMaxCacheSize(kBudget);
        impl->UpdateCacheSize();
        EXPECT_EQ(impl->GetReserver().GetLimit(), kBudget);
        return impl;
    }

    // Probes with load off, so looking does not queue reads and change what is being observed.
    // Nodes from the given count upwards are not looked at.
    static std::set<int> Cached(Impl& impl, int nodes = 20)
    {
        std::set<int> cached;
        for (int node = 0; node < nodes; ++node)
            if (impl.GetBlock(0, node, false).Valid())
                cached.insert(node);
        return cached;
    }
};

TEST_F(BlockCacheTest, SynchronousReadsStayWithinTheBudgetAndEvictTheLeastRecentlyUsed)
{
    auto impl = OpenWithBudget();
    MemoryReserver reserver = impl->GetReserver();
    // The budget is checked while the reservation and the block are still alive, not only after
    // they are released.
    auto read = [&](int node) {
        MemoryReservation reservation = reserver.MakeReservation(kSyncRequest);
        ASSERT_TRUE(reservation.IsValid());
        Raster block = impl->GetBlockSynchronous(0, node, reservation, true);
        EXPECT_TRUE(SameBytes(block, Noise(node))) << "node " << node;
        EXPECT_LE(reserver.GetUsed(), reserver.GetLimit());
    };

    for (int node = 0; node < 4; ++node)
        read(node);
    EXPECT_EQ(Cached(*impl), (std::set<int>{0, 1, 2, 3}));
    // Only the raw blocks still count; the room for the records was given back with the
    // reservations.
    EXPECT_EQ(reserver.GetUsed(), 4 * kRaw);

    // Found by the background road: handed out, but its use time stays.
    EXPECT_TRUE(impl->GetBlock(0, 0, true).Valid());
    // Four cached blocks use 32768 bytes, and 16392 more would exceed 41032. Evicting one leaves
    // 24576 + 16392 = 40968, which fits, so exactly one block goes: node 0, despite the lookup
    // just before.
    read(4);
    EXPECT_EQ(Cached(*impl), (std::set<int>{1, 2, 3, 4}));

    // A synchronous hit refreshes its block.
    EXPECT_TRUE(impl->GetBlockSynchronous(0, 1, MemoryReservation(), true).Valid());
    // Node 1 was just refreshed, which makes node 2 the oldest and the one to go.
    read(5);
    EXPECT_EQ(Cached(*impl), (std::set<int>{1, 3, 4, 5}));

    for (int node = 6; node < 20; ++node) {
        read(node);
        EXPECT_LE(Cached(*impl).size(), 4u);
    }
    EXPECT_EQ(Cached(*impl), (std::set<int>{16, 17, 18, 19}));
    EXPECT_EQ(reserver.GetUsed(), 4 * kRaw);
}

TEST_F(BlockCacheTest, AsynchronousReadsStayWithinTheBudget)
{
    auto impl = OpenWithBudget();
    MemoryReserver reserver = impl->GetReserver();
    std::atomic<bool> sampling{true};
    std::atomic<uint64_t> peak{0};
    std::thread sampler([&] {
        while (sampling) {
            // Only this thread writes peak, so the separate load and store cannot lose an update.
            peak = std::max<uint64_t>(peak, reserver.GetUsed());
            std::this_thread::yield();
        }
    });
    for (int node = 0; node < 20; ++node)
        EXPECT_FALSE(impl->GetBlock(0, node, true).Valid());
    // Sampling goes on until the queue is empty, so it covers all the reads.
    Settle(*impl);
    sampling = false;
    sampler.join();

    EXPECT_LE(peak.load(), kBudget);
    const std::set<int> cached = Cached(*impl);
    EXPECT_LE(cached.size(), 4u);
    // Node 19 is requested last, so no later read can push it out.
    EXPECT_EQ(cached.count(19), 1u);
    for (int node : cached)
        EXPECT_TRUE(SameBytes(impl->GetBlock(0, node, false), Noise(node))) << "node " << node;
}

TEST_F(BlockCacheTest, RequestsQueueOneReadPerMissingBlock)
{
    auto impl = OpenExisting(kCacheName);

    // Without load nothing is queued.
    EXPECT_FALSE(impl->GetBlock(0, 5, false).Valid());
    // Gives a read queued by mistake the time to finish, so that the next lookup would find its
    // block.
    Settle(*impl);
    EXPECT_FALSE(impl->GetBlock(0, 5, false).Valid());

    Gate gate;
    EXPECT_FALSE(impl->GetBlock(0, 6, true, [&gate] { return gate.Pass(); }).Valid());
    ASSERT_TRUE(gate.WaitUntilEntered());
    // The input/output thread is held: both requests find the block being loaded.
    std::atomic<int> asked{0};
    // Counts how often a queued read for node 7 reaches its turn: two requests sharing one read
    // ask once.
    auto counting = [&asked] {
        ++asked;
        return true;
    };
    EXPECT_FALSE(impl->GetBlock(0, 7, true, counting).Valid());
    EXPECT_FALSE(impl->GetBlock(0, 7, true, counting).Valid());
    // A request no longer wanted when its turn comes is dropped ...
    EXPECT_FALSE(impl->GetBlock(0, 8, true, [] { return false; }).Valid());
    gate.Open();
    // The queued predicates refer to gate and asked, so they have to run before these locals go
    // away.
    Settle(*impl);
    EXPECT_EQ(asked.load(), 1);
    EXPECT_TRUE(SameBytes(impl->GetBlock(0, 6, false), Noise(6)));
    EXPECT_TRUE(SameBytes(impl->GetBlock(0, 7, false), Noise(7)));
    EXPECT_FALSE(impl->GetBlock(0, 8, false).Valid());
    // ... and leaves the block free to be asked for again.
    EXPECT_FALSE(impl->GetBlock(0, 8, true).Valid());
    Settle(*impl);
    EXPECT_TRUE(SameBytes(impl->GetBlock(0, 8, false), Noise(8)));
}

TEST_F(BlockCacheTest, ASynchronousReadWithoutKeepingLeavesAQueuedReadToFinish)
{
    auto impl = OpenExisting(kCacheName);
    Gate gate;
    impl->GetBlock(0, 6, true, [&gate] { return gate.Pass(); });
    ASSERT_TRUE(gate.WaitUntilEntered());
    // Waits behind node 6, which the gate holds, so the synchronous read below overtakes it.
    impl->GetBlock(0, 9, true);

    EXPECT_TRUE(SameBytes(impl->GetBlockSynchronous(0, 9, MemoryReservation(), false), Noise(9)));
    // The block was read but not kept, so the cache still lacks it until the queued read delivers
    // it.
    EXPECT_FALSE(impl->GetBlock(0, 9, false).Valid());
    gate.Open();
    Settle(*impl);
    EXPECT_TRUE(SameBytes(impl->GetBlock(0, 9, false), Noise(9)));
}

TEST_F(BlockCacheTest, FreeBlockEvictsAndLogsOnlyWhatItPops)
{
    auto impl = CreateNew("Live", ProjectIO::UINT16, ProjectIO::SingleChannel, kBlock, 1, 1, "live");
    // Reads the log from disk again on each call, so every count reflects the lines written so
    // far.
    auto logText = [this] {
        std::ifstream log(Folder("live") / "log.txt");
        std::stringstream text;
        text << log.rdbuf();
        return text.str();
    };
    auto deletions = [&] {
        const std::string text = logText();
        size_t count = 0;
        for (size_t at = text.find(" A block was deleted. MemoryInUse: "); at != std::string::npos;
             at = text.find(" A block was deleted. MemoryInUse: ", at + 1))
            ++count;
        return count;
    };

    // With nothing cached there is nothing to pop, and nothing is logged.
    impl->FreeBlock();
    EXPECT_EQ(deletions(), 0u);

    // Kept blocks are readable at once, before they reach the file.
    Raster block = Noise(3);
    ASSERT_TRUE(impl->AddBlock(block, 0, 3, MemoryReservation(), true));
    // Adding the same node twice leaves two entries to pop but one block to find. The first
    // FreeBlock removes the block, the second still pops and logs the leftover entry, and the
    // third finds none: the counts go 1, 2, 2.
    ASSERT_TRUE(impl->AddBlock(block, 0, 3, MemoryReservation(), true));
    EXPECT_TRUE(SameBytes(impl->GetBlock(0, 3, false), block));
    impl->FreeBlock();
    EXPECT_FALSE(impl->GetBlock(0, 3, false).Valid());
    EXPECT_EQ(deletions(), 1u);
    impl->FreeBlock();
    EXPECT_EQ(deletions(), 2u);
    impl->FreeBlock();
    EXPECT_EQ(deletions(), 2u);

    // While converting, written blocks are read back from the growing file.
    Settle(*impl);
    // The block was evicted above, so these bytes can only come from the file, which is why Settle
    // has to come first.
    EXPECT_TRUE(SameBytes(impl->GetBlockSynchronous(0, 3, MemoryReservation(), false), block));
    EXPECT_NE(logText().find(" GetBlockSynchronous.\n Cache size: "), std::string::npos);
}

TEST_F(BlockCacheTest, TheBudgetFollowsItsBounds)
{
    auto impl = OpenExisting(kCacheName);
    impl->SetMinCacheSize(1000);
    impl->SetMaxCacheSize(500);
    // When the bounds cross, the minimum wins: 1000 over 500. With the minimum at 0 the maximum
    // applies again.
    EXPECT_EQ(impl->GetCacheSize(), 1000u);
    EXPECT_EQ(impl->GetMaxCacheSize(), 500u);
    impl->SetMinCacheSize(0);
    EXPECT_EQ(impl->GetCacheSize(), 500u);
    impl->UpdateCacheSize();
    EXPECT_EQ(impl->GetReserver().GetLimit(), 500u);
    impl->SetMaxCacheSize(ProjectIO::ProjectImplStandard::kDefaultMaxCacheSize);
    EXPECT_GT(impl->GetCacheSize(), 0u);
    EXPECT_LT(impl->GetCacheSize(), ProjectIO::ProjectImplStandard::kDefaultMaxCacheSize);
}

// Renderer-like readers, two synchronous readers (decoding side by side,
// now and then the same block) and evictions at once: every block handed out
// is the right one and the budget holds.
TEST_F(BlockCacheTest, ConcurrentReadersSeeOnlyWholeBlocks)
{
    auto impl = OpenWithBudget();
    MemoryReserver reserver = impl->GetReserver();
    std::atomic<bool> running{true};
    // Failures are counted across the threads and checked once after they have joined.
    std::atomic<int> wrong{0};
    std::atomic<int> overBudget{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            int node = t;
            while (running) {
                // 73 is prime, so a step of 7, like the steps 5 and 3 below, takes a thread
                // through all nodes before it repeats one.
                node = (node + 7) % 73;
                // As a renderer does: a read whose turn comes after the
                // frame moved on is no longer wanted.
                Raster block = impl->GetBlock(0, node, true, [&running] { return running.load(); });
                // An invalid block is just a miss whose read is now queued; only blocks handed out
                // are compared.
                if (block.Valid() && !SameBytes(block, Noise(node)))
                    ++wrong;
                if (reserver.GetUsed() > reserver.GetLimit())
                    ++overBudget;
            }
        });
    }
    for (int step : {5, 3}) {
        threads.emplace_back([&, step] {
            int node = 0;
            while (running) {
                node = (node + step) % 73;
                MemoryReservation reservation = reserver.MakeReservation(kSyncRequest);
                // Even nodes are kept and odd ones are not, which mixes both paths. Here a miss is
                // no excuse: an invalid block would count as wrong.
                Raster block = impl->GetBlockSynchronous(0, node, reservation, node % 2 == 0);
                if (!SameBytes(block, Noise(node)))
                    ++wrong;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    running = false;
    for (std::thread& thread : threads)
        thread.join();
    // Reads still queued ask the predicate, which refers to running and now returns false, so they
    // are dropped while that variable still exists.
    Settle(*impl);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(overBudget.load(), 0);
    EXPECT_LE(Cached(*impl, 73).size(), 4u);
}
