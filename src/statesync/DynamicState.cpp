/*
 * Keeps a state's slots, each the encoded bytes of one value, end to end in one memory file:
 * m_offsets gives each slot's start and m_end the end of the last. Setting a slot goes through
 * MakeRoom, which resizes it and shifts the later ones. Appended elements wait in m_pending, so
 * that many appends move the later slots once; SettleAppends joins them to the stored vector,
 * which must happen before the bytes are viewed, written or copied. Write stores the slot count,
 * offsets, length and bytes, and Read checks that layout before adopting it.
 */
#include "statesync/DynamicState.h"

#include "statesync/CheckedReader.h"

#include "foundation/Raster.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace StateSync {

namespace {

// Indexed by slot number, so the order is part of the stored form: an entry moved or inserted
// would have existing bytes read as another kind. A new slot goes at the end and also needs its
// place in the constructor's kDefaultOrder.
constexpr ValueKind kSlotKinds[DynamicState::kSlotCount] = {
    ValueKind::String,            ValueKind::String,         ValueKind::String,
    ValueKind::String,            ValueKind::StringVector,   ValueKind::StringVector,
    ValueKind::StringVector,      ValueKind::ColorPoints,    ValueKind::IntIntMap,
    ValueKind::Arrows,            ValueKind::Boxes,          ValueKind::StringVector,
    ValueKind::StringVector,      ValueKind::WhiteboardStrokes, ValueKind::AngleAnchors,
    ValueKind::AnchorVectors,     ValueKind::StringFloatMap, ValueKind::MaskStrokes,
    ValueKind::FloatVec3Pairs,    ValueKind::FloatPairs,     ValueKind::StringMat4Map,
    ValueKind::String,            ValueKind::Raster,         ValueKind::Raster,
    ValueKind::String,            ValueKind::OnionSeriesMap, ValueKind::StringVector,
    ValueKind::DrawingNodes,
};

// A slot count above this is a newer build's state.
constexpr uint64_t kKnownSlotCount = DynamicState::kSlotCount;

// A new file with the first `size` bytes of `source`.
std::shared_ptr<SB::MemoryFileAppenable> CopyOfFile(const SB::MemoryFileAppenable& source, size_t size)
{
    char* bytes = static_cast<char*>(std::malloc(std::max<size_t>(size, 1)));
    if (!bytes)
        throw std::bad_alloc();
    if (size > 0)
        std::memcpy(bytes, source.GetPointerConst(), size);
    return std::make_shared<SB::MemoryFileAppenable>(bytes, size);
}

} // namespace

ValueKind DynamicState::SlotKind(int slot)
{
    CheckSlot(slot);
    return kSlotKinds[slot];
}

bool DynamicState::IsPerUserSlot(int slot)
{
    switch (slot) {
    case FirstToolNames:
    case SecondToolNames:
    case UserGeometry:
    case UserNames:
    case UserAffiliations:
    case UserAvatarURLs:
    case DrawingPoints:
        return true;
    default:
        return false;
    }
}

// Builds the defaults by inserting into an empty layout, which relies on all offsets starting at
// 0: each set pushes the later slots on by the size of its value. The empty string in slot 0 takes
// 4 bytes, so slots 1 to 27 move to offset 4.
DynamicState::DynamicState() : m_file(std::make_shared<SB::MemoryFileAppenable>())
{
    const std::string emptyString;
    const std::vector<std::string> userStrings(kUserCount);
    const std::vector<DrawingNode> userNodes(kUserCount);
    const std::string emptyVector(4, '\0'); // a zero count: any empty vector or map
    std::string emptyRaster;
    {
        SB::FileHandle scratch(new SB::MemoryFileAppenable(), SB::Path());
        SB::WriteToFile(scratch, ::Raster());
        emptyRaster.assign(scratch.GetPointerConst(), scratch.GetSize());
    }
    // Set in the order the state has always been built in; the result is the
    // defaults' concatenation in slot order.
    static constexpr int kDefaultOrder[kSlotCount] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                                      14, 15, 16, 17, 18, 19, 20, 21, 22, 24, 23, 25, 26, 27};
    for (int slot : kDefaultOrder) {
        switch (kSlotKinds[slot]) {
        case ValueKind::String:
            SetSlot(slot, emptyString);
            break;
        case ValueKind::StringVector:
            SetSlot(slot, userStrings);
            break;
        case ValueKind::DrawingNodes:
            SetSlot(slot, userNodes);
            break;
        case ValueKind::Raster:
            SetSlotBytes(slot, emptyRaster);
            break;
        default:
            SetSlotBytes(slot, emptyVector);
            break;
        }
    }
}

// Settling runs inside the first initialiser so that offsets, end and bytes all include the
// waiting elements. Members initialise in declaration order, so m_offsets must stay declared ahead
// of m_end and m_file.
DynamicState::DynamicState(const DynamicState& other)
    : m_offsets((other.Settle(), other.m_offsets)), m_end(other.m_end), m_file(CopyOfFile(*other.m_file, other.m_end))
{
}

DynamicState& DynamicState::operator=(const DynamicState& other)
{
    if (this == &other)
        return *this;
    other.Settle();
    m_pending.clear();
    m_offsets = other.m_offsets;
    m_end = other.m_end;
    m_file = other.m_file;
    return *this;
}

void DynamicState::CheckSlot(int slot)
{
    VXASSERT(slot >= 0 && slot < kSlotCount, "DynamicState: slot %d does not exist", slot);
    if (slot < 0 || slot >= kSlotCount)
        std::abort(); // past the assertion an index out of range would write anywhere
}

void DynamicState::LogBadSlot(int slot)
{
    Print(LOG_ERROR, "World state: dynamic slot %d does not hold a whole value of its type; it is not read", slot);
}

// Makes the file at least `size` bytes long and never shortens it; m_end, not the file's size,
// tells where the values stop. A size of 0 returns at the first test, so size - 1 cannot wrap.
bool DynamicState::GrowTo(size_t size)
{
    if (size <= m_file->GetSize())
        return true;
    // A write past the end grows the file and zeroes the gap.
    const char zero = 0;
    m_file->Seek(size - 1);
    if (m_file->Write(&zero, 1))
        return true;
    Print(LOG_ERROR, "World state: the dynamic state cannot grow to %zu bytes", size);
    return false;
}

// Gives the slot an extent of `size` bytes and returns its start for the caller to fill. Null
// means the file could not grow, with the offsets and m_end as they were. With a slot at 20, the
// next at 30 and m_end 50, a size of 14 moves the 20 tail bytes from 30 to 34, adds 4 to each
// later offset and sets m_end to 54.
char* DynamicState::MakeRoom(int slot, size_t size)
{
    // The slot takes a new value: what waited to join the old one goes.
    m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(),
                                   [slot](const PendingAppend& waiting) { return waiting.slot == slot; }),
                    m_pending.end());
    const uint64_t start = m_offsets[slot];
    if (slot == kLastSlot) {
        if (!GrowTo(start + size))
            return nullptr;
        m_end = start + size;
        return m_file->GetPointer() + start;
    }
    const uint64_t extent = m_offsets[slot + 1] - start;
    if (size != extent) {
        // Only the later slots' values move, not the bytes past them.
        const uint64_t tailStart = m_offsets[slot + 1];
        const uint64_t tailLength = m_end - tailStart;
        const uint64_t newTailStart = start + size;
        if (!GrowTo(newTailStart + tailLength))
            return nullptr;
        // Fetched only after GrowTo, since growing can move the buffer. The tail's old and new
        // places can overlap, hence memmove.
        char* data = m_file->GetPointer();
        std::memmove(data + newTailStart, data + tailStart, tailLength);
        // Subtracting the old extent first keeps the unsigned sum from wrapping, as no later slot
        // starts before this one ends.
        for (int later = slot + 1; later < kSlotCount; ++later)
            m_offsets[later] = m_offsets[later] - extent + size;
        m_end = newTailStart + tailLength;
    }
    return m_file->GetPointer() + start;
}

// Stores an encoding as it is, with no check against the slot's kind. The bytes must not lie in
// this state's own file, as a view from SlotBytes does: MakeRoom can move or overwrite them before
// the copy.
void DynamicState::SetSlotBytes(int slot, std::string_view encoding)
{
    CheckSlot(slot);
    if (char* destination = MakeRoom(slot, encoding.size()); destination && !encoding.empty())
        std::memcpy(destination, encoding.data(), encoding.size());
}

void DynamicState::SetSlot(int slot, const std::string& value)
{
    CheckSlot(slot);
    VXASSERT(kSlotKinds[slot] == ValueKind::String, "DynamicState::SetSlot: slot %d holds no string", slot);
    if (kSlotKinds[slot] != ValueKind::String || value.size() > INT32_MAX)
        return;
    const int32_t length = static_cast<int32_t>(value.size());
    if (char* destination = MakeRoom(slot, 4 + value.size())) {
        std::memcpy(destination, &length, 4);
        if (!value.empty())
            std::memcpy(destination + 4, value.data(), value.size());
    }
}

void DynamicState::SetSlot(int slot, const std::vector<DrawingNode>& nodes)
{
    CheckSlot(slot);
    VXASSERT(kSlotKinds[slot] == ValueKind::DrawingNodes, "DynamicState::SetSlot: slot %d holds no drawing nodes",
             slot);
    if (kSlotKinds[slot] != ValueKind::DrawingNodes)
        return;
    SB::FileHandle scratch(new SB::MemoryFileAppenable(), SB::Path());
    WriteDrawingNodes(scratch, nodes);
    SetSlotBytes(slot, std::string_view(scratch.GetPointerConst(), scratch.GetSize()));
}

void DynamicState::GetString(int slot, std::string& out) const
{
    out.clear();
    VXASSERT(SlotKind(slot) == ValueKind::String, "DynamicState::GetString: slot %d holds no string", slot);
    if (SlotKind(slot) == ValueKind::String)
        GetSlot(slot, out);
}

bool DynamicState::GetDrawingNodes(std::vector<DrawingNode>& nodes) const
{
    const std::string_view bytes = SlotBytes(DrawingPoints);
    if (bytes.empty())
        return false;
    SB::FileHandle view(new SB::MemoryFileNoCopy(const_cast<char*>(bytes.data()), bytes.size()), SB::Path());
    if (!ReadDrawingNodes(view, nodes)) {
        LogBadSlot(DrawingPoints);
        return false;
    }
    return true;
}

// Queues one element instead of moving the later slots for each. A slot has at most one waiting
// entry, holding the new total count, the length of stored bytes to keep and the new elements.
// With 16-byte elements and 3 stored, `kept` is 4 + 3 * 16 = 52; two appends make the count 5 and
// the settled size 84.
bool DynamicState::AppendElement(int slot, std::string_view element)
{
    CheckSlot(slot);
    const size_t elementSize = FixedElementSize(kSlotKinds[slot]);
    VXASSERT(elementSize > 0 && element.size() == elementSize,
             "DynamicState::AppendElement: slot %d holds no vector of %zu-byte elements", slot, element.size());
    if (elementSize == 0 || element.size() != elementSize)
        return false;
    auto pending = std::find_if(m_pending.begin(), m_pending.end(),
                                [slot](const PendingAppend& waiting) { return waiting.slot == slot; });
    if (pending == m_pending.end()) {
        // The stored vector, where it stands now: nothing has moved for the
        // elements waiting in other slots.
        PendingAppend first;
        first.slot = slot;
        first.kept = 4;
        const uint64_t start = m_offsets[slot];
        const std::string_view stored(m_file->GetPointerConst() + start, StoredExtent(slot));
        size_t length = 0;
        if (!stored.empty()) {
            if (MeasureValue(stored, kSlotKinds[slot], length)) {
                std::memcpy(&first.count, stored.data(), 4);
                first.kept = 4 + static_cast<uint64_t>(first.count) * elementSize;
            } else {
                Print(LOG_ERROR, "World state: dynamic slot %d does not hold a whole value; it restarts with the new entry",
                      slot);
            }
        }
        m_pending.push_back(std::move(first));
        pending = m_pending.end() - 1;
    }
    if (pending->count == INT32_MAX) {
        if (pending->elements.empty())
            m_pending.erase(pending);
        return false;
    }
    ++pending->count;
    pending->elements.append(element.data(), element.size());
    return true;
}

// Joins waiting elements to their stored vectors, for one slot or, given a negative number, for
// all. The entries leave m_pending before MakeRoom is called, because MakeRoom erases that slot's
// entries and would destroy the one in use. `kept` counts from the slot's start, so it still holds
// after settling another slot has moved this one.
void DynamicState::SettleAppends(int slot)
{
    std::vector<PendingAppend> pending;
    if (slot < 0) {
        pending.swap(m_pending);
    } else {
        const auto waiting = std::find_if(m_pending.begin(), m_pending.end(),
                                          [slot](const PendingAppend& entry) { return entry.slot == slot; });
        if (waiting == m_pending.end())
            return;
        pending.push_back(std::move(*waiting));
        m_pending.erase(waiting);
    }
    for (const PendingAppend& waiting : pending) {
        // The slot keeps its count's place and the entries before; the later
        // slots move once for all the elements.
        char* at = MakeRoom(waiting.slot, static_cast<size_t>(waiting.kept + waiting.elements.size()));
        if (!at)
            continue;
        std::memcpy(at, &waiting.count, 4);
        std::memcpy(at + waiting.kept, waiting.elements.data(), waiting.elements.size());
    }
}

uint64_t DynamicState::StoredExtent(int slot) const
{
    const uint64_t end = slot < kLastSlot ? m_offsets[slot + 1] : m_end;
    return end > m_offsets[slot] ? end - m_offsets[slot] : 0;
}

uint64_t DynamicState::SlotSize(int slot) const
{
    CheckSlot(slot);
    for (const PendingAppend& waiting : m_pending)
        if (waiting.slot == slot)
            return waiting.kept + waiting.elements.size();
    return StoredExtent(slot);
}

uint64_t DynamicState::ValueBytes() const
{
    uint64_t bytes = m_end;
    // The stored extent comes off before the new size is added, so the unsigned sum cannot wrap.
    // With m_end 200, 52 bytes stored and kept, and 32 waiting, the result is 200 - 52 + 52 + 32 =
    // 232.
    for (const PendingAppend& waiting : m_pending)
        bytes = bytes - StoredExtent(waiting.slot) + waiting.kept + waiting.elements.size();
    return bytes;
}

// Settles the slot before reading its offsets, which settling can change. The view points into the
// state's file, so it must not be kept across a set or a settled append, in this slot or another.
std::string_view DynamicState::SlotBytes(int slot) const
{
    CheckSlot(slot);
    SettleSlot(slot);
    const uint64_t end = slot < kLastSlot ? m_offsets[slot + 1] : m_end;
    const uint64_t start = m_offsets[slot];
    if (end <= start)
        return {};
    return std::string_view(m_file->GetPointerConst() + start, end - start);
}

void DynamicState::Write(SB::FileHandle& file) const
{
    // The header describes the bytes that follow it, so waiting elements must be in place first.
    // It is 30 words of 8 bytes, 240 in all: the slot count, 28 offsets and the length.
    Settle();
    std::array<uint64_t, 2 + kSlotCount> header{};
    header[0] = kSlotCount;
    std::copy(m_offsets.begin(), m_offsets.end(), header.begin() + 1);
    header[1 + kSlotCount] = m_end;
    file.Write(reinterpret_cast<const char*>(header.data()), sizeof header);
    if (m_end > 0)
        file.Write(m_file->GetPointerConst(), m_end);
}

bool DynamicState::Read(const SB::FileHandle& file)
{
    // Elements still waiting belong to the old vectors; left queued, they would later be written
    // into the state read here.
    Settle();
    CheckedReader reader(file);
    uint64_t slotCount = 0;
    if (!reader.Read(slotCount)) {
        Print(LOG_ERROR, "World state: the dynamic state is cut short before its slot count");
        return false;
    }
    if (slotCount > kKnownSlotCount) {
        Print(LOG_ERROR, "Cannot read this WorldState, which is from a newer version of Lumivox");
        return false;
    }
    Offsets offsets{};
    uint64_t length = 0;
    bool whole = true;
    for (uint64_t i = 0; i < slotCount && whole; ++i)
        whole = reader.Read(offsets[i]);
    whole = whole && reader.Read(length);
    if (!whole || length > reader.Remaining()) {
        Print(LOG_ERROR, "World state: the dynamic state is cut short (%zu bytes left of a state of %llu)",
              reader.Remaining(), static_cast<unsigned long long>(length));
        return false;
    }
    for (uint64_t i = slotCount; i < kKnownSlotCount; ++i)
        offsets[i] = slotCount > 0 ? offsets[slotCount - 1] : 0;
    // Only the layout is checked here, not the values: starts that never decrease and stay within
    // the length let a slot's extent be a plain difference.
    for (int slot = 0; slot < kSlotCount; ++slot) {
        const bool decreases = slot > 0 && offsets[slot] < offsets[slot - 1];
        if (decreases || offsets[slot] > length) {
            Print(LOG_ERROR, "World state: the dynamic state's slot %d lies at offset %llu, %s; the state is refused",
                  slot, static_cast<unsigned long long>(offsets[slot]),
                  decreases ? "before the slot ahead of it" : "past its bytes");
            return false;
        }
    }

    if (slotCount == 0) {
        // No slot names any of the bytes: nothing of them can be placed.
        reader.Skip(static_cast<size_t>(length));
        *this = DynamicState();
        return true;
    }

    const size_t bytes = static_cast<size_t>(length);
    const size_t newSize = std::max(bytes, m_file->GetSize());
    if (!GrowTo(newSize))
        return false;
    if (bytes > 0 && !reader.ReadBytes(m_file->GetPointer(), bytes)) {
        Print(LOG_ERROR, "World state: the dynamic state's bytes could not be read");
        return false;
    }
    // The new layout is adopted only once its bytes are in the file.
    m_offsets = offsets;
    m_end = length;
    return true;
}

} // namespace StateSync
