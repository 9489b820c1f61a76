// BlockIndex: where every block of a block file lies, plus the per-slot
// cache state of an open project.
//
// The slot of a block is pyramidPath + timepoint * nodesPerFrame. Stored at
// the end of the file (SB::WriteToFile / SB::ReadFromFile) are: int32 size,
// int32 nodesPerFrame, int32 N and N u64 offsets (N written equal to size),
// u64 indexOffset, u32 index_magicword ("INDX"). `blocks` and `states` are
// never stored: an open project keeps its cached rasters and their cache
// keys there (and points its MinHeap at `states`).
//
// Owned by value by the project (or the octree mask code). No lock inside:
// the owner guards every field with its cache lock.
#pragma once

#include "projectstore/BlockFileFormat.h"

#include "foundation/Raster.h"

#include <cstdint>
#include <vector>

struct BlockIndex {
    // Cache keys of `states`; anything below kBeingLoaded is a use time.
    static constexpr uint64_t kNotCached = 0x7FFFFFFFFFFFFFFF;
    static constexpr uint64_t kBeingLoaded = 0x7FFFFFFFFFFFFFFE;
    // What GetSlot answers for a (time point, path) outside the index.
    static constexpr uint64_t kNoSlot = UINT64_MAX;
    // An index of this many slots or more is refused.
    static constexpr uint64_t kMaxSlots = uint64_t(1) << 30;

    // Per slot: the file offset of the block record's start marker, 0 when
    // no block was written into the slot.
    std::vector<uint64_t> offsets;
    // Per slot, open projects only: the cached block (empty when none) and
    // its cache key.
    std::vector<Raster> blocks;
    std::vector<uint64_t> states;
    int32_t nodesPerFrame = 0;
    // Number of slots, a power of two below kMaxSlots once reserved.
    int32_t size = 0;
    // File offset of the stored index's first byte.
    uint64_t indexOffset = 0;
    uint32_t index_magicword = IO_INDEX_TABLE_DONE;

    // Sets nodesPerFrame for arity k and height H and grows the index (never
    // shrinks it) to the smallest power of two not below frames *
    // nodesPerFrame: new offsets 0, new blocks empty, new states kNotCached.
    // Growing keeps every slot number. An index of kMaxSlots or more (a shape
    // a damaged file may describe) is logged as too big and leaves the index
    // as it was; the result is false then, true when the index holds the
    // slots.
    bool Reserve(int k, int frames, int pyramidHeight);

    // Sizes `blocks` and `states` to `size`, every block empty and every
    // key kNotCached: after an index is read, and to empty the cache.
    void ResetCache();

    // Every accessor checks that the slot lies in the index and otherwise
    // raises "Out of index." and leaves the index untouched: reads then give
    // kNoSlot, offset 0, an empty Raster and kBeingLoaded (so that no read
    // is queued for a block that cannot exist).
    uint64_t GetSlot(int timepoint, int path) const;

    // A zero offset is logged as out-of-order processing and returned.
    uint64_t GetOffset(int timepoint, int path) const;
    void SetOffset(int timepoint, int path, uint64_t offset);
    Raster GetBlock(int timepoint, int path) const;
    void SetBlock(int timepoint, int path, Raster block);
    uint64_t GetState(int timepoint, int path) const;
    void SetState(int timepoint, int path, uint64_t state);

    // The same by slot number (as the eviction heap hands them out).
    uint64_t GetOffsetAt(uint64_t slot) const;
    void SetOffsetAt(uint64_t slot, uint64_t offset);
    Raster GetBlockAt(uint64_t slot) const;
    void SetBlockAt(uint64_t slot, Raster block);
    uint64_t GetStateAt(uint64_t slot) const;
    void SetStateAt(uint64_t slot, uint64_t state);

private:
    bool SlotInIndex(uint64_t slot, size_t vectorSize) const;
};

// The stored form above. Writing an index whose `offsets` do not hold `size`
// entries is a programming error (asserted). Reading resizes `offsets` to the
// stored N (a count that the bytes left cannot hold is refused by the
// serialiser and leaves `offsets` as it was) and leaves `blocks` and
// `states` alone.
void SerialiseFields(SB::SerialisationStream& stream, BlockIndex& index);
