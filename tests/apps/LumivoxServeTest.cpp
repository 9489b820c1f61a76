// `lumivox serve` as a user runs it: wrong command lines are usage errors;
// in a network namespace the test makes (so that it owns port 80 and the
// broadcast), two clients find the server by discovery, join it, and what
// one does the other sees; Ctrl-C ends it with its client table, and a port
// in use ends it at once, named. The namespace part is built only where the
// build machine allows namespaces, so that it never skips.
#include "ProgramRunSupport.h"

#include "support/NetworkNamespace.h"
#include "support/TempDir.h"

#include "multiplayer/MultiplayerClient.h"
#include "multiplayer/ServerInfo.h"

#include "statesync/GlobalBlock.h"
#include "statesync/WorldState.h"

#include "foundation/ConfigManager.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using LumivoxTest::TempDir;
using ProgramRunSupport::Outcome;
using ProgramRunSupport::RunLumivox;

TEST(LumivoxServeTest, WrongCommandLinesAreUsageErrors)
{
    TempDir dir;
    const std::vector<std::vector<std::string>> cases = {
        {"--port", "80"},      {"--name", ""},       {"--access-code", ""}, {"--seconds", "0"},
        {"--seconds", "1.5"}, {"--seconds", "-3"},  {"--seconds", "x"},    {"extra"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        std::vector<std::string> args = {"serve"};
        args.insert(args.end(), arguments.begin(), arguments.end());
        const Outcome outcome = RunLumivox(dir, args);
        EXPECT_EQ(outcome.status, 2) << arguments[0] << "\n" << outcome.err;
    }
}

#ifdef LUMIVOX_NETWORK_NAMESPACES

struct SessionBot {
    StateSync::WorldState world;
    MultiplayerClient client{&world};
};

TEST(LumivoxServeTest, TwoClientsFindTheServerByDiscoveryAndSeeEachOther)
{
    namespace NetworkNamespace = LumivoxTest::NetworkNamespace;
    if (!NetworkNamespace::Inside()) {
        EXPECT_EQ(NetworkNamespace::RunCurrentTestInside(), 0)
            << "the run inside the namespace failed";
        return;
    }
    TempDir dir;
    // The child ends with Ctrl-C, as from a terminal.
    ProgramRunSupport::Child server(dir.Path(), {LUMIVOX_CLI, "serve", "--name", "Lab", "--access-code", "k1"});

    ConfigManager::SetIntVariable("serverUDPPort", 80);
    ConfigManager::SetIntVariable("serverTCPBasePort", 27028);
    ConfigManager::SetIntVariable("localUDP", 0);
    SessionBot a;
    SessionBot b;
    ASSERT_TRUE(a.client.Init());
    ASSERT_TRUE(b.client.Init());
    std::vector<ServerInfo> found[2];
    SessionBot* bots[] = {&a, &b};
    auto frames = [&](auto&& done, int maxFrames) {
        for (int frame = 0; frame < maxFrames; ++frame) {
            for (SessionBot* bot : bots)
                bot->client.Update(0.011f);
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(11));
        }
        return false;
    };
    // The server may still be starting: ask again every half second.
    for (int attempt = 0; attempt < 40 && (found[0].empty() || found[1].empty()); ++attempt) {
        for (SessionBot* bot : bots)
            bot->client.DiscoverLocalServers();
        frames([&] {
            found[0] = a.client.GetLocalServerList();
            found[1] = b.client.GetLocalServerList();
            return !found[0].empty() && !found[1].empty();
        }, 45);
    }
    for (const std::vector<ServerInfo>& servers : found) {
        ASSERT_EQ(servers.size(), 1u) << server.Err();
        EXPECT_EQ(servers[0].name, "Lab");
        EXPECT_EQ(servers[0].accessCode, "k1");
        EXPECT_EQ(ip2str(servers[0].address), "127.0.0.1");
    }
    a.client.Connect(found[0][0], "k1");
    b.client.Connect(found[1][0], "k1");
    ASSERT_TRUE(frames([&] { return a.client.GetUserId() > 0 && b.client.GetUserId() > 0; }, 600));
    const int slotA = a.client.GetUserId();
    a.client.UpdateHeadTransform(glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 2.5f, 0.0f)));
    // Within a bounded number of ticks (50 a second; a frame is 11 ms).
    EXPECT_TRUE(frames([&] {
        return b.world.Get<glm::mat4>(StateSync::GlobalBlock::HeadTransform, static_cast<uint32_t>(slotA))[3][1] ==
               2.5f;
    }, 40));

    // A second server finds its port taken.
    const Outcome second = RunLumivox(dir, {"serve", "--seconds", "1"});
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("cannot bind port 80"), std::string::npos) << second.err;

    kill(server.Pid(), SIGINT);
    const Outcome outcome = server.Wait();
    EXPECT_EQ(outcome.status, 130) << outcome.err;
    EXPECT_NE(outcome.out.find("S: Connected client: IP: 127.0.0.1"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("Clients: 2"), std::string::npos) << outcome.out;
}

TEST(LumivoxServeTest, SecondsEndItWithAnEmptyTable)
{
    namespace NetworkNamespace = LumivoxTest::NetworkNamespace;
    if (!NetworkNamespace::Inside()) {
        EXPECT_EQ(NetworkNamespace::RunCurrentTestInside(), 0)
            << "the run inside the namespace failed";
        return;
    }
    TempDir dir;
    const auto started = std::chrono::steady_clock::now();
    const Outcome outcome = RunLumivox(dir, {"serve", "--seconds", "2"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_NE(outcome.out.find("Clients: 0"), std::string::npos) << outcome.out;
}

#endif

} // namespace
