// Cards as a user makes them: `lumivox view` of a converted phantom whose
// input script clicks the VR selector's "catalogue" button; the card store
// and the pictures folder of the run's home are read back afterwards. The
// older release's cards, imported at a start, are read back the same way.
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

// A phantom stack of that size converted into the project "cell" in
// dir/projects.
void MakeCellProject(const TempDir& dir, const std::string& size)
{
    const Outcome made = RunProgram(dir, MAKE_SAMPLE_STACK, {(dir / "cell.tif").string(), "--size", size, "--bits", "8"});
    ASSERT_EQ(made.status, 0) << made.err;
    const Outcome converted =
        RunProgram(dir, LUMIVOX_CLI, {"convert", (dir / "cell.tif").string(), (dir / "projects").string(), "--name", "cell"});
    ASSERT_EQ(converted.status, 0) << converted.err;
}

TEST(LumivoxCardsTest, TheCatalogueButtonSavesACardOfTheOpenProject)
{
    if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs xvfb-run";
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(MakeCellProject(dir, "64x48x24"));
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

// The older release's cards come over at the first start: its database and
// pictures in the run's local application data are read into the card store
// under the cards' old identifiers and then removed; a later start finds
// nothing to import. A database whose card table cannot be read is kept.
TEST(LumivoxCardsTest, TheFirstStartImportsTheOlderReleasesCardsOnce)
{
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(MakeCellProject(dir, "32x24x8"));

    const fs::path data = dir / "home" / ".local" / "share" / "Lumivox";
    fs::create_directories(data / "media");
    const Outcome pictures = RunProgram(
        dir, "/usr/bin/python3",
        {"-c",
         "import sys\nfrom PIL import Image\nImage.new('RGB', (400, 200), 'red').save(sys.argv[1])\n"
         "Image.new('RGB', (80, 40), 'blue').save(sys.argv[2], quality=90)\n",
         (data / "media" / "a.png").string(), (data / "media" / "b.jpg").string()});
    ASSERT_EQ(pictures.status, 0) << pictures.err;
    const auto makeDatabase = [&](const std::string& cardTable) {
        const fs::path script = dir / "fixture.sql";
        std::ofstream(script)
            << "CREATE TABLE OstrelNotebookBackend_volumeattachment (id, name, renderer, placement, options, frame);\n"
               "CREATE TABLE OstrelNotebookBackend_slidertable (id, name, value, attachment);\n"
               "CREATE TABLE "
            << cardTable
            << " (c0, title, image, description, c4, c5, c6, pose, c8, c9, identifier, c11, attachment, c13, c14, c15,"
               " c16);\n"
               "INSERT INTO OstrelNotebookBackend_volumeattachment VALUES (1, 'cell', 's', '', ',a', 0);\n"
               "INSERT INTO OstrelNotebookBackend_slidertable VALUES (1, 'gamma', 2.0, 1);\n"
               "INSERT INTO "
            << cardTable
            << " VALUES (1, 'First', 'a.png', 'one', '', '', '', '', '', '', 'old-a', '', 1, '', 0, 0, 0),"
               " (2, 'Second', 'b.jpg', 'two', '', '', '', '', '', '', 'old-b', '', 1, '', 0, 0, 0);\n";
        fs::remove(data / "localdb.sqlite");
        return std::system(("sqlite3 '" + (data / "localdb.sqlite").string() + "' < '" + script.string() + "'").c_str());
    };
    const auto start = [&] {
        return RunProgram(dir, "xvfb-run",
                          {"-a", "-f", (dir / "xauthority").string(), LUMIVOX_CLI, "view",
                           (dir / "projects" / "cell").string(), "--frames", "5"});
    };
    const auto storedCards = [&] {
        const LumivoxTest::ScopedEnv home("LUMIVOX_HOME_ROOT", (dir / "home").string());
        CardManager cards;
        return cards.GetProjectCards("cell");
    };

    // A card table the import cannot read: nothing is stored, nothing lost.
    ASSERT_EQ(makeDatabase("misnamed_card"), 0);
    Outcome run = start();
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(storedCards().empty());
    EXPECT_TRUE(fs::exists(data / "localdb.sqlite"));
    EXPECT_TRUE(fs::exists(data / "media" / "a.png"));

    ASSERT_EQ(makeDatabase("OstrelNotebookBackend_card"), 0);
    run = start();
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const CardManager::ProjectCards stored = storedCards();
    ASSERT_EQ(stored.size(), 2u) << run.out << run.err;
    EXPECT_EQ(stored.at("old-a").m_title, "First");
    EXPECT_EQ(stored.at("old-b").m_title, "Second");
    EXPECT_EQ(stored.at("old-a").m_projectName, "cell");
    EXPECT_EQ(stored.at("old-a").m_description, "one");
    EXPECT_NE(stored.at("old-a").m_shaderSettings.find("\"ActiveRenderer\":\"Surface\""), std::string::npos);
    const std::string thumbnail = base64_decode(stored.at("old-a").m_imageDataThumbnail);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, thumbnail.data(), thumbnail.size())) << image.message;
    EXPECT_EQ(image.width, 100u);
    EXPECT_EQ(image.height, 50u);
    png_image_free(&image);
    EXPECT_FALSE(fs::exists(data / "localdb.sqlite"));
    EXPECT_FALSE(fs::exists(data / "media"));

    run = start();
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(storedCards().size(), 2u);
}

} // namespace
