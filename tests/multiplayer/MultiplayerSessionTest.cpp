// The client against the scripted server on 127.0.0.1: joining, discovery,
// the liveness time-out, what it sends in a frame, and every snapshot,
// update and TCP message it receives. Each test runs in a network
// namespace of its own where the build allows one (SessionTest::RanInside).
#include "SessionTestSupport.h"

#include "support/LogCapture.h"
#include "support/PeakMemory.h"
#include "support/SanitizerBuild.h"

#include "statesync/DynamicState.h"
#include "statesync/GlobalBlock.h"

#include "foundation/MemoryFile.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace LumivoxTest {

namespace G = StateSync::GlobalBlock;
using D = StateSync::DynamicState;

// Builds a state with two marks that tests can tell apart: x as the project translation, and
// `strokes` whiteboard strokes whose radii count up from x. ServerState(3.0f, 2) gives radii 3 and
// 4. Everything else keeps the value Reset gives it, and without a second argument the stroke
// count comes from the default in the declaration.
StateSync::WorldState SessionTest::ServerState(float x, int strokes)
{
    StateSync::WorldState state;
    state.Reset();
    state.Set(G::ProjectTransformation, glm::translate(glm::mat4(1.0f), glm::vec3(x, 0.0f, 0.0f)));
    std::vector<WhiteboardStroke> list(static_cast<size_t>(strokes));
    for (int i = 0; i < strokes; ++i)
        list[static_cast<size_t>(i)].radius = x + static_cast<float>(i);
    state.Dynamic().SetSlot(D::WhiteboardStrokes, list);
    return state;
}

namespace {

// Copies the four bytes out because record fields often start at unaligned offsets, such as 43 or
// 3037. There is no bounds check, so callers have to establish the length of the bytes first. The
// value is read in the byte order of the machine running the test.
uint32_t U32At(const std::string& bytes, size_t offset)
{
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// glm stores matrices by column, so [3][0] is the x part of the translation, the same number
// ServerState was given.
float ProjectX(const StateSync::WorldState& world)
{
    return world.Get<glm::mat4>(G::ProjectTransformation)[3][0];
}

std::vector<WhiteboardStroke> Strokes(const StateSync::WorldState& world)
{
    return world.Dynamic().GetSlotValue<std::vector<WhiteboardStroke>>(D::WhiteboardStrokes);
}

// --- Connection ---

TEST_F(SessionTest, InitTwiceChangesNothingAndAccessCodesMatchByteForByte)
{
    if (RanInside())
        return;
    // The paused state serves as a marker: had the second Init started the client over, the marker
    // would be gone.
    m_client.Pause();
    ASSERT_TRUE(m_client.Init());
    EXPECT_EQ(m_client.GetState(), MultiplayerClient::kStatePaused) << "the second Init does nothing";

    // An empty server code admits whatever is given. Otherwise the comparison is exact: a
    // different case, a trailing space or an empty entry is each enough to be refused.
    struct Row {
        const char* serverCode;
        const char* given;
        bool joins;
    } rows[] = {
        {"", "anything", true},     {"", "", true},           {"Room7", "Room7", true},
        {"Room7", "room7", false},  {"Room7", "Room7 ", false}, {"Room7", "", false},
    };
    for (const Row& row : rows) {
        m_client.Unpause();
        // Each row starts from a disconnected client, so a join left over from the row before
        // cannot pass for a success of this one.
        m_client.Disconnect();
        // Cleared before each attempt, so that the (true, true) below can only come from this
        // Connect. It is expected for refused joins as well as accepted ones.
        m_client.SetAreMenusDirty({false, false});
        // Taken after Disconnect: a refused Connect has to leave exactly this state behind, not
        // some half-joined one.
        const int before = m_client.GetState();
        m_client.Connect(FakeInfo(row.serverCode), row.given);
        EXPECT_EQ(m_client.GetState() == MultiplayerClient::kStateConnected, row.joins) << row.serverCode << "/" << row.given;
        if (!row.joins)
            EXPECT_EQ(m_client.GetState(), before);
        EXPECT_EQ(m_client.GetAreMenusDirty(), std::make_pair(true, true));
        EXPECT_TRUE(m_client.GetIsMuted()) << "a user joins muted";
    }
}

TEST_F(SessionTest, DisconnectLeavesNoSessionAndDirtyMenus)
{
    if (RanInside())
        return;
    Join();
    // The snapshot assigns the slot. Without it the user id would already be -1 and the check
    // after Disconnect would prove nothing.
    Deliver(m_server.FullSnapshot(kSlot, 1, ServerState(1.0f)));
    ASSERT_EQ(m_client.GetUserId(), kSlot);
    m_client.SetAreMenusDirty({false, false});
    m_client.Disconnect();
    EXPECT_FALSE(m_client.IsActiveState());
    EXPECT_EQ(m_client.GetUserId(), -1);
    EXPECT_EQ(m_client.GetAreMenusDirty(), std::make_pair(true, true));
    EXPECT_FALSE(m_client.GetIsMuted());
    EXPECT_EQ(m_client.GetConnectedServer().address, 0u);
}

// Moves the test clock m_now by whole seconds instead of waiting. The time-out counts from the
// last datagram heard: five seconds after joining is fine, the heartbeat starts the count again,
// five more are fine, and the sixth loses the server.
TEST_F(SessionTest, SixSecondsOfSilenceLoseTheServer)
{
    if (RanInside())
        return;
    Join();
    LogCapture log;
    m_now += 5;
    m_client.Update(0.01f);
    EXPECT_EQ(m_client.GetState(), MultiplayerClient::kStateConnected);
    // A heartbeat reply keeps it alive.
    Deliver(m_server.Heartbeat());
    // Ten seconds after the join but only five after the heartbeat, so the client stays connected
    // only if the reply really restarted the count.
    m_now += 5;
    m_client.Update(0.01f);
    EXPECT_EQ(m_client.GetState(), MultiplayerClient::kStateConnected);
    m_now += 1;
    m_client.Update(0.01f);
    EXPECT_EQ(m_client.GetState(), MultiplayerClient::kStateIdle);
    EXPECT_EQ(m_client.GetLocalUDPPort(), 0) << "both managers released";
    EXPECT_EQ(m_client.GetQueuedChunkCount(), 0u);
    const std::string text = log.Text();
    const std::string line = "C: Lost connection with fake (127.0.0.1)";
    ASSERT_NE(text.find(line), std::string::npos) << text;
    // The search resumes one character after the first hit, so npos means that the loss was logged
    // exactly once.
    EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << "one line";
    // One more frame after the loss has to be harmless: the client stays idle although its
    // connection has been released.
    m_client.Update(0.01f);
    EXPECT_EQ(m_client.GetState(), MultiplayerClient::kStateIdle);
}

// Both replies come from the same address, so they must end as one list entry. They differ in
// name, code and hash, which shows which of the two was kept.
TEST_F(SessionTest, DiscoveryBroadcastsAndListsEachServerOnce)
{
    if (RanInside())
        return;
    LogCapture log;
    m_client.DiscoverLocalServers();
    // The broadcast goes to the server port; here the fake server stands in
    // for the local network and answers from 127.0.0.1.
    const std::vector<std::string> replies = {
        FakeSessionServer::Announcement("Lab", "", "hash-a"),
        FakeSessionServer::Announcement("Renamed", "code", "hash-b"),
    };
    std::optional<FakeSessionServer::Datagram> discovery;
    // Waits up to three seconds in all and stops at the first datagram. Coming out empty is not a
    // failure here, because the else branch below handles it.
    for (int attempt = 0; attempt < 3 && !discovery; ++attempt)
        discovery = m_server.Receive(1000);
    if (discovery) {
        // 34 bytes is the datagram prefix alone: discovery carries no payload.
        EXPECT_EQ(discovery->bytes.size(), 34u);
        EXPECT_EQ(discovery->header.type, static_cast<uint8_t>(PacketType::Discovery));
    } else {
        // A loopback without a broadcast route: the answers go to the
        // client's port as they would from a server that heard it.
        if (m_client.GetLocalUDPPort() == 0) {
            // The client may have no UDP port yet. Connecting and running one frame makes it send
            // something, and the port can then be read for SetClient below.
            m_client.Connect(FakeInfo(), "");
            m_client.Update(0.01f);
            ASSERT_TRUE(m_server.Receive(10000).has_value());
        }
        m_server.SetClient(kLoopbackAddress, m_client.GetLocalUDPPort());
    }
    Deliver(replies);
    const std::vector<ServerInfo> servers = m_client.GetLocalServerList();
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].address, kLoopbackAddress);
    EXPECT_EQ(servers[0].name, "Lab") << "the first reply's strings stay";
    EXPECT_EQ(servers[0].procHash, "hash-a");
    const std::string text = log.Text();
    const std::string line = "C: Discovered ServerInfo: Lab (127.0.0.1)";
    ASSERT_NE(text.find(line), std::string::npos) << text;
    // Searches for the general prefix rather than the whole line, so a second entry logged under
    // the other name, "Renamed", would be caught too.
    EXPECT_EQ(text.find("C: Discovered ServerInfo", text.find(line) + 1), std::string::npos);
}

TEST_F(SessionTest, AnotherHostsAnnouncementLeavesTheSlotAndTheMask)
{
    if (RanInside())
        return;
    Join();
    m_server.SetClientSlots(0b1010);
    Deliver(m_server.FullSnapshot(kSlot, 1, ServerState(1.0f)));
    ASSERT_EQ(m_client.GetUserId(), kSlot);
    ASSERT_EQ(m_client.GetClientSlots(), 0b1010u);
    FakeSessionServer other(0, 0x7F000002);
    ASSERT_TRUE(other.Valid());
    other.SetClient(kLoopbackAddress, m_client.GetLocalUDPPort());
    // Taken before the send, so that the wait below ends only when the foreign announcement has
    // been queued and the next Update really has it to process.
    const size_t before = m_client.GetQueuedDatagramCount();
    other.Send(FakeSessionServer::Announcement("Other", "", "h"));
    ASSERT_TRUE(WaitUntil([&] { return m_client.GetQueuedDatagramCount() > before; }));
    m_client.Update(0.01f);
    EXPECT_EQ(m_client.GetUserId(), kSlot);
    EXPECT_EQ(m_client.GetClientSlots(), 0b1010u);
    // The announcement was not simply lost: it made its way into the server list while the slot
    // and the mask stayed.
    EXPECT_EQ(m_client.GetLocalServerList().size(), 1u);
    // Other hosts' snapshots change nothing at all.
    const std::string world = WorldBytes();
    other.Send(other.FullSnapshot(5, 9, ServerState(7.0f)));
    // The expected result is that nothing changes, so there is no outcome to wait for. The pause
    // gives the datagram time to arrive before the frame runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    m_client.Update(0.01f);
    EXPECT_EQ(WorldBytes(), world);
    EXPECT_EQ(m_client.GetUserId(), kSlot);
}

// --- Sending ---

TEST_F(SessionTest, AFrameWithNothingToSendSendsOneHeartbeat)
{
    if (RanInside())
        return;
    m_client.Connect(FakeInfo(), "");
    m_client.Pause();
    m_client.Update(0.01f);
    const auto heartbeat = m_server.Receive(10000);
    ASSERT_TRUE(heartbeat.has_value());
    ASSERT_EQ(heartbeat->bytes.size(), 34u);
    const std::string& b = heartbeat->bytes;
    // The layout seen from outside: the sequence number is at offset 4, the fragment's number at
    // 30 and the group size at 32, both two bytes with the low byte first. The bytes 0, 0, 1, 0
    // therefore read as fragment 0 of 1.
    EXPECT_EQ(U32At(b, 4), heartbeat->header.sequence);
    EXPECT_EQ(b[16], 'd');
    EXPECT_EQ(b[30], 0);
    EXPECT_EQ(b[31], 0);
    EXPECT_EQ(b[32], 1);
    EXPECT_EQ(b[33], 0);

    // Received {10, 9, 7}: the next header acknowledges them.
    std::vector<std::string> heartbeats;
    for (uint32_t sequence : {10u, 9u, 7u}) {
        std::string datagram = m_server.Heartbeat();
        // Overwrites the sequence number at offset 4, which makes a gap at 8 that the
        // acknowledgement has to show.
        std::memcpy(datagram.data() + 4, &sequence, 4);
        heartbeats.push_back(datagram);
    }
    Deliver(heartbeats);
    const UDPPacketHeader next = m_client.NewUDPPacketHeader(PacketType::Heartbeat);
    EXPECT_EQ(next.ack, 10u);
    // Bit n stands for sequence ack - 1 - n. With ack 10, bit 0 is 9 (received), bit 1 is 8
    // (missing) and bit 2 is 7 (received), which gives 101.
    EXPECT_EQ(next.ackBitfield, 0b101u);
}

// Small records are collected in the current datagram, while a record too long for one datagram is
// cut into a fragment group of its own. Five datagrams are expected: the batch of emotions, three
// fragments and the colour.
TEST_F(SessionTest, FixedRecordsShareOneDatagramAndLongOnesAreCut)
{
    if (RanInside())
        return;
    Join();
    // Throws away what joining sent, so that the count and the indices below start with this
    // test's own records.
    DrainSent(50);
    for (uint8_t emotion = 0; emotion < 20; ++emotion)
        m_client.UpdateAvatarEmotion(emotion);
    // A 3,000-byte record: state id 502 and a string.
    std::string record;
    AppendBytes(record, uint32_t(502));
    // The string length makes the record exactly 3,000 bytes: 4 for the id, 4 for the length and
    // 2,992 characters.
    AppendBytes(record, int32_t(2992));
    record += std::string(2992, 'u');
    SB::FileHandle bare(new SB::MemoryFile(record.data(), record.size()), SB::Path());
    m_client.WritePendingPacketFragments(bare, true);
    m_client.UpdateUserColor(0x112233);
    m_client.Update(0.01f);
    std::vector<FakeSessionServer::Datagram> sent = DrainSent(300);
    ASSERT_EQ(sent.size(), 5u);

    // The twenty emotions, in call order, in the datagram that was current.
    const std::string& batch = sent[0].bytes;
    // Each emotion record takes 9 bytes: a four-byte state id, a four-byte slot and one byte of
    // value. Twenty of them after the 34-byte prefix make 214, and the assertion has to come
    // before the reads at fixed offsets.
    ASSERT_GE(batch.size(), 34u + 20 * 9);
    for (uint8_t i = 0; i < 20; ++i) {
        EXPECT_EQ(U32At(batch, 34 + i * 9u), 222u);
        EXPECT_EQ(static_cast<int32_t>(U32At(batch, 38 + i * 9u)), -1) << "no slot yet";
        EXPECT_EQ(static_cast<uint8_t>(batch[42 + i * 9u]), i);
    }
    const uint32_t sequence = sent[1].header.sequence;
    // The first fragment holds 1400 - 34 = 1,366 bytes of the record, its id included. Later
    // fragments repeat the four-byte id and so hold 1,362. The last has 272 bytes left and is 34 +
    // 4 + 272 = 310 long.
    const size_t lengths[] = {1400, 1400, 34 + 4 + (3000 - 1366 - 1362)};
    std::string rebuilt;
    for (size_t i = 0; i < 3; ++i) {
        const FakeSessionServer::Datagram& fragment = sent[1 + i];
        EXPECT_EQ(fragment.bytes.size(), lengths[i]);
        EXPECT_EQ(fragment.header.sequence, sequence);
        EXPECT_EQ(fragment.header.groupID, i);
        EXPECT_EQ(fragment.header.groupSize, 3);
        EXPECT_EQ(U32At(fragment.bytes, 34), 502u);
        // Skips the prefix, and from the second fragment on also the repeated id. Keeping those
        // ids would put four stray bytes at each seam.
        rebuilt += fragment.bytes.substr(i == 0 ? 34 : 38);
    }
    EXPECT_EQ(rebuilt, record);
    // The colour went into a new datagram with the next sequence number.
    EXPECT_EQ(sent[4].header.sequence, sequence + 1);
    EXPECT_EQ(U32At(sent[4].bytes, 34), 218u);
    EXPECT_EQ(sent[4].header.groupSize, 1);
}

// Checks the stream byte by byte. Each entry is an eight-byte time, a four-byte length and then
// the payload without a datagram prefix. The long record is written whole, and the small records
// of the frame follow together as one entry.
TEST_F(SessionTest, RecordingWritesRecordsUnfragmentedAfterTheSessionTime)
{
    if (RanInside())
        return;
    SB::FileHandle stream(new SB::MemoryFileAppenable(), SB::Path());
    // Half a second passes before Record, yet the first entry is stamped 0.5: times count from the
    // session clock, not from the start of the recording.
    m_client.Update(0.5f);
    m_client.Record(stream);
    ASSERT_EQ(m_client.GetState(), MultiplayerClient::kStateRecording);
    EXPECT_EQ(m_client.GetUserId(), 0);
    std::string record;
    AppendBytes(record, uint32_t(502));
    AppendBytes(record, int32_t(2992));
    record += std::string(2992, 'r');
    SB::FileHandle bare(new SB::MemoryFile(record.data(), record.size()), SB::Path());
    m_client.WritePendingPacketFragments(bare, true);
    m_client.UpdateOpenedProject("Brain");
    m_client.UpdateOpenedProject("\n");
    m_client.UpdateAvatarEmotion(4);
    // Writes out the small records collected so far. The clock moves first, so they carry 0.5 +
    // 0.25 = 0.75, while the long record above was stamped when it was handed over.
    m_client.Update(0.25f);

    const std::string bytes(stream.GetPointerConst(), stream.GetSize());
    ASSERT_GE(bytes.size(), 12u + 3000);
    double time = 0;
    std::memcpy(&time, bytes.data(), 8);
    EXPECT_DOUBLE_EQ(time, 0.5);
    EXPECT_EQ(U32At(bytes, 8), 3000u);
    EXPECT_EQ(bytes.substr(12, 3000), record);
    // Then the frame's datagram: both project names, then the emotion of
    // user 0.
    std::memcpy(&time, bytes.data() + 3012, 8);
    EXPECT_DOUBLE_EQ(time, 0.75);
    // The first entry ends at 12 + 3000 = 3012, so this length sits at 3012 + 8. The payload is
    // "Brain" with 4 + 4 + 5 = 13 bytes, the line break with 4 + 4 + 1 = 9, and the emotion with
    // 9.
    ASSERT_EQ(U32At(bytes, 3020), 13u + 9u + 9u);
    EXPECT_EQ(U32At(bytes, 3024), 500u);
    // The explicit length of 9 is needed because the literal contains zero bytes, at which a plain
    // conversion to a string would stop.
    EXPECT_EQ(bytes.substr(3028, 9), std::string("\5\0\0\0Brain", 9));
    EXPECT_EQ(U32At(bytes, 3037), 500u);
    EXPECT_EQ(U32At(bytes, 3046), 222u);
    EXPECT_EQ(U32At(bytes, 3050), 0u);
    // The line break was recorded as a project name like any other, but it is not listed among the
    // recorded projects.
    EXPECT_EQ(m_client.GetRecordedProjects(), std::set<std::string>{"Brain"});
    m_client.WaitUntilDatagramsSent();
    EXPECT_FALSE(m_server.Receive(50).has_value()) << "nothing goes to the network";
}

// A datagram the host builds goes out as it is, connected or recording;
// one without the datagram layout is refused before it can be sent or cut
// into the record stream.
TEST_F(SessionTest, TheHostsDatagramsGoOutAsBuiltAndMalformedOnesAreRefused)
{
    if (RanInside())
        return;
    std::vector<char> buffer(kMaxDatagramBytes);
    UDPPacketHeader header;
    header.type = static_cast<uint8_t>(PacketType::StateUpdate);
    SB::FileHandle body = ConstructPacketBody(buffer, header);
    ASSERT_TRUE(body.WriteUInt(222) && body.WriteInt(0) && body.WriteByte(5));
    // Tell counts from the start of the buffer, so the copy holds the prefix as well as the
    // nine-byte record.
    const std::string built(buffer.data(), body.Tell());
    std::string oversized = built;
    oversized.resize(kMaxDatagramBytes + 1, '\0');
    // One example for each way to break the layout: far too short, wrong magic, one byte short of
    // the prefix, and one byte over the largest datagram.
    const std::string malformed[] = {built.substr(0, 10), "vx02" + built.substr(4), built.substr(0, 33), oversized};
    const auto push = [this](const std::string& bytes) {
        Network::Packet packet(bytes.data(), static_cast<uint16_t>(bytes.size()));
        m_client.PushUpdatePacket(packet);
    };

    Join();
    DrainSent(50);
    LogCapture log;
    for (const std::string& bytes : malformed)
        push(bytes);
    // Checked before any frame runs, so it shows that the refusal happens at the push and not
    // later when sending.
    EXPECT_EQ(m_client.GetPendingCount(), 0u);
    EXPECT_TRUE(log.Contains("C: A datagram of 10 bytes without the datagram layout was not queued")) << log.Text();
    push(built);
    m_client.Update(0.01f);
    const std::vector<FakeSessionServer::Datagram> sent = DrainSent(300);
    // Counts exact byte matches instead of the datagrams, because the frame may send others of its
    // own. The one match also proves that the header was not rewritten on the way out.
    size_t asBuilt = 0;
    for (const FakeSessionServer::Datagram& datagram : sent) {
        EXPECT_GE(datagram.bytes.size(), kPacketPrefixBytes);
        asBuilt += datagram.bytes == built ? 1 : 0;
    }
    EXPECT_EQ(asBuilt, 1u);

    // Recording: the payload alone is one record; the malformed ones leave
    // nothing behind.
    m_client.Disconnect();
    // Takes the client down and sets it up again, so that recording begins without anything left
    // from the connected half of the test.
    m_client.Deinit();
    ASSERT_TRUE(m_client.Init());
    SB::FileHandle stream(new SB::MemoryFileAppenable(), SB::Path());
    m_client.Record(stream);
    for (const std::string& bytes : malformed)
        push(bytes);
    push(built);
    m_client.Update(0.25f);
    const std::string recorded(stream.GetPointerConst(), stream.GetSize());
    std::vector<std::string> bodies;
    // Walks the stream entry by entry: the length is 8 bytes into the 12-byte head, and the next
    // entry starts 12 plus that length further on. Entries of length zero are passed over.
    for (size_t at = 0; at + 12 <= recorded.size(); at += 12 + U32At(recorded, at + 8))
        if (U32At(recorded, at + 8) > 0)
            bodies.push_back(recorded.substr(at + 12, U32At(recorded, at + 8)));
    EXPECT_EQ(bodies, std::vector<std::string>{built.substr(kPacketPrefixBytes)});
}

TEST_F(SessionTest, UnconfirmedDatagramsAreKeptFor33Frames)
{
    if (RanInside())
        return;
    Join();
    for (int frame = 0; frame < 40; ++frame)
        m_client.Update(0.01f);
    // A header can confirm the datagram it names and 32 more through its bitfield, 33 together.
    // Anything older could no longer be confirmed, so of the 40 sent only the newest 33 are kept.
    EXPECT_EQ(m_client.GetUnacknowledgedCount(), 33u);
    // The server confirms the last one and the three before it.
    const std::vector<FakeSessionServer::Datagram> sent = DrainSent(200);
    ASSERT_FALSE(sent.empty());
    std::string reply = m_server.Heartbeat();
    const uint32_t ack = sent.back().header.sequence;
    // Three set bits next to the acknowledged number confirm four datagrams in all. The count then
    // goes from 33 to 33 - 4 + 1 = 30.
    const uint32_t bits = 0b111;
    std::memcpy(reply.data() + 8, &ack, 4);
    std::memcpy(reply.data() + 12, &bits, 4);
    Deliver(reply);
    // That frame sent one more; four are gone.
    EXPECT_EQ(m_client.GetUnacknowledgedCount(), 30u);
}

// The own unconfirmed changes show in the world state, but they are no news
// to the application: only what the server sends sets the changed flag
// (set by the own records, it had a joining view follow the reset state's
// empty project names and close its projects).
TEST_F(SessionTest, OwnUnconfirmedChangesShowWithoutMarkingTheWorldStateChanged)
{
    if (RanInside())
        return;
    Join();
    // Joining may have set the flag already, so it is cleared to make the checks below speak only
    // of the client's own record.
    m_world.SetChanged(false);
    m_client.UpdateRoomBrightnessValue(0.4f);
    m_client.Update(0.01f);
    ASSERT_GE(m_client.GetUnacknowledgedCount(), 1u);
    EXPECT_FLOAT_EQ(m_world.Get<float>(StateSync::GlobalBlock::RoomBrightness), 0.4f);
    EXPECT_FALSE(m_world.IsChanged());
    // A second frame, because an unconfirmed change is shown for as long as it stays unconfirmed,
    // and showing it again must not set the flag either.
    m_client.Update(0.01f);
    EXPECT_FALSE(m_world.IsChanged());
    // A snapshot is news, and the unconfirmed change still shows over it.
    Deliver(m_server.FullSnapshot(kSlot, 1, ServerState(2.0f)));
    EXPECT_TRUE(m_world.IsChanged());
    EXPECT_FLOAT_EQ(m_world.Get<float>(StateSync::GlobalBlock::RoomBrightness), 0.4f);
}

// --- Receiving ---

TEST_F(SessionTest, AFullSnapshotBecomesTheWorldStateAndAssignsTheSlot)
{
    if (RanInside())
        return;
    Join();
    m_server.SetClientSlots((1u << kSlot) | (1u << 5));
    // Cleared so that the flag seen below must come from this snapshot.
    m_world.SetChanged(false);
    Deliver(m_server.FullSnapshot(kSlot, 4, ServerState(2.5f, 3)));
    EXPECT_FLOAT_EQ(ProjectX(m_world), 2.5f);
    EXPECT_EQ(Strokes(m_world).size(), 3u);
    EXPECT_TRUE(m_world.IsChanged());
    EXPECT_EQ(m_client.GetUserId(), kSlot);
    EXPECT_EQ(m_client.GetClientSlots(), (1u << kSlot) | (1u << 5));
    EXPECT_EQ(m_client.GetSnapshotId(), 4u);
    EXPECT_EQ(m_client.GetAckWindow().Received().size(), 1u);
}

// The fragments go out last to first with the first one held back. Until it arrives nothing may
// show: no acknowledgement, no snapshot id, no changed world. Afterwards the whole group counts as
// one received entry and its buffers are released.
TEST_F(SessionTest, FragmentsInAnyOrderMergeOnceTheLastArrives)
{
    if (RanInside())
        return;
    Join();
    // 600 strokes: a dynamic state of some 21 KB, sixteen fragments.
    const std::vector<std::string> fragments = m_server.FullSnapshot(kSlot, 2, ServerState(3.0f, 600));
    ASSERT_GT(fragments.size(), 3u);
    // Stopping one before rend leaves out the front fragment, which is sent on its own further
    // down.
    std::vector<std::string> order(fragments.rbegin(), fragments.rend() - 1);
    Deliver(order);
    EXPECT_EQ(m_client.GetAckWindow().Received().size(), 0u) << "nothing acknowledged before the group is whole";
    EXPECT_EQ(m_client.GetSnapshotId(), 0u);
    EXPECT_NE(ProjectX(m_world), 3.0f);
    Deliver(fragments.front());
    EXPECT_FLOAT_EQ(ProjectX(m_world), 3.0f);
    EXPECT_EQ(Strokes(m_world).size(), 600u);
    EXPECT_EQ(m_client.GetAckWindow().Received().size(), 1u);
    EXPECT_EQ(m_client.GetHeldFragmentBytes(), 0u);
}

// The digits are the order of arrival: fragment 2, then 0, then 1. This is the delta counterpart
// of the full snapshot sent in reverse, with a group of exactly three.
TEST_F(SessionTest, ThreeFragmentsArriving201)
{
    if (RanInside())
        return;
    Join();
    const StateSync::WorldState base = ServerState(1.0f);
    Deliver(m_server.FullSnapshot(kSlot, 1, base));
    // A delta whose patch takes exactly three datagrams.
    StateSync::WorldState state;
    std::vector<std::string> fragments;
    // The size of a patch cannot be read off the number of strokes, so the loop tries 40, 42, 44
    // and so on until one fills exactly three datagrams. The assertion after it catches the case
    // that none did.
    for (int strokes = 40; strokes < 400 && fragments.size() != 3; strokes += 2) {
        state = ServerState(6.0f, strokes);
        fragments = m_server.DeltaSnapshot(kSlot, 2, 1, base, state);
    }
    ASSERT_EQ(fragments.size(), 3u);
    const size_t received = m_client.GetAckWindow().Received().size();
    Deliver(fragments[2]);
    Deliver(fragments[0]);
    EXPECT_EQ(m_client.GetAckWindow().Received().size(), received);
    EXPECT_FLOAT_EQ(ProjectX(m_world), 1.0f);
    Deliver(fragments[1]);
    // Three datagrams arrived but only one entry is added, because the group is acknowledged as a
    // whole.
    EXPECT_EQ(m_client.GetAckWindow().Received().size(), received + 1);
    EXPECT_EQ(WorldBytes(), FakeSessionServer::GlobalBytes(state) + FakeSessionServer::DynamicBytes(state));
}

// Each delta names the snapshot it builds on, and the client must patch the bytes of that snapshot
// exactly as they were received. The second delta follows on directly, while the last goes back to
// snapshot 1 although the client is already at 3.
TEST_F(SessionTest, DeltasApplyToTheSnapshotsAsSent)
{
    if (RanInside())
        return;
    Join();
    const StateSync::WorldState first = ServerState(1.0f, 40);
    Deliver(m_server.FullSnapshot(kSlot, 1, first));
    // The server's dynamic state shrinks: the patch applies to the bytes
    // the server sent, not to a re-serialised copy.
    StateSync::WorldState second = ServerState(2.0f, 2);
    Deliver(m_server.DeltaSnapshot(kSlot, 2, 1, first, second));
    EXPECT_EQ(WorldBytes(), FakeSessionServer::GlobalBytes(second) + FakeSessionServer::DynamicBytes(second));
    const StateSync::WorldState third = ServerState(3.0f, 5);
    Deliver(m_server.DeltaSnapshot(kSlot, 3, 2, second, third));
    EXPECT_EQ(WorldBytes(), FakeSessionServer::GlobalBytes(third) + FakeSessionServer::DynamicBytes(third));
    // A base from the history.
    const StateSync::WorldState fourth = ServerState(4.0f, 1);
    Deliver(m_server.DeltaSnapshot(kSlot, 4, 1, first, fourth));
    EXPECT_FLOAT_EQ(ProjectX(m_world), 4.0f);
    // The snapshot now shown, 4, is not in the list. The earlier ones stay available as bases for
    // later deltas.
    EXPECT_EQ(m_client.GetSnapshotHistoryIds(), (std::vector<uint32_t>{1, 2, 3}));
}

// The delta claims base 2, which was never sent. It must not be acknowledged either: the server
// could otherwise take snapshot 3 for one the client holds and build further deltas on it.
TEST_F(SessionTest, ADeltaOnAnUnknownBaseChangesNothing)
{
    if (RanInside())
        return;
    Join();
    const StateSync::WorldState first = ServerState(1.0f);
    Deliver(m_server.FullSnapshot(kSlot, 1, first));
    const std::string world = WorldBytes();
    // A copy, not a reference: the window is compared with itself from before the delivery.
    const AckWindow acks = m_client.GetAckWindow();
    Deliver(m_server.DeltaSnapshot(kSlot, 3, 2, first, ServerState(9.0f)));
    EXPECT_EQ(WorldBytes(), world);
    EXPECT_EQ(m_client.GetAckWindow().Highest(), acks.Highest());
    EXPECT_EQ(m_client.GetAckWindow().Received(), acks.Received());
    EXPECT_EQ(m_client.GetSnapshotId(), 1u);
}

// Strokes of a snapshot that is replaced within the same frame would never be seen by the
// application, so they are carried over into the later one. Everything else, such as the project
// position, comes from the last snapshot alone.
TEST_F(SessionTest, TwoSnapshotsInOneFrameKeepTheFirstsStrokes)
{
    if (RanInside())
        return;
    Join();
    const StateSync::WorldState base = ServerState(1.0f);
    Deliver(m_server.FullSnapshot(kSlot, 1, base));
    const StateSync::WorldState first = ServerState(2.0f, 2);
    const StateSync::WorldState second = ServerState(3.0f, 1);
    std::vector<std::string> both = m_server.DeltaSnapshot(kSlot, 2, 1, base, first);
    for (const std::string& datagram : m_server.DeltaSnapshot(kSlot, 3, 2, first, second))
        both.push_back(datagram);
    Deliver(both);
    const std::vector<WhiteboardStroke> strokes = Strokes(m_world);
    // The later snapshot's own stroke (radius 3) comes first, followed by the two of the replaced
    // one (radii 2 and 3). Order matters here, since the radii 3, 2, 3 are checked by index.
    ASSERT_EQ(strokes.size(), 3u);
    EXPECT_FLOAT_EQ(strokes[0].radius, 3.0f);
    EXPECT_FLOAT_EQ(strokes[1].radius, 2.0f);
    EXPECT_FLOAT_EQ(strokes[2].radius, 3.0f);
    EXPECT_FLOAT_EQ(ProjectX(m_world), 3.0f);
}

// The server empties the drawing slot after every tick, so a node travels in
// one snapshot only: a later snapshot applied in the same frame must not
// take it away before the application has read it.
TEST_F(SessionTest, DrawingNodesOfASnapshotReplacedInTheSameFrameStayForTheApplication)
{
    if (RanInside())
        return;
    using StateSync::DrawingNode;
    // Gives a state with 32 nodes, one for each user index, of which at most one is filled. A
    // negative user leaves them all at their defaults, which stands for the emptied slot.
    const auto withNode = [](float x, int user, float at) {
        StateSync::WorldState state = ServerState(x);
        std::vector<DrawingNode> nodes(32);
        if (user >= 0) {
            nodes[static_cast<size_t>(user)].position = glm::vec3(at, 0.0f, 0.0f);
            nodes[static_cast<size_t>(user)].command = DrawingNode::AddPoint;
        }
        state.Dynamic().SetSlot(D::DrawingPoints, nodes);
        return state;
    };
    Join();
    const StateSync::WorldState base = withNode(1.0f, -1, 0.0f);
    Deliver(m_server.FullSnapshot(kSlot, 1, base));
    // Three ticks in one frame: a node of user 4, the emptied slot, a node
    // of user 5.
    const StateSync::WorldState first = withNode(2.0f, 4, 0.25f);
    const StateSync::WorldState second = withNode(3.0f, -1, 0.0f);
    const StateSync::WorldState third = withNode(4.0f, 5, 0.5f);
    std::vector<std::string> ticks = m_server.DeltaSnapshot(kSlot, 2, 1, base, first);
    for (const std::string& datagram : m_server.DeltaSnapshot(kSlot, 3, 2, first, second))
        ticks.push_back(datagram);
    for (const std::string& datagram : m_server.DeltaSnapshot(kSlot, 4, 3, second, third))
        ticks.push_back(datagram);
    // All three deltas go in with one delivery, so they are applied in the same frame, each on the
    // one before.
    Deliver(ticks);
    ASSERT_EQ(m_client.GetSnapshotId(), 4u);
    const auto& unseen = m_client.GetUnseenDrawingNodes();
    // Snapshot 2 held a node and was replaced, so it is kept. Snapshot 3 was empty and is not
    // worth keeping, and snapshot 4 is the world state itself.
    ASSERT_EQ(unseen.size(), 1u) << "only the snapshot that held a node";
    ASSERT_EQ(unseen[0].size(), 32u);
    EXPECT_EQ(unseen[0][4].command, DrawingNode::AddPoint);
    EXPECT_EQ(unseen[0][4].position.x, 0.25f);
    std::vector<DrawingNode> shown;
    ASSERT_TRUE(m_world.Dynamic().GetDrawingNodes(shown));
    EXPECT_EQ(shown[5].position.x, 0.5f) << "the world state holds the last snapshot";
    EXPECT_EQ(shown[4].command, DrawingNode::None);

    // The next frame's one snapshot replaces a state the application has
    // read: nothing is kept.
    Deliver(m_server.DeltaSnapshot(kSlot, 5, 4, third, withNode(5.0f, 6, 0.75f)));
    EXPECT_TRUE(m_client.GetUnseenDrawingNodes().empty());
}

// Follows the three ways data comes in besides snapshots, each for a different user so that a
// mix-up shows: a fragmented voice relay, a plain state update and a message over TCP.
TEST_F(SessionTest, UpdatesRelaysAndTCPMessagesReachTheWorldState)
{
    if (RanInside())
        return;
    SideChannelClient joined;
    // A failed ASSERT inside a helper only returns from the helper. This wrapper ends the test as
    // well, so it never goes on with a client that did not join.
    ASSERT_NO_FATAL_FAILURE(JoinWithSideChannel(joined));
    MultiplayerClient& client = joined.client;
    StateSync::WorldState& world = joined.world;
    EXPECT_FALSE(client.GetShowTCPWarning());

    // A relayed voice buffer of user 7 in fragments, last first.
    std::string voice;
    AppendBytes(voice, 12.5);
    AppendBytes(voice, uint32_t(2708));
    for (int i = 0; i < 2708; ++i)
        voice.push_back(static_cast<char>(i % 251));
    // The pattern repeats after 251 bytes, so a fragment put in the wrong place does not match
    // unless it is off by a multiple of that.
    std::vector<std::string> relay = m_server.VoiceRelay(7, voice);
    ASSERT_EQ(relay.size(), 3u);
    std::swap(relay[0], relay[2]);
    Deliver(client, relay);
    // Each user has 2,720 bytes in the audio block. The voice data is compared without its first
    // 12 bytes, the eight-byte double and the four-byte length.
    EXPECT_EQ(std::string(world.AudioBlock() + 7 * 2720, 2708), voice.substr(12));
    // An unfragmented update: user 4's colour.
    std::string records;
    AppendBytes(records, uint32_t(218));
    AppendBytes(records, int32_t(4));
    AppendBytes(records, int32_t(0x445566));
    Deliver(client, {m_server.StateUpdate(records)});
    EXPECT_EQ(world.Get<int32_t>(G::UserColors, 4), 0x445566);

    // A TCP message split inside its head and its body: user 6's name.
    std::string body;
    AppendBytes(body, uint32_t(510));
    AppendBytes(body, int32_t(6));
    AppendBytes(body, int32_t(5));
    body += "Ulla!";
    std::string message;
    // The length at the head counts its own eight bytes too: the body is 4 + 4 + 4 + 5 = 17, so
    // the head says 25.
    AppendBytes(message, uint64_t(8 + body.size()));
    message += body;
    std::string keepAlive(8, '\0');
    // The cuts fall after 5 bytes, inside the eight-byte head, and after 14, six bytes into the
    // body. The client has to keep the partial message between frames, and the keep-alive in front
    // must not shift where the message begins.
    for (const std::string& chunk : {keepAlive, message.substr(0, 5), message.substr(5, 9), message.substr(14)}) {
        ASSERT_TRUE(m_server.SendTCP(chunk));
        // TCP may join chunks that are sent close together. The pause lets each one arrive by
        // itself, so the frame sees the split.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        client.Update(0.01f);
    }
    ASSERT_TRUE(WaitUntil([&] {
        client.Update(0.01f);
        const auto names = world.Dynamic().GetSlotValue<std::vector<std::string>>(D::UserNames);
        return names.size() > 6 && names[6] == "Ulla!";
    }));
    m_server.CloseTCP();
}

// --- Faults: every one is dropped, the world state stays as it was ---

TEST_F(SessionTest, ForgedAndBrokenDatagramsChangeNothing)
{
    if (RanInside())
        return;
    Join();
    m_server.SetClientSlots(1u << kSlot);
    const StateSync::WorldState first = ServerState(1.0f, 2);
    Deliver(m_server.FullSnapshot(kSlot, 1, first));
    ASSERT_EQ(m_client.GetUserId(), kSlot);
    const std::string world = WorldBytes();
    const StateSync::WorldState changed = ServerState(5.0f, 3);
    const std::string global = FakeSessionServer::GlobalBytes(changed);
    const std::string dynamic = FakeSessionServer::DynamicBytes(changed);
    PeakMemoryScope memory;
    const uint64_t start = PeakMemoryScope::Peak();

    // Takes the datagram by value, so each row gets a changed copy and `full` stays intact for the
    // next. The offsets used are 30 for the fragment number and 32 for the group size.
    const auto withHeader = [&](std::string datagram, size_t offset, const void* value, size_t size) {
        std::memcpy(datagram.data() + offset, value, size);
        return datagram;
    };
    const std::string full = m_server.FullSnapshot(kSlot, 2, changed).front();
    const uint16_t five = 5;
    const uint16_t three = 3;
    std::string shortUpdate = m_server.Header(PacketType::StateUpdate, 0, 2);
    shortUpdate += "\x02\x02\x00";
    // 34 + 1,367 = 1,401 bytes, one more than a datagram may have.
    std::string oversized = m_server.StateUpdate(std::string(1367, '\0'));
    struct Row {
        const char* name;
        std::vector<std::string> datagrams;
    } rows[] = {
        {"wrong magic", {"vx02" + full.substr(4)}},
        {"33 bytes", {m_server.Heartbeat().substr(0, 33)}},
        {"a 37-byte fragment", {shortUpdate.substr(0, 37)}},
        {"a 41-byte snapshot fragment", {withHeader(full.substr(0, 41), 32, &three, 2)}},
        {"group 5 of 3", {withHeader(withHeader(full.substr(0, 1400), 30, &five, 2), 32, &three, 2)}},
        {"L1 of 7,975", m_server.Snapshot(kSlot, 3, 0, global.substr(0, 7975), dynamic)},
        {"L2 past the message", m_server.Snapshot(kSlot, 4, 0, global, dynamic, 1u << 30)},
        {"slot 0", m_server.FullSnapshot(0, 5, changed)},
        {"slot 32", m_server.FullSnapshot(32, 6, changed)},
        {"a 1,401-byte datagram", {oversized}},
        {"a record past its datagram", {m_server.StateUpdate(std::string("\xDA\x00\x00\x00\x01\x00\x00\x00", 8))}},
    };
    // The rows run one after another on the same client, so the baseline also has to hold after
    // all the earlier faults together. The row name in the message tells which one broke it.
    for (const Row& row : rows) {
        Deliver(row.datagrams);
        EXPECT_EQ(WorldBytes(), world) << row.name;
        EXPECT_EQ(m_client.GetUserId(), kSlot) << row.name;
        EXPECT_EQ(m_client.GetSnapshotId(), 1u) << row.name;
    }

    // 10,000 fragments of distinct snapshot ids, in batches the client's
    // queue holds.
    for (uint32_t batch = 0; batch < 10; ++batch) {
        std::vector<std::string> fragments;
        for (uint32_t i = 0; i < 1000; ++i) {
            // Only the first fragment of each snapshot is sent, and the group size is overwritten
            // with 40, so no group can ever be completed. The ids run from 100 to 10,099 without
            // repeating.
            std::string fragment = m_server.Snapshot(kSlot, 100 + batch * 1000 + i, 0, global, dynamic).front();
            const uint16_t many = 40;
            std::memcpy(fragment.data() + 32, &many, 2);
            fragments.push_back(fragment);
        }
        m_server.Send(fragments);
        // Waits for 900 of the 1,000 at most half a second and ignores the result: UDP may drop
        // some, and the check needs a flood, not an exact number.
        WaitUntil([&] { return m_client.GetQueuedDatagramCount() >= 900; }, 500);
        m_client.Update(0.01f);
    }
    m_client.Update(0.01f);
    EXPECT_LE(m_client.GetHeldFragmentBytes(), 33u * FragmentGroup::CostOf(kMaxDatagramBytes));
    EXPECT_EQ(WorldBytes(), world);
    // AddressSanitizer keeps freed memory in quarantine: the fragments'
    // buffers stay resident there however few the client holds.
    if (!LumivoxTest::kAddressSanitizer) {
        EXPECT_LT(PeakMemoryScope::Peak(), start + 20u * 1024 * 1024);
    }
    EXPECT_EQ(m_client.GetClientSlots(), 1u << kSlot);
    EXPECT_EQ(m_client.GetState(), MultiplayerClient::kStateConnected);
}

// The limit on held fragments has to count what a fragment costs in memory, not only how many
// there are. Here the fragments are as small as they can be, and all fall into a few snapshots, so
// a limit on the number of groups alone would not stop them.
TEST_F(SessionTest, TinySnapshotFragmentsAreHeldByWhatTheyCost)
{
    if (RanInside())
        return;
    Join();
    const StateSync::WorldState first = ServerState(1.0f, 2);
    Deliver(m_server.FullSnapshot(kSlot, 1, first));
    const std::string world = WorldBytes();
    PeakMemoryScope memory;
    const uint64_t start = PeakMemoryScope::Peak();
    // 150,000 fragments of 42 bytes (magic, header, slot and id, nothing
    // else) into groups of 65,535 that never fill: 6 MB sent, which would
    // take 210 MB held in datagram-sized buffers.
    uint32_t sent = 0;
    for (uint32_t batch = 0; batch < 75; ++batch) {
        std::vector<std::string> fragments;
        for (uint32_t i = 0; i < 2000; ++i, ++sent) {
            std::string fragment = m_server.Header(PacketType::WorldSnapshot, static_cast<uint16_t>(sent % 65535),
                                                   65535);
            AppendBytes(fragment, static_cast<uint32_t>(kSlot));
            // The snapshot id moves on after every 65,535 fragments, as the fragment number starts
            // again. 150,000 fragments therefore fill ids 2 and 3 and part of 4, with no fragment
            // sent twice.
            AppendBytes(fragment, 2 + sent / 65535);
            fragments.push_back(fragment);
        }
        m_server.Send(fragments);
        WaitUntil([&] { return m_client.GetQueuedDatagramCount() >= 1900; }, 500);
        m_client.Update(0.01f);
    }
    m_client.Update(0.01f);
    // Makes sure that fragments were held at all. The upper limit below would otherwise be met by
    // a client that threw everything away.
    EXPECT_GT(m_client.GetHeldFragmentBytes(), 0u);
    EXPECT_LE(m_client.GetHeldFragmentBytes(), MultiplayerClient::kMergeBufferBytes);
    EXPECT_EQ(WorldBytes(), world);
    if (!LumivoxTest::kAddressSanitizer) {
        EXPECT_LT(PeakMemoryScope::Peak(), start + MultiplayerClient::kMergeBufferBytes + 16u * 1024 * 1024);
    }
    // A whole snapshot still comes through.
    const StateSync::WorldState next = ServerState(4.0f, 3);
    // The id is above those of the flood, so this snapshot is newer than the groups that never
    // filled.
    Deliver(m_server.FullSnapshot(kSlot, 9, next));
    EXPECT_FLOAT_EQ(ProjectX(m_world), 4.0f);
}

// A length that cannot be right makes everything after it in the stream unreadable, so the client
// gives up the TCP side and raises its warning. The session over UDP carries on, and the world
// state stays as it was.
TEST_F(SessionTest, ABrokenTCPStreamIsDroppedAndTheFrameEnds)
{
    if (RanInside())
        return;
    SideChannelClient joined;
    ASSERT_NO_FATAL_FAILURE(JoinWithSideChannel(joined));
    MultiplayerClient& client = joined.client;
    const StateSync::WorldState& world = joined.world;
    const std::string before = FakeSessionServer::GlobalBytes(world) + FakeSessionServer::DynamicBytes(world);
    // Keep-alives carry nothing; a head of 11 breaks the stream.
    ASSERT_TRUE(m_server.SendTCP(std::string(8, '\0')));
    std::string head;
    // The head counts itself, so 11 leaves a body of three bytes, too short even for the four-byte
    // state id.
    AppendBytes(head, uint64_t(11));
    ASSERT_TRUE(m_server.SendTCP(head + "abc"));
    ASSERT_TRUE(WaitUntil([&] {
        client.Update(0.01f);
        return client.GetShowTCPWarning();
    }));
    EXPECT_EQ(FakeSessionServer::GlobalBytes(world) + FakeSessionServer::DynamicBytes(world), before);
    EXPECT_EQ(client.GetState(), MultiplayerClient::kStateConnected);
    m_server.CloseTCP();
}

} // namespace

} // namespace LumivoxTest
