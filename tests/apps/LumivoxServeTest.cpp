// `lumivox serve` as a user runs it: wrong command lines are usage errors;
// in a network namespace the test makes (so that it owns port 80 and the
// broadcast), two clients find the server by discovery, join it, and what
// one does the other sees; Ctrl-C ends it with its client table, and a port
// in use ends it at once, named. The namespace part is built only where the
// build machine allows namespaces, so that it never skips.
#include "ProgramRunSupport.h"

#include "AvatarModels.h"

#include "support/FakeWebService.h"
#include "support/NetworkNamespace.h"
#include "support/TempDir.h"

#include "multiplayer/MultiplayerClient.h"
#include "multiplayer/ServerInfo.h"

#include "statesync/DrawingNode.h"
#include "statesync/GlobalBlock.h"
#include "statesync/WorldState.h"

#include "foundation/ConfigManager.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using LumivoxTest::TempDir;
using ProgramRunSupport::MatrixOf;
using ProgramRunSupport::Outcome;
using ProgramRunSupport::PrintedPlacement;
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
    if (LumivoxTest::NetworkNamespace::RanCurrentTestInside())
        return;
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

// The `lumivox` a view's xvfb-run runs (its shell runs the command as a
// child); -1 while there is none.
pid_t ViewUnder(pid_t xvfbRun)
{
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // pid (comm) state ppid ...
        const size_t close = line.rfind(')');
        const size_t open = line.find('(');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == xvfbRun && line.substr(open + 1, close - open - 1) == "lumivox")
            return static_cast<pid_t>(std::stol(line.substr(0, open)));
    }
    return -1;
}

// A view under its own X server, joining the server at 127.0.0.1 on the
// port of the settings, for as long as it is let run; its own home.
ProgramRunSupport::Child JoiningView(const std::filesystem::path& dir, const std::string& project,
                                     const std::filesystem::path& script)
{
    std::filesystem::create_directories(dir);
    return ProgramRunSupport::Child(dir, {"/usr/bin/xvfb-run", "-a", "-f", (dir / "xauthority").string(), "-s",
                                          "-screen 0 640x480x24", LUMIVOX_CLI, "view", project, "--join", "127.0.0.1",
                                          "--input", script.string()});
}

// Ends a joining view that a failed check left running.
struct ViewGuard {
    const ProgramRunSupport::Child& view;
    ~ViewGuard()
    {
        if (view.Running())
            if (const pid_t pid = ViewUnder(view.Pid()); pid > 0)
                kill(pid, SIGKILL);
    }
};

// As users run it on one machine: a server, and two views of one project
// joining it. The first view gives the empty session its project and drags
// it; the second, joining later, shows the project where the drag left it.
// The first view killed, the server says it lost that client within 12 s,
// and its seconds end it with a table of the one client left.
TEST(LumivoxServeTest, TwoViewsShareADraggedProjectThroughTheServer)
{
    if (LumivoxTest::NetworkNamespace::RanCurrentTestInside())
        return;
    TempDir dir;
    const std::string project = ProgramRunSupport::ConvertedSampleProject(dir, "32x32x8");
    ASSERT_FALSE(project.empty());
    // Every step waits for a frame by which the project has long opened.
    std::ofstream(dir / "alone.txt") << "150 print-placement\n150 shot " << (dir / "alone.png").string() << "\n";
    std::ofstream(dir / "drag.txt") << "140 print-placement\n150 right-press 320 240\n152 move 360 250\n"
                                       "154 move 420 270\n156 right-release 420 270\n170 print-placement\n"
                                       "170 print-menus\n";
    std::ofstream(dir / "watch.txt") << "150 print-placement\n150 shot " << (dir / "joined.png").string() << "\n";

    // The project alone.
    const Outcome alone = ProgramRunSupport::RunProgram(
        dir, "xvfb-run",
        {"-a", "-f", (dir / "xauthority").string(), "-s", "-screen 0 640x480x24", LUMIVOX_CLI, "view", project,
         "--frames", "151", "--input", (dir / "alone.txt").string()});
    ASSERT_EQ(alone.status, 0) << alone.err;
    const glm::mat4 placed = MatrixOf(PrintedPlacement(alone.out));

    // A bound only: the test ends the server once it has seen what it checks.
    constexpr int kServerSeconds = 600;
    ProgramRunSupport::Child server(dir.Path(), {LUMIVOX_CLI, "serve", "--name", "Lab", "--seconds",
                                                 std::to_string(kServerSeconds)});
    const auto serverStart = std::chrono::steady_clock::now();
    ASSERT_TRUE(server.WaitForOut("Serving \"Lab\"", std::chrono::seconds(30))) << server.Err();

    ProgramRunSupport::Child first = JoiningView(dir / "first", project, dir / "drag.txt");
    const ViewGuard firstGuard{first};
    ASSERT_TRUE(first.WaitForOut("Before frame 170", std::chrono::seconds(90))) << first.Out() << first.Err();
    const glm::mat4 dragged = MatrixOf(PrintedPlacement(first.Out()));
    // Before the drag, the session shows the project as the view alone
    // does: the view that gave it the project shared the face it shows.
    const std::string beforeDrag = first.Out().substr(0, first.Out().find('\n', first.Out().find("Placement: ")));
    const glm::mat4 given = MatrixOf(PrintedPlacement(beforeDrag));
    const size_t sharedAt = beforeDrag.rfind("; shared ");
    ASSERT_NE(sharedAt, std::string::npos) << first.Out();
    const glm::mat4 sharedGiven = MatrixOf(PrintedPlacement("Placement: project " + beforeDrag.substr(sharedAt + 9)));
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row) {
            EXPECT_NEAR(given[column][row], placed[column][row], 1e-5f) << first.Out();
            EXPECT_NEAR(sharedGiven[column][row], placed[column][row], 1e-5f) << first.Out();
        }
    EXPECT_NE(first.Out().find("Joining 127.0.0.1, UDP port 80"), std::string::npos) << first.Out();
    EXPECT_EQ(first.Out().find("The session shows"), std::string::npos) << "the session started empty";
    EXPECT_GT(glm::length(glm::vec3(dragged[3]) - glm::vec3(placed[3])) +
                  glm::length(glm::vec3(dragged[0]) - glm::vec3(placed[0])),
              1e-3f)
        << "the drag moved nothing\n" << first.Out();

    ProgramRunSupport::Child second = JoiningView(dir / "second", project, dir / "watch.txt");
    const ViewGuard secondGuard{second};
    ASSERT_TRUE(second.WaitForOut("Shot (", std::chrono::seconds(90))) << second.Out() << second.Err();
    EXPECT_NE(second.Out().find("The session shows "), std::string::npos) << second.Out() << second.Err();
    const glm::mat4 shown = MatrixOf(PrintedPlacement(second.Out()));
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            EXPECT_NEAR(shown[column][row], dragged[column][row], 1e-4f * (1.0f + std::abs(dragged[column][row])))
                << second.Out();
    const ProgramRunSupport::Picture before = ProgramRunSupport::ReadPNG(dir / "alone.png");
    const ProgramRunSupport::Picture after = ProgramRunSupport::ReadPNG(dir / "joined.png");
    ASSERT_TRUE(before.ok && after.ok);
    EXPECT_NE(before.rgb, after.rgb) << "the joined view shows the project where it stands alone";

    // The first user's view dies.
    const pid_t firstView = ViewUnder(first.Pid());
    ASSERT_GT(firstView, 0);
    kill(firstView, SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    first.Wait();
    // Eleven seconds of silence, and a busy machine's ticks.
    EXPECT_TRUE(server.WaitForOut("S: Lost connection with client", std::chrono::seconds(20)))
        << "no lost line within 20 s\n" << server.Out();
    std::printf("The server said the first view was lost after %.1f s, %.1f s after it started\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - serverStart).count());

    kill(server.Pid(), SIGINT);
    const Outcome served = server.Wait();
    EXPECT_EQ(served.status, 130) << served.err;
    EXPECT_NE(served.out.find("Clients: 1\n"), std::string::npos) << served.out;
}

// A picture's pixels near its middle, within `share` of its width and height
// either side, that one colour dominates: red (a figure of the first user's
// colour) or green (the first user's model).
struct MiddleColours {
    int red = 0;
    int green = 0;
    int pixels = 0;
};

MiddleColours ColoursNearTheMiddle(const ProgramRunSupport::Picture& picture, float share)
{
    MiddleColours counted;
    const int dx = static_cast<int>(share * static_cast<float>(picture.width));
    const int dy = static_cast<int>(share * static_cast<float>(picture.height));
    for (int y = picture.height / 2 - dy; y <= picture.height / 2 + dy; ++y)
        for (int x = picture.width / 2 - dx; x <= picture.width / 2 + dx; ++x) {
            const std::array<int, 3> c = picture.At(x, y);
            counted.red += c[0] > 60 && c[0] > 2 * c[1] && c[0] > 2 * c[2];
            counted.green += c[1] > 60 && c[1] > 2 * c[0] && c[1] > 2 * c[2];
            ++counted.pixels;
        }
    return counted;
}

// A view's settings before it starts: its avatar's address on the test's
// avatar host, whose scheme, host and port every participant may fetch
// from, and its colour.
void WriteAvatarSettings(const std::filesystem::path& viewDir, const std::string& url, int32_t colour)
{
    const std::filesystem::path folder = viewDir / "home" / ".local" / "share" / "Lumivox";
    std::filesystem::create_directories(folder);
    const std::string origin = url.substr(0, url.find('/', url.find("://") + 3));
    std::ofstream(folder / "config.xml") << "<?xml version=\"1.0\"?>\n<config>\n"
                                         << "\t<string name=\"avatarGlbURL\" value=\"" << url << "\" />\n"
                                         << "\t<string name=\"allowedAvatarHosts\" value=\"" << origin << "\" />\n"
                                         << "\t<int name=\"avatarColorARGB\" value=\"" << colour << "\" />\n"
                                         << "</config>\n";
}

// Two users in a session, each with a model on an avatar host: the second
// view, stepped back from where both started, sees the first user's head in
// the middle of its picture. While the host holds the first user's model the
// second view shows the red figure of the first user's colour there; once
// the model has arrived and loaded, the green model in its place, and no
// figure.
TEST(LumivoxServeTest, TheSecondViewShowsTheFirstUsersAvatarAtTheirHead)
{
    if (LumivoxTest::NetworkNamespace::RanCurrentTestInside())
        return;
    TempDir dir;
    const std::string project = ProgramRunSupport::ConvertedSampleProject(dir, "32x32x8");
    ASSERT_FALSE(project.empty());

    // The models: a square at head height (the avatars hang from the head,
    // 0.648 above the model's origin), turned to show its front to whoever
    // stands behind the user (a head is seen from all sides, a square from
    // its front only); green for the first user, blue for the second.
    LumivoxTest::AvatarModelOptions model;
    model.meshes = {{"Wolf3D_Head", false, 0.0f, 0.648f, 0.0f}};
    model.size = 0.4f;
    const auto squareOf = [&model](const std::array<uint8_t, 4>& colour) {
        std::copy(colour.begin(), colour.end(), std::begin(model.colour));
        tinygltf::Model square = LumivoxTest::MakeAvatarModel(model);
        square.nodes[0].rotation = {0.0, 1.0, 0.0, 0.0}; // half a turn about the vertical
        return LumivoxTest::WriteGlb(square);
    };
    const std::string firstModel = squareOf({20, 230, 20, 255});
    const std::string secondModel = squareOf({20, 20, 230, 255});

    // The host holds the first user's model until the test lets it go.
    std::atomic<bool> released{false};
    LumivoxTest::FakeWebService host;
    host.SetHandler([&](const LumivoxTest::FakeWebService::Received& request) {
        LumivoxTest::FakeWebService::Reply reply;
        reply.headers = {{"Content-Type", "model/gltf-binary"}};
        if (request.target == "/first.glb") {
            reply.body = firstModel;
            reply.holdUntil = [&released] { return released.load(); };
        } else if (request.target == "/second.glb") {
            reply.body = secondModel;
        } else {
            reply.status = 404;
        }
        return reply;
    });
    WriteAvatarSettings(dir / "first", host.Base() + "/first.glb", static_cast<int32_t>(0xFFFF0000u));
    WriteAvatarSettings(dir / "second", host.Base() + "/second.glb", static_cast<int32_t>(0xFF0000FFu));

    // The first user stays where the project put the eye; the second steps
    // back (key S) from there, takes a picture while the first user's model
    // is held, then waits for it and takes another.
    std::ofstream(dir / "stay.txt") << "150 print-avatars\n";
    const std::filesystem::path before = dir / "before.png";
    const std::filesystem::path after = dir / "after.png";
    std::ofstream(dir / "watch.txt") << "150 key-press 5\n160 key-release 5\n170 shot " << before.string()
                                     << "\n170 print-avatars\n171 wait-avatars\n171 shot " << after.string() << "\n";

    ProgramRunSupport::Child server(dir.Path(), {LUMIVOX_CLI, "serve", "--name", "Lab", "--seconds", "150"});
    ASSERT_TRUE(server.WaitForOut("Serving \"Lab\"", std::chrono::seconds(30))) << server.Err();
    ProgramRunSupport::Child first = JoiningView(dir / "first", project, dir / "stay.txt");
    const ViewGuard firstGuard{first};
    ASSERT_TRUE(first.WaitForOut("Avatars:", std::chrono::seconds(90))) << first.Out() << first.Err();

    ProgramRunSupport::Child second = JoiningView(dir / "second", project, dir / "watch.txt");
    const ViewGuard secondGuard{second};
    ASSERT_TRUE(second.WaitForOut("Avatars:", std::chrono::seconds(90))) << second.Out() << second.Err();
    const std::string waiting = second.Out();
    EXPECT_NE(waiting.find("Shot ("), std::string::npos) << waiting;
    // One other user, whose model is on its way.
    const size_t said = waiting.find("Avatars:");
    const std::string heldLine = waiting.substr(said, waiting.find('\n', said) - said);
    std::istringstream words(heldLine.substr(8));
    int slot = -1;
    std::string state;
    words >> slot >> state;
    EXPECT_GE(slot, 0) << heldLine;
    EXPECT_EQ(state, "downloading") << heldLine;

    released = true;
    ASSERT_TRUE(second.WaitForOut("to " + after.string(), std::chrono::seconds(60))) << second.Out() << second.Err();
    const std::string shown = second.Out();
    EXPECT_NE(shown.find("Avatars: " + std::to_string(slot) + " model"), std::string::npos) << shown;

    const ProgramRunSupport::Picture figure = ProgramRunSupport::ReadPNG(before);
    const ProgramRunSupport::Picture avatar = ProgramRunSupport::ReadPNG(after);
    ASSERT_TRUE(figure.ok && avatar.ok);
    const MiddleColours held = ColoursNearTheMiddle(figure, 0.06f);
    const MiddleColours loaded = ColoursNearTheMiddle(avatar, 0.06f);
    const MiddleColours centre = ColoursNearTheMiddle(avatar, 0.01f);
    EXPECT_GT(held.red, 20) << "no figure of the first user's colour in the middle";
    EXPECT_EQ(held.green, 0) << "a model before it arrived";
    EXPECT_EQ(loaded.red, 0) << "the figure beside the model";
    EXPECT_GT(loaded.green, 20);
    EXPECT_EQ(centre.green, centre.pixels) << "the model is not at the first user's head";
    kill(server.Pid(), SIGINT);
    EXPECT_EQ(server.Wait().status, 130);
}

// The pixels that green dominates (the drawing palette's (0, 240, 15), lit
// or shaded as a ribbon is) in one picture and not in another of the same
// view, and their columns' range.
struct GreenOnly {
    int pixels = 0;
    int left = 0;
    int right = -1;
};

GreenOnly GreenIn(const ProgramRunSupport::Picture& picture, const ProgramRunSupport::Picture& other)
{
    const auto green = [](const std::array<int, 3>& c) { return c[1] > 60 && c[1] > 2 * c[0] && c[1] > 2 * c[2]; };
    GreenOnly found;
    found.left = picture.width;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            if (green(picture.At(x, y)) && !green(other.At(x, y))) {
                ++found.pixels;
                found.left = std::min(found.left, x);
                found.right = std::max(found.right, x);
            }
    return found;
}

// A user drawing in a session, as the other users see it: a bot of the test
// joins the session a view gave its project and sends the nodes of a stroke
// through the project's middle one at a time, as the drawing tool does,
// then a clear. The view's picture shows the green ribbon, and its picture
// after the clear no longer does.
TEST(LumivoxServeTest, AJoinedViewShowsAPeersStrokeUntilThePeerClearsIt)
{
    if (LumivoxTest::NetworkNamespace::RanCurrentTestInside())
        return;
    TempDir dir;
    const std::string project = ProgramRunSupport::ConvertedSampleProject(dir, "32x32x8");
    ASSERT_FALSE(project.empty());
    const std::filesystem::path drawn = dir / "drawn.png";
    const std::filesystem::path cleared = dir / "cleared.png";
    std::ofstream(dir / "watch.txt") << "150 print-placement\n150 print-strokes\n151 wait-strokes 1 20\n151 shot "
                                     << drawn.string() << "\n152 wait-strokes 0\n152 shot " << cleared.string()
                                     << "\n";

    ProgramRunSupport::Child server(dir.Path(), {LUMIVOX_CLI, "serve", "--name", "Lab", "--seconds", "240"});
    ASSERT_TRUE(server.WaitForOut("Serving \"Lab\"", std::chrono::seconds(30))) << server.Err();
    ProgramRunSupport::Child view = JoiningView(dir / "view", project, dir / "watch.txt");
    const ViewGuard viewGuard{view};
    ASSERT_TRUE(view.WaitForOut("Strokes: none", std::chrono::seconds(90))) << view.Out() << view.Err();

    ConfigManager::SetIntVariable("serverUDPPort", 80);
    ConfigManager::SetIntVariable("localUDP", 0);
    SessionBot bot;
    ASSERT_TRUE(bot.client.Init());
    ServerInfo address;
    std::string loopback = "127.0.0.1";
    address.address = str2ip(loopback);
    address.name = "127.0.0.1";
    bot.client.Connect(address, "");
    // The bot's frames, 11 ms apart, until `done` or `seconds` have gone.
    const auto frames = [&bot](auto&& done, double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            bot.client.Update(0.011f);
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(11));
        }
        return false;
    };
    ASSERT_TRUE(frames([&bot] { return bot.client.GetUserId() > 0; }, 10.0));

    // A stroke through the middle of the project's box, one node about
    // every two server ticks.
    constexpr int kNodes = 24;
    for (int i = 0; i < kNodes; ++i) {
        StateSync::DrawingNode node;
        const float along = static_cast<float>(i) / static_cast<float>(kNodes - 1) - 0.5f;
        node.position = glm::vec3(24.0f * along, 0.0f, 0.0f);
        // Facing the viewer: the view shows the project face on, turned
        // about x, so that the project's -y axis points at the camera.
        node.normal = glm::vec3(0.0f, -1.0f, 0.0f);
        node.color = glm::vec3(0.0f, 240.0f, 15.0f);
        node.width = 2.0f;
        node.strokeID = 1;
        node.command = StateSync::DrawingNode::AddPoint;
        bot.client.UpdateDrawingPoints(node);
        frames([] { return false; }, 0.045);
    }
    const auto said = [&view](const std::string& text) { return view.Out().find(text) != std::string::npos; };
    ASSERT_TRUE(frames([&] { return said("to " + drawn.string()); }, 90.0)) << view.Out() << view.Err();
    StateSync::DrawingNode clear;
    clear.command = StateSync::DrawingNode::ClearAll;
    bot.client.UpdateDrawingPoints(clear);
    ASSERT_TRUE(frames([&] { return said("to " + cleared.string()); }, 60.0)) << view.Out() << view.Err();

    const std::string out = view.Out();
    EXPECT_NE(out.find("Strokes: " + std::to_string(bot.client.GetUserId()) + ":"), std::string::npos) << out;
    const ProgramRunSupport::Picture ribbon = ProgramRunSupport::ReadPNG(drawn);
    const ProgramRunSupport::Picture none = ProgramRunSupport::ReadPNG(cleared);
    ASSERT_TRUE(ribbon.ok && none.ok);
    ASSERT_EQ(ribbon.width, none.width);
    const GreenOnly shown = GreenIn(ribbon, none);
    EXPECT_GT(shown.pixels, 500) << "no ribbon, or one that stays after the clear";
    // Across the middle of the project, which the view has in the middle.
    EXPECT_LT(shown.left, ribbon.width / 2);
    EXPECT_GT(shown.right, ribbon.width / 2);
    EXPECT_EQ(GreenIn(none, ribbon).pixels, 0) << "green that the clear brought";
    kill(server.Pid(), SIGINT);
    EXPECT_EQ(server.Wait().status, 130);
}

TEST(LumivoxServeTest, SecondsEndItWithAnEmptyTable)
{
    if (LumivoxTest::NetworkNamespace::RanCurrentTestInside())
        return;
    TempDir dir;
    const auto started = std::chrono::steady_clock::now();
    const Outcome outcome = RunLumivox(dir, {"serve", "--seconds", "2"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_NE(outcome.out.find("Clients: 0"), std::string::npos) << outcome.out;
}

// The server plays and records nothing, but says as the view does, once,
// when the machine has no audio device: ALSA without any configuration, as
// on a machine without a sound card, gives the line (and none of the sound
// libraries' own); OpenAL Soft's null back end is a device, and gives none.
TEST(LumivoxServeTest, SaysOnceWhenTheMachineHasNoAudioDevice)
{
    if (LumivoxTest::NetworkNamespace::RanCurrentTestInside())
        return;
    TempDir dir;
    std::ofstream(dir / "asound.conf") << "\n";
    const std::string line = "lumivox: no audio device found; the server runs without sound\n";
    const Outcome without = ProgramRunSupport::RunProgram(
        dir, LUMIVOX_CLI, {"serve", "--seconds", "1"},
        {"ALSOFT_DRIVERS=alsa", "ALSA_CONFIG_PATH=" + (dir / "asound.conf").string()});
    EXPECT_EQ(without.status, 0) << without.err;
    EXPECT_NE(without.err.find(line), std::string::npos) << without.err;
    EXPECT_EQ(without.err.find(line), without.err.rfind(line)) << without.err;
    EXPECT_EQ(without.err.find("AL lib"), std::string::npos) << without.err;
    EXPECT_EQ(without.err.find("ALSA lib"), std::string::npos) << without.err;
    EXPECT_NE(without.out.find("Clients: 0"), std::string::npos) << without.out;

    const Outcome with = ProgramRunSupport::RunProgram(dir, LUMIVOX_CLI, {"serve", "--seconds", "1"},
                                                       {"ALSOFT_DRIVERS=null"});
    EXPECT_EQ(with.status, 0) << with.err;
    EXPECT_EQ(with.err.find("audio device"), std::string::npos) << with.err;
}

#endif

} // namespace
