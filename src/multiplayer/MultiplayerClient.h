// MultiplayerClient: the session client. It finds servers on the local
// network (a broadcast Discovery, their ServerAnnouncements), joins one,
// keeps the connection alive (a datagram from the server at least every 6
// seconds), mirrors the server's snapshots into the application's
// StateSync::WorldState and sends this user's changes as state records in
// StateUpdate datagrams, once per frame from Update; large records travel as
// fragments. Recording (state 3) writes the same records to a record stream
// instead of the network.
//
// States: 0 idle (no session; updates write into the local world state),
// 1 ready (Init: sockets open, built datagrams are dropped every frame),
// 2 connected, 3 recording, 4 paused (connected; updates write locally).
//
// Everything a peer sends is checked before it is used: a datagram from
// anyone but the connected server changes nothing but the discovered-server
// list; sizes, slots, fragment indices and records that run past their
// datagram drop that datagram, logged at most as a warning.
//
// Every shared change leaves this user through one update operation, one
// per row of the operation table (UpdateOperations.h): before a session and
// while paused (states 0 and 4) it writes into the application's world state
// as a peer's record would; otherwise it becomes a state record of this
// frame's update datagram (pattern A), a record queued as fragments (pattern
// B) or, for a supplemental image, a message on the TCP side channel. The
// own change comes back with the server's snapshot.
//
// Ownership: the application core owns the one client and the world state it
// hands it; a client made without one owns a state of its own (tests, tools).
// The packet managers are shared with their worker threads and released by
// Deinit or a time-out.
//
// Thread safety: application thread only; the packet managers' threads are
// reached through their locked queues.
#pragma once

#include "multiplayer/DatagramPool.h"
#include "multiplayer/FragmentWriter.h"
#include "multiplayer/PacketFragments.h"
#include "multiplayer/ServerInfo.h"
#include "multiplayer/UDPPacketHeader.h"
#include "multiplayer/UpdateOperations.h"
#include "projects/MultiplayerHost.h"

#include "network/Packet.h"
#include "network/TCPMessageReassembler.h"

#include "statesync/DrawingNode.h"
#include "statesync/WorldState.h"

#include "foundation/FileHandle.h"

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Network {
class TCPPacketManager;
class UDPPacketManager;
} // namespace Network

class MultiplayerClient : public IMultiplayerClient {
public:
    static constexpr int kStateIdle = 0;
    static constexpr int kStateReady = 1;
    static constexpr int kStateConnected = 2;
    static constexpr int kStateRecording = 3;
    static constexpr int kStatePaused = 4;
    // Seconds of silence from the server after which the session is lost.
    static constexpr int64_t kTimeoutSeconds = 6;
    // Datagrams kept unconfirmed, snapshots kept as patch bases.
    static constexpr size_t kWindow = 33;
    static constexpr size_t kMergeBufferBytes = 8u * 1024 * 1024;
    // Servers kept in the discovered list.
    static constexpr size_t kMaxLocalServers = 64;
    // The client's local TCP ports.
    static constexpr uint16_t kTCPLocalFirstPort = 27017;
    static constexpr uint16_t kTCPLocalLastPort = 27027;

    // Seconds since 1970; the liveness check's clock.
    using Clock = std::function<int64_t()>;

    // Works on `world`, which must outlive the client; reset here.
    explicit MultiplayerClient(StateSync::WorldState* world);
    // Works on a reset world state of its own.
    MultiplayerClient();
    MultiplayerClient(const MultiplayerClient&) = delete;
    MultiplayerClient& operator=(const MultiplayerClient&) = delete;
    // Releases the UDP manager first.
    ~MultiplayerClient() override;

    // --- Connection (idle -> ready -> connected) ---
    // Opens the UDP manager on the "localUDP" port and the TCP manager, and
    // resets the session's bookkeeping and the world state; state 1.
    // Nothing when a UDP manager exists already. False (logged, state
    // unchanged) when the UDP port cannot be bound.
    bool Init();
    // Releases both managers.
    void Deinit();
    // Broadcasts a Discovery to the server port; the answers fill the list.
    void DiscoverLocalServers();
    // Sends a Discovery to the server port of `address` alone (host order),
    // as a join by address asks a server that broadcasts do not reach for
    // its announcement (its name and access code); the answer joins the
    // list. Nothing before Init.
    void AskServer(uint32_t address);
    // The discovered servers by ascending address.
    std::vector<ServerInfo> GetLocalServerList() const;
    // Joins `server` unless it has an access code that `accessCode` does not
    // match byte for byte (refused: only the address is logged). Init first.
    void Connect(const ServerInfo& server, const std::string& accessCode);
    // State 0, no slot, sockets closed (the managers stay until Deinit).
    void Disconnect();
    void Pause() { m_state = kStatePaused; }
    virtual void Unpause() { m_state = kStateConnected; }
    // The frame step: receives, applies snapshots and updates, sends this
    // frame's datagrams, keeps the acknowledgement window.
    virtual void Update(float seconds);
    // Enters recording (state 3): every record goes to `file` as a record
    // stream (session time, length, the records). Init first.
    void Record(const SB::FileHandle& file);
    // The projects opened while recording.
    const std::set<std::string>& GetRecordedProjects() const { return m_recordedProjects; }

    // --- Datagrams the host builds ---
    // The header this client sends next (the sequence counter advances).
    UDPPacketHeader NewUDPPacketHeader(PacketType type);
    // Queues a datagram the host built with ConstructPacketBody for the
    // server's port; one without the magic and a header, or longer than
    // 1,400 bytes, is refused (logged).
    void PushUpdatePacket(Network::Packet& packet);
    // Queues one whole state record of any length, cut into fragments as
    // needed; `file` holds the record after a 34-byte magic and header, or
    // the bare record. Recording, it becomes one record-stream record.
    void WritePendingPacketFragments(SB::FileHandle& file, bool bare);

    // --- What the host polls ---
    int GetState() const override { return m_state; }
    double GetTime() const { return m_time; }
    // The world state's changed flag.
    bool GetHasChanged() const override { return m_world->IsChanged(); }
    void SetHasChanged(bool changed) { m_world->SetChanged(changed); }
    const StateSync::WorldState& GetWorldState() const override { return *m_world; }
    bool GetIsMuted() const { return m_isMuted; }
    void SetIsMuted(bool muted) { m_isMuted = muted; }
    bool GetShowTCPWarning() const { return m_showTCPWarning; }
    void SetShowTCPWarning(bool show) { m_showTCPWarning = show; }
    std::pair<bool, bool> GetAreMenusDirty() const { return m_menusDirty; }
    void SetAreMenusDirty(std::pair<bool, bool> dirty) { m_menusDirty = dirty; }
    void SetIsNarrationPlaying(bool playing) { m_isNarrationPlaying = playing; }
    const ServerInfo& GetConnectedServer() const { return m_server; }

    // The server's UDP port for this session in place of the
    // "serverUDPPort" setting (a host that was given one); after Init.
    void SetServerUDPPort(uint16_t port) { m_serverUDPPort = port; }
    uint16_t GetServerUDPPort() const { return m_serverUDPPort; }

    // --- Seams ---
    // The liveness clock (tests move it on instead of waiting).
    void SetClock(Clock clock) { m_clock = std::move(clock); }
    // One datagram or TCP chunk handled as if the managers had received it
    // in this frame, for drivers without sockets (the fuzz targets): a
    // datagram counts only with the server's address and UDP port.
    void ReceiveDatagram(const Network::Packet& packet);
    void ReceiveChunk(const Network::Packet& chunk) { ProcessTCPPacket(chunk); }
    // The UDP port this client listens on; 0 before Init.
    uint16_t GetLocalUDPPort() const;
    // Datagrams and TCP chunks received and not yet processed.
    size_t GetQueuedDatagramCount() const;
    size_t GetQueuedChunkCount() const;
    // Blocks until the datagrams queued so far have gone to the socket
    // (their receiver on this machine then holds them); nothing before Init.
    void WaitUntilDatagramsSent();
    // Snapshot ids kept as patch bases, oldest first.
    std::vector<uint32_t> GetSnapshotHistoryIds() const;
    uint32_t GetSnapshotId() const { return m_snapshotId; }
    size_t GetPendingCount() const { return m_pending.size(); }
    // Datagram buffers kept for reuse.
    size_t GetPooledDatagramCount() const { return m_pool.GetBufferCount(); }
    size_t GetUnacknowledgedCount() const { return m_unacknowledged.size(); }
    const AckWindow& GetAckWindow() const { return m_acks; }
    // The records written into this frame's update datagram so far.
    std::string GetCurrentUpdateRecords() const;
    // The datagrams queued for the next send (fragments among them), oldest
    // first, magic and header included.
    std::vector<std::string> GetPendingDatagrams() const;
    // The bytes held in incomplete fragment groups.
    size_t GetHeldFragmentBytes() const;

    // --- The update operations ---
    // One method per row of the operation table (UpdateOperations.h), named
    // Update<op> with the row's parameters: the row gives the state record it
    // writes, its narration guard and what it does in the local view. All are
    // virtual so that the projects' doubles can watch them; the frame thread
    // only, between two Update calls.
#define LUMIVOX_DECLARE_UPDATE(op, id, name, scope, pattern, guard, local, encoding, parameters, values, body) \
    virtual void Update##op parameters;
    LUMIVOX_UPDATE_OPERATIONS(LUMIVOX_DECLARE_UPDATE)
#undef LUMIVOX_DECLARE_UPDATE

    // The largest voice buffer a receiver's record holds, and the samples
    // whose loudness is measured.
    static constexpr uint32_t kMaxAudioBytes = 2708;
    static constexpr uint32_t kLoudnessSamples = 1354;
    // The TCP side channel's chunk size.
    static constexpr size_t kTCPChunkBytes = 32768;

    // Times UpdateToolNames was called, for the tests.
    int GetToolNameUpdates() const { return m_toolNameUpdates; }
    // Whether each hand's radial menu was last reported open.
    bool GetAreLeftRadialMenusOpen() const { return m_leftRadialMenusOpen; }
    bool GetAreRightRadialMenusOpen() const { return m_rightRadialMenusOpen; }

    // --- Menus ---
    // The own slot the server assigned; -1 without one.
    int GetUserId() const override { return m_userId; }
    // One bit per occupied client slot, as the connected server last sent.
    uint32_t GetClientSlots() const { return m_clientSlots; }
    // Writable for tests, which fill other users' slots as a session would.
    StateSync::WorldState& GetWorldStateForWriting() override { return *m_world; }
    // The drawing nodes (dynamic slot 27) of the snapshots this frame's
    // Update applied and then replaced by a later one, oldest first: the
    // application reads the world state once a frame, and the server empties
    // the slot after every tick, so a node in such a snapshot would never be
    // seen. Only snapshots holding a node with a command are kept; emptied
    // at the start of every Update.
    const std::vector<std::vector<StateSync::DrawingNode>>& GetUnseenDrawingNodes() const
    {
        return m_unseenDrawingNodes;
    }

protected:
    // Whether updates write into the world state as the local view keeps
    // them: before a session (0) and while paused (4).
    bool IsLocalMode() const { return m_state == kStateIdle || m_state == kStatePaused; }
    // Whether a recording-guarded record is skipped: a narration plays and
    // the client is neither connected nor paused.
    bool IsRecordingGuarded() const
    {
        return m_isNarrationPlaying && m_state != kStateConnected && m_state != kStatePaused;
    }

    // The world state of a client made without one.
    std::unique_ptr<StateSync::WorldState> m_ownWorld;
    // The application's world state (or m_ownWorld); a session writes a
    // peer's updates into it.
    StateSync::WorldState* m_world = nullptr;
    int m_state = kStateIdle;
    // The own slot; -1 until a server assigns one.
    int m_userId = -1;
    uint32_t m_clientSlots = 0;
    int m_toolNameUpdates = 0;
    bool m_isMuted = false;
    bool m_leftRadialMenusOpen = false;
    bool m_rightRadialMenusOpen = false;
    // Snapshots applied in this frame's Update, and the drawing nodes of the
    // ones a later snapshot replaced.
    int m_snapshotsThisFrame = 0;
    std::vector<std::vector<StateSync::DrawingNode>> m_unseenDrawingNodes;

private:
    // A snapshot as the server sent it: the global block and the serialised
    // dynamic state, the bytes a later patch applies to.
    struct Snapshot {
        uint32_t id = 0;
        std::string global;
        std::string dynamic;
    };

    // A Discovery to the server port of `address` (broadcast to the
    // broadcast address). The UDP manager exists.
    void SendDiscovery(uint32_t address);

    // --- Packet processing ---
    void ProcessUDPPacket(const Network::Packet& packet);
    void ProcessTCPPacket(const Network::Packet& packet);
    void HandleAnnouncement(const Network::Packet& packet, SB::FileHandle& file);
    void HandleSnapshot(const Network::Packet& packet, const UDPPacketHeader& header, uint32_t previousHighest);
    // Applies a whole snapshot message (from the slot on); false when it is
    // refused or its base is missing.
    bool ApplySnapshot(uint32_t snapshotId, const char* message, size_t size);
    void HandleStateUpdate(const Network::Packet& packet, const UDPPacketHeader& header);
    // Applies the records of one message to the application's world state,
    // stopping at the first refused record.
    void ApplyRecords(const char* records, size_t size);
    void AssignSlot(int slot);
    void TimeOut();
    int64_t Now() const;

    // --- Sending ---
    // Makes sure the current update datagram can take `bytes` more.
    void CheckUpdatePacketSize(size_t bytes)
    {
        if (m_updateLength == 0 || m_updateLength + bytes > kMaxDatagramBytes)
            NextUpdatePacket();
    }
    // Queues the current update datagram, if any, and starts the next.
    void NextUpdatePacket();
    void StartUpdatePacket();
    // Queues the current update datagram (a copy into a pooled buffer).
    void PushCurrentUpdate();
    // Appends `bytes` to the current update datagram, which has room.
    void WriteToUpdatePacket(const void* bytes, size_t size)
    {
        std::memcpy(m_datagramBuffer.data() + m_updateLength, bytes, size);
        m_updateLength += size;
    }
    // What an update operation does now: nothing (its narration guard, or
    // a local view that ignores it), write into the local view, or send.
    enum class Route { Skip, Local, Send };
    // Inline: with the row of a known operation it folds to a test or two.
    Route RouteOf(const MultiplayerUpdates::Operation& row) const
    {
        using MultiplayerUpdates::Guard;
        const bool guarded = (row.guard == Guard::All && m_isNarrationPlaying) ||
                             (row.guard == Guard::Recording && IsRecordingGuarded());
        if (guarded)
            return Route::Skip;
        if (IsLocalMode())
            return row.local == MultiplayerUpdates::Local::Ignored ? Route::Skip : Route::Local;
        return row.pattern == MultiplayerUpdates::Pattern::Never ? Route::Skip : Route::Send;
    }
    // The generated bodies: a record of pattern A or B, or its local effect.
    template <typename... Values>
    void UpdateWithRecord(MultiplayerUpdates::Op op, const Values&... values);
    template <typename... Values>
    void UpdateWithFragments(MultiplayerUpdates::Op op, const Values&... values);
    // Pattern A: u32 id, the int32 slot when `slot` is given, the values, in
    // this frame's update datagram; a text or map too long for one datagram
    // goes as fragments instead, whose id the receivers reassemble.
    template <typename... Values>
    void WriteRecord(uint32_t id, const int32_t* slot, const Values&... values);
    // The record the local view keeps: slot 0 when `userScoped`, the values,
    // applied as the processor of `id` applies a peer's.
    template <typename... Values>
    void ApplyRecord(uint32_t id, bool userScoped, const Values&... values);
    // Applies the payload (what follows the id) of a record of `id`.
    void ApplyLocally(uint32_t id, const char* payload, size_t size);
    // The whole record (id and value) as one queued message of fragments,
    // or one record-stream record while recording.
    void SendVariableRecord(std::string_view record);
    // The fragment writer, started under a fresh datagram's header after
    // this frame's records so far have been queued; FinishFragments queues
    // its fragments and starts the next datagram.
    SB::FileHandle& BeginFragments();
    void FinishFragments();
    void WriteRecordStream(const char* body, size_t size);
    void SendPending();
    void ReapplyUnconfirmed();
    // A pooled copy of `size` bytes addressed to the server's port.
    Network::Packet AddressedToServer(const char* data, size_t size);

    bool m_isNarrationPlaying = false;
    double m_time = 0.0;
    std::map<uint32_t, ServerInfo> m_localServers;
    bool m_firstPacketOfFrame = false;
    std::shared_ptr<Network::UDPPacketManager> m_udp;
    std::shared_ptr<Network::TCPPacketManager> m_tcp;
    int64_t m_lastHeard = 0;
    uint32_t m_nextSequence = 0;
    AckWindow m_acks;
    std::vector<char> m_mergeBuffer;
    std::vector<char> m_datagramBuffer;
    // Incomplete snapshots by snapshot id.
    std::map<uint32_t, FragmentGroup> m_snapshotFragments;
    // Incomplete updates by (state id, user slot): their sequence and group.
    std::map<std::pair<uint32_t, uint32_t>, std::pair<uint32_t, FragmentGroup>> m_updateFragments;
    // The current snapshot and the earlier ones, oldest first.
    Snapshot m_current;
    std::deque<Snapshot> m_history;
    // Oldest first; their buffers come from m_pool.
    std::vector<Network::Packet> m_pending;
    std::vector<Network::Packet> m_unacknowledged;
    // The length of the StateUpdate datagram being filled in
    // m_datagramBuffer; 0 until the first record.
    size_t m_updateLength = 0;
    DatagramPool m_pool;
    // The fragment writer, over m_pool, and the handle serialisers write
    // through; made on first use.
    FragmentWriter* m_fragmentWriter = nullptr;
    SB::FileHandle m_fragmentFile;
    // A view re-pointed at each unconfirmed datagram that is re-applied.
    SB::FileHandle m_reapplyView;
    SB::FileHandle m_recordFile;
    ServerInfo m_server;
    uint32_t m_snapshotId = 0;
    Network::TCPMessageReassembler m_tcpReassembler;
    std::set<std::string> m_recordedProjects;
    std::pair<bool, bool> m_menusDirty{false, false};
    bool m_showTCPWarning = false;
    Clock m_clock;
    uint16_t m_serverUDPPort = 80;
    uint16_t m_serverTCPBasePort = 27028;
};
