// Test double: a scripted session server on plain POSIX sockets. It binds a
// UDP port (the system's choice unless given), remembers the client that
// last sent it a datagram, builds the server's datagrams with the client's
// own format (ConstructPacketBody) and its snapshots as the delta coder's
// patches, and sends whatever the test scripts, forged bytes included. A
// TCP listener plays the side channel of one slot.
//
// The client finds it through the settings "serverUDPPort" and
// "serverTCPBasePort" (UseForClient). Every wait is bounded.
//
// Ownership: the test's. Thread safety: one thread at a time (a test runs
// it on its own thread, or in a child process).
#pragma once

#include "multiplayer/UDPPacketHeader.h"

#include "statesync/WorldState.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace LumivoxTest {

constexpr uint32_t kLoopbackAddress = 0x7F000001; // 127.0.0.1

class FakeSessionServer {
public:
    struct Datagram {
        std::string bytes;
        UDPPacketHeader header;
        uint32_t address = 0;
        uint16_t port = 0;
    };

    // Binds `port` on `address` (host order); port 0 lets the system choose.
    explicit FakeSessionServer(uint16_t port = 0, uint32_t address = kLoopbackAddress);
    ~FakeSessionServer();
    FakeSessionServer(const FakeSessionServer&) = delete;
    FakeSessionServer& operator=(const FakeSessionServer&) = delete;

    bool Valid() const { return m_udp >= 0; }
    uint16_t Port() const { return m_port; }
    // Points the client's settings at this server; `slot` names the slot
    // whose TCP port ListenTCP opened (0: no side channel).
    void UseForClient(int slot = 0) const;

    // The next datagram from anyone, within `timeoutMs`; its sender becomes
    // the client that Send answers. Datagrams with the magic are
    // acknowledged in the server's window.
    std::optional<Datagram> Receive(int timeoutMs);
    // Every datagram that arrives within `timeoutMs`.
    std::vector<Datagram> Drain(int timeoutMs);
    bool HasClient() const { return m_clientPort != 0; }
    // From now on a Discovery is answered with an announcement of `name` and
    // `code` (and the processor hash of this build) to its sender, inside
    // Receive and Drain, which then go on waiting: the discovery neither
    // counts as a datagram nor makes its sender the client.
    void Announce(const std::string& name, const std::string& code) { m_announcement.emplace(name, code); }
    void SetClient(uint32_t address, uint16_t port);
    void Send(const std::string& bytes) const;
    void Send(const std::vector<std::string>& datagrams) const;

    // --- Datagrams of the server ---
    // Magic and header, with the server's next sequence (unless given) and
    // its acknowledgement of what it received.
    std::string Header(PacketType type, uint16_t groupID = 0, uint16_t groupSize = 1);
    std::string Heartbeat() { return Header(PacketType::Heartbeat); }
    static std::string Announcement(const std::string& name, const std::string& code, const std::string& hash,
                                    uint32_t sequence = 0);
    // A StateUpdate holding `records` (not fragmented).
    std::string StateUpdate(const std::string& records);
    // A voice relay (id 400) of `slot`, fragmented as the server does.
    std::vector<std::string> VoiceRelay(uint32_t slot, const std::string& value);
    // A snapshot message cut into datagrams, each fragment with its own
    // sequence: `first` and `second` are the global block and the serialised
    // dynamic state (full, base 0) or their patches. `declaredSecondSize`,
    // when given, is written as the second part's length instead of its
    // true size (a forged message).
    std::vector<std::string> Snapshot(uint32_t slot, uint32_t id, uint32_t baseId, const std::string& first,
                                      const std::string& second,
                                      std::optional<uint32_t> declaredSecondSize = std::nullopt);
    std::vector<std::string> FullSnapshot(uint32_t slot, uint32_t id, const StateSync::WorldState& state);
    // Patches from `base` to `state`.
    std::vector<std::string> DeltaSnapshot(uint32_t slot, uint32_t id, uint32_t baseId,
                                           const StateSync::WorldState& base, const StateSync::WorldState& state);

    void SetClientSlots(uint32_t slots) { m_clientSlots = slots; }
    uint32_t NextSequence() const { return m_sequence; }

    // --- The TCP side channel ---
    // Listens for `slot` on basePort + slot, or with basePort 0 on a free
    // port; returns the base port the client must add its slot to (0 when
    // no port could be had).
    uint16_t ListenTCP(int slot, uint16_t basePort = 0);
    uint16_t TCPBasePort() const { return m_tcpBase; }
    bool AcceptTCP(int timeoutMs);
    bool SendTCP(const std::string& bytes) const;
    // What the client sent on the side channel: up to `bytes` bytes, read
    // until they are all there or `timeoutMs` has passed.
    std::string ReceiveTCP(size_t bytes, int timeoutMs);
    // Closes the side channel from this end first, so that the client's
    // local port (27017 to 27027) is free again at once rather than after
    // the system's TIME_WAIT.
    void CloseTCP();

    // The serialised dynamic state and the global block of a state.
    static std::string DynamicBytes(const StateSync::WorldState& state);
    static std::string GlobalBytes(const StateSync::WorldState& state);
    // A patch turning `from` into `to`.
    static std::string Patch(const std::string& from, const std::string& to);

private:
    std::optional<Datagram> ReceiveOne(int timeoutMs);

    std::optional<std::pair<std::string, std::string>> m_announcement;
    int m_udp = -1;
    int m_listener = -1;
    int m_tcp = -1;
    uint16_t m_port = 0;
    uint16_t m_tcpBase = 0;
    uint32_t m_clientAddress = 0;
    uint16_t m_clientPort = 0;
    uint32_t m_sequence = 0;
    uint32_t m_clientSlots = 0;
    AckWindow m_acks;
};

} // namespace LumivoxTest
