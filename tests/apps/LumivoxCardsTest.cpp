// Cards as a user makes them: `lumivox view` of a converted phantom whose
// input script clicks the VR selector's "catalogue" button; the card store
// and the pictures folder of the run's home are read back afterwards.
#include "ProgramRunSupport.h"

#include "libraries/CardManager.h"

#include "foundation/Base64.h"
#include "foundation/FileSystem.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using LumivoxTest::TempDir;
using ProgramRunSupport::Outcome;
using ProgramRunSupport::RunProgram;

TEST(LumivoxCardsTest, TheCatalogueButtonSavesACardOfTheOpenProject)
{
    if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs xvfb-run";
    TempDir dir;
    const Outcome made = RunProgram(dir, MAKE_SAMPLE_STACK, {(dir / "cell.tif").string(), "--size", "64x48x24", "--bits", "8"});
    ASSERT_EQ(made.status, 0) << made.err;
    const Outcome converted =
        RunProgram(dir, LUMIVOX_CLI, {"convert", (dir / "cell.tif").string(), (dir / "projects").string(), "--name", "cell"});
    ASSERT_EQ(converted.status, 0) << converted.err;
    // The click, then 30 frames for the picture to be taken and saved.
    const fs::path script = dir / "input";
    std::ofstream(script) << "5 click-selector catalogue\n";
    const Outcome run = RunProgram(dir, "xvfb-run",
                                   {"-a", "-f", (dir / "xauthority").string(), "-s", "-screen 0 1280x1024x24", LUMIVOX_CLI,
                                    "view", (dir / "projects" / "cell").string(), "--input", script.string(), "--frames",
                                    "35"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    // The run's home: one card of the project in the store.
    const LumivoxTest::ScopedEnv home("LUMIVOX_HOME_ROOT", (dir / "home").string());
    CardManager cards;
    const CardManager::ProjectCards stored = cards.GetProjectCards("cell");
    ASSERT_EQ(stored.size(), 1u) << run.out << run.err;
    const CardRecord& card = stored.begin()->second;
    EXPECT_TRUE(std::regex_match(card.m_title, std::regex(R"(\d{14})"))) << card.m_title;
    EXPECT_EQ(card.m_description, "No Description");
    EXPECT_EQ(card.m_projectName, "cell");
    EXPECT_TRUE(card.m_hasPose);
    EXPECT_FALSE(card.m_has_2);
    EXPECT_EQ(card.m_currentFrame, 0);
    EXPECT_FALSE(card.m_shaderSettings.empty());
    const std::string thumbnail = base64_decode(card.m_imageDataThumbnail);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, thumbnail.data(), thumbnail.size())) << image.message;
    EXPECT_EQ(image.width, 320u);
    EXPECT_EQ(image.height, 180u);
    png_image_free(&image);

    // The picture, in the project's folder of the pictures.
    const fs::path pictures = SB::FileSystem::GetAbsolutePath("cell", SB::Location::UserPictures);
    std::vector<std::string> names;
    if (fs::is_directory(pictures))
        for (const auto& entry : fs::directory_iterator(pictures))
            names.push_back(entry.path().filename().string());
    ASSERT_EQ(names.size(), 1u) << pictures;
    EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.png)"))) << names[0];
}

// Without a project the catalogue button takes a photo: one 2560 x 1440
// PNG of the scene in the run's pictures folder, which another reader
// (Pillow) reads and which is not of one colour.
TEST(LumivoxCardsTest, TheCatalogueButtonWithoutAProjectWritesAPhoto)
{
    TempDir dir;
    fs::create_directories(dir / "projects");
    const fs::path script = dir / "input";
    std::ofstream(script) << "5 click-selector catalogue\n";
    const Outcome run = RunProgram(dir, "xvfb-run",
                                   {"-a", "-f", (dir / "xauthority").string(), "-s", "-screen 0 1280x1024x24", LUMIVOX_CLI,
                                    "view", "--library", (dir / "projects").string(), "--input", script.string(),
                                    "--frames", "35"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    const LumivoxTest::ScopedEnv home("LUMIVOX_HOME_ROOT", (dir / "home").string());
    const fs::path pictures = SB::FileSystem::GetLocationFolder(SB::Location::UserPictures);
    std::vector<fs::path> pngs;
    if (fs::is_directory(pictures))
        for (const auto& entry : fs::recursive_directory_iterator(pictures))
            if (entry.path().extension() == ".png")
                pngs.push_back(entry.path());
    ASSERT_EQ(pngs.size(), 1u) << pictures << run.out << run.err;
    const Outcome read = RunProgram(
        dir, "/usr/bin/python3",
        {"-c",
         "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
         "print(im.size[0], im.size[1], int(any(lo != hi for lo, hi in im.getextrema())))",
         pngs[0].string()});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "2560 1440 1\n") << "size, and more than one colour";
}

} // namespace
