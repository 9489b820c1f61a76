// The octree render pass under the software renderer, beside one block and
// VTK's GPU volume mapper. A generated 256^3 uint16 volume (the soft shell of
// the test support, which vtk_render_bench.py computes too) of 64^3 blocks
// (k = 8, 73 nodes, all resident) is drawn by OctreeDriver::Render with
// render 0 of the shipped scheme file at 1280 x 720 while the camera circles
// the volume 1 degree per frame; the same volume as one 256^3 block, the
// foveated frame (512 x 512 target) and VTK (vtk_render_bench.py beside this
// file, run with Debian's /usr/bin/python3, under xvfb-run when there is no
// display) draw the same frames, interleaved frame by frame in one run so
// that the load of the machine falls on all of them alike. Printed:
//   - per draw the median and fastest frame (glFinish included) and the
//     process CPU time per frame (every renderer thread), and the ratios;
//   - the profile of one frame of each draw with the block pass as it first
//     was (the plain march, no shortcut) and as it is: fragments shaded per
//     frame and per drawn block, rays and samples, set-up against sampling
//     (the frame again with one sample per ray and block), texture barriers
//     and what they stall (the frame again without them), and the calling
//     thread's CPU time inside Render (vertex and binning work);
//   - a 1024^3 uint8 project (4,681 nodes) streamed until its view is
//     complete, and its frame time;
//   - each goal as met or missed.
// Every draw shows the phantom through the automatic window a user gets on
// opening it (DataWindows on the root and the level below), VTK through the
// same window; each draw's last picture is written (PNG) for a person to
// compare and its mean printed, and a picture that is near black (mean below
// kNearBlackMean of 255) fails the bench (status 1) after its figures.
//
// Run: build-dir/bench/render_bench [frames] [--without-vtk] [--pictures DIR]
//      [--no-large] [--no-profile]
// frames defaults to 50, DIR to render-bench-pictures. VTK that cannot run
// stops the bench with status 1 (install it with
// `bash scripts/install-deps.sh bench`); --without-vtk leaves it out.
#include "volumerender/OctreeTestSupport.h"
#include "volumerender/PhantomTestSupport.h"

#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/OctreeDriver.h"
#include "volumerender/RenderSchemes.h"
#include "volumerender/StatisticsResults.h"
#include "volumerender/UserCoordinateFrameTransformation.h"

#include "support/GLContextFixture.h"

#include "imagefiles/ImageWriters.h"

#include "projects/DataWindows.h"

#include "render/FBO.h"
#include "render/GL.h"
#include "render/Shader.h"
#include "render/ShaderManager.h"
#include "render/TextureManager.h"

#include "projectstore/Project.h"
#include "projectstore/ProjectImplInterface.h"

#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"
#include "foundation/Raster.h"

#include <glm/glm.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kEdge = 256;
constexpr int kBlock = 64;
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr float kFovDegrees = 45.0f;
constexpr float kOrbitRadius = 3.0f;
constexpr uint64_t kInjectedKB = uint64_t(4) << 20; // 4 GiB
constexpr int kProfileFrames = 5;
// A picture whose mean brightness (0 to 255 over its red, green and blue) is
// below this shows nothing a person would look at.
constexpr double kNearBlackMean = 4.0;

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double CpuMs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

double Minimum(const std::vector<double>& values)
{
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

const char* Verdict(bool met)
{
    return met ? "met" : "MISSED";
}

double LoadAverage()
{
    double load = 0.0;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1)
            load = 0.0;
        std::fclose(file);
    }
    return load;
}

// The camera of frame i: on a circle around the volume's centre in the
// x-z plane, starting on +z, i degrees along, looking at the centre.
void PlaceCamera(SB::Camera& camera, int frame)
{
    const float angle = glm::radians(static_cast<float>(frame));
    const glm::vec3 eye(kOrbitRadius * std::sin(angle), 0.0f, kOrbitRadius * std::cos(angle));
    camera.SetPerspective(kFovDegrees, static_cast<float>(kWidth) / kHeight);
    camera.SetNearFar(0.1f, 50.0f);
    camera.SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
    camera.SetPosition(eye);
    camera.SetDirection(-glm::normalize(eye));
    camera.UpdateProjection();
    camera.SetProjectionScale(0.5f * kHeight / std::tan(glm::radians(kFovDegrees) * 0.5f));
}

// One frame's figures.
struct Frame {
    double wallMs = 0;
    double cpuMs = 0;     // the whole process: every renderer thread
    double callerMs = 0;  // the calling thread inside Render
    uint64_t barriers = 0;
    double drawnBlocks = 0;
};

// The figures of a series of frames.
struct Series {
    std::vector<double> wall, cpu, caller;
    void Add(const Frame& f)
    {
        wall.push_back(f.wallMs);
        cpu.push_back(f.cpuMs);
        caller.push_back(f.callerMs);
    }
};

void WritePng(const Raster& picture, const fs::path& path)
{
    const std::vector<uint8_t> png = Raster2PNG(picture);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    if (!out || png.empty())
        std::fprintf(stderr, "could not write %s\n", path.c_str());
}

// One volume project drawn through the octree driver.
class Scene {
public:
    Scene(int height, int block, ProjectIO::DataType type, bool foveated, bool keepBlocks)
    {
        const fs::path folder = fs::temp_directory_path() / ("lumivox-render-bench-" + std::to_string(::getpid()));
        m_project = std::make_shared<LumivoxTest::FunctionProject>(height, block, type, LumivoxTest::ShellPhantom,
                                                                   keepBlocks, folder / "bench.vxg");
        m_project->SetPointer(m_project);
        m_core.probe.SetInjectedTotalKB(kInjectedKB);
        ConfigManager::SetFloatVariable("voxelDistortionCoeff", foveated ? 2.0f : 1.0f);
        m_renderer = std::make_unique<DenseVoxelRenderer>();
        m_renderer->Init(100, 100);
        m_renderer->SetFoveated(foveated);
        ConfigManager::SetFloatVariable("voxelDistortionCoeff", 1.0f);
        m_schemes = std::make_unique<RenderSchemes>(); // render 0 is current
        m_driver.Init(ProjectIO::Project(m_project), &m_transformation, m_schemes.get(), m_renderer.get(), &m_core,
                      false);
        m_driver.SetUseViewerPosition(true);
        m_driver.SetUseHeadClipping(false);
    }

    // Streams blocks in until a view of the camera is complete: no block
    // arrives any more. Returns the resident blocks.
    int Stream(const SB::Camera& camera, int maxUpdates = 64)
    {
        m_driver.SetViewerPosition(camera.GetPosition());
        m_driver.SetLodCamera(camera);
        m_driver.SetLodFactor(camera.GetProjectionScale());
        uint64_t previous = ~uint64_t(0);
        for (int i = 0, quiet = 0; i < maxUpdates && quiet < 3; ++i) {
            m_driver.Update();
            quiet = m_driver.GetLoadedBlocks() == previous ? quiet + 1 : 0;
            previous = m_driver.GetLoadedBlocks();
        }
        return static_cast<int>(m_driver.GetLoadedBlocks());
    }

    Frame Draw(int frameIndex, SB::FBO& screen, GLuint depth)
    {
        SB::Camera camera;
        PlaceCamera(camera, frameIndex);
        m_driver.SetViewerPosition(camera.GetPosition());
        m_driver.Update();
        screen.Bind();
        glViewport(0, 0, kWidth, kHeight);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glFinish();
        const uint64_t barriers = m_renderer->GetTextureBarrierCount();
        Frame f;
        const auto start = Clock::now();
        const double cpu = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
        const double caller = CpuMs(CLOCK_THREAD_CPUTIME_ID);
        m_driver.Render(depth, false, &camera);
        glFinish();
        f.callerMs = CpuMs(CLOCK_THREAD_CPUTIME_ID) - caller;
        f.cpuMs = CpuMs(CLOCK_PROCESS_CPUTIME_ID) - cpu;
        f.wallMs = Ms(start);
        f.barriers = m_renderer->GetTextureBarrierCount() - barriers;
        f.drawnBlocks = static_cast<double>(CountDrawn(camera));
        return f;
    }

    // Sets the current render's window to the automatic window of the
    // project's root and the level below it, as opening the project does;
    // returns it on the textures' 0 ... 1.
    glm::vec2 UseAutomaticWindow(ProjectIO::DataType type)
    {
        std::vector<Raster> blocks;
        for (int node = 0; node <= 8; ++node)
            blocks.push_back(m_project->MakeBlock(node));
        const DataWindows windows = DataWindows::OfBlocks(blocks, type, 1);
        const double scale = type == ProjectIO::UINT8 ? 255.0 : 65535.0;
        const glm::vec2 window(static_cast<float>(std::clamp(windows.low[0] / scale, 0.0, 1.0)),
                               static_cast<float>(std::clamp(windows.high[0] / scale, 0.0, 1.0)));
        StatisticsResults::SetWindowSliders(*CurrentRender(), 1, glm::vec4(StatisticsResults::SliderValueOf(window.x)),
                                            glm::vec4(StatisticsResults::SliderValueOf(window.y)));
        return window;
    }

    DenseVoxelRenderer& Renderer() { return *m_renderer; }
    OctreeDriver& Driver() { return m_driver; }
    RenderSchemes::Render* CurrentRender() { return m_schemes->GetCurrentRender(); }
    int BlocksMade() { return m_project->Made(); }

private:
    // Blocks of the latest draw list that pass the distance and frustum
    // tests and that the render may show.
    size_t CountDrawn(const SB::Camera& camera)
    {
        const Frustum frustum = Frustum::FromMatrix(*camera.GetProjectionMatrix() * *camera.GetViewMatrix() *
                                                    m_transformation.GetCorrectedTransform());
        const bool skip = m_renderer->HasShortcut(kShortcutSkipEmptyBlocks);
        size_t n = 0;
        for (DrawListEntry& entry : m_driver.GetDrawList()) {
            const bool shows = !skip || BlockMayShow(*CurrentRender(), m_driver.GetSlot(entry.node).values);
            n += m_driver.GetBlockDistance(entry) < 7.0f && frustum.IntersectsBox(entry.box) && shows ? 1 : 0;
        }
        return n;
    }

    std::shared_ptr<LumivoxTest::FunctionProject> m_project;
    OctreeTest::TestCore m_core;
    UserCoordinateFrameTransformation m_transformation; // the box [-1, 1]^3, identity model matrix
    std::unique_ptr<DenseVoxelRenderer> m_renderer;
    std::unique_ptr<RenderSchemes> m_schemes;
    OctreeDriver m_driver;
};

// The mean of a picture's red, green and blue, 0 to 255.
double PictureMean(const Raster& picture)
{
    const glm::ivec3 size = picture.GetSize();
    double sum = 0.0;
    for (int y = 0; y < size.y; ++y) {
        const uint8_t* row = picture.GetScanLinePtr(y, 0);
        for (int x = 0; x < size.x; ++x)
            sum += row[4 * x] + row[4 * x + 1] + row[4 * x + 2];
    }
    return sum / (3.0 * size.x * size.y);
}

Raster ReadScreen(SB::FBO& screen)
{
    Raster picture = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(kWidth, kHeight, 1));
    screen.BindForReading();
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, picture.GetData());
    return picture;
}

// VTK's GPU volume mapper in its own process, one frame per request.
class VtkProcess {
public:
    // Empty when it runs; otherwise why it does not. `transfer`: the
    // render's density, intensity, contrast, thresholds and window.
    std::string Start(const std::vector<float>& transfer)
    {
        if (::access("/usr/bin/python3", X_OK) != 0)
            return "/usr/bin/python3 is missing";
        std::vector<std::string> command;
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) {
            if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0)
                return "there is no display and xvfb-run is missing";
            command = {"xvfb-run", "-a", "-s", "-screen 0 1920x1080x24"};
        }
        for (const char* word : {"/usr/bin/python3", RENDER_BENCH_VTK_SCRIPT})
            command.emplace_back(word);
        command.push_back(std::to_string(kWidth));
        command.push_back(std::to_string(kHeight));
        for (float value : transfer)
            command.push_back(std::to_string(value));

        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0)
            return "no pipe";
        m_pid = fork();
        if (m_pid < 0)
            return "no process";
        if (m_pid == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            close(toChild[1]);
            close(fromChild[0]);
            std::vector<char*> argv;
            for (std::string& word : command)
                argv.push_back(word.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            std::perror("exec");
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        m_in = fdopen(toChild[1], "w");
        m_out = fdopen(fromChild[0], "r");
        const std::string ready = ReadLine();
        if (ready.rfind("ready ", 0) != 0)
            return "the VTK script did not start (see its messages above)";
        m_renderer = ready.substr(6);
        return {};
    }

    ~VtkProcess()
    {
        if (m_in) {
            std::fputs("quit\n", m_in);
            std::fclose(m_in);
        }
        if (m_out)
            std::fclose(m_out);
        if (m_pid > 0)
            waitpid(m_pid, nullptr, 0);
    }

    const std::string& RendererName() const { return m_renderer; }

    // False when the process failed.
    bool Draw(int frame, Frame& f)
    {
        std::fprintf(m_in, "frame %d\n", frame);
        std::fflush(m_in);
        return std::sscanf(ReadLine().c_str(), "frame %lf %lf", &f.wallMs, &f.cpuMs) == 2;
    }

    // Writes the last frame to `path` and gives its mean (as PictureMean);
    // false when the process failed.
    bool Picture(const fs::path& path, double& mean)
    {
        std::fprintf(m_in, "picture %s\n", path.c_str());
        std::fflush(m_in);
        return std::sscanf(ReadLine().c_str(), "picture %lf", &mean) == 1;
    }

private:
    std::string ReadLine()
    {
        char line[4096];
        if (!m_out || !std::fgets(line, sizeof(line), m_out))
            return {};
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }

    pid_t m_pid = -1;
    FILE* m_in = nullptr;
    FILE* m_out = nullptr;
    std::string m_renderer;
};

// The block pass as it first was (the plain march, no shortcut) or as it is.
void UseFirstPass(std::vector<Scene*> scenes, bool first)
{
    for (Scene* scene : scenes)
        scene->Renderer().SetShortcuts(first ? 0u : kAllShortcuts);
    RenderSchemes::Render* render = scenes.front()->CurrentRender();
    const RenderSchemes::Render::Variant& variant = render->GetVariants().at(render->GetActiveVariant());
    LumivoxTest::RebuildVariantProgram(variant, first ? "PLAIN_MARCH" : "");
}

// The profile of one draw: medians over a few frames of the same camera.
struct Profile {
    double wallMs = 0, cpuMs = 0, callerMs = 0;
    double oneSampleCpuMs = 0;   // the same frames with one sample per ray and block
    double noBarrierWallMs = 0;  // ... and without texture barriers
    double barriers = 0, drawnBlocks = 0;
    double fragments = 0;        // fragments the block program ran for
    double rays = 0, samples = 0;
};

Profile Measure(Scene& scene, SB::FBO& screen, GLuint depth, GLuint counts)
{
    Profile p;
    RenderSchemes::Render* render = scene.CurrentRender();
    FloatSliderParameter* stride = render->FindFloatParameter("Stride");
    const float strideValue = stride ? stride->value : 1.0f;
    const RenderSchemes::Render::Variant& variant = render->GetVariants().at(render->GetActiveVariant());
    const std::string definitions = scene.Renderer().GetShortcuts() == 0 ? "PLAIN_MARCH" : "";

    Series normal, oneSample, noBarrier;
    for (int i = 0; i < kProfileFrames; ++i) {
        Frame f = scene.Draw(0, screen, depth);
        normal.Add(f);
        p.barriers = static_cast<double>(f.barriers);
        p.drawnBlocks = f.drawnBlocks;
        if (stride)
            stride->value = 1e4f;
        oneSample.Add(scene.Draw(0, screen, depth));
        if (stride)
            stride->value = strideValue;
        scene.Renderer().SetTextureBarriersEnabled(false);
        noBarrier.Add(scene.Draw(0, screen, depth));
        scene.Renderer().SetTextureBarriersEnabled(true);
    }
    p.wallMs = Median(normal.wall);
    p.cpuMs = Median(normal.cpu);
    p.callerMs = Median(normal.caller);
    p.oneSampleCpuMs = Median(oneSample.cpu);
    p.noBarrierWallMs = Median(noBarrier.wall);

    // Rays and samples, counted by the same program built with counters.
    LumivoxTest::RebuildVariantProgram(variant, definitions + (definitions.empty() ? "" : ";") + "COUNT_SAMPLES");
    const uint32_t zero[3] = {0, 0, 0};
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, counts);
    glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, sizeof(zero), zero);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 7, counts);
    scene.Draw(0, screen, depth);
    uint32_t counted[3] = {0, 0, 0};
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, sizeof(counted), counted);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 7, 0);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    p.fragments = counted[0];
    p.rays = counted[1];
    p.samples = counted[2];
    LumivoxTest::RebuildVariantProgram(variant, definitions);
    return p;
}

void PrintProfileRow(const char* draw, const char* pass, const Profile& p)
{
    const double setUp = p.oneSampleCpuMs;
    std::printf("| %s | %s | %.0f | %.0f | %.0f | %.0f | %.1f | %.0f | %.0f | %.1f | %.0f | %.0f | %.0f | %.0f (%.0f) | %.1f |\n",
                draw, pass, p.wallMs, p.cpuMs, p.drawnBlocks, p.fragments / 1e3,
                p.fragments / std::max(p.drawnBlocks, 1.0) / 1e3, p.rays / 1e3, p.samples / 1e3,
                p.samples / std::max(p.rays, 1.0), setUp, std::max(p.cpuMs - setUp, 0.0), p.barriers,
                p.wallMs - p.noBarrierWallMs, p.noBarrierWallMs, p.callerMs);
}

} // namespace

int main(int argc, char** argv)
{
    int frames = 50;
    bool withVtk = true, large = true, profile = true;
    fs::path pictures = "render-bench-pictures";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--without-vtk")
            withVtk = false;
        else if (arg == "--no-large")
            large = false;
        else if (arg == "--no-profile")
            profile = false;
        else if (arg == "--pictures" && i + 1 < argc)
            pictures = argv[++i];
        else if (!arg.empty() && std::isdigit(static_cast<unsigned char>(arg[0])))
            frames = std::max(1, std::atoi(arg.c_str()));
        else {
            std::fprintf(stderr,
                         "usage: render_bench [frames] [--without-vtk] [--pictures DIR] [--no-large] [--no-profile]\n");
            return 2;
        }
    }
    signal(SIGPIPE, SIG_IGN);

    const fs::path folder = fs::temp_directory_path() / ("lumivox-render-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder / "home");
    fs::create_directories(pictures);
    if (!std::getenv("LUMIVOX_HOME_ROOT"))
        setenv("LUMIVOX_HOME_ROOT", (folder / "home").c_str(), 1);

    LumivoxTest::OffscreenGLContext context;
    if (!context.Valid()) {
        std::fprintf(stderr, "no OpenGL context: %s\n", context.Error().c_str());
        return 1;
    }
    std::printf("ours: %s\n", context.Description().c_str());

    SB::FileSystem::AddResourcesSearchPath(LUMIVOX_DATA_DIR);
    SB::FileSystem::AddResourcesSearchPath(LUMIVOX_GENERATED_DATA_DIR);
    ShaderManager::GetInstance().SetShaderDirectory("shaders/");
    TextureManager::GetInstance().SetBasePath("Textures/");
    LumivoxTest::UseVolumePassSettings();
    RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
    if (RenderSchemes::GetRenders().empty()) {
        std::fprintf(stderr, "the shipped scheme file did not load\n");
        return 1;
    }

    GLuint vertexArray = 0;
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    SB::FBO screen;
    screen.Init(kWidth, kHeight, false, false, true, false);
    // The eye's scene depth: nothing opaque in the scene.
    const GLuint depth = LumivoxTest::MakeSceneDepth(glm::ivec2(kWidth, kHeight), false);

    SB::Camera start;
    PlaceCamera(start, 0);
    std::printf("%d frames at %d x %d, the camera turning 1 degree per frame; %d^3 uint16 volume; render 0 (%s) "
                "with its shipped sliders; load average %.1f on %u cores at the start\n\n",
                frames, kWidth, kHeight, kEdge, RenderSchemes::GetRenders()[0].GetName().c_str(), LoadAverage(),
                std::thread::hardware_concurrency());

    Scene octree(2, kBlock, ProjectIO::UINT16, false, true);
    Scene single(0, kEdge, ProjectIO::UINT16, false, true);
    Scene foveated(2, kBlock, ProjectIO::UINT16, true, true);
    std::printf("octree: %d^3 blocks, 73 nodes, %d resident; single: one %d^3 block\n", kBlock, octree.Stream(start),
                kEdge);
    single.Stream(start);
    foveated.Stream(start);
    glm::vec2 window(0.0f);
    for (Scene* scene : {&octree, &single, &foveated})
        window = scene->UseAutomaticWindow(ProjectIO::UINT16);
    std::printf("automatic window: %.4f to %.4f of the type's range\n", window.x, window.y);

    // VTK next, with the transfer function of the current render's sliders
    // and the automatic window: a bench that cannot compare says so before
    // it spends minutes.
    std::unique_ptr<VtkProcess> vtk;
    if (withVtk) {
        const RenderSchemes::Render& render = *octree.CurrentRender();
        auto value = [&render](const char* name) {
            for (const FloatSliderParameter& p : render.GetFloatVect())
                if (p.name == name)
                    return p.GetValue();
            return 1.0f;
        };
        auto range = [&render](const char* name) {
            for (const Vec2SliderParameter& p : render.GetVect2())
                if (p.name == name)
                    return p.GetValue();
            return glm::vec2(0.0f, 1.0f);
        };
        const glm::vec2 threshold = range("Threshold"), window = range("Window");
        vtk = std::make_unique<VtkProcess>();
        const std::string problem = vtk->Start({value("Density"), value("Intensity"), value("Contrast"), threshold.x,
                                                threshold.y, window.x, window.y});
        if (!problem.empty()) {
            std::fprintf(stderr,
                         "render_bench: VTK cannot run: %s.\nInstall it with `bash scripts/install-deps.sh bench` "
                         "(python3-vtk9, xvfb), or run with --without-vtk.\n",
                         problem.c_str());
            return 1;
        }
        std::printf("VTK:  %s (GLX, off-screen)\n", vtk->RendererName().c_str());
    }

    struct Draw {
        const char* name;
        Scene* scene;
        Series series;
        double drawn = 0;
    };
    std::vector<Draw> draws = {{"octree (64^3 blocks)", &octree, {}}, {"single 256^3 block", &single, {}},
                               {"foveated octree (512^2 target)", &foveated, {}}};
    Series vtkSeries;
    // Each written picture's mean, in the order written.
    std::vector<std::pair<std::string, double>> means;

    // Warm-up: programs, textures and caches, then the interleaved run.
    for (Draw& d : draws)
        d.scene->Draw(0, screen, depth);
    const double loadBefore = LoadAverage();
    for (int i = 0; i < frames; ++i) {
        for (Draw& d : draws) {
            const Frame f = d.scene->Draw(i, screen, depth);
            d.series.Add(f);
            d.drawn += f.drawnBlocks / frames;
            if (i == frames - 1) {
                const std::string name = d.scene == &octree ? "octree" : d.scene == &single ? "single" : "foveated";
                const Raster picture = ReadScreen(screen);
                WritePng(picture, pictures / (name + ".png"));
                means.emplace_back(name, PictureMean(picture));
            }
        }
        if (vtk) {
            Frame f;
            if (!vtk->Draw(i, f)) {
                std::fprintf(stderr, "render_bench: the VTK process failed at frame %d\n", i);
                return 1;
            }
            vtkSeries.Add(f);
            double mean = 0.0;
            if (i == frames - 1) {
                if (!vtk->Picture(fs::absolute(pictures / "vtk.png"), mean)) {
                    std::fprintf(stderr, "render_bench: the VTK process wrote no picture\n");
                    return 1;
                }
                means.emplace_back("vtk", mean);
            }
        }
    }
    const double loadAfter = LoadAverage();

    std::printf("\nFrames (interleaved, %d each; load average %.1f before, %.1f after):\n", frames, loadBefore,
                loadAfter);
    std::printf("| draw | median ms | fastest ms | process CPU ms/frame | blocks drawn |\n|---|---|---|---|---|\n");
    for (const Draw& d : draws)
        std::printf("| %s | %.0f | %.0f | %.0f | %.1f |\n", d.name, Median(d.series.wall), Minimum(d.series.wall),
                    Median(d.series.cpu), d.drawn);
    if (vtk)
        std::printf("| VTK GPU ray-cast mapper | %.0f | %.0f | %.0f | |\n", Median(vtkSeries.wall),
                    Minimum(vtkSeries.wall), Median(vtkSeries.cpu));
    std::printf("Pictures of the last frame: %s/{octree,single,foveated%s}.png, means", pictures.c_str(),
                vtk ? ",vtk" : "");
    for (const auto& [name, mean] : means)
        std::printf(" %s %.1f", name.c_str(), mean);
    std::printf(" (near black below %.0f)\n", kNearBlackMean);
    std::fflush(stdout);

    if (profile) {
        std::printf("\nProfile of frame 0 (medians of %d frames; CPU = process CPU time; set-up = the frame with "
                    "one sample per ray and block; barrier stall = frame minus the frame without barriers):\n",
                    kProfileFrames);
        std::printf("| draw | pass | wall ms | CPU ms | blocks | fragments (k) | per block (k) | rays (k) | "
                    "samples (k) | samples/ray | set-up CPU ms | sampling CPU ms | barriers | barrier stall ms "
                    "(frame without) | calling thread ms |\n");
        std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
        GLuint counts = 0;
        glGenBuffers(1, &counts);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, counts);
        glBufferData(GL_SHADER_STORAGE_BUFFER, 12, nullptr, GL_DYNAMIC_READ);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        const std::vector<Scene*> scenes = {&octree, &single, &foveated};
        for (bool first : {true, false}) {
            UseFirstPass(scenes, first);
            for (const Draw& d : draws)
                PrintProfileRow(d.name, first ? "before" : "after", Measure(*d.scene, screen, depth, counts));
            std::fflush(stdout);
        }
        UseFirstPass(scenes, false);
        glDeleteBuffers(1, &counts);
    }

    double largeMs = -1.0;
    if (large) {
        // 1024^3 uint8 voxels in 64^3 blocks: 4,681 nodes, made on request.
        Scene big(4, kBlock, ProjectIO::UINT8, false, false);
        big.UseAutomaticWindow(ProjectIO::UINT8);
        const auto streaming = Clock::now();
        const int resident = big.Stream(start, 200);
        const double streamMs = Ms(streaming);
        big.Draw(0, screen, depth);
        Series series;
        double drawn = 0;
        for (int i = 0; i < 5; ++i) {
            const Frame f = big.Draw(0, screen, depth);
            series.Add(f);
            drawn = f.drawnBlocks;
        }
        const Raster picture = ReadScreen(screen);
        WritePng(picture, pictures / "large.png");
        means.emplace_back("large", PictureMean(picture));
        largeMs = Median(series.wall);
        const Frame counted = big.Draw(0, screen, depth);
        big.Renderer().SetTextureBarriersEnabled(false);
        const Frame unbarriered = big.Draw(0, screen, depth);
        big.Renderer().SetTextureBarriersEnabled(true);
        std::printf("\n1024^3 uint8 project (4,681 nodes): %d blocks resident after streaming for %.1f s (%d made), "
                    "%.0f drawn; a complete view in %.0f ms (fastest %.0f ms, process CPU %.0f ms) = %.2f views "
                    "per second\n",
                    resident, streamMs / 1e3, big.BlocksMade(), drawn, largeMs, Minimum(series.wall),
                    Median(series.cpu), 1000.0 / std::max(largeMs, 1e-9));
        std::printf("  %llu texture barriers; the frame without them %.0f ms; calling thread inside Render %.0f ms\n",
                    static_cast<unsigned long long>(counted.barriers), unbarriered.wallMs, Median(series.caller));
        std::printf("  its picture %s/large.png, mean %.1f\n", pictures.c_str(), means.back().second);
    }

    std::printf("\nGoals (ratios of the interleaved medians):\n");
    const double octreeMs = Median(draws[0].series.wall);
    const double singleMs = Median(draws[1].series.wall);
    const double ratio = octreeMs / std::max(singleMs, 1e-9);
    std::printf("  octree / single block = %.2f (goal <= 1.25): %s  [fastest frames %.2f, CPU %.2f]\n", ratio,
                Verdict(ratio <= 1.25), Minimum(draws[0].series.wall) / std::max(Minimum(draws[1].series.wall), 1e-9),
                Median(draws[0].series.cpu) / std::max(Median(draws[1].series.cpu), 1e-9));
    if (vtk) {
        const double vtkMs = Median(vtkSeries.wall);
        std::printf("  octree / VTK = %.2f (goal <= 1): %s  [fastest frames %.2f, CPU %.2f]\n", octreeMs / vtkMs,
                    Verdict(octreeMs <= vtkMs), Minimum(draws[0].series.wall) / std::max(Minimum(vtkSeries.wall), 1e-9),
                    Median(draws[0].series.cpu) / std::max(Median(vtkSeries.cpu), 1e-9));
    } else {
        std::printf("  octree / VTK: not measured (--without-vtk)\n");
    }
    const double foveatedRatio = Median(draws[2].series.wall) / std::max(octreeMs, 1e-9);
    std::printf("  foveated / full frame = %.2f (goal <= 1): %s\n", foveatedRatio, Verdict(foveatedRatio <= 1.0));
    if (largeMs > 0)
        std::printf("  1024^3 uint8 complete view: %.2f per second (goal >= 1): %s\n", 1000.0 / largeMs,
                    Verdict(largeMs <= 1000.0));
    std::string dark;
    for (const auto& [name, mean] : means)
        if (mean < kNearBlackMean)
            dark += " " + name;
    std::printf("  every picture shows the data (mean >= %.0f): %s%s\n", kNearBlackMean, Verdict(dark.empty()),
                dark.empty() ? "" : (", near black:" + dark).c_str());

    glDeleteTextures(1, &depth);
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vertexArray);
    RenderSchemes::Free();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return dark.empty() ? 0 : 1;
}
