// MinHeap: the eviction order of cached blocks, an indirect binary min-heap
// of slot numbers ordered by an outside vector of keys (use times).
//
// The owner keeps the keys (a BlockIndex's `states`) and points `keys` at
// them before the first Push; it changes keys freely without telling the
// heap, which is why it calls Heapify before it takes the top. Keys compare
// with strict "less than", so equal keys never swap and the left child wins
// a tie. A slot may stand in the heap more than once.
//
// Thread safety: Push, Heapify, Top, Pop, PopTop, Size and Empty take
// `mutex`. SiftUp and SiftDown take no lock: the caller holds `mutex`. The
// fields are open so that an owner holding `mutex` may rearrange `items`
// itself; `keys` itself is guarded by the owner (its cache lock).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

struct MinHeap {
    // What Top answers on an empty heap.
    static constexpr uint64_t kNoItem = UINT64_MAX;

    // The heap array: the parent of position p > 0 is (p - 1) / 2, its
    // children 2p + 1 and 2p + 2. Guarded by `mutex`.
    std::vector<uint64_t> items;
    // The owner's keys, indexed by item; not owned.
    const std::vector<uint64_t>* keys = nullptr;
    std::mutex mutex;

    // Adds x and moves it up while its key is strictly smaller than its
    // parent's. An x without a key (not below keys->size()) raises "Invalid
    // position" and is not added.
    void Push(uint64_t x);
    // Restores the heap order over the current keys, bottom-up.
    void Heapify();
    // The item with the smallest key as of the last Heapify; kNoItem when
    // the heap is empty.
    uint64_t Top();
    // Removes the top: the last item moves up and sinks. Nothing when empty.
    void Pop();
    // Top and Pop under one hold of the lock; false when the heap is empty.
    // Two threads trimming at once never take the same entry.
    bool PopTop(uint64_t& item);
    size_t Size();
    bool Empty();

    // Callers hold `mutex`.
    void SiftUp(int64_t position);
    void SiftDown(int64_t position);

private:
    // The key of an item; an item that lost its key (which Push prevents)
    // sorts last instead of reading outside the vector.
    uint64_t KeyOf(uint64_t item) const;
};
