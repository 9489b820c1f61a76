#include "projectstore/ReadOnlyBlockCache.h"

#include "foundation/Assert.h"
#include "foundation/Log.h"

#include <new>
#include <utility>
#include <vector>

namespace ProjectIO {

namespace {

bool IsLoadNumber(uint64_t key)
{
    return key < BlockIndex::kBeingLoaded;
}

} // namespace

ReadOnlyBlockCache::ReadOnlyBlockCache()
{
    m_heap.keys = &m_index.states;
}

bool ReadOnlyBlockCache::Reset(int k, int frames, int pyramidHeight)
{
    std::vector<Raster> dropped;
    std::lock_guard<std::mutex> lock(m_mutex);
    dropped.swap(m_index.blocks);
    BlockIndex index;
    bool reserved = false;
    try {
        reserved = index.Reserve(k, frames, pyramidHeight);
        if (reserved)
            index.ResetCache();
    } catch (const std::bad_alloc&) {
        // A tree described by a file (its height, its time points) may ask
        // for more slots than the machine has memory for.
        Print(LOG_ERROR, "A block cache for %d time points of a tree of height %d does not fit in memory", frames,
              pyramidHeight);
        index = BlockIndex();
        reserved = false;
    }
    m_index = std::move(index);
    m_loadCounter = 0;
    {
        std::lock_guard<std::mutex> heapLock(m_heap.mutex);
        m_heap.items.clear();
    }
    return reserved;
}

int ReadOnlyBlockCache::NodesPerFrame() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_index.nodesPerFrame;
}

bool ReadOnlyBlockCache::InCache(uint64_t slot) const
{
    const bool inside = slot < m_index.states.size() && slot < m_index.blocks.size();
    VXASSERT(inside, "Out of index.");
    return inside;
}

Raster ReadOnlyBlockCache::Get(uint64_t slot, bool claim, bool& claimed)
{
    claimed = false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!InCache(slot))
        return Raster();
    const uint64_t key = m_index.states[slot];
    if (IsLoadNumber(key))
        return m_index.blocks[slot];
    if (claim && key != BlockIndex::kBeingLoaded) {
        m_index.states[slot] = BlockIndex::kBeingLoaded;
        claimed = true;
    }
    return Raster();
}

void ReadOnlyBlockCache::Store(uint64_t slot, Raster block)
{
    Raster replaced;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!InCache(slot))
        return;
    replaced = std::move(m_index.blocks[slot]);
    m_index.blocks[slot] = std::move(block);
    m_index.states[slot] = m_loadCounter++;
    m_heap.Push(slot);
}

void ReadOnlyBlockCache::Release(uint64_t slot)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (InCache(slot) && !IsLoadNumber(m_index.states[slot]))
        m_index.states[slot] = BlockIndex::kNotCached;
}

uint64_t ReadOnlyBlockCache::GetKey(uint64_t slot)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return slot < m_index.states.size() ? m_index.states[slot] : BlockIndex::kNotCached;
}

void ReadOnlyBlockCache::EvictOldest()
{
    Raster evicted;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Keys only change under the cache lock, but a slot evicted and loaded
    // again stands in the heap with its old position: the order is rebuilt.
    m_heap.Heapify();
    uint64_t slot = 0;
    while (m_heap.PopTop(slot)) {
        if (slot < m_index.states.size() && IsLoadNumber(m_index.states[slot])) {
            evicted = std::move(m_index.blocks[slot]);
            m_index.blocks[slot] = Raster();
            m_index.states[slot] = BlockIndex::kNotCached;
            break;
        }
        // A stale entry (its block already gone): try the next.
    }
    // `evicted` goes after the lock: its bytes return to the budget then.
}

void ReadOnlyBlockCache::Clear()
{
    std::vector<Raster> dropped;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t slot = 0; slot < m_index.blocks.size(); ++slot) {
        // Only the slots that hold bytes or a reservation are replaced: an
        // index of many time points holds mostly empty slots, and an empty
        // raster costs an allocation of its own.
        Raster& block = m_index.blocks[slot];
        if (block.GetData() || block.GetMemoryReservation().IsValid()) {
            dropped.push_back(std::move(block));
            block = Raster();
        }
        if (IsLoadNumber(m_index.states[slot]))
            m_index.states[slot] = BlockIndex::kNotCached;
    }
    std::lock_guard<std::mutex> heapLock(m_heap.mutex);
    m_heap.items.clear();
}

} // namespace ProjectIO
