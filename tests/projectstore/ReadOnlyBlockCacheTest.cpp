/*
 * Checks the life of a slot in the block cache. Reset sizes the cache first; Get can then claim an
 * uncached slot, Store fills it, Release gives an unfilled claim back, and EvictOldest or Clear
 * empties filled ones. The claimed flag tells a caller whether the loading falls to it, and GetKey
 * shows the slot's state.
 */
#include "projectstore/ReadOnlyBlockCache.h"

#include "foundation/MessageBox.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using ProjectIO::ReadOnlyBlockCache;

// Only byte 0 is set, and it is the one byte the tests read back to tell whose block they got.
Raster Block(uint8_t value)
{
    Raster block = Raster::ConstructEmpty(Raster::R8, glm::ivec3(4));
    block.GetData()[0] = value;
    return block;
}

TEST(ReadOnlyBlockCache, OneClaimPerSlotUntilStoredOrReleased)
{
    ReadOnlyBlockCache cache;
    // Arity 4 and height 1 give 1 + 4 = 5 nodes; two frames make 10 slots, so slot 7 is inside.
    ASSERT_TRUE(cache.Reset(4, 2, 1)); // 5 nodes per frame, 2 frames
    EXPECT_EQ(cache.NodesPerFrame(), 5);
    bool claimed = false;
    EXPECT_FALSE(cache.Get(7, false, claimed).Valid());
    EXPECT_FALSE(claimed); // looking does not claim
    EXPECT_FALSE(cache.Get(7, true, claimed).Valid());
    EXPECT_TRUE(claimed);
    EXPECT_EQ(cache.GetKey(7), BlockIndex::kBeingLoaded);
    cache.Get(7, true, claimed);
    EXPECT_FALSE(claimed); // already being loaded
    cache.Release(7);
    EXPECT_EQ(cache.GetKey(7), BlockIndex::kNotCached);
    cache.Get(7, true, claimed);
    EXPECT_TRUE(claimed);
    cache.Store(7, Block(42));
    EXPECT_EQ(cache.GetKey(7), 0u);
    Raster cached = cache.Get(7, true, claimed);
    EXPECT_FALSE(claimed);
    ASSERT_TRUE(cached.Valid());
    EXPECT_EQ(cached.GetData()[0], 42);
    // Releasing a cached slot keeps its block.
    cache.Release(7);
    EXPECT_TRUE(cache.Get(7, false, claimed).Valid());
}

TEST(ReadOnlyBlockCache, EvictsInLoadOrderWhateverWasUsedSince)
{
    ReadOnlyBlockCache cache;
    ASSERT_TRUE(cache.Reset(8, 1, 1));
    bool claimed = false;
    // Store works here without a claim. The load order is 3, 1, 5; once 3 is evicted and stored
    // again it becomes 1, 5, 3.
    for (uint64_t slot : {3u, 1u, 5u})
        cache.Store(slot, Block(uint8_t(slot)));
    EXPECT_TRUE(cache.Get(3, false, claimed).Valid()); // use does not renew
    cache.EvictOldest();
    EXPECT_FALSE(cache.Get(3, false, claimed).Valid());
    EXPECT_EQ(cache.GetKey(3), BlockIndex::kNotCached);
    // Loaded again, it is now the newest.
    cache.Store(3, Block(3));
    cache.EvictOldest();
    EXPECT_FALSE(cache.Get(1, false, claimed).Valid());
    cache.EvictOldest();
    EXPECT_FALSE(cache.Get(5, false, claimed).Valid());
    EXPECT_TRUE(cache.Get(3, false, claimed).Valid());
    cache.EvictOldest();
    cache.EvictOldest(); // nothing left: no effect
    EXPECT_FALSE(cache.Get(3, false, claimed).Valid());
}

TEST(ReadOnlyBlockCache, ClearKeepsLoadsInFlight)
{
    ReadOnlyBlockCache cache;
    ASSERT_TRUE(cache.Reset(8, 1, 1));
    bool claimed = false;
    cache.Store(1, Block(1));
    // Claimed but not yet stored. If Clear reset this slot, a second caller could claim it while
    // the first was still loading.
    cache.Get(2, true, claimed);
    cache.Clear();
    EXPECT_EQ(cache.GetKey(1), BlockIndex::kNotCached);
    EXPECT_EQ(cache.GetKey(2), BlockIndex::kBeingLoaded);
    cache.EvictOldest(); // the heap was emptied with the blocks
    cache.Store(2, Block(2));
    EXPECT_TRUE(cache.Get(2, false, claimed).Valid());
}

TEST(ReadOnlyBlockCache, ASlotOutsideTheCacheIsAnAssertion)
{
    std::vector<std::string> asserts;
    SB::SetMessageBoxHandler([&](const SB::MessageBoxRequest& request) {
        asserts.push_back(request.text);
        return int(SB::MB_RESULT_CANCEL);
    });
    ReadOnlyBlockCache cache;
    ASSERT_TRUE(cache.Reset(8, 1, 0)); // one node, index of one slot
    // Starts as true, so the check below proves that Get wrote false.
    bool claimed = true;
    EXPECT_FALSE(cache.Get(1, true, claimed).Valid());
    EXPECT_FALSE(claimed);
    cache.Store(1, Block(1));
    // The handler refers to the local vector, so it must be gone before the vector is.
    SB::SetMessageBoxHandler({});
    ASSERT_EQ(asserts.size(), 2u);
    EXPECT_NE(asserts[0].find("Out of index."), std::string::npos);
}

TEST(ReadOnlyBlockCache, ATreeTooBigIsRefused)
{
    SB::SetMessageBoxHandler([](const SB::MessageBoxRequest&) { return int(SB::MB_RESULT_CANCEL); });
    ReadOnlyBlockCache cache;
    // Height 12 would mean 8^0 + ... + 8^12 = 78,536,544,841 nodes per frame.
    EXPECT_FALSE(cache.Reset(8, 1, 12));
    SB::SetMessageBoxHandler({});
    EXPECT_EQ(cache.NodesPerFrame(), 0);
}

TEST(ReadOnlyBlockCache, StoresAndEvictionsFromManyThreads)
{
    ReadOnlyBlockCache cache;
    ASSERT_TRUE(cache.Reset(8, 1, 2)); // 73 nodes
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&cache, t] {
            for (int i = 0; i < 500; ++i) {
                // 7 and 73 share no factor, so 73 steps in a row take a thread through each slot
                // once; the threads start at slots 0, 13, 26 and 39.
                const uint64_t slot = uint64_t((i * 7 + t * 13) % 73);
                bool claimed = false;
                cache.Get(slot, true, claimed);
                if (claimed)
                    cache.Store(slot, Block(uint8_t(slot)));
                if (i % 3 == 0)
                    cache.EvictOldest();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    bool claimed = false;
    for (uint64_t slot = 0; slot < 73; ++slot) {
        Raster block = cache.Get(slot, false, claimed);
        // Which slots were evicted depends on timing, so an empty one is fine; a block that is
        // present must be its own slot's.
        if (block.Valid()) {
            EXPECT_EQ(block.GetData()[0], uint8_t(slot));
        }
    }
}

} // namespace
