// StateSync::WorldStateBuffer: the dynamic part of a shared world state, a
// fixed number of slots each holding the binary encoding (Serialisation.h)
// of one replicated value, such as an annotation list. A slot that was never
// written, or was written from an empty encoding, is empty.
//
// Slots hold values that other users of a session wrote: a reader checks a
// slot's bytes before trusting a count in them (SlotBytes), or reads with
// GetSlot, whose element counts the serialisation checks against the bytes.
//
// Ownership: a plain value, held by the world state of the multiplayer
// client. Thread safety: none; the application thread only.
#pragma once

#include "foundation/FileHandle.h"
#include "foundation/MemoryFile.h"
#include "foundation/Serialisation.h"

#include <array>
#include <string>
#include <string_view>

namespace StateSync {

class WorldStateBuffer {
public:
    static constexpr int kSlotCount = 28;
    // The tool names of every user's left and right hand (a vector of
    // strings indexed by client slot).
    static constexpr int kLeftToolNamesSlot = 4;
    static constexpr int kRightToolNamesSlot = 5;
    // The slots of the annotation lists.
    static constexpr int kCountingPointsSlot = 7;
    static constexpr int kCountingPointColorMapSlot = 8;
    static constexpr int kArrowDecorationsSlot = 9;
    static constexpr int kBoxDecorationsSlot = 10;
    static constexpr int kAngleMeasurementsSlot = 14;
    static constexpr int kLengthMeasurementsSlot = 15;
    static constexpr int kMultiTrackingSeriesSlot = 25;

    // Replaces slot n with the encoding of `value`. n must be a slot.
    template <typename T>
    void SetSlot(int n, const T& value);
    // Replaces slot n with bytes as they are.
    void SetSlotBytes(int n, std::string bytes);
    // The bytes of slot n; empty for a slot out of range.
    std::string_view SlotBytes(int n) const;
    bool IsSlotEmpty(int n) const { return SlotBytes(n).empty(); }

    // Reads slot n into `value` when the slot is not empty and returns
    // whether it did. Maps take each entry by key: entries already present
    // under other keys stay.
    template <typename T>
    bool GetSlot(int n, T& value) const;

    // Empties every slot.
    void Clear();

private:
    static bool IsSlot(int n) { return n >= 0 && n < kSlotCount; }

    std::array<std::string, kSlotCount> m_slots;
};

template <typename T>
void WorldStateBuffer::SetSlot(int n, const T& value)
{
    SB::FileHandle file(new SB::MemoryFileAppenable(), SB::Path());
    SB::WriteToFile(file, value);
    SetSlotBytes(n, std::string(file.GetPointerConst(), file.GetSize()));
}

template <typename T>
bool WorldStateBuffer::GetSlot(int n, T& value) const
{
    const std::string_view bytes = SlotBytes(n);
    if (bytes.empty())
        return false;
    // The view is only read from.
    SB::FileHandle file(new SB::MemoryFileNoCopy(const_cast<char*>(bytes.data()), bytes.size()), SB::Path());
    SB::ReadFromFile(file, value);
    return true;
}

} // namespace StateSync
