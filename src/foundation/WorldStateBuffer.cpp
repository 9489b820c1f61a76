/*
 * Byte-level slot access, where an index out of range writes nothing and reads as empty. A
 * returned view points into the slot itself, so writing or clearing that slot invalidates it.
 */
#include "foundation/WorldStateBuffer.h"

#include "foundation/Assert.h"

#include <utility>

namespace StateSync {

void WorldStateBuffer::SetSlotBytes(int n, std::string bytes)
{
    VXASSERT(IsSlot(n), "WorldStateBuffer::SetSlotBytes: no slot %d", n);
    if (IsSlot(n))
        m_slots[static_cast<size_t>(n)] = std::move(bytes);
}

std::string_view WorldStateBuffer::SlotBytes(int n) const
{
    return IsSlot(n) ? std::string_view(m_slots[static_cast<size_t>(n)]) : std::string_view();
}

void WorldStateBuffer::Clear()
{
    for (std::string& slot : m_slots)
        slot.clear();
}

} // namespace StateSync
