// MultiplayerServer: the session server the application can run locally. It
// listens for clients on one UDP port and 32 TCP ports (the "serverUDPPort"
// and "serverTCPBasePort" settings, 80 and 27028, the client's own), gives
// each client a user slot from 1 to 31, keeps its own StateSync::WorldState
// up to date from the clients' state updates, and every tick (20 ms) sends
// each client that state as a snapshot (in full, or as two delta patches
// against the last snapshot the client confirmed) and relays every user's
// voice record. It answers local discovery, drops clients silent for more
// than 10 seconds and can report its user count to the room service.
//
// What a client sends is checked before it is applied: a record that names
// a user slot is applied only for the sender's own slot (or slot 0, the
// presenter a narration replays, while the sender holds the narration);
// the server's own fields (InactiveUsers) are never taken from a client;
// fragments are kept only for records with a length and within bounds;
// the TCP side channel of slot s accepts only that slot's client and carries
// only supplemental images.
//
// A sender is a client from its first datagram (a heartbeat joins), but
// until it confirms a datagram the server sent it, it has proven nothing
// (its address may be forged): it gets one heartbeat for each datagram it
// sends and nothing else, and it loses its slot when it has confirmed
// nothing within "serverUnansweredSeconds". The server's sequences to a
// client start at a number picked at random, so a confirmation cannot be
// guessed.
//
// Settings, read by Run (values below 1 give the defaults):
//   "serverUnansweredSeconds" (3): how long a slot waits for its client's
//     first confirmation;
//   "serverFragmentSourceMiB" (8): what one client's incomplete fragmented
//     records may hold;
//   "serverFragmentTotalMiB" (32): what all clients' incomplete fragmented
//     records may hold together.
// A fragment past a bound first displaces other incomplete records (the
// sender's own, then those of the client holding the most); one that still
// does not fit is dropped, and the drop is counted and logged once per
// sender.
// The session state's budget (StateSync::StateBudget), far above what a real
// session holds:
//   "serverRecordKiB" (1,024): one record a client sends (the largest real
//     ones, whole annotation lists and palettes, are some kilobytes);
//   "serverUserEntriesKiB" (64): one user's entries in the per-user values
//     (tool names, geometry, name, affiliation, avatar URL; real ones take
//     some hundred bytes, a frame's drawn geometry a few kilobytes);
//   "serverSessionStateKiB" (4,096): the whole dynamic state; the shared
//     values may fill what 32 users' entries leave of it (2,046 KiB by
//     default). The full form of a snapshot stays well within the 8 MiB a
//     client puts back together, and the 33 snapshots kept as patch bases
//     (a tick that leaves the state as it was shares the last one's copy)
//     within 33 times the bound.
// A record past a bound is refused alone (the sender's, nothing else of its
// datagram), counted, and logged once per sender.
//
// Ownership: the application core owns one (Core::GetLocalServer); the
// `serve` command and the tests make their own. The packet managers are
// shared with their worker threads and released by Stop.
//
// Thread safety: Run, Stop, the accessors and GetClientInfo come from the
// host's thread; the tick thread alone reads the receive queues and changes
// the client table, the stores and the world state; the per-client snapshot
// work runs on the server's own pool while the tick waits for it. A mutex
// guards the client table, the name and the access code against the host's
// getters. The test seams (Tick, the getters of the state) are for a server
// run without its tick thread.
#pragma once

#include "multiplayer/DatagramPool.h"
#include "multiplayer/PacketFragments.h"
#include "multiplayer/UDPPacketHeader.h"

#include "network/Packet.h"
#include "network/TCPMessageReassembler.h"

#include "statesync/GlobalBlock.h"
#include "statesync/StateBudget.h"
#include "statesync/StateProcessorTable.h"
#include "statesync/WorldState.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class TaskManager;

namespace Network {
class TCPPacketManager;
class UDPPacketManager;
} // namespace Network

class MultiplayerServer {
public:
    // The host-visible summary of one client.
    struct ClientInfo {
        uint32_t ip = 0; // host order
        uint32_t port = 0;
        uint32_t loss = 0;
        std::string name;
    };

    // One connected client.
    struct ClientRecord {
        // Nothing fills it yet.
        std::string name;
        // Whole seconds since 1970.
        int64_t lastHeard = 0;
        uint32_t nextSequence = 0;
        // The client's datagrams received: the highest and the last 33.
        AckWindow received;
        // The last snapshot the client confirmed; 0 for none.
        uint32_t acknowledgedSnapshot = 0;
        // The sequence of the first datagram sent to the client.
        uint32_t firstSequence = 0;
        // Whether the client has confirmed any datagram the server sent it.
        bool answered = false;
        // When the record was made, whole seconds since 1970.
        int64_t joined = 0;
        // The share, in percent, of the last 32 server datagrams unconfirmed.
        uint32_t loss = 0;
        uint8_t slot = 0;
    };

    // A snapshot sent and not yet confirmed: its last datagram's sequence.
    struct SentSnapshot {
        uint64_t clientKey = 0;
        uint32_t sequence = 0;
        uint32_t snapshotId = 0;
    };

    static constexpr int kSlotCount = 32;
    static constexpr int kTickIntervalMs = 20;
    static constexpr int64_t kTimeoutSeconds = 10;
    // Snapshots kept as patch bases; sent snapshots kept per client.
    static constexpr size_t kHistory = 33;
    // A base further back than this many snapshots gets the full form.
    static constexpr uint32_t kMaxBaseDistance = 32;
    // Dynamic states whose sizes differ by more are never delta-coded.
    static constexpr size_t kMaxDynamicSizeJump = 5000;
    static constexpr size_t kTCPChunkBytes = 32768;
    static constexpr double kStatusIntervalSeconds = 10.0;
    static constexpr int64_t kDefaultUnansweredSeconds = 3;
    static constexpr size_t kDefaultFragmentSourceBytes = 8u * 1024 * 1024;
    static constexpr size_t kDefaultFragmentTotalBytes = 32u * 1024 * 1024;
    // Seconds between two "all slots full" lines for one sender.
    static constexpr int64_t kRefusalLogSeconds = 10;
    // The bytes of state (the full form times the clients) a tick hands to
    // each helper of the server's pool; below it the tick thread alone
    // builds every snapshot (waking a helper costs more than a small
    // state's snapshots, and a helper taken off its core holds the tick up).
    static constexpr size_t kStateBytesPerHelper = 1048576;
    // The delta coder's table that the threads making patches keep ready
    // from the start, so that no tick faults it in while the session grows:
    // a full session's pairs of world blocks need up to about 2 MiB. Only so
    // many helpers are made ready; others grow theirs as they go.
    static constexpr size_t kPreparedPatchTableBytes = 2 * 1048576;
    static constexpr size_t kPreparedHelpers = 7;
#ifndef SWIG // the wrapper generator reads no member access in a constant
    // Where the global block holds the slot that holds the narration.
    static constexpr size_t kNarrationHolderOffset = StateSync::GlobalBlock::NarrationMenuState.offset + 1;
#endif

    // Seconds since 1970; the clock of the 10-second rule.
    using Clock = std::function<int64_t()>;

    MultiplayerServer();
    ~MultiplayerServer();
    MultiplayerServer(const MultiplayerServer&) = delete;
    MultiplayerServer& operator=(const MultiplayerServer&) = delete;

    // Opens the UDP port and the 32 TCP ports, resets the world state and the
    // snapshot counter, forgets every client's confirmed snapshot and starts
    // the tick thread. Nothing when it runs already. False when a port could
    // not be bound (logged; GetUnboundPorts names them): the server runs all
    // the same, without the ports it could not bind.
    bool Run(const std::string& name);
    // The same with the login name of the process (at most 256 characters).
    bool Run();
    // Stops the tick thread and releases the packet managers.
    void Stop();
    bool IsRunning() const { return !m_stopped.load(); }

    std::string GetAccessCode() const;
    void SetAccessCode(const std::string& code);
    std::string GetServerName() const;
    // One entry per client in client-key order; the vector is the server's,
    // refilled by every call.
    const std::vector<ClientInfo>& GetClientInfo();
    // Sends the user count to the room service every 10 seconds.
    void SetUpdateSecretary(bool enabled) { m_updateSecretary = enabled; }

    // Ends a program of the Windows build's; there is none here.
    static void TerminateSteamTours();

    // --- Seams ---
    void SetClock(Clock clock) { m_clock = std::move(clock); }
    // Ports in place of the settings (0: the setting's); before Run.
    void SetPorts(uint16_t udpPort, uint16_t tcpBasePort);
    // Without the tick thread the owner calls Tick itself (the tests).
    void SetTickThreadEnabled(bool enabled) { m_tickThreadEnabled = enabled; }
    // In place of kStateBytesPerHelper (at least 1): the tests make small
    // states use the pool.
    void SetStateBytesPerHelper(size_t bytes) { m_stateBytesPerHelper = bytes > 0 ? bytes : 1; }
    // One tick of `seconds`; the tick thread's step.
    void Tick(double seconds);
    // The records of one update of the client `key` in `slot` (what a
    // datagram carries after its header, from the file's position to its
    // end), checked and applied as the tick applies them.
    void ApplyUpdateRecords(const SB::FileHandle& records, uint64_t key, uint8_t slot)
    {
        ApplyClientRecords(records.GetPointerConst(), records.GetSize(), records.Tell(), key, slot);
    }
    // The same for the records in `records` (the tick's own way).
    void ApplyUpdateRecords(std::string_view records, uint64_t key, uint8_t slot)
    {
        ApplyClientRecords(records.data(), records.size(), 0, key, slot);
    }
    // The ports Run could not bind.
    const std::vector<uint16_t>& GetUnboundPorts() const { return m_unboundPorts; }
    uint16_t GetUDPPort() const { return m_udpPort; }
    uint16_t GetTCPBasePort() const { return m_tcpBasePort; }
    // Datagrams received and not yet processed.
    size_t GetQueuedDatagramCount() const;
    // Blocks until the datagrams the ticks queued so far have gone to the
    // socket (their receiver on this machine then holds them); nothing
    // before Run.
    void WaitUntilDatagramsSent();
    size_t GetQueuedChunkCount(int slot) const;
    uint32_t GetClientSlots() const { return m_clientSlots; }
    uint32_t GetSnapshotCounter() const { return static_cast<uint32_t>(m_world.Counter()); }
    // The tick thread's state: read only while it does not run.
    const StateSync::WorldState& GetWorldState() const { return m_world; }
    StateSync::WorldState& GetWorldStateForWriting() { return m_world; }
    std::vector<uint32_t> GetHistoryIds() const;
    // Every client's, in client-key order, oldest first.
    std::vector<SentSnapshot> GetSentSnapshots() const;
    const std::map<uint64_t, ClientRecord>& GetClientRecords() const { return m_clients; }
    // Bytes held in incomplete update fragments, all clients.
    size_t GetHeldFragmentBytes() const;
    // Bytes held in incomplete TCP messages, all slots.
    size_t GetHeldTCPBytes() const;
    // Bytes queued on the side channel of `slot`, not yet sent.
    size_t GetQueuedSideChannelBytes(int slot) const;
    // Ticks run and the time the last took (receiving to history, in
    // microseconds), and the time spent in the delta coder (summed over the
    // workers that made patches at once).
    uint64_t GetTickCount() const { return m_tickCount.load(); }
    struct TickTiming {
        double tickMicros = 0.0;
        double patchMicros = 0.0;
        // The tick's parts: receiving (steps 1 to 5), preparing what every
        // client shares (the serialised state, the relays, the forms),
        // building and queueing the snapshots and relays (the delta coder's
        // share of it on the tick thread beside), and the rest (the image,
        // the history).
        double receiveMicros = 0.0;
        double prepareMicros = 0.0;
        double sendMicros = 0.0;
        double tickPatchMicros = 0.0;
        double historyMicros = 0.0;
        // Where a slow tick's time went: the tick thread's CPU time, its
        // context switches (voluntary: it waited for a lock or a worker;
        // involuntary: another thread took its core), its time handing the
        // datagrams to the send queue, the datagrams it took in, the
        // clients it put off and the patch parts it made itself.
        double cpuMicros = 0.0;
        long voluntarySwitches = 0;
        long involuntarySwitches = 0;
        double pushMicros = 0.0;
        size_t datagrams = 0;
        size_t putOff = 0;
        // Patch parts made on the tick thread, and by every worker.
        size_t tickPatchParts = 0;
        size_t patchParts = 0;
        // From posting the helpers' jobs to the first helper's start (-1:
        // none started within the tick).
        double helperStartMicros = -1.0;
    };
    TickTiming GetLastTickTiming() const;
    // What the server has sent and received since construction.
    struct Traffic {
        uint64_t fullSnapshots = 0;
        uint64_t deltaSnapshots = 0;
        // Snapshot datagrams' bytes, and what the full form would have cost.
        uint64_t snapshotBytes = 0;
        uint64_t fullFormBytes = 0;
        uint64_t relayBytes = 0;
        uint64_t receivedBytes = 0;
        // Heartbeats sent to senders that had confirmed nothing yet.
        uint64_t unansweredBytes = 0;
        // Slots freed because their client never confirmed anything.
        uint64_t unansweredFreed = 0;
        // Fragments dropped at the bounds, and incomplete records displaced.
        uint64_t fragmentsDropped = 0;
        uint64_t fragmentGroupsDisplaced = 0;
        // Supplemental images not queued for a slot (its queue was full),
        // and those replaced in a queue by a newer one before they left.
        uint64_t imagesDropped = 0;
        uint64_t imagesReplaced = 0;
        // Records refused at the session state's budget.
        uint64_t recordsRefused = 0;
        // Delta patches made (each of the two parts of a base counts), and
        // those made a second time because the worker that took one had
        // not finished it when every other client had been served.
        uint64_t patchParts = 0;
        uint64_t patchPartsRemade = 0;
    };
    Traffic GetTraffic() const;
    // Called after every tick with its timing (the benchmark); tick thread.
    void SetTickObserver(std::function<void(const TickTiming&)> observer) { m_tickObserver = std::move(observer); }

    static uint64_t ClientKey(uint32_t address, uint16_t port)
    {
        return static_cast<uint64_t>(address) | (static_cast<uint64_t>(port) << 32);
    }

private:
    // A snapshot kept as a patch base: its id, global block and serialised
    // dynamic state.
    struct HistoryEntry {
        uint32_t id = 0;
        std::string global;
        // Shared by the entries of ticks that left it unchanged.
        std::shared_ptr<const std::string> dynamic;
    };
    // Incomplete fragmented records of one client and state id.
    struct FragmentEntry {
        uint32_t sequence = 0;
        FragmentGroup group;
    };
    // Those of one client, and what they hold.
    struct SourceFragments {
        std::map<uint32_t, FragmentEntry> byId;
        size_t held = 0;
    };
    // What the per-client work of one tick shares, and one client's part.
    struct TickShared;
    struct TickClient;
    struct BasePatches;
    // What one worker of the tick keeps from tick to tick: its datagram
    // buffers (shared with the packets until they are sent), its packets,
    // its message and the clients it put off this tick.
    struct SendScratch {
        DatagramPool pool;
        std::vector<Network::Packet> packets;
        std::string message;
        std::vector<size_t> putOff;
    };

    void TickThread();
    void ProcessPacket(const Network::Packet& packet);
    void ProcessTCPPacket(const Network::Packet& packet, int slot);
    void ResetSessionState();
    // Steps 6 to 11 of the tick: the turn, the snapshots and relays, the
    // supplemental image, departed slots, the history, the per-tick slots.
    // What the tick's timing starts from: the clock, the tick thread's CPU
    // time and its context switches.
    struct TickStart {
        std::chrono::steady_clock::time_point started;
        uint64_t cpuMicros = 0;
        long voluntarySwitches = 0;
        long involuntarySwitches = 0;
        size_t datagrams = 0;
        static TickStart Now();
    };
    void FinishTick(double seconds, uint32_t maskAtStart, const TickStart& start);
    // False, with nothing sent, when `mayPutOff` and a patch the client
    // needs is being made by another worker: the caller comes back to it.
    bool SendWorldState(TickClient& client, TickShared& shared, SendScratch& scratch, bool mayPutOff);
    // One of the two patches from a base to this tick's state, unless
    // another worker has taken it (`again`: made all the same, the first
    // made kept). `tickThread`: made by the tick thread (its share is timed
    // apart).
    void MakePatchPart(BasePatches& patches, bool dynamicPart, TickShared& shared, bool tickThread, bool again);
    // Keeps the pool's helpers off `core` (the tick thread's), within the
    // tick thread's CPUs; nothing when it is the one they keep off already
    // or no other CPU is left.
    void KeepHelpersOffCore(int core);
    // Has the pool's first helpers (kPreparedHelpers) keep the delta
    // coder's table ready; the tick thread does so itself when it starts.
    void PrepareHelpers();
    // The voice relays this tick sends to anyone, made once for every client.
    void PrepareRelays(TickShared& shared);
    // The world state's global block, looked up only when it changed. The
    // block stays the world state's until a Reset gives it another; the
    // handle kept beside it makes the comparison safe (no other block can
    // take the address of the one it holds). Every datagram asks: the
    // look-up is inline, the refresh is not.
    char* WorldBlock()
    {
        return m_world.GlobalBlockFile().GetFile() == m_blockFile ? m_block : RefreshWorldBlock();
    }
    char* RefreshWorldBlock();
    // Applies the records from `position` to `end` in `data` for the client
    // `key` of `slot`, dropping those a client may not send and refusing
    // those past the state's budget.
    //
    // Most records are fixed-size values of the global block whose check
    // is the slot they name: they go through the gate in runs, the sender's
    // slot check built into the batched path (a record that names another
    // slot, and the rows checked below, end such a run), straight into the
    // block when nothing is diverted. Every other record is measured and
    // checked first (ApplyCheckedRecords); the records that pass go to the
    // world state in runs, through the batched path. A record whose effect a
    // later check reads (the narration, the dynamic state's sizes) ends its
    // run, so that the next check sees it applied. Inline: every datagram
    // comes here, and most of them end in the gated run.
    void ApplyClientRecords(const char* data, size_t end, size_t position, uint64_t key, uint8_t slot)
    {
        char* block = WorldBlock();
        const uint8_t holder = static_cast<uint8_t>(block[kNarrationHolderOffset]);
        // Nothing of the sender's diverted: the run straight into the block.
        // Only what the run needs is worked out here, on the path of nearly
        // every update; ApplyCheckedRecords works out the rest.
        if ((holder == 0 || holder == slot) && Gated()) {
            const size_t reached = StateSync::ApplyFixedRecords(data, end, position, block, m_gate, slot);
            if (reached != position)
                m_world.SetChanged(true);
            if (end - reached < sizeof(uint32_t))
                return;
            position = reached;
        }
        ApplyCheckedRecords(data, end, position, key, slot);
    }
    // The budget refuses no fixed-size record unless its bound on one record
    // is below the largest of them: then every record is checked.
    bool Gated() const
    {
        return m_budget.GetLimits().recordBytes >= sizeof(uint32_t) + StateSync::kLargestFixedPayload;
    }
    // Its part past the records the gate let through: each record measured
    // and checked, those that pass applied in runs. The gate lets through no
    // record that could change the narration, so the holder it reads is the
    // one ApplyClientRecords read.
    void ApplyCheckedRecords(const char* data, size_t end, size_t position, uint64_t key, uint8_t slot);
    // Whether the sender of `slot` may apply the record of `size` bytes
    // (measured whole) at `at`; of AreMenusOpen only its own bit.
    enum class RecordCheck { Apply, Drop, OwnBit };
    RecordCheck CheckRecord(const char* at, size_t size, const StateSync::ProcessorRow& row, uint8_t slot);
    // Counts a record past the budget, and says so once per sender.
    void RefuseRecord(uint64_t key, uint8_t slot, uint32_t id, size_t size, StateSync::StateBudget::Verdict verdict);
    void HandleFragment(const Network::Packet& packet, const UDPPacketHeader& header, uint64_t key, uint8_t slot);
    // Makes room for `cost` more fragment bytes of `key` (whose record `id`
    // is being filled): false when even displacing others cannot.
    bool MakeFragmentRoom(uint64_t key, uint32_t id, size_t cost);
    void EraseFragments(uint64_t key, uint32_t id);
    // Whether `header` confirms a datagram the server sent `record`.
    static bool ConfirmsSent(const ClientRecord& record, const UDPPacketHeader& header);
    // Answers a datagram of a sender that has confirmed nothing yet.
    void AnswerUnproven(const Network::Packet& packet, ClientRecord& record);
    void HandleHeartbeat(const Network::Packet& packet, ClientRecord& record);
    void AnswerDiscovery(const Network::Packet& packet);
    void Confirm(uint64_t key, ClientRecord& record, const UDPPacketHeader& header);
    // Returns the record of the sender, making one when a slot is free;
    // null when refused.
    ClientRecord* FindOrAddClient(uint64_t key);
    // `unanswered`: the client never confirmed anything (else it fell silent).
    void RemoveClient(std::map<uint64_t, ClientRecord>::iterator it, bool unanswered = false);
    bool DivertGlobal(uint8_t slot) const;
    uint8_t NarrationHolder() const;
    void ReportStatus();
    void SendSupplementalImage(uint32_t maskAtStart);
    void TrimSentSnapshots();
    UDPPacketHeader HeaderFor(const ClientRecord& record, PacketType type) const;
    int64_t Now() const;

    std::shared_ptr<Network::UDPPacketManager> m_udp;
    // The datagrams a tick takes from the receive queue; tick thread.
    std::vector<Network::Packet> m_receivedPackets;
    std::array<std::shared_ptr<Network::TCPPacketManager>, kSlotCount> m_tcp;
    std::vector<std::unique_ptr<Network::TCPMessageReassembler>> m_reassemblers;
    std::string m_name;
    std::string m_accessCode;
    std::map<uint64_t, ClientRecord> m_clients;
    uint32_t m_clientSlots = 0;
    std::deque<HistoryEntry> m_history;
    // Per client, so that a confirmation looks at its own client's alone.
    std::map<uint64_t, std::deque<SentSnapshot>> m_sentSnapshots;
    StateSync::WorldState m_world;
    // Its global block's stream and bytes (WorldBlock).
    SB::IFilePtr m_blockFile;
    char* m_block = nullptr;
    // Where refused records are read to their end.
    StateSync::WorldState m_discard;
    int m_tickIntervalMs = kTickIntervalMs;
    std::atomic<bool> m_stopped{true};
    bool m_tickThreadEnabled = true;
    std::shared_ptr<std::thread> m_tickThread;
    std::mutex m_stopMutex;
    std::condition_variable m_stopCondition;
    std::map<uint64_t, SourceFragments> m_fragments;
    size_t m_heldFragmentBytes = 0;
    // A record put back together, kept from one to the next up to
    // kKeptMergedRecordBytes; tick thread.
    static constexpr size_t kKeptMergedRecordBytes = 65536;
    std::vector<char> m_mergedRecord;
    // Senders whose dropped fragments have been logged.
    std::set<uint64_t> m_fragmentDropLogged;
    size_t m_fragmentSourceLimit = kDefaultFragmentSourceBytes;
    size_t m_fragmentTotalLimit = kDefaultFragmentTotalBytes;
    int64_t m_unansweredSeconds = kDefaultUnansweredSeconds;
    StateSync::StateBudget m_budget;
    // What a client's fixed-size records pass without CheckRecord: those
    // naming the sender's slot (given with each datagram), of rows it need
    // not see.
    StateSync::FixedRecordGate m_gate;
    // Senders whose refused records have been logged.
    std::set<uint64_t> m_recordRefusalLogged;
    // Seeded by the constructor.
    std::mt19937 m_random;
    mutable std::mutex m_mutex;
    std::vector<ClientInfo> m_clientInfo;
    std::string m_lastImageName;
    std::atomic<bool> m_updateSecretary{false};
    double m_statusTimer = 0.0;
    // The last "all slots full" line per refused sender.
    std::map<uint64_t, int64_t> m_refusalLogged;
    std::unique_ptr<TaskManager> m_pool;
    size_t m_poolWorkers = 1;
    // The core the helpers keep off (-1: none yet); tick thread.
    int m_helpersOffCore = -1;
    size_t m_stateBytesPerHelper = kStateBytesPerHelper;
    // One per worker of the tick, the tick thread's first; tick thread.
    std::vector<std::unique_ptr<SendScratch>> m_sendScratch;
    // The voice relays' bodies of the last tick, made again in place once
    // nothing holds them (the send thread has let go of every datagram).
    std::shared_ptr<uint8_t[]> m_relayBodies;
    Clock m_clock;
    uint16_t m_udpPortOverride = 0;
    uint16_t m_tcpBaseOverride = 0;
    uint16_t m_udpPort = 80;
    uint16_t m_tcpBasePort = 27028;
    std::vector<uint16_t> m_unboundPorts;
    uint64_t m_messageLimit = Network::kDefaultMessageLimit;
    std::atomic<uint64_t> m_tickCount{0};
    std::atomic<uint64_t> m_fullSnapshots{0};
    std::atomic<uint64_t> m_deltaSnapshots{0};
    std::atomic<uint64_t> m_snapshotBytes{0};
    std::atomic<uint64_t> m_fullFormBytes{0};
    std::atomic<uint64_t> m_relayBytes{0};
    std::atomic<uint64_t> m_receivedBytes{0};
    std::atomic<uint64_t> m_unansweredBytes{0};
    std::atomic<uint64_t> m_unansweredFreed{0};
    std::atomic<uint64_t> m_fragmentsDropped{0};
    std::atomic<uint64_t> m_fragmentGroupsDisplaced{0};
    std::atomic<uint64_t> m_imagesDropped{0};
    std::atomic<uint64_t> m_imagesReplaced{0};
    std::atomic<uint64_t> m_recordsRefused{0};
    std::atomic<uint64_t> m_patchParts{0};
    std::atomic<uint64_t> m_patchPartsRemade{0};
    mutable std::mutex m_timingMutex;
    TickTiming m_lastTiming;
    std::function<void(const TickTiming&)> m_tickObserver;
};
