// Slides as they travel between installations: a folder "supplemental/Talk"
// with three pictures and a card file is copied into a home whose settings
// make it the active folder; the first `lumivox view` indexes it, and its
// input script steps through the slides: each picture in its 3:2 frame on
// the room's screen, the card's picture, then the blank.
#include "ProgramRunSupport.h"

#include "libraries/CardManager.h"
#include "libraries/CardRecord.h"

#include "imagefiles/ImageWriters.h"

#include "foundation/Base64.h"
#include "foundation/ConfigManager.h"
#include "foundation/JsonParse.h"
#include "foundation/Location.h"
#include "foundation/Raster.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <glm/vec3.hpp>

#include <json/value.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using LumivoxTest::TempDir;
using ProgramRunSupport::Outcome;
using ProgramRunSupport::RunProgram;

Raster Plain(int width, int height, glm::u8vec3 colour = glm::u8vec3(120))
{
    Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(width, height, 1));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            std::copy_n(&colour[0], 3, picture.GetScanLinePtr(y, 0) + 3 * x);
    return picture;
}

TEST(LumivoxSlidesTest, TheFirstViewIndexesTheActiveFolderOfSlides)
{
    TempDir dir;
    const std::string project = ProgramRunSupport::ConvertedSampleProject(dir, "32x24x8");
    ASSERT_FALSE(project.empty());

    const fs::path talk = dir / "home" / "var" / "lib" / "Lumivox" / "supplemental" / "Talk";
    fs::create_directories(talk);
    // Each picture, and the screen line it gives: its 3:2 frame, and the
    // middle pixel, which the picture covers.
    struct Slide {
        glm::ivec2 size;
        glm::u8vec3 colour;
        const char* screen;
    };
    const std::map<std::string, Slide> pictures = {
        {"a.png", {{300, 100}, {200, 0, 0}, "Screen: on 300x200 centre 200 0 0"}},
        {"b.png", {{100, 100}, {0, 200, 0}, "Screen: on 150x100 centre 0 200 0"}},
        {"c.png", {{101, 100}, {0, 0, 200}, "Screen: on 150x100 centre 0 0 200"}}};
    for (const auto& [name, slide] : pictures)
        ASSERT_TRUE(WritePngFile(Plain(slide.size.x, slide.size.y, slide.colour), talk / name,
                                 SB::Location::WorkingDir, false));
    CardRecord card;
    const std::vector<uint8_t> png = Raster2PNG(Plain(300, 200));
    card.m_imageDataFull = base64_encode(png.data(), static_cast<unsigned int>(png.size()));
    ASSERT_TRUE(CardManager::SaveCardToFile(card, talk / "d.vxc"));
    {
        // The run's settings: Talk is the active folder.
        const LumivoxTest::ScopedEnv home("LUMIVOX_HOME_ROOT", (dir / "home").string());
        ConfigManager::SetStringVariable("activeSupplementalDirectory", "Talk");
        ConfigManager::SaveConfig();
    }

    // Slides 0 to 4, each looked at three frames later.
    std::ofstream script(dir / "slides.txt");
    for (int slide = 0; slide <= 4; ++slide)
        script << 10 + 5 * slide << " slide " << slide << "\n" << 13 + 5 * slide << " print-screen\n";
    script.close();
    const Outcome run = RunProgram(dir, "xvfb-run",
                                   {"-a", "-f", (dir / "xauthority").string(), "-s", "-screen 0 1280x1024x24", LUMIVOX_CLI,
                                    "view", project, "--frames", "40", "--input", (dir / "slides.txt").string()});
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    Json::Value index;
    ASSERT_TRUE(SB::ParseJson(LumivoxTest::ReadText(talk.parent_path().parent_path() / "supplementalLibrary.json"),
                              index));
    std::map<std::string, int> positions;
    for (const Json::Value& entry : index)
        positions[entry["path"].asString()] = entry["index"].asInt();
    ASSERT_EQ(positions.size(), 5u) << index.toStyledString();
    std::vector<int> seen;
    for (const char* name : {"a.png", "b.png", "c.png", "d.vxc"}) {
        const auto found = positions.find(std::string("supplemental/Talk/") + name);
        ASSERT_NE(found, positions.end()) << name;
        seen.push_back(found->second);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(positions["supplemental/Talk"], 0);

    // The screen line of each slide, in the order of their positions.
    std::vector<std::pair<int, std::string>> expected;
    for (const auto& [name, slide] : pictures)
        expected.emplace_back(positions["supplemental/Talk/" + name], slide.screen);
    // The card's picture, 300 x 200 and grey, fills its frame.
    expected.emplace_back(positions["supplemental/Talk/d.vxc"], "Screen: on 300x200 centre 120 120 120");
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> shown;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Screen: ", 0) == 0)
            shown.push_back(line);
    ASSERT_EQ(shown.size(), 5u) << run.out;
    for (size_t slide = 0; slide < 4; ++slide)
        EXPECT_EQ(shown[slide], expected[slide].second) << "slide " << slide << "\n" << run.out;
    // The fifth position is the blank: the screen goes dark.
    EXPECT_EQ(shown[4].rfind("Screen: dark", 0), 0u) << shown[4];
}

} // namespace
