// The TCP packet managers on 127.0.0.1: a server's queue before its first
// peer, its accept rules, framing faults, a peer that leaves mid-message; a
// client's keep-alives, its local port range and its reconnects; and one
// 8 MiB message from a client manager to a server manager.
#include "NetworkTestSupport.h"

#include "network/TCPMessageReassembler.h"
#include "network/TCPPacketManager.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <thread>

using namespace NetworkTest;
using Network::Packet;
using Network::TCPMessageReassembler;
using Network::TCPPacketManager;

namespace {

// Tests the TCP manager over real loopback connections, as a server facing plain sockets, as a
// client facing a plain listener, and as both ends at once. The managers send and receive in the
// background, so the tests wait for a counter, a log line or a close before the next step instead
// of assuming it has happened. A server holds one connection at a time, which is why a test waits
// for the count to reach 0 before it connects the next peer. The manager hands over chunks rather
// than messages; ServerOwner feeds them to a reassembler and drops a connection whose framing
// breaks.
std::unique_ptr<TCPPacketManager> StartServer()
{
    auto server = std::make_unique<TCPPacketManager>(0);
    server->PrepareReceive();
    server->StartListening();
    return server;
}

// The head's length includes its own 8 bytes: a body of 5000 gives 5008 bytes, and the head says
// 5008.
std::vector<uint8_t> Message(const std::vector<uint8_t>& body)
{
    uint8_t head[Network::kTCPHeaderBytes];
    Network::WriteTCPHeader(body.size(), head);
    std::vector<uint8_t> bytes(head, head + sizeof head);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// A fixed seed gives the same bytes on each run, so a failure can be repeated.
std::vector<uint8_t> RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

// The owner's side of a server: pops the manager's chunks into a
// reassembler and drops a connection whose framing breaks.
struct ServerOwner {
    explicit ServerOwner(TCPPacketManager& server) : manager(server) {}

    TCPPacketManager& manager;
    std::vector<std::vector<uint8_t>> messages;
    // The body is copied inside the callback. The messages are declared before the reassembler,
    // and the callback holds this object's address, so a ServerOwner must not be copied or moved.
    TCPMessageReassembler reassembler{[this](const uint8_t* body, size_t size) {
        messages.emplace_back(body, body + size);
    }};
    int drops = 0;

    void Pump()
    {
        for (Packet chunk = manager.PopPacket(); chunk.GetData(); chunk = manager.PopPacket()) {
            // Feed also fails for chunks of a connection that is already broken, so those still in
            // the queue are dropped and counted again. The drop count can thus rise by more than
            // one for a connection, and tests compare it with "greater than". A chunk with port 0
            // names no connection to drop.
            if (!reassembler.Feed(chunk) && reassembler.IsBroken() && chunk.GetPort() != 0) {
                manager.DropConnection(chunk.GetAddress(), chunk.GetPort());
                ++drops;
            }
        }
    }
    // Pumps on the calling thread until the messages gathered since the owner was built reach the
    // count, so earlier ones count too.
    bool WaitForMessages(size_t count, int limitMs = 10000)
    {
        return WaitFor(
            [&] {
                Pump();
                return messages.size() >= count;
            },
            limitMs);
    }
};

TEST(TCPServerManager, KeepsQueuedPacketsAndSendsThemInOrderToTheFirstPeer)
{
    auto server = StartServer();
    const uint16_t port = server->GetLocalPort();
    // The server was built with port 0, so the real port is known only after it listens.
    ASSERT_NE(port, 0);
    server->PushPacket(MakePacket("one,", 0, 0));
    server->PushPacket(MakePacket("two,", 0, 0));
    server->PushPacket(MakePacket("dropped", 0, 0));
    // With no peer yet, the three packets before this are still queued, so all of them go and the
    // two pushed afterwards must remain.
    server->ClearSendQueue();
    server->PushPacket(MakePacket("three,", 0, 0));
    server->PushPacket(MakePacket("four", 0, 0));
    // Gives the sending side time to lose or misplace the packets while there is nobody to send
    // to.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));

    PlainSocket peer = Connected(port);
    ASSERT_TRUE(peer.Valid());
    // "three," is 6 bytes and "four" is 4. Anything left from before the clear would come first
    // and change the text.
    const std::vector<uint8_t> got = ReadBytes(peer.Get(), 10);
    EXPECT_EQ(std::string(got.begin(), got.end()), "three,four");
    server->WaitUntilSent();

    // And what the peer sends reaches the owner with the peer's address.
    ASSERT_TRUE(SendAll(peer.Get(), "ping", 4));
    ASSERT_TRUE(WaitFor([&] { return server->GetReceivedCount() > 0; }));
    const Packet chunk = server->PopPacket();
    EXPECT_EQ(Text(chunk), "ping");
    EXPECT_EQ(chunk.GetAddress(), kLoopback);
    EXPECT_EQ(chunk.GetPort(), LocalPort(peer.Get()));
}

TEST(TCPServerManager, ASecondConnectionIsClosedAtOnceAndNeverHeard)
{
    auto server = StartServer();
    const uint16_t port = server->GetLocalPort();
    PlainSocket first = Connected(port);
    // Makes sure the server has taken the first connection before a second one competes for its
    // place.
    ASSERT_TRUE(WaitFor([&] { return server->GetConnectionCount() == 1; }));
    PlainSocket second = Connected(port);
    // The system completes the handshake before the server accepts, so even a connection about to
    // be turned away is valid here; the refusal shows as a close.
    ASSERT_TRUE(second.Valid());
    // The result is ignored, as the server may have closed the connection before the bytes go out.
    SendAll(second.Get(), "intruder", 8);
    EXPECT_TRUE(PeerClosed(second.Get()));
    EXPECT_EQ(server->GetRejectedCount(), 1u);

    server->PushPacket(MakePacket("for the first", 0, 0));
    EXPECT_EQ(ReadBytes(first.Get(), 13).size(), 13u);
    SendAll(first.Get(), "ok", 2);
    ASSERT_TRUE(WaitFor([&] { return server->GetReceivedCount() > 0; }));
    EXPECT_EQ(Text(server->PopPacket()), "ok");
    // "ok" was the sole chunk in the queue, so nothing of the second connection was received.
    EXPECT_EQ(server->GetReceivedCount(), 0u);
}

TEST(TCPServerManager, AnAcceptFilterAdmitsOnlyTheAllowedAddress)
{
    constexpr uint32_t kAllowed = 0x7F000002; // 127.0.0.2, also the loopback
    auto server = StartServer();
    const uint16_t port = server->GetLocalPort();
    PlainSocket early = Connected(port); // from 127.0.0.1, before the filter
    ASSERT_TRUE(WaitFor([&] { return server->GetConnectionCount() == 1; }));
    server->SetAllowedPeer(kAllowed);
    EXPECT_TRUE(PeerClosed(early.Get()));
    EXPECT_EQ(server->GetConnectionCount(), 0u);

    PlainSocket stranger = Connected(port);
    ASSERT_TRUE(stranger.Valid());
    SendAll(stranger.Get(), "stolen", 6);
    EXPECT_TRUE(PeerClosed(stranger.Get()));

    // The second argument is the address this socket connects from, which the server compares with
    // the filter.
    PlainSocket allowed = Connected(port, kAllowed);
    ASSERT_TRUE(allowed.Valid());
    ASSERT_TRUE(WaitFor([&] { return server->GetConnectionCount() == 1; }));
    SendAll(allowed.Get(), "mine", 4);
    ASSERT_TRUE(WaitFor([&] { return server->GetReceivedCount() > 0; }));
    const Packet chunk = server->PopPacket();
    EXPECT_EQ(Text(chunk), "mine");
    EXPECT_EQ(chunk.GetAddress(), kAllowed);

    // A second connection, even from the allowed address, is closed at once
    // and never heard; once the first has gone, the allowed address is let in again.
    PlainSocket second = Connected(port, kAllowed);
    SendAll(second.Get(), "second", 6);
    EXPECT_TRUE(PeerClosed(second.Get()));
    allowed.Reset();
    // While the old connection is still counted, a new one would be closed as a second, even from
    // the allowed address.
    ASSERT_TRUE(WaitFor([&] { return server->GetConnectionCount() == 0; }));
    PlainSocket again = Connected(port, kAllowed);
    ASSERT_TRUE(WaitFor([&] { return server->GetConnectionCount() == 1; }));
    SendAll(again.Get(), "back", 4);
    ASSERT_TRUE(WaitFor([&] { return server->GetReceivedCount() > 0; }));
    EXPECT_EQ(Text(server->PopPacket()), "back");
    EXPECT_EQ(server->GetReceivedCount(), 0u);
}

// The parameter is the number of bytes handed to each send.
class TCPServerChunks : public ::testing::TestWithParam<size_t> {};

TEST_P(TCPServerChunks, AMessageSentInChunksArrivesWhole)
{
    auto server = StartServer();
    ServerOwner owner(*server);
    PlainSocket peer = Connected(server->GetLocalPort());
    const std::vector<uint8_t> body = RandomBytes(5000, 3);
    const std::vector<uint8_t> bytes = Message(body);
    const std::vector<uint8_t> keepAlive(8, 0);
    // The message follows eight zero bytes, so the reader has to skip a keep-alive before it finds
    // the real head.
    ASSERT_TRUE(SendAll(peer.Get(), keepAlive.data(), keepAlive.size()));
    for (size_t at = 0; at < bytes.size(); at += GetParam()) {
        // The last piece is whatever is left: in steps of 1400, the 5008 bytes go out as three
        // full pieces and one of 808.
        ASSERT_TRUE(SendAll(peer.Get(), bytes.data() + at, std::min(GetParam(), bytes.size() - at)));
        // Pauses at multiples of 64 bytes: after each 64th piece for sizes 1 and 7, each 8th for
        // size 8, and for size 1400 only after the first.
        if (at % 64 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200)); // let some chunks arrive apart
    }
    ASSERT_TRUE(owner.WaitForMessages(1));
    EXPECT_EQ(owner.messages[0], body);
    EXPECT_EQ(owner.drops, 0);
}

// Sizes 1 and 7 split the head, 8 sends it alone and 1400 sends it together with part of the body.
INSTANTIATE_TEST_SUITE_P(Sizes, TCPServerChunks, ::testing::Values(1, 7, 8, 1400));

TEST(TCPServerManager, ABadHeadDropsItsConnectionAndTakesNothingElse)
{
    struct Row {
        const char* name;
        uint64_t dataSize;
        const char* reason;
    };
    const Row rows[] = {
        {"one byte", 1, "shorter than its head"},
        {"no room for a state id", 11, "shorter than its head"},
        {"largest", UINT64_MAX, "longer than the limit"},
    };
    // One server and one owner serve all the rows, so each row also shows that the one before left
    // them usable.
    auto server = StartServer();
    ServerOwner owner(*server);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LumivoxTest::LogCapture log;
        PlainSocket peer = Connected(server->GetLocalPort());
        ASSERT_TRUE(peer.Valid());
        uint8_t head[8];
        for (int i = 0; i < 8; ++i)
            head[i] = static_cast<uint8_t>(row.dataSize >> (8 * i));
        std::vector<uint8_t> bytes(head, head + 8);
        // A valid message rides behind the bad head in the same send. Once the framing is lost it
        // must not be taken, or the reader would be guessing where messages start.
        const std::vector<uint8_t> valid = Message(RandomBytes(100, 5));
        bytes.insert(bytes.end(), valid.begin(), valid.end());
        ASSERT_TRUE(SendAll(peer.Get(), bytes.data(), bytes.size()));
        const int drops = owner.drops;
        EXPECT_TRUE(WaitFor([&] {
            owner.Pump();
            return owner.drops > drops;
        }));
        EXPECT_TRUE(PeerClosed(peer.Get()));
        // Takes chunks that were queued before the connection was dropped, so the check for no
        // messages covers them too.
        owner.Pump();
        EXPECT_TRUE(owner.messages.empty());
        EXPECT_TRUE(log.Contains(row.reason)) << log.Text();
        // The next row's peer would be closed as a second connection if this one were still held.
        EXPECT_TRUE(WaitFor([&] { return server->GetConnectionCount() == 0; }));
    }
    // The manager serves the next peer.
    PlainSocket good = Connected(server->GetLocalPort());
    const std::vector<uint8_t> body = RandomBytes(300, 9);
    const std::vector<uint8_t> bytes = Message(body);
    ASSERT_TRUE(SendAll(good.Get(), bytes.data(), bytes.size()));
    ASSERT_TRUE(owner.WaitForMessages(1));
    EXPECT_EQ(owner.messages[0], body);
}

TEST(TCPServerManager, APeerLeavingMidMessageLeavesItRunningForTheNext)
{
    auto server = StartServer();
    ServerOwner owner(*server);
    LumivoxTest::LogCapture log;
    const std::vector<uint8_t> body = RandomBytes(20000, 4);
    const std::vector<uint8_t> bytes = Message(body);
    {
        PlainSocket quitter = Connected(server->GetLocalPort());
        ASSERT_TRUE(SendAll(quitter.Get(), bytes.data(), bytes.size() / 2));
        ASSERT_TRUE(WaitFor([&] {
            owner.Pump();
            // Waits for exactly 10004 of the 20008 bytes, so the close comes after everything sent
            // has reached the owner.
            return owner.reassembler.GetBufferedBytes() == bytes.size() / 2;
        }));
    }
    ASSERT_TRUE(WaitFor([&] { return log.Contains("closed by the peer"); }));
    // The log line and the free place are awaited separately, as the next peer needs the place.
    ASSERT_TRUE(WaitFor([&] { return server->GetConnectionCount() == 0; }));

    PlainSocket next = Connected(server->GetLocalPort());
    ASSERT_TRUE(SendAll(next.Get(), bytes.data(), bytes.size()));
    ASSERT_TRUE(owner.WaitForMessages(1));
    EXPECT_EQ(owner.messages[0], body);
    // The reassembler learns of the new peer from its first chunk and throws away the 10004
    // buffered bytes there, not when the old connection closes.
    EXPECT_TRUE(log.Contains("unfinished message"));
}

// ---- Client side ----

TEST(TCPServerManager, ItsSendQueueHasABoundAndOnlyMessagesNotBegunGiveWay)
{
    auto server = StartServer();
    const uint16_t port = server->GetLocalPort();
    // The bound is 41943040 bytes. A and B make 30000000 and fit; C would bring 24000000 more, and
    // the part of A already handed to the system is too small to make room for it.
    server->SetSendQueueLimit(40u << 20);
    constexpr size_t kChunk = 30000;
    const auto chunks = [](char fill, size_t count) {
        std::vector<Packet> packets;
        const std::string chunk(kChunk, fill);
        // A packet's size is 16 bits wide, so a chunk of 30000 fits and a large message has to be
        // many packets.
        for (size_t i = 0; i < count; ++i)
            packets.emplace_back(chunk.data(), static_cast<uint16_t>(chunk.size()));
        return packets;
    };
    // A peer that does not read yet: message A (24 MB, more than the
    // system's buffers take) begins and stalls.
    PlainSocket peer = Connected(port);
    ASSERT_TRUE(peer.Valid());
    ASSERT_TRUE(WaitFor([&] { return server->GetConnectionCount() == 1; }));
    auto a = chunks('a', 800);
    ASSERT_TRUE(server->PushPackets(a));
    // The queued bytes fall below A's full size once part of it has gone out, which proves that A
    // has begun. Without this wait A could still count as waiting and be dropped along with B.
    ASSERT_TRUE(WaitFor([&] { return server->GetQueuedSendBytes() < 800 * kChunk; }));
    // B (6 MB) waits; C (24 MB) would pass the bound and is refused whole.
    auto b = chunks('b', 200);
    ASSERT_TRUE(server->PushPackets(b));
    auto c = chunks('c', 800);
    EXPECT_FALSE(server->PushPackets(c));
    // A refused push counts as one drop, not as 800, because the packets of one PushPackets call
    // are one message.
    EXPECT_EQ(server->GetSendDroppedCount(), 1u);
    EXPECT_LE(server->GetQueuedSendBytes(), 40u << 20);
    // Only B gives way: A has begun and goes out whole.
    EXPECT_EQ(server->DropWaitingMessages(), 1u);
    auto d = chunks('d', 100);
    ASSERT_TRUE(server->PushPackets(d));
    // A has 800 chunks and D has 100, together 27000000 bytes. Reading them here is what lets the
    // stalled sender go on.
    const std::vector<uint8_t> got = ReadBytes(peer.Get(), 900 * kChunk, 3000);
    ASSERT_EQ(got.size(), 900 * kChunk);
    const auto split = got.begin() + static_cast<std::ptrdiff_t>(800 * kChunk);
    EXPECT_EQ(static_cast<size_t>(std::count(got.begin(), split, 'a')), 800 * kChunk);
    EXPECT_EQ(static_cast<size_t>(std::count(split, got.end(), 'd')), 100 * kChunk);
    // One byte more would mean that part of B or C had been sent after all; the short limit keeps
    // this wait for nothing brief.
    EXPECT_TRUE(ReadBytes(peer.Get(), 1, 200).empty());
    EXPECT_EQ(server->GetQueuedSendBytes(), 0u);
}

TEST(TCPClientManager, SendsKeepAlivesWhenIdleButNoneInsideAHeldMessage)
{
    PlainSocket listener = Listening();
    const uint16_t port = LocalPort(listener.Get());
    TCPPacketManager client(0, 0);
    ASSERT_TRUE(client.Connect(kLoopback, port));
    EXPECT_FALSE(client.IsConnectFailed());
    EXPECT_EQ(client.GetRemotePort(), port);
    PlainSocket peer = Accept(listener.Get());
    ASSERT_TRUE(peer.Valid());

    // Idle: 8 zero bytes after more than a second, not before.
    const auto start = std::chrono::steady_clock::now();
    const std::vector<uint8_t> keepAlive = ReadBytes(peer.Get(), 8, 3000);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(keepAlive, std::vector<uint8_t>(8, 0));
    // The clock starts after the connection is made, so the measured time can be a little shorter
    // than the idle time. The bound is therefore under a full second.
    EXPECT_GE(waited, std::chrono::milliseconds(950));

    // A held message: its chunks arrive with nothing between them, however long the pause.
    client.SetHoldKeepAlive(true);
    client.PushPacket(MakePacket("first half|", 0, 0));
    client.WaitUntilSent();
    // Longer than the idle time after which a keep-alive went out above, so one would be due here
    // if it were not held back.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    client.PushPacket(MakePacket("second half", 0, 0));
    client.WaitUntilSent();
    const uint64_t keepAlives = client.GetKeepAlivesSent();
    // Each half is 11 bytes. Eight zero bytes between them would fall within these 22 and spoil
    // the comparison.
    const std::vector<uint8_t> held = ReadBytes(peer.Get(), 22, 3000);
    EXPECT_EQ(std::string(held.begin(), held.end()), "first half|second half");
    client.SetHoldKeepAlive(false);
    EXPECT_EQ(ReadBytes(peer.Get(), 8, 3000), std::vector<uint8_t>(8, 0));
    // The bytes can reach the peer before the client has raised its counter, so the counter is
    // awaited.
    EXPECT_TRUE(WaitFor([&] { return client.GetKeepAlivesSent() > keepAlives; }));
}

// Three consecutive free local ports below the system's ephemeral range.
uint16_t FreePortRun(int count)
{
    // Seeding with the process id makes test processes that run side by side try different ports.
    std::mt19937 random(static_cast<unsigned>(getpid()));
    for (int attempt = 0; attempt < 200; ++attempt) {
        // The base lies from 20000 to 29999, so a run of three ends at 30001 at the latest.
        const uint16_t base = static_cast<uint16_t>(20000 + random() % 10000);
        bool free = true;
        // The listener is a temporary that closes at once, which leaves the port free for the
        // test. The first busy port ends the run and a new base is drawn.
        for (int i = 0; i < count && free; ++i)
            free = Listening(static_cast<uint16_t>(base + i), INADDR_ANY).Valid();
        if (free)
            return base;
    }
    // No run was found in 200 attempts; 0 is not a usable base, and the caller asserts on it.
    return 0;
}

TEST(TCPClientManager, ABusyLocalPortMovesToTheNextWrappingToTheBase)
{
    const uint16_t base = FreePortRun(3);
    ASSERT_NE(base, 0);
    const uint16_t last = static_cast<uint16_t>(base + 2);
    PlainSocket listener = Listening();
    const uint16_t serverPort = LocalPort(listener.Get());

    PlainSocket busy0 = Listening(base, INADDR_ANY);
    PlainSocket busy1 = Listening(static_cast<uint16_t>(base + 1), INADDR_ANY);
    ASSERT_TRUE(busy0.Valid() && busy1.Valid());
    {
        TCPPacketManager client(base, last);
        ASSERT_TRUE(client.Connect(kLoopback, serverPort));
        // With the base and the port after it taken, only the last of the three is left.
        EXPECT_EQ(client.GetLocalPort(), last);
        PlainSocket peer = Accept(listener.Get());
        ASSERT_TRUE(peer.Valid());
        client.Disconnect();
        EXPECT_TRUE(PeerClosed(peer.Get()));
        peer.Reset();

        // The last port busy now, the base free: the next port wraps to the base.
        busy0.Reset();
        // Held by this listener, or else by the old connection's TIME_WAIT.
        PlainSocket busy2 = Listening(last, INADDR_ANY);
        // The same client goes on from the last port, which is still taken. The next would lie
        // past the range, so it starts again at the base.
        ASSERT_TRUE(client.Connect(kLoopback, serverPort));
        EXPECT_EQ(client.GetLocalPort(), base);
        PlainSocket again = Accept(listener.Get());
        ASSERT_TRUE(again.Valid());
        // Sending works again after an outside Disconnect and Connect.
        client.PushPacket(MakePacket("after reconnect", 0, 0));
        EXPECT_EQ(ReadBytes(again.Get(), 15).size(), 15u);
    }

    // Every port busy: each is tried once and Connect fails.
    // (The last port may still be held by a lingering connection instead.)
    PlainSocket all0 = Listening(base, INADDR_ANY);
    // Not asserted, unlike the base: if a lingering connection holds the port this listener may
    // fail to bind, and the port is busy either way. The middle port is still held by busy1.
    PlainSocket all2 = Listening(last, INADDR_ANY);
    ASSERT_TRUE(all0.Valid());
    TCPPacketManager client(base, last);
    ::testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.Connect(kLoopback, serverPort));
    // The capture ends before the checks, so that their own messages are printed as usual.
    const std::string printed = ::testing::internal::GetCapturedStdout();
    // Trying three busy ports must fail quickly; a pause or endless retries between them would
    // break this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(client.IsConnectFailed());
    // A busy port of the range is no failure: one line for the whole range.
    EXPECT_EQ(printed.find("bind failed"), std::string::npos) << printed;
    const std::string line = "no free local TCP port in " + std::to_string(base) + " to " + std::to_string(last);
    EXPECT_NE(printed.find(line), std::string::npos) << printed;
    // The first and the last place where the line is found are the same, so it was printed exactly
    // once.
    EXPECT_EQ(printed.find(line), printed.rfind(line)) << printed;
}

TEST(TCPClientManager, APeerThatClosesIsReconnectedToBySending)
{
    PlainSocket listener = Listening();
    const uint16_t port = LocalPort(listener.Get());
    TCPPacketManager client(0, 0);
    ASSERT_TRUE(client.Connect(kLoopback, port));
    {
        PlainSocket peer = Accept(listener.Get());
        ASSERT_TRUE(peer.Valid());
    } // closed by the peer
    // The keep-alive of the idle client fails on the closed socket and reconnects.
    PlainSocket second = Accept(listener.Get(), 5000);
    ASSERT_TRUE(second.Valid());
    // The listener may accept before the client's connect has returned and
    // recorded the remote again.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (client.GetRemotePort() != port && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(client.GetRemotePort(), port);
    EXPECT_FALSE(client.IsConnectFailed());
    client.PushPacket(MakePacket("still here", 0, 0));
    const std::vector<uint8_t> got = ReadBytes(second.Get(), 10);
    EXPECT_EQ(std::string(got.begin(), got.end()), "still here");
}

TEST(TCPClientManager, DisconnectForgetsTheRemoteAndConnectResumesSending)
{
    TCPPacketManager client(0, 0);
    PlainSocket listener = Listening();
    // The address and port are given again at each Connect, as Disconnect clears them.
    ASSERT_TRUE(client.Connect(kLoopback, LocalPort(listener.Get())));
    client.Disconnect();
    EXPECT_EQ(client.GetRemoteAddress(), 0u);
    EXPECT_EQ(client.GetRemotePort(), 0);
    // Pushed while disconnected: waits for the next Connect.
    client.PushPacket(MakePacket("queued", 0, 0));
    // The first connection is taken off the queue before the second is
    // made, so the two cannot be told apart by order alone: a close that
    // reset it may also have taken it off already.
    Accept(listener.Get(), 1000);
    ASSERT_TRUE(client.Connect(kLoopback, LocalPort(listener.Get())));
    PlainSocket peer = Accept(listener.Get());
    ASSERT_TRUE(peer.Valid());
    // The packet must be the first thing on the new connection, so it survived both the disconnect
    // and the reconnect.
    const std::vector<uint8_t> got = ReadBytes(peer.Get(), 6);
    EXPECT_EQ(std::string(got.begin(), got.end()), "queued");
}

TEST(TCPManagers, AnEightMebibyteMessageFromClientToServer)
{
    auto server = StartServer();
    ServerOwner owner(*server);
    TCPPacketManager client(0, 0);
    ASSERT_TRUE(client.Connect(kLoopback, server->GetLocalPort()));
    const std::vector<uint8_t> body = RandomBytes(8 * 1024 * 1024, 8);
    const std::vector<uint8_t> bytes = Message(body);
    // A keep-alive between two chunks would land inside the body, where its eight zeros would be
    // taken as data and shift the rest.
    client.SetHoldKeepAlive(true);
    // A chunk must fit the packet's 16-bit size. The 8388616 bytes make 256 chunks of 32768 and a
    // last one of 8.
    for (size_t at = 0; at < bytes.size(); at += 32768)
        client.PushPacket(Packet(bytes.data() + at, static_cast<uint16_t>(std::min<size_t>(32768, bytes.size() - at))));
    client.SetHoldKeepAlive(false);
    ASSERT_TRUE(owner.WaitForMessages(1, 20000));
    EXPECT_EQ(owner.messages[0], body);

    // And back, from the server's queue.
    std::vector<std::vector<uint8_t>> replies;
    TCPMessageReassembler clientSide([&](const uint8_t* b, size_t n) { replies.emplace_back(b, b + n); });
    const std::vector<uint8_t> reply = Message(RandomBytes(70000, 10));
    // The 70008 bytes go out as 30000, 30000 and 10008, so the client side has to join them as
    // well.
    for (size_t at = 0; at < reply.size(); at += 30000)
        server->PushPacket(Packet(reply.data() + at, static_cast<uint16_t>(std::min<size_t>(30000, reply.size() - at))));
    ASSERT_TRUE(WaitFor([&] {
        for (Packet p = client.PopPacket(); p.GetData(); p = client.PopPacket())
            clientSide.Feed(p);
        return !replies.empty();
    }));
    // The reassembler hands over the body alone, so the 8 bytes of the head are skipped in the
    // comparison.
    EXPECT_EQ(replies[0], std::vector<uint8_t>(reply.begin() + 8, reply.end()));
}

TEST(TCPManagers, TheDestructorLogsItsSteps)
{
    // Declared outside the block, so the capture is still running while both managers are
    // destroyed.
    LumivoxTest::LogCapture log;
    {
        auto server = StartServer();
        TCPPacketManager client(0, 0);
        ASSERT_TRUE(client.Connect(kLoopback, server->GetLocalPort()));
    }
    const std::string text = log.Text();
    // Finds the first such line. The client was built last and is destroyed first, so this line
    // comes from the client.
    const size_t waiting = text.find("TCPPacketManager. Waiting for workers to finish");
    ASSERT_NE(waiting, std::string::npos);
    EXPECT_LT(waiting, text.find("TCPPacketManager. Done, all workers are deleted"));
}

} // namespace
