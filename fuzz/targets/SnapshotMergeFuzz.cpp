// What a server hands a joined client: snapshot datagrams (whole or as
// fragments, full or patched against an earlier snapshot), state updates
// and side-channel chunks, merged into the client's world state. The input
// is a run of packets, each one byte of kind (bit 0: a TCP chunk rather
// than a datagram; bit 1: a frame ends after it), a 16-bit little-endian
// length and its bytes; every datagram comes from the server's address and
// port. The client must come through whatever the server sends, with its
// fragment memory within its bound.
#include "FuzzTarget.h"

#include "multiplayer/MultiplayerClient.h"
#include "multiplayer/ServerInfo.h"

#include "statesync/WorldState.h"

#include <cstdlib>

namespace {

constexpr uint32_t kServerAddress = 0x7f000001;
constexpr uint16_t kServerPort = 27000;

} // namespace

LUMIVOX_FUZZ_TARGET(snapshot_merge)
{
    StateSync::WorldState world;
    MultiplayerClient client(&world);
    client.SetClock([] { return int64_t(1000); });
    ServerInfo server;
    server.address = kServerAddress;
    server.name = "fuzz";
    client.Connect(server, std::string());
    client.SetServerUDPPort(kServerPort);

    size_t position = 0;
    while (position + 3 <= size) {
        const uint8_t kind = data[position];
        const size_t length = std::min<size_t>(data[position + 1] | (data[position + 2] << 8), size - position - 3);
        const uint8_t* bytes = data + position + 3;
        position += 3 + length;
        if (length == 0 || length > UINT16_MAX)
            continue;
        Network::Packet packet(bytes, static_cast<uint16_t>(length));
        packet.SetAddress(kServerPort, kServerAddress);
        if (kind & 1)
            client.ReceiveChunk(packet);
        else
            client.ReceiveDatagram(packet);
        LUMIVOX_FUZZ_CHECK(client.GetHeldFragmentBytes() <= MultiplayerClient::kMergeBufferBytes);
        if (kind & 2)
            client.Update(0.0f);
    }
    client.Update(0.0f);
    LUMIVOX_FUZZ_CHECK(world.HasBlocks());
    return 0;
}
