// What peers and stored states hand the world state: a stream of state
// update records applied one after another, a serialised dynamic state, and
// a stored world state in the versioned encoding. The first byte picks the
// reader (and for records whether global updates are diverted); the rest is
// its input. A refused record or state must leave the target's bytes as they
// were: anything else is a finding.
#include "FuzzTarget.h"

#include "statesync/StateProcessorRegister.h"
#include "statesync/WorldState.h"

#include "foundation/MemoryFile.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string BytesOf(const StateSync::WorldState& state)
{
    std::string bytes(state.GlobalBlock(), state.GlobalBlockFile().GetSize());
    bytes.append(state.AudioBlock(), state.AudioBlockFile().GetSize());
    bytes.append(state.Dynamic().Data(), state.Dynamic().Size());
    for (int slot = 0; slot < StateSync::DynamicState::kSlotCount; ++slot) {
        const uint64_t offset = state.Dynamic().Offset(slot);
        bytes.append(reinterpret_cast<const char*>(&offset), sizeof offset);
    }
    bytes += state.SupplementalImageName();
    return bytes;
}

// Every slot through its typed reader, as the managers read them.
void ReadEverySlot(const StateSync::WorldState& state)
{
    using StateSync::DynamicState;
    const DynamicState& dynamic = state.Dynamic();
    for (int slot = 0; slot < DynamicState::kSlotCount; ++slot) {
        switch (DynamicState::SlotKind(slot)) {
        case StateSync::ValueKind::String: {
            std::string value;
            dynamic.GetSlot(slot, value);
            break;
        }
        case StateSync::ValueKind::StringVector: {
            std::vector<std::string> value;
            dynamic.GetSlot(slot, value);
            break;
        }
        case StateSync::ValueKind::DrawingNodes: {
            std::vector<StateSync::DrawingNode> nodes;
            dynamic.GetDrawingNodes(nodes);
            break;
        }
        default:
            break;
        }
    }
}

void Check(bool holds)
{
    if (!holds)
        std::abort();
}

} // namespace

LUMIVOX_FUZZ_TARGET(world_state)
{
    if (size < 1)
        return 0;
    std::vector<char> copy(data + 1, data + size);
    SB::FileHandle input(new SB::MemoryFileNoCopy(copy.data(), copy.size()), "input");
    StateSync::WorldState state;
    state.Reset();
    switch (data[0] % 3) {
    case 0: {
        const bool divertGlobal = (data[0] & 0x80) != 0;
        std::string before = BytesOf(state);
        while (input.Tell() < input.GetSize()) {
            if (!StateSync::StateProcessorRegister::ProcessState(&state, input, divertGlobal)) {
                Check(BytesOf(state) == before);
                break;
            }
            before = BytesOf(state);
        }
        break;
    }
    case 1: {
        const std::string before = BytesOf(state);
        if (!state.Dynamic().Read(input))
            Check(BytesOf(state) == before);
        break;
    }
    default: {
        const std::string before = BytesOf(state);
        if (!state.ReadVersioned(input))
            Check(BytesOf(state) == before);
        break;
    }
    }
    ReadEverySlot(state);
    return 0;
}
