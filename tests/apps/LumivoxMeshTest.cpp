// The lumivox mesh commands end to end: mesh files imported into a converted
// project, listed by info and exported again.
#include "support/TempDir.h"
#include "ProgramRunSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using LumivoxTest::ShellQuote;
using LumivoxTest::TempDir;
using ProgramRunSupport::Contains;
using ProgramRunSupport::Outcome;
using ProgramRunSupport::RunLumivox;
namespace fs = std::filesystem;

TEST(LumivoxMeshTest, ImportedMeshesAreListedAndExportedAgain)
{
    TempDir dir;
    const Outcome stack = ProgramRunSupport::RunShellCommand(
        dir, ShellQuote(MAKE_SAMPLE_STACK) + " " + ShellQuote((dir / "cell.tif").string()) + " --size 32x32x8 --bits 8",
        "stack");
    ASSERT_EQ(stack.status, 0) << stack.err;
    const Outcome convert = RunLumivox(dir, {"convert", (dir / "cell.tif").string(), (dir / "projects").string()});
    ASSERT_EQ(convert.status, 0) << convert.err;
    const std::string project = (dir / "projects" / "cell").string();

    std::ofstream(dir / "cube.obj") << "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
                                       "f 1 3 2\nf 1 4 3\nf 5 6 7\nf 5 7 8\nf 1 2 6\nf 1 6 5\n"
                                       "f 2 3 7\nf 2 7 6\nf 3 4 8\nf 3 8 7\nf 4 1 5\nf 4 5 8\n";
    {
        // ngmesh: three vertices in eighths, one triangle.
        std::ofstream ng(dir / "tri.ng", std::ios::binary);
        const int32_t count = 3;
        const float positions[9] = {0, 0, 0, 8, 0, 0, 0, 8, 0};
        const int32_t corners[3] = {0, 1, 2};
        ng.write(reinterpret_cast<const char*>(&count), 4);
        ng.write(reinterpret_cast<const char*>(positions), sizeof(positions));
        ng.write(reinterpret_cast<const char*>(corners), sizeof(corners));
    }
    const Outcome import =
        RunLumivox(dir, {"mesh", "import", project, (dir / "cube.obj").string(), (dir / "tri.ng").string()});
    ASSERT_EQ(import.status, 0) << import.err;
    EXPECT_TRUE(Contains(import.err, "progress 100%")) << import.err;

    const Outcome info = RunLumivox(dir, {"info", project});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_TRUE(Contains(info.out, "Meshes       2\n")) << info.out;
    EXPECT_TRUE(Contains(info.out, "  cube.obj: 8 vertices, 12 triangles\n")) << info.out;
    EXPECT_TRUE(Contains(info.out, "  tri.ng: 3 vertices, 1 triangles\n")) << info.out;

    fs::create_directory(dir / "out");
    const Outcome exported = RunLumivox(dir, {"mesh", "export", project, "tri.ng", "--out", (dir / "out").string()});
    ASSERT_EQ(exported.status, 0) << exported.err;
    std::ifstream in(dir / "out" / "tri.obj");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "v 0.000000 0.000000 0.000000\nv 1.000000 0.000000 0.000000\nv 0.000000 1.000000 0.000000\n"
                    "f 1 2 3\n");

    // Wrong command lines, a missing mesh and a file that is not a mesh.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* message;
    } refused[] = {
        {{"mesh", "import", project}, 2, "at least one file"},
        {{"mesh", "export", project, "tri.ng"}, 2, "needs --out"},
        {{"mesh", "export", project, "nothing", "--out", (dir / "out").string()}, 1, "no mesh named \"nothing\""},
        {{"mesh", "import", project, (dir / "missing.obj").string()}, 1, "mesh file not found"},
        {{"mesh", "import", project, (dir / "cell.tif").string()}, 1, "not every mesh file was imported"},
    };
    for (const auto& c : refused) {
        const Outcome o = RunLumivox(dir, c.args);
        EXPECT_EQ(o.status, c.status) << c.message << "\n" << o.err;
        EXPECT_TRUE(Contains(o.err, c.message)) << c.message << "\n" << o.err;
    }
}
