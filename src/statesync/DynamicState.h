// StateSync::DynamicState: the variable-size part of a world state, 28
// values (strings, vectors, maps, rasters) encoded back to back in one
// memory file, with the offset of each slot. The whole buffer is copied,
// shipped and delta-coded as one byte string; state processors and the
// annotation managers rewrite single slots.
//
// Slot i (i < 27) holds the bytes from offset[i] up to offset[i+1]; slot 27
// the bytes from offset[27] to the end of its value. The file never shrinks:
// the bytes past the end of slot 27's value carry no meaning, and they are
// neither moved nor shipped, so that a slot that shrinks and grows again
// does not grow the state by its difference each time.
//
// Appending to a vector slot costs what the element costs: the elements
// wait beside the file, in order, and join their slot (one move of the
// later slots for all of them) when that slot or the whole file is next
// read, so a burst of appends does not move the later slots once per
// element.
//
// Ownership: copying builds a new file with a copy of the bytes; assigning
// shares the other's file (the offsets are copied). Thread safety: none; the
// thread that owns the world state (a read settles waiting appends, so even
// reads are that thread's).
#pragma once

#include "statesync/DrawingNode.h"
#include "statesync/ValueEncoding.h"

#include "foundation/Assert.h"
#include "foundation/FileHandle.h"
#include "foundation/Log.h"
#include "foundation/MemoryFile.h"
#include "foundation/Serialisation.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace StateSync {

class DynamicState {
public:
    static constexpr int kSlotCount = 28;
    static constexpr int kLastSlot = kSlotCount - 1;
    // The user slots of a session: every per-user vector has this many entries.
    static constexpr int kUserCount = 32;

    // What each slot holds.
    enum Slot : int {
        OpenedProject = 0,
        AttachedProject = 1,
        ShaderUniforms = 2,
        AttachedShaderUniforms = 3,
        FirstToolNames = 4,
        SecondToolNames = 5,
        UserGeometry = 6,
        CountingPoints = 7,
        CountingPointColorMap = 8,
        ArrowDecorations = 9,
        BoxDecorations = 10,
        UserNames = 11,
        UserAffiliations = 12,
        WhiteboardStrokes = 13,
        AngleMeasurements = 14,
        LengthMeasurements = 15,
        SurfaceTagOpacities = 16,
        MaskStrokes = 17,
        TransferFunctionColors = 18,
        TransferFunctionOpacity = 19,
        IndependentMeshTransforms = 20,
        PaletteHash = 21,
        PaletteRaster = 22,
        AttachedPaletteRaster = 23,
        AttachedPaletteHash = 24,
        MultiTrackingSeries = 25,
        UserAvatarURLs = 26,
        DrawingPoints = 27,
    };

    // The value type of a slot.
    static ValueKind SlotKind(int slot);
    // Whether the slot holds one entry per user slot.
    static bool IsPerUserSlot(int slot);

    // Every slot at its default: empty strings, vectors, maps and rasters,
    // 32 empty strings in the per-user string vectors, 32 zeroed nodes.
    DynamicState();
    DynamicState(const DynamicState& other);
    DynamicState& operator=(const DynamicState& other);
    ~DynamicState() = default;

    // Replaces slot `slot` with the encoding of `value`, whose type must be
    // the slot's (a programming error otherwise, asserted). Only the bytes of
    // the later slots move.
    template <typename T>
    void SetSlot(int slot, const T& value);
    void SetSlot(int slot, const std::string& value);
    void SetSlot(int slot, const std::vector<DrawingNode>& nodes);
    // Replaces the slot with an encoding the caller has checked against the
    // slot's kind (a state processor copying a peer's value).
    void SetSlotBytes(int slot, std::string_view encoding);
    // Appends one element (FixedElementSize of the slot's kind, a
    // programming error otherwise) to the vector in `slot`, in amortised
    // time of the element. A slot whose bytes hold no whole vector restarts
    // with the element (logged). False, nothing appended, when the vector
    // already holds INT32_MAX entries.
    bool AppendElement(int slot, std::string_view element);

    // Decodes the slot into `value` as the serialisation reads (a vector
    // takes the stored count, a map adds or replaces the stored entries and
    // keeps its others) and returns true; false with `value` untouched when
    // the slot is empty, or (logged) when its bytes do not hold a whole value
    // of the slot's kind.
    template <typename T>
    bool GetSlot(int slot, T& value) const;
    // The slot's value, or T's default when GetSlot reads none.
    template <typename T>
    T GetSlotValue(int slot) const
    {
        T value{};
        GetSlot(slot, value);
        return value;
    }
    // The text of a string slot (int32 length, then the bytes) into `out`;
    // an empty slot, or one that holds no whole string, leaves `out` empty.
    void GetString(int slot, std::string& out) const;
    // Slot 27 through the node-vector reader.
    bool GetDrawingNodes(std::vector<DrawingNode>& nodes) const;

    // The slot's bytes; for slot 27 up to the end of its value.
    std::string_view SlotBytes(int slot) const;
    // Whether the slot holds no bytes at all (a refused or cleared value);
    // a default slot holds its empty value's encoding.
    bool IsSlotEmpty(int slot) const { return SlotBytes(slot).empty(); }
    uint64_t Offset(int slot) const
    {
        Settle();
        return m_offsets[static_cast<size_t>(slot)];
    }
    // The file's length, which never shrinks.
    size_t Size() const
    {
        Settle();
        return m_file->GetSize();
    }
    // The end of slot 27's value: the bytes that carry meaning.
    uint64_t End() const
    {
        Settle();
        return m_end;
    }
    const char* Data() const
    {
        Settle();
        return m_file->GetPointerConst();
    }
    // The bytes slot `slot` holds, and those all values hold (End() once
    // settled), waiting appends counted; neither settles them.
    uint64_t SlotSize(int slot) const;
    uint64_t ValueBytes() const;
    bool SharesFileWith(const DynamicState& other) const { return m_file == other.m_file; }

    // uint64 slot count (28), the 28 uint64 offsets, the uint64 length L of
    // the bytes that carry meaning (End()), then those L bytes.
    void Write(SB::FileHandle& file) const;
    // The reader of Write's form from the file's position. A slot count of
    // 29 or more is a newer build's (logged); fewer slots take the last
    // offset read; a count of 0 gives the default state (the stored bytes
    // are passed over). Refuses (logged, false, this state unchanged) offsets
    // that decrease or pass L, and an L past the bytes present; otherwise
    // writes the L bytes at the start of this state's file, whose extra
    // bytes stay past every slot, and slot 27 ends at L.
    bool Read(const SB::FileHandle& file);

private:
    using Offsets = std::array<uint64_t, kSlotCount>;
    // Elements appended to one slot that have not joined it yet.
    struct PendingAppend {
        int slot = 0;
        // The slot's entries once they have joined.
        int32_t count = 0;
        // The stored bytes that stay: the count and the entries before.
        uint64_t kept = 0;
        std::string elements;
    };

    // Puts the waiting elements into their slots (all, or those of one
    // slot): the state's value stays what it was, so a read may do it.
    // Waiting elements live beside the file, so every other slot reads and
    // resizes as stored; only a read of their slot, or of the whole file,
    // needs them in.
    void Settle() const
    {
        if (!m_pending.empty())
            const_cast<DynamicState*>(this)->SettleAppends(-1);
    }
    void SettleSlot(int slot) const
    {
        if (!m_pending.empty())
            const_cast<DynamicState*>(this)->SettleAppends(slot);
    }
    void SettleAppends(int slot);
    // The slot's extent as stored, waiting appends not counted.
    uint64_t StoredExtent(int slot) const;

    // Resizes the slot to `size` bytes, moving the later slots, and returns
    // where its encoding goes; null (logged) when the file cannot grow.
    char* MakeRoom(int slot, size_t size);
    bool GrowTo(size_t size);
    static void CheckSlot(int slot);
    static void LogBadSlot(int slot);

    Offsets m_offsets{};
    uint64_t m_end = 0; // the end of slot 27's value
    std::shared_ptr<SB::MemoryFileAppenable> m_file;
    std::vector<PendingAppend> m_pending;
};

template <typename T>
void DynamicState::SetSlot(int slot, const T& value)
{
    CheckSlot(slot);
    SB::FileHandle scratch(new SB::MemoryFileAppenable(), SB::Path());
    SB::WriteToFile(scratch, value);
    const std::string_view encoding(scratch.GetPointerConst(), scratch.GetSize());
    size_t length = 0;
    const bool matchesSlot = MeasureValue(encoding, SlotKind(slot), length) && length == encoding.size();
    VXASSERT(matchesSlot, "DynamicState::SetSlot: the value is not of slot %d's type", slot);
    if (matchesSlot)
        SetSlotBytes(slot, encoding);
}

template <typename T>
bool DynamicState::GetSlot(int slot, T& value) const
{
    CheckSlot(slot);
    const std::string_view bytes = SlotBytes(slot);
    if (bytes.empty())
        return false;
    size_t length = 0;
    if (!MeasureValue(bytes, SlotKind(slot), length) || (slot < kLastSlot && length != bytes.size())) {
        LogBadSlot(slot);
        return false;
    }
    // The bytes are only read from, and were measured whole above, so the
    // decoder meets no short read.
    SB::FileHandle view(new SB::MemoryFileNoCopy(const_cast<char*>(bytes.data()), length), SB::Path());
    SB::ReadFromFile(view, value);
    return true;
}

} // namespace StateSync

namespace SB {

// A dynamic state as a field of a stored record (a key frame): the same form
// as DynamicState::Write. A refused state is logged by the reader and leaves
// the field as it was; callers that must know use DynamicState::Read.
template <>
struct Serialiser<StateSync::DynamicState> {
    static constexpr size_t kMinEncodedSize = 8;
    static void Write(SerialisationStream& stream, const StateSync::DynamicState& value) { value.Write(stream.GetFile()); }
    static void Read(SerialisationStream& stream, StateSync::DynamicState& value) { value.Read(stream.GetFile()); }
};

} // namespace SB
