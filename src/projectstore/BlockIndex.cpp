#include "projectstore/BlockIndex.h"

#include "foundation/Assert.h"
#include "foundation/Log.h"

#include <algorithm>
#include <utility>

namespace {

// Slot numbers of (time point, path) pairs that cannot name a slot (a
// negative part, a sum past 63 bits) come out as kNoSlot, which no index holds.
uint64_t SlotOf(int timepoint, int path, int32_t nodesPerFrame)
{
    if (timepoint < 0 || path < 0 || nodesPerFrame < 0)
        return BlockIndex::kNoSlot;
    return static_cast<uint64_t>(path) + static_cast<uint64_t>(timepoint) * static_cast<uint64_t>(nodesPerFrame);
}

} // namespace

bool BlockIndex::Reserve(int k, int frames, int pyramidHeight)
{
    const uint64_t nodes = BlockFile::NodesPerFrame(k, pyramidHeight);
    const uint64_t wanted = frames > 0 ? static_cast<uint64_t>(frames) : 0;
    // A count that overflows (or an arity or height that makes no tree)
    // counts as too big.
    uint64_t v = kNoSlot;
    if (nodes != 0 && nodes < kMaxSlots && wanted < kMaxSlots)
        v = BlockFile::IndexSizeFor(nodes * wanted);

    if (v >= kMaxSlots) {
        // Leave the index exactly as it was: a changed nodesPerFrame alone
        // would move every stored block to another slot. The shape may come
        // from a file, so this is an outside failure.
        Print(LOG_ERROR, "The block index is too big for %d time points of a tree of height %d.", frames,
              pyramidHeight);
        return false;
    }
    nodesPerFrame = static_cast<int32_t>(nodes);
    if (v <= static_cast<uint64_t>(std::max(size, 0)))
        return true;

    Print(LOG_INFO, "Creating index table sized for %llu blocks.", static_cast<unsigned long long>(v));
    offsets.resize(v, 0);
    blocks.resize(v);
    states.resize(v, kNotCached);
    size = static_cast<int32_t>(v);
    return true;
}

void BlockIndex::ResetCache()
{
    const size_t slots = static_cast<size_t>(std::max(size, 0));
    blocks.assign(slots, Raster());
    states.assign(slots, kNotCached);
}

bool BlockIndex::SlotInIndex(uint64_t i, size_t vectorSize) const
{
    // The vector may be shorter than the slot count only in an index read
    // from a damaged file; its own length then bounds the access too.
    const uint64_t size = std::min<uint64_t>(static_cast<uint64_t>(std::max(this->size, 0)), vectorSize);
    VXASSERT(i < size, "Out of index.");
    return i < size;
}

uint64_t BlockIndex::GetSlot(int timepoint, int path) const
{
    uint64_t slot = SlotOf(timepoint, path, nodesPerFrame);
    return SlotInIndex(slot, offsets.size()) ? slot : kNoSlot;
}

uint64_t BlockIndex::GetOffset(int timepoint, int path) const
{
    uint64_t slot = SlotOf(timepoint, path, nodesPerFrame);
    if (!SlotInIndex(slot, offsets.size()))
        return 0;
    uint64_t offset = offsets[slot];
    if (offset == 0) {
        Print(LOG_ERROR, "Out of order block processing: tried to get offset of block at path %d, but it was zero.",
              path);
        VXLOG_LOCATION();
    }
    return offset;
}

void BlockIndex::SetOffset(int timepoint, int path, uint64_t offset)
{
    SetOffsetAt(SlotOf(timepoint, path, nodesPerFrame), offset);
}

Raster BlockIndex::GetBlock(int timepoint, int path) const
{
    return GetBlockAt(SlotOf(timepoint, path, nodesPerFrame));
}

void BlockIndex::SetBlock(int timepoint, int path, Raster block)
{
    SetBlockAt(SlotOf(timepoint, path, nodesPerFrame), std::move(block));
}

uint64_t BlockIndex::GetState(int timepoint, int path) const
{
    return GetStateAt(SlotOf(timepoint, path, nodesPerFrame));
}

void BlockIndex::SetState(int timepoint, int path, uint64_t state)
{
    SetStateAt(SlotOf(timepoint, path, nodesPerFrame), state);
}

uint64_t BlockIndex::GetOffsetAt(uint64_t slot) const
{
    if (!SlotInIndex(slot, offsets.size()))
        return 0;
    uint64_t offset = offsets[slot];
    if (offset == 0) {
        Print(LOG_ERROR, "Out of order block processing: tried to get offset of block at path %d, but it was zero.",
              nodesPerFrame > 0 ? static_cast<int>(slot % static_cast<uint64_t>(nodesPerFrame))
                                : static_cast<int>(slot));
        VXLOG_LOCATION();
    }
    return offset;
}

void BlockIndex::SetOffsetAt(uint64_t slot, uint64_t offset)
{
    if (!SlotInIndex(slot, offsets.size()))
        return;
    offsets[slot] = offset;
    Print(LOG_INFO, "Offset for block %d set to %llu.", static_cast<int>(slot), static_cast<unsigned long long>(offset));
}

Raster BlockIndex::GetBlockAt(uint64_t slot) const
{
    if (!SlotInIndex(slot, blocks.size()))
        return Raster();
    return blocks[slot];
}

void BlockIndex::SetBlockAt(uint64_t slot, Raster block)
{
    if (!SlotInIndex(slot, blocks.size()))
        return;
    blocks[slot] = std::move(block);
}

uint64_t BlockIndex::GetStateAt(uint64_t slot) const
{
    if (!SlotInIndex(slot, states.size()))
        return kBeingLoaded;
    return states[slot];
}

void BlockIndex::SetStateAt(uint64_t slot, uint64_t state)
{
    if (!SlotInIndex(slot, states.size()))
        return;
    states[slot] = state;
}

void SerialiseFields(SB::SerialisationStream& stream, BlockIndex& index)
{
    if (stream.IsWriting())
        VXASSERT(index.offsets.size() == static_cast<size_t>(std::max(index.size, 0)),
                 "SerialiseFields(BlockIndex): %zu offsets for %d slots", index.offsets.size(), index.size);
    SB::TransferField(stream, index.size);
    SB::TransferField(stream, index.nodesPerFrame);
    SB::TransferField(stream, index.offsets);
    SB::TransferField(stream, index.indexOffset);
    SB::TransferField(stream, index.index_magicword);
}
