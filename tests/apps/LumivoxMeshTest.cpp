// The lumivox mesh commands end to end: mesh files imported into a converted
// project, listed by info, drawn by render and exported again; an import
// stopped with Ctrl-C.
#include "FramingCamera.h"

#include "openfbx/FbxTestSupport.h"
#include "projectstore/DBAccessor.h"
#include "projectstore/ProjectIO.h"
#include "foundation/FileHandle.h"
#include "support/SanitizerBuild.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "ProgramRunSupport.h"

#ifdef LUMIVOX_TEST_STEP_FILES
#include "meshes/StepTestFixtures.h"
#endif

#include <glm/glm.hpp>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using LumivoxTest::ShellQuote;
using LumivoxTest::TempDir;
using ProgramRunSupport::Child;
using ProgramRunSupport::Contains;
using ProgramRunSupport::Outcome;
using ProgramRunSupport::Picture;
using ProgramRunSupport::ReadPNG;
using ProgramRunSupport::RunLumivox;
using ProgramRunSupport::RunProgram;
namespace fs = std::filesystem;

namespace {

// The OBJ text of an axis-aligned box: 8 vertices, 12 triangles wound
// outward.
std::string BoxObj(const glm::vec3& lo, const glm::vec3& hi)
{
    std::ostringstream text;
    for (int k = 0; k < 8; ++k)
        text << "v " << (k & 1 ? hi.x : lo.x) << " " << (k & 2 ? hi.y : lo.y) << " " << (k & 4 ? hi.z : lo.z) << "\n";
    text << "f 1 3 4\nf 1 4 2\nf 5 6 8\nf 5 8 7\nf 1 2 6\nf 1 6 5\n"
            "f 2 4 8\nf 2 8 6\nf 4 3 7\nf 4 7 8\nf 3 1 5\nf 3 5 7\n";
    return text.str();
}

// The same box as an ngmesh file: positions stored eight times larger.
void WriteBoxNg(const fs::path& path, const glm::vec3& lo, const glm::vec3& hi)
{
    std::ofstream ng(path, std::ios::binary);
    const int32_t count = 8;
    ng.write(reinterpret_cast<const char*>(&count), 4);
    for (int k = 0; k < 8; ++k) {
        const float p[3] = {8.0f * (k & 1 ? hi.x : lo.x), 8.0f * (k & 2 ? hi.y : lo.y), 8.0f * (k & 4 ? hi.z : lo.z)};
        ng.write(reinterpret_cast<const char*>(p), sizeof(p));
    }
    const int32_t corners[36] = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                 1, 3, 7, 1, 7, 5, 3, 2, 6, 3, 6, 7, 2, 0, 4, 2, 4, 6};
    ng.write(reinterpret_cast<const char*>(corners), sizeof(corners));
}

// What `assimp info` says of a file: joined vertices, faces and bounds;
// empty when the tool is not installed.
std::string AssimpInfo(const TempDir& dir, const fs::path& file)
{
    if (!fs::exists("/usr/bin/assimp"))
        return std::string();
    const Outcome o = ProgramRunSupport::RunShellCommand(dir, "/usr/bin/assimp info " + ShellQuote(file.string()), "assimp");
    EXPECT_EQ(o.status, 0) << o.err;
    return o.out;
}

} // namespace

// A material library the model names outside its own folder is not read;
// the mesh is imported without it, and the command says which file it
// skipped.
TEST(LumivoxMeshTest, AMaterialLibraryOutsideTheModelsFolderIsSkippedWithAWarning)
{
    TempDir dir;
    const std::string project = ProgramRunSupport::ConvertedSampleProject(dir, "32x32x8");
    ASSERT_FALSE(project.empty());
    fs::create_directory(dir / "model");
    std::ofstream(dir / "red.mtl") << "newmtl red\nKd 1 0 0\n";
    std::ofstream(dir / "model" / "tri.obj") << "mtllib ../red.mtl\nusemtl red\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    const Outcome import = RunLumivox(dir, {"mesh", "import", project, (dir / "model" / "tri.obj").string()});
    ASSERT_EQ(import.status, 0) << import.err;
    EXPECT_TRUE(Contains(import.err, "lumivox: warning: " + (dir / "model" / "tri.obj").string() +
                                         ": the material library \"../red.mtl\" is outside the model's folder and "
                                         "is skipped"))
        << import.err;
    const Outcome info = RunLumivox(dir, {"info", project});
    EXPECT_TRUE(Contains(info.out, "  tri.obj: 3 vertices, 1 triangles\n")) << info.out;
}

TEST(LumivoxMeshTest, ImportedMeshesAreListedAndExportedAgain)
{
    TempDir dir;
    const std::string project = ProgramRunSupport::ConvertedSampleProject(dir, "32x32x8");
    ASSERT_FALSE(project.empty());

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
    EXPECT_FALSE(Contains(import.err, "warning")) << import.err;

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
        {{"mesh", "import", project, (dir / "cell.tif").string()}, 1, "is not a mesh file type"},
    };
    for (const auto& c : refused) {
        const Outcome o = RunLumivox(dir, c.args);
        EXPECT_EQ(o.status, c.status) << c.message << "\n" << o.err;
        EXPECT_TRUE(Contains(o.err, c.message)) << c.message << "\n" << o.err;
    }
}

// Imports `files` of one of Debian's assimp-testmodels folders into a
// converted sample project and runs `info` on it; `installed` is false (and
// nothing runs) when a file is missing.
void ImportTestModels(const fs::path& models, const std::vector<std::string>& files, bool& installed,
                      Outcome& info)
{
    installed = std::all_of(files.begin(), files.end(),
                            [&models](const std::string& file) { return fs::is_regular_file(models / file); });
    if (!installed)
        return;
    TempDir dir;
    const std::string project = ProgramRunSupport::ConvertedSampleProject(dir, "32x32x8");
    ASSERT_FALSE(project.empty());
    std::vector<std::string> args = {"mesh", "import", project};
    for (const std::string& file : files)
        args.push_back((models / file).string());
    const Outcome import = RunLumivox(dir, args);
    ASSERT_EQ(import.status, 0) << import.err;
    info = RunLumivox(dir, {"info", project});
    ASSERT_EQ(info.status, 0) << info.err;
}

// A user's scenario: an OBJ, an ngmesh and a STEP file imported into a
// converted phantom in one command are listed with their counts, drawn in
// front of the volume where they lie, and exported as OBJ files that assimp
// reads with the same counts.
TEST(LumivoxMeshTest, RealFbxFilesImport)
{
    // FBX files of other exporters, where Debian's assimp-testmodels is
    // installed: binary with raw arrays, binary with deflated arrays and
    // textures outside the file, and text.
    bool installed = false;
    Outcome info;
    ImportTestModels("/usr/share/assimp/models/FBX", {"box.fbx", "spider.fbx", "cubes_with_names.fbx"}, installed,
                     info);
    if (HasFatalFailure())
        return;
    if (!installed)
        GTEST_SKIP() << "assimp-testmodels is not installed";
    // Every polygon is a fan of triangles with corners of their own.
    EXPECT_TRUE(Contains(info.out, "Meshes       3\n")) << info.out;
    EXPECT_TRUE(Contains(info.out, "  box.fbx: 36 vertices, 12 triangles\n")) << info.out;
    EXPECT_TRUE(Contains(info.out, "  spider.fbx: 4104 vertices, 1368 triangles\n")) << info.out;
    EXPECT_TRUE(Contains(info.out, "  cubes_with_names.fbx: 1260 vertices, 420 triangles\n")) << info.out;
}

// The OBJ models of other programs, where Debian's assimp-testmodels is
// installed: one vertex per distinct position and texture coordinate of
// each group, every polygon a fan of triangles.
TEST(LumivoxMeshTest, RealObjFilesImport)
{
    bool installed = false;
    Outcome info;
    ImportTestModels("/usr/share/assimp/models/OBJ",
                     {"box.obj", "cube_usemtl.obj", "cube_with_vertexcolors.obj", "spider.obj"}, installed, info);
    if (HasFatalFailure())
        return;
    if (!installed)
        GTEST_SKIP() << "assimp-testmodels is not installed";
    EXPECT_TRUE(Contains(info.out, "Meshes       4\n")) << info.out;
    EXPECT_TRUE(Contains(info.out, "  box.obj: 8 vertices, 12 triangles\n")) << info.out;
    EXPECT_TRUE(Contains(info.out, "  cube_usemtl.obj: 8 vertices, 12 triangles\n")) << info.out;
    EXPECT_TRUE(Contains(info.out, "  cube_with_vertexcolors.obj: 8 vertices, 12 triangles\n")) << info.out;
    EXPECT_TRUE(Contains(info.out, "  spider.obj: 922 vertices, 1368 triangles\n")) << info.out;
}

TEST(LumivoxMeshTest, ImportedObjNgAndStepMeshesAreListedDrawnAndExported)
{
    TempDir dir;
    const std::string project = ProgramRunSupport::ConvertedSampleProject(dir, "96x80x40");
    ASSERT_FALSE(project.empty());
    // Three flat boxes side by side in front of the volume (voxel units from
    // its corner; the front face is z = 0).
    const glm::vec3 lo[3] = {{6, 30, 0}, {38, 30, 0}, {70, 30, 0}};
    const glm::vec3 size(20, 20, 2);
    std::ofstream(dir / "cube.obj") << BoxObj(lo[0], lo[0] + size);
    WriteBoxNg(dir / "slab.ng", lo[1], lo[1] + size);
    std::vector<std::string> files{(dir / "cube.obj").string(), (dir / "slab.ng").string()};
#ifdef LUMIVOX_TEST_STEP_FILES
    using namespace StepTestFixtures;
    ASSERT_TRUE(Write((dir / "part.step").string(),
                      {Moved(Box(size.x, size.y, size.z), gp_Vec(lo[2].x, lo[2].y, lo[2].z))}));
    files.push_back((dir / "part.step").string());
#endif
    const size_t meshCount = files.size();

    const auto render = [&](const char* name) {
        const fs::path out = dir / name;
        const Outcome o = RunProgram(dir, LUMIVOX_CLI, {"render", project, "--out", out.string(), "--size", "320x180"});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_FALSE(Contains(o.err, "surface meshes had not arrived")) << o.err;
        return ReadPNG(out);
    };
    const Picture plain = render("plain.png");

    std::vector<std::string> args{"mesh", "import", project};
    args.insert(args.end(), files.begin(), files.end());
    const Outcome import = RunLumivox(dir, args);
    ASSERT_EQ(import.status, 0) << import.err;

    const Outcome info = RunLumivox(dir, {"info", project});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_TRUE(Contains(info.out, "Meshes       " + std::to_string(meshCount) + "\n")) << info.out;
    EXPECT_TRUE(Contains(info.out, "  cube.obj: 8 vertices, 12 triangles\n")) << info.out;
    EXPECT_TRUE(Contains(info.out, "  slab.ng: 8 vertices, 12 triangles\n")) << info.out;
#ifdef LUMIVOX_TEST_STEP_FILES
    // Every corner of a triangulated face is a vertex of its own.
    EXPECT_TRUE(Contains(info.out, "  part.step: 36 vertices, 12 triangles\n")) << info.out;
#endif

    // Each box changes the picture where it lies, in front of the volume.
    const Picture meshed = render("meshed.png");
    ASSERT_TRUE(plain.ok && meshed.ok);
    const glm::vec3 half(48.0f, 40.0f, 20.0f);
    const LumivoxCli::FramedView view = LumivoxCli::FrameBox(-half, half, glm::mat4(1.0f), glm::ivec2(320, 180));
    const auto pixel = [&](const glm::vec3& corner) {
        const glm::vec4 clip = view.projection * view.view * glm::vec4(corner - half, 1.0f);
        const glm::vec3 ndc = glm::vec3(clip) / clip.w;
        return glm::ivec2(int((ndc.x * 0.5f + 0.5f) * 320.0f), int((0.5f - ndc.y * 0.5f) * 180.0f));
    };
    // Its front face covers the volume in one flat shade: the box's middle
    // (a margin in from its edges) is of one colour that is not the
    // background's, where the picture without it showed the volume.
    for (size_t m = 0; m < meshCount; ++m) {
        SCOPED_TRACE(files[m]);
        const glm::ivec2 a = pixel(lo[m] + glm::vec3(4, 4, 0)), b = pixel(lo[m] + size - glm::vec3(4, 4, 0));
        const std::array<int, 3> shade = meshed.At((a.x + b.x) / 2, (a.y + b.y) / 2);
        EXPECT_GT(shade[0] + shade[1] + shade[2], 150);
        int inside = 0, flat = 0, changed = 0;
        const auto difference = [](const std::array<int, 3>& p, const std::array<int, 3>& q) {
            return std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]);
        };
        for (int y = std::min(a.y, b.y); y <= std::max(a.y, b.y); ++y)
            for (int x = std::min(a.x, b.x); x <= std::max(a.x, b.x); ++x) {
                ++inside;
                flat += difference(meshed.At(x, y), shade) <= 12 ? 1 : 0;
                changed += difference(meshed.At(x, y), plain.At(x, y)) > 30 ? 1 : 0;
            }
        ASSERT_GT(inside, 20);
        EXPECT_GT(flat, inside * 95 / 100) << flat << " of " << inside;
        EXPECT_GT(changed, inside / 2) << changed << " of " << inside;
    }
    // Nothing changes away from the boxes.
    const glm::ivec2 above = pixel(glm::vec3(48, 70, 0));
    EXPECT_EQ(meshed.At(above.x, above.y), plain.At(above.x, above.y));

    // Exported again, assimp reads the files with our counts and bounds.
    fs::create_directory(dir / "out");
    const Outcome exported = RunLumivox(dir, {"mesh", "export", project, "cube.obj", "slab.ng", "--out", (dir / "out").string()});
    ASSERT_EQ(exported.status, 0) << exported.err;
    for (const char* name : {"cube.obj", "slab.obj"})
        ASSERT_TRUE(fs::exists(dir / "out" / name));
    std::string assimp = AssimpInfo(dir, dir / "out" / "cube.obj");
    if (assimp.empty())
        GTEST_SKIP() << "assimp's command-line tool (assimp-utils) is not installed";
    EXPECT_TRUE(std::regex_search(assimp, std::regex(R"(Vertices:\s+8\n)"))) << assimp;
    EXPECT_TRUE(std::regex_search(assimp, std::regex(R"(Faces:\s+12\n)"))) << assimp;
    EXPECT_TRUE(Contains(assimp, "Minimum point      (6.000000 30.000000 0.000000)")) << assimp;
    EXPECT_TRUE(Contains(assimp, "Maximum point      (26.000000 50.000000 2.000000)")) << assimp;
#ifdef LUMIVOX_TEST_STEP_FILES
    const Outcome part = RunLumivox(dir, {"mesh", "export", project, "part.step", "--out", (dir / "out").string()});
    ASSERT_EQ(part.status, 0) << part.err;
    assimp = AssimpInfo(dir, dir / "out" / "part.obj");
    // 36 vertex lines, which assimp joins into the box's 8 corners.
    EXPECT_TRUE(std::regex_search(assimp, std::regex(R"(Vertices:\s+8\n)"))) << assimp;
    EXPECT_TRUE(std::regex_search(assimp, std::regex(R"(Faces:\s+12\n)"))) << assimp;
    EXPECT_TRUE(Contains(assimp, "Minimum point      (70.000000 30.000000 0.000000)")) << assimp;
    EXPECT_TRUE(Contains(assimp, "Maximum point      (90.000000 50.000000 2.000000)")) << assimp;
#endif
}

// Ctrl-C during a long import stops it after the file being read: the
// command exits with 130, and every mesh it stored is whole while the files
// after the stop are not stored at all.
TEST(LumivoxMeshTest, CtrlCStopsAnImportBetweenFilesAndLeavesOnlyWholeMeshes)
{
    TempDir dir;
    const std::string project = ProgramRunSupport::ConvertedSampleProject(dir, "32x32x8");
    ASSERT_FALSE(project.empty());
    // One sheet of 2 x 40 x 40 triangles, under many names.
    std::ostringstream sheet;
    for (int j = 0; j <= 40; ++j)
        for (int i = 0; i <= 40; ++i)
            sheet << "v " << i << " " << j << " " << ((i + j) % 3) << "\n";
    for (int j = 0; j < 40; ++j)
        for (int i = 0; i < 40; ++i) {
            const int a = j * 41 + i + 1, b = a + 1, c = a + 42, d = a + 41;
            sheet << "f " << a << " " << b << " " << c << "\nf " << a << " " << c << " " << d << "\n";
        }
    std::ofstream(dir / "sheet.obj") << sheet.str();
    constexpr int kFiles = 600;
    std::vector<std::string> args{LUMIVOX_CLI, "mesh", "import", project};
    fs::create_directory(dir / "many");
    for (int k = 0; k < kFiles; ++k) {
        const fs::path link = dir / "many" / ("s" + std::to_string(k) + ".obj");
        fs::create_symlink(dir / "sheet.obj", link);
        args.push_back(link.string());
    }

    Child child(dir.Path(), args);
    // The third file has begun.
    ASSERT_TRUE(child.WaitForErr(" of " + std::to_string(kFiles) + ")")) << child.Err();
    kill(child.Pid(), SIGINT);
    const Outcome o = child.Wait();
    EXPECT_EQ(o.status, 130) << o.err;
    EXPECT_TRUE(Contains(o.err, "interrupted; stopping after the current file")) << o.err;

    const Outcome info = RunLumivox(dir, {"info", project});
    ASSERT_EQ(info.status, 0) << info.err;
    std::smatch count;
    ASSERT_TRUE(std::regex_search(info.out, count, std::regex(R"(Meshes\s+(\d+)\n)"))) << info.out;
    const int stored = std::stoi(count[1]);
    // At least every file begun before the stop is stored, and the walk
    // ended well before the last file.
    int begun = 0;
    const std::string beforeStop = o.err.substr(0, o.err.find("interrupted; stopping"));
    const std::regex note(R"(\((\d+) of \d+\))");
    for (auto it = std::sregex_iterator(beforeStop.begin(), beforeStop.end(), note); it != std::sregex_iterator(); ++it)
        begun = std::stoi((*it)[1]);
    EXPECT_GE(begun, 1);
    EXPECT_GE(stored, begun);
    EXPECT_LT(stored, kFiles);
    // The first files, and only they, each whole.
    for (int k = 0; k < kFiles; ++k) {
        const std::string line = "  s" + std::to_string(k) + ".obj: 1681 vertices, 3200 triangles\n";
        EXPECT_EQ(Contains(info.out, line), k < stored) << k << "\n" << info.out;
        if (k >= stored + 2)
            break;
    }
    EXPECT_FALSE(Contains(info.out, "  s" + std::to_string(stored) + ".obj:")) << info.out;
}

namespace {

// Peak resident memory (KB), seconds and outcome of one run of the host.
struct MeasuredRun {
    Outcome outcome;
    long peakKB = 0;
    double seconds = 0.0;
    // User and system time: what the run cost, whatever else the machine
    // runs.
    double processorSeconds = 0.0;
};

MeasuredRun RunMeasured(const TempDir& dir, const std::vector<std::string>& args)
{
    std::vector<std::string> command = {LUMIVOX_CLI};
    command.insert(command.end(), args.begin(), args.end());
    const auto start = std::chrono::steady_clock::now();
    Child child(dir.Path(), command);
    MeasuredRun run;
    int status = 0;
    rusage usage{};
    wait4(child.Pid(), &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakKB = usage.ru_maxrss;
    run.processorSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    run.outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.outcome.err = child.Err();
    return run;
}

// The lines of standard error that are not progress: neither a progress
// line nor the name of the file being read ("part.step (1 of 2)"), which
// an import shows when a file takes a moment.
int ErrorLines(const std::string& err)
{
    static const std::regex item(R"(.* \(\d+ of \d+\))");
    std::istringstream lines(err);
    int count = 0;
    for (std::string line; std::getline(lines, line);)
        count += line.rfind("progress", 0) != 0 && !line.empty() && !std::regex_match(line, item);
    return count;
}

std::string Bytes(const FbxBytes::Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// One geometry of `points` and the first triangle, or of a deflated position
// array of `zeros` doubles when given.
std::string FbxGeometry(const std::vector<double>& points, uint32_t zeros = 0)
{
    FbxBytes::Node geometry = FbxTest::Object("Geometry", 11, "Geometry::g", "Mesh");
    geometry.children.push_back(
        FbxBytes::Node{"Vertices", {zeros ? FbxBytes::DeflatedZeros('d', zeros, 8) : FbxBytes::Doubles(points)}, {}});
    geometry.children.push_back(FbxBytes::Node{"PolygonVertexIndex", {FbxBytes::Ints({0, 1, ~2})}, {}});
    return Bytes(FbxTest::SceneFile({FbxTest::Object("Model", 10, "Model::m", "Mesh"), geometry},
                                    {FbxTest::Connection("OO", 11, 10)}));
}

std::string NgMeshWithZ(float z)
{
    const int32_t count = 3;
    const float positions[9] = {0, 0, 0, 8, 0, 0, 0, 8, z};
    const int32_t corners[3] = {0, 1, 2};
    std::string bytes(reinterpret_cast<const char*>(&count), 4);
    bytes.append(reinterpret_cast<const char*>(positions), sizeof(positions));
    bytes.append(reinterpret_cast<const char*>(corners), sizeof(corners));
    return bytes;
}

} // namespace

// Hostile mesh files through `mesh import`: each fails within seconds, in
// little memory, with one line naming the file and the cause, and the
// project stays as it was.
TEST(LumivoxMeshTest, HostileMeshFilesFailQuicklyNamingTheFileAndTheCause)
{
    TempDir dir;
    const std::string project = ProgramRunSupport::ConvertedSampleProject(dir, "32x32x8");
    ASSERT_FALSE(project.empty());
    const Outcome before = RunLumivox(dir, {"info", project});
    ASSERT_EQ(before.status, 0) << before.err;

    const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    const struct {
        const char* file;
        std::string bytes;
        const char* cause;
    } rows[] = {
        {"index-2e31.obj", triangle + "f 1 2 2147483648\n", "line 4: the face index 2147483648"},
        {"index-2e32+1.obj", triangle + "f 1 2 4294967297\n", "line 4: the face index 4294967297"},
        {"index-2e64+1.obj", triangle + "f 1 2 18446744073709551617\n", "does not fit in 64 bits"},
        {"nan.obj", "v 0 0 0\nv nan 0 0\nv 0 1 0\nf 1 2 3\n", "line 2: the vertex coordinate nan"},
        {"huge.obj", "v 0 0 0\nv 1e31 0 0\nv 0 1 0\nf 1 2 3\n", "line 2: the vertex coordinate 1e31"},
        {"nan.ng", NgMeshWithZ(std::numeric_limits<float>::quiet_NaN()), "vertex 2 (at byte 28)"},
        {"inf.fbx", FbxGeometry({0, 0, 0, 1, 0, 0, 0, 1, std::numeric_limits<double>::infinity()}),
         "vertex 2 of the geometry"},
        {"bomb-80m-doubles.fbx", FbxGeometry({}, 80000000u), "larger once inflated than one array may be"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        const fs::path file = dir / row.file;
        std::ofstream(file, std::ios::binary) << row.bytes;
        const MeasuredRun run = RunMeasured(dir, {"mesh", "import", project, file.string()});
        std::fprintf(stderr, "%s: exit %d, %.2f s (%.2f s of processor), peak %ld KB\n", row.file, run.outcome.status,
                     run.seconds, run.processorSeconds, run.peakKB);
        EXPECT_EQ(run.outcome.status, 1) << run.outcome.err;
        EXPECT_EQ(ErrorLines(run.outcome.err), 1) << run.outcome.err;
        EXPECT_TRUE(Contains(run.outcome.err, file.string())) << run.outcome.err;
        EXPECT_TRUE(Contains(run.outcome.err, row.cause)) << run.outcome.err;
        if (!LumivoxTest::kAddressSanitizer) {
            EXPECT_LT(run.processorSeconds, 5.0);
            EXPECT_LT(run.peakKB, 100 * 1024);
        }
    }
    const Outcome after = RunLumivox(dir, {"info", project});
    EXPECT_EQ(after.out, before.out);
}

#ifdef LUMIVOX_TEST_STEP_FILES
// A STEP file on which the reader crashes or quits (asked for through the
// environment, which test builds of the reader honour): `mesh import` ends
// within seconds, in little memory (the reader's included), with one line
// naming the file and the cause; the other file of the call is still
// imported, and the crashed file leaves no mesh behind.
TEST(LumivoxMeshTest, AStepReaderThatCrashesFailsTheImportNamingTheFileAndTheCause)
{
    TempDir dir;
    const std::string project = ProgramRunSupport::ConvertedSampleProject(dir, "32x32x8");
    ASSERT_FALSE(project.empty());
    const fs::path part = dir / "part.step";
    ASSERT_TRUE(StepTestFixtures::Write(part.string(), {StepTestFixtures::Box(4, 4, 2)}));
    std::ofstream(dir / "cube.obj") << BoxObj(glm::vec3(0), glm::vec3(8));
    const Outcome before = RunLumivox(dir, {"info", project});
    ASSERT_EQ(before.status, 0) << before.err;

    const struct {
        const char* fault;
        const char* cause;
    } rows[] = {
        {"crash", "the STEP reader crashed (signal 11)"},
        {"exit", "the STEP reader ended (exit status 3) without a whole answer"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fault);
        MeasuredRun run;
        {
            LumivoxTest::ScopedEnv fault("LUMIVOX_STEP_READER_FAULT", row.fault);
            run = RunMeasured(dir, {"mesh", "import", project, part.string()});
        }
        std::fprintf(stderr, "%s: exit %d, %.2f s, peak %ld KB\n", row.fault, run.outcome.status, run.seconds,
                     run.peakKB);
        EXPECT_EQ(run.outcome.status, 1) << run.outcome.err;
        EXPECT_EQ(ErrorLines(run.outcome.err), 1) << run.outcome.err;
        EXPECT_TRUE(Contains(run.outcome.err, part.string() + ": " + row.cause)) << run.outcome.err;
        if (!LumivoxTest::kAddressSanitizer) {
            EXPECT_LT(run.processorSeconds, 5.0);
            EXPECT_LT(run.peakKB, 100 * 1024);
        }
        const Outcome after = RunLumivox(dir, {"info", project});
        EXPECT_EQ(after.out, before.out);
    }

    const Outcome both = RunProgram(dir, LUMIVOX_CLI, {"mesh", "import", project, (dir / "cube.obj").string(), part.string()},
                                    {"LUMIVOX_STEP_READER_FAULT=crash"});
    EXPECT_EQ(both.status, 1) << both.err;
    EXPECT_EQ(ErrorLines(both.err), 1) << both.err;
    const Outcome info = RunLumivox(dir, {"info", project});
    EXPECT_TRUE(Contains(info.out, "cube.obj")) << info.out;
    EXPECT_FALSE(Contains(info.out, "part.step")) << info.out;
}
#endif

// A mesh record cut short: `info` names the mesh as damaged, and `mesh
// export` and `render` refuse it at once, naming it, without writing a file.
TEST(LumivoxMeshTest, ADamagedMeshRecordIsNamedAndRefusedAtOnce)
{
    TempDir dir;
    const std::string project = ProgramRunSupport::ConvertedSampleProject(dir, "32x32x8");
    ASSERT_FALSE(project.empty());
    std::ofstream(dir / "cube.obj") << BoxObj(glm::vec3(0.0f), glm::vec3(1.0f));
    std::ofstream(dir / "tri.obj") << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    const Outcome import =
        RunLumivox(dir, {"mesh", "import", project, (dir / "cube.obj").string(), (dir / "tri.obj").string()});
    ASSERT_EQ(import.status, 0) << import.err;
    {
        const LumivoxTest::ScopedEnv dataHomeEnv("XDG_DATA_HOME", (dir / "data-home").string());
        const LumivoxTest::ScopedEnv homeRootEnv("LUMIVOX_HOME_ROOT", (dir / "home").string());
        ProjectIO::Project opened = ProjectIO::OpenProject(SB::PathFromUtf8(project));
        ASSERT_EQ(opened.GetStatus(), ProjectIO::PS_VALID);
        ProjectIO::DBAccessor db = opened.GetDBAccessor();
        std::string key, bytes;
        ASSERT_TRUE(db.ExperimentKey("meshes::cube.obj", key));
        ASSERT_TRUE(db.GetRaw(key, bytes));
        ASSERT_TRUE(db.PutRaw(key, bytes.substr(0, 10)));
        opened.Close();
    }

    const Outcome info = RunLumivox(dir, {"info", project});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_TRUE(Contains(info.out, "  cube.obj: damaged: its stored record is damaged (10 bytes)\n")) << info.out;
    EXPECT_TRUE(Contains(info.out, "  tri.obj: 3 vertices, 1 triangles\n")) << info.out;

    fs::create_directory(dir / "out");
    const struct {
        std::vector<std::string> args;
        const char* cause;
    } refused[] = {
        {{"mesh", "export", project, "cube.obj", "--out", (dir / "out").string()},
         "the mesh \"cube.obj\" cannot be exported: its stored record is damaged (10 bytes)"},
        {{"render", project, "--out", (dir / "out" / "picture.png").string(), "--wait", "60"},
         "the mesh \"cube.obj\" cannot be drawn: its stored record is damaged (10 bytes)"},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.args[0]);
        const MeasuredRun run = RunMeasured(dir, row.args);
        std::fprintf(stderr, "%s: exit %d, %.2f s, peak %ld KB\n", row.args[0].c_str(), run.outcome.status,
                     run.seconds, run.peakKB);
        EXPECT_EQ(run.outcome.status, 1) << run.outcome.err;
        EXPECT_EQ(ErrorLines(run.outcome.err), 1) << run.outcome.err;
        EXPECT_TRUE(Contains(run.outcome.err, row.cause)) << run.outcome.err;
        EXPECT_TRUE(Contains(run.outcome.err, project)) << run.outcome.err;
        if (!LumivoxTest::kAddressSanitizer)
            EXPECT_LT(run.processorSeconds, 5.0);
        EXPECT_TRUE(fs::is_empty(dir / "out"));
    }
    // The whole mesh still exports.
    const Outcome exported = RunLumivox(dir, {"mesh", "export", project, "tri.obj", "--out", (dir / "out").string()});
    EXPECT_EQ(exported.status, 0) << exported.err;
    EXPECT_TRUE(fs::exists(dir / "out" / "tri.obj"));
}

// An export killed at any moment leaves under the file's name either the
// earlier export, whole, or the new one, whole: never a truncated file.
TEST(LumivoxMeshTest, AKilledExportNeverLeavesATruncatedFile)
{
    TempDir dir;
    const std::string project = ProgramRunSupport::ConvertedSampleProject(dir, "32x32x8");
    ASSERT_FALSE(project.empty());
    {
        constexpr int kSide = 400;
        std::ofstream grid(dir / "grid.obj");
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                grid << "v " << x << " " << y << " 0\n";
        for (int y = 0; y + 1 < kSide; ++y)
            for (int x = 0; x + 1 < kSide; ++x) {
                const int a = y * kSide + x + 1;
                grid << "f " << a << " " << a + 1 << " " << a + kSide << "\nf " << a + 1 << " " << a + kSide + 1
                     << " " << a + kSide << "\n";
            }
    }
    const Outcome import = RunLumivox(dir, {"mesh", "import", project, (dir / "grid.obj").string()});
    ASSERT_EQ(import.status, 0) << import.err;
    fs::create_directory(dir / "out");
    const fs::path target = dir / "out" / "grid.obj";
    const std::vector<std::string> exportArgs = {LUMIVOX_CLI, "mesh", "export", project, "grid.obj", "--out",
                                                 (dir / "out").string()};
    const auto start = std::chrono::steady_clock::now();
    const Outcome first = Child(dir.Path(), exportArgs).Wait();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string whole = LumivoxTest::ReadText(target);
    ASSERT_GT(whole.size(), 4u << 20);

    for (int kill = 0; kill < 10; ++kill) {
        SCOPED_TRACE(kill);
        Child child(dir.Path(), exportArgs);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds * (kill + 0.5) / 10.0));
        ::kill(child.Pid(), SIGKILL);
        child.Wait();
        EXPECT_TRUE(LumivoxTest::ReadText(target) == whole) << "a truncated or changed file under the final name";
    }
}
