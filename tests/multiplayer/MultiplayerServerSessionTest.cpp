// The session server with its own tick thread and real clients on loopback:
// what one user does, the other sees, through patches against what each
// client confirmed. Each test runs in a network namespace of its own: the
// clients' TCP ports (27017 to 27027) are few and shared by every session
// test, and 31 bots hold them all. Built only where the build machine allows
// namespaces, so that it is never a skipped test.
#include "ServerTestSupport.h"

#include "support/NetworkNamespace.h"

#include "statesync/GlobalBlock.h"

#include <glm/gtc/matrix_transform.hpp>

#include <atomic>
#include <chrono>
#include <ctime>
#include <set>
#include <thread>

#ifdef LUMIVOX_NETWORK_NAMESPACES

namespace LumivoxTest::ServerTests {

namespace {

namespace G = StateSync::GlobalBlock;

class MultiplayerServerSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!NetworkNamespace::Inside())
            return;
        ConfigManager::SetIntVariable("localUDP", 0);
        ASSERT_TRUE(StartOnFreePorts(m_server, "Lab"));
        ConfigManager::SetIntVariable("serverUDPPort", m_server.GetUDPPort());
        ConfigManager::SetIntVariable("serverTCPBasePort", m_server.GetTCPBasePort());
    }
    void TearDown() override
    {
        // Each test stops the server while its bots live: the server's end
        // closes the side channels first, so the clients' local ports
        // (27017 to 27027, shared by every session test on this machine) are
        // not left waiting out TIME_WAIT.
        m_server.Stop();
        ConfigManager::SetIntVariable("serverUDPPort", 80);
        ConfigManager::SetIntVariable("serverTCPBasePort", 27028);
    }

    // Outside the namespace: runs the current test again inside one; true
    // when the caller is outside and should return.
    static bool RanInside()
    {
        return NetworkNamespace::RanCurrentTestInside();
    }

    // Runs frames of 11 ms on every bot until `done` holds; false after
    // `maxFrames`.
    template <typename Done>
    bool RunFrames(std::vector<Bot*> bots, Done&& done, int maxFrames = 600)
    {
        for (int frame = 0; frame < maxFrames; ++frame) {
            for (Bot* bot : bots)
                bot->client.Update(0.011f);
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(11));
        }
        return false;
    }

    MultiplayerServer m_server;
};

} // namespace

TEST_F(MultiplayerServerSessionTest, WhatOneBotDoesTheOtherSeesWithinAFewTicks)
{
    if (RanInside())
        return;
    Bot a;
    Bot b;
    ASSERT_TRUE(a.Join(m_server.GetUDPPort()));
    ASSERT_TRUE(b.Join(m_server.GetUDPPort()));
    ASSERT_TRUE(RunFrames({&a, &b}, [&] { return a.client.GetUserId() > 0 && b.client.GetUserId() > 0; }));
    EXPECT_NE(a.client.GetUserId(), b.client.GetUserId());
    EXPECT_EQ(a.client.GetClientSlots(), 0b110u);

    const int slotA = a.client.GetUserId();
    a.client.UpdateHeadTransform(glm::translate(glm::mat4(1.0f), glm::vec3(3.0f, 0.0f, 0.0f)));
    const uint64_t ticksBefore = m_server.GetTickCount();
    ASSERT_TRUE(RunFrames({&a, &b}, [&] {
        return b.world.Get<glm::mat4>(G::HeadTransform, static_cast<uint32_t>(slotA))[3][0] == 3.0f;
    }));
    EXPECT_LE(m_server.GetTickCount() - ticksBefore, 10u);

    // Confirmed snapshots turn into patches, and the patched state is right.
    // Counted from here, where both clients confirm what they get: the full
    // snapshots a joining client gets until its first confirmation come
    // back depend on how soon the machine runs its frames.
    const MultiplayerServer::Traffic joined = m_server.GetTraffic();
    for (int step = 1; step <= 20; ++step) {
        const float x = 0.5f * static_cast<float>(step);
        b.client.UpdateProjectTransform(glm::translate(glm::mat4(1.0f), glm::vec3(x, 0.0f, 0.0f)));
        ASSERT_TRUE(RunFrames({&a, &b}, [&] {
            return a.world.Get<glm::mat4>(G::ProjectTransformation)[3][0] == x;
        }, 200)) << step;
    }
    const MultiplayerServer::Traffic traffic = m_server.GetTraffic();
    const uint64_t full = traffic.fullSnapshots - joined.fullSnapshots;
    const uint64_t patches = traffic.deltaSnapshots - joined.deltaSnapshots;
    EXPECT_GT(patches, full);
    EXPECT_LT(traffic.snapshotBytes - joined.snapshotBytes, (traffic.fullFormBytes - joined.fullFormBytes) / 5)
        << full << " full snapshots, " << patches << " patches";

    const auto& clients = m_server.GetClientInfo();
    ASSERT_EQ(clients.size(), 2u);
    for (const auto& client : clients)
        EXPECT_EQ(client.ip, kLoopbackAddress);
    m_server.Stop();
}

TEST_F(MultiplayerServerSessionTest, ThirtyOneBotsKeepTheirSnapshotsWhenFiveDropOut)
{
    if (RanInside())
        return;
    // The server's clock runs ahead on demand; the bots keep real time.
    std::atomic<int64_t> ahead{0};
    m_server.SetClock([&ahead] { return static_cast<int64_t>(std::time(nullptr)) + ahead.load(); });
    std::vector<std::unique_ptr<Bot>> bots;
    std::vector<Bot*> running;
    // Every bot's sockets first, then the joins: on a busy machine making 31
    // clients' sockets takes seconds, more than a joined client waits for
    // its server's first word.
    for (int i = 0; i < 31; ++i) {
        bots.push_back(std::make_unique<Bot>());
        ASSERT_TRUE(bots.back()->client.Init());
        running.push_back(bots.back().get());
    }
    for (Bot* bot : running)
        ASSERT_TRUE(bot->Join(m_server.GetUDPPort()));
    // Every bot has its slot, and the first has seen every other join.
    ASSERT_TRUE(RunFrames(running, [&] {
        for (Bot* bot : running)
            if (bot->client.GetUserId() <= 0)
                return false;
        return running.front()->client.GetClientSlots() == 0xFFFFFFFEu;
    }, 1000)) << [&] {
        std::string ids;
        for (Bot* bot : running)
            ids += std::to_string(bot->client.GetUserId()) + " ";
        return ids + " slots " + std::to_string(running.front()->client.GetClientSlots()) + " server clients " +
               std::to_string(m_server.GetClientInfo().size());
    }();

    // Five go silent.
    std::vector<uint32_t> gone;
    for (int i = 0; i < 5; ++i) {
        gone.push_back(static_cast<uint32_t>(running.back()->client.GetUserId()));
        running.pop_back();
    }
    // The others keep getting a snapshot every tick.
    std::vector<uint32_t> firstIds;
    for (Bot* bot : running)
        firstIds.push_back(bot->client.GetSnapshotId());
    const auto start = std::chrono::steady_clock::now();
    RunFrames(running, [] { return false; }, 180);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (size_t i = 0; i < running.size(); ++i) {
        std::set<uint32_t> applied;
        for (const uint32_t id : running[i]->client.GetSnapshotHistoryIds())
            if (id > firstIds[i])
                applied.insert(id);
        applied.insert(running[i]->client.GetSnapshotId());
        // 50 a second, and of the last ones (those the client keeps) none
        // missing.
        EXPECT_GE(static_cast<double>(running[i]->client.GetSnapshotId() - firstIds[i]) / seconds, 40.0) << i;
        ASSERT_GE(applied.size(), 33u) << i;
        EXPECT_EQ(*applied.rbegin() - *applied.begin() + 1, applied.size()) << "a snapshot was lost, bot " << i;
    }
    // Eleven seconds of silence later the five are gone and their slots free.
    // The clock moves a second at a time while the others keep sending: a
    // jump of eleven at once would make every client silent for a moment,
    // whichever the server happened to hear last before it.
    uint32_t expected = 0xFFFFFFFEu;
    for (const uint32_t slot : gone)
        expected &= ~(1u << slot);
    for (int second = 1; second <= 11; ++second) {
        ahead = second;
        RunFrames(running, [] { return false; }, 10);
    }
    EXPECT_TRUE(RunFrames(running, [&] { return running.front()->client.GetClientSlots() == expected; }, 300))
        << running.front()->client.GetClientSlots() << " against " << expected;
    EXPECT_EQ(m_server.GetClientInfo().size(), 26u);
    m_server.Stop();
}

} // namespace LumivoxTest::ServerTests

#endif
