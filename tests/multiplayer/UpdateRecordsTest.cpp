// The update records at the edges: where a record lands when the datagram
// is nearly full, the voice buffer's bounds and muting, the slots of the
// profile records, values too long for one datagram, and the supplemental
// image on the TCP side channel (the scripted server on 127.0.0.1).
#include "SessionTestSupport.h"

#include "support/LogCapture.h"
#include "support/TestMultiplayerClient.h"

#include "statesync/DynamicState.h"
#include "statesync/GlobalBlock.h"
#include "statesync/StateProcessorRegister.h"

#include "foundation/MemoryFile.h"
#include "foundation/Scrambler.h"
#include "foundation/VoiceAudioKey.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace UpdateRecordsTesting {

using LumivoxTest::AppendBytes;
using LumivoxTest::FakeSessionServer;
using LumivoxTest::TestMultiplayerClient;
namespace G = StateSync::GlobalBlock;
using D = StateSync::DynamicState;

const glm::mat4 kHead = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 1.7f, 0.2f));

uint32_t U32At(const std::string& bytes, size_t offset)
{
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// Fills the current datagram with 8- and 5-byte records up to `used` bytes
// (magic and header included).
void FillTo(MultiplayerClient& client, size_t used)
{
    size_t left = used - kPacketPrefixBytes;
    while (left % 8 != 0) {
        client.UpdateIsRoomOn(true);
        left -= 5;
    }
    for (; left > 0; left -= 8)
        client.UpdateSkyboxID(1);
    ASSERT_EQ(client.GetCurrentUpdateRecords().size() + kPacketPrefixBytes, used);
}

TEST(UpdateRecordsTest, ARecordThatDoesNotFitQueuesTheDatagramAndStartsTheNext)
{
    struct Row {
        const char* name;
        size_t used; // before the call; 0 for a fresh datagram
        std::function<void(MultiplayerClient&)> call;
        size_t bytes;
        uint32_t id;
    };
    const Row rows[] = {
        {"head, fresh", 0, [](MultiplayerClient& c) { c.UpdateHeadTransform(kHead); }, 72, 204},
        {"head, 60 bytes left", 1340, [](MultiplayerClient& c) { c.UpdateHeadTransform(kHead); }, 72, 204},
        {"head, 72 bytes left", 1328, [](MultiplayerClient& c) { c.UpdateHeadTransform(kHead); }, 72, 204},
        {"muted, 4 bytes left", 1396, [](MultiplayerClient& c) { c.UpdateIsMuted(); }, 9, 228},
        {"mirror, 4 bytes left", 1396, [](MultiplayerClient& c) { c.UpdateIsMirrorModeEnabled(true); }, 5, 259},
        {"cut planes", 0, [](MultiplayerClient& c) { c.UpdateCutplanes({glm::vec4(1.0f)}); }, 168, 203},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestMultiplayerClient client;
        client.SetState(MultiplayerClient::kStateConnected);
        client.SetUserId(3);
        if (row.used > 0)
            FillTo(client, row.used);
        const std::string before = client.GetCurrentUpdateRecords();
        row.call(client);
        const std::string after = client.GetCurrentUpdateRecords();
        const bool fits = row.used == 0 || row.used + row.bytes <= kMaxDatagramBytes;
        const std::vector<std::string> queued = client.GetPendingDatagrams();
        if (fits) {
            EXPECT_TRUE(queued.empty());
            ASSERT_EQ(after.size(), before.size() + row.bytes);
            EXPECT_EQ(after.substr(0, before.size()), before);
        } else {
            // The full datagram leaves whole; the record opens the next one at
            // offset 34.
            ASSERT_EQ(queued.size(), 1u);
            EXPECT_EQ(queued[0].size(), row.used);
            EXPECT_EQ(queued[0].substr(kPacketPrefixBytes), before);
            ASSERT_EQ(after.size(), row.bytes);
        }
        EXPECT_EQ(U32At(after, after.size() - row.bytes), row.id);
    }
}

// The profile records' slots: the avatar as user 0 when asked, and no bit
// or mute flag for a user the server has not given a slot yet.
TEST(UpdateRecordsTest, ProfileRecordsAndTheirSlots)
{
    TestMultiplayerClient client;
    client.SetState(MultiplayerClient::kStateConnected);
    client.SetUserId(3);
    client.UpdateUserAvatarInfo("http://host/me.glb", 7, true);
    std::string expected;
    AppendBytes(expected, uint32_t(525));
    AppendBytes(expected, int32_t(0));
    AppendBytes(expected, int32_t(18));
    expected += "http://host/me.glb";
    AppendBytes(expected, uint32_t(253));
    AppendBytes(expected, int32_t(0));
    AppendBytes(expected, uint8_t(7));
    EXPECT_EQ(client.TakeOutgoingUpdate(), expected);

    client.SetUserId(-1);
    client.UpdateAreMenusOpen(0b0110, false);
    client.UpdateAreMenusOpen(0b0110, true);
    expected.clear();
    for (int i = 0; i < 2; ++i) {
        AppendBytes(expected, uint32_t(220));
        AppendBytes(expected, uint32_t(0b0110));
    }
    EXPECT_EQ(client.TakeOutgoingUpdate(), expected) << "the mask as given, unshifted";
    client.SetIsMuted(true);
    client.UpdateIsMuted();
    EXPECT_EQ(client.TakeOutgoingUpdate(), "") << "no mute flag without a slot";
}

// The records a client queued, fragment groups put back together, then its
// current datagram's.
std::string QueuedRecords(const MultiplayerClient& client)
{
    std::string records;
    for (const std::string& datagram : client.GetPendingDatagrams()) {
        UDPPacketHeader header;
        EXPECT_TRUE(ReadDatagramHeader(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size(), header));
        records += datagram.substr(header.groupID == 0 ? kPacketPrefixBytes : kPacketPrefixBytes + 4);
    }
    return records + client.GetCurrentUpdateRecords();
}

// A voice record of `slot`: time, n, the bytes; then the loudness record.
std::string VoiceRecords(int32_t slot, double time, const std::string& bytes, int32_t loudness)
{
    std::string records;
    AppendBytes(records, uint32_t(400));
    AppendBytes(records, slot);
    AppendBytes(records, time);
    AppendBytes(records, static_cast<uint32_t>(bytes.size()));
    records += bytes;
    AppendBytes(records, uint32_t(254));
    AppendBytes(records, slot);
    AppendBytes(records, loudness);
    return records;
}

TEST(UpdateRecordsTest, MutedVoiceIsZerosScrambledWithTheTrueLoudness)
{
    const std::vector<int16_t> samples(1354, -500);
    TestMultiplayerClient client;
    client.SetState(MultiplayerClient::kStateConnected);
    client.SetUserId(4);
    client.SetIsMuted(true);
    client.UpdateAudioBuffer(samples.data(), 2708, 3.5);
    std::string zeros(2708, '\0');
    XorScrambleWithString(zeros.data(), zeros.size(), VoiceAudioKey().c_str());
    ASSERT_NE(zeros, std::string(2708, '\0'));
    EXPECT_EQ(QueuedRecords(client), VoiceRecords(4, 3.5, zeros, 500));

    // The recording keeps them plain: zeros.
    TestMultiplayerClient recording;
    SB::FileHandle stream(new SB::MemoryFileAppenable(), SB::Path());
    recording.Record(stream);
    recording.SetIsMuted(true);
    recording.UpdateAudioBuffer(samples.data(), 2708, 3.5);
    recording.MultiplayerClient::Update(0.0f);
    const std::string bytes(stream.GetPointerConst(), stream.GetSize());
    ASSERT_EQ(bytes.size(), 12 + 2728 + 12 + 12u);
    EXPECT_EQ(bytes.substr(12, 2728) + bytes.substr(2752), VoiceRecords(0, 3.5, std::string(2708, '\0'), 500));
}

// The buffer is read up to n bytes and no further: the samples past n are
// loud, so a loudness that took them in would show it. Beyond what a
// receiver's record holds nothing is sent.
TEST(UpdateRecordsTest, AVoiceBufferIsReadUpToNAndRefusedPastTheRecord)
{
    LumivoxTest::LogCapture log;
    std::vector<int16_t> samples(60000, 32000);
    for (size_t i = 0; i < 1354; ++i)
        samples[i] = static_cast<int16_t>(i % 2 == 0 ? 10 : -30);
    struct Row {
        uint32_t n;
        bool sent;
        int32_t loudness;
    };
    const Row rows[] = {{0, true, 0}, {1, true, 0}, {2, true, 10}, {4, true, 20}, {2708, true, 20},
                        {2709, false, 0}, {100000, false, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.n);
        // The past-n samples are loud only beyond n.
        std::vector<int16_t> buffer = samples;
        if (row.n <= 2708)
            std::fill(buffer.begin() + row.n / 2 + row.n % 2, buffer.end(), int16_t(32000));
        TestMultiplayerClient client;
        SB::FileHandle stream(new SB::MemoryFileAppenable(), SB::Path());
        client.Record(stream);
        log.Clear();
        client.UpdateAudioBuffer(buffer.data(), row.n, 1.0);
        client.MultiplayerClient::Update(0.0f);
        const std::string bytes(stream.GetPointerConst(), stream.GetSize());
        if (!row.sent) {
            EXPECT_EQ(bytes, "");
            EXPECT_TRUE(log.Contains("voice buffer of " + std::to_string(row.n) + " bytes"));
            continue;
        }
        const std::string plain(reinterpret_cast<const char*>(buffer.data()), row.n);
        ASSERT_EQ(bytes.size(), 12 + 20 + row.n + 12 + 12);
        EXPECT_EQ(bytes.substr(12, 20 + row.n) + bytes.substr(12 + 20 + row.n + 12),
                  VoiceRecords(0, 1.0, plain, row.loudness));
    }
}

// --- Against the scripted server ---

class UpdateSessionTest : public LumivoxTest::SessionTest {
protected:
    static constexpr int kSlot = 3;

    // Joins and takes slot 3 from a first snapshot.
    void JoinWithSlot()
    {
        Join();
        StateSync::WorldState state;
        state.Reset();
        Deliver(m_server.FullSnapshot(kSlot, 1, state));
        ASSERT_EQ(m_client.GetUserId(), kSlot);
        m_server.Drain(100);
    }
};

// What a peer makes of the datagrams: every message (a datagram's records,
// or a fragment group put back together) applied with the state
// processors, in the order sent.
StateSync::WorldState AsAPeerReads(const std::vector<FakeSessionServer::Datagram>& datagrams)
{
    StateSync::WorldState peer;
    peer.Reset();
    std::map<uint32_t, std::vector<const FakeSessionServer::Datagram*>> groups;
    const auto apply = [&peer](const std::string& records) {
        SB::FileHandle file(new SB::MemoryFile(records.data(), records.size()), SB::Path());
        StateSync::StateProcessorRegister::ProcessStates(&peer, file, false);
    };
    for (const FakeSessionServer::Datagram& datagram : datagrams) {
        if (datagram.header.type != static_cast<uint8_t>(PacketType::StateUpdate))
            continue;
        if (datagram.header.groupSize <= 1) {
            apply(datagram.bytes.substr(kPacketPrefixBytes));
            continue;
        }
        auto& group = groups[datagram.header.sequence];
        group.push_back(&datagram);
        if (group.size() < datagram.header.groupSize)
            continue;
        std::sort(group.begin(), group.end(),
                  [](const auto* a, const auto* b) { return a->header.groupID < b->header.groupID; });
        std::string record;
        for (const FakeSessionServer::Datagram* fragment : group)
            record += fragment->bytes.substr(fragment->header.groupID == 0 ? kPacketPrefixBytes : kPacketPrefixBytes + 4);
        apply(record);
    }
    return peer;
}

TEST_F(UpdateSessionTest, NamesTooLongForADatagramArriveWholeAndTheFrameAfterThemIntact)
{
    JoinWithSlot();
    const std::string name(2000, 'n');
    std::string tool(100000, 't');
    tool[0] = 'T';
    // The frame sends the name from the settings again.
    ConfigManager::SetStringVariable("avatarName", name);
    m_client.UpdateUserName(name);
    m_client.UpdateToolNames(tool, "right");
    m_client.UpdateHeadTransform(kHead);
    m_client.UpdateFrameHz(30);
    m_client.UpdateRoomBrightnessValue(0.25f);
    m_client.Update(0.01f);
    const std::vector<FakeSessionServer::Datagram> sent = m_server.Drain(500);
    ASSERT_GT(sent.size(), 70u) << "the tool name alone is 74 fragments";
    for (const FakeSessionServer::Datagram& datagram : sent)
        EXPECT_LE(datagram.bytes.size(), kMaxDatagramBytes);

    const StateSync::WorldState peer = AsAPeerReads(sent);
    const auto names = peer.Dynamic().GetSlotValue<std::vector<std::string>>(D::UserNames);
    ASSERT_GT(names.size(), size_t{kSlot});
    EXPECT_TRUE(names[kSlot] == name);
    const auto tools = peer.Dynamic().GetSlotValue<std::vector<std::string>>(D::FirstToolNames);
    const auto rightTools = peer.Dynamic().GetSlotValue<std::vector<std::string>>(D::SecondToolNames);
    ASSERT_GT(tools.size(), size_t{kSlot});
    EXPECT_TRUE(tools[kSlot] == tool);
    EXPECT_EQ(rightTools[kSlot], "right");
    EXPECT_EQ(peer.Get<glm::mat4>(G::HeadTransform, kSlot), kHead);
    EXPECT_EQ(peer.Get<uint8_t>(G::FrameHz), 30);
    EXPECT_EQ(peer.Get<float>(G::RoomBrightness), 0.25f);
    ConfigManager::SetStringVariable("avatarName", "");
}

// The datagram buffers are pooled: a frame's buffers are taken again only
// once the UDP manager's thread has sent their datagrams and the client has
// let the unconfirmed ones go. Frames of a partial datagram, a record cut
// into fragments and a record after them, well past the window of 33
// unconfirmed datagrams: every frame reaches the server intact.
TEST_F(UpdateSessionTest, PooledDatagramBuffersAreTakenAgainOnlyOnceTheirDatagramsHaveGone)
{
    JoinWithSlot();
    constexpr int kFrames = 120;
    size_t datagrams = 0;
    for (int frame = 0; frame < kFrames; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const glm::mat4 head = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 1.7f, 0.01f * frame));
        std::vector<Annotations::ColorPoint> points(static_cast<size_t>(70 + frame));
        for (size_t i = 0; i < points.size(); ++i)
            points[i] = Annotations::ColorPoint{glm::vec3(static_cast<float>(i), static_cast<float>(frame), 1.0f),
                                                frame, static_cast<int32_t>(i)};
        const uint8_t hz = static_cast<uint8_t>(frame % 50 + 1);
        const float brightness = 0.01f * static_cast<float>(frame);
        m_client.UpdateFrameHz(hz);
        m_client.UpdateHeadTransform(head);
        m_client.UpdateCountingPoints(points);
        m_client.UpdateRoomBrightnessValue(brightness);
        m_client.Update(0.01f);

        // The frame's last record names it; the loopback keeps the order.
        std::string last;
        AppendBytes(last, uint32_t{235});
        AppendBytes(last, brightness);
        std::vector<FakeSessionServer::Datagram> sent;
        while (sent.empty() || sent.back().bytes.find(last) == std::string::npos) {
            std::optional<FakeSessionServer::Datagram> next = m_server.Receive(3000);
            ASSERT_TRUE(next.has_value()) << "the frame's datagrams did not all arrive";
            sent.push_back(std::move(*next));
        }
        datagrams += sent.size();
        const StateSync::WorldState peer = AsAPeerReads(sent);
        EXPECT_EQ(peer.Get<uint8_t>(G::FrameHz), hz);
        EXPECT_EQ(peer.Get<glm::mat4>(G::HeadTransform, kSlot), head);
        EXPECT_EQ(peer.Get<float>(G::RoomBrightness), brightness);
        EXPECT_TRUE(peer.Dynamic().GetSlotValue<std::vector<Annotations::ColorPoint>>(D::CountingPoints) == points);
    }
    // The buffers went round: far fewer than the datagrams sent.
    EXPECT_GT(datagrams, 4u * kFrames);
    EXPECT_LT(m_client.GetPooledDatagramCount(), datagrams / 3);
}

class SupplementalImageTest : public UpdateSessionTest {
protected:
    void TearDown() override
    {
        ConfigManager::SetIntVariable("networkMessageLimitMiB", 64);
        UpdateSessionTest::TearDown();
    }
    // A fresh client (Init reads the side channel's port and the message
    // cap) joined with slot 3 and its TCP side channel accepted.
    void JoinWithSideChannel(MultiplayerClient& client)
    {
        ASSERT_NE(m_server.ListenTCP(kSlot), 0);
        m_server.UseForClient(kSlot);
        client.SetClock([this] { return m_now; });
        ASSERT_TRUE(client.Init());
        client.Connect(FakeInfo(), "");
        client.Update(0.01f);
        ASSERT_TRUE(m_server.Receive(2000).has_value());
        StateSync::WorldState state;
        state.Reset();
        m_server.Send(m_server.FullSnapshot(kSlot, 1, state));
        ASSERT_TRUE(LumivoxTest::WaitUntil([&] {
            client.Update(0.01f);
            return client.GetUserId() == kSlot;
        }));
        ASSERT_TRUE(m_server.AcceptTCP(2000));
    }
    // The next message on the side channel, keep-alives passed over; empty
    // when none comes within `timeoutMs`.
    std::string NextMessage(int timeoutMs)
    {
        for (;;) {
            const std::string head = m_server.ReceiveTCP(8, timeoutMs);
            if (head.size() < 8)
                return std::string();
            uint64_t length = 0;
            std::memcpy(&length, head.data(), 8);
            if (length == 0)
                continue;
            return head + m_server.ReceiveTCP(static_cast<size_t>(length - 8), timeoutMs);
        }
    }
};

TEST_F(SupplementalImageTest, AnImageIsOneTCPMessageAndNothingInADatagram)
{
    StateSync::WorldState world;
    MultiplayerClient client(&world);
    JoinWithSideChannel(client);
    std::string png(100000, '\0');
    for (size_t i = 0; i < png.size(); ++i)
        png[i] = static_cast<char>(i * 7 % 253);
    SB::FileHandle image(new SB::MemoryFile(png.data(), png.size()), SB::Path());
    const std::string before = client.GetCurrentUpdateRecords();
    client.UpdateSupplementalImage("slide 1", image);
    EXPECT_EQ(client.GetCurrentUpdateRecords(), before);
    EXPECT_EQ(client.GetPendingCount(), 0u);

    std::string expected;
    AppendBytes(expected, uint64_t(8 + 4 + 4 + 7 + 8 + png.size()));
    AppendBytes(expected, uint32_t(700));
    AppendBytes(expected, int32_t(7));
    expected += "slide 1";
    AppendBytes(expected, uint64_t(png.size()));
    expected += png;
    EXPECT_TRUE(NextMessage(3000) == expected);
    m_server.CloseTCP();
}

TEST_F(SupplementalImageTest, AnImageOverTheMessageCapIsRefusedWithOneWarning)
{
    ConfigManager::SetIntVariable("networkMessageLimitMiB", 1);
    StateSync::WorldState world;
    MultiplayerClient client(&world);
    JoinWithSideChannel(client);
    LumivoxTest::LogCapture log;
    const std::string big(1024 * 1024, 'i');
    SB::FileHandle image(new SB::MemoryFile(big.data(), big.size()), SB::Path());
    client.UpdateSupplementalImage("poster", image);
    EXPECT_EQ(NextMessage(300), "");
    const std::string text = log.Text();
    size_t warnings = 0;
    for (size_t at = text.find("larger than a session message"); at != std::string::npos;
         at = text.find("larger than a session message", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u);
    m_server.CloseTCP();
}

} // namespace UpdateRecordsTesting
