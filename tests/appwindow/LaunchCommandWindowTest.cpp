// `lumivox launch` reaching a running `lumivox view` of the same user, as a
// desktop link would.
#include "PhantomProject.h"
#include "multiplayer/ServerSecretaryRelay.h"
#include "support/FakeWebService.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs the real program as separate processes and judges them by exit status and printed text.
// StartView forks a view that writes to a file, Launch sends it commands through a second process,
// and ReadText is called again and again until the expected line turns up. Both tests first point
// the runtime and home folders into a temporary one, since the processes inherit these variables
// and find each other only if they agree. Each test stops and waits for its own view.
std::string ReadText(const fs::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs `lumivox launch <command>`; its exit status, its output in `output`.
int Launch(const std::string& command, const fs::path& output)
{
    // The single quotes keep the shell from interpreting the command, which must not contain one
    // itself. The redirection empties `output` on each run, so it holds the last attempt only.
    const std::string line =
        std::string(LUMIVOX_CLI) + " launch '" + command + "' > " + output.string() + " 2>&1";
    const int status = std::system(line.c_str());
    // std::system gives a wait status, not an exit code. A launch ended by a signal gives -1,
    // which no exit status can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// `lumivox view <project>` in a child process writing all it prints to
// `output`; the child's id, or -1 when it could not be made.
pid_t StartView(const std::string& project, const fs::path& output)
{
    const pid_t view = fork();
    if (view == 0) {
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Both streams share one open file and so one write position; opened separately, they
        // would overwrite each other.
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        // The path appears twice, as the file to run and as the program's own name. The list must
        // end in a null of pointer type, hence the cast.
        execl(LUMIVOX_CLI, LUMIVOX_CLI, "view", project.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and buffered output the
        // child copied from the test process.
        _exit(127);
    }
    return view;
}

TEST(LaunchCommandWindowTest, ALaunchCommandReachesTheRunningView)
{
    LumivoxTest::TempDir work;
    const std::string project = LumivoxTest::ConvertPhantom(work.Path(), "32x32x16").string();
    // Ends the test here if a check inside ConvertPhantom failed, as there would be no project to
    // view.
    ASSERT_FALSE(HasFailure());
    const fs::path runtime = work / "runtime";
    fs::create_directory(runtime);
    // Sets the mode whatever the umask; a runtime directory is meant to be open to its owner
    // alone.
    chmod(runtime.c_str(), 0700);
    // Must be set before StartView, because the child takes its environment at the fork.
    LumivoxTest::ScopedEnv runtimeVariable("XDG_RUNTIME_DIR", runtime.string());
    LumivoxTest::ScopedEnv home("LUMIVOX_HOME_ROOT", (work / "home").string());

    const fs::path viewOutput = work / "view.txt";
    const pid_t view = StartView(project, viewOutput);
    ASSERT_GE(view, 0);

    using Clock = std::chrono::steady_clock;
    // One limit for the whole test: time spent waiting for the view to start is missing from the
    // wait for its output.
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    const fs::path launchOutput = work / "launch.txt";
    int sent = -1;
    // Launch fails until the view listens, so it is repeated. waitpid with WNOHANG gives 0 while
    // the child runs; any other value ends the loop, so a view that died at once does not cost the
    // full 120 s.
    while (Clock::now() < deadline && (sent = Launch("a:b:specivault:some-link", launchOutput)) != 0 &&
           waitpid(view, nullptr, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(sent, 0) << ReadText(launchOutput) << ReadText(viewOutput);
    EXPECT_EQ(ReadText(launchOutput), "Sent a:b:specivault:some-link\n");
    // A private-server launch is taken too (no room service answers here).
    EXPECT_EQ(Launch("a::b::code", launchOutput), 0) << ReadText(launchOutput);

    bool received = false;
    while (!received && Clock::now() < deadline) {
        // The view prints in its own time, so the file is polled. The line end in the text makes
        // sure that the whole line has arrived.
        received = ReadText(viewOutput).find("Received link a:b:specivault:some-link\n") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(received) << ReadText(viewOutput);
    kill(view, SIGTERM);
    // Waits until the view is really gone; otherwise the next launch might still reach it.
    waitpid(view, nullptr, 0);

    // No application of this user runs any more: the sender says so.
    EXPECT_EQ(Launch("a:b:code", launchOutput), 1);
    EXPECT_NE(ReadText(launchOutput).find("no running application"), std::string::npos) << ReadText(launchOutput);
}

// A private-server launch asks the room service (here the scripted one) for
// the server of its code: an unknown code and a server of another build are
// shown to the user, a server of this build is joined.
TEST(LaunchCommandWindowTest, APrivateServerLaunchAsksTheRoomService)
{
    LumivoxTest::FakeWebService roomService;
    // Computed in the test process, so the reply for mine22 matches only if the launched program
    // gives the same hash. The reply for other1 carries "0123" instead, and nosuch gets no route
    // at all.
    const std::string hash = ServerSecretaryRelay::GetLocalProcessorHash();
    roomService.Route("POST", "/serverApp/findPrivateInstance/other1/",
                      LumivoxTest::FakeWebService::Reply::Json(
                          R"({"public_ip": "127.0.0.1", "instance_id": "old-room", "proc_hash": "0123"})"));
    roomService.Route("POST", "/serverApp/findPrivateInstance/mine22/",
                      LumivoxTest::FakeWebService::Reply::Json(R"({"public_ip": "127.0.0.1", "instance_id": "our-room",)"
                                                               R"( "usercount": 1, "proc_hash": ")" +
                                                               hash + R"("})"));

    LumivoxTest::TempDir work;
    const std::string project = LumivoxTest::ConvertPhantom(work.Path(), "32x32x16").string();
    ASSERT_FALSE(HasFailure());
    const fs::path runtime = work / "runtime";
    fs::create_directory(runtime);
    chmod(runtime.c_str(), 0700);
    LumivoxTest::ScopedEnv runtimeVariable("XDG_RUNTIME_DIR", runtime.string());
    LumivoxTest::ScopedEnv home("LUMIVOX_HOME_ROOT", (work / "home").string());
    const fs::path settings = work / "home" / ".local" / "share" / "Lumivox" / "config.xml";
    fs::create_directories(settings.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the settings are complete
    // on disk before the view starts.
    std::ofstream(settings) << "<?xml version=\"1.0\"?>\n<config>\n\t<string name=\"roomServiceAddress\" value=\""
                            << roomService.Base() << "\" />\n</config>\n";

    const fs::path viewOutput = work / "view.txt";
    const pid_t view = StartView(project, viewOutput);
    ASSERT_GE(view, 0);

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    const fs::path launchOutput = work / "launch.txt";
    // Searches the output from its beginning each time, so a text must be one that no earlier step
    // has printed. All calls share the one deadline.
    auto waitFor = [&](const std::string& text) {
        while (Clock::now() < deadline) {
            if (ReadText(viewOutput).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    int sent = -1;
    // The first command also serves to find out when the view is ready, so it may be sent several
    // times.
    while (Clock::now() < deadline && (sent = Launch("a:b:nosuch", launchOutput)) != 0 &&
           waitpid(view, nullptr, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(sent, 0) << ReadText(launchOutput) << ReadText(viewOutput);
    EXPECT_TRUE(waitFor("Invalid Access Code\n  Could not find a server with access code: nosuch\n"))
        << ReadText(viewOutput);

    // Sent only after the previous answer was shown, which keeps the requests in a known order.
    EXPECT_EQ(Launch("a:b:other1", launchOutput), 0) << ReadText(launchOutput);
    EXPECT_TRUE(waitFor("Incompatible Server Version\n  This version of Lumivox is not compatible with the selected "
                        "server.\n"))
        << ReadText(viewOutput);

    EXPECT_EQ(Launch("a:b:mine22", launchOutput), 0) << ReadText(launchOutput);
    EXPECT_TRUE(waitFor("Joining server our-room at 127.0.0.1\n")) << ReadText(viewOutput);
    kill(view, SIGTERM);
    waitpid(view, nullptr, 0);

    // Read after the view has ended, so no further request can come in.
    const auto requests = roomService.Requests();
    // One request for each code. A launch that failed while the view was starting must not have
    // caused one.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, "/serverApp/findPrivateInstance/nosuch/");
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].HeaderValues("User-Agent"), std::vector<std::string>{"Lumivox"});
}

} // namespace
