// ProjectIO::ReadOnlyBlockCache: the block cache of the read-only project kinds
// (Imaris files, MouseLight trees), whose blocks are read from their source
// on demand and never written.
//
// One slot per block (node + frame x nodes per frame, see BlockIndex), each
// with a cached block and a cache key: BlockIndex::kNotCached, kBeingLoaded
// (a load is queued or running; only one per slot), or the number of the
// load that stored the block. Keys are never renewed by use: eviction gives
// up blocks in the order they were loaded, the oldest first.
//
// Owned by value by its project. Thread safety: every member may be called
// from any thread; each takes the cache lock, and eviction takes the heap's
// lock after it (never the other way round). Cached blocks are released
// outside the lock, so their bytes return to the budget without it.
#pragma once

#include "projectstore/BlockIndex.h"
#include "projectstore/MinHeap.h"

#include "foundation/Raster.h"

#include <cstdint>
#include <mutex>

namespace ProjectIO {

class ReadOnlyBlockCache {
public:
    ReadOnlyBlockCache();
    ReadOnlyBlockCache(const ReadOnlyBlockCache&) = delete;
    ReadOnlyBlockCache& operator=(const ReadOnlyBlockCache&) = delete;

    // Sizes the cache for a tree of arity k and height H over `frames` time
    // points, every slot not cached. False, with a logged error, when the
    // tree is too big for the index or for memory; the cache is then empty.
    bool Reset(int k, int frames, int pyramidHeight);
    // The slots per time point; 0 before Reset.
    int NodesPerFrame() const;

    // The slot's block when it is cached (an invalid Raster otherwise).
    // With `claim`, a slot that is neither cached nor being loaded becomes
    // being loaded and `claimed` is set: the caller then queues its load.
    Raster Get(uint64_t slot, bool claim, bool& claimed);
    // A finished load: the block becomes the slot's cached block, the newest.
    void Store(uint64_t slot, Raster block);
    // A load given up: the slot is not cached and may be claimed again.
    void Release(uint64_t slot);
    // The slot's key (BlockIndex::kNotCached for a slot outside the cache).
    uint64_t GetKey(uint64_t slot);

    // Evicts the block loaded first, if any.
    void EvictOldest();
    // Drops every cached block; slots being loaded stay so.
    void Clear();

private:
    bool InCache(uint64_t slot) const;

    mutable std::mutex m_mutex;
    BlockIndex m_index;          // guarded by m_mutex
    uint64_t m_loadCounter = 0;  // guarded by m_mutex; the key of the next load
    MinHeap m_heap;              // own lock, taken after m_mutex
};

} // namespace ProjectIO
