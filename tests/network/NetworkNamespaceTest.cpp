// The real ports and a real broadcast, in a network namespace of its own:
// the suite runs these tests again inside `unshare -rn`, with the loopback
// up and the limited broadcast routed to it, so nothing reaches any other
// network. Where namespaces are not allowed the tests are skipped.
#include "NetworkTestSupport.h"

#include "support/NetworkNamespace.h"

#include "network/TCPPacketManager.h"
#include "network/UDPPacketManager.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <memory>

using namespace NetworkTest;
using namespace LumivoxTest::NetworkNamespace;
using Network::Packet;

namespace {

// Has to be the first statement of a test body, as it returns from the test. The outer run starts
// the same test inside, takes over its exit code and leaves; the inner run falls through to the
// body. A negative code means the set-up failed and skips the test, while any other code but 0
// fails it.
#define RUN_IN_NAMESPACE()                                                                      \
    do {                                                                                        \
        if (!Inside()) {                                                                        \
            if (!NamespacesAllowed())                                                           \
                GTEST_SKIP() << "network namespaces are not allowed here (unshare -rn failed)"; \
            const int code = RunCurrentTestInside();                                            \
            if (code < 0)                                                                       \
                GTEST_SKIP() << "the namespace's loopback could not be set up (ip)";           \
            EXPECT_EQ(code, 0) << "the run inside the namespace failed";                        \
            return;                                                                             \
        }                                                                                       \
    } while (0)

TEST(NetworkNamespace, ABroadcastToPort80ReachesTheServersManager)
{
    // Comes before any socket is opened, so port 80 is never taken on the machine's own network.
    RUN_IN_NAMESPACE();
    Network::UDPPacketManager server(80);
    server.Start();
    ASSERT_TRUE(server.IsReceiving());
    EXPECT_EQ(server.GetLocalPort(), 80);
    // Port 0 lets the system choose, so the server can learn the client's port only from the
    // packet it receives.
    Network::UDPPacketManager client(0);
    client.Start();
    Packet discovery = MakePacket("who is there", 0xFFFFFFFF, 80);
    discovery.SetBroadcast();
    client.PushPacket(discovery);
    ASSERT_TRUE(WaitFor([&] { return server.GetReceivedCount() == 1; }));
    const Packet got = server.PopPacket();
    EXPECT_EQ(Text(got), "who is there");
    // The answer goes to the sender's own port.
    server.PushPacket(MakePacket("here", got.GetAddress(), got.GetPort()));
    ASSERT_TRUE(WaitFor([&] { return client.GetReceivedCount() == 1; }));
    EXPECT_EQ(Text(client.PopPacket()), "here");
}

TEST(NetworkNamespace, AClientConnectsFromItsPortRangeToASlotsPort)
{
    RUN_IN_NAMESPACE();
    // Slot 3 gives port 27031, outside the client's range of 27017 to 27027.
    constexpr uint16_t kSlotPort = 27028 + 3;
    Network::TCPPacketManager server(kSlotPort);
    server.PrepareReceive();
    server.StartListening();
    EXPECT_EQ(server.GetLocalPort(), kSlotPort);
    // Occupies the first port of the client's range on every address, so the client has to move on
    // to 27018.
    PlainSocket busy = Listening(27017, INADDR_ANY);
    ASSERT_TRUE(busy.Valid());
    Network::TCPPacketManager client(27017, 27027);
    ASSERT_TRUE(client.Connect(kLoopback, kSlotPort));
    EXPECT_EQ(client.GetLocalPort(), 27018);
    client.PushPacket(MakePacket("slot 3", 0, 0));
    ASSERT_TRUE(WaitFor([&] { return server.GetReceivedCount() > 0; }));
    const Packet chunk = server.PopPacket();
    EXPECT_EQ(Text(chunk), "slot 3");
    // A received chunk carries the port of its sender, here the one the client settled on.
    EXPECT_EQ(chunk.GetPort(), 27018);
}

} // namespace
