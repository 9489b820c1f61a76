// `lumivox render`: the command's refusals (arguments, projects, outputs,
// OpenGL, data folder) run as the built program; the framing viewpoint as a
// function; the pictures of converted phantoms end to end.
#include "DisplayWindow.h"
#include "FramingCamera.h"

#include "meshes/MeshStorage.h"

#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"
#include "projectstore/ProjectIO.h"

#include "support/FakeDVIDServer.h"
#include "support/ImageCorrelation.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "ProgramRunSupport.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using LumivoxTest::ShellQuote;
using LumivoxTest::TempDir;
using ProgramRunSupport::Contains;
using ProgramRunSupport::Outcome;
using ProgramRunSupport::Picture;
using ProgramRunSupport::ReadPNG;
using ProgramRunSupport::RunProgram;
using ProgramRunSupport::RunPython;
using ProgramRunSupport::RunShellCommand;
using ProgramRunSupport::ShaderCacheSettings;
namespace fs = std::filesystem;

namespace {

// A converted phantom: the project folder.
fs::path ConvertPhantom(const TempDir& dir, const std::string& size)
{
    const Outcome made = RunProgram(dir, MAKE_SAMPLE_STACK, {(dir / "cell.tif").string(), "--size", size, "--bits", "8"});
    EXPECT_EQ(made.status, 0) << made.err;
    const Outcome converted = RunProgram(dir, LUMIVOX_CLI, {"convert", (dir / "cell.tif").string(), (dir / "projects").string()});
    EXPECT_EQ(converted.status, 0) << converted.err;
    return dir / "projects" / "cell";
}

// `lumivox view --library` under a virtual X server with an input script,
// taking a 640 x 480 picture after at most `frames` frames. Every xvfb-run
// here keeps its X authority file in the test's own folder: left to make
// and remove a folder of its own in /tmp, it now and then fails that
// removal and exits 5 whatever the program returned.
Outcome ViewLibrary(const TempDir& dir, const fs::path& library, const std::string& steps, const char* frames,
                    const fs::path& shot)
{
    const fs::path script = dir / "input";
    std::ofstream(script) << steps;
    return RunProgram(dir, "xvfb-run",
                      {"-a", "-f", (dir / "xauthority").string(), "-s", "-screen 0 1280x1024x24", LUMIVOX_CLI, "view", "--library", library.string(),
                       "--input", script.string(), "--frames", frames, "--screenshot", shot.string(), "--shot-size",
                       "640x480"});
}

// A run that took a picture part way with a "shot" step, split there:
// `before` ends with the step's own line, `after` holds what followed.
// False when the step left no line.
bool SplitAtShot(const Outcome& run, const fs::path& shot, Outcome& before, Outcome& after)
{
    const std::string line = "Shot (640x480) to " + shot.string() + "\n";
    const size_t at = run.out.find(line);
    if (at == std::string::npos)
        return false;
    before = after = run;
    before.out = run.out.substr(0, at + line.size());
    after.out = run.out.substr(at + line.size());
    return true;
}

// Pixels of two pictures of one size whose colours differ by more than 30
// (the sum over red, green and blue): more than a faint shade.
int ChangedPixels(const Picture& a, const Picture& b)
{
    int changed = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const std::array<int, 3> p = a.At(x, y);
            const std::array<int, 3> q = b.At(x, y);
            changed += std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 30 ? 1 : 0;
        }
    return changed;
}

// Expects a volume drawn into `picture` over the empty `scene`, within its
// first `rows` rows: a sizeable patch brighter than the scene, with a
// bright nucleus.
void ExpectVolumeOverScene(const Picture& picture, const Picture& scene, int rows)
{
    int brighter = 0, brightest = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const std::array<int, 3> a = picture.At(x, y);
            const std::array<int, 3> b = scene.At(x, y);
            const int gain = (a[0] + a[1] + a[2]) - (b[0] + b[1] + b[2]);
            brighter += gain > 60 ? 1 : 0;
            brightest = std::max(brightest, gain);
        }
    EXPECT_GT(brighter, 2000);
    EXPECT_GT(brightest, 200);
}

struct Refusal {
    std::vector<std::string> args;
    std::vector<std::string> environment;
    int status;
    const char* message;
};

// Each refusal is clear, exits with its status and writes no picture, nor a
// half-written one beside it.
void ExpectRefusals(const TempDir& dir, const std::string& out, const std::vector<Refusal>& rows)
{
    for (const Refusal& row : rows) {
        std::string shown;
        for (const std::string& a : row.environment)
            shown += a + " ";
        for (const std::string& a : row.args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        const Outcome o = RunProgram(dir, LUMIVOX_CLI, row.args, row.environment);
        EXPECT_EQ(o.status, row.status) << o.err;
        EXPECT_TRUE(Contains(o.err, "lumivox: ")) << o.err;
        EXPECT_TRUE(Contains(o.err, row.message)) << o.err;
        // A sentence, never the engine's assertion texts.
        EXPECT_FALSE(Contains(o.err, " - is false")) << o.err;
        EXPECT_EQ(o.out, "");
        EXPECT_FALSE(fs::exists(out));
    }
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        EXPECT_NE(entry.path().filename().string().rfind(".picture.png", 0), 0u) << entry.path();
}

// The refusals are two tests, of the arguments and of what the program is
// given, since every row starts the program.
TEST(LumivoxRenderTest, ArgumentRefusalsAreClearExitNonZeroAndWriteNothing)
{
    TempDir dir;
    const std::string project = ConvertPhantom(dir, "32x24x8").string();
    const std::string out = (dir / "picture.png").string();
    std::vector<Refusal> rows = {
        {{"render"}, {}, 2, "render needs exactly one project"},
        {{"render", project}, {}, 2, "render needs --out"},
        {{"render", project, project, "--out", out}, {}, 2, "render needs exactly one project"},
        {{"render", project, "--out"}, {}, 2, "--out needs a value"},
        {{"render", project, "--out", out, "--size"}, {}, 2, "--size needs a value"},
        {{"render", project, "--out", out, "--frames", "3"}, {}, 2, "unknown option --frames"},
        {{"render", project, "--out", out, "--wait", "-1"}, {}, 2, "--wait -1 is not"},
        {{"render", project, "--out", out, "--render"}, {}, 2, "--render needs a value"},
        {{"render", project, "--out", out, "--render", "-1"}, {}, 2, "--render -1 is not a render number"},
        {{"render", project, "--out", out, "--render", "1.5"}, {}, 2, "--render 1.5 is not a render number"},
        // The shipped schemes have four renders, 0 to 3.
        {{"render", project, "--out", out, "--render", "4"}, {}, 2, "--render 4 is out of range"},
        {{"render", project, "--out", out, "--render=999"}, {}, 2, "--render 999 is out of range"},
        {{"render", project, "--out", (dir / "picture.jpg").string()}, {}, 2, "does not end in \".png\""},
        {{"render", project, "--out", (dir / "picture").string()}, {}, 2, "does not end in \".png\""},
        // Windows are LOW:HIGH in the data's values, LOW below HIGH, for a
        // channel from 1 to 4.
        {{"render", project, "--out", out, "--window", "5:1"}, {}, 2, "--window 5:1 is not"},
        {{"render", project, "--out", out, "--window", "0:x"}, {}, 2, "--window 0:x is not"},
        {{"render", project, "--out", out, "--window", "5=0:1"}, {}, 2, "--window 5=0:1 is not"},
        {{"render", project, "--out", out, "--window=12"}, {}, 2, "--window 12 is not"},
        // Time points from 0, below the project's count; turns in degrees
        // up to a full turn either way.
        {{"render", project, "--out", out, "--frame", "-1"}, {}, 2, "--frame -1 is not a time point number"},
        {{"render", project, "--out", out, "--frame", "x"}, {}, 2, "--frame x is not a time point number"},
        {{"render", project, "--out", out, "--frame", "1"}, {}, 2, "--frame 1 is out of range: the project has 1 time point (0 to 0)"},
        {{"render", project, "--out", out, "--turn", "abc"}, {}, 2, "--turn abc is not a number of degrees"},
        {{"render", project, "--out", out, "--turn", "400"}, {}, 2, "--turn 400 is not a number of degrees"},
        {{"render", project, "--out", out, "--turn", "nan"}, {}, 2, "--turn nan is not a number of degrees"},
        // A DVID slice: a centre and a size in whole numbers, each side from
        // 1 to the setting's bound; the project must name a DVID source.
        {{"render", project, "--out", out, "--dvid-slice", "1,2:3,4"}, {}, 2, "--dvid-slice 1,2:3,4 is not X,Y,Z:W,H"},
        {{"render", project, "--out", out, "--dvid-slice", "1,2,3:0,4"}, {}, 2, "is not X,Y,Z:W,H"},
        {{"render", project, "--out", out, "--dvid-slice", "1,2,3:4,-1"}, {}, 2, "is not X,Y,Z:W,H"},
        {{"render", project, "--out", out, "--dvid-slice", "1,2,x:4,4"}, {}, 2, "is not X,Y,Z:W,H"},
        {{"render", project, "--out", out, "--dvid-slice", "1,2,3:4,4,"}, {}, 2, "is not X,Y,Z:W,H"},
        {{"render", project, "--out", out, "--dvid-slice", "1,2,3:100000,4"}, {}, 2,
         "larger than the setting dvidSliceMaxSide allows (4096)"},
        {{"render", project, "--out", out, "--dvid-slice", "1,2,3:4,4"}, {}, 1, "names no DVID source"},
    };
    for (const char* size : {"0x10", "10x0", "-5x5", "+5x5", "10", "10x", "x10", "10x10x3", "1e3x10", "16385x10",
                             "99999999999x1", " 10x10", "10x10 ", "10*10", ""})
        rows.push_back({{"render", project, "--out", out, "--size", size}, {}, 2, "is not WIDTHxHEIGHT"});
    ExpectRefusals(dir, out, rows);
}

TEST(LumivoxRenderTest, ProjectOutputAndOpenGLRefusalsAreClearExitNonZeroAndWriteNothing)
{
    TempDir dir;
    const std::string project = ConvertPhantom(dir, "32x24x8").string();
    const std::string out = (dir / "picture.png").string();
    std::ofstream(dir / "notes.txt") << "not a project";
    std::ofstream(dir / "fake.vxg") << "not a block file";
    fs::create_directory(dir / "empty");
    fs::create_directory(dir / "folder.png");
    // A block file cut short: a project by its magic, but without the
    // closing index, as an interrupted conversion leaves it.
    fs::create_directory(dir / "broken");
    const std::string blockFile = LumivoxTest::ReadText(fs::path(project) / "cell.vxg");
    ASSERT_GT(blockFile.size(), 200u);
    std::ofstream(dir / "broken" / "broken.vxg", std::ios::binary) << blockFile.substr(0, 200);

    const std::vector<Refusal> rows = {
        // Not a project.
        {{"render", (dir / "missing").string(), "--out", out}, {}, 1, "project not found"},
        {{"render", (dir / "empty").string(), "--out", out}, {}, 1, "is not a Lumivox project"},
        {{"render", (dir / "notes.txt").string(), "--out", out}, {}, 1, "is not a Lumivox project"},
        {{"render", (dir / "fake.vxg").string(), "--out", out}, {}, 1, "is not a Lumivox project"},
        {{"render", (dir / "broken").string(), "--out", out}, {}, 1,
         "conversion was interrupted; convert the source again with --force"},
        // Written whole and damaged since: named as damaged, with what is.
        {{"render", std::string(LUMIVOX_FUZZ_REGRESSIONS) + "/block_file/block-size-0x7e000002.vxg", "--out", out},
         {},
         1,
         "block-size-0x7e000002.vxg: the block file is damaged: its main header ("},
        // An output that cannot be written.
        {{"render", project, "--out", (dir / "none" / "p.png").string()}, {}, 1, "does not exist"},
        {{"render", project, "--out", (dir / "folder.png").string()}, {}, 1, "it is a folder"},
        {{"render", project, "--out", (dir / "notes.txt" / "p.png").string()}, {}, 1, "is not a folder"},
        // No usable OpenGL: no EGL vendor at all, and an OpenGL below 4.3.
        {{"render", project, "--out", out}, {"__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json"}, 1,
         "no usable OpenGL"},
        {{"render", project, "--out", out}, {"MESA_GL_VERSION_OVERRIDE=3.3"}, 1, "no OpenGL 4.3"},
        // No data folder where the installed layout is said to be.
        {{"render", project, "--out", out}, {"LUMIVOX_DATA_DIR=" + (dir / "nodata").string()}, 1,
         "the data folder was not found"},
    };
    ExpectRefusals(dir, out, rows);
}

// Where a world point lands, in normalised device coordinates.
glm::vec3 Project(const LumivoxCli::FramedView& view, const glm::vec3& world)
{
    const glm::vec4 clip = view.projection * view.view * glm::vec4(world, 1.0f);
    return glm::vec3(clip) / clip.w;
}

TEST(LumivoxRenderTest, TheDefaultViewFramesTheBoxUprightInThePicture)
{
    const glm::mat4 identity(1.0f);
    const glm::mat4 placed = glm::translate(identity, glm::vec3(0.3f, 1.2f, -4.0f)) *
                             glm::rotate(identity, 0.7f, glm::normalize(glm::vec3(1.0f, 2.0f, 0.5f))) *
                             glm::scale(identity, glm::vec3(0.01f, 0.01f, 0.03f));
    struct Row {
        const char* name;
        glm::vec3 min;
        glm::vec3 max;
        glm::mat4 model;
        glm::ivec2 size;
    };
    const Row rows[] = {
        {"unit cube, wide picture", glm::vec3(-1.0f), glm::vec3(1.0f), identity, {1280, 720}},
        {"flat slab", glm::vec3(-32.0f, -24.0f, -2.0f), glm::vec3(32.0f, 24.0f, 2.0f), identity, {640, 480}},
        {"deep column", glm::vec3(-1.0f, -1.0f, -40.0f), glm::vec3(1.0f, 1.0f, 40.0f), identity, {320, 320}},
        {"placed in the room", glm::vec3(-64.0f, -48.0f, -10.0f), glm::vec3(64.0f, 48.0f, 10.0f), placed, {1280, 720}},
        {"tall picture", glm::vec3(-5.0f, -1.0f, -1.0f), glm::vec3(5.0f, 1.0f, 1.0f), identity, {200, 900}},
        {"one pixel", glm::vec3(-1.0f), glm::vec3(1.0f), identity, {1, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const LumivoxCli::FramedView view = LumivoxCli::FrameBox(row.min, row.max, row.model, row.size);
        float reach = 0.0f;
        for (int i = 0; i < 8; ++i) {
            const glm::vec3 corner((i & 1) ? row.max.x : row.min.x, (i & 2) ? row.max.y : row.min.y,
                                   (i & 4) ? row.max.z : row.min.z);
            const glm::vec3 ndc = Project(view, glm::vec3(row.model * glm::vec4(corner, 1.0f)));
            EXPECT_LT(std::fabs(ndc.x), 1.0f) << i;
            EXPECT_LT(std::fabs(ndc.y), 1.0f) << i;
            EXPECT_LT(std::fabs(ndc.z), 1.0f) << i; // between the near and far planes
            reach = std::max({reach, std::fabs(ndc.x), std::fabs(ndc.y)});
        }
        // Framed, not lost in the distance.
        EXPECT_GT(reach, 0.6f);

        const glm::vec3 centre = (row.min + row.max) * 0.5f;
        const auto toWorld = [&](const glm::vec3& p) { return glm::vec3(row.model * glm::vec4(p, 1.0f)); };
        const glm::vec3 middle = Project(view, toWorld(centre));
        EXPECT_NEAR(middle.x, 0.0f, 1e-4f);
        EXPECT_NEAR(middle.y, 0.0f, 1e-4f);
        // The data's x runs to the right, its y down the picture, its first
        // slices nearest.
        const glm::vec3 step = (row.max - row.min) * 0.25f;
        EXPECT_GT(Project(view, toWorld(centre + glm::vec3(step.x, 0, 0))).x, middle.x + 1e-3f);
        EXPECT_LT(Project(view, toWorld(centre + glm::vec3(0, step.y, 0))).y, middle.y - 1e-3f);
        EXPECT_LT(glm::distance(view.eye, toWorld(centre - glm::vec3(0, 0, step.z))),
                  glm::distance(view.eye, toWorld(centre + glm::vec3(0, 0, step.z))));

        // Pixels per radian of the vertical field of view.
        EXPECT_NEAR(view.projectionScale, float(row.size.y) / glm::radians(view.verticalFovDegrees),
                    1e-3f * view.projectionScale);
        const SB::Camera camera = LumivoxCli::MakeCamera(view);
        EXPECT_EQ(camera.GetProjectionScale(), view.projectionScale);
        EXPECT_EQ(*camera.GetViewMatrix(), view.view);
    }
}

// A turned viewpoint still frames the whole box about its centre; turned by
// 90 degrees the eye stands on the data's +x side, by 180 behind its last
// slices.
TEST(LumivoxRenderTest, ATurnedViewOrbitsTheBoxAboutThePicturesVerticalAxis)
{
    const glm::vec3 min(-32.0f, -8.0f, -4.0f), max(32.0f, 8.0f, 4.0f);
    const glm::mat4 model = glm::rotate(glm::mat4(1.0f), 0.4f, glm::vec3(0.0f, 1.0f, 0.0f));
    const auto toWorld = [&](const glm::vec3& p) { return glm::vec3(model * glm::vec4(p, 1.0f)); };
    const LumivoxCli::FramedView front = LumivoxCli::FrameBox(min, max, model, {640, 480});
    for (const float degrees : {90.0f, -45.0f, 180.0f}) {
        SCOPED_TRACE(degrees);
        const LumivoxCli::FramedView view = LumivoxCli::FrameBox(min, max, model, {640, 480}, degrees);
        for (int i = 0; i < 8; ++i) {
            const glm::vec3 corner((i & 1) ? max.x : min.x, (i & 2) ? max.y : min.y, (i & 4) ? max.z : min.z);
            const glm::vec3 ndc = Project(view, toWorld(corner));
            EXPECT_LT(std::fabs(ndc.x), 1.0f) << i;
            EXPECT_LT(std::fabs(ndc.y), 1.0f) << i;
            EXPECT_LT(std::fabs(ndc.z), 1.0f) << i;
        }
        EXPECT_NEAR(Project(view, toWorld(glm::vec3(0.0f))).x, 0.0f, 1e-4f);
        // The turn is about the picture's vertical axis: up stays up.
        EXPECT_NEAR(glm::distance(view.up, front.up), 0.0f, 1e-5f);
        EXPECT_NEAR(glm::dot(view.direction, front.direction), std::cos(glm::radians(degrees)), 1e-5f);
    }
    const glm::vec3 xAxis = glm::vec3(model * glm::vec4(1.0f, 0.0f, 0.0f, 0.0f));
    const glm::vec3 zAxis = glm::vec3(model * glm::vec4(0.0f, 0.0f, 1.0f, 0.0f));
    EXPECT_GT(glm::dot(LumivoxCli::FrameBox(min, max, model, {640, 480}, 90.0f).eye - toWorld(glm::vec3(0.0f)), xAxis), 0.0f);
    EXPECT_GT(glm::dot(LumivoxCli::FrameBox(min, max, model, {640, 480}, 180.0f).eye - toWorld(glm::vec3(0.0f)), zAxis), 0.0f);
}

// Every run of `lumivox render` links each program of the shipped scheme
// file under the software renderer, about 6 s on two cores even with Mesa's
// cache: a test of n pictures takes about 6n s. Two pictures here.
TEST(LumivoxRenderTest, DrawsAConvertedPhantomWithTheVolumeInTheCentre)
{
    TempDir dir;
    const fs::path project = ConvertPhantom(dir, "96x80x40");
    const fs::path out = dir / "cell.png";

    const Outcome o = RunProgram(dir, LUMIVOX_CLI, {"render", project.string(), "--out", out.string(), "--size", "320x180"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_FALSE(Contains(o.err, "incomplete")) << o.err;
    EXPECT_TRUE(Contains(o.out, "Rendered ")) << o.out;
    const Picture picture = ReadPNG(out);
    ASSERT_TRUE(picture.ok);
    ASSERT_EQ(picture.width, 320);
    ASSERT_EQ(picture.height, 180);

    // The corners lie outside the framed box: background.
    for (const auto& corner : {std::array<int, 2>{1, 1}, {318, 1}, {1, 178}, {318, 178}}) {
        const std::array<int, 3> rgb = picture.At(corner[0], corner[1]);
        EXPECT_LT(rgb[0] + rgb[1] + rgb[2], 30) << corner[0] << "," << corner[1];
    }
    // The phantom's nucleus sits near the middle of the volume.
    int brightest = 0;
    for (int y = 70; y < 110; ++y)
        for (int x = 130; x < 190; ++x) {
            const std::array<int, 3> rgb = picture.At(x, y);
            brightest = std::max(brightest, rgb[0] + rgb[1] + rgb[2]);
        }
    EXPECT_GT(brightest, 150);
    // Structure, not a white box: across the framed volume few pixels are
    // saturated and the brightness spreads widely.
    int saturated = 0, darkest = 765, inside = 0;
    for (int y = 40; y < 140; ++y)
        for (int x = 110; x < 210; ++x) {
            const std::array<int, 3> rgb = picture.At(x, y);
            const int sum = rgb[0] + rgb[1] + rgb[2];
            saturated += sum > 720 ? 1 : 0;
            darkest = std::min(darkest, sum);
            ++inside;
        }
    EXPECT_LT(saturated, inside / 20);
    EXPECT_GT(brightest - darkest, 150);

    // The default size, and a wait of nothing: one frame, written anyway.
    const fs::path quick = dir / "quick.png";
    const Outcome first = RunProgram(dir, LUMIVOX_CLI, {"render", project.string(), "--out", quick.string(), "--wait", "0"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(Contains(first.err, "warning: the view is incomplete"), Contains(first.out, "incomplete")) << first.err;
    const Picture defaultSize = ReadPNG(quick);
    ASSERT_TRUE(defaultSize.ok);
    EXPECT_EQ(defaultSize.width, 1280);
    EXPECT_EQ(defaultSize.height, 720);
}

// Each frame draws its blocks' ray noise from the same sequence, so the
// picture does not depend on how many frames the block reads took: runs
// of one view write the same bytes.
TEST(LumivoxRenderTest, RunsOfOneViewWriteTheSamePicture)
{
    TempDir dir;
    const fs::path project = ConvertPhantom(dir, "96x80x40");
    std::vector<std::string> pictures;
    for (const char* name : {"first.png", "second.png", "third.png"}) {
        const fs::path out = dir / name;
        const Outcome o = RunProgram(dir, LUMIVOX_CLI, {"render", project.string(), "--out", out.string(), "--size", "320x180"});
        ASSERT_EQ(o.status, 0) << o.err;
        pictures.push_back(LumivoxTest::ReadText(out));
    }
    ASSERT_FALSE(pictures[0].empty());
    EXPECT_TRUE(pictures[0] == pictures[1] && pictures[1] == pictures[2]) << "the runs wrote different pictures";
}

// --render picks the render by its index: the iso-surface and maximum
// intensity draw the same phantom, each differently from the default.
// Three pictures, three runs of about 6 s each on two cores (see above).
TEST(LumivoxRenderTest, RenderOptionChoosesTheRender)
{
    TempDir dir;
    const fs::path project = ConvertPhantom(dir, "96x80x40");
    std::vector<Picture> pictures;
    for (const char* render : {"0", "1", "2"}) {
        SCOPED_TRACE(render);
        const fs::path out = dir / (std::string("render") + render + ".png");
        const Outcome o = RunProgram(dir, LUMIVOX_CLI, {"render", project.string(), "--out", out.string(), "--size",
                                                        "160x90", "--render", render});
        ASSERT_EQ(o.status, 0) << o.err;
        pictures.push_back(ReadPNG(out));
        ASSERT_TRUE(pictures.back().ok);
        const std::array<int, 3> corner = pictures.back().At(1, 1);
        EXPECT_LT(corner[0] + corner[1] + corner[2], 30);
    }
    const auto centre = [](const Picture& p) {
        const std::array<int, 3> rgb = p.At(80, 45);
        return rgb[0] + rgb[1] + rgb[2];
    };
    EXPECT_NE(pictures[0].rgb, pictures[1].rgb);
    EXPECT_NE(pictures[0].rgb, pictures[2].rgb);
    EXPECT_NE(pictures[1].rgb, pictures[2].rgb);
    // Where the volume is, the brightest sample and a lit surface show.
    EXPECT_GT(centre(pictures[1]), 150);
    EXPECT_GT(centre(pictures[2]), 150);
}

// Channel 0 of a two-channel volume is drawn red and channel 1 green: a box
// of each, side by side, shows in its own colour where the framing puts it.
TEST(LumivoxRenderTest, TwoChannelsShowInRedAndGreen)
{
    TempDir dir;
    const fs::path tiff = dir / "two.tif";
    const std::string script = "import numpy, tifffile\n"
                               "d = numpy.zeros((16, 2, 48, 64), dtype=numpy.uint8)\n"
                               "d[:, 0, 12:36, 6:26] = 200\n"
                               "d[:, 1, 12:36, 38:58] = 200\n"
                               "tifffile.imwrite('" + tiff.string() + "', d, imagej=True, metadata={'axes': 'ZCYX'})\n";
    ASSERT_TRUE(RunPython(dir, script)) << "needs python3-numpy and python3-tifffile";
    const Outcome converted = RunProgram(dir, LUMIVOX_CLI, {"convert", tiff.string(), (dir / "projects").string()});
    ASSERT_EQ(converted.status, 0) << converted.err;

    const fs::path out = dir / "two.png";
    const glm::ivec2 size(320, 180);
    const Outcome o = RunProgram(dir, LUMIVOX_CLI,
                                 {"render", (dir / "projects" / "two").string(), "--out", out.string(), "--size", "320x180"});
    ASSERT_EQ(o.status, 0) << o.err;
    const Picture picture = ReadPNG(out);
    ASSERT_TRUE(picture.ok);

    // Where a point of the volume (voxels from its centre) lands, in pixels
    // from the top left: the framing does not depend on the placement's
    // scale and position.
    const LumivoxCli::FramedView view =
        LumivoxCli::FrameBox(glm::vec3(-32.0f, -24.0f, -8.0f), glm::vec3(32.0f, 24.0f, 8.0f), glm::mat4(1.0f), size);
    const auto pixel = [&](const glm::vec3& p) {
        const glm::vec3 ndc = Project(view, p);
        return std::array<int, 3>(picture.At(int((ndc.x * 0.5f + 0.5f) * float(size.x)),
                                             int((0.5f - ndc.y * 0.5f) * float(size.y))));
    };
    const std::array<int, 3> left = pixel(glm::vec3(-16.0f, 0.0f, 0.0f));
    const std::array<int, 3> right = pixel(glm::vec3(16.0f, 0.0f, 0.0f));
    const std::array<int, 3> between = pixel(glm::vec3(0.0f, 0.0f, 0.0f));
    EXPECT_GT(left[0], 120);
    EXPECT_LT(left[1] + left[2], 40);
    EXPECT_GT(right[1], 120);
    EXPECT_LT(right[0] + right[2], 40);
    EXPECT_LT(between[0] + between[1] + between[2], 30);
}

} // namespace

namespace {

// The brightest value of one colour component (3 for the sum's largest
// component) over a box of the picture.
// Runs render of the project at 96 x 64 with the extra arguments; `picture`
// receives what it wrote.
Outcome RenderSmall(const TempDir& dir, const fs::path& project, const std::vector<std::string>& extra, Picture& picture)
{
    const fs::path out = dir / "picture.png";
    std::vector<std::string> args{"render", project.string(), "--out", out.string(), "--size", "96x64"};
    args.insert(args.end(), extra.begin(), extra.end());
    const Outcome o = RunProgram(dir, LUMIVOX_CLI, args);
    picture = ReadPNG(out);
    return o;
}

int Brightest(const Picture& picture, int component, int x0, int y0, int x1, int y1)
{
    int brightest = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const std::array<int, 3> rgb = picture.At(x, y);
            const int value = component < 3 ? rgb[size_t(component)] : std::max({rgb[0], rgb[1], rgb[2]});
            brightest = std::max(brightest, value);
        }
    return brightest;
}

} // namespace

// 12-bit data in 16-bit samples, floats far above 1 and 32-bit integers are
// drawn through the automatic window of their data: the bright structure
// reaches most of full scale and the background stays dark. --window sets
// the window in the source's values, for all channels or for one.
TEST(LumivoxRenderTest, PicturesShowTheDataWhateverItsTypeAndRange)
{
    TempDir dir;
    // A ball (channel 0) and, in the float stack, a box (channel 1) on a
    // dark background with a little noise.
    const std::string script =
        "import numpy, tifffile\n"
        "z, y, x = numpy.mgrid[0:12, 0:32, 0:48]\n"
        "ball = (x - 14) ** 2 + (y - 16) ** 2 + ((z - 6) * 2) ** 2 < 64\n"
        "box = (x >= 30) & (x < 42) & (y >= 10) & (y < 22) & (z >= 3) & (z < 9)\n"
        "noise = numpy.random.RandomState(7).randint(0, 40, ball.shape)\n"
        "tifffile.imwrite('" + (dir / "twelve.tif").string() + "', (noise + ball * 3000).astype(numpy.uint16))\n"
        "tifffile.imwrite('" + (dir / "wide.tif").string() + "', (ball * 70000).astype(numpy.uint32))\n"
        "tifffile.imwrite('" + (dir / "signed.tif").string() + "', (noise + ball * 3000).astype(numpy.int16))\n"
        "f = numpy.stack([ball * 1000.0 + noise * 0.1, box * 600.0], axis=1).astype(numpy.float32)\n"
        "tifffile.imwrite('" + (dir / "float.tif").string() + "', f, imagej=True, metadata={'axes': 'ZCYX'})\n";
    ASSERT_TRUE(RunPython(dir, script)) << "needs python3-numpy and python3-tifffile";

    struct Row {
        const char* name;
        std::vector<std::string> extra;
        // Brightest red (or grey) over the ball, green over the box (-1: no
        // box) at least / at most.
        int ballAtLeast, ballAtMost, boxAtLeast, boxAtMost;
    };
    const Row rows[] = {
        {"twelve", {}, 153, 255, -1, -1},
        // The whole 16-bit range: the ball's 3000 is nearly black.
        {"twelve", {"--window", "0:65535"}, 0, 60, -1, -1},
        {"wide", {}, 153, 255, -1, -1},
        // Signed samples are stored shifted by 32768; the window is in the
        // source's values, so the ball's 3000 is half way up, not white.
        {"signed", {"--window", "-100:6000"}, 60, 200, -1, -1},
        {"float", {}, 153, 255, 153, 255},
        // Channel 2's window far above its values: the box goes dark, the
        // ball stays.
        {"float", {"--window", "2=2000:90000"}, 153, 255, 0, 30},
    };
    for (const Row& row : rows) {
        std::string shown = row.name;
        for (const std::string& a : row.extra)
            shown += " " + a;
        SCOPED_TRACE(shown);
        const fs::path project = dir / "projects" / row.name;
        if (!fs::exists(project)) {
            const std::string stack = (dir / (std::string(row.name) + ".tif")).string();
            const Outcome converted = RunProgram(dir, LUMIVOX_CLI, {"convert", stack, (dir / "projects").string()});
            ASSERT_EQ(converted.status, 0) << converted.err;
        }
        Picture picture;
        const Outcome o = RenderSmall(dir, project, row.extra, picture);
        ASSERT_EQ(o.status, 0) << o.err;
        ASSERT_TRUE(picture.ok);
        // The volume is framed in the middle; the ball lies in its left
        // half, the box in its right half.
        const int ball = Brightest(picture, row.boxAtLeast < 0 ? 3 : 0, 20, 16, 48, 48);
        EXPECT_GE(ball, row.ballAtLeast);
        EXPECT_LE(ball, row.ballAtMost);
        if (row.boxAtLeast >= 0) {
            const int box = Brightest(picture, 1, 52, 16, 80, 48);
            EXPECT_GE(box, row.boxAtLeast);
            EXPECT_LE(box, row.boxAtMost);
        }
        // Background: the corners, outside the volume, and the volume's
        // empty top rows.
        EXPECT_LE(Brightest(picture, 3, 0, 0, 8, 8), 30);
        EXPECT_LE(Brightest(picture, 3, 88, 56, 96, 64), 30);
    }
}

// Windows given by hand are in the source's values: the project's mapping
// (source = stored x scale + offset) takes them to the stored values the
// drawing windows, for the channels they name.
TEST(LumivoxRenderTest, WindowsGivenByHandAreInTheSourcesValues)
{
    struct Row {
        const char* name;
        double scale, offset;
        LumivoxCli::WindowOption given;
        int channel; // a channel the window reaches
        double low, high;
    };
    const Row rows[] = {
        {"no mapping", 1.0, 0.0, {-1, 10.0, 200.0}, 2, 10.0, 200.0},
        {"CT stored as HU + 1024", 1.0, -1024.0, {-1, -1000.0, 1000.0}, 0, 24.0, 2024.0},
        {"signed CT", 1.0, -33792.0, {0, -1000.0, 1000.0}, 0, 32792.0, 34792.0},
        {"scaled", 0.25, -100.0, {1, -50.0, 150.0}, 1, 200.0, 1000.0},
        {"negative slope", -2.0, 100.0, {-1, 0.0, 60.0}, 3, 20.0, 50.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DataWindows windows;
        windows.channels = 4;
        windows.low = glm::dvec4(1.0, 2.0, 3.0, 4.0);
        windows.high = glm::dvec4(11.0, 12.0, 13.0, 14.0);
        LumivoxCli::OverrideWindows(windows, {row.given}, row.scale, row.offset);
        EXPECT_DOUBLE_EQ(windows.low[row.channel], row.low);
        EXPECT_DOUBLE_EQ(windows.high[row.channel], row.high);
        for (int c = 0; c < 4; ++c)
            if (row.given.channel >= 0 && c != row.given.channel) {
                EXPECT_EQ(windows.low[c], 1.0 + c) << c;
                EXPECT_EQ(windows.high[c], 11.0 + c) << c;
            }
    }
}

// --frame draws the time point it names and --turn the volume from its
// side: a ball on the left in time point 0 and on the right in time point 1;
// seen from behind, time point 0's ball is on the right.
TEST(LumivoxRenderTest, FrameAndTurnChooseTheTimePointAndTheSide)
{
    TempDir dir;
    const std::string script =
        "import numpy, tifffile\n"
        "z, y, x = numpy.mgrid[0:12, 0:32, 0:48]\n"
        "for t, cx in enumerate((10, 38)):\n"
        "    ball = (x - cx) ** 2 + (y - 16) ** 2 + ((z - 6) * 2) ** 2 < 49\n"
        "    tifffile.imwrite('" + (dir / "t").string() + "%d.tif' % t, (ball * 200).astype(numpy.uint8))\n";
    ASSERT_TRUE(RunPython(dir, script)) << "needs python3-numpy and python3-tifffile";
    const fs::path project = dir / "projects" / "moving";
    const Outcome converted = RunProgram(dir, LUMIVOX_CLI, {"convert", (dir / "t0.tif").string(), (dir / "t1.tif").string(),
                                                            (dir / "projects").string(), "--name", "moving", "--time-series"});
    ASSERT_EQ(converted.status, 0) << converted.err;
    struct Row {
        std::vector<std::string> extra;
        bool ballOnTheLeft;
    };
    const Row rows[] = {{{}, true}, {{"--frame", "1"}, false}, {{"--turn", "180"}, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.extra.empty() ? "default" : row.extra[0]);
        Picture picture;
        const Outcome o = RenderSmall(dir, project, row.extra, picture);
        ASSERT_EQ(o.status, 0) << o.err;
        ASSERT_TRUE(picture.ok);
        const int left = Brightest(picture, 3, 0, 0, 40, 64), right = Brightest(picture, 3, 56, 0, 96, 64);
        EXPECT_GT(row.ballOnTheLeft ? left : right, 100);
        EXPECT_LT(row.ballOnTheLeft ? right : left, 30);
    }
}

namespace {

// Each file under `folder` with its bytes and modification time.
std::map<std::string, std::pair<std::string, fs::file_time_type>> Snapshot(const fs::path& folder)
{
    std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[entry.path().string()] = {LumivoxTest::ReadText(entry.path()), entry.last_write_time()};
    return files;
}

// Whether this process may mount a read-only view in a mount namespace of
// its own (root, or a user namespace); tests run as root cannot otherwise
// see a folder they may not write.
bool CanMountReadOnly(const TempDir& dir)
{
    fs::create_directories(dir / "probe");
    const std::string probe = ShellQuote((dir / "probe").string());
    return std::system(("unshare -m --propagation private sh -c 'mount --bind " + probe + " " + probe +
                        " && mount -o remount,ro,bind " + probe + " " + probe + "' > /dev/null 2>&1")
                           .c_str()) == 0;
}

} // namespace

// A project in a folder named with accents, CJK characters and spaces is
// converted, described and drawn; describing and drawing change nothing in
// it, and work where the folder is read-only (when the test may mount one).
TEST(LumivoxRenderTest, AnyPathAndReadOnlyProjects)
{
    TempDir dir;
    const fs::path place = dir / "Données d'été 数据 test";
    fs::create_directories(place);
    const Outcome made =
        RunProgram(dir, MAKE_SAMPLE_STACK, {(place / "cellule.tif").string(), "--size", "48x40x12", "--bits", "8"});
    ASSERT_EQ(made.status, 0) << made.err;
    const fs::path projects = place / "projets à voir";
    const Outcome converted =
        RunProgram(dir, LUMIVOX_CLI, {"convert", (place / "cellule.tif").string(), projects.string()});
    ASSERT_EQ(converted.status, 0) << converted.err;
    const fs::path project = projects / "cellule";
    const auto before = Snapshot(projects);
    ASSERT_FALSE(before.empty());

    const Outcome info = RunProgram(dir, LUMIVOX_CLI, {"info", project.string()});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_TRUE(Contains(info.out, "Size         48 x 40 x 12 voxels")) << info.out;

    const fs::path picture = place / "image.png";
    std::vector<std::string> render{"render", project.string(), "--out", picture.string(), "--size", "96x64"};
    Outcome drawn;
    if (CanMountReadOnly(dir)) {
        // The projects' folder is read-only in the commands' view.
        const std::string folder = ShellQuote(projects.string());
        std::string script = "set -e\nmount --bind " + folder + " " + folder + "\nmount -o remount,ro,bind " + folder +
                             " " + folder + "\nif touch " + ShellQuote((projects / "written").string()) +
                             " 2> /dev/null; then exit 90; fi\nexport LUMIVOX_HOME_ROOT=" +
                             ShellQuote((dir / "home").string()) + " XDG_DATA_HOME=" +
                             ShellQuote((dir / "data-home").string()) + " XDG_CONFIG_HOME=" +
                             ShellQuote((dir / "data-home").string()) +
                             " LIBGL_ALWAYS_SOFTWARE=1 " + ShaderCacheSettings() + "\n";
        for (const std::vector<std::string>& args : {std::vector<std::string>{"info", project.string()}, render}) {
            script += ShellQuote(LUMIVOX_CLI);
            for (const std::string& a : args)
                script += " " + ShellQuote(a);
            script += "\n";
        }
        std::ofstream(dir / "read-only.sh") << script;
        const std::string run = "unshare -m --propagation private sh " + ShellQuote((dir / "read-only.sh").string()) +
                                " > " + ShellQuote((dir / "ro-out").string()) + " 2> " + ShellQuote((dir / "ro-err").string());
        const int status = std::system(run.c_str());
        drawn.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        drawn.out = LumivoxTest::ReadText(dir / "ro-out");
        drawn.err = LumivoxTest::ReadText(dir / "ro-err");
        EXPECT_TRUE(Contains(drawn.out, "Size         48 x 40 x 12 voxels")) << drawn.out;
    } else {
        drawn = RunProgram(dir, LUMIVOX_CLI, render);
    }
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_TRUE(Contains(drawn.out, "Rendered ")) << drawn.out;
    const Picture shown = ReadPNG(picture);
    ASSERT_TRUE(shown.ok);
    int brightest = 0;
    for (int y = 16; y < 48; ++y)
        for (int x = 24; x < 72; ++x)
            brightest = std::max(brightest, shown.At(x, y)[0]);
    EXPECT_GT(brightest, 100);

    // Not a byte nor a modification time changed.
    const auto after = Snapshot(projects);
    EXPECT_EQ(after.size(), before.size());
    for (const auto& [path, file] : before) {
        SCOPED_TRACE(path);
        ASSERT_EQ(after.count(path), 1u);
        EXPECT_TRUE(after.at(path).first == file.first);
        EXPECT_TRUE(after.at(path).second == file.second);
    }
}

// `lumivox view --screenshot` opens each project with a picture of its data,
// framed whole in the middle, without a click: 12-bit data in 16-bit
// samples and floats with a few bright voxels through the automatic window,
// a time series that plays, and a project on a read-only folder (where the
// test may mount one). Each run ends well within a minute.
TEST(LumivoxRenderTest, ViewShowsEveryProjectAtOnceAndItsScreenshotEnds)
{
    if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs xvfb-run";
    TempDir dir;
    const std::string script =
        "import numpy, tifffile\n"
        "z, y, x = numpy.mgrid[0:12, 0:32, 0:48]\n"
        "ball = (x - 24) ** 2 + (y - 16) ** 2 + ((z - 6) * 2) ** 2 < 100\n"
        "noise = numpy.random.RandomState(7).randint(0, 40, ball.shape)\n"
        "tifffile.imwrite('" + (dir / "twelve.tif").string() + "', (noise + ball * 3000).astype(numpy.uint16))\n"
        "f = (ball * 1000.0 + noise * 0.1).astype(numpy.float32)\n"
        "f[0, 0, :3] = 1e6\n"
        "tifffile.imwrite('" + (dir / "float.tif").string() + "', f)\n"
        // Frames large enough that none loads in one update.
        "z, y, x = numpy.mgrid[0:48, 0:160, 0:160]\n"
        "ball = (x - 80) ** 2 + (y - 80) ** 2 + (z - 24) ** 2 < 400\n"
        "for t in range(3):\n"
        "    tifffile.imwrite('" + (dir / "frame").string() + "%d.tif' % t, (ball * (100 + 50 * t)).astype(numpy.uint8))\n";
    ASSERT_TRUE(RunPython(dir, script)) << "needs python3-numpy and python3-tifffile";
    const fs::path projects = dir / "projects";
    for (const std::vector<std::string>& convert :
         {std::vector<std::string>{(dir / "twelve.tif").string()}, {(dir / "float.tif").string()},
          {(dir / "frame0.tif").string(), (dir / "frame1.tif").string(), (dir / "frame2.tif").string(), "--name",
           "series", "--time-series"}}) {
        std::vector<std::string> args{"convert"};
        args.insert(args.end(), convert.begin(), convert.end());
        args.push_back(projects.string());
        const Outcome converted = RunProgram(dir, LUMIVOX_CLI, args);
        ASSERT_EQ(converted.status, 0) << converted.err;
    }

    const fs::path shot = dir / "shot.png";
    // The room key (N) first: the data alone on the sky's black.
    const fs::path roomKey = dir / "room-key";
    std::ofstream(roomKey) << "1 key-press 27\n2 key-release 27\n";
    const auto viewArgs = [&](const std::string& name) {
        return std::vector<std::string>{"-a", "-f", (dir / "xauthority").string(), "-s", "-screen 0 1280x1024x24", LUMIVOX_CLI, "view",
                                        (projects / name).string(), "--input", roomKey.string(), "--screenshot", shot.string(),
                                        "--shot-size", "160x120"};
    };
    const bool readOnly = CanMountReadOnly(dir);
    for (const char* name : {"twelve", "float", "series", "read-only"}) {
        SCOPED_TRACE(name);
        fs::remove(shot);
        const auto start = std::chrono::steady_clock::now();
        Outcome o;
        if (std::string(name) != "read-only") {
            o = RunProgram(dir, "xvfb-run", viewArgs(name));
        } else if (readOnly) {
            const std::string folder = ShellQuote(projects.string());
            std::string run = "set -e\nmount --bind " + folder + " " + folder + "\nmount -o remount,ro,bind " + folder +
                              " " + folder + "\nexport LUMIVOX_HOME_ROOT=" + ShellQuote((dir / "home").string()) +
                              " XDG_DATA_HOME=" + ShellQuote((dir / "data-home").string()) +
                              " XDG_CONFIG_HOME=" + ShellQuote((dir / "data-home").string()) +
                              " LIBGL_ALWAYS_SOFTWARE=1 " + ShaderCacheSettings() + "\nxvfb-run";
            for (const std::string& a : viewArgs("twelve"))
                run += " " + ShellQuote(a);
            std::ofstream(dir / "read-only.sh") << run << "\n";
            const int status = std::system(("unshare -m --propagation private sh " +
                                            ShellQuote((dir / "read-only.sh").string()) + " > " +
                                            ShellQuote((dir / "ro-out").string()) + " 2> " +
                                            ShellQuote((dir / "ro-err").string()))
                                               .c_str());
            o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            o.out = LumivoxTest::ReadText(dir / "ro-out");
            o.err = LumivoxTest::ReadText(dir / "ro-err");
        } else {
            continue;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_LT(seconds, 60.0);
        EXPECT_TRUE(Contains(o.out, "Shot ")) << o.out;
        EXPECT_FALSE(Contains(o.out, "incomplete")) << o.out;
        const Picture picture = ReadPNG(shot);
        ASSERT_TRUE(picture.ok);
        const int centre = Brightest(picture, 3, 60, 40, 100, 80);
        int corners = 0;
        for (const auto& [x, y] : {std::pair<int, int>{0, 0}, {144, 0}, {0, 104}, {144, 104}})
            corners = std::max(corners, Brightest(picture, 3, x, y, x + 16, y + 16));
        EXPECT_GT(centre, 150);
        EXPECT_GT(centre, corners + 100);
    }
}

// `lumivox view` shows a project from where `lumivox render` does, looking
// down its z axis with its y axis pointing down the picture, and frames it
// whole: a one-plane picture opened by name is seen face on (not edge-on, as
// a thin line) and fills the frame as `render` frames it, and a volume
// opened by a click in the library is framed in the window's middle as a
// volume opened by name. A marker block in the
// data's first rows and columns shows in the picture's top left corner,
// in `render`'s picture too. The sky is switched off, so that the data's
// grey pixels are all that is bright.
namespace {

// The bounding box, in pixels, of the picture's bright grey pixels, and
// whether the marker's corner of it is brighter than the opposite one.
struct DataFootprint {
    int left = 0, top = 0, right = -1, bottom = -1;
    bool markerTopLeft = false;
    int Width() const { return right - left + 1; }
    int Height() const { return bottom - top + 1; }
};

// Data pixels are bright and grey (the axes are coloured); rows and columns
// with fewer than a tenth of the picture's height of them hold the scale
// bar's label at most, not the data.
DataFootprint FootprintOf(const Picture& picture)
{
    std::vector<int> rows(static_cast<size_t>(picture.height)), columns(static_cast<size_t>(picture.width));
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const std::array<int, 3> p = picture.At(x, y);
            const int low = std::min({p[0], p[1], p[2]});
            const int high = std::max({p[0], p[1], p[2]});
            if (low >= 100 && high - low <= 60) {
                ++rows[static_cast<size_t>(y)];
                ++columns[static_cast<size_t>(x)];
            }
        }
    const int least = picture.height / 10;
    DataFootprint box{picture.width, picture.height, -1, -1};
    for (int y = 0; y < picture.height; ++y)
        if (rows[static_cast<size_t>(y)] >= least) {
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y);
        }
    for (int x = 0; x < picture.width; ++x)
        if (columns[static_cast<size_t>(x)] >= least) {
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
        }
    if (box.right < box.left)
        return box;
    // The marker fills a fifth of each side from the data's first corner;
    // its quarter of the box, inside the frame, against the opposite one.
    const auto mean = [&picture, &box](bool first) {
        const int w = box.Width() / 12, h = box.Height() / 12;
        const int x0 = first ? box.left + w : box.right - 2 * w, y0 = first ? box.top + h : box.bottom - 2 * h;
        long sum = 0, count = 0;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x, ++count)
                sum += picture.At(x, y)[1];
        return count ? sum / count : 0;
    };
    box.markerTopLeft = mean(true) > mean(false) + 60;
    return box;
}

std::string Describe(const DataFootprint& box)
{
    return "data at (" + std::to_string(box.left) + "," + std::to_string(box.top) + ")-(" +
           std::to_string(box.right) + "," + std::to_string(box.bottom) + ")";
}

} // namespace

TEST(LumivoxRenderTest, ViewShowsAProjectFaceOnAndFramedInTheMiddleWhereverItWasOpened)
{
    if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs xvfb-run";
    TempDir dir;
    // Each data set: a frame two voxels wide along its x and y faces, a
    // marker block in its first fifth of x and y, dim inside.
    const std::string script =
        "import numpy, tifffile\n"
        "def sample(planes, rows, columns):\n"
        "    v = numpy.full((planes, rows, columns), 40, numpy.uint8)\n"
        "    v[:, :2, :] = v[:, -2:, :] = v[:, :, :2] = v[:, :, -2:] = 255\n"
        "    v[:, :rows // 5, :columns // 5] = 255\n"
        "    return v\n"
        "tifffile.imwrite('" + (dir / "flat.tif").string() + "', sample(1, 120, 160)[0])\n"
        "tifffile.imwrite('" + (dir / "cell.tif").string() + "', sample(24, 80, 96))\n";
    ASSERT_TRUE(RunPython(dir, script)) << "needs python3-numpy and python3-tifffile";
    const fs::path projects = dir / "projects";
    for (const char* name : {"flat", "cell"}) {
        const Outcome converted =
            RunProgram(dir, LUMIVOX_CLI, {"convert", (dir / (std::string(name) + ".tif")).string(), projects.string()});
        ASSERT_EQ(converted.status, 0) << converted.err;
    }
    const fs::path settings = dir / "home" / ".local" / "share" / "Lumivox" / "config.xml";
    fs::create_directories(settings.parent_path());
    std::ofstream(settings) << "<?xml version=\"1.0\"?>\n<config>\n\t<int name=\"skyboxID\" value=\"-1\" />\n</config>\n";

    struct Row {
        const char* name;
        std::vector<std::string> args;
        // The smallest share of the picture's width and height the data fill
        // inside its middle 80 %; 0 for `render`, which frames to 90 %.
        float fills;
        // A flat picture fills the frame as `render` frames it instead: at
        // least this share of its width or height.
        float fillsAsRendered;
    };
    const fs::path shot = dir / "shot.png";
    const fs::path clicks = dir / "input";
    // The room key (N) first: the data alone on the sky's black.
    std::ofstream(clicks) << "1 key-press 27\n2 key-release 27\n3 key-release 36\n8 click-element cell\n";
    const fs::path roomKey = dir / "room-key";
    std::ofstream(roomKey) << "1 key-press 27\n2 key-release 27\n";
    const std::vector<std::string> screen = {"-a", "-f", (dir / "xauthority").string(), "-s",
                                             "-screen 0 1280x1024x24", LUMIVOX_CLI};
    const std::vector<Row> rows = {
        {"flat picture by name",
         {"view", (projects / "flat").string(), "--input", roomKey.string(), "--frames", "600"},
         0.0f,
         0.8f},
        {"volume from the library",
         {"view", "--library", projects.string(), "--input", clicks.string(), "--frames", "600"},
         0.4f,
         0.0f},
        {"flat picture rendered",
         {"render", (projects / "flat").string(), "--out", shot.string(), "--size", "640x480"},
         0.0f,
         0.8f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(shot);
        std::vector<std::string> args = screen;
        args.insert(args.end(), row.args.begin(), row.args.end());
        if (row.args[0] == "view")
            args.insert(args.end(), {"--screenshot", shot.string(), "--shot-size", "640x480"});
        const Outcome o = RunProgram(dir, "xvfb-run", args);
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_FALSE(Contains(o.out, "incomplete")) << o.out;
        const Picture picture = ReadPNG(shot);
        ASSERT_TRUE(picture.ok);
        ASSERT_EQ(picture.width, 640);
        ASSERT_EQ(picture.height, 480);
        const DataFootprint box = FootprintOf(picture);
        ASSERT_GE(box.right, box.left) << "no data in the picture";
        EXPECT_TRUE(box.markerTopLeft) << Describe(box);
        if (row.fillsAsRendered > 0.0f) {
            EXPECT_GE(std::max(box.Width() / 640.0f, box.Height() / 480.0f), row.fillsAsRendered) << Describe(box);
            EXPECT_NEAR(box.left + box.right, 640, 8) << Describe(box);
            EXPECT_NEAR(box.top + box.bottom, 480, 8) << Describe(box);
        }
        if (row.fills == 0.0f)
            continue;
        EXPECT_GE(box.left, 64) << Describe(box);
        EXPECT_LE(box.right, 576) << Describe(box);
        EXPECT_GE(box.top, 48) << Describe(box);
        EXPECT_LE(box.bottom, 432) << Describe(box);
        EXPECT_GE(box.Width(), row.fills * 640) << Describe(box);
        EXPECT_GE(box.Height(), row.fills * 480) << Describe(box);
    }
}

// `lumivox view` of a photo, the room shown around it, fills the frame as
// `render` does and shows the photo's own colours: the room behind it does
// not show through. Each colour patch of the photo is a block of its exact
// colour, half the picture wide.
TEST(LumivoxRenderTest, ViewOfAPhotoFillsTheFrameInItsOwnColoursOverTheRoom)
{
    if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs xvfb-run";
    TempDir dir;
    const std::string script = "from PIL import Image\n"
                               "img = numpy.zeros((64, 96, 3), numpy.uint8)\n"
                               "img[0:32, 0:48] = (235, 235, 235)\n"
                               "img[0:32, 48:96] = (240, 220, 30)\n"
                               "img[32:64, 0:48] = (30, 90, 200)\n"
                               "img[32:64, 48:96] = (20, 20, 20)\n"
                               "Image.fromarray(img).save(d + '/photo.png')\n";
    ASSERT_TRUE(RunPython(dir, script)) << "needs python3-numpy and python3-pil";
    const fs::path projects = dir / "projects";
    const Outcome converted = RunProgram(dir, LUMIVOX_CLI, {"convert", (dir / "photo.png").string(), projects.string()});
    ASSERT_EQ(converted.status, 0) << converted.err;
    const fs::path shot = dir / "shot.png";
    const Outcome o = RunProgram(dir, "xvfb-run",
                                 {"-a", "-f", (dir / "xauthority").string(), "-s", "-screen 0 1280x1024x24", LUMIVOX_CLI,
                                  "view", (projects / "photo").string(), "--frames", "600", "--screenshot",
                                  shot.string(), "--shot-size", "640x480"});
    ASSERT_EQ(o.status, 0) << o.err;
    const Picture picture = ReadPNG(shot);
    ASSERT_TRUE(picture.ok);
    const std::array<std::array<int, 3>, 4> patches = {{{235, 235, 235}, {240, 220, 30}, {30, 90, 200}, {20, 20, 20}}};
    for (size_t patch = 0; patch < patches.size(); ++patch) {
        SCOPED_TRACE("patch " + std::to_string(patch));
        int left = picture.width, right = -1, top = picture.height, bottom = -1, count = 0;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x) {
                const std::array<int, 3> c = picture.At(x, y);
                if (std::abs(c[0] - patches[patch][0]) <= 2 && std::abs(c[1] - patches[patch][1]) <= 2 &&
                    std::abs(c[2] - patches[patch][2]) <= 2) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                    ++count;
                }
            }
        ASSERT_GE(right, left) << "no pixel of the patch's colour";
        // Half of a picture that fills at least four fifths of the frame's
        // width, and whole: the room shows through none of it.
        EXPECT_GE(right - left + 1, 0.4 * picture.width);
        EXPECT_GE(count, 0.95 * (right - left + 1) * (bottom - top + 1));
    }
}

// `lumivox view` of a project that is missing or does not open (the main or
// the attached one) ends with one line naming the file, before its first
// frame: the input script's step at frame 0 never runs.
TEST(LumivoxRenderTest, ViewOfAProjectThatDoesNotOpenEndsBeforeItsFirstFrame)
{
    if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs xvfb-run";
    TempDir dir;
    const std::string project = ConvertPhantom(dir, "32x24x8").string();
    // The block file's magic alone: a project by its first bytes, that the
    // opening refuses.
    fs::create_directory(dir / "broken");
    const std::string broken = (dir / "broken" / "broken.vxg").string();
    const std::string blockFile = LumivoxTest::ReadText(fs::path(project) / "cell.vxg");
    std::ofstream(broken, std::ios::binary) << blockFile.substr(0, 4);
    const std::string missing = (dir / "missing.vxg").string();
    const fs::path script = dir / "input";
    std::ofstream(script) << "0 print-menus\n";

    const std::vector<std::vector<std::string>> rows = {
        {missing},
        {broken},
        {project, "--attached", broken},
    };
    for (const std::vector<std::string>& row : rows) {
        const std::string& named = row.back();
        SCOPED_TRACE(named);
        std::vector<std::string> args = {"-a", "-f", (dir / "xauthority").string(), "-s", "-screen 0 640x480x24", LUMIVOX_CLI, "view"};
        args.insert(args.end(), row.begin(), row.end());
        args.insert(args.end(), {"--input", script.string(), "--frames", "30"});
        const Outcome o = RunProgram(dir, "xvfb-run", args);
        EXPECT_EQ(o.status, 1) << o.err;
        std::vector<std::string> lines;
        std::istringstream err(o.err);
        for (std::string line; std::getline(err, line);)
            if (line.rfind("lumivox: ", 0) == 0)
                lines.push_back(line);
        ASSERT_EQ(lines.size(), 1u) << o.err;
        EXPECT_TRUE(Contains(lines[0], named)) << o.err;
        EXPECT_FALSE(Contains(o.out, "Before frame")) << o.out;
        EXPECT_FALSE(Contains(o.out, "Viewed")) << o.out;
    }
}

// The desktop user's road into a project: `lumivox view --library` under a
// virtual X server, with scripted input. Control opens the library, a click
// on a tile's centre opens its project under the main menu.
TEST(LumivoxRenderTest, AProjectClickedInTheLibraryOpensUnderTheMainMenu)
{
    if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs xvfb-run";
    TempDir dir;
    const fs::path library = dir / "projects";
    for (const auto& [name, size] : {std::pair<std::string, std::string>{"cell", "96x80x40"}, {"small", "32x24x8"}}) {
        const fs::path stack = dir / (name + ".tif");
        const Outcome made = RunProgram(dir, MAKE_SAMPLE_STACK, {stack.string(), "--size", size, "--bits", "8"});
        ASSERT_EQ(made.status, 0) << made.err;
        const Outcome converted = RunProgram(dir, LUMIVOX_CLI, {"convert", stack.string(), library.string(), "--name", name});
        ASSERT_EQ(converted.status, 0) << converted.err;
    }
    // Left Control released, then a click on the tile of "cell" once the
    // menu has laid its list out. Before the click a picture shows the
    // scene the volume is drawn into. The run stops once the view has
    // loaded. One run takes both pictures: each start of `lumivox view`
    // costs seconds under the software renderer.
    const fs::path shot = dir / "shot.png";
    const fs::path emptyShot = dir / "empty.png";
    const Outcome run =
        ViewLibrary(dir, library, "3 key-release 36\n7 shot " + emptyShot.string() + "\n8 click-element cell\n", "600",
                    shot);
    ASSERT_EQ(run.status, 0) << run.err;
    Outcome empty, o;
    ASSERT_TRUE(SplitAtShot(run, emptyShot, empty, o)) << run.out << run.err;
    EXPECT_TRUE(Contains(empty.out, "Library: 2 projects")) << empty.out;
    EXPECT_TRUE(Contains(o.out, "Menus: DefaultMenuState MainMenuState DenseVoxelViewerState")) << o.out;
    EXPECT_TRUE(Contains(o.out, "Opened: cell\n")) << o.out;
    EXPECT_FALSE(Contains(o.out, "incomplete")) << o.out;
    EXPECT_TRUE(Contains(empty.out, "Menus: DefaultMenuState MainMenuState\n")) << empty.out;
    EXPECT_TRUE(Contains(empty.out, "Opened: (none)")) << empty.out;

    const Picture picture = ReadPNG(shot);
    const Picture scene = ReadPNG(emptyShot);
    ASSERT_TRUE(picture.ok && scene.ok);
    ASSERT_EQ(picture.width, 640);
    ASSERT_EQ(picture.height, 480);
    ASSERT_EQ(scene.width, 640);
    ExpectVolumeOverScene(picture, scene, picture.height);
}

// The volume action menu opened by Control over a converted phantom chosen
// in the library, in one run: a picture left alone at `stillFrame` (the
// mouse moved away a frame before), then `steps`, which start after it, and
// the picture at the end. The menu (and the menus `run` names above it) is
// over the viewing state at both pictures, every element the steps name is
// found, and the 640 x 480 pictures differ in more than 500 pixels. The
// output up to the first picture goes to `still`, the rest to `acted`.
namespace {

// How a run reaches the menu it acts on: steps after the volume menu is open
// (before the still picture), the menus it ends with above the volume menu,
// and whether open menus are drawn into the picture.
struct VolumeMenuRun {
    std::string afterOpen;
    std::string menusAbove;
    bool menusInPicture = false;
};

void ExpectVolumeMenuStepsChangeThePicture(const std::string& steps, int stillFrame, Outcome& still, Outcome& acted,
                                           const VolumeMenuRun& run = {})
{
    TempDir dir;
    ConvertPhantom(dir, "96x80x40");
    const fs::path library = dir / "projects";
    if (run.menusInPicture) {
        const fs::path settings = dir / "home" / ".local" / "share" / "Lumivox" / "config.xml";
        fs::create_directories(settings.parent_path());
        std::ofstream(settings) << "<?xml version=\"1.0\"?>\n<config>\n"
                                   "\t<bool name=\"RenderToolsForScreenshot\" value=\"True\" />\n</config>\n";
    }
    // The library, the project, then the menu button over the viewing state.
    // Menus take their input at the next frame; each frame of the window
    // costs about 0.2 s under the software renderer, so the steps are a few
    // frames apart, not more.
    const std::string open = "3 key-release 36\n8 click-element cell\n14 key-release 36\n" + run.afterOpen;
    const fs::path before = dir / "before.png";
    const fs::path after = dir / "after.png";
    const Outcome both = ViewLibrary(dir, library,
                                     open + std::to_string(stillFrame - 1) + " move 0 0\n" + std::to_string(stillFrame) +
                                         " shot " + before.string() + "\n" + steps,
                                     "600", after);
    ASSERT_EQ(both.status, 0) << both.err;
    ASSERT_TRUE(SplitAtShot(both, before, still, acted)) << both.out << both.err;
    const std::string menus = "Menus: DefaultMenuState MainMenuState DenseVoxelViewerState DenseVoxelActionMenuState" +
                              (run.menusAbove.empty() ? "" : " " + run.menusAbove) + "\n";
    for (const Outcome* o : {&still, &acted})
        EXPECT_TRUE(Contains(o->out, menus)) << o->out;
    EXPECT_FALSE(Contains(both.err, "no element")) << both.err;
    const Picture a = ReadPNG(before);
    const Picture b = ReadPNG(after);
    ASSERT_TRUE(a.ok && b.ok);
    ASSERT_EQ(a.width, 640);
    ASSERT_EQ(a.height, 480);
    ASSERT_EQ(b.width, 640);
    ASSERT_EQ(b.height, 480);
    EXPECT_GT(ChangedPixels(a, b), 500);
}

} // namespace

// The volume action menu from the desktop: Control over the open project
// opens it over the viewing state, and a scripted mouse drag of one of its
// generated sliders changes the render scheme and the picture.
TEST(LumivoxRenderTest, ControlOpensTheVolumeMenuAndDraggingASliderChangesThePicture)
{
    if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs xvfb-run";
    // "Density" shapes the emission-absorption picture (the default mode).
    const std::string drag = "20 press-element Density 0.5 0.5\n22 move-element Density 0.3 0.5\n"
                             "24 move-element Density 0.05 0.5\n26 release-element Density 0.05 0.5\n";
    Outcome still, dragged;
    ExpectVolumeMenuStepsChangeThePicture(drag, 19, still, dragged);
    const auto density = [](const std::string& out) {
        const size_t at = out.find(" Density=");
        return at == std::string::npos ? std::string("(none)") : out.substr(at, out.find(' ', at + 1) - at);
    };
    EXPECT_NE(density(still.out), "(none)") << still.out;
    EXPECT_NE(density(still.out), density(dragged.out)) << dragged.out;
}

// The volume menu's surface box from the desktop: a scripted click on it
// switches the open project to the surface render, which draws another
// picture.
TEST(LumivoxRenderTest, ClickingTheSurfaceBoxOfTheVolumeMenuChangesThePicture)
{
    if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs xvfb-run";
    Outcome still, clicked;
    ExpectVolumeMenuStepsChangeThePicture("20 click-element Surface\n", 19, still, clicked);
    // "Density" belongs to the emission-absorption render only.
    EXPECT_TRUE(Contains(still.out, " Density=")) << still.out;
    EXPECT_FALSE(Contains(clicked.out, " Density=")) << clicked.out;
}

// The channel colour menu opened over a volume shows its palette as the
// layout gives it: the volume, drawn before the menu, leaves the frame's
// sRGB encoding as it found it, so the menu's colours are not shown in
// linear light (purple 171,73,171 came out 106,16,106 and grey 79 as 19,
// black to the eye). The purple row is found by its colour; grey is the row
// below white, which is the row below purple.
TEST(LumivoxRenderTest, TheChannelColourMenuOverAVolumeShowsThePalettesColours)
{
    if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs xvfb-run";
    TempDir dir;
    ConvertPhantom(dir, "48x40x16");
    const fs::path settings = dir / "home" / ".local" / "share" / "Lumivox" / "config.xml";
    fs::create_directories(settings.parent_path());
    std::ofstream(settings) << "<?xml version=\"1.0\"?>\n<config>\n"
                               "\t<bool name=\"RenderToolsForScreenshot\" value=\"True\" />\n</config>\n";
    const fs::path shot = dir / "colours.png";
    const Outcome run = ViewLibrary(dir, dir / "projects",
                                    "3 key-release 36\n8 click-element cell\n14 key-release 36\n"
                                    "20 click-element ColorSwitchButton\n26 move 0 0\n27 shot " +
                                        shot.string() + "\n",
                                    "600", dir / "end.png");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(Contains(run.err, "no element")) << run.err;
    EXPECT_TRUE(Contains(run.out, "DenseVoxelActionMenuState other")) << run.out;
    const Picture picture = ReadPNG(shot);
    ASSERT_TRUE(picture.ok);

    // The bounding boxes of the pixels within 6 of a colour on every channel.
    struct Box {
        int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1, count = 0;
        int CentreX() const { return (left + right) / 2; }
        int CentreY() const { return (top + bottom) / 2; }
    };
    const auto boxOf = [&picture](std::array<int, 3> colour) {
        Box box;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x) {
                const std::array<int, 3> at = picture.At(x, y);
                if (std::abs(at[0] - colour[0]) > 6 || std::abs(at[1] - colour[1]) > 6 ||
                    std::abs(at[2] - colour[2]) > 6)
                    continue;
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
                ++box.count;
            }
        return box;
    };
    const Box purple = boxOf({171, 73, 171});
    ASSERT_GT(purple.count, 200) << "no purple row";
    // White: the row right below purple, down the same column.
    const int x = purple.CentreX();
    int whiteTop = purple.bottom + 1;
    while (whiteTop < picture.height && picture.At(x, whiteTop) != std::array<int, 3>{255, 255, 255})
        ++whiteTop;
    int whiteBottom = whiteTop;
    while (whiteBottom + 1 < picture.height && picture.At(x, whiteBottom + 1) == std::array<int, 3>{255, 255, 255})
        ++whiteBottom;
    ASSERT_LT(whiteTop, picture.height) << "no white row below purple";
    EXPECT_NEAR(whiteBottom - whiteTop, purple.bottom - purple.top, 2);
    const int whiteCentre = (whiteTop + whiteBottom) / 2;
    const std::array<int, 3> grey = picture.At(x, 2 * whiteCentre - purple.CentreY());
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(grey[size_t(c)], 79, 4) << "grey " << grey[0] << "," << grey[1] << "," << grey[2];
}

// Leaving the volume menu from the desktop: a click on its close button
// takes the menu and the viewing state off the stack at once, so the main
// menu is on top; the viewing state, and with it the project, ends at the
// menu machine's next update.
TEST(LumivoxRenderTest, TheVolumeMenusCloseButtonLeavesTheMainMenuAndClosesTheProjectAFrameLater)
{
    if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs xvfb-run";
    TempDir dir;
    ConvertPhantom(dir, "32x24x8");
    const std::string steps = "3 key-release 36\n8 click-element cell\n14 key-release 36\n19 print-menus\n"
                              "20 click-element CloseButton\n20 print-menus\n21 print-menus\n";
    const Outcome o = ViewLibrary(dir, dir / "projects", steps, "25", dir / "shot.png");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_FALSE(Contains(o.err, "no element")) << o.err;
    EXPECT_TRUE(Contains(o.out, "Before frame 19: menus DefaultMenuState MainMenuState DenseVoxelViewerState "
                                "DenseVoxelActionMenuState; opened cell\n"))
        << o.out;
    EXPECT_TRUE(Contains(o.out, "Before frame 20: menus DefaultMenuState MainMenuState; opened cell\n")) << o.out;
    EXPECT_TRUE(Contains(o.out, "Before frame 21: menus DefaultMenuState MainMenuState; opened (none)\n")) << o.out;
    EXPECT_TRUE(Contains(o.out, "Menus: DefaultMenuState MainMenuState\nOpened: (none)\n")) << o.out;
}

// The settings menu end to end: with no skybox stored, scripted clicks open
// the main menu, its settings, the Rendering tab and the next skybox; the
// setting is saved, the label names it and the picture shows it where the
// empty background was.
TEST(LumivoxRenderTest, TheSettingsMenuTurnsTheSkyboxOnFromNone)
{
    if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs xvfb-run";
    TempDir dir;
    const fs::path library = dir / "projects";
    fs::create_directories(library);
    const fs::path settings = dir / "home" / ".local" / "share" / "Lumivox" / "config.xml";
    fs::create_directories(settings.parent_path());
    std::ofstream(settings) << "<?xml version=\"1.0\"?>\n<config>\n\t<int name=\"skyboxID\" value=\"-1\" />\n</config>\n";
    // One run pictures the empty background on the Rendering tab, then turns
    // the skybox on and pictures it a dozen frames later, at the end (with no
    // project open nothing ends the run sooner).
    // The room key (N) first: the sky alone behind.
    const std::string toRendering =
        "1 key-press 27\n2 key-release 27\n3 key-release 36\n8 click-element ConfigButton\n13 click-element button_octreeTab\n";
    const fs::path shot = dir / "skybox.png";
    const fs::path noneShot = dir / "none.png";
    const Outcome run = ViewLibrary(dir, library,
                                    toRendering + "16 print-label label_skybox_name\n17 shot " + noneShot.string() +
                                        "\n18 click-element skybox_next\n24 print-label label_skybox_name\n",
                                    "30", shot);
    ASSERT_EQ(run.status, 0) << run.err;
    Outcome none, o;
    ASSERT_TRUE(SplitAtShot(run, noneShot, none, o)) << run.out << run.err;
    EXPECT_TRUE(Contains(none.out, "Label label_skybox_name: None\n")) << none.out;
    EXPECT_TRUE(Contains(none.out, "Menus: DefaultMenuState MainMenuState ConfigMenuState\n")) << none.out;
    EXPECT_TRUE(Contains(o.out, "Menus: DefaultMenuState MainMenuState ConfigMenuState\n")) << o.out;
    EXPECT_TRUE(Contains(o.out, "Label label_skybox_name: Nebulae\n")) << o.out;
    EXPECT_TRUE(std::regex_search(LumivoxTest::ReadText(settings), std::regex(R"(<int name="skyboxID" value="0")")))
        << LumivoxTest::ReadText(settings);

    const Picture picture = ReadPNG(shot);
    const Picture background = ReadPNG(noneShot);
    ASSERT_TRUE(picture.ok && background.ok);
    ASSERT_EQ(picture.width, 640);
    ASSERT_EQ(picture.height, 480);
    ASSERT_EQ(background.width, 640);
    ASSERT_EQ(background.height, 480);
    // The skybox: a large share of the picture differs from the empty
    // background.
    const int changed = ChangedPixels(picture, background);
    EXPECT_GT(changed, 640 * 480 / 4) << changed;
}

// The room around the data as a user sees it in `lumivox view`, without a
// skybox: its walls, floor and TVs fill the background; the room key (N)
// takes it away and leaves the data alone on black.
TEST(LumivoxRenderTest, TheRoomSurroundsTheDataUntilTheRoomKeyTakesItAway)
{
    if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs xvfb-run";
    TempDir dir;
    const fs::path project = ConvertPhantom(dir, "48x48x48");
    ASSERT_FALSE(HasFailure());
    const fs::path settings = dir / "home" / ".local" / "share" / "Lumivox" / "config.xml";
    fs::create_directories(settings.parent_path());
    std::ofstream(settings) << "<?xml version=\"1.0\"?>\n<config>\n\t<int name=\"skyboxID\" value=\"-1\" />\n</config>\n";
    const fs::path withRoom = dir / "room.png", alone = dir / "alone.png";
    const fs::path script = dir / "input";
    std::ofstream(script) << "2 shot " << withRoom.string() << "\n3 key-press 27\n4 key-release 27\n6 shot "
                          << alone.string() << "\n";
    const Outcome o = RunProgram(dir, "xvfb-run",
                                 {"-a", "-f", (dir / "xauthority").string(), "-s", "-screen 0 1280x1024x24", LUMIVOX_CLI,
                                  "view", project.string(), "--input", script.string(), "--frames", "600",
                                  "--shot-size", "160x120"});
    ASSERT_EQ(o.status, 0) << o.err;
    const Picture room = ReadPNG(withRoom), data = ReadPNG(alone);
    ASSERT_TRUE(room.ok && data.ok) << o.out << o.err;
    // The picture's border, where the phantom in the middle never reaches.
    const auto litBorder = [](const Picture& picture) {
        int lit = 0, all = 0;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x) {
                if (x >= 12 && x < picture.width - 12 && y >= 12 && y < picture.height - 12)
                    continue;
                const std::array<int, 3> p = picture.At(x, y);
                lit += p[0] + p[1] + p[2] > 30 ? 1 : 0;
                ++all;
            }
        return static_cast<double>(lit) / all;
    };
    EXPECT_GT(litBorder(room), 0.9) << "walls, floor and ceiling all round";
    EXPECT_LT(litBorder(data), 0.01) << "nothing behind the data";
    EXPECT_GT(ChangedPixels(room, data), 160 * 120 / 2);
}

// `lumivox view` is the host of the room's progress bar: a scripted
// automatic count opens it, moves it through rising percentages and closes
// it, each on the results.
TEST(LumivoxRenderTest, AnAutomaticCountShowsItsProgressThroughTheViewHost)
{
    if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs xvfb-run";
    TempDir dir;
    const Outcome made =
        RunProgram(dir, MAKE_SAMPLE_STACK, {(dir / "cells.tif").string(), "--size", "96x80x40", "--bits", "8"});
    ASSERT_EQ(made.status, 0) << made.err;
    const Outcome converted = RunProgram(dir, LUMIVOX_CLI, {"convert", (dir / "cells.tif").string(), (dir / "projects").string()});
    ASSERT_EQ(converted.status, 0) << converted.err;
    const fs::path script = dir / "input";
    std::ofstream(script) << "2 shot " << (dir / "loaded.png").string() << "\n3 auto-count\n";
    const Outcome o = RunProgram(dir, "xvfb-run",
                                 {"-a", "-f", (dir / "xauthority").string(), "-s", "-screen 0 1280x1024x24", LUMIVOX_CLI,
                                  "view", (dir / "projects" / "cells").string(), "--input", script.string(), "--frames",
                                  "150", "--shot-size", "64x48"});
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_TRUE(Contains(o.out, "Automatic count started\n")) << o.out;
    const size_t opened = o.out.find("progress: Auto Counting\n");
    const size_t closed = o.out.find("progress closed\n");
    ASSERT_NE(opened, std::string::npos) << o.out;
    ASSERT_NE(closed, std::string::npos) << o.out;
    EXPECT_LT(opened, closed);
    std::vector<int> percentages;
    const std::regex line(R"(progress (\d+)%\n)");
    for (std::sregex_iterator it(o.out.begin(), o.out.end(), line), end; it != end; ++it) {
        EXPECT_GT(static_cast<size_t>(it->position()), opened);
        EXPECT_LT(static_cast<size_t>(it->position()), closed);
        percentages.push_back(std::stoi((*it)[1]));
    }
    ASSERT_FALSE(percentages.empty()) << o.out;
    EXPECT_TRUE(std::is_sorted(percentages.begin(), percentages.end())) << o.out;
    EXPECT_LT(percentages.back(), 100);
}

// The VR device panel over the desktop view of `lumivox view`, clicked as a
// user clicks it: VR on lists the head sets, the OpenVR button without a
// runtime stays on the desktop with a red prompt, and the window still
// shows the volume.
TEST(LumivoxRenderTest, TheVRPanelIsClickedOverTheVolumeAndFallsBackWithoutAHeadSet)
{
    if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs xvfb-run";
    TempDir dir;
    const fs::path stack = dir / "cell.tif";
    const Outcome made = RunProgram(dir, MAKE_SAMPLE_STACK, {stack.string(), "--size", "96x80x40", "--bits", "8"});
    ASSERT_EQ(made.status, 0) << made.err;
    const fs::path library = dir / "projects";
    const Outcome converted = RunProgram(dir, LUMIVOX_CLI, {"convert", stack.string(), library.string(), "--name", "cell"});
    ASSERT_EQ(converted.status, 0) << converted.err;
    fs::create_directories(dir / "none");
    // With a project the run stops once its view has loaded (at most 600
    // frames); with none, a few frames past the script do.
    const auto view = [&dir](const std::vector<std::string>& opened, const std::string& steps, const char* frames) {
        const fs::path script = dir / "input";
        std::ofstream(script) << steps;
        std::vector<std::string> args = {"-a", "-f", (dir / "xauthority").string(), "-s", "-screen 0 1280x1024x24", LUMIVOX_CLI, "view"};
        args.insert(args.end(), opened.begin(), opened.end());
        for (const std::string& a : {std::string("--input"), script.string(), std::string("--frames"), std::string(frames),
                                     std::string("--screenshot"), (dir / "shot.png").string()})
            args.push_back(a);
        return RunProgram(dir, "xvfb-run", args);
    };
    const fs::path selecting = dir / "selecting.png", fallen = dir / "fallen.png", empty = dir / "empty.png";
    const Outcome o = view({(library / "cell").string()}, "5 click-selector vr_enable\n6 window-shot " + selecting.string() +
                                                               "\n8 click-selector vr_vive\n9 window-shot " +
                                                               fallen.string() + "\n",
                         "600");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(Contains(o.out, "Selector after vr_enable: state 1, prompt \"Select VR device:\" in (255, 255, 255, 255), "
                                "vr_oculus enabled, vr_vive enabled\n"))
        << o.out;
    EXPECT_TRUE(Contains(o.out, "Selector after vr_vive: state 1, prompt \"No HMD detected\" in (255, 20, 20, 255)")) << o.out;
    EXPECT_TRUE(Contains(o.out, "Window shot to " + fallen.string())) << o.out << o.err;
    // The desktop scene without a project, the panel untouched.
    const Outcome none = view({"--library", (dir / "none").string()}, "5 window-shot " + empty.string() + "\n", "10");
    ASSERT_EQ(none.status, 0) << none.err;

    const Picture before = ReadPNG(selecting), after = ReadPNG(fallen), scene = ReadPNG(empty);
    ASSERT_TRUE(before.ok && after.ok && scene.ok);
    ASSERT_EQ(after.width, scene.width);
    ASSERT_EQ(after.height, scene.height);
    // The prompt turns red in the panel's corner, the lower left quarter.
    const auto redPixels = [](const Picture& p) {
        int red = 0;
        for (int y = p.height / 2; y < p.height; ++y)
            for (int x = 0; x < p.width / 2; ++x) {
                const std::array<int, 3> c = p.At(x, y);
                red += c[0] > 180 && c[1] < 90 && c[2] < 90;
            }
        return red;
    };
    // The scale bar's red axis may stand in that quarter too: the prompt
    // adds to it.
    EXPECT_GT(redPixels(after), redPixels(before) + 20);
    // The volume, above the panel.
    ExpectVolumeOverScene(after, scene, after.height * 3 / 4);
}

// The transfer-function editor from the desktop: the volume menu's
// transfer-function entry switches the palette and opens the editor, and a
// scripted press and release on its histogram, away from every anchor, adds
// an opacity anchor there, which the picture shows on the histogram. (The
// picture has the open menu in it with "RenderToolsForScreenshot"; the
// volume takes the palette only with the render's colour-map option.) One
// run of `lumivox view`: its start links the shipped programs (about 6 s on
// two cores, see above), and its 34 frames draw the menu and the editor
// under the software renderer, about 10 s in all.
TEST(LumivoxRenderTest, AClickOnTheTransferFunctionHistogramAddsAnOpacityAnchor)
{
    if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs xvfb-run";
    // After the volume menu, its transfer-function entry. Low on the
    // histogram: an opacity of about 0.15 halfway along.
    const std::string click = "30 press-element TransferFunctionHistogram 0.5 0.85\n"
                              "32 release-element TransferFunctionHistogram 0.5 0.85\n"
                              "34 print-opacity-anchors\n";
    Outcome still, clicked;
    ExpectVolumeMenuStepsChangeThePicture(
        click, 29, still, clicked,
        {"20 click-element TFCheckBox\n26 print-opacity-anchors\n", "TransferFunctionMenuState", true});
    // The editor opens with no anchor (printed before the still picture).
    EXPECT_TRUE(Contains(still.out, "Opacity anchors: 0\n")) << still.out;
    // One anchor, where the pointer was: halfway, low.
    std::smatch added;
    ASSERT_TRUE(std::regex_search(clicked.out, added, std::regex(R"(Opacity anchors: 1 \(([0-9.]+), ([0-9.]+)\)\n)")))
        << clicked.out;
    EXPECT_NEAR(std::stod(added[1]), 0.5, 0.05) << clicked.out;
    EXPECT_NEAR(std::stod(added[2]), 0.15, 0.05) << clicked.out;
}

namespace {

// Writes records into a converted project's database: opened read-write in
// this process, with its working folder under the test's data home, and
// packed into the project's archive when the handle goes.
class ProjectRecords {
public:
    // The working database goes where the programs run by RunProgram keep
    // theirs: under the test's own home root. The suite's environment names
    // a home root shared by every test process, which takes precedence over
    // XDG_DATA_HOME; tests running side by side with projects of one name
    // would otherwise hold each other's working database.
    ProjectRecords(const TempDir& dir, const fs::path& project)
        : m_homeRoot("LUMIVOX_HOME_ROOT", (dir / "home").string()),
          m_dataHome("XDG_DATA_HOME", (dir / "data-home").string()),
          m_project(ProjectIO::OpenProject(project / (project.filename().string() + ".vxg")))
    {
        EXPECT_EQ(m_project.GetStatus(), ProjectIO::PS_VALID) << project;
        m_db = m_project.GetDBAccessor();
        EXPECT_TRUE(m_db.IsOpen()) << project;
    }
    ~ProjectRecords()
    {
        m_db = ProjectIO::DBAccessor();
        m_project.Close();
    }
    void PutVertex(int64_t id, const glm::vec3& p, float radius, int32_t type)
    {
        m_db.PutRecord(Key(ProjectIO::SkeletonVertexKey(id)),
                       ProjectIO::SkeletonVertexRecord{id, p.x, p.y, p.z, radius, 0, type});
    }
    void PutEdge(int64_t parent, int64_t child)
    {
        m_db.PutRecord(Key(ProjectIO::SkeletonEdgeKey(parent, child)), ProjectIO::SkeletonEdgeRecord{parent, child});
    }
    // As the cut-plane manager stores them.
    void SetDVIDSource(const std::string& server, const std::string& uuid, const std::string& instance)
    {
        EXPECT_TRUE(m_project.SetDVIDFields(m_project.GetCurrentExperiment(), server, uuid, instance));
    }
    void PutCutPlanes(const std::vector<glm::vec4>& planes)
    {
        m_db.WriteVec4ListToProject(Key("cutPlaneList"), planes);
    }
    // A flat square mesh at depth z from (x0, y0) to (x1, y1) (voxel units
    // from the volume's corner) of n x n quads, every quad wound both ways,
    // in `colour` (0 to 255).
    void PutPlaneMesh(const std::string& name, const glm::vec2& lo, const glm::vec2& hi, float z, int n,
                      const glm::vec3& colour)
    {
        std::vector<float> words;
        const uint32_t up = 0x007f0000u;
        float normal = 0.0f;
        std::memcpy(&normal, &up, 4);
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) {
                const glm::vec2 p = lo + (hi - lo) * glm::vec2(float(i) / float(n), float(j) / float(n));
                words.insert(words.end(), {p.x, p.y, z, normal});
            }
        std::vector<uint32_t> indices;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const uint32_t a = uint32_t(j * (n + 1) + i), b = a + 1, c = a + uint32_t(n) + 2, d = a + uint32_t(n) + 1;
                indices.insert(indices.end(), {a, b, c, a, c, d, a, c, b, a, d, c});
            }
        const size_t vertices = words.size() / 4;
        ProjectIO::MeshRecord record;
        ASSERT_TRUE(Meshes::PackMeshArrays(words.data(), vertices, 4, nullptr, indices.data(), indices.size(), record));
        record.box = {glm::vec3(lo, z), glm::vec3(hi, z)};
        ASSERT_TRUE(Meshes::StoreMeshRecords(
            m_db, name, record, {static_cast<int32_t>(vertices), static_cast<int32_t>(indices.size() / 3)}, &colour));
    }

private:
    std::string Key(const std::string& name) const
    {
        std::string key;
        EXPECT_TRUE(m_db.ExperimentKey(name, key)) << name;
        return key;
    }

    LumivoxTest::ScopedEnv m_homeRoot;
    LumivoxTest::ScopedEnv m_dataHome;
    ProjectIO::Project m_project;
    ProjectIO::DBAccessor m_db;
};

} // namespace

// A skeleton stored in the project's database is drawn with the volume: a
// chain of three vertices along x in front of the phantom shows its spheres
// and the cylinders between them where the framing puts them. With "cutSWC"
// on, the stored cut plane x >= 0 keeps only the chain's right half. Three
// runs of about 6 s each (see above): the cut volume alone, with the chain,
// and with the chain clipped.
TEST(LumivoxRenderTest, AStoredSkeletonIsDrawnAndClippedByTheCutPlane)
{
    TempDir dir;
    const fs::path project = ConvertPhantom(dir, "96x80x40");
    const glm::ivec2 size(320, 180);
    const auto render = [&](const char* name) {
        const fs::path out = dir / name;
        const Outcome o = RunProgram(dir, LUMIVOX_CLI, {"render", project.string(), "--out", out.string(), "--size", "320x180"});
        EXPECT_EQ(o.status, 0) << o.err;
       
        return ReadPNG(out);
    };
    // The chain: left, middle and right, near the front slices, in the
    // voxel units of the box centred on the origin.
    const std::array<glm::vec3, 3> chain = {glm::vec3(-32.0f, -10.0f, -16.0f), glm::vec3(0.0f, -10.0f, -16.0f),
                                            glm::vec3(32.0f, -10.0f, -16.0f)};
    {
        ProjectRecords records(dir, project);
        records.PutCutPlanes({glm::vec4(1.0f, 0.0f, 0.0f, 0.0f)});
    }
    const Picture cutVolume = render("cut-volume.png");
    // The drawn radius is the stored one times the placement's scale, the
    // box's largest extent to 1 (1 / 96): 300 draws about 3 voxels.
    {
        ProjectRecords records(dir, project);
        for (int64_t id = 1; id <= 3; ++id)
            records.PutVertex(id, chain[size_t(id - 1)], 300.0f, 2);
        records.PutEdge(1, 2);
        records.PutEdge(2, 3);
    }
    // "cutSWC" is shipped off: the whole chain shows over the cut volume.
    const Picture whole = render("whole.png");
    const fs::path settings = dir / "home" / ".local" / "share" / "Lumivox" / "config.xml";
    fs::create_directories(settings.parent_path());
    std::ofstream(settings)
        << "<?xml version=\"1.0\"?>\n<config>\n\t<bool name=\"cutSWC\" value=\"True\" />\n</config>\n";
    const Picture clipped = render("clipped.png");
    ASSERT_TRUE(cutVolume.ok && whole.ok && clipped.ok);

    const LumivoxCli::FramedView view =
        LumivoxCli::FrameBox(glm::vec3(-48.0f, -40.0f, -20.0f), glm::vec3(48.0f, 40.0f, 20.0f), glm::mat4(1.0f), size);
    const auto pixel = [&](const glm::vec3& p) {
        const glm::vec3 ndc = Project(view, p);
        return glm::ivec2(int((ndc.x * 0.5f + 0.5f) * float(size.x)), int((0.5f - ndc.y * 0.5f) * float(size.y)));
    };
    // The largest colour difference over a short column of pixels around
    // a point: the tube is lit brightest along its rim.
    const auto differs = [](const Picture& a, const Picture& b, glm::ivec2 at) {
        int largest = 0;
        for (int y = std::max(at.y - 10, 0); y <= std::min(at.y + 10, a.height - 1); ++y) {
            const std::array<int, 3> p = a.At(at.x, y), q = b.At(at.x, y);
            largest = std::max(largest, std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]));
        }
        return largest;
    };
    struct Place {
        const char* name;
        glm::vec3 at;
        bool kept; // on the side of the plane that "cutSWC" keeps
    };
    // Beyond the chain's ends only the end spheres reach; between the
    // vertices, only the cylinders.
    const glm::vec3 beyond(2.0f, 0.0f, 0.0f);
    const Place places[] = {
        {"left sphere", chain[0] - beyond, false},
        {"left cylinder", (chain[0] + chain[1]) * 0.5f, false},
        {"right cylinder", (chain[1] + chain[2]) * 0.5f, true},
        {"right sphere", chain[2] + beyond, true},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        const glm::ivec2 at = pixel(place.at);
        EXPECT_GT(differs(whole, cutVolume, at), 60) << at.x << "," << at.y;
        if (place.kept)
            EXPECT_LT(differs(clipped, whole, at), 30) << at.x << "," << at.y;
        else
            EXPECT_LT(differs(clipped, cutVolume, at), 30) << at.x << "," << at.y;
    }
    // Away from the chain the skeleton changes nothing.
    const glm::ivec2 below = pixel(glm::vec3(16.0f, 20.0f, -16.0f));
    EXPECT_LT(differs(whole, cutVolume, below), 30);
}

// A surface mesh stored in the project is in the picture: the command waits
// for the stored meshes to arrive before it takes it, even when the volume
// is in long before. A magenta square in front of the phantom's middle
// changes the pixels there to its hue, and nothing away from it.
TEST(LumivoxRenderTest, AStoredMeshIsInThePicture)
{
    TempDir dir;
    const fs::path project = ConvertPhantom(dir, "96x80x40");
    const auto render = [&](const char* name) {
        const fs::path out = dir / name;
        const Outcome o =
            RunProgram(dir, LUMIVOX_CLI, {"render", project.string(), "--out", out.string(), "--size", "320x180"});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_FALSE(Contains(o.err, "surface meshes had not arrived")) << o.err;
        return ReadPNG(out);
    };
    const Picture plain = render("plain.png");
    {
        ProjectRecords records(dir, project);
        // A million triangles: the mesh arrives well after the volume.
        records.PutPlaneMesh("cell_1.obj", glm::vec2(36.0f, 28.0f), glm::vec2(60.0f, 52.0f), 1.0f, 500,
                             glm::vec3(255.0f, 0.0f, 255.0f));
    }
    const Picture meshed = render("meshed.png");
    ASSERT_TRUE(plain.ok && meshed.ok);

    // The box in centred voxel units: x -12 .. 12, y -12 .. 12, front z.
    const LumivoxCli::FramedView view =
        LumivoxCli::FrameBox(glm::vec3(-48.0f, -40.0f, -20.0f), glm::vec3(48.0f, 40.0f, 20.0f), glm::mat4(1.0f),
                             glm::ivec2(320, 180));
    const auto pixel = [&](const glm::vec3& p) {
        const glm::vec3 ndc = Project(view, p);
        return glm::ivec2(int((ndc.x * 0.5f + 0.5f) * 320.0f), int((0.5f - ndc.y * 0.5f) * 180.0f));
    };
    const auto magenta = [](const std::array<int, 3>& rgb) { return rgb[0] > rgb[1] + 50 && rgb[2] > rgb[1] + 50; };
    int inside = 0, magentaInside = 0;
    const glm::ivec2 a = pixel(glm::vec3(-8.0f, -8.0f, -19.0f)), b = pixel(glm::vec3(8.0f, 8.0f, -19.0f));
    for (int y = std::min(a.y, b.y); y <= std::max(a.y, b.y); ++y)
        for (int x = std::min(a.x, b.x); x <= std::max(a.x, b.x); ++x) {
            ++inside;
            magentaInside += magenta(meshed.At(x, y)) ? 1 : 0;
            EXPECT_FALSE(magenta(plain.At(x, y))) << x << "," << y;
        }
    ASSERT_GT(inside, 20);
    EXPECT_GT(magentaInside, inside * 9 / 10);
    // Away from the box the picture is the same.
    const glm::ivec2 away = pixel(glm::vec3(36.0f, 30.0f, -19.0f));
    const std::array<int, 3> p = plain.At(away.x, away.y), q = meshed.At(away.x, away.y);
    EXPECT_LT(std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]), 30);

    // With "cutMesh" on, the stored cut plane x >= 0 (centred units) keeps
    // the square's right half only.
    {
        ProjectRecords records(dir, project);
        records.PutCutPlanes({glm::vec4(1.0f, 0.0f, 0.0f, 0.0f)});
    }
    const fs::path settings = dir / "home" / ".local" / "share" / "Lumivox" / "config.xml";
    fs::create_directories(settings.parent_path());
    std::ofstream(settings)
        << "<?xml version=\"1.0\"?>\n<config>\n\t<bool name=\"cutMesh\" value=\"True\" />\n</config>\n";
    const Picture cut = render("cut.png");
    ASSERT_TRUE(cut.ok);
    const auto magentaShare = [&](float x0, float x1) {
        int count = 0, total = 0;
        const glm::ivec2 lo = pixel(glm::vec3(x0, -8.0f, -19.0f)), hi = pixel(glm::vec3(x1, 8.0f, -19.0f));
        for (int y = std::min(lo.y, hi.y); y <= std::max(lo.y, hi.y); ++y)
            for (int x = std::min(lo.x, hi.x); x <= std::max(lo.x, hi.x); ++x) {
                ++total;
                count += magenta(cut.At(x, y)) ? 1 : 0;
            }
        return total > 0 ? float(count) / float(total) : -1.0f;
    };
    EXPECT_GT(magentaShare(2.0f, 10.0f), 0.9f) << "the kept side";
    EXPECT_LT(magentaShare(-10.0f, -2.0f), 0.05f) << "the cut-away side";
}

// A project whose DVID records name a server draws the slice asked for with
// --dvid-slice where its voxels lie in the project (voxel coordinates from
// the volume's lower corner, the remote volume's) with the remote values as
// they are: stripes of grey 142 and black, neither brightened nor windowed;
// with the server stopped, the checkerboard, after one error line. Both
// runs write their picture and exit 0.
TEST(LumivoxRenderTest, ADVIDSliceOfTheProjectsRemoteVolumeIsInThePicture)
{
    TempDir dir;
    const fs::path project = ConvertPhantom(dir, "96x80x40");
    auto server = std::make_unique<LumivoxTest::FakeDVIDServer>();
    LumivoxTest::FakeDVIDServer::Instance stripes;
    stripes.blockSize = 16;
    stripes.info = "{\"Base\": {\"TypeName\": \"uint8blk\", \"Compression\": \"LZ4\"}, "
                   "\"Extended\": {\"BlockSize\": [16, 16, 16]}}";
    stripes.grey = [](int64_t x, int64_t, int64_t) { return uint8_t((x >> 2) & 1 ? 142 : 0); };
    server->AddInstance("stripes", stripes);
    {
        ProjectRecords records(dir, project);
        records.SetDVIDSource(server->Base(), server->Uuid(), "stripes");
    }
    // The slice, 64 x 48 voxels centred at voxel (48, 40, -5), in front of
    // the volume: voxels 16 to 79 across, 16 to 63 down, in the project's
    // model space (centred on the volume, voxel v's centre at v + 0.5 - 48
    // across) x -32 to 32, y -24 to 24, at depth -5 + 0.5 - 20.
    constexpr float kDepth = -24.5f;
    const auto render = [&](const char* name, Outcome& o) {
        const fs::path out = dir / name;
        o = RunProgram(dir, LUMIVOX_CLI,
                       {"render", project.string(), "--out", out.string(), "--size", "320x180", "--dvid-slice",
                        "48,40,-5:64,48", "--wait", "30"});
        EXPECT_EQ(o.status, 0) << o.err;
        return ReadPNG(out);
    };
    const LumivoxCli::FramedView view =
        LumivoxCli::FrameBox(glm::vec3(-48.0f, -40.0f, -20.0f), glm::vec3(48.0f, 40.0f, 20.0f), glm::mat4(1.0f),
                             glm::ivec2(320, 180));
    const auto pixel = [&](const Picture& picture, float x, float y) {
        const glm::vec3 ndc = Project(view, glm::vec3(x, y, kDepth));
        return picture.At(int((ndc.x * 0.5f + 0.5f) * 320.0f), int((0.5f - ndc.y * 0.5f) * 180.0f));
    };
    const auto bright = [&](const Picture& picture, float x, float y) {
        const std::array<int, 3> rgb = pixel(picture, x, y);
        return std::max({rgb[0], rgb[1], rgb[2]}) > 100;
    };

    Outcome first;
    const Picture striped = render("striped.png", first);
    ASSERT_TRUE(striped.ok);
    EXPECT_FALSE(Contains(first.out, "DVID Error")) << first.out;
    EXPECT_TRUE(Contains(first.out, "Rendered ")) << first.out;
    // Model x 4k + 2 is voxel 4k + 49.5 (k + 12 stripes of 4): grey 142
    // where k is odd, black where it is even, at their own values.
    int matching = 0, total = 0, exact = 0;
    for (int k = -7; k < 7; ++k)
        for (float y : {-16.0f, 0.0f, 16.0f}) {
            ++total;
            const std::array<int, 3> rgb = pixel(striped, 4.0f * k + 2.0f, y);
            const int expected = (k & 1) != 0 ? 142 : 0;
            matching += bright(striped, 4.0f * k + 2.0f, y) == ((k & 1) != 0) ? 1 : 0;
            exact += std::abs(rgb[0] - expected) <= 2 && std::abs(rgb[1] - expected) <= 2 &&
                             std::abs(rgb[2] - expected) <= 2
                         ? 1
                         : 0;
        }
    EXPECT_GE(matching, total * 9 / 10) << matching << " of " << total << "\n" << first.err;
    EXPECT_GE(exact, total * 9 / 10) << exact << " of " << total << " at the remote values; at x 6, y 0: "
                                     << pixel(striped, 6.0f, 0.0f)[0];

    server.reset();
    Outcome second;
    const Picture board = render("board.png", second);
    ASSERT_TRUE(board.ok);
    size_t errors = 0;
    // One line "DVID Error: <text>" (the text is the client's own, which
    // names the status as "DVID Error (0)").
    for (size_t at = second.out.find("DVID Error: "); at != std::string::npos;
         at = second.out.find("DVID Error: ", at + 1))
        ++errors;
    EXPECT_EQ(errors, 1u) << second.out;
    matching = 0;
    total = 0;
    // Image pixel (i, j) lies at voxel (-32 + i, -24 + j); squares of 5.
    for (int a = 0; a < 12; ++a)
        for (int b = 0; b < 9; ++b) {
            ++total;
            matching += bright(board, -32.0f + 5 * a + 2.5f, -24.0f + 5 * b + 2.5f) == (((a ^ b) & 1) != 0) ? 1 : 0;
        }
    EXPECT_GE(matching, total * 9 / 10) << matching << " of " << total;
}

namespace {

// A plane numpy wrote beside its stack as raw float32 values, row 0 first:
// what the picture is compared with.
std::vector<float> ReadFloats(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<float> values;
    float v;
    while (in.read(reinterpret_cast<char*>(&v), sizeof v))
        values.push_back(v);
    return values;
}

// A converted stack as the picture frames it: the extent its block tree
// covers (whole blocks, which may reach past the stack's far faces) and the
// stack's own size.
struct Framing {
    glm::ivec3 covered{0};
    glm::ivec3 source{0};
};

// The picture's colour at the centre of each voxel of plane `z` of the
// stack (x fastest, row 0 first), framed as render frames the covered box
// with the default viewpoint: voxel units about the box's centre.
std::vector<std::array<int, 3>> PictureAtVoxels(const Picture& picture, const Framing& framing, int z)
{
    const glm::vec3 half = glm::vec3(framing.covered) * 0.5f;
    const LumivoxCli::FramedView view =
        LumivoxCli::FrameBox(-half, half, glm::mat4(1.0f), glm::ivec2(picture.width, picture.height));
    std::vector<std::array<int, 3>> colours;
    for (int y = 0; y < framing.source.y; ++y)
        for (int x = 0; x < framing.source.x; ++x) {
            // The stack's rows run along the box's y, row 0 at its low end
            // (which the default view shows at the picture's top).
            const glm::vec3 at(float(x) + 0.5f - half.x, float(y) + 0.5f - half.y, float(z) + 0.5f - half.z);
            const glm::vec3 ndc = Project(view, at);
            const int px = std::clamp(int((ndc.x * 0.5f + 0.5f) * float(picture.width)), 0, picture.width - 1);
            const int py = std::clamp(int((0.5f - ndc.y * 0.5f) * float(picture.height)), 0, picture.height - 1);
            colours.push_back(picture.At(px, py));
        }
    return colours;
}

std::vector<double> Component(const std::vector<std::array<int, 3>>& colours, int component)
{
    std::vector<double> values;
    for (const std::array<int, 3>& rgb : colours)
        values.push_back(component < 3 ? double(rgb[size_t(component)]) : double(std::max({rgb[0], rgb[1], rgb[2]})));
    return values;
}

double Mean(const std::vector<double>& values)
{
    double sum = 0.0;
    for (double v : values)
        sum += v;
    return values.empty() ? 0.0 : sum / double(values.size());
}

// Converts `name`.tif in `dir` (or `input`, a file or folder in `dir`)
// into dir/projects/`name`, of `source` voxels, and renders it at `size`
// with `extra`; the picture and its framing, or a failed test.
void ConvertAndRender(const TempDir& dir, const std::string& name, const glm::ivec3& source,
                      const std::vector<std::string>& extra, const std::string& size, Picture& picture,
                      Framing& framing, const std::string& input = {})
{
    const fs::path project = dir / "projects" / name;
    if (!fs::exists(project)) {
        const std::string from = (dir / (input.empty() ? name + ".tif" : input)).string();
        const Outcome converted =
            RunProgram(dir, LUMIVOX_CLI, {"convert", from, (dir / "projects").string(), "--name", name});
        ASSERT_EQ(converted.status, 0) << converted.err;
    }
    const Outcome info = RunProgram(dir, LUMIVOX_CLI, {"info", project.string()});
    std::smatch found;
    const std::regex sizeLine("Size +([0-9]+) x ([0-9]+) x ([0-9]+) voxels");
    ASSERT_TRUE(std::regex_search(info.out, found, sizeLine)) << info.out;
    framing.covered = glm::ivec3(std::stoi(found[1]), std::stoi(found[2]), std::stoi(found[3]));
    framing.source = source;
    const fs::path out = dir / (name + ".png");
    std::vector<std::string> args{"render", project.string(), "--out", out.string(), "--size", size};
    args.insert(args.end(), extra.begin(), extra.end());
    const Outcome o = RunProgram(dir, LUMIVOX_CLI, args);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_FALSE(Contains(o.err, "incomplete")) << o.err;
    picture = ReadPNG(out);
    ASSERT_TRUE(picture.ok);
}

} // namespace

// A one-plane picture, grey or RGB, is drawn by default as the picture it
// is, rather than as a volume one voxel deep that gathers next to no light:
// grey at its automatic window (the source's values windowed as the engine
// windows them, 0.5 % of the non-zero voxels below, 0.1 % above), RGB in
// its own colours, each channel as stored.
TEST(LumivoxRenderTest, AOnePlanePictureShowsAsItselfByDefault)
{
    TempDir dir;
    // 12-bit grey in 16-bit samples, far from its type's range; RGB whose
    // channels differ in brightness, so that a grey or a swapped picture
    // shows. Each writes the channels it should show (0 ... 255) for the
    // test.
    const std::string script =
        "y, x = numpy.mgrid[0:64, 0:96].astype(numpy.float64)\n"
        "wave = numpy.sin(x / 7.0) * numpy.cos(y / 5.0)\n"
        "def windowed(c):\n"
        "    nz = c[c > 0].astype(numpy.float64)\n"
        "    lo, hi = numpy.percentile(nz, 0.5), numpy.percentile(nz, 99.9)\n"
        "    return numpy.clip((c - lo) / (hi - lo), 0, 1) * 255\n"
        "grey = (1000 + 1500 * (wave + 1) + 10 * x).astype(numpy.uint16)\n"
        "tifffile.imwrite(d + '/grey.tif', grey)\n"
        "windowed(grey).astype(numpy.float32).tofile(d + '/grey.0.f32')\n"
        "rgb = numpy.stack([200 * (wave + 1) / 2 + 40, 120 * (wave + 1) / 2 + 10 + 0.5 * y, 60 * (1 - wave) / 2 + 5],\n"
        "                  axis=-1).astype(numpy.uint8)\n"
        "tifffile.imwrite(d + '/rgb.tif', rgb, photometric='rgb')\n"
        "for c in range(3):\n"
        "    rgb[..., c].astype(numpy.float32).tofile(d + '/rgb.%d.f32' % c)\n";
    ASSERT_TRUE(RunPython(dir, script)) << "needs python3-numpy and python3-tifffile";

    struct Row {
        const char* name;
        int channels;
    };
    for (const Row& row : {Row{"grey", 1}, Row{"rgb", 3}}) {
        SCOPED_TRACE(row.name);
        Picture picture;
        Framing framing;
        ConvertAndRender(dir, row.name, glm::ivec3(96, 64, 1), {}, "288x192", picture, framing);
        if (HasFatalFailure())
            return;
        const std::vector<std::array<int, 3>> shown = PictureAtVoxels(picture, framing, 0);
        for (int c = 0; c < 3; ++c) {
            SCOPED_TRACE("component " + std::to_string(c));
            const std::vector<float> source =
                ReadFloats(dir / (std::string(row.name) + "." + std::to_string(row.channels == 1 ? 0 : c) + ".f32"));
            ASSERT_EQ(source.size(), shown.size());
            const std::vector<double> expected(source.begin(), source.end());
            const std::vector<double> drawn = Component(shown, c);
            // Grey within a quarter of the windowed mean; each colour of an
            // RGB picture within a fiftieth of its own.
            const double tolerance = row.channels == 1 ? 0.25 : 0.02;
            EXPECT_NEAR(Mean(drawn), Mean(expected), tolerance * Mean(expected));
            // The picture itself, not a flat tint of the right brightness.
            EXPECT_GE(LumivoxTest::NormalisedCrossCorrelation(drawn, expected), 0.95);
        }
    }
}

// The maximum projection of a two-channel stack draws each channel in its
// colour through its own window: channel 1's blob red, channel 2's green,
// and a window given to one channel changes only that channel's blob.
TEST(LumivoxRenderTest, TheMaximumProjectionDrawsEachChannelInItsColourThroughItsWindow)
{
    TempDir dir;
    // The blobs lie in different planes and halves; 16-bit values well
    // below the type's range, so that only the windows make them bright.
    const std::string script = "v = numpy.zeros((12, 2, 48, 64), dtype=numpy.uint16)\n"
                               "v[2:5, 0, 12:36, 6:26] = 200\n"
                               "v[7:10, 1, 12:36, 38:58] = 150\n"
                               "tifffile.imwrite(d + '/pair.tif', v, imagej=True, metadata={'axes': 'ZCYX'})\n";
    ASSERT_TRUE(RunPython(dir, script)) << "needs python3-numpy and python3-tifffile";

    // The brightest red and green over each blob's middle.
    struct Levels {
        int leftRed, leftGreen, rightRed, rightGreen;
    };
    const auto measure = [&](const std::vector<std::string>& extra, Levels& levels) {
        Picture picture;
        Framing framing;
        ConvertAndRender(dir, "pair", glm::ivec3(64, 48, 12), extra, "256x192", picture, framing);
        if (testing::Test::HasFatalFailure())
            return;
        const std::vector<std::array<int, 3>> left = PictureAtVoxels(picture, framing, 6);
        levels = Levels{};
        for (int y = 16; y < 32; ++y) {
            for (int x = 10; x < 22; ++x) {
                levels.leftRed = std::max(levels.leftRed, left[size_t(y * 64 + x)][0]);
                levels.leftGreen = std::max(levels.leftGreen, left[size_t(y * 64 + x)][1]);
            }
            for (int x = 42; x < 54; ++x) {
                levels.rightRed = std::max(levels.rightRed, left[size_t(y * 64 + x)][0]);
                levels.rightGreen = std::max(levels.rightGreen, left[size_t(y * 64 + x)][1]);
            }
        }
    };
    Levels automatic;
    measure({"--render", "2"}, automatic);
    if (HasFatalFailure())
        return;
    EXPECT_GT(automatic.leftRed, 200);
    EXPECT_LT(automatic.leftGreen, 30);
    EXPECT_GT(automatic.rightGreen, 200);
    EXPECT_LT(automatic.rightRed, 30);

    struct Row {
        const char* window;
        // Which blob the window dims (0 left, 1 right) and how bright its
        // colour may still be.
        int dimmed;
        int atLeast, atMost;
    };
    // 200 in 0:400 and 150 in 0:300 are half bright; 2000:9000 hides it.
    const Row rows[] = {
        {"1=0:400", 0, 100, 160},
        {"2=0:300", 1, 100, 160},
        {"1=2000:9000", 0, 0, 20},
        {"2=2000:9000", 1, 0, 20},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.window);
        Levels windowed;
        measure({"--render", "2", "--window", row.window}, windowed);
        if (HasFatalFailure())
            return;
        const int dimmed = row.dimmed == 0 ? windowed.leftRed : windowed.rightGreen;
        const int kept = row.dimmed == 0 ? windowed.rightGreen : windowed.leftRed;
        const int keptBefore = row.dimmed == 0 ? automatic.rightGreen : automatic.leftRed;
        EXPECT_GE(dimmed, row.atLeast);
        EXPECT_LE(dimmed, row.atMost);
        EXPECT_NEAR(kept, keptBefore, 3);
    }
}

// The slice render draws the stack's middle plane, as numpy's
// v[depth // 2] holds it: not the maximum projection, where vessels of
// the first planes would show over it. An even and an odd depth, whose
// middles differ in how they are found.
TEST(LumivoxRenderTest, TheSliceRenderDrawsTheMiddlePlane)
{
    TempDir dir;
    const std::string script =
        "for name, depth in (('even', 10), ('odd', 9)):\n"
        "    z, y, x = numpy.mgrid[0:depth, 0:48, 0:64].astype(numpy.float64)\n"
        "    rng = numpy.random.RandomState(depth)\n"
        "    v = 40 + 30 * numpy.sin(x / (3.0 + z) + z) * numpy.cos(y / (4.0 + z / 2) - z) + rng.randint(0, 8, z.shape)\n"
        "    vessels = (numpy.abs(numpy.sin(x / 6.0 + y / 9.0)) < 0.15) & (z < 3)\n"
        "    v[vessels] = 230\n"
        "    v = v.astype(numpy.uint8)\n"
        "    tifffile.imwrite(d + '/' + name + '.tif', v)\n"
        "    v[depth // 2].astype(numpy.float32).tofile(d + '/' + name + '.middle.f32')\n"
        "    v.max(axis=0).astype(numpy.float32).tofile(d + '/' + name + '.mip.f32')\n";
    ASSERT_TRUE(RunPython(dir, script)) << "needs python3-numpy and python3-tifffile";

    struct Row {
        const char* name;
        int depth;
    };
    for (const Row& row : {Row{"even", 10}, Row{"odd", 9}}) {
        SCOPED_TRACE(row.name);
        const std::vector<float> middle = ReadFloats(dir / (std::string(row.name) + ".middle.f32"));
        const std::vector<float> mip = ReadFloats(dir / (std::string(row.name) + ".mip.f32"));
        const std::vector<double> middleValues(middle.begin(), middle.end());
        const std::vector<double> mipValues(mip.begin(), mip.end());
        // The fixture: a projection that differs from the slice.
        ASSERT_LT(LumivoxTest::NormalisedCrossCorrelation(middleValues, mipValues), 0.6);

        Picture picture;
        Framing framing;
        ConvertAndRender(dir, row.name, glm::ivec3(64, 48, row.depth), {"--render", "3"}, "256x192", picture, framing);
        if (HasFatalFailure())
            return;
        const std::vector<double> drawn = Component(PictureAtVoxels(picture, framing, row.depth / 2), 3);
        EXPECT_GE(LumivoxTest::NormalisedCrossCorrelation(drawn, middleValues), 0.95);
        EXPECT_LT(LumivoxTest::NormalisedCrossCorrelation(drawn, mipValues), 0.8);
    }
}

// A window is a linear map of the source's values wherever its ends lie:
// below the smallest value the type stores or above its largest, on 8- and
// 16-bit, signed and float data, and on a CT stored as HU + 1024 whose
// standard lung window (-1350:150 HU) reaches below its stored 0. Each stack
// holds four bands of one value each; a band is drawn at
// 255 (v - low) / (high - low), clamped to 0 ... 255.
TEST(LumivoxRenderTest, AWindowIsALinearMapOfTheSourceValuesWhereverItsEndsLie)
{
    TempDir dir;
    const std::string script =
        "def bands(name, values, dtype):\n"
        "    v = numpy.zeros((6, 16, 64), dtype=dtype)\n"
        "    for i, x in enumerate(values):\n"
        "        v[:, :, i * 16:(i + 1) * 16] = x\n"
        "    tifffile.imwrite(d + '/' + name + '.tif', v, photometric='minisblack')\n"
        "bands('u8', (0, 100, 200, 255), numpy.uint8)\n"
        "bands('u16', (0, 1024, 30000, 65535), numpy.uint16)\n"
        "bands('s16', (-30000, -1000, 0, 30000), numpy.int16)\n"
        "bands('f32', (-5.0, 0.0, 10.0, 20.0), numpy.float32)\n"
        "import pydicom\n"
        "from pydicom.dataset import FileDataset, FileMetaDataset\n"
        "from pydicom.uid import ExplicitVRLittleEndian, generate_uid\n"
        "os.makedirs(d + '/ct')\n"
        "hu = numpy.zeros((16, 64), numpy.int32)\n"
        "for i, x in enumerate((-1000, -700, 0, 1000)):\n"
        "    hu[:, i * 16:(i + 1) * 16] = x\n"
        "series = generate_uid()\n"
        "for z in range(6):\n"
        "    meta = FileMetaDataset()\n"
        "    meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.2'\n"
        "    meta.MediaStorageSOPInstanceUID = generate_uid()\n"
        "    meta.TransferSyntaxUID = ExplicitVRLittleEndian\n"
        "    ds = FileDataset(None, {}, file_meta=meta, preamble=b'\\0' * 128)\n"
        "    ds.SOPClassUID = meta.MediaStorageSOPClassUID\n"
        "    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID\n"
        "    ds.Modality = 'CT'\n"
        "    ds.StudyInstanceUID = ds.SeriesInstanceUID = series\n"
        "    ds.InstanceNumber = z + 1\n"
        "    ds.ImagePositionPatient = [0, 0, float(z)]\n"
        "    ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]\n"
        "    ds.PixelSpacing = [1.0, 1.0]\n"
        "    ds.SliceThickness = 1.0\n"
        "    ds.Rows, ds.Columns = hu.shape\n"
        "    ds.SamplesPerPixel = 1\n"
        "    ds.PhotometricInterpretation = 'MONOCHROME2'\n"
        "    ds.BitsAllocated = ds.BitsStored = 16\n"
        "    ds.HighBit = 15\n"
        "    ds.PixelRepresentation = 0\n"
        "    ds.RescaleIntercept = -1024\n"
        "    ds.RescaleSlope = 1\n"
        "    ds.PixelData = (hu + 1024).astype('<u2').tobytes()\n"
        "    ds.is_little_endian = True\n"
        "    ds.is_implicit_VR = False\n"
        "    ds.save_as(d + '/ct/ct%02d.dcm' % z, write_like_original=False)\n";
    ASSERT_TRUE(RunPython(dir, script)) << "needs python3-numpy, python3-tifffile and python3-pydicom";

    struct Row {
        const char* name;
        const char* input; // empty: name.tif
        const char* window;
        std::array<double, 4> bands; // the source's values
        const char* render;
    };
    const Row rows[] = {
        {"u8", "", "-255:255", {0, 100, 200, 255}, "3"},
        {"u8", "", "100:400", {0, 100, 200, 255}, "3"},
        {"u16", "", "-65535:65535", {0, 1024, 30000, 65535}, "3"},
        {"u16", "", "1000:100000", {0, 1024, 30000, 65535}, "3"},
        {"s16", "", "-40000:40000", {-30000, -1000, 0, 30000}, "3"},
        {"f32", "", "-10:30", {-5, 0, 10, 20}, "3"},
        {"ct", "ct", "-1350:150", {-1000, -700, 0, 1000}, "3"},
        {"ct", "ct", "-1350:150", {-1000, -700, 0, 1000}, "2"},
        // Within the stored range, as the sliders draw it.
        {"ct", "ct", "-1000:1000", {-1000, -700, 0, 1000}, "3"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " --window " + row.window + " --render " + row.render);
        double low = 0.0, high = 0.0;
        ASSERT_EQ(std::sscanf(row.window, "%lf:%lf", &low, &high), 2);
        Picture picture;
        Framing framing;
        ConvertAndRender(dir, row.name, glm::ivec3(64, 16, 6),
                         {"--render", row.render, std::string("--window=") + row.window}, "256x64", picture, framing,
                         row.input);
        if (HasFatalFailure())
            return;
        const std::vector<std::array<int, 3>> shown = PictureAtVoxels(picture, framing, 3);
        for (int band = 0; band < 4; ++band) {
            // The band's middle, clear of its neighbours.
            std::vector<double> values;
            for (int y = 3; y < 13; ++y)
                for (int x = band * 16 + 3; x < band * 16 + 13; ++x)
                    values.push_back(shown[size_t(y * 64 + x)][0]);
            const double expected = std::clamp(255.0 * (row.bands[size_t(band)] - low) / (high - low), 0.0, 255.0);
            EXPECT_NEAR(Mean(values), expected, 1.5) << "band " << band << " of value " << row.bands[size_t(band)];
        }
    }
}

namespace {

// The picture's colours at the centres of the photo's pixels, and the
// photo: a bright grey, a yellow and a blue patch, and a patch of colour
// ramps, 96 x 64.
struct PhotoPatches {
    std::vector<std::array<int, 3>> shown;
    std::vector<std::array<int, 3>> source;
};

// The photo's pixels off the seams between its patches, where the picture
// at a pixel's centre may take in a little of the neighbouring patch.
bool OffTheSeams(int x, int y)
{
    return x != 47 && x != 48 && y != 31 && y != 32;
}

// The mean colour of one patch (0 grey, 1 yellow, 2 blue) of the shown
// colours, and its largest spread from that mean.
std::array<double, 3> PatchMean(const PhotoPatches& photo, int patch, double& spread)
{
    const int x0 = patch == 1 ? 52 : 4, y0 = patch == 2 ? 36 : 4;
    std::array<double, 3> sum{};
    int count = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (int y = y0; y < y0 + 24; ++y)
            for (int x = x0; x < x0 + 40; ++x) {
                const std::array<int, 3>& c = photo.shown[size_t(y * 96 + x)];
                for (size_t k = 0; k < 3; ++k) {
                    if (pass == 0)
                        sum[k] += c[k];
                    else
                        spread = std::max(spread, std::fabs(c[k] - sum[k]));
                }
                count += pass == 0;
            }
        if (pass == 0)
            for (double& v : sum)
                v /= count;
    }
    return sum;
}

} // namespace

// An 8-bit RGB picture (a PNG photo) is drawn in its own colours: each
// channel windowed from 0 to 255, not apart. Its one plane is drawn as a
// sheet in every render: the slice (the default) and the maximum
// projection show the picture itself, exactly and without speckle; the
// emission-absorption and iso-surface renders show it recognisably, bright
// and in its hues (each patch keeps the order of its channels).
TEST(LumivoxRenderTest, APhotoShowsInItsOwnColoursInEveryRender)
{
    TempDir dir;
    const std::string script =
        "from PIL import Image\n"
        "img = numpy.zeros((64, 96, 3), numpy.uint8)\n"
        "img[0:32, 0:48] = (235, 235, 235)\n"
        "img[0:32, 48:96] = (240, 220, 30)\n"
        "img[32:64, 0:48] = (30, 90, 200)\n"
        "y, x = numpy.mgrid[0:32, 0:48]\n"
        "img[32:64, 48:96, 0] = 60 + 3 * x\n"
        "img[32:64, 48:96, 1] = 40 + 5 * y\n"
        "img[32:64, 48:96, 2] = 120\n"
        "Image.fromarray(img).save(d + '/photo.png')\n"
        "img.astype(numpy.float32).tofile(d + '/photo.f32')\n";
    ASSERT_TRUE(RunPython(dir, script)) << "needs python3-numpy and python3-pil";
    const std::vector<float> values = ReadFloats(dir / "photo.f32");
    ASSERT_EQ(values.size(), size_t(96 * 64 * 3));
    PhotoPatches photo;
    for (size_t i = 0; i < values.size(); i += 3)
        photo.source.push_back({int(values[i]), int(values[i + 1]), int(values[i + 2])});
    const std::array<std::array<int, 3>, 3> patches = {{{235, 235, 235}, {240, 220, 30}, {30, 90, 200}}};

    struct Row {
        const char* name;
        std::vector<std::string> extra;
        bool exact;
    };
    const Row rows[] = {
        {"default", {}, true},
        {"maximum intensity", {"--render", "2"}, true},
        {"slice", {"--render", "3"}, true},
        {"emission-absorption", {"--render", "0"}, false},
        {"iso-surface", {"--render", "1"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Picture picture;
        Framing framing;
        ConvertAndRender(dir, "photo", glm::ivec3(96, 64, 1), row.extra, "288x192", picture, framing, "photo.png");
        if (HasFatalFailure())
            return;
        photo.shown = PictureAtVoxels(picture, framing, 0);
        if (row.exact) {
            int worst = 0;
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 96; ++x)
                    for (size_t k = 0; k < 3 && OffTheSeams(x, y); ++k)
                        worst = std::max(worst, std::abs(photo.shown[size_t(y * 96 + x)][k] -
                                                         photo.source[size_t(y * 96 + x)][k]));
            EXPECT_LE(worst, 2) << "the largest difference from the photo";
            for (int patch = 0; patch < 3; ++patch) {
                double spread = 0.0;
                const std::array<double, 3> mean = PatchMean(photo, patch, spread);
                for (size_t k = 0; k < 3; ++k)
                    EXPECT_NEAR(mean[k], patches[size_t(patch)][k], 1.0) << "patch " << patch << " component " << k;
                EXPECT_LE(spread, 2.0) << "patch " << patch;
            }
            continue;
        }
        // Recognisable: each channel follows the photo across the picture
        // and is bright where the photo is; each patch keeps its hue.
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE("component " + std::to_string(k));
            std::vector<double> drawn, expected;
            for (size_t i = 0; i < photo.shown.size(); ++i) {
                drawn.push_back(photo.shown[i][size_t(k)]);
                expected.push_back(photo.source[i][size_t(k)]);
            }
            EXPECT_GE(LumivoxTest::NormalisedCrossCorrelation(drawn, expected), 0.8);
            EXPECT_GE(Mean(drawn), 0.6 * Mean(expected));
        }
        for (int patch = 0; patch < 3; ++patch) {
            double spread = 0.0;
            const std::array<double, 3> mean = PatchMean(photo, patch, spread);
            for (size_t a = 0; a < 3; ++a)
                for (size_t b = 0; b < 3; ++b)
                    if (patches[size_t(patch)][a] >= patches[size_t(patch)][b] + 20)
                        EXPECT_GT(mean[a], mean[b]) << "patch " << patch << ": component " << a << " over " << b;
        }
    }
}

namespace {

// The two matrices of a "Placement: project M; shared M" line, as their
// printed texts; false when the run printed none.
bool ReadPlacement(const std::string& line, std::string& project, std::string& shared)
{
    static const std::regex kPlacement("Placement: project ([^;]*); shared ([^\\n]*)");
    std::smatch match;
    if (!std::regex_search(line, match, kPlacement))
        return false;
    project = match[1];
    shared = match[2];
    return true;
}

} // namespace

// A right-drag in `lumivox view` turns the project; the placement it
// publishes lands in the world state's global block (the project
// transformation at offset 4), which then holds the project's own.
TEST(LumivoxRenderTest, DraggingTheProjectPublishesItsPlacementInTheWorldState)
{
    if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs xvfb-run";
    TempDir dir;
    const fs::path project = ConvertPhantom(dir, "64x48x24");
    const fs::path shot = dir / "dragged.png";
    const fs::path script = dir / "input";
    std::ofstream(script) << "5 print-placement\n"
                             "10 right-press 320 240\n"
                             "12 move 360 250\n"
                             "14 move 420 270\n"
                             "16 right-release 420 270\n"
                             "20 print-placement\n"
                             "22 shot " + shot.string() + "\n";
    const Outcome o = RunProgram(
        dir, "xvfb-run",
        {"-a", "-f", (dir / "xauthority").string(), "-s", "-screen 0 1280x1024x24", LUMIVOX_CLI, "view",
         project.string(), "--input", script.string(), "--frames", "40", "--shot-size", "160x120"});
    ASSERT_EQ(o.status, 0) << o.err;
    const size_t second = o.out.find("Placement:", o.out.find("Placement:") + 1);
    ASSERT_NE(second, std::string::npos) << o.out;
    std::string before, beforeShared, after, afterShared;
    ASSERT_TRUE(ReadPlacement(o.out.substr(0, second), before, beforeShared)) << o.out;
    ASSERT_TRUE(ReadPlacement(o.out.substr(second), after, afterShared)) << o.out;
    EXPECT_NE(after, before) << "the drag turned the project";
    EXPECT_EQ(afterShared, after) << "the world state holds the project's placement";
    const Picture picture = ReadPNG(shot);
    ASSERT_TRUE(picture.ok);
    EXPECT_EQ(picture.width, 160);
}
