// MultiplayerServer: its lifecycle, the tick and everything a client sends.
// The snapshots and relays of each tick are in MultiplayerServerSnapshots.cpp.
#include "multiplayer/MultiplayerServer.h"

#include "multiplayer/ServerInfo.h"
#include "multiplayer/bdelta.h"

#include "network/NetworkSettings.h"
#include "network/TCPPacketManager.h"
#include "network/UDPPacketManager.h"

#include "online/RoomServiceRequest.h"
#include "online/ServiceAddresses.h"
#include "online/UrlRequest.h"
#include "online/UrlRequestPool.h"

#include "statesync/GlobalBlock.h"
#include "statesync/StateProcessor.h"
#include "statesync/StateProcessorRegister.h"
#include "statesync/CheckedReader.h"
#include "statesync/StateProcessorTable.h"

#include "foundation/ConfigManager.h"
#include "foundation/Log.h"
#include "foundation/MemoryFile.h"
#include "foundation/TaskManager.h"
#include "foundation/Time.h"

#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <chrono>
#include <cstring>
#include <ctime>
#include <unordered_map>

namespace {
namespace ServerReceive {

namespace G = StateSync::GlobalBlock;
using Types = StateSync::IStateProcessor::Types;

// What a fragment repeats after magic and header: the state id.
constexpr size_t kFragmentPrefix = 4;
// An address no connection comes from: the TCP port of a free slot takes nobody.
constexpr uint32_t kNobody = 0xFFFFFFFFu;
// Applies to the login name alone; a name handed to Run directly is not cut. A name that is too
// long for one datagram would keep AnswerDiscovery from answering.
constexpr size_t kMaxLoginName = 256;

uint32_t LoadU32(const char* data)
{
    // Copied bytewise because a record can start at any offset in a datagram, where reading
    // through a cast pointer could be misaligned. The bytes are taken in host order.
    uint32_t value = 0;
    std::memcpy(&value, data, sizeof value);
    return value;
}

SB::FileHandle Wrap(const void* data, size_t size)
{
    // The file works on the caller's bytes, so the buffer has to outlive it. The const is cast
    // away to suit the constructor, which means the file may only be read from.
    return SB::FileHandle(new SB::MemoryFileNoCopy(const_cast<char*>(static_cast<const char*>(data)), size),
                          SB::Path());
}

// The rows whose record names a user slot in its first payload word.
// Records whose effect the checks of the next ones read: the narration's
// lock and state, and what grows the dynamic state beside appends.
bool EndsRun(const StateSync::ProcessorRow& row)
{
    // True makes ApplyCheckedRecords apply the run as soon as this record has joined it. Records
    // of other kinds can wait and go to the register together with their neighbours.
    switch (row.kind) {
    case StateSync::ProcessorKind::WholeValue:
    case StateSync::ProcessorKind::UserEntry:
    case StateSync::ProcessorKind::MeshTransforms:
        return true;
    default:
        return row.id == Types::NarrationState || row.id == Types::NarrationMenuState;
    }
}

// For these kinds the first payload word is a user slot, which CheckRecord compares with the slot
// of the sender.
bool NamesSlot(const StateSync::ProcessorRow& row)
{
    switch (row.kind) {
    case StateSync::ProcessorKind::PerUserField:
    case StateSync::ProcessorKind::UserBit:
    case StateSync::ProcessorKind::UserEntry:
    case StateSync::ProcessorKind::DrawingPoint:
    case StateSync::ProcessorKind::UserAudio:
        return true;
    default:
        return false;
    }
}

std::string LoginName()
{
    std::string name;
    // The account database comes first and the USER variable second. With neither, the name stays
    // empty and the server still starts.
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_name)
        name = entry->pw_name;
    else if (const char* user = std::getenv("USER"))
        name = user;
    if (name.size() > kMaxLoginName)
        name.resize(kMaxLoginName);
    return name;
}

} // namespace ServerReceive
} // namespace

using namespace ServerReceive;

MultiplayerServer::MultiplayerServer() : m_random(std::random_device{}())
{
    m_world.Reset();
    // m_discard is a throwaway target. Records that cannot be measured are run against it, so that
    // the register can report on them while m_world stays untouched.
    m_discard.Reset();
    // The rows CheckRecord looks at beyond the slot a record names, and
    // those whose effect its later checks read.
    for (const uint32_t id : {Types::InactiveUsers, Types::NarrationMenuState, Types::NarrationState, Types::AreMenusOpen})
        if (const int index = StateSync::ProcessorRowIndex(id); index >= 0)
            m_gate.held[static_cast<size_t>(index)] = true;
    // Each reassembler is tied to its slot by the captured value, which is how a message is
    // attributed to a sender. They live as long as the server, while the TCP managers are made
    // anew by each Run.
    for (int slot = 0; slot < kSlotCount; ++slot)
        m_reassemblers.push_back(std::make_unique<Network::TCPMessageReassembler>(
            [this, slot](const uint8_t* body, size_t size) {
                // The side channel carries supplemental images alone.
                if (size < sizeof(uint32_t) || LoadU32(reinterpret_cast<const char*>(body)) != kSupplementalImageStateId)
                    return;
                const SB::FileHandle file = Wrap(body, size);
                StateSync::StateProcessorRegister::ProcessState(&m_world, file,
                                                                DivertGlobal(static_cast<uint8_t>(slot)));
            }));
    TerminateSteamTours();
}

MultiplayerServer::~MultiplayerServer()
{
    // Stopping comes first: the tick thread has to be finished before the pool it can hand work to
    // is destroyed.
    Stop();
    m_pool.reset();
}

void MultiplayerServer::TerminateSteamTours()
{
    // The flag is static, so the line is logged once per process even though the constructor and
    // Run both come here.
    static std::once_flag said;
    std::call_once(said, [] { Print(LOG_INFO, "S: No tour program to end on this system"); });
}

void MultiplayerServer::SetPorts(uint16_t udpPort, uint16_t tcpBasePort)
{
    // A value of 0 leaves the choice to the settings. Ports are read when Run starts, so a change
    // made while the server is running waits for the next start.
    m_udpPortOverride = udpPort;
    m_tcpBaseOverride = tcpBasePort;
}

bool MultiplayerServer::Run()
{
    TerminateSteamTours();
    return Run(LoginName());
}

bool MultiplayerServer::Run(const std::string& name)
{
    // Both conditions are needed, because a server without a tick thread is recognised as running
    // by m_stopped alone. A repeated call reports whether the ports of the present run had opened.
    if (m_tickThread || !m_stopped.load())
        return m_unboundPorts.empty();
    m_unboundPorts.clear();
    m_udpPort = m_udpPortOverride != 0 ? m_udpPortOverride : SessionPortSetting("serverUDPPort", 80);
    m_tcpBasePort = m_tcpBaseOverride != 0 ? m_tcpBaseOverride : SessionPortSetting("serverTCPBasePort", 27028);
    // The last slot listens on base + kSlotCount - 1. If that went past 65535, the cast to
    // uint16_t below would wrap it to a low port.
    if (m_tcpBasePort > 65535 - (kSlotCount - 1))
        m_tcpBasePort = 27028;
    const Network::NetworkSettings settings = Network::NetworkSettings::Read();
    m_messageLimit = settings.messageLimitBytes;
    const auto positive = [](const char* name) { return static_cast<int64_t>(ConfigManager::GetIntVariable(name)); };
    const int64_t unanswered = positive("serverUnansweredSeconds");
    // A missing, zero or negative setting falls back to the default, so the wait before an
    // unproven client loses its slot is always positive.
    m_unansweredSeconds = unanswered > 0 ? unanswered : kDefaultUnansweredSeconds;
    const int64_t sourceMiB = positive("serverFragmentSourceMiB");
    // Mebibytes to bytes: a setting of 4 becomes 4194304. The widening to int64_t above keeps
    // larger values from overflowing in the shift.
    m_fragmentSourceLimit = sourceMiB > 0 ? static_cast<size_t>(sourceMiB) << 20 : kDefaultFragmentSourceBytes;
    const int64_t totalMiB = positive("serverFragmentTotalMiB");
    m_fragmentTotalLimit = totalMiB > 0 ? static_cast<size_t>(totalMiB) << 20 : kDefaultFragmentTotalBytes;
    const auto kibibytes = [&positive](const char* name) {
        const int64_t value = positive(name);
        // Kibibytes to bytes: 64 becomes 65536. A value that is not positive is handed to
        // StateBudget as 0.
        return value > 0 ? static_cast<uint64_t>(value) << 10 : uint64_t{0};
    };
    m_budget = StateSync::StateBudget({kibibytes("serverRecordKiB"), kibibytes("serverUserEntriesKiB"),
                                       kibibytes("serverSessionStateKiB")});

    m_udp = std::make_shared<Network::UDPPacketManager>(m_udpPort);
    settings.ApplyTo(*m_udp);
    m_udp->Start();
    // A port that fails to open does not end the start. It is noted in m_unboundPorts and the
    // server runs on with the others, so a false result from Run does not mean that it is stopped.
    if (!m_udp->IsReceiving()) {
        Print(LOG_ERROR, "S: Cannot open UDP port %u for the server", static_cast<unsigned>(m_udpPort));
        m_unboundPorts.push_back(m_udpPort);
    }
    for (int slot = 0; slot < kSlotCount; ++slot) {
        const uint16_t port = static_cast<uint16_t>(m_tcpBasePort + slot);
        auto tcp = std::make_shared<Network::TCPPacketManager>(port);
        settings.ApplyTo(*tcp);
        tcp->PrepareReceive();
        tcp->StartListening();
        if (tcp->GetLocalPort() != port) {
            Print(LOG_ERROR, "S: Cannot open TCP port %u for slot %d", static_cast<unsigned>(port), slot);
            m_unboundPorts.push_back(port);
        }
        // The index is the slot, in step with m_reassemblers, and both get the same settings. The
        // reassembler is emptied so that bytes of an earlier run cannot lead the new stream.
        m_tcp[static_cast<size_t>(slot)] = std::move(tcp);
        settings.ApplyTo(*m_reassemblers[static_cast<size_t>(slot)]);
        m_reassemblers[static_cast<size_t>(slot)]->Reset();
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_name = name;
        // An earlier run's confirmations name snapshots of that run; the
        // ids start again, so every client gets a full snapshot first.
        for (auto& [key, record] : m_clients) {
            record.acknowledgedSnapshot = 0;
            // Clients survive Stop and keep their slots, so the new TCP manager has to be told
            // whom to accept. A key holds the address in its low 32 bits and the port above them.
            m_tcp[record.slot]->SetAllowedPeer(static_cast<uint32_t>(key), static_cast<uint16_t>(key >> 32));
        }
    }
    // The slots without a client are closed in the same way, so that a TCP port accepts a peer
    // only once FindOrAddClient has given its slot away.
    for (int slot = 0; slot < kSlotCount; ++slot)
        if ((m_clientSlots & (1u << slot)) == 0)
            m_tcp[static_cast<size_t>(slot)]->SetAllowedPeer(kNobody);
    m_sentSnapshots.clear();
    m_history.clear();
    Print(LOG_INFO, "Starting server: %s", name.c_str());
    m_world.SetCounter(0);
    m_world.Reset();
    m_lastImageName.clear();
    // Stop leaves the pool alone, so its threads and their preparation are reused by later runs
    // and made only by the first.
    if (!m_pool) {
        m_pool = std::make_unique<TaskManager>();
        m_poolWorkers = static_cast<size_t>(TaskManager::DefaultWorkerCount());
        m_helpersOffCore = -1;
        PrepareHelpers();
    }
    // This has to come before the thread starts, since TickThread leaves its loop as soon as it
    // sees the flag set. Without the thread, ticks come from direct calls to Tick.
    m_stopped = false;
    if (m_tickThreadEnabled)
        m_tickThread = std::make_shared<std::thread>(&MultiplayerServer::TickThread, this);
    return m_unboundPorts.empty();
}

void MultiplayerServer::Stop()
{
    {
        // The flag is set under the mutex the tick thread waits with. Otherwise the thread could
        // test it, find it clear and go to sleep just after the notification had passed.
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stopped = true;
    }
    m_stopCondition.notify_all();
    if (m_tickThread) {
        // Stop can be reached from within a tick. A thread cannot join itself, so in that case it
        // is detached and ends by seeing m_stopped.
        if (m_tickThread->get_id() != std::this_thread::get_id())
            m_tickThread->join();
        else
            m_tickThread->detach();
        m_tickThread.reset();
    }
    m_udp.reset();
    for (auto& tcp : m_tcp)
        tcp.reset();
}

std::string MultiplayerServer::GetAccessCode() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_accessCode;
}

void MultiplayerServer::SetAccessCode(const std::string& code)
{
    // The code can change while the server runs, and AnswerDiscovery copies it under the same
    // mutex, so an announcement carries either the old code or the new one.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_accessCode = code;
}

std::string MultiplayerServer::GetServerName() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_name;
}

const std::vector<MultiplayerServer::ClientInfo>& MultiplayerServer::GetClientInfo()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The list is a member that each call rebuilds, so a caller who wants to keep it beyond the
    // next call has to copy it.
    m_clientInfo.clear();
    for (const auto& [key, record] : m_clients)
        m_clientInfo.push_back(ClientInfo{static_cast<uint32_t>(key), static_cast<uint32_t>(key >> 32), record.loss,
                                          record.name});
    return m_clientInfo;
}

size_t MultiplayerServer::GetQueuedDatagramCount() const
{
    return m_udp ? m_udp->GetReceivedCount() : 0;
}

void MultiplayerServer::WaitUntilDatagramsSent()
{
    if (m_udp)
        m_udp->WaitUntilSent();
}

size_t MultiplayerServer::GetQueuedChunkCount(int slot) const
{
    // The slot is used as an index without a check and must lie between 0 and kSlotCount - 1. The
    // manager is null before the first Run and after Stop, which counts as an empty queue.
    const auto& tcp = m_tcp[static_cast<size_t>(slot)];
    return tcp ? tcp->GetReceivedCount() : 0;
}

std::vector<uint32_t> MultiplayerServer::GetHistoryIds() const
{
    std::vector<uint32_t> ids;
    for (const HistoryEntry& entry : m_history)
        ids.push_back(entry.id);
    return ids;
}

size_t MultiplayerServer::GetHeldFragmentBytes() const
{
    // A running total, not a count made here. It has to equal the sum of held over all sources, so
    // code that adds, replaces or erases a fragment group must adjust both.
    return m_heldFragmentBytes;
}

size_t MultiplayerServer::GetHeldTCPBytes() const
{
    size_t bytes = 0;
    // Unlike the fragments, these have no running total; the sum covers each slot's unfinished
    // message.
    for (const auto& reassembler : m_reassemblers)
        bytes += reassembler->GetBufferedBytes();
    return bytes;
}

size_t MultiplayerServer::GetQueuedSideChannelBytes(int slot) const
{
    const auto& tcp = m_tcp[static_cast<size_t>(slot)];
    return tcp ? tcp->GetQueuedSendBytes() : 0;
}

MultiplayerServer::TickTiming MultiplayerServer::GetLastTickTiming() const
{
    // The lock makes the copy belong to one tick, with no mixture of two.
    std::lock_guard<std::mutex> lock(m_timingMutex);
    return m_lastTiming;
}

MultiplayerServer::Traffic MultiplayerServer::GetTraffic() const
{
    Traffic traffic;
    // The counters are loaded one after another. Each value is whole, but together they need not
    // describe a single moment of a running server.
    traffic.fullSnapshots = m_fullSnapshots.load();
    traffic.deltaSnapshots = m_deltaSnapshots.load();
    traffic.snapshotBytes = m_snapshotBytes.load();
    traffic.fullFormBytes = m_fullFormBytes.load();
    traffic.relayBytes = m_relayBytes.load();
    traffic.receivedBytes = m_receivedBytes.load();
    traffic.unansweredBytes = m_unansweredBytes.load();
    traffic.unansweredFreed = m_unansweredFreed.load();
    traffic.fragmentsDropped = m_fragmentsDropped.load();
    traffic.fragmentGroupsDisplaced = m_fragmentGroupsDisplaced.load();
    traffic.imagesDropped = m_imagesDropped.load();
    traffic.imagesReplaced = m_imagesReplaced.load();
    traffic.recordsRefused = m_recordsRefused.load();
    traffic.patchParts = m_patchParts.load();
    traffic.patchPartsRemade = m_patchPartsRemade.load();
    return traffic;
}

int64_t MultiplayerServer::Now() const
{
    return m_clock ? m_clock() : static_cast<int64_t>(std::time(nullptr));
}

void MultiplayerServer::PrepareHelpers()
{
    // One job per helper, each held until all have started or a little
    // while has passed, so that each lands on a worker of its own.
    struct Latch {
        std::mutex mutex;
        std::condition_variable arrived;
        size_t count = 0;
    };
    // More jobs than workers could not all be running at once, and the latch would then hold the
    // workers until its time ran out.
    const size_t helpers = std::min(m_poolWorkers, kPreparedHelpers);
    // Shared ownership, because this method returns without waiting and the last job to finish has
    // to find the latch still there.
    const auto latch = std::make_shared<Latch>();
    for (size_t i = 0; i < helpers; ++i)
        m_pool->AddTask([latch, helpers](std::function<void()>&) {
            bdelta_prepare_thread(G::kSize, kPreparedPatchTableBytes);
            std::unique_lock<std::mutex> lock(latch->mutex);
            if (++latch->count == helpers)
                latch->arrived.notify_all();
            // The time limit keeps a busy pool from blocking: a worker whose partners do not
            // arrive goes on after 200 ms. The predicate covers a job that arrives after the count
            // was already full.
            latch->arrived.wait_for(lock, std::chrono::milliseconds(200),
                                    [&latch, helpers] { return latch->count >= helpers; });
        });
}

void MultiplayerServer::TickThread()
{
    // The preparation is done on the thread that will use it, so the tick thread needs its own
    // call beside those of the helpers.
    bdelta_prepare_thread(G::kSize, kPreparedPatchTableBytes);
    auto next = std::chrono::steady_clock::now();
    while (!m_stopped.load()) {
        if (m_tickIntervalMs > 0) {
            // The next tick is set from the last deadline, not from the present, so small delays
            // do not add up. At 50 ms, a tick due at 50 that runs until 170 leaves a deadline of
            // 100, which is moved up to 170; the one after is due at 220.
            next += std::chrono::milliseconds(m_tickIntervalMs);
            const auto now = std::chrono::steady_clock::now();
            // A tick that ran long does not make the next ones run back to back.
            if (next < now)
                next = now;
            std::unique_lock<std::mutex> lock(m_stopMutex);
            // Waiting on the condition and not simply sleeping lets Stop end the pause at once.
            // With an interval of 0 there is no pause, and ticks follow each other directly.
            m_stopCondition.wait_until(lock, next, [this] { return m_stopped.load(); });
        }
        if (!m_stopped.load())
            Tick(m_tickIntervalMs * 0.001);
    }
}

// --- The tick, steps 1 to 5 (the rest in MultiplayerServerSnapshots.cpp) ---

void MultiplayerServer::ReportStatus()
{
    const std::string base = Online::GetRoomServiceAddress();
    const int32_t userCount = static_cast<int32_t>(m_clients.size());
    UrlRequestPool::GetInstance().Submit(
        RoomService::AcceptServerStatus(base, StateSync::StateProcessorRegister::GetProcessorHash(), userCount)
            .ToUrlRequest());
}

uint8_t MultiplayerServer::NarrationHolder() const
{
    // One byte of the global block names the slot that holds the narration lock; 0 means that
    // nobody does, so slot 0 cannot hold it.
    return static_cast<uint8_t>(m_world.GlobalBlock()[kNarrationHolderOffset]);
}

bool MultiplayerServer::DivertGlobal(uint8_t slot) const
{
    // With the lock held by slot 3, records from slot 5 are diverted and those from slot 3 are
    // not. With no holder nobody is diverted.
    const uint8_t holder = NarrationHolder();
    return holder != 0 && holder != slot;
}

// Takes away everything kept under the client's key and frees its slot. Tick calls it with m_mutex
// held, so it must not lock that mutex itself, nor call a method that does.
void MultiplayerServer::RemoveClient(std::map<uint64_t, ClientRecord>::iterator it, bool unanswered)
{
    const uint64_t key = it->first;
    const uint8_t slot = it->second.slot;
    const uint32_t address = static_cast<uint32_t>(key);
    if (unanswered) {
        ++m_unansweredFreed;
        Print(LOG_INFO, "S: Client never answered, slot freed: IP: %s Port: %d Slot: %u", ip2str(address).c_str(),
              static_cast<int>(key >> 32), static_cast<unsigned>(slot));
    } else {
        Print(LOG_INFO, "S: Lost connection with client: IP: %s Port: %d Slot: %u", ip2str(address).c_str(),
              static_cast<int>(key >> 32), static_cast<unsigned>(slot));
    }
    m_clientSlots &= ~(1u << slot);
    if (const auto& tcp = m_tcp[slot]) {
        // The port is closed and the queue emptied, so that the next client given this slot
        // neither shares the port with the old one nor receives bytes meant for it.
        tcp->SetAllowedPeer(kNobody);
        tcp->ClearSendQueue();
    }
    m_reassemblers[slot]->Reset();
    if (const auto source = m_fragments.find(key); source != m_fragments.end()) {
        // The source's share has to leave the total before the entry goes, or the bytes would
        // count against the common limit for good.
        m_heldFragmentBytes -= source->second.held;
        m_fragments.erase(source);
    }
    // Forgetting these marks means that a client which joins again gets its first warning logged
    // anew.
    m_fragmentDropLogged.erase(key);
    m_recordRefusalLogged.erase(key);
    m_sentSnapshots.erase(key);
    // Erased last, since it is the caller's iterator and the record was needed above. The caller
    // must have moved on from it already.
    m_clients.erase(it);
    Print(LOG_GL, "Bit field: %u", m_clientSlots);
}

// --- Receiving ---

MultiplayerServer::ClientRecord* MultiplayerServer::FindOrAddClient(uint64_t key)
{
    // A known sender is found by address and port together, so the same machine on another port is
    // another client with a slot of its own.
    const auto found = m_clients.find(key);
    if (found != m_clients.end())
        return &found->second;
    const uint32_t address = static_cast<uint32_t>(key);
    const int port = static_cast<int>(key >> 32);
    // The lowest free slot is taken, starting from 1. Slot 0 is not handed out here, as records
    // naming it stand for the presenter of a narration.
    for (int slot = 1; slot < kSlotCount; ++slot) {
        if (m_clientSlots & (1u << slot))
            continue;
        ClientRecord* record = nullptr;
        {
            // The insertion changes the map that GetClientInfo walks under the same mutex. The
            // pointer stays good after the lock is released, because std::map does not move its
            // elements.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_clientSlots |= 1u << slot;
            record = &m_clients[key];
        }
        record->slot = static_cast<uint8_t>(slot);
        // Far from 0 and from the wrap, and not to be guessed.
        record->firstSequence = std::uniform_int_distribution<uint32_t>(0x10000u, 0x40000000u)(m_random);
        record->nextSequence = record->firstSequence;
        // Tick measures from this moment how long a client may stay without proving that it
        // receives the server's datagrams.
        record->joined = Now();
        m_refusalLogged.erase(key);
        if (const auto& tcp = m_tcp[static_cast<size_t>(slot)])
            tcp->SetAllowedPeer(address, static_cast<uint16_t>(port));
        m_reassemblers[static_cast<size_t>(slot)]->Reset();
        Print(LOG_INFO, "S: Connected client: IP: %s Port: %d Slot: %u", ip2str(address).c_str(), port,
              static_cast<unsigned>(slot));
        Print(LOG_GL, "Bit field: %u", m_clientSlots);
        return record;
    }
    // Every datagram of a refused sender comes here: say it once in a while.
    const int64_t now = Now();
    const auto logged = m_refusalLogged.find(key);
    if (logged == m_refusalLogged.end() || now - logged->second >= kRefusalLogSeconds) {
        // Old entries are cleared out before the new one is added, so the map holds just the
        // senders refused within the last kRefusalLogSeconds and does not grow with the age of the
        // server.
        for (auto it = m_refusalLogged.begin(); it != m_refusalLogged.end();)
            it = now - it->second >= kRefusalLogSeconds ? m_refusalLogged.erase(it) : std::next(it);
        m_refusalLogged[key] = now;
        Print(LOG_WARNING, "S: Could not connect client, all slots full: IP: %s Port: %d", ip2str(address).c_str(),
              port);
        VXLOG_LOCATION();
    }
    return nullptr;
}

void MultiplayerServer::AnswerDiscovery(const Network::Packet& packet)
{
    std::vector<char> buffer(kMaxDatagramBytes);
    UDPPacketHeader header;
    header.type = static_cast<uint8_t>(PacketType::ServerAnnouncement);
    header.groupSize = 0;
    SB::FileHandle file = ConstructPacketBody(buffer, header);
    std::string name;
    std::string code;
    {
        // Name and code are copied under the lock and used after it, so the host's setters are not
        // held up while the answer is built.
        std::lock_guard<std::mutex> lock(m_mutex);
        name = m_name;
        code = m_accessCode;
    }
    const std::string hash = StateSync::StateProcessorRegister::GetProcessorHash();
    size_t length = kPacketPrefixBytes;
    for (const std::string* text : std::initializer_list<const std::string*>{&name, &code, &hash}) {
        const int32_t size = static_cast<int32_t>(text->size());
        // If one of the strings does not fit, no answer is sent at all, because a cut one could
        // not be read back. Each takes four bytes of length and then its text: a name of three
        // bytes takes seven.
        if (length + sizeof size + text->size() > buffer.size())
            return;
        std::memcpy(buffer.data() + length, &size, sizeof size);
        std::memcpy(buffer.data() + length + sizeof size, text->data(), text->size());
        length += sizeof size + text->size();
    }
    Network::Packet answer(buffer.data(), static_cast<uint16_t>(length));
    // The answer goes to the address and port that asked, and nothing is remembered about them.
    answer.SetAddress(packet.GetPort(), packet.GetAddress());
    m_udp->PushPacket(answer);
}

UDPPacketHeader MultiplayerServer::HeaderFor(const ClientRecord& record, PacketType type) const
{
    UDPPacketHeader header;
    // The number is used but not advanced here. Whoever sends the datagram has to raise
    // nextSequence, or two datagrams would carry the same number and an acknowledgement could not
    // tell them apart.
    header.sequence = record.nextSequence;
    header.ack = record.received.Highest();
    header.ackBitfield = record.received.Bitfield();
    header.type = static_cast<uint8_t>(type);
    header.retries = 0;
    header.clientSlots = m_clientSlots;
    header.groupID = 0;
    header.groupSize = 1;
    return header;
}

void MultiplayerServer::HandleHeartbeat(const Network::Packet& packet, ClientRecord& record)
{
    std::vector<char> buffer(kPacketPrefixBytes);
    ConstructPacketBody(buffer, HeaderFor(record, PacketType::Heartbeat));
    ++record.nextSequence;
    Network::Packet answer(buffer.data(), static_cast<uint16_t>(buffer.size()));
    answer.SetAddress(packet.GetPort(), packet.GetAddress());
    m_udp->PushPacket(answer);
}

// Tells whether the client acknowledges a number that was really sent to it. As the first number
// is random, this shows that the server's datagrams reach that address.
bool MultiplayerServer::ConfirmsSent(const ClientRecord& record, const UDPPacketHeader& header)
{
    const uint32_t sent = record.nextSequence - record.firstSequence;
    for (uint32_t j = 0; j <= 32; ++j) {
        if (j != 0 && (header.ackBitfield & (1u << (j - 1))) == 0)
            continue;
        // Unsigned subtraction tests both ends at once. With firstSequence 100000 and three
        // datagrams sent, an ack of 100002 gives 2 and passes; an ack of 0 wraps to 4294867296 and
        // fails.
        if (header.ack - j - record.firstSequence < sent)
            return true;
    }
    return false;
}

void MultiplayerServer::AnswerUnproven(const Network::Packet& packet, ClientRecord& record)
{
    // The answer is a bare prefix whatever the size of the datagram that came in. Its header
    // carries a sequence number, and acknowledging that is how the client passes ConfirmsSent.
    HandleHeartbeat(packet, record);
    m_unansweredBytes += kPacketPrefixBytes;
}

void MultiplayerServer::Confirm(uint64_t key, ClientRecord& record, const UDPPacketHeader& header)
{
    // The header confirms ack and, for each bit j - 1 set, ack - j. A client
    // that has received nothing acknowledges 0: that confirms nothing, and
    // the first snapshot (sequence 0) is a full one anyway. Every confirmed
    // snapshot is settled; the one furthest back becomes the base.
    const auto distance = [&header, key](const SentSnapshot& sent) -> int {
        // For ack 105 and a snapshot sent as 103, j is 2 and bit 1 of the field must be set. A
        // sequence above ack wraps to a large j and fails the limit of 32; the comparison with ack
        // turns away an ack of 0.
        const uint32_t j = header.ack - sent.sequence;
        if (sent.clientKey != key || j > 32 || j >= header.ack ||
            (j != 0 && (header.ackBitfield & (1u << (j - 1))) == 0))
            return -1;
        return static_cast<int>(j);
    };
    const auto own = m_sentSnapshots.find(key);
    if (own == m_sentSnapshots.end())
        return;
    std::deque<SentSnapshot>& sentSnapshots = own->second;
    int furthest = -1;
    uint32_t baseId = 0;
    for (const SentSnapshot& sent : sentSnapshots) {
        // With snapshot 7 sent as 101 and snapshot 8 as 102, an ack of 102 with bit 0 set confirms
        // both. The distances are 1 and 0, so 7 becomes the base.
        const int j = distance(sent);
        if (j >= 0 && j >= furthest) {
            furthest = j;
            baseId = sent.snapshotId;
        }
    }
    if (furthest < 0)
        return;
    // A heartbeat settles the entries below but leaves the base where it is; other types of
    // datagram move it.
    if (header.type != static_cast<uint8_t>(PacketType::Heartbeat))
        record.acknowledgedSnapshot = baseId;
    // Confirmed entries are removed, so later headers that repeat the same bits do not set the
    // base again from an old snapshot.
    sentSnapshots.erase(std::remove_if(sentSnapshots.begin(), sentSnapshots.end(),
                                       [&distance](const SentSnapshot& sent) { return distance(sent) >= 0; }),
                        sentSnapshots.end());
}

std::vector<MultiplayerServer::SentSnapshot> MultiplayerServer::GetSentSnapshots() const
{
    std::vector<SentSnapshot> all;
    for (const auto& [key, sent] : m_sentSnapshots)
        all.insert(all.end(), sent.begin(), sent.end());
    return all;
}

void MultiplayerServer::ProcessPacket(const Network::Packet& packet)
{
    const uint8_t* data = packet.GetData();
    const size_t size = packet.GetSize();
    UDPPacketHeader header;
    if (!ReadDatagramHeader(data, size, header))
        return;
    m_receivedBytes += size;
    // Discovery is answered before a client is looked up, so a machine that merely searches for
    // servers does not use up a slot.
    if (header.type == static_cast<uint8_t>(PacketType::Discovery)) {
        AnswerDiscovery(packet);
        return;
    }
    const uint64_t key = ClientKey(packet.GetAddress(), packet.GetPort());
    ClientRecord* record = FindOrAddClient(key);
    if (!record)
        return;
    record->lastHeard = Now();
    const uint32_t confirmed = static_cast<uint32_t>(std::bitset<32>(header.ackBitfield).count());
    {
        // The host reads the loss through GetClientInfo.
        std::lock_guard<std::mutex> lock(m_mutex);
        // Each missing bit of the 32 counts for 1/32 of 100 percent: 24 confirmed give (3200 -
        // 2400) >> 5 = 25, and none give 100.
        record->loss = (3200 - 100 * confirmed) >> 5;
    }
    // The number is recorded before any answer is built, so that HeaderFor already acknowledges
    // the datagram being handled.
    record->received.Accept(header.sequence);
    // Once set, the mark stays for the life of the record. It is tested before the answer is
    // chosen, so the datagram that brings the proof is already treated as coming from a proven
    // client.
    if (!record->answered && ConfirmsSent(*record, header))
        record->answered = true;
    Confirm(key, *record, header);

    const bool heartbeat = header.type == static_cast<uint8_t>(PacketType::Heartbeat);
    if (!record->answered)
        AnswerUnproven(packet, *record); // its one way to prove itself
    else if (heartbeat)
        HandleHeartbeat(packet, *record);
    if (heartbeat)
        return;
    if (header.type != static_cast<uint8_t>(PacketType::StateUpdate))
        return;
    // A group size of 0 or 1 means that the datagram holds its records whole. They start after the
    // prefix, which is why that length is passed as the position.
    if (header.groupSize < 2) {
        ApplyClientRecords(reinterpret_cast<const char*>(data), size, kPacketPrefixBytes, key, record->slot);
        return;
    }
    HandleFragment(packet, header, key, record->slot);
}

// Takes one incomplete record out of both totals. The source goes with its last record, so
// references into m_fragments held by a caller may be dead afterwards.
void MultiplayerServer::EraseFragments(uint64_t key, uint32_t id)
{
    const auto source = m_fragments.find(key);
    if (source == m_fragments.end())
        return;
    const auto entry = source->second.byId.find(id);
    if (entry != source->second.byId.end()) {
        source->second.held -= entry->second.group.HeldBytes();
        m_heldFragmentBytes -= entry->second.group.HeldBytes();
        source->second.byId.erase(entry);
    }
    if (source->second.byId.empty())
        m_fragments.erase(source);
}

// Makes space for cost more bytes by dropping incomplete records, but not the one being filled,
// which has to exist already. False means that this was not enough.
bool MultiplayerServer::MakeFragmentRoom(uint64_t key, uint32_t id, size_t cost)
{
    // The sender's own other incomplete records first: a client that starts
    // another record has most likely lost a fragment of the earlier one.
    SourceFragments& own = m_fragments[key];
    for (auto it = own.byId.begin(); it != own.byId.end() && own.held + cost > m_fragmentSourceLimit;) {
        if (it->first == id) {
            ++it;
            continue;
        }
        own.held -= it->second.group.HeldBytes();
        m_heldFragmentBytes -= it->second.group.HeldBytes();
        it = own.byId.erase(it);
        ++m_fragmentGroupsDisplaced;
    }
    // At this point only the record being filled is left, and it would break the limit by itself.
    // With a limit of 1000, 300 held by it and 600 by another, a cost of 200 drops the other and
    // leaves 500, which fits.
    if (own.held + cost > m_fragmentSourceLimit)
        return false;
    // Then, past the bound of all, the largest record of the client that
    // holds the most (never the record being filled).
    while (m_heldFragmentBytes + cost > m_fragmentTotalLimit) {
        const SourceFragments* most = nullptr;
        uint64_t victimKey = 0;
        for (const auto& [sourceKey, source] : m_fragments) {
            // A copy: lambdas capture no structured binding before C++20.
            const uint64_t thisKey = sourceKey;
            // A client whose only bytes belong to the record being filled has nothing to give, and
            // choosing it would end the search although others could make room.
            const bool others = std::any_of(source.byId.begin(), source.byId.end(), [&](const auto& entry) {
                return !(thisKey == key && entry.first == id) && entry.second.group.HeldBytes() > 0;
            });
            if (others && (!most || source.held > most->held)) {
                most = &source;
                victimKey = sourceKey;
            }
        }
        uint32_t victimId = 0;
        size_t victimHeld = 0;
        if (most)
            for (const auto& [entryId, entry] : most->byId)
                if (!(victimKey == key && entryId == id) && entry.group.HeldBytes() > victimHeld) {
                    victimId = entryId;
                    victimHeld = entry.group.HeldBytes();
                }
        // No candidate is left, so the loop has to give up. In each other round a record with
        // bytes goes, which lowers the total and makes the loop end.
        if (victimHeld == 0)
            return false;
        EraseFragments(victimKey, victimId);
        ++m_fragmentGroupsDisplaced;
    }
    return true;
}

void MultiplayerServer::HandleFragment(const Network::Packet& packet, const UDPPacketHeader& header, uint64_t key,
                                       uint8_t slot)
{
    const uint8_t* data = packet.GetData();
    const size_t size = packet.GetSize();
    if (size < kPacketPrefixBytes + kFragmentPrefix)
        return;
    // Each fragment repeats the state id, so a single one is enough to find its group under the
    // sender's key.
    const uint32_t id = LoadU32(reinterpret_cast<const char*>(data) + kPacketPrefixBytes);
    // A record whose value has no length is never cut, and a message that
    // could not be held whole, or rebuilt, is never begun.
    const size_t groupSize = header.groupSize;
    if (!IsFragmentedStateId(id) || header.groupID >= header.groupSize)
        return;
    // The first bound takes full datagrams with the smallest possible last one and compares what
    // holding them costs. The second takes all of them as full and compares the rebuilt message
    // with the limit.
    if ((groupSize - 1) * FragmentGroup::CostOf(kMaxDatagramBytes) +
                FragmentGroup::CostOf(kPacketPrefixBytes + kFragmentPrefix) >
            m_fragmentSourceLimit ||
        kFragmentPrefix + static_cast<uint64_t>(groupSize) * (kMaxDatagramBytes - kPacketPrefixBytes -
                                                               kFragmentPrefix) > m_messageLimit) {
        ++m_fragmentsDropped;
        return;
    }
    {
        SourceFragments& source = m_fragments[key];
        FragmentEntry& entry = source.byId[id];
        // One group is kept per client and state id. Another sequence number means that the record
        // was sent anew, so the old fragments are given up: mixing the two would join halves of
        // different values.
        if (entry.sequence != header.sequence || entry.group.FragmentCount() == 0) {
            source.held -= entry.group.HeldBytes();
            m_heldFragmentBytes -= entry.group.HeldBytes();
            entry.sequence = header.sequence;
            entry.group = FragmentGroup();
        }
    }
    // The references above end with their block on purpose: making room can erase entries of the
    // map, so source and entry are looked up again afterwards.
    if (!MakeFragmentRoom(key, id, FragmentGroup::CostOf(size))) {
        ++m_fragmentsDropped;
        // insert reports true the first time a key is added, so a client gets one warning until
        // RemoveClient forgets it, while the counter goes on.
        if (m_fragmentDropLogged.insert(key).second) {
            Print(LOG_WARNING, "S: Fragments dropped: IP: %s Port: %d holds %zu bytes of incomplete records",
                  ip2str(static_cast<uint32_t>(key)).c_str(), static_cast<int>(key >> 32),
                  m_fragments[key].held);
            VXLOG_LOCATION();
        }
        // The lookup above may have created this entry without a fragment ever reaching it. Left
        // in place, such empty entries would pile up, one for each state id.
        if (m_fragments[key].byId[id].group.FragmentCount() == 0)
            EraseFragments(key, id);
        return;
    }
    SourceFragments& source = m_fragments[key];
    FragmentEntry& entry = source.byId[id];
    // The totals follow the size before and after Add instead of the size of the datagram, so they
    // stay right even when Add keeps nothing of it.
    const size_t before = entry.group.HeldBytes();
    const FragmentGroup::AddResult added = entry.group.Add(packet, kFragmentPrefix);
    source.held = source.held - before + entry.group.HeldBytes();
    m_heldFragmentBytes = m_heldFragmentBytes - before + entry.group.HeldBytes();
    if (added != FragmentGroup::AddResult::Complete) {
        if (entry.group.FragmentCount() == 0)
            EraseFragments(key, id);
        return;
    }
    // The state id, then every fragment's bytes after magic, header and id.
    const size_t skip = kPacketPrefixBytes + kFragmentPrefix;
    // Every client's voice record comes this way every tick: the buffer is
    // kept for records of a few datagrams, a larger one has its own.
    const size_t merged = entry.group.MergedSize(skip);
    std::vector<char> large;
    std::vector<char>& message = merged <= kKeptMergedRecordBytes ? m_mergedRecord : large;
    // The kept buffer only grows and may hold the tail of a longer record. The length to use is
    // merged, not message.size().
    if (message.size() < merged)
        message.resize(merged);
    const bool fits = entry.group.Merge(message.data(), merged, skip);
    // The bytes are in the message buffer now, so the group can go whether or not they fitted, and
    // it no longer counts against the limits while the records are applied.
    EraseFragments(key, id);
    if (!fits)
        return;
    // The merged bytes begin with a prefix, like a datagram. Here the pointer is moved past it, so
    // the position is 0.
    ApplyClientRecords(message.data() + kPacketPrefixBytes, merged - kPacketPrefixBytes, 0, key, slot);
}

// Decides who may send what: Apply lets the record through, Drop skips it, and OwnBit takes just
// the sender's bit of a mask. The size includes the state id and has been measured by the caller.
MultiplayerServer::RecordCheck MultiplayerServer::CheckRecord(const char* at, size_t size, const StateSync::ProcessorRow& row,
                                                            uint8_t slot)
{
    const uint32_t id = row.id;
    const size_t payload = size - sizeof(uint32_t);
    if (id == Types::InactiveUsers)
        return RecordCheck::Drop; // the server's own
    if (id == Types::NarrationMenuState) {
        // The second payload byte names the holder of the narration lock. Slot 3 may send 3 to
        // take it or 0 to give it up, but not 5.
        const uint8_t holder = static_cast<uint8_t>(at[sizeof(uint32_t) + 1]);
        return holder == 0 || holder == slot ? RecordCheck::Apply : RecordCheck::Drop;
    }
    if (id == Types::AreMenusOpen)
        return RecordCheck::OwnBit;
    // Records that name no slot are shared by all and pass here; the budget is still checked by
    // the caller.
    if (!NamesSlot(row) || payload < sizeof(uint32_t))
        return RecordCheck::Apply;
    const uint32_t named = LoadU32(at + sizeof(uint32_t));
    if (named == slot)
        return RecordCheck::Apply;
    // Slot 0 is the presenter a narration replays: its sender must be the
    // one presenting, while a narration plays.
    const bool narrating = m_world.Get<uint8_t>(G::NarrationState) != 0;
    // The holder is read from the world as it is now, which is why EndsRun has narration records
    // applied before the next one is checked.
    const uint8_t holder = NarrationHolder();
    if (named == 0 && narrating && (holder == 0 || holder == slot))
        return RecordCheck::Apply;
    return RecordCheck::Drop;
}

void MultiplayerServer::RefuseRecord(uint64_t key, uint8_t slot, uint32_t id, size_t size,
                                     StateSync::StateBudget::Verdict verdict)
{
    ++m_recordsRefused;
    // The refusal is counted before this return, so the total stays exact although just one line
    // is written per client until it is removed.
    if (!m_recordRefusalLogged.insert(key).second)
        return;
    const StateSync::StateBudget::Limits& limits = m_budget.GetLimits();
    std::string bound;
    switch (verdict) {
    case StateSync::StateBudget::Verdict::RecordTooLarge:
        bound = "a record may hold " + std::to_string(limits.recordBytes) + " bytes (serverRecordKiB)";
        break;
    case StateSync::StateBudget::Verdict::UserEntriesFull:
        bound = "a user's entries may hold " + std::to_string(limits.userEntryBytes) + " bytes (serverUserEntriesKiB)";
        break;
    default:
        bound = "the shared values may hold " + std::to_string(m_budget.SharedLimit()) +
                " bytes of the session state's " + std::to_string(limits.stateBytes) + " (serverSessionStateKiB)";
        break;
    }
    Print(LOG_WARNING,
          "S: Record refused: IP: %s Port: %d Slot: %u: state %u of %zu bytes: %s; further refusals of this client "
          "are counted, not logged",
          ip2str(static_cast<uint32_t>(key)).c_str(), static_cast<int>(key >> 32), static_cast<unsigned>(slot), id,
          size, bound.c_str());
    VXLOG_LOCATION();
}

char* MultiplayerServer::RefreshWorldBlock()
{
    // File and pointer are renewed together, so that both refer to the same block.
    m_blockFile = m_world.GlobalBlockFile().GetFile();
    m_block = m_world.GlobalBlock();
    return m_block;
}

// Measures and checks records one by one and gathers accepted neighbours in a run, the bytes from
// runStart up to position, which goes to the register in one call. The order of the input is kept:
// whatever interrupts a run applies it first.
void MultiplayerServer::ApplyCheckedRecords(const char* data, size_t end, size_t position, uint64_t key, uint8_t slot)
{
    // Read once for the whole input. If one of its records changes the holder, the new value
    // counts for diversion from the next call on.
    const bool divert = DivertGlobal(slot);
    const bool gated = Gated();
    // Read through a file over the same bytes.
    const SB::FileHandle file = Wrap(data, end);
    size_t runStart = position;
    StateSync::StateBudget::Pending runPending;
    const auto applyRun = [&]() {
        // An empty run counts as applied, so callers can ask for it without checking first.
        if (position == runStart)
            return true;
        file.Seek(runStart);
        // After the call the run starts anew at position, and its pending bytes are forgotten
        // because they are now part of the world that the budget looks at.
        const bool applied = StateSync::StateProcessorRegister::ProcessStates(&m_world, file, position, divert);
        runStart = position;
        runPending = StateSync::StateBudget::Pending();
        return applied;
    };
    // A record that cannot be measured goes where it can do no harm: the
    // register says why and the rest of the input is dropped.
    const auto refuseRest = [&](StateSync::WorldState& target) {
        // Records accepted before the bad one still take effect. If applying them fails, the bad
        // record is not looked at any more.
        if (!applyRun())
            return;
        file.Seek(position);
        StateSync::StateProcessorRegister::ProcessState(&target, file, false);
    };
    // Fewer than four bytes cannot hold a state id, so a short tail is ignored. The difference is
    // unsigned, which is why position must not pass end.
    while (end - position >= sizeof(uint32_t)) {
        // The gated path writes to the world directly, so it may be entered only when no accepted
        // record is still waiting; otherwise later records would overtake earlier ones.
        if (gated && position == runStart) {
            // The result is the offset where the gated path stopped. The record there, if there is
            // one, goes through the full checks below.
            position = StateSync::StateProcessorRegister::ProcessGatedRecords(m_world, data, end, position, divert,
                                                                              m_gate, slot);
            runStart = position;
            if (end - position < sizeof(uint32_t))
                break;
        }
        const char* at = data + position;
        const StateSync::ProcessorRow* row = StateSync::FindProcessorRow(LoadU32(at));
        // Without a row the length of the record is unknown, and so is the start of the next one.
        // Nothing after it can be read.
        if (!row)
            return refuseRest(m_world);
        size_t length = StateSync::FixedPayloadSize(*row);
        if (length > 0) {
            // A payload of 4 makes a length of 8 with the id. If just 2 bytes follow the id, the
            // length becomes 0, which marks the record as cut short.
            length = length <= end - position - sizeof(uint32_t) ? sizeof(uint32_t) + length : 0;
        } else {
            // Records of variable size are measured by reading past the payload without applying
            // it. As the reader's position counts from the start of the data, the difference
            // includes the id.
            file.Seek(position + sizeof(uint32_t));
            StateSync::CheckedReader reader(file);
            if (StateSync::SkipProcessorRow(*row, reader))
                length = reader.Tell() - position;
        }
        if (length == 0)
            return refuseRest(m_discard);
        RecordCheck check = CheckRecord(at, length, *row, slot);
        if (check == RecordCheck::Apply) {
            // runPending stands for accepted records that are not in the world yet. Without it,
            // several records of one run could each fit alone and exceed the limit together.
            const auto verdict = m_budget.Check(m_world.Dynamic(), *row, std::string_view(at, length), runPending);
            if (verdict != StateSync::StateBudget::Verdict::Fits) {
                RefuseRecord(key, slot, row->id, length, verdict);
                check = RecordCheck::Drop;
            }
        }
        if (check != RecordCheck::Apply) {
            // Earlier records have to be in the world before this one is dealt with, since the
            // mask below is read from there and changed.
            if (!applyRun())
                return;
            if (check == RecordCheck::OwnBit) {
                // The whole mask from a client: its own bit of it.
                const uint32_t bit = 1u << slot;
                const uint32_t sent = LoadU32(at + sizeof(uint32_t));
                const uint32_t now = m_world.Get<uint32_t>(G::AreMenusOpen);
                // For slot 2 the bit is 4. With 3 in the world and 6 sent, (3 & ~4) | (6 & 4)
                // gives 7: the sender's own bit is set and the others keep their values.
                m_world.Set<uint32_t>(G::AreMenusOpen, (now & ~bit) | (sent & bit));
                m_world.SetChanged(true);
            }
            position += length;
            // Moving the start past the record keeps it out of the next run, which would otherwise
            // apply the very bytes that were held back.
            runStart = position;
            continue;
        }
        position += length;
        if (EndsRun(*row) && !applyRun())
            return;
    }
    // Applies what was still gathered when the input ended.
    applyRun();
}

void MultiplayerServer::ProcessTCPPacket(const Network::Packet& packet, int slot)
{
    Network::TCPMessageReassembler& reassembler = *m_reassemblers[static_cast<size_t>(slot)];
    // When a stream breaks its framing, the start of the next message can no longer be found. The
    // connection is dropped and the partial message emptied, so that a new connection starts
    // clean.
    if (!reassembler.Feed(packet)) {
        if (const auto& tcp = m_tcp[static_cast<size_t>(slot)])
            tcp->DropConnection(packet.GetAddress(), packet.GetPort());
        reassembler.Reset();
    }
}

void MultiplayerServer::ResetSessionState()
{
    // The default bytes come from a newly built state, so this method follows along when those
    // defaults change.
    const StateSync::DynamicState defaults;
    StateSync::DynamicState& dynamic = m_world.Dynamic();
    for (int slot : {StateSync::DynamicState::OpenedProject, StateSync::DynamicState::AttachedProject,
                     StateSync::DynamicState::ShaderUniforms, StateSync::DynamicState::AttachedShaderUniforms})
        dynamic.SetSlotBytes(slot, defaults.SlotBytes(slot));
    m_world.Set<int32_t>(G::ShaderVariant, -1);
    m_world.Set<int32_t>(G::AttachedShaderVariant, -1);
    m_world.Set<int32_t>(G::ColorPalette, -1);
    m_world.Set<int32_t>(G::AttachedColorPalette, -1);
    for (uint32_t i = 0; i < 4; ++i) {
        m_world.Set<int32_t>(G::ColorMatrix, -1, i);
        m_world.Set<int32_t>(G::AttachedColorMatrix, -1, i);
    }
    m_world.SetSupplementalImage(std::string(), SB::FileHandle());
}

MultiplayerServer::TickStart MultiplayerServer::TickStart::Now()
{
    TickStart start;
    start.cpuMicros = GetThreadCpuMicroseconds();
    // The counts are those of the calling thread, so they can be compared only with readings taken
    // on the same thread. If the call fails, the fields keep their initial values.
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) == 0) {
        start.voluntarySwitches = usage.ru_nvcsw;
        start.involuntarySwitches = usage.ru_nivcsw;
    }
    start.started = std::chrono::steady_clock::now();
    return start;
}

void MultiplayerServer::Tick(double seconds)
{
    TickStart start = TickStart::Now();
    // 1. The status report.
    if (m_updateSecretary.load()) {
        // Time is added up from the seconds passed in, not measured, and only while reporting is
        // on. The interval starts over after each report.
        m_statusTimer += seconds;
        if (m_statusTimer > kStatusIntervalSeconds) {
            ReportStatus();
            m_statusTimer = 0.0;
        }
    }
    // 2. The narration lock of a slot that has gone.
    const uint32_t maskAtStart = m_clientSlots;
    const uint8_t holder = NarrationHolder();
    // The range is tested first, because the holder is a byte from shared state and shifting a
    // 32-bit value by 32 or more is undefined.
    if (holder != 0 && (holder >= kSlotCount || (maskAtStart & (1u << holder)) == 0))
        m_world.Set<uint16_t>(G::NarrationMenuState, 0);

    // 3. and 4. What was queued when the tick started, taken in one go: a
    // lock per datagram would meet the receive thread's at every one.
    if (!m_udp)
        return;
    // What the tick queues goes out once the tick is over: the send thread,
    // woken at every push, would cost the tick a wake per client and, put
    // on the tick's core by the system (it wakes a thread beside its
    // waker), take that core from it while the tick still builds.
    struct Burst {
        // A reference of its own keeps the manager alive until the destructor has run, even if
        // m_udp is reset while the tick is going on.
        std::shared_ptr<Network::UDPPacketManager> udp;
        explicit Burst(std::shared_ptr<Network::UDPPacketManager> manager) : udp(std::move(manager))
        {
            udp->BeginSendBurst();
        }
        // Run by scope exit, so the early returns below also release what has been queued.
        ~Burst() { udp->EndSendBurst(); }
        Burst(const Burst&) = delete;
        Burst& operator=(const Burst&) = delete;
    } burst(m_udp);
    m_receivedPackets.clear();
    start.datagrams = m_udp->PopPackets(m_receivedPackets, SIZE_MAX);
    for (const Network::Packet& packet : m_receivedPackets) {
        // Stop can come from another thread at any time; testing per datagram keeps it from
        // waiting for a long queue.
        if (m_stopped.load())
            break;
        if (packet.GetData())
            ProcessPacket(packet);
    }
    // The datagrams' buffers go back now, not at the next tick.
    m_receivedPackets.clear();
    if (m_stopped.load())
        return;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        const auto& tcp = m_tcp[static_cast<size_t>(slot)];
        if (!tcp)
            continue;
        // The count is taken once, so chunks that arrive meanwhile wait for the next tick and a
        // fast sender cannot hold this one up.
        for (size_t count = tcp->GetReceivedCount(); count > 0; --count) {
            if (m_stopped.load())
                return;
            const Network::Packet chunk = tcp->PopPacket();
            if (!chunk.GetData())
                break;
            ProcessTCPPacket(chunk, slot);
        }
    }

    // 5. Liveness.
    const int64_t now = Now();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_clients.begin(); it != m_clients.end();) {
            const int64_t silent = now - it->second.lastHeard;
            // A client heard from in this second or the last is active. A silence of 2 marks it as
            // inactive, and so does a negative one after the clock was set back.
            m_world.Set<uint8_t>(G::InactiveUsers, silent == 0 || silent == 1 ? 0 : 1, it->second.slot);
            // The iterator is advanced before the call erases its old element, so the loop goes on
            // from a valid one. The lock taken above covers the removals as well.
            if (silent > kTimeoutSeconds)
                RemoveClient(it++);
            else if (!it->second.answered && now - it->second.joined > m_unansweredSeconds)
                RemoveClient(it++, true);
            else
                ++it;
        }
    }

    // 6. to 11.
    FinishTick(seconds, maskAtStart, start);
}
