/*
 * Plays the server's side of a session over one UDP socket and, if asked, one TCP connection, all
 * on the thread of the calling test. Receive notes the sender as the client and its sequence
 * number for the acknowledgements, which later headers carry back. Most builders draw on the
 * shared m_sequence and only return bytes, so a test can hold back, reorder or repeat datagrams
 * before Send. A client must have been heard or set before Send has a destination; for TCP,
 * ListenTCP comes before UseForClient and AcceptTCP, and AcceptTCP before any transfer.
 */
#include "support/FakeSessionServer.h"

#include "multiplayer/PacketFragments.h"
#include "multiplayer/bdelta.h"
#include "statesync/StateProcessorRegister.h"

#include "foundation/ConfigManager.h"
#include "foundation/MemoryFile.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace LumivoxTest {

namespace {

// Takes address and port in host order and converts them here, so that the rest of the class keeps
// both in host order.
sockaddr_in SocketAddress(uint32_t address, uint16_t port)
{
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_addr.s_addr = htonl(address);
    socketAddress.sin_port = htons(port);
    return socketAddress;
}

// Asks the socket itself, since for port 0 the system chooses the number only at bind.
uint16_t BoundPort(int handle)
{
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    getsockname(handle, reinterpret_cast<sockaddr*>(&bound), &length);
    return ntohs(bound.sin_port);
}

// Appends the value's memory as it stands, in host byte order. The type sets the width on the
// wire, which is why callers cast sizes to a 32-bit type first. T must be trivially copyable.
template <typename T>
void Append(std::string& bytes, const T& value)
{
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

} // namespace

FakeSessionServer::FakeSessionServer(uint16_t port, uint32_t address)
{
    m_udp = socket(AF_INET, SOCK_DGRAM, 0);
    if (m_udp < 0)
        return;
    const int on = 1;
    // Only a port asked for by number is shared: with SO_REUSEADDR, Linux
    // may give a socket bound to port 0 the port another such socket holds,
    // and the two peers' datagrams then come from one address.
    if (port != 0)
        setsockopt(m_udp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Without this option the system refuses to send to a broadcast address.
    setsockopt(m_udp, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    const sockaddr_in local = SocketAddress(address, port);
    if (bind(m_udp, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        close(m_udp);
        // Marks the socket as absent, so that the destructor does not close it again and
        // ReceiveOne returns nothing at once.
        m_udp = -1;
        return;
    }
    m_port = BoundPort(m_udp);
}

FakeSessionServer::~FakeSessionServer()
{
    for (int handle : {m_udp, m_listener, m_tcp})
        if (handle >= 0)
            close(handle);
}

// Writes process-wide settings, so it has to run before the client reads them. The TCP base is set
// only for a slot above 0 and after a successful ListenTCP; otherwise the earlier setting remains.
void FakeSessionServer::UseForClient(int slot) const
{
    ConfigManager::SetIntVariable("serverUDPPort", m_port);
    if (slot > 0 && m_tcpBase != 0)
        ConfigManager::SetIntVariable("serverTCPBasePort", m_tcpBase);
}

// While an announcement is set, discoveries are answered here and never reach the caller. The wait
// then goes on for what is left of the time: a discovery after 200 of 500 ms leaves about 300.
std::optional<FakeSessionServer::Datagram> FakeSessionServer::Receive(int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        std::optional<Datagram> datagram = ReceiveOne(timeoutMs);
        if (!datagram || !m_announcement ||
            datagram->header.type != static_cast<uint8_t>(PacketType::Discovery))
            return datagram;
        // Answered as a server answers a discovery, to its sender alone.
        const std::string answer = Announcement(m_announcement->first, m_announcement->second,
                                                StateSync::StateProcessorRegister::GetProcessorHash());
        const sockaddr_in to = SocketAddress(datagram->address, datagram->port);
        sendto(m_udp, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        // The cast drops fractions, so less than one millisecond left counts as time run out.
        timeoutMs = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        if (timeoutMs <= 0)
            return std::nullopt;
    }
}

std::optional<FakeSessionServer::Datagram> FakeSessionServer::ReceiveOne(int timeoutMs)
{
    pollfd wait{m_udp, POLLIN, 0};
    if (m_udp < 0 || poll(&wait, 1, timeoutMs) <= 0)
        return std::nullopt;
    // Larger than any UDP payload, so no datagram is cut short.
    char buffer[65536];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t received = recvfrom(m_udp, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (received < 0)
        return std::nullopt;
    Datagram datagram;
    datagram.bytes.assign(buffer, static_cast<size_t>(received));
    datagram.address = ntohl(from.sin_addr.s_addr);
    datagram.port = ntohs(from.sin_port);
    // A datagram whose header can't be read is still returned, with its bytes, so that a test can
    // look at it; only its sequence number goes unrecorded.
    const bool read =
        ReadDatagramHeader(reinterpret_cast<const uint8_t*>(buffer), datagram.bytes.size(), datagram.header);
    // A discovery the server answers is no client's datagram.
    if (read && m_announcement && datagram.header.type == static_cast<uint8_t>(PacketType::Discovery))
        return datagram;
    if (read)
        m_acks.Accept(datagram.header.sequence);
    // The latest sender becomes the destination of Send, even when its header was unreadable.
    SetClient(datagram.address, datagram.port);
    return datagram;
}

// Uses up the whole timeout even if nothing more arrives, so the timeout is also the least time a
// call takes.
std::vector<FakeSessionServer::Datagram> FakeSessionServer::Drain(int timeoutMs)
{
    std::vector<Datagram> datagrams;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        if (std::optional<Datagram> datagram = Receive(static_cast<int>(left.count())))
            datagrams.push_back(std::move(*datagram));
    }
    return datagrams;
}

void FakeSessionServer::SetClient(uint32_t address, uint16_t port)
{
    m_clientAddress = address;
    m_clientPort = port;
}

// The result of sendto is ignored, so a failed send looks to the test like a lost datagram.
void FakeSessionServer::Send(const std::string& bytes) const
{
    const sockaddr_in to = SocketAddress(m_clientAddress, m_clientPort);
    sendto(m_udp, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void FakeSessionServer::Send(const std::vector<std::string>& datagrams) const
{
    for (const std::string& datagram : datagrams)
        Send(datagram);
}

// Each call uses up one sequence number, so a header that is built but not sent leaves a gap for
// the client to see. The acknowledgements are those known at the time of the call; build it after
// Receive to confirm what has just arrived.
std::string FakeSessionServer::Header(PacketType type, uint16_t groupID, uint16_t groupSize)
{
    UDPPacketHeader header;
    header.sequence = m_sequence++;
    header.ack = m_acks.Highest();
    header.ackBitfield = m_acks.Bitfield();
    header.type = static_cast<uint8_t>(type);
    header.clientSlots = m_clientSlots;
    header.groupID = groupID;
    header.groupSize = groupSize;
    // Holds the packet's prefix alone, and callers append the payload behind it.
    std::vector<char> buffer(kPacketPrefixBytes);
    ConstructPacketBody(buffer, header);
    return std::string(buffer.data(), buffer.size());
}

// Takes its sequence number from the caller and leaves m_sequence alone, so answering discoveries
// does not disturb the numbering of the session. The acknowledgement fields keep their defaults.
std::string FakeSessionServer::Announcement(const std::string& name, const std::string& code,
                                            const std::string& hash, uint32_t sequence)
{
    UDPPacketHeader header;
    header.sequence = sequence;
    header.type = static_cast<uint8_t>(PacketType::ServerAnnouncement);
    std::vector<char> buffer(kPacketPrefixBytes);
    ConstructPacketBody(buffer, header);
    std::string bytes(buffer.data(), buffer.size());
    // Each text follows its length as a signed 32-bit number, without a terminator: "abc" takes 4
    // + 3 bytes.
    for (const std::string* text : {&name, &code, &hash}) {
        Append(bytes, static_cast<int32_t>(text->size()));
        bytes += *text;
    }
    return bytes;
}

std::string FakeSessionServer::StateUpdate(const std::string& records)
{
    return Header(PacketType::StateUpdate) + records;
}

// The message is a 32-bit 400, the slot and the value's bytes, cut into fragments. The whole
// message moves m_sequence on by one, however many fragments it gives, unlike Snapshot. Its header
// is filled without acknowledgements.
std::vector<std::string> FakeSessionServer::VoiceRelay(uint32_t slot, const std::string& value)
{
    std::string message;
    Append(message, uint32_t(400));
    Append(message, slot);
    message += value;
    UDPPacketHeader header;
    header.sequence = m_sequence++;
    header.type = static_cast<uint8_t>(PacketType::StateUpdate);
    header.clientSlots = m_clientSlots;
    std::vector<std::string> datagrams;
    for (const std::vector<char>& fragment : BuildFragments(header, message, 8, false))
        datagrams.emplace_back(fragment.data(), fragment.size());
    return datagrams;
}

// Lays out slot, id and base id, then each part behind its own 32-bit size. Parts of 10 and 20
// bytes give 12 + 4 + 10 + 4 + 20 = 50 bytes before they are cut into fragments.
std::vector<std::string> FakeSessionServer::Snapshot(uint32_t slot, uint32_t id, uint32_t baseId,
                                                     const std::string& first, const std::string& second,
                                                     std::optional<uint32_t> declaredSecondSize)
{
    std::string message;
    Append(message, slot);
    Append(message, id);
    Append(message, baseId);
    Append(message, static_cast<uint32_t>(first.size()));
    message += first;
    // A declared size replaces only the number written, not the bytes that follow, so a test can
    // send a size that disagrees with the data.
    Append(message, declaredSecondSize.value_or(static_cast<uint32_t>(second.size())));
    message += second;
    UDPPacketHeader header;
    header.sequence = m_sequence;
    header.ack = m_acks.Highest();
    header.ackBitfield = m_acks.Bitfield();
    header.type = static_cast<uint8_t>(PacketType::WorldSnapshot);
    header.clientSlots = m_clientSlots;
    std::vector<std::string> datagrams;
    for (const std::vector<char>& fragment : BuildFragments(header, message, 8, true))
        datagrams.emplace_back(fragment.data(), fragment.size());
    // The counter moves by one per fragment, and their number is known only after cutting: three
    // fragments starting at 10 make 13 the next number.
    m_sequence += static_cast<uint32_t>(datagrams.size());
    return datagrams;
}

std::vector<std::string> FakeSessionServer::FullSnapshot(uint32_t slot, uint32_t id,
                                                         const StateSync::WorldState& state)
{
    // Base id 0 goes with the complete bytes of both parts, where DeltaSnapshot sends patches.
    return Snapshot(slot, id, 0, GlobalBytes(state), DynamicBytes(state));
}

// The two parts are patched separately. The base passed here must match, byte for byte, the state
// the client holds under baseId, or the patches will not rebuild the new state.
std::vector<std::string> FakeSessionServer::DeltaSnapshot(uint32_t slot, uint32_t id, uint32_t baseId,
                                                          const StateSync::WorldState& base,
                                                          const StateSync::WorldState& state)
{
    return Snapshot(slot, id, baseId, Patch(GlobalBytes(base), GlobalBytes(state)),
                    Patch(DynamicBytes(base), DynamicBytes(state)));
}

std::string FakeSessionServer::DynamicBytes(const StateSync::WorldState& state)
{
    SB::FileHandle file(new SB::MemoryFileAppenable(), SB::Path());
    state.Dynamic().Write(file);
    // The size is given explicitly because the data is binary and may contain zero bytes.
    return std::string(file.GetPointerConst(), file.GetSize());
}

std::string FakeSessionServer::GlobalBytes(const StateSync::WorldState& state)
{
    return std::string(state.GlobalBlock(), StateSync::GlobalBlock::kSize);
}

// A failure gives an empty string, which a snapshot then carries as a part of size 0. The patch
// memory comes from the library and is freed here after copying.
std::string FakeSessionServer::Patch(const std::string& from, const std::string& to)
{
    void* patch = nullptr;
    size_t size = 0;
    if (bdelta_make_patch(from.data(), from.size(), to.data(), to.size(), &patch, &size) != BDELTA_OK)
        return std::string();
    std::string bytes(static_cast<const char*>(patch), size);
    std::free(patch);
    return bytes;
}

// Returns the base port, or 0 on failure, while the listener itself sits at base plus slot. A base
// given by the caller is bound on all interfaces, a searched one on loopback only.
uint16_t FakeSessionServer::ListenTCP(int slot, uint16_t basePort)
{
    m_listener = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    // Lets a test bind a port whose earlier connections are still in the TIME_WAIT state.
    setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (basePort != 0) {
        const sockaddr_in local = SocketAddress(INADDR_ANY, static_cast<uint16_t>(basePort + slot));
        if (bind(m_listener, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
            listen(m_listener, 4) != 0)
            return 0;
        m_tcpBase = basePort;
        return m_tcpBase;
    }
    // A port above the slot, so that the base stays a port.
    for (uint16_t port = 40000; port < 60000; port = static_cast<uint16_t>(port + 7)) {
        // A failed bind leaves the socket unbound, so the same handle can try the next port, 7
        // higher. With slot 2, success at 40000 returns the base 39998.
        const sockaddr_in local = SocketAddress(kLoopbackAddress, port);
        if (bind(m_listener, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
            listen(m_listener, 4) == 0) {
            m_tcpBase = static_cast<uint16_t>(port - slot);
            return m_tcpBase;
        }
    }
    return 0;
}

// The client may connect before this call, as the system queues connections once ListenTCP has
// succeeded. The listener stays open afterwards.
bool FakeSessionServer::AcceptTCP(int timeoutMs)
{
    pollfd wait{m_listener, POLLIN, 0};
    if (m_listener < 0 || poll(&wait, 1, timeoutMs) <= 0)
        return false;
    m_tcp = accept(m_listener, nullptr, nullptr);
    return m_tcp >= 0;
}

// True only if the system took every byte in one call. MSG_NOSIGNAL turns a write to a closed
// connection into a false result instead of a signal that would end the test process.
bool FakeSessionServer::SendTCP(const std::string& bytes) const
{
    return m_tcp >= 0 && send(m_tcp, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Returns fewer bytes than asked for, possibly none, when the time runs out, the client closes or
// the connection fails, so callers must check the length.
std::string FakeSessionServer::ReceiveTCP(size_t bytes, int timeoutMs)
{
    std::string received;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[65536];
    while (m_tcp >= 0 && received.size() < bytes) {
        // Worked out anew for each read, so that data arriving in small pieces can't stretch the
        // total wait.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        pollfd ready{m_tcp, POLLIN, 0};
        if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) <= 0)
            break;
        // Never reads beyond the request; what follows stays in the socket for the next call.
        const ssize_t got = recv(m_tcp, buffer, std::min(sizeof buffer, bytes - received.size()), 0);
        if (got <= 0)
            break;
        received.append(buffer, static_cast<size_t>(got));
    }
    return received;
}

void FakeSessionServer::CloseTCP()
{
    if (m_tcp < 0)
        return;
    close(m_tcp);
    // Makes later sends fail and receives return nothing, and keeps the destructor from closing
    // the handle twice. The listener is untouched, so AcceptTCP can take a new connection.
    m_tcp = -1;
    // The client's end sees the close before the test lets it go.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

} // namespace LumivoxTest
