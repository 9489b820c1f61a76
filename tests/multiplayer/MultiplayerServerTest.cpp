// The session server on loopback, ticked by the test: slots and time-outs,
// discovery and heartbeats, updates whole and in fragments, the TCP side
// channel, what a client may not change, and the snapshots and relays of a
// tick.
#include "ReferenceDeltaCoder.h"
#include "ServerTestSupport.h"

#include "multiplayer/bdelta.h"

#include "support/FakeWebService.h"
#include "support/LogCapture.h"

#include "online/ServiceAddresses.h"
#include "online/UrlRequestPool.h"

#include "statesync/GlobalBlock.h"
#include "statesync/StateProcessorRegister.h"

#include "projects/WhiteboardStroke.h"

#include <glm/gtc/matrix_transform.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <set>
#include <tuple>

namespace LumivoxTest::ServerTests {

namespace {

namespace G = StateSync::GlobalBlock;
using D = StateSync::DynamicState;

// Builds a record of id 204: the slot, then a matrix. glm keeps a matrix column by column, so x
// ends up in column 3, row 0, the element HeadX reads back. A record carries no length of its own;
// the reader has to know from the id how far it runs, which is why records can simply be joined
// into one update.
std::string HeadRecord(uint32_t slot, float x)
{
    std::string record;
    Put(record, uint32_t{204});
    Put(record, slot);
    Put(record, glm::translate(glm::mat4(1.0f), glm::vec3(x, 0.0f, 0.0f)));
    return record;
}

// The name follows its own byte count, so the record takes 12 bytes more than the name: a name of
// 3,000 bytes makes 3,012, which the fragment test below expects to be cut in three.
std::string NameRecord(uint32_t slot, const std::string& name)
{
    std::string record;
    Put(record, uint32_t{510});
    Put(record, slot);
    Put(record, static_cast<int32_t>(name.size()));
    return record + name;
}

// Serves mostly as a marker placed behind another record: if the server loses its place in the
// record before it, this colour does not arrive.
std::string ColorRecord(uint32_t slot, uint32_t color)
{
    std::string record;
    Put(record, uint32_t{218});
    Put(record, slot);
    Put(record, color);
    return record;
}

// Names no slot, because the project's transform belongs to the whole session. That makes it the
// record to use where a test asks whether a narration diverts the global updates of others.
std::string ProjectRecord(float x)
{
    std::string record;
    Put(record, uint32_t{201});
    Put(record, glm::translate(glm::mat4(1.0f), glm::vec3(x, 0.0f, 0.0f)));
    return record;
}

// The value's high byte names the slot that holds the narration: 0x0301 stands for slot 3, and 200
// << 8 for a slot 200 that does not exist. A value of 0 means that nobody holds it.
std::string NarrationMenuRecord(uint16_t value)
{
    std::string record;
    Put(record, uint32_t{231});
    Put(record, value);
    return record;
}

// A slot past the end of the stored names gives an empty string too, so a test cannot tell a user
// without a name from a list that is too short; both count as no name.
std::string UserName(const StateSync::WorldState& world, int slot)
{
    std::vector<std::string> names;
    world.Dynamic().GetSlot(D::UserNames, names);
    return static_cast<size_t>(slot) < names.size() ? names[static_cast<size_t>(slot)] : std::string();
}

// Tests read 0 here as proof that no project record arrived, so the x values they send must differ
// from 0.
float ProjectX(const StateSync::WorldState& world)
{
    return world.Get<glm::mat4>(G::ProjectTransformation)[3][0];
}

float HeadX(const StateSync::WorldState& world, int slot)
{
    return world.Get<glm::mat4>(G::HeadTransform, static_cast<uint32_t>(slot))[3][0];
}

} // namespace

using MultiplayerServerTest = ServerFixture;

// The test moves the clock itself, a second per round, to find both limits of silence: a client is
// marked inactive from its second silent second, is still held at exactly ten, and loses its slot
// at eleven. The slot it leaves is the lowest free one, so the next client gets 1 and not 3.
TEST_F(MultiplayerServerTest, SlotsGoLowestFirstAndComeBackAfterElevenSilentSeconds)
{
    // Placed ahead of the joins, because the line about the first client's connection is one of
    // those looked for.
    LogCapture log;
    auto first = JoinedPeer();
    auto second = JoinedPeer();
    EXPECT_EQ(SlotOf(*first), 1);
    EXPECT_EQ(SlotOf(*second), 2);
    EXPECT_EQ(m_server.GetClientSlots(), 0b110u);
    EXPECT_TRUE(log.Contains("S: Connected client: IP: 127.0.0.1 Port: " + std::to_string(first->Port()) + " Slot: 1"));

    // The first stays silent; the second keeps talking.
    for (int second_ = 1; second_ <= 10; ++second_) {
        // The clock moves before the heartbeat goes out, so the second client is heard at the new
        // time and its silence starts again from zero, while the first client's grows by one each
        // round.
        m_now += 1;
        second->SendHeartbeat();
        TickAfter(1);
        // In round 1 the first client has been silent for one second and its flag is still 0; from
        // round 2 on it is 1. The slot and its place in the mask stay until the longer limit
        // passes.
        EXPECT_EQ(m_server.GetWorldState().Get<uint8_t>(G::InactiveUsers, 1), second_ >= 2 ? 1 : 0) << second_;
        EXPECT_EQ(m_server.GetWorldState().Get<uint8_t>(G::InactiveUsers, 2), 0);
    }
    EXPECT_EQ(SlotOf(*first), 1) << "silent exactly 10 s: still there";
    EXPECT_FALSE(log.Contains("Lost connection"));
    m_now += 1;
    second->SendHeartbeat();
    TickAfter(1);
    EXPECT_EQ(SlotOf(*first), -1);
    EXPECT_TRUE(log.Contains("S: Lost connection with client: IP: 127.0.0.1 Port: " + std::to_string(first->Port()) +
                             " Slot: 1"));
    // Bit n of the mask stands for slot n. With slots 1 and 2 taken it was 0b110; once slot 1 is
    // freed only bit 2 is left. Bit 0 stays clear, as no client is given slot 0.
    EXPECT_EQ(m_server.GetClientSlots(), 0b100u);

    auto third = JoinedPeer();
    EXPECT_EQ(SlotOf(*third), 1);
}

TEST_F(MultiplayerServerTest, TheLastClientLeavingClosesTheSessionsProjectAndLooks)
{
    auto peer = JoinedPeer();
    // Three records end to end in a single update: the string has its count of 4 bytes in front of
    // it, the other two are one 32-bit number each. All are applied in the same tick.
    std::string records;
    Put(records, uint32_t{500});
    Put(records, int32_t{4});
    records += "cell";
    Put(records, uint32_t{206});
    Put(records, int32_t{5});
    Put(records, uint32_t{208});
    Put(records, int32_t{9});
    peer->SendUpdate(records);
    TickAfter(1);
    std::string opened;
    m_server.GetWorldState().Dynamic().GetString(D::OpenedProject, opened);
    EXPECT_EQ(opened, "cell");
    // One step of eleven seconds is enough here, as there is no other client to keep alive. A
    // plain Tick follows because no datagram is on its way to wait for.
    m_now += 11;
    Tick();
    EXPECT_EQ(m_server.GetClientSlots(), 0u);
    const StateSync::WorldState& world = m_server.GetWorldState();
    // The string still holds "cell" from the check above, so reading back an empty one shows that
    // the project was closed and that the read replaced the old text.
    world.Dynamic().GetString(D::OpenedProject, opened);
    EXPECT_EQ(opened, "");
    // The looks go back to -1 and not to 0. The last check marks the limit of this clearing: the
    // value 9 sent by record 208 outlives the session's last client.
    EXPECT_EQ(world.Get<int32_t>(G::ShaderVariant), -1);
    EXPECT_EQ(world.Get<int32_t>(G::ColorMatrix, 2), -1);
    EXPECT_EQ(world.Get<int32_t>(G::ShaderRenderID), 9) << "kept";
}

TEST_F(MultiplayerServerTest, AThirtySecondClientIsRefusedAndLoggedOncePerTenSeconds)
{
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < 31; ++i) {
        peers.push_back(Peer());
        peers.back()->SendHeartbeat();
    }
    // All 31 heartbeats are waited for, so that one tick hands out every slot. The mask then has
    // bits 1 to 31 set, 0xFFFFFFFE, and no slot is left for one more sender.
    TickAfter(31);
    EXPECT_EQ(m_server.GetClientSlots(), 0xFFFFFFFEu);

    // Started only after the 31 joins, so the text searched below holds what the server writes
    // about the refused sender and not the lines of the joins.
    LogCapture log;
    auto refused = Peer();
    for (int i = 0; i < 5; ++i)
        refused->SendHeartbeat();
    TickAfter(5);
    EXPECT_EQ(SlotOf(*refused), -1);
    // A refused sender leaves no client record behind either, so the count stays at 31.
    EXPECT_EQ(m_server.GetClientRecords().size(), 31u);
    const std::string line = "S: Could not connect client, all slots full: IP: 127.0.0.1 Port: " +
                             std::to_string(refused->Port());
    const std::string text = log.Text();
    EXPECT_NE(text.find(line), std::string::npos);
    // The first and the last place where the line is found are the same, so it occurs exactly
    // once. The later check turns this round: two different places mean that it has been written
    // again.
    EXPECT_EQ(text.find(line), text.rfind(line)) << "one line for five datagrams";
    EXPECT_TRUE(refused->Drain(100).empty()) << "no answer to a refused sender";
    // Ten seconds on (the others kept alive), the sender is named again.
    m_now += 10;
    // Ten seconds of silence are still within the limit, and these heartbeats arrive in the same
    // tick, so no slot comes free. If one did, the refused sender would get it and would not be
    // logged a second time. The tick waits for 31 + 1 datagrams.
    for (auto& peer : peers)
        peer->SendHeartbeat();
    refused->SendHeartbeat();
    TickAfter(32);
    const std::string later = log.Text();
    EXPECT_NE(later.find(line), later.rfind(line));
}

TEST_F(MultiplayerServerTest, DiscoveryIsAnsweredWithoutASlotAndHeartbeatsCarryTheSlotMask)
{
    // Set before the question is asked, because the announcement carries the access code as the
    // second of its three strings.
    m_server.SetAccessCode("code-7");
    auto peer = Peer();
    peer->Send(MakeDatagram(PacketType::Discovery, 0, 0, 0, std::string()));
    TickAfter(1);
    const auto answer = peer->Receive();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->header.type, static_cast<uint8_t>(PacketType::ServerAnnouncement));
    EXPECT_EQ(answer->header.clientSlots, 0u);
    std::string expected;
    // The payload starts right behind the packet prefix and is three strings, each with a 32-bit
    // length in front: the session's name, the access code and the hash of the state processors.
    // The order counts, since nothing in the payload labels them.
    for (const std::string& text : {std::string("Lab"), std::string("code-7"),
                                    StateSync::StateProcessorRegister::GetProcessorHash()}) {
        Put(expected, static_cast<int32_t>(text.size()));
        expected += text;
    }
    EXPECT_EQ(answer->bytes.substr(kPacketPrefixBytes), expected);
    EXPECT_TRUE(m_server.GetClientRecords().empty());

    // This client gets slot 1 although the other peer spoke first: its discovery took no slot. The
    // peer's own heartbeat then takes slot 2, which gives the mask 0b110.
    auto other = JoinedPeer();
    peer->SendHeartbeat();
    TickAfter(1);
    bool heartbeat = false;
    for (const auto& datagram : peer->Drain(200))
        if (datagram.header.type == static_cast<uint8_t>(PacketType::Heartbeat)) {
            heartbeat = true;
            EXPECT_EQ(datagram.header.clientSlots, 0b110u);
            EXPECT_EQ(datagram.header.ack, 1u) << "the peer's sequence acknowledged";
        }
    EXPECT_TRUE(heartbeat);
    EXPECT_EQ(SlotOf(*peer), 2);
}

// The fragments go out as 2, 0, 1. The name must stay empty while one is missing and appear whole
// in the tick that brings the last one. The held bytes show the same from the other side: above
// zero while waiting, zero once applied.
TEST_F(MultiplayerServerTest, AFragmentedUpdateIsAppliedWhenItsLastFragmentArrivesInAnyOrder)
{
    auto peer = JoinedPeer();
    const std::string name(3000, 'n');
    UDPPacketHeader header;
    header.type = static_cast<uint8_t>(PacketType::StateUpdate);
    header.sequence = 40;
    auto fragments = BuildFragments(header, NameRecord(1, name), 4, false);
    ASSERT_EQ(fragments.size(), 3u);
    auto send = [&](const std::vector<char>& datagram) { peer->Send(std::string(datagram.data(), datagram.size())); };

    // A stale partial message of an earlier sequence is dropped by the new one.
    header.sequence = 39;
    // Only the middle fragment of an older message is sent, so that message can never fill. The
    // three fragments above were built while the header still said 40 and keep that number. Had
    // the old part stayed behind, the held bytes would not be back at zero at the end.
    send(BuildFragments(header, NameRecord(1, std::string(3000, 'o')), 4, false)[1]);
    TickAfter(1);
    for (const int index : {2, 0}) {
        send(fragments[static_cast<size_t>(index)]);
        TickAfter(1);
        EXPECT_EQ(UserName(m_server.GetWorldState(), 1), "");
    }
    EXPECT_GT(m_server.GetHeldFragmentBytes(), 0u);
    send(fragments[1]);
    TickAfter(1);
    EXPECT_EQ(UserName(m_server.GetWorldState(), 1), name);
    EXPECT_EQ(m_server.GetHeldFragmentBytes(), 0u);
}

TEST_F(MultiplayerServerTest, ANarratorsSlotDivertsTheOthersGlobalUpdatesUntilItLeaves)
{
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < 5; ++i)
        peers.push_back(JoinedPeer());
    RawPeer& third = *peers[2];
    RawPeer& fifth = *peers[4];
    ASSERT_EQ(SlotOf(third), 3);
    ASSERT_EQ(SlotOf(fifth), 5);

    // Slot 3 names itself in the high byte and so takes the narration. From here on, records
    // without a slot from the other clients no longer reach the world state.
    third.SendUpdate(NarrationMenuRecord(0x0301));
    TickAfter(1);
    EXPECT_EQ(m_server.GetWorldState().Get<uint16_t>(G::NarrationMenuState), 0x0301);

    // Both kinds of record share one update, which shows that the diversion is decided for each
    // record: the project's move goes aside, while the head in the sender's own slot is applied.
    fifth.SendUpdate(ProjectRecord(5.0f) + HeadRecord(5, 7.0f));
    TickAfter(1);
    EXPECT_EQ(ProjectX(m_server.GetWorldState()), 0.0f) << "slot 5's global update went to the sink";
    EXPECT_EQ(HeadX(m_server.GetWorldState(), 5), 7.0f) << "its own head still moves";
    third.SendUpdate(ProjectRecord(3.0f));
    TickAfter(1);
    EXPECT_EQ(ProjectX(m_server.GetWorldState()), 3.0f);

    // Slot 3 goes silent; the others keep talking.
    for (int second = 0; second < 11; ++second) {
        // Small steps let the four talking clients refresh their time in every round, while slot 3
        // reaches eleven seconds. The tick after it waits for four heartbeats, one from each peer
        // but the third.
        m_now += 1;
        for (auto& peer : peers)
            if (peer.get() != &third)
                peer->SendHeartbeat();
        TickAfter(4);
    }
    EXPECT_EQ(SlotOf(third), -1);
    // One more tick runs before the narration value is read. The test asks for it to be cleared by
    // the tick after the slot is freed and does not claim that both happen at once.
    Tick();
    EXPECT_EQ(m_server.GetWorldState().Get<uint16_t>(G::NarrationMenuState), 0);
    fifth.SendUpdate(ProjectRecord(5.0f));
    TickAfter(1);
    EXPECT_EQ(ProjectX(m_server.GetWorldState()), 5.0f);
}

TEST_F(MultiplayerServerTest, RecordsForAnotherUsersSlotAreDroppedWholeAndTheRestApplies)
{
    auto sender = JoinedPeer();
    auto other = JoinedPeer();
    ASSERT_EQ(SlotOf(*sender), 1);
    // Gives slot 2 a head at 4 and a name, so that every case below has something to overwrite.
    // Against an empty slot a dropped record and one that cleared the value would look alike.
    other->SendUpdate(HeadRecord(2, 4.0f) + NameRecord(2, "Bea"));
    TickAfter(1);

    // The flag named here is the sender's own, slot 1, so this is not about touching another user:
    // the inactive flags are the server's to write, from how long a client has been silent.
    std::string inactive;
    Put(inactive, uint32_t{227});
    Put(inactive, uint32_t{1});
    inactive += '\1';
    std::string menus;
    Put(menus, uint32_t{220});
    Put(menus, 0xFFFFFFFFu);
    struct Case {
        const char* what;
        std::string record;
    };
    const Case cases[] = {
        {"another user's head", HeadRecord(2, 9.0f)},
        {"another user's head after one's own", HeadRecord(1, 5.0f) + HeadRecord(2, 9.0f)},
        {"another user's name", NameRecord(2, "Mallory")},
        {"slot 0's name with no narration", NameRecord(0, "Presenter")},
        {"a narration lock for slot 200", NarrationMenuRecord(200 << 8)},
        {"the server's own inactive flags", inactive},
    };
    // Counts up before each case, 11 for the first, 12 for the second and so on. A colour left
    // over from the case before therefore cannot pass for the one just sent.
    uint32_t color = 10;
    for (const Case& c : cases) {
        // The record after the dropped one is still read and applied.
        sender->SendUpdate(c.record + ColorRecord(1, ++color));
        TickAfter(1);
        const StateSync::WorldState& world = m_server.GetWorldState();
        EXPECT_EQ(world.Get<uint32_t>(G::UserColors, 1), color) << c.what;
        EXPECT_EQ(HeadX(world, 2), 4.0f) << c.what;
        EXPECT_EQ(UserName(world, 2), "Bea") << c.what;
        EXPECT_EQ(UserName(world, 0), "") << c.what;
        EXPECT_EQ(world.Get<uint16_t>(G::NarrationMenuState), 0) << c.what;
    }
    // Menus open: only the sender's own bit.
    other->SendUpdate(std::string(menus));
    // Both clients send a mask with all 32 bits set, yet the result is 0b110: slot 1 could set
    // only bit 1, and slot 2 only bit 2.
    sender->SendUpdate(menus);
    TickAfter(2);
    EXPECT_EQ(m_server.GetWorldState().Get<uint32_t>(G::AreMenusOpen), 0b110u);
    // While the sender presents a narration, slot 0 (the replayed presenter)
    // is its to write.
    std::string narrating;
    // The narration records stand ahead of the name in the same update. They already count when
    // the name for slot 0 is read, which was refused in the cases above while nobody narrated.
    Put(narrating, uint32_t{226});
    narrating += '\1';
    sender->SendUpdate(narrating + NarrationMenuRecord(0x0100) + NameRecord(0, "Presenter"));
    TickAfter(1);
    EXPECT_EQ(UserName(m_server.GetWorldState(), 0), "Presenter");
}

TEST_F(MultiplayerServerTest, RecordsGoToTheWorldStatesBlockOfTheMomentAndMarkItChanged)
{
    const uint64_t key = MultiplayerServer::ClientKey(0x7F000001u, 40003);
    m_server.ApplyUpdateRecords(std::string_view(HeadRecord(3, 1.0f)), key, 3);
    EXPECT_EQ(HeadX(m_server.GetWorldState(), 3), 1.0f);
    // A reset gives the state a new block: what follows lands there.
    m_server.GetWorldStateForWriting().Reset();
    // The reset must leave the state unchanged by its own account. Otherwise the last check of
    // this part would hold even if the records did not mark anything.
    ASSERT_FALSE(m_server.GetWorldState().IsChanged());
    m_server.ApplyUpdateRecords(std::string_view(HeadRecord(3, 2.0f) + ColorRecord(3, 7)), key, 3);
    const StateSync::WorldState& world = m_server.GetWorldState();
    EXPECT_EQ(HeadX(world, 3), 2.0f);
    EXPECT_EQ(world.Get<uint32_t>(G::UserColors, 3), 7u);
    EXPECT_TRUE(world.IsChanged());
    // Records it drops whole change nothing.
    m_server.GetWorldStateForWriting().SetChanged(false);
    // Slot 3 writes the head of slot 4. Nothing is left to apply after the drop, so the value
    // stays 0 and the flag, cleared just before, stays clear.
    m_server.ApplyUpdateRecords(std::string_view(HeadRecord(4, 9.0f)), key, 3);
    EXPECT_EQ(HeadX(world, 4), 0.0f);
    EXPECT_FALSE(world.IsChanged());
}

// An update applied at once ends as its records sent one update each:
// random updates of heads and hands (mostly the pair every frame carries,
// naming the sender, another user, slot 0 or a slot past the last), colours,
// project moves and narration records, some ending in a record cut short or
// of an unknown id, while no one, the sender or another user holds the
// narration.
TEST(MultiplayerServerRecords, AnUpdateEndsAsItsRecordsSentOneUpdateEach)
{
    LogCapture log;
    // Neither server is started: only the applying of records is compared, and the two states
    // begin alike. They are kept for all rounds, so each round starts from what the earlier ones
    // left behind.
    MultiplayerServer whole;
    MultiplayerServer oneByOne;
    // A fixed seed gives the same 400 rounds in every run, and the trace below names the round
    // that failed, so a difference can be found again.
    std::mt19937 random(20261218);
    const auto below = [&random](uint32_t bound) { return static_cast<uint32_t>(random() % bound); };
    const auto pose = [&](uint32_t named) {
        std::string hands;
        Put(hands, uint32_t{205});
        // In one call of six the hands name a slot drawn from 0 to 39 and so may part from the
        // head in front of them. An update path that treats the pair as one must still check both
        // slots.
        Put(hands, below(6) == 0 ? below(40) : named);
        Put(hands, glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, static_cast<float>(below(100)), 0.0f)));
        Put(hands, glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, static_cast<float>(below(100)))));
        return std::vector<std::string>{HeadRecord(named, static_cast<float>(below(100))), hands};
    };
    std::string narrating;
    Put(narrating, uint32_t{226});
    int diverted = 0;
    for (int round = 0; round < 400; ++round) {
        const uint8_t slot = static_cast<uint8_t>(1 + below(31));
        // Gives a slot from 1 to 31 that cannot be the sender's own. For slot 5 the draw runs from
        // 0 to 29: 0 gives 6, and 29 gives 1 + 34 % 31 = 4. Only a draw of 30 would come back to
        // 5.
        const uint32_t other = 1 + (slot + below(30)) % 31;
        std::vector<std::string> records;
        // Whether another user's narration diverts is read once per update:
        // a narration record ends the records that could tell.
        bool narrationSent = false;
        for (uint32_t part = below(5) + 1; part > 0 && !narrationSent; --part) {
            // Three names in four are the sender's own slot. Of the rest a third is slot 0, a
            // third of what then remains is a slot from 32 to 39, past the last one, and the
            // others name another user.
            const uint32_t named = below(4) != 0 ? slot : below(3) == 0 ? 0 : below(3) == 0 ? 32 + below(8) : other;
            switch (below(8)) {
            case 0:
                records.push_back(ColorRecord(named, below(1000)));
                break;
            case 1:
                records.push_back(ProjectRecord(static_cast<float>(below(100))));
                break;
            case 2:
                records.push_back(narrating + static_cast<char>(below(2)));
                break;
            case 3:
                records.push_back(NarrationMenuRecord(static_cast<uint16_t>((below(2) == 0 ? slot : other) << 8)));
                narrationSent = true;
                break;
            case 4:
                records.push_back(NarrationMenuRecord(0));
                narrationSent = true;
                break;
            default:
                for (std::string& record : pose(named))
                    records.push_back(std::move(record));
                break;
            }
        }
        // Broken endings come last on purpose. Behind a record of unknown length the reader cannot
        // find the next one, so in the joined update everything after it would be lost, while sent
        // one by one it would still be applied, and the two servers would rightly differ.
        switch (below(6)) {
        case 0:
            records.push_back(pose(slot)[0] + pose(slot)[1]);
            // The new length is drawn below the present size, so at least one byte is missing. The
            // cut may fall in the hands and leave the head whole, fall in the head, or leave
            // nothing at all.
            records.back().resize(below(static_cast<uint32_t>(records.back().size())));
            break;
        case 1: {
            std::string unknown;
            Put(unknown, uint32_t{999});
            // The valid head stays in the same string as the unknown id. Both servers thus see it
            // behind that id within one update and must treat it alike.
            records.push_back(unknown + pose(slot)[0]);
            break;
        }
        default:
            break;
        }
        // Another user's narration first, at times: its sender's global
        // records go aside.
        if (below(4) == 0) {
            // Sent as an update of its own and to both servers, since whose narration diverts is
            // read at the start of an update. The narrator names its own slot, as a client taking
            // the narration does.
            const std::string narration = NarrationMenuRecord(static_cast<uint16_t>(other << 8));
            const uint64_t narrator = MultiplayerServer::ClientKey(0x7F000001u, static_cast<uint16_t>(40000 + other));
            for (MultiplayerServer* server : {&whole, &oneByOne})
                server->ApplyUpdateRecords(std::string_view(narration), narrator, static_cast<uint8_t>(other));
        }
        // Reads the second byte of the 16-bit value, which on a little-endian machine is the high
        // one, the narrator's slot. Zero means no narration, and the sender's own slot diverts
        // nothing; the rounds left are counted.
        const uint8_t holder = whole.GetWorldState().Get<uint8_t>(G::NarrationMenuState, 1);
        diverted += holder != 0 && holder != slot;
        SCOPED_TRACE("round " + std::to_string(round));
        const uint64_t key = MultiplayerServer::ClientKey(0x7F000001u, static_cast<uint16_t>(40000 + slot));
        std::string update;
        for (const std::string& record : records)
            update += record;
        // Cleared on both sides, so that the flags compared below tell whether this round's
        // records changed anything.
        whole.GetWorldStateForWriting().SetChanged(false);
        oneByOne.GetWorldStateForWriting().SetChanged(false);
        whole.ApplyUpdateRecords(std::string_view(update), key, slot);
        for (const std::string& record : records)
            oneByOne.ApplyUpdateRecords(std::string_view(record), key, slot);
        const StateSync::WorldState& a = whole.GetWorldState();
        const StateSync::WorldState& b = oneByOne.GetWorldState();
        // Compares every byte of the two blocks, so a stray write into a field that no record
        // names would show as well. The length is given because the blocks contain zero bytes.
        ASSERT_EQ(std::string(a.GlobalBlock(), G::kSize), std::string(b.GlobalBlock(), G::kSize));
        ASSERT_EQ(a.IsChanged(), b.IsChanged());
    }
    // Keeps the random rounds honest: without enough of them under another user's narration, the
    // comparison could pass and say nothing about diverted records.
    EXPECT_GT(diverted, 40);
}

TEST_F(MultiplayerServerTest, AFragmentFloodIsNotKept)
{
    auto peer = JoinedPeer();
    UDPPacketHeader header;
    header.type = static_cast<uint8_t>(PacketType::StateUpdate);
    const std::string body(1300, 'x');
    // Sends fragments of groups that are not completed, under one sequence for a single large
    // message or under a new one each time for many. A tick after every 500 lets the server take
    // in what has arrived before more is sent.
    auto flood = [&](uint32_t id, uint16_t groupSize, int count, bool sameSequence) {
        for (int i = 0; i < count; ++i) {
            header.sequence = sameSequence ? 7u : static_cast<uint32_t>(1000 + i);
            header.groupID = static_cast<uint16_t>(i % 65535);
            header.groupSize = groupSize;
            std::string payload;
            Put(payload, id);
            peer->Send(MakeDatagram(PacketType::StateUpdate, header.sequence, 0, 0, payload + body, header.groupID,
                                    groupSize));
            if (i % 500 == 499)
                TickAfter(1);
        }
        Tick();
    };
    // 64 MiB, far above what the last flood can leave: its 3,000 fragments of 1,304 bytes come to
    // about 3.9 MB. A group of 65,535 such fragments would be about 85 MB, past this limit.
    const size_t limit = 64u * 1024 * 1024;
    // Groups no message could fill, a state id of any value, ids whose value
    // has no length: none is kept.
    flood(510, 65535, 10000, true);
    EXPECT_EQ(m_server.GetHeldFragmentBytes(), 0u);
    flood(123456789, 16, 2000, false);
    flood(204, 16, 2000, false);
    EXPECT_EQ(m_server.GetHeldFragmentBytes(), 0u);
    // A group that could be real (within a sender's bound) is kept, one
    // message's worth at most.
    flood(510, 4000, 3000, true);
    EXPECT_GT(m_server.GetHeldFragmentBytes(), 0u);
    EXPECT_LE(m_server.GetHeldFragmentBytes(), limit);
    EXPECT_EQ(SlotOf(*peer), 1);
}

TEST_F(MultiplayerServerTest, TheSideChannelTakesImagesInChunksFromTheSlotsAddressOnly)
{
    auto peer = JoinedPeer();
    // Each slot has a TCP port of its own, the base port plus the slot's number; the peer joined
    // first and holds slot 1.
    const uint16_t port = static_cast<uint16_t>(m_server.GetTCPBasePort() + 1);
    auto connect = [port](uint32_t from) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(from);
        bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_addr.s_addr = htonl(kLoopbackAddress);
        remote.sin_port = htons(port);
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote), 0);
        return fd;
    };
    auto message = [](const std::string& body) {
        std::string bytes;
        // Every message on the stream opens with a 64-bit length that counts its own 8 bytes. TCP
        // keeps no borders between writes, so this is what tells the server where a message ends.
        Put(bytes, static_cast<uint64_t>(body.size() + 8));
        return bytes + body;
    };
    std::string image;
    Put(image, uint32_t{700});
    Put(image, int32_t{8});
    image += "scan.png";
    Put(image, uint64_t{5000});
    image += std::string(5000, 'p');

    // A foreign address is turned away.
    const int foreign = connect(0x7F000002);
    const std::string whole = message(image);
    (void)!write(foreign, whole.data(), whole.size());
    // Five ticks over about 100 ms give the server time to accept the connection and read from it.
    // Looking at once would pass simply because nothing had been handled yet.
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Tick();
    }
    EXPECT_EQ(m_server.GetWorldState().SupplementalImageName(), "");
    close(foreign);

    // From the slot's address: a keep-alive, another record (not taken over
    // TCP), then the image in four chunks.
    const int fd = connect(kLoopbackAddress);
    std::string stream(8, '\0');
    stream += message(ProjectRecord(6.0f));
    stream += whole;
    const size_t imageStart = stream.size() - whole.size();
    // The first cut falls 5 bytes into the image's length, so even that number has to be joined
    // from two chunks. The other two fall within the pixels. The name must stay empty until the
    // last part is in.
    const size_t cuts[] = {0, imageStart + 5, imageStart + 1500, imageStart + 3000, stream.size()};
    for (int part = 0; part < 4; ++part) {
        (void)!write(fd, stream.data() + cuts[part], cuts[part + 1] - cuts[part]);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // The tick must not run before the chunk has been queued for slot 1. Otherwise two parts
        // could meet in one tick, and the checks between them would test less than they seem to.
        EXPECT_TRUE(NetworkTest::WaitFor([&] { return m_server.GetQueuedChunkCount(1) > 0; }, 2000));
        Tick();
        EXPECT_EQ(m_server.GetWorldState().SupplementalImageName(), part == 3 ? "scan.png" : "") << part;
    }
    EXPECT_EQ(m_server.GetWorldState().SupplementalImage().GetSize(), 5000u);
    // The project record travelled whole over TCP in front of the image. That it changed nothing,
    // while the image behind it arrived, shows it was skipped by its length.
    EXPECT_EQ(ProjectX(m_server.GetWorldState()), 0.0f);
    EXPECT_EQ(m_server.GetHeldTCPBytes(), 0u);
    close(fd);
}

TEST_F(MultiplayerServerTest, SnapshotsArePatchesAgainstWhatTheClientConfirmedAndFullOtherwise)
{
    auto peer = JoinedPeer(); // its first datagram: confirms nothing
    // A client that has received nothing acknowledges 0: that names no snapshot.
    peer->SendUpdate(std::string(), 0, 0);
    TickAfter(1);
    auto snapshots = Snapshots(peer->Drain());
    ASSERT_EQ(snapshots.size(), 1u);
    // A copy and not a reference, because the map it comes from is filled anew before the test is
    // done.
    const ReceivedSnapshot second = snapshots.begin()->second;
    EXPECT_EQ(second.baseId, 0u);
    EXPECT_EQ(second.first.size(), G::kSize);
    EXPECT_EQ(second.slot, 1u);

    // Confirmed by a heartbeat: still full.
    const uint32_t lastSequence = second.headers.back().sequence;
    peer->SendHeartbeat(lastSequence);
    TickAfter(1);
    snapshots = Snapshots(peer->Drain());
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots.begin()->second.baseId, 0u);
    const uint32_t third = snapshots.begin()->first;

    // Confirmed by an update: the next is two patches against it.
    peer->SendUpdate(ProjectRecord(2.0f), snapshots.begin()->second.headers.back().sequence);
    TickAfter(1);
    snapshots = Snapshots(peer->Drain());
    ASSERT_EQ(snapshots.size(), 1u);
    const ReceivedSnapshot& delta = snapshots.begin()->second;
    EXPECT_EQ(delta.baseId, third);
    EXPECT_LT(delta.first.size(), 200u);
    EXPECT_EQ(delta.headers.size(), 1u);

    // A restart forgets what was confirmed: the next is full again.
    m_server.Stop();
    m_server.SetTickThreadEnabled(false);
    ASSERT_TRUE(m_server.Run("Lab"));
    // Confirms a sequence of the earlier run, which the new run must not look up. The value is
    // read through a reference into the map, so it has to be used before the map is assigned again
    // below.
    peer->SendUpdate(std::string(), delta.headers.back().sequence);
    TickAfter(1);
    snapshots = Snapshots(peer->Drain());
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots.begin()->second.baseId, 0u);
    EXPECT_EQ(snapshots.begin()->first, 0u);
    // Confirming that one gives a patch on the new run's snapshot.
    peer->SendUpdate(std::string(), snapshots.begin()->second.headers.back().sequence);
    TickAfter(1);
    snapshots = Snapshots(peer->Drain());
    ASSERT_EQ(snapshots.size(), 1u);
    // A base id of 0 is how a full snapshot is marked, so the run's first snapshot, whose id is 0,
    // cannot be named as a base. Although the client confirmed it, the next one comes whole.
    EXPECT_EQ(snapshots.begin()->second.baseId, 0u) << "snapshot 0 is never a base";
}

TEST_F(MultiplayerServerTest, ADeltaBaseIsAtMostThirtyOneSnapshotsBack)
{
    auto peer = JoinedPeer();
    peer->SendHeartbeat();
    TickAfter(1);
    const auto first = Snapshots(peer->Drain());
    ASSERT_EQ(first.size(), 1u);
    const uint32_t base = first.begin()->first;
    // Confirmed once, then never again: the history still holds the base
    // 32 snapshots on, but it is too far back.
    peer->SendUpdate(std::string(), first.begin()->second.headers.back().sequence);
    TickAfter(1);
    std::map<uint32_t, ReceivedSnapshot> snapshots = Snapshots(ReceiveSnapshots(*peer));
    // The client sends nothing during these ticks and confirms nothing new. The test's clock
    // stands still, so it does not count as silent and keeps its slot.
    for (int tick = 0; tick < 34; ++tick) {
        Tick();
        snapshots.merge(Snapshots(ReceiveSnapshots(*peer)));
    }
    // Both sides of the limit must have arrived, or the check below could pass without meeting it:
    // base + 31 is still a patch on the base, base + 32 is full again.
    ASSERT_TRUE(snapshots.count(base + 31) && snapshots.count(base + 32));
    for (const auto& [id, snapshot] : snapshots)
        EXPECT_EQ(snapshot.baseId, id - base <= 31 ? base : 0u) << "snapshot " << id << ", base " << base;
}

TEST_F(MultiplayerServerTest, EveryPatchIsTheOneTheCodersDescriptionMakes)
{
    // A scripted session of two clients, one confirming every snapshot and
    // one every other (so that most ticks make patches from two bases at
    // once, on the server's workers): each patch they get is made again by
    // a coder written from the description alone, from the states the
    // clients hold, and compared byte for byte.
    std::vector<std::unique_ptr<RawPeer>> peers;
    peers.push_back(JoinedPeer());
    peers.push_back(JoinedPeer());
    struct State {
        std::string global;
        std::string dynamic;
    };
    // For each client, the states it has rebuilt, by snapshot id. Old ones are kept, since the
    // second client's patches can rest on an earlier snapshot than the first client's.
    std::vector<std::map<uint32_t, State>> held(peers.size());
    std::vector<uint32_t> confirm(peers.size(), 0);
    size_t judged = 0;
    size_t full = 0;
    std::mt19937 random(5);
    for (int tick = 0; tick < 80; ++tick) {
        for (size_t i = 0; i < peers.size(); ++i) {
            const uint32_t slot = static_cast<uint32_t>(SlotOf(*peers[i]));
            std::string records = HeadRecord(slot, 0.1f * static_cast<float>(tick) + static_cast<float>(i));
            if (tick % 7 == static_cast<int>(i))
                records += NameRecord(slot, std::string(1 + random() % 40, static_cast<char>('a' + tick % 26)));
            // Strokes last for one snapshot, so the dynamic state grows in this tick and shrinks
            // in the next. Patches of both directions are therefore compared.
            if (tick % 11 == 3 && i == 0) {
                std::string stroke;
                Put(stroke, uint32_t{512});
                WhiteboardStroke value;
                value.radius = static_cast<float>(tick);
                Put(stroke, value);
                records += stroke;
            }
            if (tick % 13 == 5)
                records += ProjectRecord(static_cast<float>(tick));
            peers[i]->SendUpdate(records, confirm[i]);
        }
        if (tick == 40) // a jump of the dynamic state past 5,000 bytes: full
            m_server.GetWorldStateForWriting().Dynamic().SetSlot(D::UserAffiliations,
                                                                 std::vector<std::string>(32, std::string(200, 'w')));
        TickAfter(peers.size());
        for (size_t i = 0; i < peers.size(); ++i) {
            for (const auto& [id, snapshot] : Snapshots(ReceiveSnapshots(*peers[i]))) {
                State next;
                if (snapshot.baseId == 0) {
                    next = State{snapshot.first, snapshot.second};
                    ++full;
                } else {
                    const auto base = held[i].find(snapshot.baseId);
                    // A base the client does not hold could not be patched at all, so this comes
                    // before any use of it.
                    ASSERT_NE(base, held[i].end()) << "a patch against a snapshot never confirmed";
                    for (auto [from, patch, into] : {std::tuple{&base->second.global, &snapshot.first, &next.global},
                                                      std::tuple{&base->second.dynamic, &snapshot.second,
                                                                 &next.dynamic}}) {
                        // The patch function allocates the result and leaves it to the caller, who
                        // copies the bytes and then releases them with free.
                        void* rebuilt = nullptr;
                        size_t size = 0;
                        ASSERT_EQ(bdelta_apply_patch(from->data(), from->size(), patch->data(), patch->size(),
                                                     &rebuilt, &size),
                                  0);
                        into->assign(static_cast<const char*>(rebuilt), size);
                        std::free(rebuilt);
                        // First the server's patch is applied, then the reference coder makes its
                        // own from the same two states. Equal results would not be enough: the
                        // patch itself must match in every byte.
                        const auto expected = ReferenceDelta::MakePatch(*from, *into);
                        ASSERT_TRUE(std::string(expected.begin(), expected.end()) == *patch)
                            << "snapshot " << id << " on " << snapshot.baseId << ", patch of " << patch->size()
                            << " bytes where the description makes " << expected.size();
                    }
                    ++judged;
                }
                held[i][id] = next;
                if (i == 0 || tick % 2 == 0)
                    confirm[i] = snapshot.headers.back().sequence;
            }
        }
    }
    // Two clients over 80 ticks get about 160 snapshots; most must be patches for the comparison
    // to mean much. At least four are full: each client's first, and the jump of tick 40 for both.
    EXPECT_GE(judged, 120u);
    EXPECT_GE(full, 4u) << "the first of each client and the jump";
}

TEST_F(MultiplayerServerTest, ABasesPatchesAreMadeOnceForEveryClientThatConfirmedIt)
{
    // Four clients, the server's pool building some of their datagrams:
    // the first three confirm every snapshot, the last every other one, so
    // that most ticks have two bases and three clients share one of them.
    // Whichever worker comes to a client first, each base's two parts are
    // made once (a part made again while its first maker is still at it is
    // counted apart, in patchPartsRemade).
    m_server.SetStateBytesPerHelper(1);
    const std::vector<std::unique_ptr<RawPeer>> peers = JoinedPeers(4);
    std::vector<uint32_t> confirm(peers.size(), 0);
    size_t twoBases = 0;
    for (int tick = 0; tick < 12; ++tick) {
        for (size_t i = 0; i < peers.size(); ++i)
            peers[i]->SendUpdate(HeadRecord(static_cast<uint32_t>(SlotOf(*peers[i])), 0.1f * static_cast<float>(tick)),
                                 confirm[i]);
        // Taken after the joins and before the tick, so the difference counts the patch parts of
        // this one tick.
        const MultiplayerServer::Traffic before = m_server.GetTraffic();
        TickAfter(peers.size());
        const MultiplayerServer::Traffic after = m_server.GetTraffic();
        std::set<uint32_t> bases;
        for (size_t i = 0; i < peers.size(); ++i) {
            const auto snapshots = Snapshots(ReceiveSnapshots(*peers[i]));
            ASSERT_EQ(snapshots.size(), 1u) << tick;
            const ReceivedSnapshot& snapshot = snapshots.begin()->second;
            if (snapshot.baseId != 0)
                bases.insert(snapshot.baseId);
            if (i + 1 < peers.size() || tick % 2 == 0)
                confirm[i] = snapshot.headers.back().sequence;
        }
        twoBases += bases.size() == 2 ? 1 : 0;
        // Two parts for each base, the global block's and the dynamic state's. With four clients
        // on two bases that is 4 parts; made anew for each client it would be 8.
        EXPECT_EQ(after.patchParts - before.patchParts, 2 * bases.size()) << tick;
    }
    // The last client confirms after even ticks only, so it falls behind the others in the next
    // even one. Over ticks 0 to 11 that happens at 2, 4, 6, 8 and 10.
    EXPECT_GE(twoBases, 4u);
}

TEST_F(MultiplayerServerTest, ALargeStateGoesOutInFragmentsWithConsecutiveSequences)
{
    auto peer = JoinedPeer();
    // The names alone come to 32 x 600 = 19,200 bytes, many times what a datagram holds, so the
    // snapshot must be cut.
    std::vector<std::string> names(32, std::string(600, 'z'));
    m_server.GetWorldStateForWriting().Dynamic().SetSlot(D::UserNames, names);
    peer->SendHeartbeat();
    TickAfter(1);
    const auto snapshots = Snapshots(peer->Drain());
    ASSERT_EQ(snapshots.size(), 1u);
    const ReceivedSnapshot& snapshot = snapshots.begin()->second;
    const size_t n = snapshot.headers.size();
    EXPECT_GE(n, 20u);
    for (size_t i = 0; i < n; ++i) {
        // Position in the group and sequence rise together from the first datagram on. With n
        // fragments the last one's sequence is the first one's plus n - 1, and it is this last
        // number that the server must have noted for the snapshot.
        EXPECT_EQ(snapshot.headers[i].groupID, i);
        EXPECT_EQ(snapshot.headers[i].groupSize, n);
        EXPECT_EQ(snapshot.headers[i].sequence, snapshot.headers[0].sequence + i);
    }
    EXPECT_EQ(DecodeDynamic(snapshot.second).SlotBytes(D::UserNames), m_server.GetWorldState().Dynamic().SlotBytes(D::UserNames));
    bool recorded = false;
    for (const auto& sent : m_server.GetSentSnapshots())
        if (sent.clientKey == peer->Key() && sent.snapshotId == snapshot.id)
            recorded = sent.sequence == snapshot.headers.back().sequence;
    EXPECT_TRUE(recorded);
}

TEST_F(MultiplayerServerTest, EveryClientGetsOneSnapshotAndEveryVoiceRecordEachTick)
{
    const std::vector<std::unique_ptr<RawPeer>> peers = JoinedPeers(3);
    // Relays by slot, each checked to be three fragments of one sequence
    // just after the snapshot's.
    auto tick = [&](size_t expectedDatagrams) {
        TickAfter(expectedDatagrams);
        std::vector<std::map<uint32_t, std::string>> relays;
        for (auto& peer : peers) {
            const auto datagrams = peer->Drain(300);
            const auto snapshots = Snapshots(datagrams);
            EXPECT_EQ(snapshots.size(), 1u);
            std::map<uint32_t, std::vector<const FakeSessionServer::Datagram*>> bySlot;
            // The relayed record starts with its id and slot, 8 bytes repeated at the head of
            // every fragment. The slot can thus be read from any fragment, and the prefix is cut
            // from all but the first when the message is put together.
            for (const auto& datagram : datagrams)
                if (datagram.header.type == static_cast<uint8_t>(PacketType::StateUpdate))
                    bySlot[U32At(datagram.bytes, kPacketPrefixBytes + 4)].push_back(&datagram);
            std::map<uint32_t, std::string> values;
            for (const auto& [slot, fragments] : bySlot) {
                EXPECT_EQ(fragments.size(), 3u);
                std::string message;
                for (const auto* fragment : fragments) {
                    EXPECT_EQ(U32At(fragment->bytes, kPacketPrefixBytes), 400u);
                    EXPECT_EQ(fragment->header.groupSize, 3);
                    if (!snapshots.empty())
                        EXPECT_EQ(fragment->header.sequence, snapshots.begin()->second.headers.back().sequence + 1);
                    message += fragment->bytes.substr(kPacketPrefixBytes + (fragment->header.groupID ? 8 : 0));
                }
                values[slot] = message;
            }
            relays.push_back(values);
        }
        return relays;
    };
    // Every tick: every user's record and slot 0's (a narration's), whether
    // or not it changed, so that one lost on the way comes again.
    for (auto& peer : peers)
        peer->SendHeartbeat();
    std::string quiet;
    // Three heartbeats were sent, one by each client. Four relays come back to each of them: the
    // three users' and slot 0's.
    for (const auto& relays : tick(3)) {
        ASSERT_EQ(relays.size(), 4u);
        for (uint32_t slot = 0; slot <= 3; ++slot)
            EXPECT_EQ(relays.count(slot), 1u) << slot;
        quiet = relays.at(2);
    }
    // A new buffer from one user goes to everyone, as it arrived, in the
    // tick it arrived and in every tick after.
    const uint32_t speaker = static_cast<uint32_t>(SlotOf(*peers[1]));
    ASSERT_EQ(speaker, 2u);
    std::string voice;
    // The record is the id, the slot, a double, the count of sample bytes and the samples: 20 +
    // 2,708 = 2,728 bytes, which go out as three fragments.
    Put(voice, uint32_t{400});
    Put(voice, speaker);
    Put(voice, 1.5);
    Put(voice, uint32_t{2708});
    std::string samples(2708, '\0');
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<char>(i * 7);
    UDPPacketHeader header;
    header.type = static_cast<uint8_t>(PacketType::StateUpdate);
    header.sequence = 90;
    const auto sent = BuildFragments(header, voice + samples, 4, false);
    for (const auto& fragment : sent)
        peers[1]->Send(std::string(fragment.data(), fragment.size()));
    for (int again = 0; again < 3; ++again) {
        if (again > 0)
            for (auto& peer : peers)
                peer->SendHeartbeat();
        // The first round waits for the voice fragments, as nothing else was sent; the later ones
        // wait for the three heartbeats. The same bytes must come back in each, though the user
        // spoke only once.
        for (const auto& relays : tick(again == 0 ? sent.size() : 3)) {
            ASSERT_EQ(relays.size(), 4u) << again;
            EXPECT_TRUE(relays.at(speaker) == voice + samples) << again;
            EXPECT_NE(relays.at(speaker), quiet);
        }
    }
}

TEST_F(MultiplayerServerTest, ARelayIsTheSameRecordUnderEachClientsOwnHeader)
{
    // The server's pool builds some of the clients' datagrams, as it does
    // for large states.
    m_server.SetStateBytesPerHelper(1);
    const std::vector<std::unique_ptr<RawPeer>> peers = JoinedPeers(3);
    // Each peer has sent a different count, so each is confirmed its own
    // highest sequence; the second speaks under sequence 90.
    size_t queued = 0;
    for (size_t i = 0; i < peers.size(); ++i)
        for (size_t n = 0; n <= i; ++n, ++queued)
            peers[i]->SendHeartbeat();
    const uint32_t speaker = static_cast<uint32_t>(SlotOf(*peers[1]));
    std::string voice;
    Put(voice, uint32_t{400});
    Put(voice, speaker);
    Put(voice, 2.5);
    Put(voice, uint32_t{2708});
    for (int i = 0; i < 2708; ++i)
        voice += static_cast<char>(i * 13);
    UDPPacketHeader header;
    header.type = static_cast<uint8_t>(PacketType::StateUpdate);
    header.sequence = 90;
    for (const auto& fragment : BuildFragments(header, voice, 4, false)) {
        peers[1]->Send(std::string(fragment.data(), fragment.size()));
        ++queued;
    }
    // Waits for 1 + 2 + 3 heartbeats and the voice's fragments together, so that one tick sees all
    // of them and its acknowledgements are final.
    TickAfter(queued);

    // Each peer had sent one datagram to join. The first sends one more and reaches 2, the third
    // sends three more and reaches 4; the second's highest is the 90 of its voice record.
    const uint32_t highest[] = {2, 90, 4};
    std::string first;
    for (size_t i = 0; i < peers.size(); ++i) {
        const auto datagrams = peers[i]->Drain(300);
        const auto snapshots = Snapshots(datagrams);
        ASSERT_EQ(snapshots.size(), 1u) << i;
        const UDPPacketHeader& last = snapshots.begin()->second.headers.back();
        // Kept in two forms: the payloads with the prefix that each fragment repeats, to compare
        // the cutting, and the message without the repeats, to compare the record itself.
        std::string payloads;
        std::string message;
        for (const auto& datagram : datagrams) {
            if (datagram.header.type != static_cast<uint8_t>(PacketType::StateUpdate))
                continue;
            EXPECT_EQ(datagram.header.sequence, last.sequence + 1) << i;
            // Every slot's record goes out each tick; the speaker's is the one to look at.
            if (U32At(datagram.bytes, kPacketPrefixBytes + 4) != speaker)
                continue;
            EXPECT_EQ(datagram.header.ack, highest[i]) << i;
            EXPECT_EQ(datagram.header.ackBitfield, last.ackBitfield) << i;
            payloads += datagram.bytes.substr(kPacketPrefixBytes);
            message += datagram.bytes.substr(kPacketPrefixBytes + (datagram.header.groupID ? 8 : 0));
        }
        EXPECT_TRUE(message == voice) << i;
        if (i == 0) {
            // Each body as the record's own cutting makes it, with the
            // 8-byte prefix every further fragment repeats.
            std::string cut;
            // The client cut its record with 4 bytes repeated in each further fragment, the server
            // cuts the relay with 8. The expected bytes are therefore built anew with 8 and not
            // taken from what was sent.
            for (const auto& fragment : BuildFragments(header, voice, 8, false))
                cut.append(fragment.data() + kPacketPrefixBytes, fragment.size() - kPacketPrefixBytes);
            EXPECT_TRUE(payloads == cut);
            first = payloads;
        } else {
            EXPECT_TRUE(payloads == first) << i;
        }
    }
}

TEST_F(MultiplayerServerTest, SpinDataTurnsTheProjectAboutItsOriginAndStrokesLiveOneSnapshot)
{
    StateSync::WorldState& world = m_server.GetWorldStateForWriting();
    world.Set(G::ProjectTransformation, glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f)));
    world.Set<uint8_t>(G::SpinData, 1);
    for (int tick = 0; tick < 50; ++tick)
        Tick();
    // Fifty ticks turn the project by half a radian, 0.01 a tick. Its position stays at (1, 2, 3);
    // a turn about the world's origin would have carried it along.
    const glm::mat4 turned = m_server.GetWorldState().Get<glm::mat4>(G::ProjectTransformation);
    EXPECT_NEAR(turned[0][0], std::cos(0.5f), 1e-4f);
    EXPECT_NEAR(turned[0][1], -std::sin(0.5f), 1e-4f);
    EXPECT_NEAR(turned[3][0], 1.0f, 1e-5f);
    EXPECT_NEAR(turned[3][1], 2.0f, 1e-5f);
    EXPECT_NEAR(turned[3][2], 3.0f, 1e-5f);
    world.Set<uint8_t>(G::SpinData, 0);

    auto peer = JoinedPeer();
    std::string stroke;
    Put(stroke, uint32_t{512});
    WhiteboardStroke value;
    value.radius = 4.0f;
    Put(stroke, value);
    peer->SendUpdate(stroke);
    TickAfter(1);
    peer->SendHeartbeat();
    TickAfter(1);
    // Both ticks' snapshots are read together. The map is ordered by id, so the first entry is the
    // tick that received the stroke and the last one the tick after, which must hold none.
    const auto snapshots = Snapshots(peer->Drain());
    ASSERT_EQ(snapshots.size(), 2u);
    std::vector<WhiteboardStroke> strokes;
    DecodeDynamic(snapshots.begin()->second.second).GetSlot(D::WhiteboardStrokes, strokes);
    ASSERT_EQ(strokes.size(), 1u);
    EXPECT_EQ(strokes[0].radius, 4.0f);
    strokes.clear();
    DecodeDynamic(snapshots.rbegin()->second.second).GetSlot(D::WhiteboardStrokes, strokes);
    EXPECT_TRUE(strokes.empty());
}

TEST_F(MultiplayerServerTest, ANewImageGoesToEveryClientAndToOneWhoJoinsLater)
{
    auto first = JoinedPeer();
    auto readImage = [this](int slot) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_addr.s_addr = htonl(kLoopbackAddress);
        remote.sin_port = htons(static_cast<uint16_t>(m_server.GetTCPBasePort() + slot));
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote), 0);
        return fd;
    };
    const int firstFd = readImage(1);
    // Connecting succeeds as soon as the system has queued the connection, before the server has
    // taken it up; the pause gives it time to do so.
    std::this_thread::sleep_for(std::chrono::milliseconds(150)); // accepted
    SB::FileHandle image(new SB::MemoryFileAppenable(), SB::Path());
    const std::string pixels(40000, 'q');
    image.Write(pixels.data(), pixels.size());
    m_server.GetWorldStateForWriting().SetSupplementalImage("slide.png", image);
    Tick();
    auto receive = [](int fd, size_t bytes) {
        std::string got;
        char buffer[65536];
        // Three seconds without data end the read, so a message that does not come fails the size
        // check instead of holding the test up. The loop is needed because TCP may hand over
        // 40,000 bytes in several pieces.
        timeval timeout{3, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        while (got.size() < bytes) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    };
    // The 24 bytes are the message's 64-bit length, the record's id, the name's length and the
    // image's 64-bit size: 8 + 4 + 4 + 8. The name thus starts at 16 and, being 9 bytes long, puts
    // the pixels at 16 + 9 + 8 = 33.
    const size_t messageSize = 9 + 40000 + 24;
    const std::string got = receive(firstFd, messageSize);
    ASSERT_EQ(got.size(), messageSize);
    EXPECT_EQ(U32At(got, 0), messageSize);
    EXPECT_EQ(U32At(got, 8), 700u);
    EXPECT_EQ(got.substr(16, 9), "slide.png");
    EXPECT_EQ(got.substr(33), pixels);

    // A client joining later gets it in the tick it joins (queued until its
    // side channel connects), once.
    auto second = Peer();
    second->SendHeartbeat();
    TickAfter(1);
    // Connects only after the tick that queued the image. The whole message must still be there,
    // or a client whose side channel comes up late would miss it.
    const int secondFd = readImage(2);
    EXPECT_EQ(receive(secondFd, messageSize).size(), messageSize);
    close(firstFd);
    close(secondFd);
}

TEST_F(MultiplayerServerTest, TheStatusGoesToTheRoomServiceEveryTenSecondsOfTicks)
{
    FakeWebService service;
    service.Route("POST", "/serverApp/acceptServerStatus/", FakeWebService::Reply::Text("ok"));
    // Settings are shared by the whole test program, so the old address is kept and put back at
    // the end; tests that run later must not be left with this one's local service.
    const std::string saved = ConfigManager::GetStringVariable(Online::kRoomServiceAddressSetting);
    ConfigManager::SetStringVariable(Online::kRoomServiceAddressSetting, service.Base());
    UrlRequestPool::StartForApplication();
    auto peer = JoinedPeer();
    auto other = JoinedPeer();

    // Off: nothing however long it runs.
    for (int tick = 0; tick < 600; ++tick)
        Tick();
    m_server.SetUpdateSecretary(true);
    // At 50 ticks a second these 500 are the full ten seconds, and the status goes out only with
    // the ticks after them. The 600 run before the setting was turned on do not count towards it.
    for (int tick = 0; tick < 500; ++tick)
        Tick();
    EXPECT_FALSE(service.WaitForRequests(1, 300)) << "ten seconds are not over yet";
    for (int tick = 0; tick < 2; ++tick)
        Tick();
    ASSERT_TRUE(service.WaitForRequests(1, 5000));
    const auto requests = service.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The body is compared as a whole, with its closing line break. Both users are still counted
    // after more than a thousand ticks without a word, as the clock that measures silence was not
    // moved.
    EXPECT_EQ(requests[0].body, "{\"Processor hash\":\"" + StateSync::StateProcessorRegister::GetProcessorHash() +
                                    "\",\"User count\":2}\n");
    ConfigManager::SetStringVariable(Online::kRoomServiceAddressSetting, saved);
}

} // namespace LumivoxTest::ServerTests
