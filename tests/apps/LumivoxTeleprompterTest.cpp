// The teleprompter and the slide preview driven as a presenter uses them:
// `lumivox view` under a virtual X server, with an input script whose host
// steps create a script and turn the teleprompter on, read its framebuffer
// back, take pictures of the room before and after, and tap the second
// slide panel.
#include "ProgramRunSupport.h"

#include "imagefiles/ImageWriters.h"

#include "foundation/ConfigManager.h"
#include "foundation/Location.h"
#include "foundation/Raster.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <glm/vec3.hpp>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace LumivoxTeleprompterTests {

using LumivoxTest::TempDir;
using ProgramRunSupport::Outcome;
using ProgramRunSupport::RunProgram;

Raster PlainSlide(int width, int height, glm::u8vec3 colour)
{
    Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(width, height, 1));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            std::copy_n(&colour[0], 3, picture.GetScanLinePtr(y, 0) + 3 * x);
    return picture;
}

std::vector<std::string> TeleprompterLines(const std::string& text, const std::string& start)
{
    std::vector<std::string> lines;
    std::istringstream input(text);
    for (std::string line; std::getline(input, line);)
        if (line.rfind(start, 0) == 0)
            lines.push_back(line);
    return lines;
}

TEST(LumivoxTeleprompterTest, AScriptIsDrawnOnThePanelAndATappedSlideIsShown)
{
    TempDir dir;
    const std::string project = ProgramRunSupport::ConvertedSampleProject(dir, "32x24x8");
    ASSERT_FALSE(project.empty());

    // Three slides, each of its own colour (the screen shows them in a 3:2
    // frame of 300 x 200).
    const fs::path talk = dir / "home" / "var" / "lib" / "Lumivox" / "supplemental" / "Talk";
    fs::create_directories(talk);
    const std::map<std::string, glm::u8vec3> colours = {
        {"a.png", {200, 0, 0}}, {"b.png", {0, 200, 0}}, {"c.png", {0, 0, 200}}};
    for (const auto& [name, colour] : colours)
        ASSERT_TRUE(WritePngFile(PlainSlide(300, 200, colour), talk / name, SB::Location::WorkingDir, false));
    {
        const LumivoxTest::ScopedEnv home("LUMIVOX_HOME_ROOT", (dir / "home").string());
        ConfigManager::SetStringVariable("activeSupplementalDirectory", "Talk");
        ConfigManager::SaveConfig();
    }

    std::ofstream script(dir / "teleprompter.txt");
    const fs::path off = dir / "off.png";
    const fs::path on = dir / "on.png";
    // The room key (N) first: the panel's text stands out against the sky's
    // black rather than the room's light walls.
    script << "1 key-press 27\n2 key-release 27\n"
              "8 print-teleprompter\n"
              "9 shot " << off.string() << "\n"
              "10 teleprompter talk Good morning, everyone. Welcome to the tour of the cortex and its cells.\n"
              "14 print-teleprompter\n"
              "15 shot " << on.string() << "\n"
              "20 print-panels\n"
              "21 tap-panel 1\n"
              "24 print-panels\n"
              "24 print-screen\n";
    script.close();
    const Outcome run = RunProgram(dir, "xvfb-run",
                                   {"-a", "-f", (dir / "xauthority").string(), "-s", "-screen 0 1280x1024x24", LUMIVOX_CLI,
                                    "view", project, "--frames", "30", "--input", (dir / "teleprompter.txt").string()});
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    // Off, nothing drawn; on, the script's first lines at the top of the
    // framebuffer and none in its bottom quarter.
    const std::vector<std::string> drawn = TeleprompterLines(run.out, "Teleprompter: ");
    ASSERT_EQ(drawn.size(), 2u) << run.out;
    EXPECT_EQ(drawn[0], "Teleprompter: not drawn");
    std::istringstream words(drawn[1]);
    std::string label, name, size, top, bottom;
    int topRows = 0, bottomRows = -1;
    words >> label >> name >> size >> top >> topRows >> bottom >> bottomRows;
    EXPECT_EQ(name, "\"talk\"") << drawn[1];
    EXPECT_EQ(size, "600x400") << drawn[1];
    EXPECT_GT(topRows, 5) << drawn[1];
    EXPECT_EQ(bottomRows, 0) << drawn[1];

    // The room's picture shows the panel where it stands, in front of the
    // viewer and above the project: the script's white text, which the
    // picture before the teleprompter was on does not have, across the
    // middle column and mostly in the upper third.
    const ProgramRunSupport::Picture dark = ProgramRunSupport::ReadPNG(off);
    const ProgramRunSupport::Picture after = ProgramRunSupport::ReadPNG(on);
    ASSERT_TRUE(dark.ok && after.ok);
    ASSERT_EQ(dark.width, after.width);
    const auto white = [](const std::array<int, 3>& c) { return c[0] > 180 && c[1] > 180 && c[2] > 180; };
    int text = 0, upper = 0, left = after.width, right = -1;
    for (int y = 0; y < after.height; ++y)
        for (int x = 0; x < after.width; ++x)
            if (white(after.At(x, y)) && !white(dark.At(x, y))) {
                ++text;
                left = std::min(left, x);
                right = std::max(right, x);
                upper += y < after.height / 3;
            }
    EXPECT_GT(text, 300) << "no script text in the room's picture";
    EXPECT_LT(left, after.width / 2);
    EXPECT_GT(right, after.width / 2);
    EXPECT_GT(upper, text * 3 / 4) << upper << " of " << text << " in the upper third";

    // The tap shows the second panel's slide and highlights only it.
    const std::vector<std::string> panels = TeleprompterLines(run.out, "Panels: ");
    ASSERT_EQ(panels.size(), 2u) << run.out;
    std::istringstream before(panels[0].substr(8));
    std::vector<std::string> names{std::istream_iterator<std::string>(before), std::istream_iterator<std::string>()};
    ASSERT_EQ(names.size(), 3u) << panels[0];
    for (const std::string& panel : names)
        EXPECT_EQ(panel.find('*'), std::string::npos) << panels[0];
    EXPECT_EQ(panels[1], "Panels: " + names[0] + " " + names[1] + "* " + names[2]);
    const glm::u8vec3 colour = colours.at(fs::path(names[1]).filename().string());
    const std::vector<std::string> screen = TeleprompterLines(run.out, "Screen: ");
    ASSERT_EQ(screen.size(), 1u) << run.out;
    EXPECT_EQ(screen[0], "Screen: on 300x200 centre " + std::to_string(colour.x) + " " + std::to_string(colour.y) +
                             " " + std::to_string(colour.z));
}

} // namespace LumivoxTeleprompterTests
