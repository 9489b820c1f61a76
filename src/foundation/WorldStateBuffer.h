// StateSync::WorldStateBuffer: the dynamic part of a shared world state, a
// fixed number of slots each holding the binary encoding (Serialisation.h)
// of one replicated value, such as an annotation list. A slot that was never
// written, or was written from an empty encoding, is empty.
//
// Slots hold values that other users of a session wrote: a reader checks a
// slot's bytes before trusting a count in them (SlotBytes), or reads with
// GetSlot, whose element counts the serialisation checks against the bytes.
//
// The class itself is declared in foundation/WorldStateBufferBytes.h, which
// holders of a buffer include; this header adds the typed slot access.
//
// Ownership: a plain value, held by the world state of the multiplayer
// client. Thread safety: none; the application thread only.
#pragma once

#include "foundation/WorldStateBufferBytes.h"

#include "foundation/FileHandle.h"
#include "foundation/MemoryFile.h"
#include "foundation/Serialisation.h"

#include <string>
#include <string_view>

namespace StateSync {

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
