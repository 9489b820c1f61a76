// The UDP packet manager on 127.0.0.1: the receive thread of a port-0
// manager, broadcasts, the receive queue's bound, bursts of pushes, Close
// and the destructor.
#include "NetworkTestSupport.h"

#include "network/UDPPacketManager.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>

using namespace NetworkTest;
using Network::Packet;
using Network::UDPPacketManager;

namespace {

// Waits up to limitMs for one datagram and returns its bytes as text. A timeout or a failed poll
// gives "<nothing>" and a failed read gives "<error>", so neither can be mistaken for an empty
// datagram, which gives "". The buffer is larger than the biggest datagram sent in these tests,
// 1400 bytes, so none is cut short.
std::string ReceiveText(int handle, sockaddr_in* from = nullptr, int limitMs = 3000)
{
    pollfd waiting{handle, POLLIN, 0};
    if (poll(&waiting, 1, limitMs) <= 0)
        return "<nothing>";
    char buffer[2048];
    sockaddr_in sender{};
    socklen_t length = sizeof sender;
    const ssize_t got = recvfrom(handle, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &length);
    if (from)
        *from = sender;
    // The length is passed because payloads may hold zero bytes, where a plain C string would end
    // early.
    return got < 0 ? "<error>" : std::string(buffer, static_cast<size_t>(got));
}

TEST(UDPPacketManager, PortZeroStartsReceivingAfterItsFirstSend)
{
    UDPPacketManager manager(0);
    manager.Start();
    // With port 0 there is no bound socket yet: starting alone gives neither a port nor reception.
    // Both come with the first send below.
    EXPECT_FALSE(manager.IsReceiving());
    EXPECT_EQ(manager.GetLocalPort(), 0);
    // An empty queue gives the absent packet.
    const Packet none = manager.PopPacket();
    EXPECT_EQ(none.GetData(), nullptr);
    EXPECT_EQ(none.GetSize(), 0);
    EXPECT_EQ(manager.GetReceivedCount(), 0u);

    PlainSocket peer = BoundUDP();
    ASSERT_TRUE(peer.Valid());
    const uint16_t peerPort = LocalPort(peer.Get());
    manager.PushPacket(MakePacket("hello", kLoopback, peerPort));
    manager.WaitUntilSent();
    sockaddr_in from{};
    EXPECT_EQ(ReceiveText(peer.Get(), &from), "hello");
    // The receive thread takes up the new socket in its own time, so the state is polled;
    // WaitUntilSent speaks only for the send side.
    ASSERT_TRUE(WaitFor([&] { return manager.IsReceiving(); }));
    const uint16_t managerPort = manager.GetLocalPort();
    EXPECT_NE(managerPort, 0);
    // The port the peer saw is in network byte order, while GetLocalPort gives host order, hence
    // ntohs.
    EXPECT_EQ(ntohs(from.sin_port), managerPort);

    const sockaddr_in back = Address(kLoopback, managerPort);
    ASSERT_EQ(sendto(peer.Get(), "reply", 5, 0, reinterpret_cast<const sockaddr*>(&back), sizeof back), 5);
    // The count is of packets waiting in the queue, so PopPacket must come after this wait or it
    // could return the absent packet.
    ASSERT_TRUE(WaitFor([&] { return manager.GetReceivedCount() == 1; }));
    const Packet reply = manager.PopPacket();
    EXPECT_EQ(Text(reply), "reply");
    EXPECT_EQ(reply.GetAddress(), kLoopback);
    EXPECT_EQ(reply.GetPort(), peerPort);
}

TEST(UDPPacketManager, ABroadcastGoesOutWithTheOptionWhichIsOffForTheNextPacket)
{
    // 127.255.255.255 is the loopback network's broadcast address: a send
    // there needs the broadcast option and never leaves the machine.
    constexpr uint32_t kLoopbackBroadcast = 0x7FFFFFFF;
    PlainSocket peer = BoundUDP(INADDR_ANY);
    ASSERT_TRUE(peer.Valid());
    const uint16_t peerPort = LocalPort(peer.Get());
    UDPPacketManager manager(0);
    manager.Start();
    LumivoxTest::LogCapture log;

    Packet broadcast = MakePacket("to all", kLoopbackBroadcast, peerPort);
    broadcast.SetBroadcast();
    EXPECT_TRUE(broadcast.IsBroadcast());
    manager.PushPacket(broadcast);
    manager.WaitUntilSent();
    EXPECT_EQ(ReceiveText(peer.Get()), "to all");
    // Checked before the second push, as the log is shared by both sends and the refusal below
    // does write "sendto".
    EXPECT_FALSE(log.Contains("sendto"));

    // The same destination without the flag: refused, since the option is off again.
    manager.PushPacket(MakePacket("again", kLoopbackBroadcast, peerPort));
    manager.WaitUntilSent();
    // Silence costs the whole wait, so the limit is 300 ms here instead of the default 3000.
    EXPECT_EQ(ReceiveText(peer.Get(), nullptr, 300), "<nothing>");
    EXPECT_TRUE(log.Contains("sendto"));
    EXPECT_TRUE(log.Contains("File:"));
}

TEST(UDPPacketManager, AFloodLeavesTheQueueAtItsBoundWithTheDropsCounted)
{
    UDPPacketManager manager(0);
    manager.Start();
    PlainSocket peer = BoundUDP();
    ASSERT_TRUE(peer.Valid());
    // The first send binds the manager's socket.
    manager.PushPacket(MakePacket("bind", kLoopback, LocalPort(peer.Get())));
    manager.WaitUntilSent();
    ASSERT_TRUE(WaitFor([&] { return manager.IsReceiving(); }));
    // The port is known only once the first send has bound the socket, so the address cannot be
    // built earlier.
    const sockaddr_in target = Address(kLoopback, manager.GetLocalPort());

    constexpr int kDatagrams = 100000;
    char payload[64] = {};
    for (int i = 0; i < kDatagrams; ++i) {
        // The first bytes of each payload carry its index, from which the checks below read the
        // order.
        std::memcpy(payload, &i, sizeof i);
        sendto(peer.Get(), payload, sizeof payload, 0, reinterpret_cast<const sockaddr*>(&target), sizeof target);
    }
    // Settled when the counts stop moving.
    uint64_t seen = 0;
    // The loop ends after 20 rounds of 20 ms in a row, about 400 ms, with no change in the sum; a
    // single change sets quiet back to 0. Nothing is popped meanwhile, so queued plus dropped is
    // the number of datagrams the manager has taken from the socket.
    for (int quiet = 0; quiet < 20;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const uint64_t now = manager.GetReceivedCount() + manager.GetDroppedCount();
        quiet = now == seen ? quiet + 1 : 0;
        seen = now;
    }
    EXPECT_EQ(manager.GetReceivedCount(), Network::kDefaultReceiveQueueLimit);
    EXPECT_GT(manager.GetDroppedCount(), 0u);
    // At most, not equal: the system itself may lose datagrams before the manager sees them, and
    // those are in neither count.
    EXPECT_LE(manager.GetReceivedCount() + manager.GetDroppedCount(), static_cast<uint64_t>(kDatagrams));
    // The oldest packets are kept, in order.
    const Packet first = manager.PopPacket();
    int index = -1;
    std::memcpy(&index, first.GetData(), sizeof index);
    EXPECT_EQ(index, 0);
    // Taken several at once: the next ones, then all the rest, in order
    // (the system may have dropped some between them).
    std::vector<Packet> taken;
    // PopPackets appends to the vector and returns how many it added, so the size grows from 5 to
    // 5 + rest across the two calls.
    EXPECT_EQ(manager.PopPackets(taken, 5), 5u);
    ASSERT_EQ(taken.size(), 5u);
    // Six are gone by now: one by PopPacket and five by the first PopPackets.
    const size_t rest = Network::kDefaultReceiveQueueLimit - 6;
    EXPECT_EQ(manager.PopPackets(taken, SIZE_MAX), rest);
    ASSERT_EQ(taken.size(), 5u + rest);
    for (const Packet& packet : taken) {
        int next = -1;
        std::memcpy(&next, packet.GetData(), sizeof next);
        // Greater, not exactly one more, because of possible gaps. index starts at 0 from the
        // first packet, so the check also covers the step from the single pop to the batch.
        EXPECT_GT(next, index);
        EXPECT_EQ(packet.GetPort(), LocalPort(peer.Get()));
        index = next;
    }
    EXPECT_EQ(manager.GetReceivedCount(), 0u);
    // Emptied, the queue adds nothing and leaves what the vector already holds untouched.
    EXPECT_EQ(manager.PopPackets(taken, SIZE_MAX), 0u);
    EXPECT_EQ(taken.size(), 5u + rest);

    // A smaller bound applies from then on.
    manager.SetReceiveQueueLimit(10);
    EXPECT_EQ(manager.GetReceiveQueueLimit(), 10u);
}

TEST(UDPPacketManager, APushPastTheSendQueuesBoundIsRefusedAndCounted)
{
    // Not started: nothing leaves, so the queue only fills.
    UDPPacketManager manager(0);
    // The bound is in bytes: seven datagrams of 1400 make 9800 and fit in 10000, while an eighth
    // would make 11200.
    manager.SetSendQueueLimit(10000);
    const std::string datagram(1400, 'x');
    const Packet packet(datagram.data(), static_cast<uint16_t>(datagram.size()));
    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE(manager.PushPacket(packet)) << i;
    EXPECT_FALSE(manager.PushPacket(packet));
    std::vector<Packet> two{packet, packet};
    EXPECT_FALSE(manager.PushPackets(two)) << "refused whole, not in part";
    EXPECT_EQ(manager.GetQueuedSendBytes(), 7u * 1400);
    // Refused calls are counted, not packets: one PushPacket and one PushPackets of two give 2,
    // though three packets were turned away.
    EXPECT_EQ(manager.GetSendDroppedCount(), 2u);
    // Dropping returns the number of packets discarded and gives their bytes back to the bound,
    // which is why the last push is accepted again.
    EXPECT_EQ(manager.DropWaitingMessages(), 7u);
    EXPECT_EQ(manager.GetQueuedSendBytes(), 0u);
    EXPECT_TRUE(manager.PushPacket(packet));
}

TEST(UDPPacketManager, DatagramsGoneOutTogetherArriveAsTheyWereQueued)
{
    // Runs to one peer of equal sizes and a shorter last (as a fragmented
    // message is cut), sizes that grow, and two peers interleaved: each
    // arrives as its own datagram, in order, byte for byte.
    PlainSocket first = BoundUDP();
    PlainSocket second = BoundUDP();
    const uint16_t firstPort = LocalPort(first.Get());
    const uint16_t secondPort = LocalPort(second.Get());
    struct Sent {
        uint16_t port;
        std::string bytes;
    };
    std::vector<Sent> sent;
    // Indices 0 to 2 are a run with a short last one, 3 to 7 a longer such run, 8 and 9 grow from
    // 30 to 60 bytes, and 10 and 11 go to different peers.
    const size_t sizes[] = {1400, 1400, 46, 1400, 1400, 1400, 1400, 700, 30, 60, 1400, 1400};
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
        std::string bytes(sizes[i], '\0');
        for (size_t b = 0; b < bytes.size(); ++b)
            bytes[b] = static_cast<char>(i * 31 + b);
        // Only index 11 meets both conditions and goes to the second peer; the other eleven go to
        // the first.
        sent.push_back({i >= 10 && i % 2 == 1 ? secondPort : firstPort, bytes});
    }
    // And a manager receives them so, whatever the system hands over at once.
    uint16_t receiverPort = 0;
    {
        // The probe lives only in this inner scope, so that its port is free again when the
        // receiver binds it.
        PlainSocket probe = BoundUDP(INADDR_ANY);
        receiverPort = LocalPort(probe.Get());
    }
    UDPPacketManager receiver(receiverPort);
    receiver.Start();
    UDPPacketManager manager(0);
    std::vector<Packet> packets;
    for (const Sent& s : sent)
        packets.push_back(MakePacket(s.bytes, kLoopback, s.port));
    for (const Sent& s : sent)
        packets.push_back(MakePacket(s.bytes, kLoopback, receiverPort));
    // All 24 packets, 12 for the peers and 12 for the receiver, are queued before Start, so the
    // send thread finds them waiting together rather than one at a time.
    ASSERT_TRUE(manager.PushPackets(packets));
    manager.Start();
    manager.WaitUntilSent();
    ASSERT_TRUE(WaitFor([&] { return receiver.GetReceivedCount() >= sent.size(); }));
    for (const Sent& s : sent) {
        const Packet got = receiver.PopPacket();
        EXPECT_EQ(Text(got), s.bytes);
        EXPECT_EQ(got.GetPort(), manager.GetLocalPort());
    }
    // A datagram split in two or delivered twice would leave something over here.
    EXPECT_EQ(receiver.GetReceivedCount(), 0u);
    for (const PlainSocket* peer : {&first, &second}) {
        const uint16_t port = LocalPort(peer->Get());
        // Each socket sees just its own share of the list, so filtering by port gives the order
        // expected on it.
        for (const Sent& s : sent) {
            if (s.port != port)
                continue;
            char buffer[2048];
            pollfd waiting{peer->Get(), POLLIN, 0};
            ASSERT_GT(poll(&waiting, 1, 2000), 0);
            const ssize_t got = recv(peer->Get(), buffer, sizeof buffer, 0);
            // recv returns one datagram per call, so an equal length shows that neighbours were
            // neither joined nor cut.
            ASSERT_EQ(got, static_cast<ssize_t>(s.bytes.size()));
            EXPECT_EQ(std::string(buffer, static_cast<size_t>(got)), s.bytes);
        }
    }
}

TEST(UDPPacketManager, ABurstsPushesWaitForItsEndThenGoOutInOrder)
{
    // The send thread, asleep, is woken once, when the burst ends; a push
    // after it goes out at once again.
    PlainSocket peer = BoundUDP();
    const uint16_t port = LocalPort(peer.Get());
    UDPPacketManager manager(0);
    manager.Start();
    // A first send outside any burst binds the socket and lets the queue run empty, so the send
    // thread has nothing to do when the burst begins.
    ASSERT_TRUE(manager.PushPacket(MakePacket("zero", kLoopback, port)));
    manager.WaitUntilSent();
    EXPECT_EQ(ReceiveText(peer.Get()), "zero");
    manager.BeginSendBurst();
    ASSERT_TRUE(manager.PushPacket(MakePacket("one", kLoopback, port)));
    std::vector<Packet> packets{MakePacket("two", kLoopback, port), MakePacket("three", kLoopback, port)};
    ASSERT_TRUE(manager.PushPackets(packets));
    EXPECT_EQ(ReceiveText(peer.Get(), nullptr, 300), "<nothing>") << "held until the burst ends";
    manager.EndSendBurst();
    // The order holds across both kinds of push: one came by PushPacket, two and three by
    // PushPackets.
    for (const char* text : {"one", "two", "three"})
        EXPECT_EQ(ReceiveText(peer.Get()), text);
    ASSERT_TRUE(manager.PushPacket(MakePacket("four", kLoopback, port)));
    EXPECT_EQ(ReceiveText(peer.Get()), "four");
    manager.WaitUntilSent();
}

TEST(UDPPacketManager, ADatagramOfTwoPartsGoesOutAsOne)
{
    // Headers of their own before tails that several datagrams share (as a
    // server relays one message to many), mixed with plain datagrams, in
    // runs of equal sizes and a shorter last: each arrives whole, in order.
    PlainSocket peer = BoundUDP();
    const uint16_t port = LocalPort(peer.Get());
    // Fills a shared buffer with a pattern that depends on the seed, so that heads and tails can
    // be told apart in the received bytes.
    const auto bytesOf = [](size_t size, size_t seed) {
        std::shared_ptr<uint8_t[]> bytes(new uint8_t[size]);
        for (size_t b = 0; b < size; ++b)
            bytes[b] = static_cast<uint8_t>(seed * 31 + b);
        return bytes;
    };
    const std::shared_ptr<uint8_t[]> longTail = bytesOf(1366, 1);
    const std::shared_ptr<uint8_t[]> shortTail = bytesOf(12, 2);
    // A null tail marks a plain datagram of one part. Otherwise tail points at the shared buffer,
    // of which tailSize bytes are used.
    struct Part {
        size_t head;
        const std::shared_ptr<uint8_t[]>* tail;
        size_t tailSize;
    };
    // The whole sizes are 1400, 1400, 1400, 46, 1400, 1400, 520 and 7. Five of the packets share
    // longTail, one of them only its first 500 bytes.
    const Part parts[] = {{34, &longTail, 1366}, {1400, nullptr, 0}, {34, &longTail, 1366}, {34, &shortTail, 12},
                          {34, &longTail, 1366}, {34, &longTail, 1366}, {20, &longTail, 500}, {7, nullptr, 0}};
    std::vector<Packet> packets;
    std::vector<std::string> expected;
    for (size_t i = 0; i < sizeof parts / sizeof parts[0]; ++i) {
        const Part& part = parts[i];
        // Seeds from 10 upwards keep the heads different from each other and from the tails, which
        // use 1 and 2.
        const std::shared_ptr<uint8_t[]> head = bytesOf(part.head, 10 + i);
        std::string whole(reinterpret_cast<const char*>(head.get()), part.head);
        if (part.tail) {
            whole.append(reinterpret_cast<const char*>(part.tail->get()), part.tailSize);
            packets.emplace_back(head, static_cast<uint16_t>(part.head), *part.tail, static_cast<uint16_t>(part.tailSize));
        } else {
            packets.emplace_back(head, static_cast<uint16_t>(part.head));
        }
        // The datagram size counts both parts, for instance 34 + 1366 = 1400.
        EXPECT_EQ(packets.back().GetDatagramSize(), whole.size());
        // SetAddress takes the port first, the other way round from MakePacket.
        packets.back().SetAddress(port, kLoopback);
        expected.push_back(whole);
    }
    UDPPacketManager manager(0);
    ASSERT_TRUE(manager.PushPackets(packets));
    manager.Start();
    manager.WaitUntilSent();
    for (const std::string& whole : expected)
        EXPECT_EQ(ReceiveText(peer.Get(), nullptr, 2000), whole);
}

TEST(UDPPacketManager, AfterCloseTheWorkersIdleQuietlyUntilTheDestructor)
{
    // Declared outside the inner scope so that it still captures what the manager's destructor
    // writes.
    LumivoxTest::LogCapture log;
    {
        PlainSocket peer = BoundUDP();
        auto manager = std::make_unique<UDPPacketManager>(0);
        manager->Start();
        manager->PushPacket(MakePacket("x", kLoopback, LocalPort(peer.Get())));
        manager->WaitUntilSent();
        ASSERT_TRUE(WaitFor([&] { return manager->IsReceiving(); }));
        manager->Close();
        EXPECT_EQ(manager->GetLocalPort(), 0);
        // Time for the receive thread to pass over the closed socket; had it gone on reading,
        // "recvfrom" would turn up in the log checked below.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // A send on the closed socket is logged once, not retried.
        manager->PushPacket(MakePacket("y", kLoopback, LocalPort(peer.Get())));
        // The wait must return even though the send fails, or the test would hang here.
        manager->WaitUntilSent();
    }
    const std::string text = log.Text();
    EXPECT_EQ(text.find("recvfrom"), std::string::npos);
    const size_t waiting = text.find("UDPPacketManager. Waiting for workers to finish");
    const size_t done = text.find("UDPPacketManager. Done, all workers are deleted");
    // Both positions are asserted first because npos is the largest size_t: a missing second
    // message would otherwise pass the comparison.
    ASSERT_NE(waiting, std::string::npos);
    ASSERT_NE(done, std::string::npos);
    EXPECT_LT(waiting, done);
}

TEST(UDPPacketManager, AManagerOnAPortReceivesFromTheStart)
{
    // A port the system chose a moment ago, given to the manager.
    uint16_t port = 0;
    {
        PlainSocket probe = BoundUDP(INADDR_ANY);
        port = LocalPort(probe.Get());
    }
    UDPPacketManager manager(port);
    manager.Start();
    // Read at once, without WaitFor: given a port, the manager is receiving by the time Start
    // returns, unlike a manager on port 0.
    EXPECT_TRUE(manager.IsReceiving());
    PlainSocket peer = BoundUDP();
    const sockaddr_in target = Address(kLoopback, port);
    for (int i = 0; i < 3; ++i)
        sendto(peer.Get(), "abc", 3, 0, reinterpret_cast<const sockaddr*>(&target), sizeof target);
    // Only the count is of interest, so the three datagrams are alike and are left in the queue.
    ASSERT_TRUE(WaitFor([&] { return manager.GetReceivedCount() == 3; }));
    EXPECT_EQ(manager.GetDroppedCount(), 0u);
}

} // namespace
