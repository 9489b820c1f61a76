// The session server against hostile peers on loopback, ticked by the test:
// a sender that never answers, a flood of heartbeats from many ports,
// floods of tiny fragments, supplemental images faster than a slot takes
// them, and another process that connects to a slot's side channel first.
// Each holds its bound while a well-behaved client keeps its snapshot every
// tick.
#include "ServerTestSupport.h"

#include "support/LogCapture.h"
#include "support/PeakMemory.h"
#include "support/SanitizerBuild.h"

#include "statesync/DynamicState.h"
#include "statesync/GlobalBlock.h"

#include <glm/mat4x4.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <thread>

namespace LumivoxTest::ServerBoundsTests {

using namespace ServerTests;

namespace {

using D = StateSync::DynamicState;

std::string NameRecord(uint32_t slot, const std::string& name)
{
    std::string record;
    Put(record, uint32_t{510});
    Put(record, slot);
    Put(record, static_cast<int32_t>(name.size()));
    return record + name;
}

std::string UserName(const StateSync::WorldState& world, int slot)
{
    std::vector<std::string> names;
    world.Dynamic().GetSlot(D::UserNames, names);
    return static_cast<size_t>(slot) < names.size() ? names[static_cast<size_t>(slot)] : std::string();
}

size_t Bytes(const std::vector<FakeSessionServer::Datagram>& datagrams)
{
    size_t bytes = 0;
    for (const auto& datagram : datagrams)
        bytes += datagram.bytes.size();
    return bytes;
}

// The settings a test of bounds names, set before the server runs and put
// back after.
class MultiplayerServerBoundsTest : public ServerFixture {
protected:
    void SetUp() override
    {
        for (const auto& [name, value] : Settings())
            ConfigManager::SetIntVariable(name, value);
        ServerFixture::SetUp();
    }
    void TearDown() override
    {
        ServerFixture::TearDown();
        for (const auto& [name, value] : Settings())
            ConfigManager::SetIntVariable(name, 0);
    }
    static std::vector<std::pair<const char*, int>> Settings()
    {
        // The state's budget: 16 KiB a record, 4 KiB a user's entries, the
        // shared values 256 KiB - 32 x 4 KiB - 1,628 B = 129,444 B.
        return {{"serverUnansweredSeconds", 3},
                {"serverFragmentSourceMiB", 2},
                {"serverFragmentTotalMiB", 4},
                {"networkSendQueueMiB", 24},
                {"serverRecordKiB", 16},
                {"serverUserEntriesKiB", 4},
                {"serverSessionStateKiB", 256}};
    }

    // Ticks a second of the test's clock; `good` answers each tick as a
    // client does and must get a snapshot in every one.
    void Second(RawPeer& good, int ticks = 50)
    {
        m_now += 1;
        for (int tick = 0; tick < ticks; ++tick) {
            good.Answer();
            TickAfter(1);
            EXPECT_GE(Snapshots(ReceiveSnapshots(good)).size(), 1u) << "tick " << tick;
        }
    }
};

TEST_F(MultiplayerServerBoundsTest, ASenderThatNeverAnswersGetsOneHeartbeatPerDatagramAndLosesItsSlot)
{
    LogCapture log;
    auto good = JoinedPeer();
    good->Drain(50);
    // One 34-byte heartbeat from a port that reads nothing; and one that
    // guesses confirmations: every number up to 4,000, each with all bits.
    auto silent = Peer();
    silent->SendHeartbeat();
    auto guesser = Peer();
    for (uint32_t ack = 0; ack <= 4000; ack += 33)
        guesser->SendHeartbeat(ack, 0xFFFFFFFFu);
    TickAfter(1 + 122);
    EXPECT_EQ(SlotOf(*silent), 2);
    EXPECT_EQ(SlotOf(*guesser), 3);
    for (int second = 0; second < 5; ++second)
        Second(*good);

    // Back: one heartbeat per datagram, no snapshot, no relay.
    const auto silentGot = silent->Drain(100);
    ASSERT_EQ(silentGot.size(), 1u);
    EXPECT_EQ(silentGot[0].bytes.size(), kPacketPrefixBytes);
    EXPECT_EQ(silentGot[0].header.type, static_cast<uint8_t>(PacketType::Heartbeat));
    const auto guesserGot = guesser->Drain(100);
    EXPECT_EQ(Bytes(guesserGot), 122 * kPacketPrefixBytes);
    for (const auto& datagram : guesserGot)
        EXPECT_EQ(datagram.header.type, static_cast<uint8_t>(PacketType::Heartbeat));
    // Three seconds without an answer free the slots.
    EXPECT_EQ(SlotOf(*silent), -1);
    EXPECT_EQ(SlotOf(*guesser), -1);
    EXPECT_TRUE(log.Contains("S: Client never answered, slot freed: IP: 127.0.0.1 Port: " +
                             std::to_string(silent->Port()) + " Slot: 2"));
    EXPECT_EQ(m_server.GetTraffic().unansweredFreed, 2u);
    EXPECT_EQ(m_server.GetClientSlots(), 0b10u);

    // A client that answers its first heartbeat gets its snapshots.
    auto late = Peer();
    late->SendHeartbeat();
    TickAfter(1);
    EXPECT_EQ(late->Drain(100).size(), 1u);
    late->Answer();
    TickAfter(1);
    EXPECT_EQ(Snapshots(ReceiveSnapshots(*late)).size(), 1u);
    m_now += 10;
    good->Answer();
    late->Answer();
    TickAfter(2);
    EXPECT_EQ(SlotOf(*late), 2) << "answered: held by the ten-second rule only";
}

TEST_F(MultiplayerServerBoundsTest, AHeartbeatFloodFromManyPortsLocksNobodyOutForLong)
{
    auto good = JoinedPeer();
    good->Drain(50);
    // 200 ports, 20 heartbeats each: every free slot taken by a sender
    // that never answers.
    std::vector<std::unique_ptr<RawPeer>> flood;
    for (int port = 0; port < 200; ++port)
        flood.push_back(Peer());
    for (int round = 0; round < 20; ++round) {
        for (auto& peer : flood)
            peer->SendHeartbeat();
        TickAfter(flood.size() / 2);
    }
    Tick();
    EXPECT_EQ(m_server.GetClientSlots(), 0xFFFFFFFEu);
    auto real = Peer();
    real->SendHeartbeat();
    TickAfter(1);
    EXPECT_EQ(SlotOf(*real), -1) << "full for now";
    for (int second = 0; second < 4; ++second)
        Second(*good);
    EXPECT_EQ(m_server.GetClientSlots(), 0b10u);
    // What went back to the flood: a heartbeat for each datagram of the 30
    // that held a slot, nothing to the others.
    size_t floodBytes = 0;
    for (auto& peer : flood) {
        for (const auto& datagram : peer->Drain(5)) {
            EXPECT_EQ(datagram.header.type, static_cast<uint8_t>(PacketType::Heartbeat));
            floodBytes += datagram.bytes.size();
        }
    }
    EXPECT_GT(floodBytes, 0u);
    EXPECT_LE(floodBytes, 30u * 20 * kPacketPrefixBytes);

    // The real user joins now.
    real->SendHeartbeat();
    TickAfter(1);
    ASSERT_GT(SlotOf(*real), 0);
    real->Drain(100);
    real->Answer();
    TickAfter(1);
    EXPECT_EQ(Snapshots(ReceiveSnapshots(*real)).size(), 1u);
}

TEST_F(MultiplayerServerBoundsTest, TinyFragmentsAreHeldByWhatTheyCostWithinEachSendersBound)
{
    auto good = JoinedPeer();
    auto first = JoinedPeer();
    auto second = JoinedPeer();
    good->Drain(50);
    PeakMemoryScope memory;
    const uint64_t start = PeakMemoryScope::Peak();
    // 38-byte fragments (magic, header, state id): groups of 1,000 under
    // every variable-size state id, which never fill. 120,000 of them, 4.6
    // MB sent, would take 170 MB held at a datagram's size each.
    const auto flood = [&](RawPeer& peer, int count) {
        for (int i = 0; i < count; ++i) {
            std::string payload;
            Put(payload, uint32_t{500 + static_cast<uint32_t>(i / 999) % 100});
            peer.Send(MakeDatagram(PacketType::StateUpdate, 7, 0, 0, payload, static_cast<uint16_t>(i % 999), 1000));
            if (i % 250 == 249)
                TickAfter(1);
        }
    };
    flood(*first, 60000);
    EXPECT_LE(m_server.GetHeldFragmentBytes(), 2u << 20) << "one sender's bound";
    flood(*second, 60000);
    Tick();
    EXPECT_LE(m_server.GetHeldFragmentBytes(), 4u << 20) << "the bound of all";
    EXPECT_GT(m_server.GetTraffic().fragmentGroupsDisplaced, 0u);
    if (!kAddressSanitizer) {
        EXPECT_LT(PeakMemoryScope::Peak(), start + (4u << 20) + (24u << 20));
    }

    // An honest client's record in three fragments still goes through, the
    // floods' incomplete records giving way.
    const std::string name(3000, 'h');
    UDPPacketHeader header;
    header.type = static_cast<uint8_t>(PacketType::StateUpdate);
    header.sequence = 40;
    const auto fragments = BuildFragments(header, NameRecord(static_cast<uint32_t>(SlotOf(*good)), name), 4, false);
    ASSERT_EQ(fragments.size(), 3u);
    for (const auto& fragment : fragments)
        good->Send(std::string(fragment.data(), fragment.size()));
    TickAfter(3);
    // The floods' last datagrams may still be arriving ahead of them.
    for (int tick = 0; tick < 10 && UserName(m_server.GetWorldState(), SlotOf(*good)) != name; ++tick) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Tick();
    }
    EXPECT_EQ(UserName(m_server.GetWorldState(), SlotOf(*good)), name);
    EXPECT_LE(m_server.GetHeldFragmentBytes(), 4u << 20);
}

size_t Occurrences(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

// Sends `record` from `peer` as fragments of one message.
void SendFragmented(RawPeer& peer, const std::string& record, uint32_t sequence)
{
    UDPPacketHeader header;
    header.type = static_cast<uint8_t>(PacketType::StateUpdate);
    header.sequence = sequence;
    for (const auto& fragment : BuildFragments(header, record, 4, false))
        peer.Send(std::string(fragment.data(), fragment.size()));
}

std::string HeadRecord(uint32_t slot, float x)
{
    std::string record;
    Put(record, uint32_t{204});
    Put(record, slot);
    for (int i = 0; i < 16; ++i)
        Put(record, i == 12 ? x : 0.0f);
    return record;
}

std::string PointsRecord(int count)
{
    std::string record;
    Put(record, uint32_t{506});
    Put(record, int32_t{count});
    return record + std::string(static_cast<size_t>(count) * 20, '\x01');
}

TEST_F(MultiplayerServerBoundsTest, ARecordPastTheStatesBudgetIsRefusedAloneAndLoggedOncePerSender)
{
    LogCapture log;
    auto good = JoinedPeer();
    auto attacker = JoinedPeer();
    const uint32_t own = static_cast<uint32_t>(SlotOf(*attacker));
    good->Drain(50);
    const std::string refused = "S: Record refused: IP: 127.0.0.1 Port: " + std::to_string(attacker->Port()) +
                                " Slot: " + std::to_string(own) + ": state ";
    struct Case {
        const char* what;
        std::string record;
        bool applies;
        const char* bound; // the log's words, on the first refusal
    };
    const Case cases[] = {
        {"its own name past its entries", NameRecord(own, std::string(6000, 'E')), false,
         "510 of 6012 bytes: a user's entries may hold 4096 bytes (serverUserEntriesKiB)"},
        {"its own name again", NameRecord(own, std::string(5000, 'F')), false, nullptr},
        {"a name within them", NameRecord(own, std::string(4000, 'G')), true, nullptr},
        {"a record past its bound", PointsRecord(900), false, nullptr},
        {"shared values within theirs", PointsRecord(800), true, nullptr},
    };
    uint32_t sequence = 100;
    uint64_t refusals = 0;
    for (const Case& c : cases) {
        SendFragmented(*attacker, c.record, sequence++);
        TickAfter((c.record.size() + 1361) / 1362);
        refusals += c.applies ? 0 : 1;
        EXPECT_EQ(m_server.GetTraffic().recordsRefused, refusals) << c.what;
        if (c.bound) {
            EXPECT_TRUE(log.Contains(refused + c.bound)) << log.Text();
        }
        good->Answer();
        TickAfter(1);
        EXPECT_GE(Snapshots(ReceiveSnapshots(*good)).size(), 1u) << c.what;
    }
    EXPECT_EQ(Occurrences(log.Text(), "S: Record refused:"), 1u) << "once per sender";
    const StateSync::WorldState& world = m_server.GetWorldState();
    EXPECT_EQ(UserName(world, static_cast<int>(own)), std::string(4000, 'G'));
    EXPECT_EQ(world.Dynamic().SlotSize(D::CountingPoints), 4u + 800 * 20);

    // Refused, a record goes alone: the one after it in its datagram
    // applies, and another client's records apply in the same tick. The
    // sender's name leaves 72 bytes of its entries: its affiliation past
    // them is refused.
    std::string affiliation;
    Put(affiliation, uint32_t{511});
    Put(affiliation, own);
    Put(affiliation, int32_t{100});
    affiliation += std::string(100, 'a');
    attacker->SendUpdate(affiliation + HeadRecord(own, 7.0f));
    good->SendUpdate(NameRecord(static_cast<uint32_t>(SlotOf(*good)), "Bea") + HeadRecord(1, 2.0f));
    TickAfter(2);
    EXPECT_EQ(m_server.GetTraffic().recordsRefused, refusals + 1);
    EXPECT_EQ(world.Get<glm::mat4>(StateSync::GlobalBlock::HeadTransform, own)[3][0], 7.0f);
    EXPECT_EQ(UserName(world, 1), "Bea");
    EXPECT_EQ(world.Get<glm::mat4>(StateSync::GlobalBlock::HeadTransform, 1)[3][0], 2.0f);
    // A shorter name makes room for it.
    attacker->SendUpdate(NameRecord(own, "Eve") + affiliation);
    TickAfter(1);
    EXPECT_EQ(m_server.GetTraffic().recordsRefused, refusals + 1);
    std::vector<std::string> affiliations;
    world.Dynamic().GetSlot(D::UserAffiliations, affiliations);
    EXPECT_EQ(affiliations.at(own), std::string(100, 'a'));
    EXPECT_EQ(Occurrences(log.Text(), "S: Record refused:"), 1u);
}

TEST_F(MultiplayerServerBoundsTest, AnAppendFloodReachesItsTicksSnapshotUntilTheSharedValuesAreFull)
{
    LogCapture log;
    auto good = JoinedPeer();
    auto attacker = JoinedPeer();
    good->Drain(50);
    std::string strokes;
    for (int i = 0; i < 34; ++i) {
        Put(strokes, uint32_t{512});
        for (int f = 0; f < 9; ++f)
            Put(strokes, static_cast<float>(i));
    }
    // 40 datagrams of 34 strokes: all in this tick's snapshot, in order.
    for (int i = 0; i < 40; ++i)
        attacker->SendUpdate(strokes);
    good->Answer();
    TickAfter(41);
    const auto snapshots = Snapshots(ReceiveSnapshots(*good));
    ASSERT_EQ(snapshots.size(), 1u);
    const StateSync::DynamicState dynamic = DecodeDynamic(snapshots.begin()->second.second);
    const std::string_view slot = dynamic.SlotBytes(D::WhiteboardStrokes);
    ASSERT_EQ(slot.size(), 4u + 1360 * 36);
    for (size_t i = 0; i < 1360; ++i) {
        float first = -1.0f;
        std::memcpy(&first, slot.data() + 4 + i * 36, 4);
        ASSERT_EQ(first, static_cast<float>(i % 34)) << i;
    }
    EXPECT_EQ(m_server.GetTraffic().recordsRefused, 0u);
    // The next tick starts without them; 110 datagrams' strokes pass the
    // shared values' 129,444 bytes (beside the 108 a fresh state holds):
    // those past it are refused, and the sender logged once.
    for (int i = 0; i < 110; ++i)
        attacker->SendUpdate(strokes);
    TickAfter(110);
    const uint64_t room = (129444 - 108) / 36;
    EXPECT_EQ(m_server.GetTraffic().recordsRefused, 110 * 34 - room);
    EXPECT_EQ(Occurrences(log.Text(), "S: Record refused:"), 1u);
    EXPECT_TRUE(log.Contains("state 512 of 40 bytes: the shared values may hold 129444 bytes of the session "
                             "state's 262144 (serverSessionStateKiB)"));
}

// Reads what arrives on `fd` within `limitMs` of silence.
std::string ReadAll(int fd, int limitMs)
{
    std::string got;
    char buffer[65536];
    for (;;) {
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, limitMs) <= 0)
            break;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

int ConnectTo(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = htonl(kLoopbackAddress);
    remote.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

SB::FileHandle Image(size_t size, char fill)
{
    SB::FileHandle image(new SB::MemoryFileAppenable(), SB::Path());
    const std::string pixels(size, fill);
    image.Write(pixels.data(), pixels.size());
    return image;
}

TEST_F(MultiplayerServerBoundsTest, ImagesFasterThanASlotTakesThemWaitInItsQueueOneAtATime)
{
    LogCapture log;
    auto good = JoinedPeer();
    auto slow = JoinedPeer(); // its side channel not yet connected
    const int slot = SlotOf(*slow);
    PeakMemoryScope memory;
    const uint64_t start = PeakMemoryScope::Peak();
    // Twelve images of 8 MiB, one a tick: only the newest waits.
    constexpr size_t kImage = 8u << 20;
    for (int i = 0; i < 12; ++i) {
        m_server.GetWorldStateForWriting().SetSupplementalImage("slide" + std::to_string(i) + ".png",
                                                               Image(kImage, static_cast<char>('a' + i)));
        Tick();
    }
    EXPECT_LE(m_server.GetQueuedSideChannelBytes(slot), kImage + 64);
    EXPECT_GE(m_server.GetTraffic().imagesReplaced, 11u * 2);
    EXPECT_TRUE(log.Contains("S: Slot " + std::to_string(slot) + ": 1 supplemental image(s) still queued give way "
                             "to \"slide11.png\""));
    if (!kAddressSanitizer) {
        // The image in the world state, the one queued and the next one's
        // making; not one copy per image and slot.
        EXPECT_LT(PeakMemoryScope::Peak(), start + 10 * kImage);
    }

    // The slot's client connects and gets the newest whole; nothing else.
    const int fd = ConnectTo(static_cast<uint16_t>(m_server.GetTCPBasePort() + slot));
    ASSERT_GE(fd, 0);
    const std::string got = ReadAll(fd, 1000);
    const size_t messageSize = 24 + 11 + kImage;
    ASSERT_EQ(got.size(), messageSize);
    EXPECT_EQ(U32At(got, 0), messageSize);
    EXPECT_EQ(got.substr(16, 11), "slide11.png");
    EXPECT_EQ(got.substr(35), std::string(kImage, 'l'));

    // An image past the slot's bound is not queued, and the log says so.
    m_server.GetWorldStateForWriting().SetSupplementalImage("huge.png", Image(30u << 20, 'z'));
    Tick();
    EXPECT_GE(m_server.GetTraffic().imagesDropped, 1u);
    EXPECT_TRUE(log.Contains("S: Slot " + std::to_string(slot) + ": supplemental image \"huge.png\""));
    EXPECT_TRUE(ReadAll(fd, 300).empty());
    close(fd);
}

TEST_F(MultiplayerServerBoundsTest, AnotherProcessConnectingFirstDoesNotHoldASlotsSideChannel)
{
    auto peer = JoinedPeer();
    const int slot = SlotOf(*peer);
    const uint16_t port = static_cast<uint16_t>(m_server.GetTCPBasePort() + slot);
    // Another process of this machine connects to the slot's port before
    // its client, and waits for what comes.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    if (child == 0) {
        // A stranger never had the client's sockets.
        for (int inherited = 3; inherited < 4096; ++inherited)
            if (inherited != report[1])
                close(inherited);
        const int fd = ConnectTo(port);
        uint32_t got = 0;
        if (fd >= 0) {
            char buffer[4096];
            pollfd waiting{fd, POLLIN, 0};
            while (poll(&waiting, 1, 2000) > 0) {
                const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                got += static_cast<uint32_t>(n);
            }
        }
        (void)!write(report[1], &got, sizeof got);
        _exit(0);
    }
    ASSERT_GT(child, 0);
    close(report[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // accepted, or turned away

    // The client's own connection is the one kept, and the image reaches it.
    const int fd = ConnectTo(port);
    ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    m_server.GetWorldStateForWriting().SetSupplementalImage("scan.png", Image(5000, 'p'));
    Tick();
    EXPECT_EQ(ReadAll(fd, 1000).size(), 24u + 8 + 5000);
    uint32_t strangerGot = 1;
    ASSERT_EQ(read(report[0], &strangerGot, sizeof strangerGot), static_cast<ssize_t>(sizeof strangerGot));
    EXPECT_EQ(strangerGot, 0u);
    close(report[0]);
    close(fd);
    int status = 0;
    waitpid(child, &status, 0);
}

} // namespace

} // namespace LumivoxTest::ServerBoundsTests
