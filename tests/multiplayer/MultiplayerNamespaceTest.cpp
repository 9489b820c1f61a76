// The client end to end on the real ports, in a network namespace the test
// makes: the discovery broadcast to 255.255.255.255 port 80 reaches a
// responder, whose answer fills the server list with its address; joining
// it opens the side channel on 27028 + slot from the client's port range.
// Built only where the build machine allows namespaces (LUMIVOX_NETWORK_-
// NAMESPACES, found when the build is configured), so that it is never a
// skipped test.
#include "SessionTestSupport.h"

#include "support/NetworkNamespace.h"

#include <gtest/gtest.h>

#ifdef LUMIVOX_NETWORK_NAMESPACES

namespace LumivoxTest {
namespace {

TEST(MultiplayerNamespaceTest, DiscoveryOnPort80FindsTheResponderAndJoinsIt)
{
    if (NetworkNamespace::RanCurrentTestInside())
        return;
    ConfigManager::SetIntVariable("serverUDPPort", 80);
    ConfigManager::SetIntVariable("serverTCPBasePort", 27028);
    ConfigManager::SetIntVariable("localUDP", 0);
    FakeSessionServer responder(80, 0);
    ASSERT_TRUE(responder.Valid()) << "port 80 could not be bound";
    constexpr int kSlot = 2;
    ASSERT_EQ(responder.ListenTCP(kSlot, 27028), 27028);

    StateSync::WorldState world;
    MultiplayerClient client(&world);
    ASSERT_TRUE(client.Init());
    client.DiscoverLocalServers();
    const auto discovery = responder.Receive(3000);
    ASSERT_TRUE(discovery.has_value()) << "the broadcast did not arrive";
    EXPECT_EQ(discovery->header.type, static_cast<uint8_t>(PacketType::Discovery));
    EXPECT_EQ(discovery->bytes.size(), 34u);
    responder.Send(FakeSessionServer::Announcement("Room 1", "", "hash"));
    ASSERT_TRUE(WaitUntil([&] { return client.GetQueuedDatagramCount() > 0; }));
    client.Update(0.01f);
    const std::vector<ServerInfo> servers = client.GetLocalServerList();
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(ip2str(servers[0].address), "127.0.0.1") << "the responder's address";
    EXPECT_EQ(servers[0].name, "Room 1");

    client.Connect(servers[0], "");
    client.Update(0.01f);
    ASSERT_TRUE(responder.Receive(3000).has_value());
    StateSync::WorldState state;
    state.Reset();
    state.Set(StateSync::GlobalBlock::ChairCount, uint8_t(7));
    const std::vector<std::string> snapshot = responder.FullSnapshot(kSlot, 1, state);
    responder.Send(snapshot);
    ASSERT_TRUE(WaitUntil([&] { return client.GetQueuedDatagramCount() >= snapshot.size(); }));
    client.Update(0.01f);
    EXPECT_EQ(world.Get<uint8_t>(StateSync::GlobalBlock::ChairCount), 7);
    EXPECT_EQ(client.GetUserId(), kSlot);
    ASSERT_TRUE(responder.AcceptTCP(3000)) << "the side channel on 27028 + slot";
    EXPECT_FALSE(client.GetShowTCPWarning());
    responder.CloseTCP();
}

} // namespace
} // namespace LumivoxTest

#endif
