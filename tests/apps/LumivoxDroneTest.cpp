// The studio camera switched on and off as the host's toggle does it:
// `lumivox view` under a virtual X server with "drone on" and "drone off"
// steps, the feed's picture size read from the shots' state, and a script
// with another word after "drone" refused by its line.
#include "ProgramRunSupport.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace LumivoxDroneTests {

using LumivoxTest::TempDir;
using ProgramRunSupport::Outcome;
using ProgramRunSupport::RunProgram;

std::vector<std::string> LinesStarting(const std::string& text, const std::string& start)
{
    std::vector<std::string> lines;
    std::istringstream input(text);
    for (std::string line; std::getline(input, line);)
        if (line.rfind(start, 0) == 0)
            lines.push_back(line);
    return lines;
}

Outcome View(const TempDir& dir, const std::string& project, const std::string& steps)
{
    const fs::path script = dir / "drone.txt";
    std::ofstream(script) << steps;
    return RunProgram(dir, "xvfb-run",
                      {"-a", "-f", (dir / "xauthority").string(), "-s", "-screen 0 1280x1024x24", LUMIVOX_CLI, "view",
                       project, "--frames", "30", "--input", script.string()});
}

TEST(LumivoxDroneTest, TheFeedShowsTheCapturedFrameUntilTheCameraIsSwitchedOff)
{
    TempDir dir;
    const std::string project = ProgramRunSupport::ConvertedSampleProject(dir, "32x24x8");
    ASSERT_FALSE(project.empty());
    const Outcome run = View(dir, project,
                             "4 drone on\n"
                             "12 shot " + (dir / "on.png").string() + "\n"
                             "14 drone off\n"
                             "16 shot " + (dir / "off.png").string() + "\n");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::vector<std::string> states = LinesStarting(run.out, "Studio camera: ");
    ASSERT_EQ(states.size(), 2u) << run.out;
    EXPECT_EQ(states[0], "Studio camera: on, feed 870x546 shown");
    EXPECT_EQ(states[1], "Studio camera: off");
    EXPECT_TRUE(fs::exists(dir / "on.png"));
    EXPECT_TRUE(fs::exists(dir / "off.png"));
}

TEST(LumivoxDroneTest, AnotherWordAfterDroneMakesTheScriptUnreadable)
{
    TempDir dir;
    fs::create_directories(dir / "none");
    const fs::path script = dir / "drone.txt";
    std::ofstream(script) << "2 drone on\n3 drone maybe\n";
    // The script is read before any window is made.
    const Outcome run = RunProgram(
        dir, LUMIVOX_CLI, {"view", "--library", (dir / "none").string(), "--frames", "5", "--input", script.string()});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("line 2 is not an input step: 3 drone maybe"), std::string::npos) << run.err;
}

} // namespace LumivoxDroneTests
