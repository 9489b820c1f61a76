// `lumivox view --join` as a user runs it: against the tests' scripted
// session server in a child process the test starts, the view takes the
// server's snapshot (the project turned by 90 degrees), says when the server
// has gone, goes on alone and ends as a view ends. Driven by an input script,
// the user's own changes (a dragged project, the room brightness of the
// settings menu) reach the server in the frames they were made. Malformed
// addresses, ports and codes are usage errors.
#include "ProgramRunSupport.h"

#include "support/FakeSessionServer.h"
#include "support/TempDir.h"

#include "statesync/DynamicState.h"
#include "statesync/GlobalBlock.h"
#include "statesync/StateProcessorRegister.h"
#include "statesync/WorldState.h"

#include "foundation/MemoryFile.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using LumivoxTest::FakeSessionServer;
using LumivoxTest::TempDir;
using ProgramRunSupport::Outcome;
using ProgramRunSupport::RunLumivox;
using ProgramRunSupport::MatrixOf;
using ProgramRunSupport::PrintedPlacement;
using ProgramRunSupport::RunProgram;

// The records of one of the view's whole (unfragmented) state updates, in
// order: `see` is given each record's id and the bytes from it to the end,
// then the record is applied to `state`; the walk stops at the first record
// the state cannot take. Other datagrams have no records.
void WalkUpdateRecords(const FakeSessionServer::Datagram& datagram, StateSync::WorldState& state,
                       const std::function<void(uint32_t id, const char* at, size_t left)>& see)
{
    if (datagram.header.type != static_cast<uint8_t>(PacketType::StateUpdate) || datagram.header.groupSize > 1 ||
        datagram.bytes.size() < kPacketPrefixBytes)
        return;
    const std::string records = datagram.bytes.substr(kPacketPrefixBytes);
    SB::FileHandle file(new SB::MemoryFile(records.data(), records.size()), SB::Path());
    while (file.Tell() + 4 <= records.size()) {
        const size_t at = file.Tell();
        uint32_t id = 0;
        std::memcpy(&id, records.data() + at, 4);
        see(id, records.data() + at, records.size() - at);
        if (!StateSync::StateProcessorRegister::ProcessState(&state, file, false) || file.Tell() <= at)
            break;
    }
}

Outcome RunView(const TempDir& dir, const std::vector<std::string>& args)
{
    std::vector<std::string> command = {"-a", "-f", (dir / "xauthority").string(), "-s", "-screen 0 640x480x24",
                                        LUMIVOX_CLI, "view"};
    command.insert(command.end(), args.begin(), args.end());
    return RunProgram(dir, "xvfb-run", command);
}

TEST(LumivoxJoinTest, MalformedAddressesPortsAndCodesAreUsageErrors)
{
    TempDir dir;
    const std::vector<std::vector<std::string>> cases = {
        {"p", "--join", "300.1.1.1"},          {"p", "--join", "10.0.0"},
        {"p", "--join", "host.example"},       {"p", "--join", "10.0.0.1:0"},
        {"p", "--join", "10.0.0.1:65536"},     {"p", "--join", "10.0.0.1:8x"},
        {"p", "--join", "10.0.0.1", "--access-code", ""},
        {"p", "--access-code", "abc"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        std::vector<std::string> args = {"view"};
        args.insert(args.end(), arguments.begin(), arguments.end());
        const Outcome outcome = RunLumivox(dir, args);
        EXPECT_EQ(outcome.status, 2) << arguments[2] << " " << (arguments.size() > 3 ? arguments[3] : "") << "\n"
                                     << outcome.err;
    }
}

TEST(LumivoxJoinTest, TheViewFollowsTheServerThenGoesOnAlone)
{
    if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs xvfb-run";
    TempDir dir;
    const std::string project = ProgramRunSupport::ConvertedSampleProject(dir, "32x32x8");
    ASSERT_FALSE(project.empty());

    // The placement the view gives the project alone.
    std::ofstream(dir / "alone.txt") << "20 print-placement\n20 shot " << (dir / "alone.png").string() << "\n";
    const Outcome alone = RunView(dir, {project, "--frames", "30", "--input", (dir / "alone.txt").string()});
    ASSERT_EQ(alone.status, 0) << alone.err;
    const std::vector<float> placed = PrintedPlacement(alone.out);
    ASSERT_EQ(placed.size(), 16u) << alone.out;
    // The session names the project every participant has open.
    const size_t opened = alone.out.find("Opened: ");
    ASSERT_NE(opened, std::string::npos) << alone.out;
    const std::string name = alone.out.substr(opened + 8, alone.out.find('\n', opened) - opened - 8);
    const glm::mat4 turned = glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0.0f, 0.0f, 1.0f)) *
                             MatrixOf(placed);

    // The server, in a child process: it answers the view's first datagram
    // with a full snapshot holding the turned project, keeps the session
    // for a second, then stops.
    FakeSessionServer server;
    ASSERT_TRUE(server.Valid());
    server.Announce("Lab", "");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!server.Receive(120000))
            _exit(3);
        StateSync::WorldState state;
        state.Reset();
        state.Set(StateSync::GlobalBlock::ProjectTransformation, turned);
        state.Dynamic().SetSlot(StateSync::DynamicState::OpenedProject, name);
        server.SetClientSlots(1u << 1);
        uint32_t id = 1;
        server.Send(server.FullSnapshot(1, id, state));
        // The view shares a placement of its own when it opens the session's
        // project (whatever its value); this server keeps the turned one. It
        // goes on for a second after it has received (and so acknowledged)
        // that record, so the view's own record is confirmed and the
        // snapshots win.
        const auto sharesAPlacement = [](const FakeSessionServer::Datagram& datagram) {
            StateSync::WorldState scratch;
            scratch.Reset();
            bool placement = false;
            WalkUpdateRecords(datagram, scratch, [&](uint32_t record, const char*, size_t) {
                placement = placement || record == 201;
            });
            return placement;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto end = std::chrono::steady_clock::time_point::max();
        while (std::chrono::steady_clock::now() < std::min(end, deadline)) {
            for (const FakeSessionServer::Datagram& datagram : server.Drain(50))
                if (end == std::chrono::steady_clock::time_point::max() && sharesAPlacement(datagram))
                    end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            server.Send(server.FullSnapshot(1, ++id, state));
        }
        _exit(0);
    }

    std::ofstream(dir / "join.txt") << "40 print-placement\n40 shot " << (dir / "turned.png").string() << "\n";
    const auto start = std::chrono::steady_clock::now();
    Outcome joined;
    std::thread view([&] {
        joined = RunView(dir, {project, "--join", "127.0.0.1:" + std::to_string(server.Port()), "--frames", "400",
                               "--input", (dir / "join.txt").string()});
    });
    // The server's last datagram goes out as it ends; the view says the
    // server is lost within 7 seconds of it (its lines are flushed as they
    // come), watched for at most 20.
    int childStatus = 0;
    waitpid(child, &childStatus, 0);
    const auto stopped = std::chrono::steady_clock::now();
    double lostAfter = -1.0;
    while (lostAfter < 0.0 && std::chrono::steady_clock::now() < stopped + std::chrono::seconds(20)) {
        if (LumivoxTest::ReadText(dir / "run-out").find("C: Lost connection with") != std::string::npos)
            lostAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    view.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0) << "the server saw no client";
    EXPECT_GE(lostAfter, 0.0) << "no lost line within 20 s of the server's end";
    EXPECT_LE(lostAfter, 7.0) << "the lost line came late";
    std::printf("The lost line came %.2f s after the server's last datagram\n", lostAfter);
    EXPECT_EQ(joined.status, 0) << joined.err;
    EXPECT_NE(joined.out.find("Joining 127.0.0.1, UDP port " + std::to_string(server.Port())), std::string::npos)
        << joined.out;
    // The project took the server's placement.
    const glm::mat4 shown = MatrixOf(PrintedPlacement(joined.out));
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            EXPECT_NEAR(shown[column][row], turned[column][row], 1e-4) << joined.out;
    const ProgramRunSupport::Picture before = ProgramRunSupport::ReadPNG(dir / "alone.png");
    const ProgramRunSupport::Picture after = ProgramRunSupport::ReadPNG(dir / "turned.png");
    ASSERT_TRUE(before.ok && after.ok);
    EXPECT_NE(before.rgb, after.rgb) << "the turned project looks otherwise";
    // The server went away: the view said so and went on to its last frame.
    const size_t lost = joined.out.find("C: Lost connection with Lab (127.0.0.1)");
    EXPECT_NE(lost, std::string::npos) << joined.out;
    EXPECT_NE(joined.out.find("Viewed " + project + " for 400 frames"), std::string::npos) << joined.out;
    EXPECT_GT(seconds, 9.0) << "the frames must outlast the server by the time-out";
}

// A join that cannot be made, and why, in one line: a code other than the
// one the server announces is refused before anything is sent to the
// session (no update or heartbeat reaches the server); a session showing a
// project this view's library lacks ends the view naming both; a server
// that never answers leaves the view alone with its project.
TEST(LumivoxJoinTest, AJoinThatCannotBeMadeSaysWhy)
{
    TempDir dir;
    const std::string project = ProgramRunSupport::ConvertedSampleProject(dir, "32x32x8");
    ASSERT_FALSE(project.empty());
    const struct {
        const char* name;
        std::optional<std::string> announcedCode; // none: the server never answers
        std::vector<std::string> code;
        const char* shows;                        // the session's project
        int status;
        std::string said;
        bool joins;
    } cases[] = {
        {"another code", "1234", {"--access-code", "9999"}, "", 1,
         "lumivox: the access code \"9999\" does not match the one the session \"Lab\" at 127.0.0.1 asks for; "
         "nothing was joined\n",
         false},
        {"no code", "1234", {}, "", 1,
         "lumivox: the access code (none given) does not match the one the session \"Lab\" at 127.0.0.1 asks for; "
         "nothing was joined\n",
         false},
        {"another project", "", {}, "twochan", 1,
         "lumivox: the session shows the project \"twochan\", not " + project +
             ", and this view's library does not hold it; nothing was opened\n",
         true},
        {"no answer", std::nullopt, {}, "", 0,
         "lumivox: warning: the session at 127.0.0.1 did not answer within 10 s; the project opens here alone\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSessionServer server;
        ASSERT_TRUE(server.Valid());
        if (c.announcedCode)
            server.Announce("Lab", *c.announcedCode);
        std::atomic<bool> ended{false};
        Outcome joined;
        std::vector<std::string> args = {project, "--join", "127.0.0.1:" + std::to_string(server.Port()),
                                         "--frames", "40"};
        args.insert(args.end(), c.code.begin(), c.code.end());
        std::thread view([&] {
            joined = RunView(dir, args);
            ended = true;
        });
        StateSync::WorldState session;
        session.Reset();
        if (*c.shows)
            session.Dynamic().SetSlot(StateSync::DynamicState::OpenedProject, std::string(c.shows));
        server.SetClientSlots(1u << 1);
        uint32_t snapshot = 0;
        int datagrams = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            const int before = datagrams;
            for (const FakeSessionServer::Datagram& datagram : server.Drain(40))
                datagrams += datagram.header.type != static_cast<uint8_t>(PacketType::Discovery);
            if (datagrams > before && server.HasClient())
                server.Send(server.FullSnapshot(1, ++snapshot, session));
        }
        view.join();
        EXPECT_EQ(joined.status, c.status) << joined.out << joined.err;
        EXPECT_TRUE(joined.err.find(c.said) != std::string::npos) << joined.err;
        EXPECT_EQ(joined.err.find("could not be opened"), std::string::npos) << joined.err;
        if (c.status != 0)
            EXPECT_EQ(std::count(joined.err.begin(), joined.err.end(), '\n'), 1) << joined.err;
        else
            EXPECT_NE(joined.out.find("Viewed " + project + " for 40 frames"), std::string::npos) << joined.out;
        EXPECT_EQ(datagrams > 0, c.joins) << datagrams << " datagrams besides discoveries";
    }
}

// The user's changes in a session, made as a user makes them: a right-drag
// turns the project, then Control, the volume menu's settings button, the
// Rendering tab and a drag of the room-brightness slider turn the room down.
// The scripted server keeps the session's state as a server does (it applies
// the view's records and sends the state back every 40 ms) and reads the
// records as they come. The client's update in each frame begins with the
// user's profile, its user-name record (510) first, and sends what was
// written since the update before: a record after n user-name records left
// with the update of frame n, made by the input played before that frame
// (or by the frame before, after its update). Records 201 arrive only in the
// frames of the drag (besides the placement the view publishes as it joins),
// the last holding the placement the view prints after it; one record 235
// arrives, in the frame whose input let the slider go, holding the value the
// menu's label shows.
TEST(LumivoxJoinTest, TheUsersDragAndRoomBrightnessReachTheServerInTheFramesTheyWereMade)
{
    TempDir dir;
    const std::string project = ProgramRunSupport::ConvertedSampleProject(dir, "32x32x8");
    ASSERT_FALSE(project.empty());
    // The user acts once the view has had time to load the project.
    constexpr int kDragFrom = 30, kDragTo = 36, kSliderTo = 66;
    std::ofstream(dir / "user.txt") << "0 print-menus\n"
                                       "30 right-press 320 240\n"
                                       "32 move 360 250\n"
                                       "34 move 420 270\n"
                                       "36 right-release 420 270\n"
                                       "40 print-placement\n"
                                       "44 key-release 36\n"
                                       "50 click-element ConfigButton\n"
                                       "55 click-element button_octreeTab\n"
                                       "58 print-label roomBrightnessValue\n"
                                       "60 press-element roomBrightnessSlider 0.5 0.5\n"
                                       "62 move-element roomBrightnessSlider 0.35 0.5\n"
                                       "64 move-element roomBrightnessSlider 0.2 0.5\n"
                                       "66 release-element roomBrightnessSlider 0.2 0.5\n"
                                       "70 print-label roomBrightnessValue\n"
                                       "70 print-menus\n";

    FakeSessionServer server;
    ASSERT_TRUE(server.Valid());
    server.Announce("Lab", "");
    std::atomic<bool> ended{false};
    Outcome joined;
    std::thread view([&] {
        joined = RunView(dir, {project, "--join", "127.0.0.1:" + std::to_string(server.Port()), "--frames", "80",
                               "--input", (dir / "user.txt").string()});
        ended = true;
    });

    struct Placement {
        int frame;
        glm::mat4 matrix;
    };
    std::vector<Placement> placements;
    std::vector<std::pair<int, float>> brightness;
    int userNames = 0;
    StateSync::WorldState session;
    session.Reset();
    server.SetClientSlots(1u << 1);
    uint32_t snapshot = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        for (const FakeSessionServer::Datagram& datagram : server.Drain(40))
            WalkUpdateRecords(datagram, session, [&](uint32_t id, const char* at, size_t left) {
                if (id == 201 && 4 + sizeof(glm::mat4) <= left) {
                    glm::mat4 matrix;
                    std::memcpy(glm::value_ptr(matrix), at + 4, sizeof matrix);
                    placements.push_back({userNames, matrix});
                } else if (id == 235 && 8 <= left) {
                    float value = 0.0f;
                    std::memcpy(&value, at + 4, 4);
                    brightness.emplace_back(userNames, value);
                } else if (id == 510) {
                    ++userNames;
                }
            });
        // The session starts empty: the view gives it its project, which
        // comes back in the state the view then opens.
        if (server.HasClient())
            server.Send(server.FullSnapshot(1, ++snapshot, session));
    }
    view.join();
    ASSERT_EQ(joined.status, 0) << joined.out << joined.err;
    EXPECT_EQ(joined.err.find("no element"), std::string::npos) << joined.err;
    EXPECT_NE(joined.out.find("Before frame 70: menus DefaultMenuState MainMenuState DenseVoxelViewerState "
                              "DenseVoxelActionMenuState ConfigMenuState; opened "),
              std::string::npos)
        << joined.out;
    EXPECT_EQ(joined.out.find("Lost connection"), std::string::npos) << joined.out;
    EXPECT_GE(userNames, 75) << "one user-name record a frame";

    // The drag: its placements, the last of them the one the view shows.
    std::vector<Placement> dragged;
    for (const Placement& placement : placements)
        if (placement.frame >= kDragFrom)
            dragged.push_back(placement);
    ASSERT_FALSE(dragged.empty()) << "no placement after the drag began";
    for (const Placement& placement : dragged)
        EXPECT_LE(placement.frame, kDragTo + 1) << "a placement sent after the drag";
    // The view prints six significant digits.
    const glm::mat4 shown = MatrixOf(PrintedPlacement(joined.out));
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            EXPECT_NEAR(dragged.back().matrix[column][row], shown[column][row],
                        1e-5f * std::abs(shown[column][row]) + 1e-7f)
                << joined.out;
    EXPECT_NE(dragged.back().matrix, placements.front().matrix) << "the drag turned the project";

    // The slider: one value, sent as it was let go, shown by the label.
    ASSERT_EQ(brightness.size(), 1u) << joined.out;
    EXPECT_EQ(brightness[0].first, kSliderTo);
    const auto labelAt = [&joined](size_t at) {
        at += std::strlen("Label roomBrightnessValue: ");
        return joined.out.substr(at, joined.out.find('\n', at) - at);
    };
    const size_t first = joined.out.find("Label roomBrightnessValue: ");
    const size_t last = joined.out.rfind("Label roomBrightnessValue: ");
    ASSERT_NE(first, last) << joined.out;
    char shownValue[32];
    std::snprintf(shownValue, sizeof shownValue, "%.0f%%", brightness[0].second * 100.0f);
    EXPECT_EQ(labelAt(last), shownValue) << joined.out;
    EXPECT_NE(labelAt(first), labelAt(last)) << "the slider did not move";
}

} // namespace
