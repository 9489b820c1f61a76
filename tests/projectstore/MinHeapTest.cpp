// The eviction heap over outside keys.
#include "projectstore/BlockFileTestSupport.h"

#include "projectstore/MinHeap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace LumivoxTest;

namespace {

// Pops until PopTop returns false, so the heap is empty afterwards and the result lists the items
// from the smallest key to the largest.
std::vector<uint64_t> Drain(MinHeap& heap)
{
    std::vector<uint64_t> order;
    uint64_t item = 0;
    while (heap.PopTop(item))
        order.push_back(item);
    return order;
}

// Compares each position from 1 on with its parent at (p - 1) / 2; position 5, for example, is
// checked against position 2. Only a child smaller than its parent fails, so equal keys pass, and
// a heap of zero or one item passes without a comparison.
bool IsHeapOrdered(const MinHeap& heap)
{
    for (size_t p = 1; p < heap.items.size(); ++p)
        if ((*heap.keys)[heap.items[p]] < (*heap.keys)[heap.items[(p - 1) / 2]])
            return false;
    return true;
}

TEST(MinHeap, TakesItemsInOrderOfTheirKeys)
{
    std::vector<uint64_t> keys = {50, 10, 40, 30, 20, 60, BlockIndex::kNotCached, 0};
    MinHeap heap;
    heap.keys = &keys;
    for (uint64_t item : {0, 1, 2, 3, 4, 5, 6, 7})
        heap.Push(item);
    EXPECT_TRUE(IsHeapOrdered(heap));
    EXPECT_EQ(heap.Top(), 7u);
    EXPECT_EQ(heap.Size(), 8u);
    // The keys in this order are 0, 10, 20, 30, 40, 50, 60 and kNotCached, so an item marked as
    // not cached comes out after those with real use times.
    EXPECT_EQ(Drain(heap), (std::vector<uint64_t>{7, 1, 4, 3, 2, 0, 5, 6}));
    EXPECT_TRUE(heap.Empty());
}

TEST(MinHeap, HeapifyFollowsKeysChangedBehindItsBack)
{
    std::vector<uint64_t> keys(16);
    for (uint64_t i = 0; i < keys.size(); ++i)
        keys[i] = i;
    MinHeap heap;
    heap.keys = &keys;
    for (uint64_t i = 0; i < keys.size(); ++i)
        heap.Push(i);
    // The owner stamps new use times: the oldest now is item 9.
    for (uint64_t i = 0; i < keys.size(); ++i)
        keys[i] = 100 + (i * 7) % 16;
    // Since 7 and 16 share no factor, the loop gave 16 different keys from 100 to 115. Item 9 had
    // got 100 + 63 % 16 = 115, the largest, so setting it to 3 moves it from last to first.
    keys[9] = 3;
    heap.Heapify();
    EXPECT_TRUE(IsHeapOrdered(heap));
    EXPECT_EQ(heap.Top(), 9u);
    heap.Pop();
    std::vector<uint64_t> rest = Drain(heap);
    ASSERT_EQ(rest.size(), 15u);
    EXPECT_TRUE(std::is_sorted(rest.begin(), rest.end(),
                               [&](uint64_t a, uint64_t b) { return keys[a] < keys[b]; }));
}

TEST(MinHeap, EqualKeysNeverSwap)
{
    std::vector<uint64_t> keys(6, 42);
    MinHeap heap;
    heap.keys = &keys;
    for (uint64_t item : {3, 1, 4, 0, 5, 2})
        heap.Push(item);
    EXPECT_EQ(heap.items, (std::vector<uint64_t>{3, 1, 4, 0, 5, 2}));
    heap.Heapify();
    EXPECT_EQ(heap.items, (std::vector<uint64_t>{3, 1, 4, 0, 5, 2}));
    EXPECT_EQ(heap.Top(), 3u);

    // On equal children the left one rises.
    keys[3] = 50;
    // Item 3 at the root now has key 50, while its children, items 1 and 4, both have 42. The left
    // child, item 1, must take the root.
    heap.SiftDown(0);
    EXPECT_EQ(heap.items[0], 1u);
}

TEST(MinHeap, DuplicatesEmptyHeapsAndItemsWithoutKeys)
{
    std::vector<uint64_t> keys = {5, 1};
    MinHeap heap;
    heap.keys = &keys;

    EXPECT_EQ(heap.Top(), MinHeap::kNoItem);
    heap.Pop(); // nothing to remove
    uint64_t item = 123;
    EXPECT_FALSE(heap.PopTop(item));
    EXPECT_EQ(item, 123u);

    // A slot stored twice stands twice.
    heap.Push(1);
    heap.Push(1);
    heap.Push(0);
    EXPECT_EQ(Drain(heap), (std::vector<uint64_t>{1, 1, 0}));

    AssertCapture asserts;
    // There are keys for items 0 and 1 only, so item 2 lies just past the end.
    heap.Push(2);
    EXPECT_TRUE(asserts.Contains("x < values->size()")) << asserts.All();
    EXPECT_TRUE(asserts.Contains("Invalid position")) << asserts.All();
    EXPECT_TRUE(heap.Empty()); // an item without a key is not taken in
    asserts.Clear();
    MinHeap unset;
    unset.Push(0);
    EXPECT_TRUE(asserts.Contains("x < values->size()")) << asserts.All();
    EXPECT_TRUE(unset.Empty());
}

TEST(MinHeap, PushAndTrimFromSeveralThreads)
{
    constexpr uint64_t kItems = 4000;
    std::vector<uint64_t> keys(kItems);
    for (uint64_t i = 0; i < kItems; ++i)
        keys[i] = (i * 2654435761u) % 100000;
    MinHeap heap;
    heap.keys = &keys;

    std::vector<std::thread> pushers;
    for (uint64_t t = 0; t < 4; ++t)
        pushers.emplace_back([&, t] {
            // Each thread pushes its own stripe, t, t + 4, t + 8 and so on, so no item is pushed
            // twice.
            for (uint64_t i = t; i < kItems; i += 4)
                heap.Push(i);
        });
    std::vector<uint64_t> taken[2];
    std::vector<std::thread> trimmers;
    for (int t = 0; t < 2; ++t)
        trimmers.emplace_back([&, t] {
            uint64_t item = 0;
            // An empty heap uses up a round without an item, so the two threads take at most 1000
            // of the 4000 items and Drain collects the rest. Each thread appends to its own
            // vector, which therefore needs no lock.
            for (int i = 0; i < 500; ++i)
                if (heap.PopTop(item))
                    taken[t].push_back(item);
        });
    for (auto& thread : pushers)
        thread.join();
    for (auto& thread : trimmers)
        thread.join();

    EXPECT_TRUE(IsHeapOrdered(heap));
    std::vector<uint64_t> all = Drain(heap);
    all.insert(all.end(), taken[0].begin(), taken[0].end());
    all.insert(all.end(), taken[1].begin(), taken[1].end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), kItems); // every item taken exactly once
    for (uint64_t i = 0; i < kItems; ++i)
        ASSERT_EQ(all[i], i);
}

} // namespace
