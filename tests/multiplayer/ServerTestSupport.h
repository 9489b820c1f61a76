// Test support of the server suites: a MultiplayerServer on free loopback
// ports, ticked by the test with its clock in the test's hand; raw peers
// that send hand-made (and forged) datagrams and read the server's answers;
// bots that are real MultiplayerClients; the decoding of a snapshot message.
#pragma once

#include "support/FakeSessionServer.h"

#include "network/NetworkTestSupport.h"

#include "multiplayer/MultiplayerClient.h"
#include "multiplayer/MultiplayerServer.h"
#include "multiplayer/PacketFragments.h"
#include "multiplayer/UDPPacketHeader.h"

#include "statesync/DynamicState.h"
#include "statesync/WorldState.h"

#include "foundation/ConfigManager.h"
#include "foundation/MemoryFile.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace LumivoxTest::ServerTests {

template <typename T>
void Put(std::string& bytes, const T& value)
{
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

inline uint32_t U32At(const std::string& bytes, size_t offset)
{
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// Magic, header and payload.
inline std::string MakeDatagram(PacketType type, uint32_t sequence, uint32_t ack, uint32_t ackBits,
                                const std::string& payload, uint16_t groupID = 0, uint16_t groupSize = 1)
{
    UDPPacketHeader header;
    header.sequence = sequence;
    header.ack = ack;
    header.ackBitfield = ackBits;
    header.type = static_cast<uint8_t>(type);
    header.groupID = groupID;
    header.groupSize = groupSize;
    std::vector<char> buffer(kPacketPrefixBytes);
    ConstructPacketBody(buffer, header);
    return std::string(buffer.data(), buffer.size()) + payload;
}

// A peer on its own loopback port that talks to the server raw. It notes
// the sequences of what it reads (all but relays, as a client does), so
// that it can answer the server as a client would (Answer).
class RawPeer {
public:
    explicit RawPeer(uint16_t serverPort) { m_socket.SetClient(kLoopbackAddress, serverPort); }
    bool Valid() const { return m_socket.Valid(); }
    uint16_t Port() const { return m_socket.Port(); }
    uint64_t Key() const { return MultiplayerServer::ClientKey(kLoopbackAddress, Port()); }

    void Send(const std::string& datagram) { m_socket.Send(datagram); }
    // A StateUpdate with the next sequence, confirming `ack` and `bits`.
    void SendUpdate(const std::string& records, uint32_t ack = 0, uint32_t bits = 0)
    {
        Send(MakeDatagram(PacketType::StateUpdate, m_sequence++, ack, bits, records));
    }
    void SendHeartbeat(uint32_t ack = 0, uint32_t bits = 0)
    {
        Send(MakeDatagram(PacketType::Heartbeat, m_sequence++, ack, bits, std::string()));
    }
    // Its last heartbeat again, now confirming what it has read: proves the
    // peer to the server without a new sequence of its own.
    void Answer()
    {
        Send(MakeDatagram(PacketType::Heartbeat, m_sequence - 1, m_read.Highest(), m_read.Bitfield(), std::string()));
    }
    std::vector<FakeSessionServer::Datagram> Drain(int timeoutMs = 200)
    {
        std::vector<FakeSessionServer::Datagram> datagrams = m_socket.Drain(timeoutMs);
        for (const auto& datagram : datagrams)
            Note(datagram);
        return datagrams;
    }
    std::optional<FakeSessionServer::Datagram> Receive(int timeoutMs = 2000)
    {
        std::optional<FakeSessionServer::Datagram> datagram = m_socket.Receive(timeoutMs);
        if (datagram)
            Note(*datagram);
        return datagram;
    }

private:
    void Note(const FakeSessionServer::Datagram& datagram)
    {
        if (datagram.header.type != static_cast<uint8_t>(PacketType::StateUpdate))
            m_read.Accept(datagram.header.sequence);
    }

    FakeSessionServer m_socket;
    uint32_t m_sequence = 1;
    AckWindow m_read;
};

// One snapshot message put back together.
struct ReceivedSnapshot {
    uint32_t slot = 0;
    uint32_t id = 0;
    uint32_t baseId = 0;
    std::string first;
    std::string second;
    // The header of each fragment, in groupID order.
    std::vector<UDPPacketHeader> headers;
};

// The snapshot messages among `datagrams`, by snapshot id.
inline std::map<uint32_t, ReceivedSnapshot> Snapshots(const std::vector<FakeSessionServer::Datagram>& datagrams)
{
    std::map<uint32_t, std::map<uint16_t, const FakeSessionServer::Datagram*>> groups;
    for (const auto& datagram : datagrams)
        if (datagram.header.type == static_cast<uint8_t>(PacketType::WorldSnapshot))
            groups[U32At(datagram.bytes, kPacketPrefixBytes + 4)][datagram.header.groupID] = &datagram;
    std::map<uint32_t, ReceivedSnapshot> snapshots;
    for (const auto& [id, fragments] : groups) {
        const uint16_t size = fragments.begin()->second->header.groupSize;
        if (fragments.size() != size)
            continue;
        std::string message;
        ReceivedSnapshot snapshot;
        for (const auto& [groupID, datagram] : fragments) {
            message += datagram->bytes.substr(kPacketPrefixBytes + (groupID == 0 ? 0 : 8));
            snapshot.headers.push_back(datagram->header);
        }
        snapshot.slot = U32At(message, 0);
        snapshot.id = U32At(message, 4);
        snapshot.baseId = U32At(message, 8);
        const uint32_t firstSize = U32At(message, 12);
        snapshot.first = message.substr(16, firstSize);
        const uint32_t secondSize = U32At(message, 16 + firstSize);
        snapshot.second = message.substr(20 + firstSize, secondSize);
        snapshots[id] = snapshot;
    }
    return snapshots;
}

// Reads from `peer` until `count` whole snapshots have come (at most
// `limitMs`), and what came with and after them.
inline std::vector<FakeSessionServer::Datagram> ReceiveSnapshots(RawPeer& peer, size_t count = 1, int limitMs = 1000)
{
    std::vector<FakeSessionServer::Datagram> got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (Snapshots(got).size() < count && std::chrono::steady_clock::now() < end)
        if (auto datagram = peer.Receive(50))
            got.push_back(*datagram);
    // And the relays after them, so that the next tick finds room.
    while (auto datagram = peer.Receive(5))
        got.push_back(*datagram);
    return got;
}

inline StateSync::DynamicState DecodeDynamic(const std::string& bytes)
{
    StateSync::DynamicState dynamic;
    SB::FileHandle file(new SB::MemoryFileNoCopy(const_cast<char*>(bytes.data()), bytes.size()), SB::Path());
    EXPECT_TRUE(dynamic.Read(file));
    return dynamic;
}

// Whether the 32 TCP ports from `base` can be bound now (as the server
// binds them), tried quietly with plain sockets.
inline bool TCPPortsFree(uint16_t base)
{
    std::vector<int> held;
    bool free = true;
    for (int slot = 0; slot < MultiplayerServer::kSlotCount && free; ++slot) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        local.sin_port = htons(static_cast<uint16_t>(base + slot));
        free = fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
        if (fd >= 0)
            held.push_back(fd);
    }
    for (const int fd : held)
        close(fd);
    return free;
}

// Runs `server` on ports found free first, so that the search itself makes
// the server report no port it could not bind; tried again should another
// process take one in between.
inline bool StartOnFreePorts(MultiplayerServer& server, const std::string& name)
{
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> base(20000, 60000);
    for (int attempt = 0; attempt < 30; ++attempt) {
        uint16_t udpPort = 0;
        {
            FakeSessionServer probe;
            udpPort = probe.Port();
        }
        uint16_t tcpBase = 0;
        for (int tries = 0; tries < 200 && tcpBase == 0; ++tries) {
            const uint16_t candidate = static_cast<uint16_t>(base(random));
            if (TCPPortsFree(candidate))
                tcpBase = candidate;
        }
        if (tcpBase == 0)
            continue;
        server.SetPorts(udpPort, tcpBase);
        if (server.Run(name))
            return true;
        server.Stop();
    }
    return false;
}

// A server on free loopback ports, ticked by the test.
class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ConfigManager::SetIntVariable("localUDP", 0);
        m_server.SetClock([this] { return m_now; });
        m_server.SetTickThreadEnabled(false);
        ASSERT_TRUE(StartOnFreePorts(m_server, "Lab"));
    }
    void TearDown() override
    {
        m_server.Stop();
        ConfigManager::SetIntVariable("serverUDPPort", 80);
        ConfigManager::SetIntVariable("serverTCPBasePort", 27028);
    }

    // One tick, which returns once the tick's datagrams have left the
    // server: a peer's drain then finds them all however loaded the
    // machine is.
    void Tick(double seconds = 0.02)
    {
        m_server.Tick(seconds);
        m_server.WaitUntilDatagramsSent();
    }
    // Ticks once all `count` datagrams have arrived.
    void TickAfter(size_t count, double seconds = 0.02)
    {
        EXPECT_TRUE(NetworkTest::WaitFor([&] { return m_server.GetQueuedDatagramCount() >= count; }, 20000));
        Tick(seconds);
    }
    std::unique_ptr<RawPeer> Peer()
    {
        auto peer = std::make_unique<RawPeer>(m_server.GetUDPPort());
        EXPECT_TRUE(peer->Valid());
        return peer;
    }
    // A peer that has sent its first datagram, holds a slot and has
    // answered the server (so that it gets snapshots).
    std::unique_ptr<RawPeer> JoinedPeer()
    {
        auto peer = Peer();
        peer->SendHeartbeat();
        TickAfter(1);
        peer->Drain(100);
        peer->Answer();
        TickAfter(1);
        peer->Drain(100);
        return peer;
    }
    // `count` of them, each having drained what the others' joining sent it.
    std::vector<std::unique_ptr<RawPeer>> JoinedPeers(size_t count)
    {
        std::vector<std::unique_ptr<RawPeer>> peers;
        for (size_t i = 0; i < count; ++i)
            peers.push_back(JoinedPeer());
        for (auto& peer : peers)
            peer->Drain(100);
        return peers;
    }
    int SlotOf(const RawPeer& peer) const
    {
        const auto& records = m_server.GetClientRecords();
        const auto it = records.find(peer.Key());
        return it == records.end() ? -1 : it->second.slot;
    }
    // Points the clients' settings at the server.
    void UseForClients() const
    {
        ConfigManager::SetIntVariable("serverUDPPort", m_server.GetUDPPort());
        ConfigManager::SetIntVariable("serverTCPBasePort", m_server.GetTCPBasePort());
    }

    int64_t m_now = 5000;
    MultiplayerServer m_server;
};

// A bot: a real client joined to a server on loopback.
struct Bot {
    StateSync::WorldState world;
    MultiplayerClient client{&world};

    bool Join(uint16_t serverPort)
    {
        if (!client.Init())
            return false;
        client.SetServerUDPPort(serverPort);
        ServerInfo info;
        info.address = kLoopbackAddress;
        info.name = "Lab";
        client.Connect(info, "");
        return client.GetState() == MultiplayerClient::kStateConnected;
    }
};

} // namespace LumivoxTest::ServerTests
