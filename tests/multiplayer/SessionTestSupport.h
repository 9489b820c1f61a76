// Test support of the session suites: a client joined to the scripted
// server on 127.0.0.1, with its liveness clock in the test's hand, and
// bounded waits for what crosses the loopback.
#pragma once

#include "support/FakeSessionServer.h"
#include "support/NetworkNamespace.h"

#include "network/NetworkTestSupport.h"

#include "multiplayer/MultiplayerClient.h"

#include "statesync/WorldState.h"

#include "foundation/ConfigManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace LumivoxTest {

// Polls `condition` every millisecond for at most `limitMs`.
template <typename Condition>
bool WaitUntil(Condition&& condition, int limitMs = 10000)
{
    return NetworkTest::WaitFor(std::forward<Condition>(condition), limitMs);
}

template <typename T>
void AppendBytes(std::string& bytes, const T& value)
{
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

class SessionTest : public ::testing::Test {
protected:
    static constexpr int kSlot = 3;

    void SetUp() override
    {
        ASSERT_TRUE(m_server.Valid());
        m_server.UseForClient();
        ConfigManager::SetIntVariable("localUDP", 0);
        m_client.SetClock([this] { return m_now; });
        ASSERT_TRUE(m_client.Init());
    }
    void TearDown() override
    {
        ConfigManager::SetIntVariable("serverUDPPort", 80);
        ConfigManager::SetIntVariable("serverTCPBasePort", 27028);
    }

    // Where the suite is built with network namespaces, each test runs in one
    // of its own, so that no other process on this machine holds the
    // client's TCP ports (27017 to 27027), answers on the side channel's
    // ports or sends the client a datagram. Outside: runs the current test
    // again inside one and returns true (the caller then returns).
    static bool RanInside()
    {
#ifdef LUMIVOX_NETWORK_NAMESPACES
        return NetworkNamespace::RanCurrentTestInside();
#else
        return false;
#endif
    }

    ServerInfo FakeInfo(const std::string& code = std::string()) const
    {
        ServerInfo info;
        info.address = kLoopbackAddress;
        info.name = "fake";
        info.accessCode = code;
        return info;
    }
    // Connects and lets the server see the client's first datagram.
    void Join()
    {
        m_client.Connect(FakeInfo(), "");
        ASSERT_EQ(m_client.GetState(), MultiplayerClient::kStateConnected);
        m_client.Update(0.01f);
        ASSERT_TRUE(m_server.Receive(10000).has_value());
    }
    // What the client sent and the server has not read yet, once every
    // datagram the client queued has left it: a drain then misses none
    // however loaded the machine is.
    std::vector<FakeSessionServer::Datagram> DrainSent(int timeoutMs = 100)
    {
        m_client.WaitUntilDatagramsSent();
        return m_server.Drain(timeoutMs);
    }
    // Sends the datagrams and runs one frame of `client` once they have all
    // arrived.
    void Deliver(MultiplayerClient& client, const std::vector<std::string>& datagrams)
    {
        const size_t before = client.GetQueuedDatagramCount();
        m_server.Send(datagrams);
        EXPECT_TRUE(WaitUntil([&] { return client.GetQueuedDatagramCount() >= before + datagrams.size(); }));
        client.Update(0.01f);
    }
    void Deliver(const std::vector<std::string>& datagrams) { Deliver(m_client, datagrams); }
    void Deliver(const std::string& datagram) { Deliver(std::vector<std::string>{datagram}); }

    // A client of its own, since Init reads the side channel's ports.
    struct SideChannelClient {
        StateSync::WorldState world;
        MultiplayerClient client{&world};
    };
    // Joins `joined` with the side channel of kSlot open: the server's
    // first snapshot assigns the slot and the client connects to it.
    void JoinWithSideChannel(SideChannelClient& joined)
    {
        ASSERT_NE(m_server.ListenTCP(kSlot), 0);
        m_server.UseForClient(kSlot);
        joined.client.SetClock([this] { return m_now; });
        ASSERT_TRUE(joined.client.Init());
        joined.client.Connect(FakeInfo(), "");
        joined.client.Update(0.01f);
        ASSERT_TRUE(m_server.Receive(10000).has_value());
        Deliver(joined.client, m_server.FullSnapshot(kSlot, 1, ServerState(1.0f)));
        ASSERT_TRUE(m_server.AcceptTCP(10000));
    }
    // A state of the server's with a project transform and `strokes`
    // whiteboard strokes.
    static StateSync::WorldState ServerState(float x, int strokes = 0);
    // The application's global block and serialised dynamic state.
    std::string WorldBytes() const
    {
        return FakeSessionServer::GlobalBytes(m_world) + FakeSessionServer::DynamicBytes(m_world);
    }

    int64_t m_now = 1000;
    FakeSessionServer m_server;
    StateSync::WorldState m_world;
    MultiplayerClient m_client{&m_world};
};

} // namespace LumivoxTest
