// Seeds of the session's wire formats, made by the engine's own writers:
// datagrams cut into fragments as senders cut them, TCP messages with their
// heads, delta patches between world states, and the snapshots a server
// sends a client (whole, then patched against the first), with a state
// update and a side-channel message beside them.
#include "MakeFuzzSeeds.h"

#include "multiplayer/PacketFragments.h"
#include "multiplayer/UDPPacketHeader.h"
#include "multiplayer/bdelta.h"

#include "network/TCPMessageReassembler.h"

#include "statesync/DynamicState.h"
#include "statesync/WorldState.h"

#include "foundation/FileHandle.h"
#include "foundation/MemoryFile.h"

#include <algorithm>
#include <cstdlib>
#include <tuple>
#include <string>
#include <vector>

namespace FuzzSeeds {

namespace {

void AppendU32(std::string& bytes, uint32_t value)
{
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void AppendLength(Bytes& bytes, size_t length)
{
    bytes.push_back(static_cast<uint8_t>(length & 0xff));
    bytes.push_back(static_cast<uint8_t>(length >> 8));
}

// The datagrams as the datagram target reads them: a length, then the bytes.
Bytes DatagramRun(uint8_t first, const std::vector<std::vector<char>>& datagrams)
{
    Bytes bytes{first};
    for (const std::vector<char>& datagram : datagrams) {
        AppendLength(bytes, datagram.size());
        bytes.insert(bytes.end(), datagram.begin(), datagram.end());
    }
    return bytes;
}

// As the snapshot target reads them: a kind, a length, then the bytes.
void AppendPacket(Bytes& bytes, uint8_t kind, const std::string& packet)
{
    bytes.push_back(kind);
    AppendLength(bytes, packet.size());
    bytes.insert(bytes.end(), packet.begin(), packet.end());
}

std::string Patch(const std::string& from, const std::string& to)
{
    void* made = nullptr;
    size_t size = 0;
    if (bdelta_make_patch(from.data(), from.size(), to.data(), to.size(), &made, &size) != BDELTA_OK)
        return std::string();
    std::string patch(static_cast<const char*>(made), size);
    std::free(made);
    return patch;
}

std::string GlobalOf(const StateSync::WorldState& state)
{
    return std::string(state.GlobalBlock(), state.GlobalBlockFile().GetSize());
}

std::string DynamicOf(const StateSync::WorldState& state)
{
    SB::FileHandle file(new SB::MemoryFileAppenable(), "dynamic");
    state.Dynamic().Write(file);
    return std::string(file.GetPointerConst(), file.GetSize());
}

// A snapshot message as a server sends it to `slot`.
std::string SnapshotMessage(uint32_t slot, uint32_t id, uint32_t baseId, const std::string& global,
                            const std::string& dynamic)
{
    std::string message;
    AppendU32(message, slot);
    AppendU32(message, id);
    AppendU32(message, baseId);
    AppendU32(message, static_cast<uint32_t>(global.size()));
    message += global;
    AppendU32(message, static_cast<uint32_t>(dynamic.size()));
    message += dynamic;
    return message;
}

std::string Text(const std::vector<char>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

void WriteSessionSeeds(Output& out)
{
    UDPPacketHeader header;
    header.sequence = 7;
    header.ack = 3;
    header.ackBitfield = 0x5;
    header.type = static_cast<uint8_t>(PacketType::StateUpdate);
    header.clientSlots = 0x6;

    // Datagrams: one whole, and messages cut with each prefix.
    std::string message(3000, '\0');
    for (size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<char>(i * 7);
    AppendU32(message, 0); // the message starts with its state id
    message.replace(0, 4, std::string("\xf6\x01\x00\x00", 4));
    out.Seed("datagram", "single", DatagramRun(0, BuildFragments(header, message.substr(0, 200), 4, false)));
    out.Seed("datagram", "state_record_fragments", DatagramRun(0, BuildFragments(header, message, 4, false)));
    out.Seed("datagram", "voice_fragments", DatagramRun(1, BuildFragments(header, message, 8, false)));
    {
        std::vector<std::vector<char>> reversed = BuildFragments(header, message, 8, true);
        std::reverse(reversed.begin(), reversed.end());
        out.Seed("datagram", "snapshot_fragments_reversed", DatagramRun(1, reversed));
    }

    // TCP: two messages, a keep-alive between, in 1-byte and 64-byte chunks.
    {
        std::string stream;
        for (const std::string& body : {std::string("\xbc\x02\x00\x00shot.png", 12), message.substr(0, 900)}) {
            uint8_t head[Network::kTCPHeaderBytes];
            Network::WriteTCPHeader(body.size(), head);
            stream.append(reinterpret_cast<const char*>(head), sizeof head);
            stream += body;
            stream.append(Network::kTCPHeaderBytes, '\0');
        }
        for (uint8_t first : {uint8_t(0), uint8_t(31), uint8_t(0x80 | 100)}) {
            Bytes bytes{first};
            bytes.insert(bytes.end(), stream.begin(), stream.end());
            out.Seed("tcp_reassembly", "messages_" + std::to_string(first), bytes);
        }
    }

    // World states: a reset one and one a session has changed.
    StateSync::WorldState before;
    before.Reset();
    StateSync::WorldState after;
    after.Reset();
    after.Dynamic().SetSlot(StateSync::DynamicState::OpenedProject, std::string("brain"));
    after.Dynamic().SetSlot(StateSync::DynamicState::UserNames, std::vector<std::string>{"ana", "ben"});
    std::string afterGlobal = GlobalOf(after);
    for (size_t i = 64; i < 128 && i < afterGlobal.size(); ++i)
        afterGlobal[i] = static_cast<char>(i);
    const std::string beforeGlobal = GlobalOf(before);
    const std::string beforeDynamic = DynamicOf(before);
    const std::string afterDynamic = DynamicOf(after);

    // Patches: of the dynamic state, and of a short text (a patch of each
    // marker).
    for (const auto& [name, from, to] :
         {std::tuple<std::string, std::string, std::string>{"dynamic", beforeDynamic, afterDynamic},
          {"text", "the quick brown fox jumps", "the quick red fox jumps over"}, {"empty", "", "new"}}) {
        Bytes bytes;
        AppendLength(bytes, from.size());
        bytes.insert(bytes.end(), from.begin(), from.end());
        const std::string patch = Patch(from, to);
        bytes.insert(bytes.end(), patch.begin(), patch.end());
        out.Seed("bdelta_patch", name, bytes);
    }

    // Snapshots: a whole one, then one patched against it, then a state
    // update of two records and a side-channel message, each frame ended.
    {
        UDPPacketHeader snapshot;
        snapshot.sequence = 1;
        snapshot.type = static_cast<uint8_t>(PacketType::WorldSnapshot);
        snapshot.clientSlots = 0x2;
        Bytes bytes;
        for (const std::vector<char>& datagram :
             BuildFragments(snapshot, SnapshotMessage(1, 5, 0, beforeGlobal, beforeDynamic), 8, true))
            AppendPacket(bytes, 2, Text(datagram));
        snapshot.sequence = 40;
        for (const std::vector<char>& datagram :
             BuildFragments(snapshot,
                            SnapshotMessage(1, 6, 5, Patch(beforeGlobal, afterGlobal), Patch(beforeDynamic, afterDynamic)),
                            8, true))
            AppendPacket(bytes, 0, Text(datagram));
        std::string records;
        AppendU32(records, 225);
        AppendU32(records, 3);
        AppendU32(records, 228);
        AppendU32(records, 4);
        records.push_back(1);
        UDPPacketHeader update = header;
        update.sequence = 50;
        for (const std::vector<char>& datagram : BuildFragments(update, records, 4, false))
            AppendPacket(bytes, 2, Text(datagram));
        uint8_t head[Network::kTCPHeaderBytes];
        const std::string body = std::string("\xbc\x02\x00\x00", 4) + "shot.png";
        Network::WriteTCPHeader(body.size(), head);
        AppendPacket(bytes, 1, std::string(reinterpret_cast<const char*>(head), sizeof head) + body);
        out.Seed("snapshot_merge", "whole_then_patched", bytes);
    }
}

} // namespace FuzzSeeds
