// MultiplayerClient: its lifecycle, discovery, joining and leaving.
#include "multiplayer/MultiplayerClient.h"

#include "network/NetworkSettings.h"
#include "network/TCPPacketManager.h"
#include "network/UDPPacketManager.h"

#include "statesync/CheckedReader.h"
#include "statesync/StateProcessorRegister.h"

#include "foundation/ConfigManager.h"
#include "foundation/Log.h"
#include "foundation/MemoryFile.h"

#include <ctime>

namespace {

// SendDiscovery compares against this value to decide whether the packet needs its broadcast flag,
// so both kinds of discovery can share one method.
constexpr uint32_t kBroadcastAddress = 0xFFFFFFFFu;

// A port setting, or `fallback` when it is out of range.
uint16_t PortSetting(const char* name, uint16_t fallback)
{
    // The range is checked on the full int before the cast. A setting of 70000 yields the
    // fallback, where a bare cast would wrap it to port 4464.
    const int value = ConfigManager::GetIntVariable(name);
    return (value > 0 && value <= 65535) ? static_cast<uint16_t>(value) : fallback;
}

} // namespace

MultiplayerClient::MultiplayerClient(StateSync::WorldState* world)
    : m_world(world),
      m_tcpReassembler([this](const uint8_t* body, size_t size) {
          // The callback captures this, so the client has to stay at one address for as long as
          // the reassembler can deliver a message.
          ApplyRecords(reinterpret_cast<const char*>(body), size);
      })
{
    VXASSERT(world != nullptr, "MultiplayerClient::MultiplayerClient: no world state");
    // A null world is replaced by one the client owns, so m_world can be dereferenced from here
    // on, starting with the Reset below.
    if (!m_world) {
        m_ownWorld = std::make_unique<StateSync::WorldState>();
        m_world = m_ownWorld.get();
    }
    m_world->Reset();
}

// Members are initialised in the order of their declaration, so m_ownWorld has to be declared
// ahead of m_world for get() to return the new object.
MultiplayerClient::MultiplayerClient()
    : m_ownWorld(std::make_unique<StateSync::WorldState>()),
      m_world(m_ownWorld.get()),
      m_tcpReassembler([this](const uint8_t* body, size_t size) {
          ApplyRecords(reinterpret_cast<const char*>(body), size);
      })
{
    m_world->Reset();
}

MultiplayerClient::~MultiplayerClient()
{
    m_udp.reset();
}

int64_t MultiplayerClient::Now() const
{
    // Whole seconds, from the injected clock when one is set and from the system clock otherwise.
    return m_clock ? m_clock() : static_cast<int64_t>(std::time(nullptr));
}

bool MultiplayerClient::Init()
{
    // A set m_udp marks the client as initialised, so a second call changes nothing and keeps the
    // session's state.
    if (m_udp)
        return true;
    const int localPort = ConfigManager::GetIntVariable("localUDP");
    if (localPort < 0 || localPort > 65535) {
        Print(LOG_ERROR, "C: The setting localUDP (%d) is not a port", localPort);
        return false;
    }
    const Network::NetworkSettings settings = Network::NetworkSettings::Read();
    auto udp = std::make_shared<Network::UDPPacketManager>(static_cast<uint16_t>(localPort));
    settings.ApplyTo(*udp);
    udp->Start();
    // Only a configured port has to open. With localUDP at 0 no particular port is asked for, and
    // the check is passed over.
    if (localPort != 0 && !udp->IsReceiving()) {
        Print(LOG_ERROR, "C: Cannot open UDP port %d for the multiplayer client", localPort);
        return false;
    }
    // The member is set only once the port has passed its check. A failed Init therefore leaves
    // m_udp null, and the next call tries again.
    m_udp = std::move(udp);
    m_serverUDPPort = PortSetting("serverUDPPort", 80);
    m_serverTCPBasePort = PortSetting("serverTCPBasePort", 27028);

    m_datagramBuffer.assign(kMaxDatagramBytes, 0);
    m_mergeBuffer.assign(kMergeBufferBytes, 0);
    m_snapshotFragments.clear();
    m_pending.clear();
    m_unacknowledged.clear();
    m_updateLength = 0;
    m_tcp = std::make_shared<Network::TCPPacketManager>(kTCPLocalFirstPort, kTCPLocalLastPort);
    settings.ApplyTo(*m_tcp);
    m_tcpReassembler.Reset();
    settings.ApplyTo(m_tcpReassembler);
    m_acks.Clear();
    m_updateFragments.clear();
    m_history.clear();
    m_state = kStateReady;
    m_current = Snapshot();
    m_snapshotId = 0;
    // -1 means that no slot has been assigned yet. AssignSlot fills it in, and Disconnect puts it
    // back.
    m_userId = -1;
    m_time = 0.0;
    m_world->Reset();
    StateSync::StateProcessorRegister::ResumeWarnings();
    return true;
}

void MultiplayerClient::Deinit()
{
    // Clearing m_udp is also what lets a later Init build everything again.
    m_udp.reset();
    m_tcp.reset();
}

uint16_t MultiplayerClient::GetLocalUDPPort() const
{
    return m_udp ? m_udp->GetLocalPort() : 0;
}

size_t MultiplayerClient::GetQueuedDatagramCount() const
{
    return m_udp ? m_udp->GetReceivedCount() : 0;
}

void MultiplayerClient::WaitUntilDatagramsSent()
{
    if (m_udp)
        m_udp->WaitUntilSent();
}

size_t MultiplayerClient::GetQueuedChunkCount() const
{
    return m_tcp ? m_tcp->GetReceivedCount() : 0;
}

void MultiplayerClient::DiscoverLocalServers()
{
    if (!m_udp)
        return;
    // The list starts empty for each broadcast, so servers that no longer answer drop out of it.
    // AskServer keeps the list and lets an answer add to it.
    m_localServers.clear();
    SendDiscovery(kBroadcastAddress);
}

void MultiplayerClient::AskServer(uint32_t address)
{
    if (m_udp)
        SendDiscovery(address);
}

void MultiplayerClient::SendDiscovery(uint32_t address)
{
    // A discovery is the bare prefix with no payload: its type in the header says all the server
    // needs.
    std::vector<char> discovery(kPacketPrefixBytes);
    ConstructPacketBody(discovery, NewUDPPacketHeader(PacketType::Discovery));
    Network::Packet packet(discovery.data(), static_cast<uint16_t>(discovery.size()));
    packet.SetAddress(m_serverUDPPort, address);
    if (address == kBroadcastAddress)
        packet.SetBroadcast();
    m_udp->PushPacket(packet);
}

std::vector<ServerInfo> MultiplayerClient::GetLocalServerList() const
{
    std::vector<ServerInfo> servers;
    servers.reserve(m_localServers.size());
    for (const auto& [address, server] : m_localServers)
        servers.push_back(server);
    return servers;
}

void MultiplayerClient::Connect(const ServerInfo& server, const std::string& accessCode)
{
    m_menusDirty = {true, true};
    m_isMuted = true;
    // The comparison uses the code from the server's announcement, where an empty one admits any
    // input. On a mismatch m_server and m_state keep their values.
    if (!server.accessCode.empty() && server.accessCode != accessCode) {
        Print(LOG_INFO, "%lu", static_cast<unsigned long>(server.address));
        return;
    }
    m_server = server;
    m_state = kStateConnected;
    // Silence is counted from the moment of joining. Without this the time of an earlier session
    // could make the new one look lost at once.
    m_lastHeard = Now();
    m_nextSequence = 0;
    // Acknowledgements belong to one server's sequence numbers, so those received in an earlier
    // session must not be reported to this server.
    m_acks.Clear();
    Print(LOG_INFO, "%lu", static_cast<unsigned long>(server.address));
}

void MultiplayerClient::Disconnect()
{
    m_server = ServerInfo();
    m_state = kStateIdle;
    m_userId = -1;
    if (m_udp)
        m_udp->Close();
    if (m_tcp)
        m_tcp->Disconnect();
    m_menusDirty = {true, true};
    m_isMuted = false;
}

void MultiplayerClient::TimeOut()
{
    // Both texts are copied first, because Disconnect replaces m_server with an empty one and the
    // log line at the end still needs them.
    const std::string name = m_server.name;
    const std::string address = ip2str(m_server.address);
    Disconnect();
    Deinit();
    Print(LOG_INFO, "C: Lost connection with %s (%s)", name.c_str(), address.c_str());
}

void MultiplayerClient::AssignSlot(int slot)
{
    if (m_tcp) {
        // The server listens on one TCP port per slot, counted up from the base: with base 27028,
        // slot 3 connects to 27031.
        const uint16_t port = static_cast<uint16_t>(m_serverTCPBasePort + slot);
        // A failed TCP connection only raises the warning flag. The slot is still taken below, and
        // the session goes on over UDP.
        m_showTCPWarning = !m_tcp->Connect(m_server.address, port);
        m_tcpReassembler.Reset();
    }
    m_userId = slot;
    UpdateAvatarEmotion(static_cast<uint8_t>(ConfigManager::GetIntVariable("avatarEmotion")));
}

void MultiplayerClient::Record(const SB::FileHandle& file)
{
    m_recordFile = file;
    m_state = kStateRecording;
    // A recording runs as slot 0, which the server's CheckRecord treats as the presenter that a
    // narration replays.
    m_userId = 0;
    m_recordedProjects.clear();
}

void MultiplayerClient::HandleAnnouncement(const Network::Packet& packet, SB::FileHandle& file)
{
    ServerInfo server;
    // The address is the one the datagram came from, not something the payload claims, and it is
    // the key of the server list.
    server.address = packet.GetAddress();
    StateSync::CheckedReader reader(file);
    // The strings are read in the order AnswerDiscovery writes them. An announcement that ends
    // early is dropped whole, so no half-filled entry is listed.
    if (!reader.ReadString(server.name) || !reader.ReadString(server.accessCode) ||
        !reader.ReadString(server.procHash))
        return;
    // The first announcement from an address wins. Later ones change nothing until
    // DiscoverLocalServers has cleared the list.
    if (m_localServers.count(server.address) != 0)
        return;
    if (m_localServers.size() >= kMaxLocalServers)
        return;
    Print(LOG_INFO, "C: Discovered ServerInfo: %s (%s)", server.name.c_str(), ip2str(server.address).c_str());
    m_localServers.emplace(server.address, server);
    // A new announcement from the server of this session: it may have
    // restarted, so its next snapshot assigns the slot (and the TCP side
    // channel) again.
    if (server.address == m_server.address && (m_state == kStateConnected || m_state == kStatePaused))
        m_userId = -1;
}
