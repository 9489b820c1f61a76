// `lumivox render`: the command's refusals (arguments, projects, outputs,
// OpenGL, data folder) run as the built program; the framing viewpoint as a
// function; the pictures of converted phantoms end to end.
#include "FramingCamera.h"

#include "support/TempDir.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>
#include <png.h>

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using LumivoxTest::TempDir;
namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Mesa's cache of compiled programs: the build's folder for it when the
// suite names one, otherwise none, so that nothing is written into the
// user's cache folder.
std::string ShaderCacheSettings()
{
    const char* folder = std::getenv("LUMIVOX_TEST_SHADER_CACHE");
    if (!folder || !*folder)
        return "MESA_SHADER_CACHE_DISABLE=true";
    return "MESA_SHADER_CACHE_DISABLE=false MESA_SHADER_CACHE_DIR=" + Quote(folder);
}

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a built program with extra environment settings ("NAME=value").
Outcome RunProgram(const TempDir& dir, const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& environment = {})
{
    // Projects keep a working database, and settings, under the data home:
    // keep them in the test's folder.
    std::string command = "env XDG_DATA_HOME=" + Quote((dir / "data-home").string()) +
                          " XDG_CONFIG_HOME=" + Quote((dir / "data-home").string()) +
                          " LUMIVOX_HOME_ROOT=" + Quote((dir / "home").string()) +
                          // As the GL tests: Mesa's software renderer, whatever the machine,
                          // and the build's shader cache where the suite has one.
                          " LIBGL_ALWAYS_SOFTWARE=1 " + ShaderCacheSettings();
    for (const std::string& setting : environment)
        command += " " + Quote(setting);
    command += " " + Quote(program);
    for (const std::string& a : args)
        command += " " + Quote(a);
    command += " > " + Quote((dir / "run-out").string()) + " 2> " + Quote((dir / "run-err").string());
    const int status = std::system(command.c_str());
    Outcome o;
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = ReadText(dir / "run-out");
    o.err = ReadText(dir / "run-err");
    return o;
}

bool Contains(const std::string& text, const std::string& needle)
{
    return text.find(needle) != std::string::npos;
}

// A converted phantom: the project folder.
fs::path ConvertPhantom(const TempDir& dir, const std::string& size)
{
    const Outcome made = RunProgram(dir, MAKE_SAMPLE_STACK, {(dir / "cell.tif").string(), "--size", size, "--bits", "8"});
    EXPECT_EQ(made.status, 0) << made.err;
    const Outcome converted = RunProgram(dir, LUMIVOX_CLI, {"convert", (dir / "cell.tif").string(), (dir / "projects").string()});
    EXPECT_EQ(converted.status, 0) << converted.err;
    return dir / "projects" / "cell";
}

struct Picture {
    bool ok = false;
    int width = 0;
    int height = 0;
    // RGB, top row first.
    std::vector<uint8_t> rgb;
    std::array<int, 3> At(int x, int y) const
    {
        const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 3;
        return {rgb[at], rgb[at + 1], rgb[at + 2]};
    }
};

Picture ReadPNG(const fs::path& path)
{
    Picture picture;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return picture;
    image.format = PNG_FORMAT_RGB;
    picture.width = int(image.width);
    picture.height = int(image.height);
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    picture.ok = png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return picture;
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
    // A block file cut short: a project by its magic, but one that does not
    // open.
    fs::create_directory(dir / "broken");
    const std::string blockFile = ReadText(fs::path(project) / "cell.vxg");
    ASSERT_GT(blockFile.size(), 200u);
    std::ofstream(dir / "broken" / "broken.vxg", std::ios::binary) << blockFile.substr(0, 200);

    const std::vector<Refusal> rows = {
        // Not a project.
        {{"render", (dir / "missing").string(), "--out", out}, {}, 1, "project not found"},
        {{"render", (dir / "empty").string(), "--out", out}, {}, 1, "is not a Lumivox project"},
        {{"render", (dir / "notes.txt").string(), "--out", out}, {}, 1, "is not a Lumivox project"},
        {{"render", (dir / "fake.vxg").string(), "--out", out}, {}, 1, "is not a Lumivox project"},
        {{"render", (dir / "broken").string(), "--out", out}, {}, 1, "does not open as a project"},
        // An output that cannot be written.
        {{"render", project, "--out", (dir / "none" / "p.png").string()}, {}, 1, "does not exist"},
        {{"render", project, "--out", (dir / "empty").string()}, {}, 1, "it is a folder"},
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

// --render picks the render by its index: maximum intensity and the
// iso-surface draw the same phantom, each differently from the default.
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
    std::ofstream(dir / "write.py") << script;
    ASSERT_EQ(std::system(("/usr/bin/python3 " + Quote((dir / "write.py").string())).c_str()), 0)
        << "needs python3-numpy and python3-tifffile";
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
