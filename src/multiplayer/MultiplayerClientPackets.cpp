// MultiplayerClient: the frame step, received datagrams and TCP chunks,
// snapshots, and the batching of outgoing records into datagrams.
#include "multiplayer/MultiplayerClient.h"
#include "multiplayer/bdelta.h"

#include "network/TCPPacketManager.h"
#include "network/UDPPacketManager.h"

#include "statesync/CheckedReader.h"
#include "statesync/DynamicState.h"
#include "statesync/GlobalBlock.h"
#include "statesync/StateProcessorRegister.h"

#include "foundation/ConfigManager.h"
#include "foundation/Log.h"
#include "foundation/MemoryFile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Apart from the 500 to 599 range, this is the one id accepted in fragments. Its fragments repeat
// the id and a slot, eight bytes in all, where the others repeat just the four bytes of the id.
constexpr uint32_t kVoiceStateId = 400;
// Slot and snapshot id: the prefix every snapshot fragment repeats.
constexpr size_t kSnapshotPrefix = 8;
// The snapshot message starts here both in a single datagram and in the merge buffer, so
// HandleSnapshot can treat the two cases alike once a group is merged.
constexpr size_t kSnapshotBodyOffset = kPacketPrefixBytes + kSnapshotPrefix;
constexpr int kFirstClientSlot = 1;
constexpr int kLastClientSlot = 31;
// What incomplete fragment groups may hold at once (their memory, as
// FragmentGroup counts it): no message larger than the merge buffer can be
// rebuilt anyway.
constexpr size_t kMaxHeldFragmentBytes = MultiplayerClient::kMergeBufferBytes;
// Variable-size records are the only ones a sender fragments.
bool MayBeFragmented(uint32_t id)
{
    // The range is half open: 500 and 599 pass, 600 does not. HandleStateUpdate drops fragments of
    // any other id before it creates a group for them.
    return id == kVoiceStateId || (id >= 500 && id < 600);
}

// Records whose unconfirmed values are not re-applied to the local view: the
// user's own pose, the streams and the lists other users add to.
bool IsReappliedLocally(uint32_t id)
{
    switch (id) {
    case 204: case 205: case 259: case 400: case 502: case 503: case 505: case 506:
    case 508: case 509: case 524: case 526:
        return false;
    default:
        // This excludes a whole block besides the ids listed above: 243 and 251 are re-applied,
        // 244 through 250 are not.
        return id < 244 || id > 250;
    }
}

uint32_t ReadU32(const uint8_t* data)
{
    // Copying the bytes avoids an unaligned read, since records can start at any address. The
    // value is taken in the machine's own byte order, and the caller must have checked that four
    // bytes are there.
    uint32_t value = 0;
    std::memcpy(&value, data, sizeof value);
    return value;
}

// Rebuilds a patched buffer; empty with false when the patch does not fit.
bool ApplyPatch(const std::string& base, const char* patch, size_t size, std::string& out)
{
    // The patch library allocates the result and hands it over, so it is copied into out and then
    // freed here. On failure out is not written at all.
    void* rebuilt = nullptr;
    size_t rebuiltSize = 0;
    if (bdelta_apply_patch(base.data(), base.size(), patch, size, &rebuilt, &rebuiltSize) != BDELTA_OK)
        return false;
    out.assign(static_cast<const char*>(rebuilt), rebuiltSize);
    std::free(rebuilt);
    return true;
}

bool DecodeDynamic(const std::string& bytes, StateSync::DynamicState& dynamic)
{
    // The stream reads the string's own memory, so bytes must stay alive and unchanged while Read
    // runs. The const_cast only serves the constructor's parameter type.
    SB::FileHandle file(new SB::MemoryFileNoCopy(const_cast<char*>(bytes.data()), bytes.size()), SB::Path());
    return dynamic.Read(file);
}

// A read-only view that is pointed at one datagram after another, so that
// reading a datagram needs no new stream.
class DatagramView final : public SB::MemoryFileBase {
public:
    // Takes no copy: the datagram must outlive the reads made through the view. The position goes
    // back to zero, so a caller that wants the records has to seek past the packet prefix, as
    // ReapplyUnconfirmed does.
    void PointAt(const uint8_t* data, size_t size)
    {
        m_data = const_cast<char*>(reinterpret_cast<const char*>(data));
        m_size = size;
        m_position = 0;
    }
    char* GetPointer() override { return nullptr; }
    bool Write(const char*, size_t) override { return false; }
};

} // namespace

// --- The frame step ---

void MultiplayerClient::Update(float seconds)
{
    // The clock advances even when the client is idle. WriteRecordStream stamps its entries with
    // it.
    m_time += seconds;
    if (m_state == kStateIdle)
        return;

    if (m_state == kStateConnected) {
        UpdateUserName(ConfigManager::GetStringVariable("avatarName"));
        UpdateUserAffiliation(ConfigManager::GetStringVariable("avatarAffiliation"));
        UpdateUserColor(ConfigManager::GetIntVariable("avatarColorARGB"));
        UpdateIsMuted();
        UpdateUserAvatarInfo(ConfigManager::GetStringVariable("avatarGlbURL"),
                             static_cast<uint8_t>(ConfigManager::GetIntVariable("avatarGlbVersion")), false);
    }

    // What arrived before this frame; a sender that keeps sending waits
    // for the next frame.
    m_firstPacketOfFrame = true;
    // ApplySnapshot counts here how many snapshots it has applied since the frame began. From the
    // second one on, it saves drawing nodes that the next snapshot would overwrite before the
    // application reads them.
    m_snapshotsThisFrame = 0;
    m_unseenDrawingNodes.clear();
    if (m_udp) {
        // The count is taken once, which bounds the work of a frame. m_udp is tested again on each
        // turn because handling a packet may end the connection and take the socket away.
        for (size_t count = m_udp->GetReceivedCount(); count > 0 && m_udp; --count) {
            const Network::Packet packet = m_udp->PopPacket();
            if (!packet.GetData())
                break;
            ProcessUDPPacket(packet);
            m_firstPacketOfFrame = false;
        }
    }
    if (m_tcp) {
        for (size_t count = m_tcp->GetReceivedCount(); count > 0 && m_tcp; --count) {
            const Network::Packet chunk = m_tcp->PopPacket();
            if (!chunk.GetData())
                break;
            ProcessTCPPacket(chunk);
        }
    }

    // Fragment groups older than the snapshot now shown can no longer be of use. With snapshot 12
    // shown, groups 10 and 11 go, while 12 and later stay.
    m_snapshotFragments.erase(m_snapshotFragments.begin(), m_snapshotFragments.lower_bound(m_snapshotId));

    switch (m_state) {
    case kStateReady:
        m_pending.clear();
        m_unacknowledged.clear();
        break;
    case kStateConnected:
    case kStatePaused:
        // This check comes after the received datagrams were handled, so one that arrived during a
        // long frame still counts. On a timeout the break skips sending for this frame.
        if (Now() - m_lastHeard >= kTimeoutSeconds) {
            TimeOut();
            break;
        }
        // A length above zero means a datagram was started, even if it holds only its prefix. It
        // is queued in either case, so its header still carries the acknowledgements to the
        // server.
        if (m_updateLength > 0) {
            PushCurrentUpdate();
            StartUpdatePacket();
        }
        SendPending();
        break;
    case kStateRecording:
        // While recording, nothing goes to the network. The queued datagrams lose their prefix and
        // their records are written to the stream in queue order.
        if (m_updateLength > 0) {
            PushCurrentUpdate();
            StartUpdatePacket();
        }
        for (const Network::Packet& packet : m_pending)
            WriteRecordStream(reinterpret_cast<const char*>(packet.GetData()) + kPacketPrefixBytes,
                              packet.GetSize() - kPacketPrefixBytes);
        m_pending.clear();
        break;
    default:
        break;
    }

    // Only the newest kWindow datagrams are still waited for. With three more than that in the
    // list, the first three are taken out, and each is queued again if its retry count allows it.
    if (m_unacknowledged.size() > kWindow) {
        const auto dropped = m_unacknowledged.end() - static_cast<std::ptrdiff_t>(kWindow);
        for (auto oldest = m_unacknowledged.begin(); oldest != dropped; ++oldest) {
            const int8_t retries = static_cast<int8_t>(oldest->GetData()[kRetriesOffset]);
            if (retries > 0) {
                // The count is lowered in a fresh copy, as the bytes of the old packet may still
                // be shared with the send queue. The copy keeps its sequence number. A count of 2
                // thus gives at most two more sends, and zero or a negative count gives none.
                const std::shared_ptr<uint8_t[]> bytes = m_pool.Acquire();
                std::memcpy(bytes.get(), oldest->GetData(), oldest->GetSize());
                bytes[kRetriesOffset] = static_cast<uint8_t>(retries - 1);
                Network::Packet again = DatagramPool::MakePacket(bytes, oldest->GetSize());
                again.SetAddress(oldest->GetPort(), oldest->GetAddress());
                // SendPending has already run for this frame, so a repeated datagram leaves with
                // the next one and then returns to m_unacknowledged.
                m_pending.push_back(again);
            }
        }
        m_unacknowledged.erase(m_unacknowledged.begin(), dropped);
    }
    // These snapshots are the bases that later patches can refer to. Trimming from the front drops
    // the oldest, and a patch against a dropped one is refused by ApplySnapshot.
    while (m_history.size() > kWindow)
        m_history.pop_front();

    if (m_state == kStatePaused)
        m_unacknowledged.clear();
    else
        ReapplyUnconfirmed();
}

// Each connected or paused frame sends something: the queue, or a heartbeat if the queue is empty.
// Without a socket the queue is left as it is.
void MultiplayerClient::SendPending()
{
    if (!m_udp)
        return;
    if (m_pending.empty()) {
        char heartbeat[kPacketPrefixBytes];
        // A heartbeat uses up a sequence number and carries the current acknowledgements, but it
        // is not added to m_unacknowledged: it holds no record that would need repeating or
        // re-applying.
        UDPPacketHeader header = NewUDPPacketHeader(PacketType::Heartbeat);
        header.time = static_cast<uint64_t>(std::time(nullptr));
        WriteDatagramPrefix(heartbeat, header);
        m_udp->PushPacket(AddressedToServer(heartbeat, sizeof heartbeat));
        return;
    }
    for (const Network::Packet& packet : m_pending) {
        // The packet is kept as well as sent, so that its records can be re-applied over incoming
        // snapshots until the server confirms them, or sent again when it falls out of the window.
        m_udp->PushPacket(packet);
        m_unacknowledged.push_back(packet);
    }
    m_pending.clear();
}

// A snapshot replaces the whole shown state, including changes of the user's that the server has
// not confirmed yet. Applying those records again on top, oldest first, keeps the local view from
// jumping back.
void MultiplayerClient::ReapplyUnconfirmed()
{
    // The user's own records are no news to the application, which made
    // them: the changed flag stays as the snapshots left it. (Set, it would
    // have the application follow a state no server has sent yet, whose
    // empty project names close the user's projects as a session is joined.)
    const bool received = m_world->IsChanged();
    for (const Network::Packet& packet : m_unacknowledged) {
        if (packet.GetSize() <= kPacketPrefixBytes + 1 ||
            std::memcmp(packet.GetData(), vx_protocol_id, kMagicBytes) != 0)
            break;
        if (packet.GetSize() < kPacketPrefixBytes + sizeof(uint32_t))
            continue;
        const uint32_t id = ReadU32(packet.GetData() + kPacketPrefixBytes);
        if (!IsReappliedLocally(id))
            continue;
        // One view serves all datagrams and is created on first use. The cast below relies on
        // m_reapplyView holding a DatagramView, the type put in here.
        if (!m_reapplyView.GetFile())
            m_reapplyView = SB::FileHandle(new DatagramView(), SB::Path());
        static_cast<DatagramView*>(m_reapplyView.GetFile().get())->PointAt(packet.GetData(), packet.GetSize());
        m_reapplyView.Seek(kPacketPrefixBytes);
        StateSync::StateProcessorRegister::ProcessState(m_world, m_reapplyView, false);
    }
    m_world->SetChanged(received);
}

// The packet must own its bytes: callers pass a heartbeat on the stack, or the datagram buffer
// that StartUpdatePacket overwrites right after.
Network::Packet MultiplayerClient::AddressedToServer(const char* data, size_t size)
{
    Network::Packet packet = m_pool.Copy(data, size);
    packet.SetAddress(m_serverUDPPort, m_server.address);
    return packet;
}

// --- Receiving ---

void MultiplayerClient::ReceiveDatagram(const Network::Packet& packet)
{
    // Takes the same path as the loop in Update, including the flag, so a following snapshot is
    // treated as arriving in the same frame.
    ProcessUDPPacket(packet);
    m_firstPacketOfFrame = false;
}

// Checks size and header first, then the sender, and only then hands the datagram on by type. The
// handlers below rely on the size being at least the packet prefix.
void MultiplayerClient::ProcessUDPPacket(const Network::Packet& packet)
{
    const uint8_t* data = packet.GetData();
    const size_t size = packet.GetSize();
    UDPPacketHeader header;
    if (size > kMaxDatagramBytes || !ReadDatagramHeader(data, size, header))
        return;

    // Announcements are handled ahead of the sender check, since they may come from servers the
    // client is not connected to.
    if (header.type == static_cast<uint8_t>(PacketType::ServerAnnouncement)) {
        SB::FileHandle file(new SB::MemoryFileNoCopy(const_cast<char*>(reinterpret_cast<const char*>(data)), size),
                            SB::Path());
        file.Seek(kPacketPrefixBytes);
        HandleAnnouncement(packet, file);
        return;
    }
    // Address and port must both match. An address of zero means that no server is chosen, so
    // nothing counts as coming from it.
    const bool fromServer = m_server.address != 0 && packet.GetAddress() == m_server.address &&
                            packet.GetPort() == m_serverUDPPort;
    if (!fromServer)
        return;
    // Any datagram from the server puts off the timeout, even one whose type is ignored below.
    if (m_state == kStateConnected || m_state == kStatePaused)
        m_lastHeard = Now();

    switch (static_cast<PacketType>(header.type)) {
    case PacketType::Heartbeat:
    case PacketType::Discovery:
        m_clientSlots = header.clientSlots;
        m_acks.Accept(header.sequence);
        break;
    // Snapshots return early because HandleSnapshot does its own acknowledging, and only once the
    // snapshot was applied. Only heartbeats and discovery replies reach the clean-up after the
    // switch.
    case PacketType::WorldSnapshot:
        HandleSnapshot(packet, header, m_acks.Highest());
        return;
    case PacketType::StateUpdate:
        HandleStateUpdate(packet, header);
        return;
    default:
        return;
    }
    m_unacknowledged.erase(std::remove_if(m_unacknowledged.begin(), m_unacknowledged.end(),
                                          [&header](const Network::Packet& sent) {
                                              // The sequence number is read back from the stored
                                              // datagram's own bytes, so no separate table of sent
                                              // numbers is needed.
                                              return AckWindow::Confirms(header.ack, header.ackBitfield,
                                                                         ReadU32(sent.GetData() + kSequenceOffset));
                                          }),
                           m_unacknowledged.end());
}

// Gathers fragments if there are several, applies the message, and only then acknowledges it. A
// snapshot that fails to apply returns before Accept, so the server is not told that the client
// holds a base it lacks.
void MultiplayerClient::HandleSnapshot(const Network::Packet& packet, const UDPPacketHeader& header, uint32_t)
{
    const uint8_t* data = packet.GetData();
    const size_t size = packet.GetSize();
    if (size < kSnapshotBodyOffset)
        return;
    const uint32_t slot = ReadU32(data + kPacketPrefixBytes);
    const uint32_t snapshotId = ReadU32(data + kPacketPrefixBytes + 4);
    if (slot < kFirstClientSlot || slot > kLastClientSlot)
        return;

    const char* message = reinterpret_cast<const char*>(data) + kSnapshotBodyOffset;
    size_t messageSize = size - kSnapshotBodyOffset;
    // A single datagram skips this block and is applied straight from the packet. Fragments of a
    // snapshot older than the shown one are dropped; an equal id is let through.
    if (header.groupSize > 1) {
        if (snapshotId < m_snapshotId)
            return;
        auto group = m_snapshotFragments.find(snapshotId);
        if (group == m_snapshotFragments.end()) {
            // At most kWindow groups are kept. The group with the lowest id makes room for a new
            // one.
            if (m_snapshotFragments.size() >= kWindow)
                m_snapshotFragments.erase(m_snapshotFragments.begin());
            group = m_snapshotFragments.emplace(snapshotId, FragmentGroup()).first;
        }
        // A newer snapshot outdates the incomplete older ones: they give way.
        while (GetHeldFragmentBytes() + FragmentGroup::CostOf(size) > kMaxHeldFragmentBytes &&
               m_snapshotFragments.begin()->first < snapshotId)
            m_snapshotFragments.erase(m_snapshotFragments.begin());
        if (GetHeldFragmentBytes() + FragmentGroup::CostOf(size) > kMaxHeldFragmentBytes)
            return;
        // Reached only when the memory limit allows the fragment. With groups 7 and 8 held and a
        // fragment of 9 arriving, 7 gives way first and then 8. The group of 9 is never removed by
        // that loop, so the iterator stays valid.
        const FragmentGroup::AddResult added = group->second.Add(data, size, kSnapshotPrefix);
        if (added != FragmentGroup::AddResult::Complete) {
            // A refused first fragment leaves an empty group, which is removed so that it does not
            // take one of the places.
            if (group->second.FragmentCount() == 0)
                m_snapshotFragments.erase(group);
            return;
        }
        // The size has to be read before the group is erased. After the merge the message lives in
        // m_mergeBuffer and no longer needs the fragments.
        const size_t merged = group->second.MergedSize(kSnapshotBodyOffset);
        const bool fits = group->second.Merge(m_mergeBuffer.data(), m_mergeBuffer.size(), kSnapshotBodyOffset);
        m_snapshotFragments.erase(group);
        if (!fits)
            return;
        message = m_mergeBuffer.data() + kSnapshotBodyOffset;
        messageSize = merged - kSnapshotBodyOffset;
    }

    if (!ApplySnapshot(snapshotId, message, messageSize))
        return;
    m_clientSlots = header.clientSlots;
    if (static_cast<int>(slot) != m_userId)
        AssignSlot(static_cast<int>(slot));
    // Accepting the sequence makes the next outgoing headers confirm this snapshot. It must stay
    // behind ApplySnapshot.
    m_acks.Accept(header.sequence);
    m_unacknowledged.erase(std::remove_if(m_unacknowledged.begin(), m_unacknowledged.end(),
                                          [&header](const Network::Packet& sent) {
                                              return AckWindow::Confirms(header.ack, header.ackBitfield,
                                                                         ReadU32(sent.GetData() + kSequenceOffset));
                                          }),
                           m_unacknowledged.end());
}

// The message holds a base id, then the global and the dynamic block, each behind its size.
// Everything is rebuilt and checked in local variables before a member changes, so a false return
// leaves the shown state and the history as they were.
bool MultiplayerClient::ApplySnapshot(uint32_t snapshotId, const char* message, size_t size)
{
    SB::FileHandle file(new SB::MemoryFileNoCopy(const_cast<char*>(message), size), SB::Path());
    StateSync::CheckedReader reader(file);
    uint32_t baseId = 0;
    uint32_t globalSize = 0;
    uint32_t dynamicSize = 0;
    // Sizes come from the network and are compared with what is left before they are used. In a
    // message of 100 bytes, 92 remain after the first two fields, so a global size of 93 is
    // refused.
    if (!reader.Read(baseId) || !reader.Read(globalSize) || globalSize > reader.Remaining())
        return false;
    const char* global = message + reader.Tell();
    reader.Skip(globalSize);
    if (!reader.Read(dynamicSize) || dynamicSize > reader.Remaining())
        return false;
    const char* dynamic = message + reader.Tell();

    Snapshot next;
    next.id = snapshotId;
    // A base id of zero means that both blocks are sent in full. Otherwise they are patches
    // against an earlier snapshot that both sides know.
    if (baseId == 0) {
        next.global.assign(global, globalSize);
        next.dynamic.assign(dynamic, dynamicSize);
    } else {
        // An equal id is the one already shown; acknowledged again.
        if (snapshotId == m_snapshotId)
            return true;
        const Snapshot* base = nullptr;
        // The shown snapshot is tried first, then the history from newest to oldest. With 12 shown
        // and 9, 10, 11 in the history, base 10 is found on the second step back.
        if (baseId == m_current.id && !m_current.global.empty())
            base = &m_current;
        for (auto it = m_history.rbegin(); !base && it != m_history.rend(); ++it)
            if (it->id == baseId && !it->global.empty())
                base = &*it;
        if (!base)
            return false;
        if (!ApplyPatch(base->global, global, globalSize, next.global) ||
            !ApplyPatch(base->dynamic, dynamic, dynamicSize, next.dynamic))
            return false;
    }
    // Consumers read the block at fixed offsets.
    if (next.global.size() != StateSync::GlobalBlock::kSize)
        return false;
    // Decoding comes before anything is stored, so bytes that cannot be read never replace a good
    // state or become a base for later patches.
    StateSync::DynamicState decoded;
    if (!DecodeDynamic(next.dynamic, decoded))
        return false;

    // Strokes of the snapshot this one replaces that the application has not
    // seen yet in this frame.
    std::vector<WhiteboardStroke> unseenStrokes;
    if (!m_firstPacketOfFrame && !m_current.dynamic.empty()) {
        StateSync::DynamicState replaced;
        if (DecodeDynamic(m_current.dynamic, replaced))
            replaced.GetSlot(StateSync::DynamicState::WhiteboardStrokes, unseenStrokes);
    }

    // The drawing nodes of a snapshot applied earlier in this frame, which
    // the application has not read yet.
    if (m_snapshotsThisFrame > 0) {
        // This reads the world's current nodes, so it must run before the new dynamic state is put
        // in. Lists in which every node has the command None are not worth keeping.
        std::vector<StateSync::DrawingNode> nodes;
        const bool any = m_world->Dynamic().GetDrawingNodes(nodes) &&
                         std::any_of(nodes.begin(), nodes.end(), [](const StateSync::DrawingNode& node) {
                             return node.command != StateSync::DrawingNode::None;
                         });
        if (any)
            m_unseenDrawingNodes.push_back(std::move(nodes));
    }
    ++m_snapshotsThisFrame;

    // The old snapshot becomes a possible base for later patches. An empty one, as before the
    // first snapshot, is not stored. The base pointer used above must not be read after this move.
    if (!m_current.global.empty())
        m_history.push_back(std::move(m_current));
    m_current = std::move(next);

    m_world->ReplaceGlobalBlock(m_current.global);
    m_world->Dynamic() = decoded;
    // The new state has just replaced the old strokes, so the unseen ones are added again, behind
    // those of the new snapshot.
    if (!unseenStrokes.empty()) {
        std::vector<WhiteboardStroke> strokes;
        m_world->Dynamic().GetSlot(StateSync::DynamicState::WhiteboardStrokes, strokes);
        strokes.insert(strokes.end(), unseenStrokes.begin(), unseenStrokes.end());
        m_world->Dynamic().SetSlot(StateSync::DynamicState::WhiteboardStrokes, strokes);
    }
    m_world->SetChanged(true);
    m_snapshotId = snapshotId;
    return true;
}

// Whole datagrams go straight to ApplyRecords. Fragments are collected per record id, and for
// voice also per slot, so that users speaking at once do not mix.
void MultiplayerClient::HandleStateUpdate(const Network::Packet& packet, const UDPPacketHeader& header)
{
    const uint8_t* data = packet.GetData();
    const size_t size = packet.GetSize();
    if (header.groupSize < 2) {
        ApplyRecords(reinterpret_cast<const char*>(data) + kPacketPrefixBytes, size - kPacketPrefixBytes);
        return;
    }
    if (size < kPacketPrefixBytes + 4)
        return;
    const uint32_t id = ReadU32(data + kPacketPrefixBytes);
    if (!MayBeFragmented(id))
        return;
    uint32_t slot = 0;
    size_t prefix = 4;
    if (id == kVoiceStateId) {
        if (size < kPacketPrefixBytes + 8)
            return;
        // Slot 0 is accepted here, unlike in a snapshot, whose slots start at kFirstClientSlot.
        slot = ReadU32(data + kPacketPrefixBytes + 4);
        if (slot > static_cast<uint32_t>(kLastClientSlot))
            return;
        prefix = 8;
    }
    // The lookup creates an empty entry if there is none, which the count of zero below then sets
    // up. Only one message is gathered per key: a fragment with another sequence number discards
    // what was held.
    auto& [sequence, group] = m_updateFragments[{id, slot}];
    if (sequence != header.sequence || group.FragmentCount() == 0) {
        sequence = header.sequence;
        group = FragmentGroup();
    }
    // The limit is tested first, so a fragment that does not fit never reaches Add. Snapshot and
    // update fragments share the same limit.
    if (GetHeldFragmentBytes() + FragmentGroup::CostOf(size) > kMaxHeldFragmentBytes ||
        group.Add(data, size, prefix) != FragmentGroup::AddResult::Complete) {
        if (group.FragmentCount() == 0)
            m_updateFragments.erase({id, slot});
        return;
    }
    // The skip covers the packet prefix and the repeated id and slot. These stay once in front of
    // the merged body, so reading from kPacketPrefixBytes yields the record as if it had come
    // whole.
    const size_t skip = kPacketPrefixBytes + prefix;
    const size_t merged = group.MergedSize(skip);
    const bool fits = group.Merge(m_mergeBuffer.data(), m_mergeBuffer.size(), skip);
    m_updateFragments.erase({id, slot});
    if (fits)
        ApplyRecords(m_mergeBuffer.data() + kPacketPrefixBytes, merged - kPacketPrefixBytes);
}

// The stream reads the caller's memory directly, which may be m_mergeBuffer, so that buffer must
// not be refilled while the records are processed.
void MultiplayerClient::ApplyRecords(const char* records, size_t size)
{
    SB::FileHandle file(new SB::MemoryFileNoCopy(const_cast<char*>(records), size), SB::Path());
    StateSync::StateProcessorRegister::ProcessStates(m_world, file, false);
}

void MultiplayerClient::ProcessTCPPacket(const Network::Packet& packet)
{
    if (m_tcpReassembler.Feed(packet))
        return;
    // The stream lost its framing: nothing after this point can be read.
    if (m_tcp)
        m_tcp->Disconnect();
    m_showTCPWarning = true;
}

// Summed anew on each call instead of kept as a counter, so erasing a group anywhere needs no
// bookkeeping.
size_t MultiplayerClient::GetHeldFragmentBytes() const
{
    size_t held = 0;
    for (const auto& [id, group] : m_snapshotFragments)
        held += group.HeldBytes();
    for (const auto& [key, entry] : m_updateFragments)
        held += entry.second.HeldBytes();
    return held;
}

// Ids are listed from oldest to newest. The snapshot now shown is not among them, as it joins the
// history only when replaced.
std::vector<uint32_t> MultiplayerClient::GetSnapshotHistoryIds() const
{
    std::vector<uint32_t> ids;
    for (const Snapshot& snapshot : m_history)
        ids.push_back(snapshot.id);
    return ids;
}

// --- Sending ---

UDPPacketHeader MultiplayerClient::NewUDPPacketHeader(PacketType type)
{
    UDPPacketHeader header;
    // Each call uses up a number, so a header should be made only for a datagram that will be
    // filled. The acknowledgements are those known at this moment, not at the time of sending.
    header.sequence = m_nextSequence++;
    header.ack = m_acks.Highest();
    header.ackBitfield = m_acks.Bitfield();
    header.type = static_cast<uint8_t>(type);
    return header;
}

// Writes the prefix into the shared buffer and so discards what it held; queue the old content
// first. Afterwards the length equals kPacketPrefixBytes, meaning started but without records,
// while zero means not started.
void MultiplayerClient::StartUpdatePacket()
{
    if (m_datagramBuffer.size() != kMaxDatagramBytes)
        m_datagramBuffer.assign(kMaxDatagramBytes, 0);
    UDPPacketHeader header = NewUDPPacketHeader(PacketType::StateUpdate);
    header.time = static_cast<uint64_t>(std::time(nullptr));
    WriteDatagramPrefix(m_datagramBuffer.data(), header);
    m_updateLength = kPacketPrefixBytes;
}

void MultiplayerClient::NextUpdatePacket()
{
    if (m_updateLength > 0)
        PushCurrentUpdate();
    StartUpdatePacket();
}

// Does not reset the length, so StartUpdatePacket has to follow. Otherwise the same records would
// be queued a second time under the same sequence number.
void MultiplayerClient::PushCurrentUpdate()
{
    m_pending.push_back(AddressedToServer(m_datagramBuffer.data(), m_updateLength));
}

void MultiplayerClient::PushUpdatePacket(Network::Packet& packet)
{
    // The host's datagram goes out (or into the record stream) as it is: one
    // without the magic and a header, or longer than a datagram, is refused.
    UDPPacketHeader header;
    if (packet.GetSize() > kMaxDatagramBytes || !ReadDatagramHeader(packet.GetData(), packet.GetSize(), header)) {
        Print(LOG_WARNING, "C: A datagram of %u bytes without the datagram layout was not queued",
              static_cast<unsigned>(packet.GetSize()));
        return;
    }
    // The caller's own packet is readdressed to the server, whatever address it had. Its sequence
    // number stays as the host wrote it.
    packet.SetAddress(m_serverUDPPort, m_server.address);
    m_pending.push_back(packet);
}

void MultiplayerClient::WritePendingPacketFragments(SB::FileHandle& file, bool bare)
{
    // A bare file begins with the record itself; otherwise a packet prefix comes first and is
    // skipped. Either way at least the four bytes of the id must follow.
    const size_t from = bare ? 0 : kPacketPrefixBytes;
    if (!file.Valid() || file.GetSize() < from + sizeof(uint32_t))
        return;
    SendVariableRecord(std::string_view(file.GetPointerConst() + from, file.GetSize() - from));
}

// A recording has no datagram limit, so there the record is written in one piece. Otherwise it
// passes through the fragment writer.
void MultiplayerClient::SendVariableRecord(std::string_view record)
{
    if (m_state == kStateRecording) {
        // Records written before this one keep their order in the stream.
        if (m_updateLength > kPacketPrefixBytes) {
            PushCurrentUpdate();
            StartUpdatePacket();
        }
        for (const Network::Packet& packet : m_pending)
            WriteRecordStream(reinterpret_cast<const char*>(packet.GetData()) + kPacketPrefixBytes,
                              packet.GetSize() - kPacketPrefixBytes);
        m_pending.clear();
        WriteRecordStream(record.data(), record.size());
        return;
    }
    SB::FileHandle& fragments = BeginFragments();
    fragments.Write(record.data(), record.size());
    FinishFragments();
}

// The caller writes one record into the returned stream and then calls FinishFragments. The writer
// and its file handle are created once and reused, with m_fragmentWriter pointing at the object
// that the handle holds.
SB::FileHandle& MultiplayerClient::BeginFragments()
{
    if (!m_fragmentWriter) {
        m_fragmentWriter = new FragmentWriter(m_pool);
        m_fragmentFile = SB::FileHandle(m_fragmentWriter, SB::Path());
    }
    // The records of this frame so far leave first; a datagram that holds
    // none yet lends its header to the fragments.
    if (m_updateLength == 0 || m_updateLength > kPacketPrefixBytes)
        CheckUpdatePacketSize(kMaxDatagramBytes + 1);
    m_fragmentWriter->Begin(m_datagramBuffer.data());
    return m_fragmentFile;
}

void MultiplayerClient::FinishFragments()
{
    // Marks where the new fragments begin in the queue, so that only those are given the server's
    // address and earlier packets stay untouched.
    const size_t queued = m_pending.size();
    if (!m_fragmentWriter->Finish(m_pending)) {
        Print(LOG_ERROR, "C: a record of %zu bytes cannot be sent", m_fragmentWriter->GetRecordSize());
        return;
    }
    for (size_t i = queued; i < m_pending.size(); ++i)
        m_pending[i].SetAddress(m_serverUDPPort, m_server.address);
    // The fragments have used the header in the buffer, so later records need a new one with its
    // own sequence number.
    StartUpdatePacket();
}

// An entry is the time, the body size and the body, without any packet prefix. The writes are
// chained, so the first that fails stops the rest. Without an open record file the call does
// nothing.
void MultiplayerClient::WriteRecordStream(const char* body, size_t size)
{
    if (!m_recordFile.Valid())
        return;
    const bool wrote = m_recordFile.WriteDouble(m_time) && m_recordFile.WriteUInt(static_cast<uint32_t>(size)) &&
                       m_recordFile.Write(body, size);
    if (!wrote)
        Print(LOG_ERROR, "C: The record stream could not be written (%zu bytes)", size);
}

std::string MultiplayerClient::GetCurrentUpdateRecords() const
{
    // Also covers a length of zero, where the subtraction below would wrap around to a huge size.
    if (m_updateLength <= kPacketPrefixBytes)
        return std::string();
    return std::string(m_datagramBuffer.data() + kPacketPrefixBytes, m_updateLength - kPacketPrefixBytes);
}

std::vector<std::string> MultiplayerClient::GetPendingDatagrams() const
{
    std::vector<std::string> datagrams;
    for (const Network::Packet& packet : m_pending)
        datagrams.emplace_back(reinterpret_cast<const char*>(packet.GetData()), packet.GetSize());
    return datagrams;
}
