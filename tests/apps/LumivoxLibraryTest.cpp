// The projects library as a user meets it: `lumivox view` files the project
// it opens in the machine's library file, with what the project says of
// itself, and `lumivox view --library` lists a folder's projects in the
// library menu. The narration library indexes narration folders brought
// from another installation at the first start.
#include "ProgramRunSupport.h"

#include "libraries/NarrationFile.h"

#include "projectstore/Project.h"
#include "projectstore/ProjectIO.h"

#include "foundation/JsonParse.h"
#include "foundation/MemoryFile.h"
#include "foundation/Serialisation.h"

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <json/value.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using LumivoxTest::TempDir;
using ProgramRunSupport::Contains;
using ProgramRunSupport::Outcome;
using ProgramRunSupport::RunProgram;

Outcome View(const TempDir& dir, const std::vector<std::string>& args)
{
    std::vector<std::string> command = {"-a", "-f", (dir / "xauthority").string(), "-s", "-screen 0 640x480x24",
                                        LUMIVOX_CLI, "view"};
    command.insert(command.end(), args.begin(), args.end());
    return RunProgram(dir, "xvfb-run", command);
}

Json::Value LibraryFile(const TempDir& dir)
{
    Json::Value root;
    SB::ParseJson(LumivoxTest::ReadText(dir / "home" / "var" / "lib" / "Lumivox" / "LumivoxProjectsLibrary.json"),
                  root);
    return root;
}

TEST(LumivoxLibraryTest, ViewFilesItsProjectOnceWithItsFactsAndTheLibraryMenuListsAFolder)
{
    if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs xvfb-run";
    TempDir dir;
    const fs::path projects = dir / "projects";
    for (const auto& [name, bits] : {std::pair<std::string, std::string>{"cell", "16"}, {"small", "8"}}) {
        const fs::path stack = dir / (name + ".tif");
        const Outcome made =
            RunProgram(dir, MAKE_SAMPLE_STACK, {stack.string(), "--size", "32x24x8", "--bits", bits});
        ASSERT_EQ(made.status, 0) << made.err;
        const Outcome converted =
            RunProgram(dir, LUMIVOX_CLI, {"convert", stack.string(), projects.string(), "--name", name});
        ASSERT_EQ(converted.status, 0) << converted.err;
    }

    // The conversion stamps the project's creation time; it is read back
    // where the program keeps its working databases, so that the library
    // can be seen to take the project's own.
    std::string creationDate;
    {
        const LumivoxTest::ScopedEnv home("LUMIVOX_HOME_ROOT", (dir / "home").string());
        ProjectIO::Project project = ProjectIO::OpenProject(projects / "cell" / "cell.vxg");
        ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
        creationDate = project.GetProjectCreationTime();
        ASSERT_EQ(creationDate.size(), 20u) << creationDate;
    }
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first run" : "second run");
        const Outcome viewed = View(dir, {(projects / "cell").string(), "--frames", "20"});
        ASSERT_EQ(viewed.status, 0) << viewed.err;
        const Json::Value library = LibraryFile(dir);
        EXPECT_EQ(library["Version"].asString(), "1.2");
        ASSERT_TRUE(library["Projects"].isObject()) << library.toStyledString();
        EXPECT_EQ(library["Projects"].getMemberNames(), std::vector<std::string>{"cell"});
        const Json::Value& entry = library["Projects"]["cell"];
        EXPECT_EQ(entry["dataType"].asString(), "16-Bit");
        EXPECT_EQ(fs::path(entry["path"].asString()).filename(), "cell.vxg") << entry["path"].asString();
        EXPECT_EQ(entry["creationDate"].asString(), creationDate);
    }

    // Control opens the library; both projects of the folder have their
    // button in it.
    const fs::path script = dir / "input";
    std::ofstream(script) << "3 key-release 36\n8 move-element cell 0.5 0.5\n9 move-element small 0.5 0.5\n"
                             "10 print-menus\n";
    const Outcome listed = View(dir, {"--library", projects.string(), "--input", script.string(), "--frames", "30"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_TRUE(Contains(listed.out, "Library: 2 projects")) << listed.out;
    EXPECT_TRUE(Contains(listed.out, "Menus: DefaultMenuState MainMenuState\n")) << listed.out;
    EXPECT_FALSE(Contains(listed.err, "no element")) << listed.err;
    // The run that opened none filed the folder's projects in the library
    // file: the one it held keeps its entry and facts, the new one has its
    // name and file.
    const Json::Value library = LibraryFile(dir);
    ASSERT_TRUE(library["Projects"].isObject()) << library.toStyledString();
    EXPECT_EQ(library["Projects"].getMemberNames(), (std::vector<std::string>{"cell", "small"}));
    EXPECT_EQ(library["Projects"]["cell"]["dataType"].asString(), "16-Bit");
    EXPECT_EQ(library["Projects"]["cell"]["creationDate"].asString(), creationDate);
    EXPECT_EQ(fs::path(library["Projects"]["small"]["path"].asString()), projects / "small" / "small.vxg");
}

TEST(LumivoxLibraryTest, TheFirstStartIndexesNarrationFoldersBroughtFromElsewhereAndTheNextLeavesTheIndexAlone)
{
    if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs xvfb-run";
    TempDir dir;
    const fs::path stack = dir / "cell.tif";
    const Outcome made = RunProgram(dir, MAKE_SAMPLE_STACK, {stack.string(), "--size", "16x16x4", "--bits", "8"});
    ASSERT_EQ(made.status, 0) << made.err;
    const Outcome converted =
        RunProgram(dir, LUMIVOX_CLI, {"convert", stack.string(), (dir / "projects").string(), "--name", "cell"});
    ASSERT_EQ(converted.status, 0) << converted.err;

    // Two narrations as another installation left them, without an index.
    const fs::path library = dir / "home" / "var" / "lib" / "Lumivox";
    for (const char* path : {"narration/Intro.vxn", "narration/Trips/Talk.vxn"}) {
        NarrationFile record;
        record.header.formatVersion = 1;
        record.projectNames = {"cell"};
        record.narration.narrationDurationSeconds = 4;
        record.narration.recording.Write(path, std::char_traits<char>::length(path));
        SB::FileHandle bytes(new SB::MemoryFileAppenable(), SB::Path());
        SB::WriteToFile(bytes, record);
        LumivoxTest::WriteText(library / path, std::string(bytes.GetPointerConst(), bytes.GetSize()));
    }
    const fs::path index = library / "narrationLibrary.json";
    ASSERT_FALSE(fs::exists(index));

    const Outcome first = View(dir, {(dir / "projects" / "cell").string(), "--frames", "5"});
    ASSERT_EQ(first.status, 0) << first.err;
    // Indices follow the order in which the folders list their entries.
    std::map<std::string, int> expected;
    for (const char* folder : {"narration", "narration/Trips"}) {
        int position = 0;
        for (const fs::directory_entry& entry : fs::directory_iterator(library / folder))
            expected[std::string(folder) + "/" + entry.path().filename().string()] = position++;
    }
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_EQ(expected.count("narration/Trips"), 1u);
    Json::Value root;
    const std::string text = LumivoxTest::ReadText(index);
    ASSERT_TRUE(SB::ParseJson(text, root)) << text;
    ASSERT_TRUE(root.isArray()) << text;
    std::map<std::string, int> written;
    for (const Json::Value& entry : root)
        written[entry["path"].asString()] = entry["index"].asInt();
    EXPECT_EQ(written, expected) << text;

    const Outcome second = View(dir, {(dir / "projects" / "cell").string(), "--frames", "5"});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(LumivoxTest::ReadText(index), text);
}

} // namespace
