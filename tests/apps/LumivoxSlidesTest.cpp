// Slides as they travel between installations: a folder "supplemental/Talk"
// with three pictures and a card file is copied into a home whose settings
// make it the active folder; the first `lumivox view` indexes it. (Stepping
// through the slides inside the running program has no input command yet;
// tests/app/SupplementalSlidesTest.cpp steps a full core in process.)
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

#include <json/value.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using LumivoxTest::TempDir;
using ProgramRunSupport::Outcome;
using ProgramRunSupport::RunProgram;

Raster Plain(int width, int height)
{
    Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(width, height, 1));
    for (int y = 0; y < height; ++y)
        std::fill_n(picture.GetScanLinePtr(y, 0), 3 * width, uint8_t{120});
    return picture;
}

TEST(LumivoxSlidesTest, TheFirstViewIndexesTheActiveFolderOfSlides)
{
    TempDir dir;
    const std::string project = ProgramRunSupport::ConvertedSampleProject(dir, "32x24x8");
    ASSERT_FALSE(project.empty());

    const fs::path talk = dir / "home" / "var" / "lib" / "Lumivox" / "supplemental" / "Talk";
    fs::create_directories(talk);
    const std::map<std::string, glm::ivec2> pictures = {{"a.png", {300, 100}}, {"b.png", {100, 100}},
                                                         {"c.png", {101, 100}}};
    for (const auto& [name, size] : pictures)
        ASSERT_TRUE(WritePngFile(Plain(size.x, size.y), talk / name, SB::Location::WorkingDir, false));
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

    const Outcome run = RunProgram(dir, "xvfb-run",
                                   {"-a", "-f", (dir / "xauthority").string(), "-s", "-screen 0 1280x1024x24", LUMIVOX_CLI,
                                    "view", project, "--frames", "10"});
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
}

} // namespace
