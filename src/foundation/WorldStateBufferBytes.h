// StateSync::WorldStateBuffer, the class alone: the dynamic part of a shared
// world state as slots of bytes (see foundation/WorldStateBuffer.h). Code
// that only holds a buffer or reads its bytes includes this header; code that
// writes or reads a slot as a typed value (SetSlot, GetSlot) includes
// foundation/WorldStateBuffer.h, which defines them with the serialisation.
//
// Ownership: a plain value, held by the world state of the multiplayer
// client. Thread safety: none; the application thread only.
#pragma once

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
    // The ROI mask strokes other users sent since the list was last emptied
    // (a vector of MaskStroke).
    static constexpr int kMaskStrokesSlot = 17;
    static constexpr int kMultiTrackingSeriesSlot = 25;

    // Replaces slot n with the encoding of `value`. n must be a slot.
    // Defined in foundation/WorldStateBuffer.h.
    template <typename T>
    void SetSlot(int n, const T& value);
    // Replaces slot n with bytes as they are.
    void SetSlotBytes(int n, std::string bytes);
    // The bytes of slot n; empty for a slot out of range.
    std::string_view SlotBytes(int n) const;
    bool IsSlotEmpty(int n) const { return SlotBytes(n).empty(); }

    // Reads slot n into `value` when the slot is not empty and returns
    // whether it did. Maps take each entry by key: entries already present
    // under other keys stay. Defined in foundation/WorldStateBuffer.h.
    template <typename T>
    bool GetSlot(int n, T& value) const;

    // Empties every slot.
    void Clear();

private:
    static bool IsSlot(int n) { return n >= 0 && n < kSlotCount; }

    std::array<std::string, kSlotCount> m_slots;
};

} // namespace StateSync
