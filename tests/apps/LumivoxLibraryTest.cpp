// The projects library as a user meets it: `lumivox view` files the project
// it opens in the machine's library file, with what the project says of
// itself, and `lumivox view --library` lists a folder's projects in the
// library menu.
#include "ProgramRunSupport.h"

#include "projectstore/Project.h"
#include "projectstore/ProjectIO.h"

#include "foundation/JsonParse.h"

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <json/value.h>

#include <filesystem>
#include <fstream>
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
}

} // namespace
