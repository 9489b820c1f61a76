// The octree render pass under the software renderer: a generated 256^3
// uint16 volume of 64^3 blocks (k = 8, 73 nodes, all resident) is drawn by
// OctreeDriver::Render with render 0 of the shipped scheme file at
// 1280 x 720, foveation off, while the camera circles the volume 1 degree
// per frame. Printed in one run:
//   - milliseconds per frame (median, minimum), glFinish included;
//   - CPU time per frame outside GL: the traversal with its distance test,
//     and per drawn block the frustum test and every uniform look-up by name
//     that the pass, the renderer and the sliders make (measured by running
//     exactly that work without GL); beside it the calling thread's CPU time
//     inside Render, which also holds the GL driver's own work;
//   - (a) the same volume stored as one 256^3 block (height 0): the octree's
//     own overhead is the ratio of the two frame times;
//   - (b) VTK's GPU volume mapper on the same volume, window and camera path,
//     run by vtk_render_bench.py beside this file when Python's vtk module is
//     installed (skipped with a note otherwise);
//   - for reference, the foveated frame (512 x 512 target).
// Each figure is held against its goal.
//
// Run: build-dir/bench/render_bench [frames]   (default 50)
// With RENDER_BENCH_PPM=<prefix> set, each run's last frame is written to
// <prefix>-<n>.ppm.
#include "volumerender/OctreeTestSupport.h"
#include "volumerender/PhantomTestSupport.h"

#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/OctreeDriver.h"
#include "volumerender/RenderSchemes.h"
#include "volumerender/UserCoordinateFrameTransformation.h"

#include "support/GLContextFixture.h"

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
#include <glm/gtc/constants.hpp>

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
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kEdge = 256;
constexpr int kBlock = 64;
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr float kFovDegrees = 45.0f;
constexpr float kOrbitRadius = 3.0f;
constexpr uint64_t kInjectedKB = uint64_t(2) << 20; // 2 GiB

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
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

// The phantom, on the unit cube: a soft spherical shell and a blob, faint
// enough (values up to 0.08) that with the default sliders most rays cross
// the whole volume, the ray caster's costly case. vtk_render_bench.py
// computes the same function.
float Phantom(float x, float y, float z)
{
    const float r = std::sqrt((x - 0.5f) * (x - 0.5f) + (y - 0.5f) * (y - 0.5f) + (z - 0.5f) * (z - 0.5f));
    const float shell = (r - 0.35f) / 0.06f;
    const float bx = x - 0.65f, by = y - 0.4f, bz = z - 0.55f;
    const float blob = (bx * bx + by * by + bz * bz) / (0.12f * 0.12f);
    return std::min(1.0f, 0.08f * std::exp(-shell * shell) + 0.05f * std::exp(-blob));
}

// Every block of an octree of UINT16 blocks, generated at once and held in
// memory: each voxel samples the phantom at its own centre at its level's
// resolution.
class GeneratedProject : public OctreeTest::MemoryProject {
public:
    GeneratedProject(int height, int block, SB::Path vxg)
        : MemoryProject({"render-bench", 8, height, glm::ivec3(block), ProjectIO::UINT16, 1, std::move(vxg)}),
          m_block(block)
    {
        const int nodes = OctreeDriver::NodeCount(8, height);
        for (int node = 0; node < nodes; ++node)
            m_blocks.emplace(node, MakeBlock(node));
    }

    Raster MakeBlock(int node) const
    {
        Raster raster = Raster::ConstructEmpty(Raster::R16, glm::ivec3(m_block));
        const int level = OctreeTest::LevelOf(8, node);
        const glm::ivec3 origin = OctreeTest::BlockCoordinate(8, level, node) * m_block;
        const float voxels = static_cast<float>(m_block << level); // this level's voxels per axis
        for (int z = 0; z < m_block; ++z)
            for (int y = 0; y < m_block; ++y) {
                auto* row = reinterpret_cast<uint16_t*>(raster.GetScanLinePtr(y, z));
                for (int x = 0; x < m_block; ++x) {
                    const glm::vec3 u = (glm::vec3(origin + glm::ivec3(x, y, z)) + 0.5f) / voxels;
                    row[x] = static_cast<uint16_t>(std::lround(Phantom(u.x, u.y, u.z) * 65535.0f));
                }
            }
        return raster;
    }

    Raster GetBlock(int frame, int node, bool, BlockPredicate) override
    {
        const auto found = m_blocks.find(node);
        return frame == 0 && found != m_blocks.end() ? found->second : Raster();
    }
    bool DoesBlockExist(int node) override { return m_blocks.count(node) > 0; }

private:
    int m_block;
    std::map<int, Raster> m_blocks;
};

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

// The uniforms that one block's draw looks up by name: the pass's own, then
// the renderer's.
const char* const kBlockUniforms[] = {
    "u_useHeadClipping", "u_bbMin", "u_bbMax", "u_useRayColorMap", "u_bbMinObj", "u_bbMaxObj", "u_rayTransform",
    "u_cameraTransform", "u_View", "u_voxels", "u_voxelsG", "u_noise", "u_texture", "u_depth", "u_colormap",
    "u_mask", "u_maskType", "u_overlapMask", "u_overlapMaskID", "u_map", "u_time", "u_colorMatrix",
    "u_roiITransform", "u_fillCarved", "u_maskBlank", "u_distanceFade", "u_planeSize", "u_planeList[0]", "u_IWVP",
    "u_W", "u_IW", "u_scale", "u_headPosition", "u_headClippingRadius", "u_noise_vec2",
};

struct Figures {
    double medianMs = 0;
    double minMs = 0;
    double renderCpuMs = 0; // calling thread, inside Render
    double traversalUs = 0;
    double perBlockUs = 0;
    double drawnBlocks = 0;
};

class Scene {
public:
    Scene(int height, int block, bool foveated)
    {
        const fs::path folder = fs::temp_directory_path() / ("lumivox-render-bench-" + std::to_string(::getpid()));
        m_project = std::make_shared<GeneratedProject>(height, block, folder / "bench.vxg");
        m_project->SetPointer(m_project);
        m_core.probe.SetInjectedTotalKB(kInjectedKB);
        ConfigManager::SetFloatVariable("voxelDistortionCoeff", foveated ? 2.0f : 1.0f);
        m_renderer = std::make_unique<DenseVoxelRenderer>();
        m_renderer->Init(100, 100);
        m_renderer->SetFoveated(foveated);
        m_schemes = std::make_unique<RenderSchemes>(); // render 0 is current
        m_driver.Init(ProjectIO::Project(m_project), &m_transformation, m_schemes.get(), m_renderer.get(), &m_core,
                      false);
        m_driver.SetUseViewerPosition(true);
        m_driver.SetUseHeadClipping(false);
    }

    // Streams every block in (the project hands them out at once).
    int Stream(const SB::Camera& camera)
    {
        m_driver.SetViewerPosition(camera.GetPosition());
        m_driver.SetLodCamera(camera);
        m_driver.SetLodFactor(camera.GetProjectionScale());
        for (int i = 0; i < 4; ++i)
            m_driver.Update();
        return static_cast<int>(m_driver.GetLoadedBlocks());
    }

    Figures Run(int frames, SB::FBO& screen, GLuint depth)
    {
        Figures f;
        std::vector<double> wall, cpu;
        SB::Camera camera;
        double drawn = 0;
        for (int i = 0; i < frames; ++i) {
            PlaceCamera(camera, i);
            m_driver.SetViewerPosition(camera.GetPosition());
            m_driver.Update();
            screen.Bind();
            glViewport(0, 0, kWidth, kHeight);
            glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            glFinish();
            const auto start = Clock::now();
            const double cpuStart = ThreadCpuMs();
            m_driver.Render(depth, false, &camera);
            glFinish();
            cpu.push_back(ThreadCpuMs() - cpuStart);
            wall.push_back(Ms(start));
            drawn += static_cast<double>(CountDrawn(camera));
        }
        if (const char* ppm = std::getenv("RENDER_BENCH_PPM"))
            WritePicture(screen, std::string(ppm) + "-" + std::to_string(++s_pictures) + ".ppm");
        f.medianMs = Median(wall);
        f.minMs = Minimum(wall);
        f.renderCpuMs = Median(cpu);
        f.drawnBlocks = drawn / std::max(frames, 1);
        MeasureCpu(camera, f);
        return f;
    }

    OctreeDriver& Driver() { return m_driver; }

    // The last frame as a binary PPM (top row first), for looking at.
    static void WritePicture(SB::FBO& screen, const std::string& path)
    {
        std::vector<uint8_t> rgba(static_cast<size_t>(kWidth) * kHeight * 4);
        screen.BindForReading();
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        FILE* file = std::fopen(path.c_str(), "wb");
        if (!file)
            return;
        std::fprintf(file, "P6\n%d %d\n255\n", kWidth, kHeight);
        for (int y = kHeight - 1; y >= 0; --y)
            for (int x = 0; x < kWidth; ++x)
                std::fwrite(&rgba[(static_cast<size_t>(y) * kWidth + x) * 4], 1, 3, file);
        std::fclose(file);
    }

private:
    // Blocks of the latest draw list that pass the distance and frustum tests.
    size_t CountDrawn(const SB::Camera& camera)
    {
        const Frustum frustum = Frustum::FromMatrix(*camera.GetProjectionMatrix() * *camera.GetViewMatrix() *
                                                    m_transformation.GetCorrectedTransform());
        size_t n = 0;
        for (DrawListEntry& entry : m_driver.GetDrawList())
            n += m_driver.GetBlockDistance(entry) < 7.0f && frustum.IntersectsBox(entry.box) ? 1 : 0;
        return n;
    }

    // The pass's CPU work without GL, repeated for a stable figure: the
    // traversal with the distance test, and per drawn block its frustum test
    // and every uniform look-up by name of the pass, the renderer and the
    // render's sliders.
    void MeasureCpu(const SB::Camera& camera, Figures& f)
    {
        constexpr int kRepeats = 2000;
        const Box data = m_transformation.GetBox();
        std::vector<DrawListEntry>& list = m_driver.GetDrawList();
        volatile float sink = 0;
        auto start = Clock::now();
        for (int r = 0; r < kRepeats; ++r) {
            list.clear();
            m_driver.CollectDrawBlocks(0, data.min, data.max);
            for (DrawListEntry& entry : list)
                sink = sink + m_driver.GetBlockDistance(entry);
        }
        f.traversalUs = Ms(start) * 1e3 / kRepeats;

        RenderSchemes::Render* render = m_schemes->GetCurrentRender();
        const SB::Shader* shader = render ? render->GetShader() : nullptr;
        if (!shader || list.empty())
            return;
        std::vector<std::string> names(std::begin(kBlockUniforms), std::end(kBlockUniforms));
        for (const auto& p : *render->GetFloatVect())
            names.push_back(p.uniform);
        for (const auto& p : *render->GetVect2())
            names.push_back(p.uniform);
        for (const auto& p : *render->GetVect3())
            names.push_back(p.uniform);
        for (const auto& p : *render->GetVect4())
            names.push_back(p.uniform);
        const glm::mat4 pvm = *camera.GetProjectionMatrix() * *camera.GetViewMatrix() *
                              m_transformation.GetCorrectedTransform();
        volatile int locations = 0;
        start = Clock::now();
        for (int r = 0; r < kRepeats / 10; ++r) {
            for (const DrawListEntry& entry : list) {
                const Frustum frustum = Frustum::FromMatrix(pvm);
                locations = locations + (frustum.IntersectsBox(entry.box) ? 1 : 0);
                for (const std::string& name : names)
                    locations = locations + shader->GetUniform(name).location;
                // The renderer reads three settings per block.
                sink = sink + ConfigManager::GetFloatVariable("headClippingRadius") +
                       (ConfigManager::GetBoolVariable("distanceFade") ? 1.0f : 0.0f) +
                       (ConfigManager::GetBoolVariable("maskBlank") ? 1.0f : 0.0f);
            }
        }
        f.perBlockUs = Ms(start) * 1e3 / (kRepeats / 10) / static_cast<double>(list.size());
        (void)sink;
        (void)locations;
    }

    std::shared_ptr<GeneratedProject> m_project;
    OctreeTest::TestCore m_core;
    UserCoordinateFrameTransformation m_transformation; // the box [-1, 1]^3, identity model matrix
    std::unique_ptr<DenseVoxelRenderer> m_renderer;
    std::unique_ptr<RenderSchemes> m_schemes;
    OctreeDriver m_driver;
    static inline int s_pictures = 0;
};

void Print(const char* name, const Figures& f)
{
    std::printf("%-34s median %8.1f ms   min %8.1f ms   blocks drawn %5.1f\n", name, f.medianMs, f.minMs,
                f.drawnBlocks);
    std::printf("%-34s traversal + distance %.2f us/frame; per drawn block (frustum + %s) %.2f us;\n", "",
                f.traversalUs, "uniform look-ups", f.perBlockUs);
    std::printf("%-34s outside GL %.1f us/frame; calling thread inside Render %.1f ms/frame\n", "",
                f.traversalUs + f.perBlockUs * f.drawnBlocks, f.renderCpuMs);
    std::fflush(stdout);
}

// Runs the VTK script when Python's vtk module is there; the frame median
// in ms, or a negative value.
double RunVtk(int frames)
{
    if (std::system("python3 -c 'import numpy, vtkmodules.vtkRenderingVolumeOpenGL2' >/dev/null 2>&1") != 0) {
        std::printf("(b) VTK GPU volume mapper: skipped, Python's vtk module (Debian python3-vtk9, with "
                    "python3-numpy) is not installed\n");
        return -1.0;
    }
    const std::string command = "python3 '" RENDER_BENCH_VTK_SCRIPT "' " + std::to_string(frames) + " " +
                                std::to_string(kWidth) + " " + std::to_string(kHeight);
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1.0;
    double median = -1.0;
    char line[512];
    while (std::fgets(line, sizeof(line), pipe)) {
        std::printf("    vtk: %s", line);
        double value = 0;
        if (std::sscanf(line, "median_ms %lf", &value) == 1)
            median = value;
    }
    pclose(pipe);
    return median;
}

} // namespace

int main(int argc, char** argv)
{
    const int frames = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 50;
    const fs::path folder = fs::temp_directory_path() / ("lumivox-render-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder / "home");
    if (!std::getenv("LUMIVOX_HOME_ROOT"))
        setenv("LUMIVOX_HOME_ROOT", (folder / "home").c_str(), 1);

    LumivoxTest::OffscreenGLContext context;
    if (!context.Valid()) {
        std::fprintf(stderr, "no OpenGL context: %s\n", context.Error().c_str());
        return 1;
    }
    std::printf("%s\n", context.Description().c_str());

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
    std::printf("Render 0: %s\n", RenderSchemes::GetRenders()[0].GetName().c_str());

    GLuint vertexArray = 0;
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    SB::FBO screen;
    screen.Init(kWidth, kHeight, false, false, true, false);
    // The eye's scene depth: nothing opaque in the scene.
    const GLuint depth = LumivoxTest::MakeSceneDepth(glm::ivec2(kWidth, kHeight), false);

    SB::Camera start;
    PlaceCamera(start, 0);
    std::printf("\n%d frames at %d x %d, the camera turning 1 degree per frame; %d^3 uint16 volume\n\n", frames,
                kWidth, kHeight, kEdge);

    Figures octree, single, foveated;
    {
        Scene scene(2, kBlock, false);
        const int resident = scene.Stream(start);
        std::printf("Octree: %d^3 blocks, 73 nodes, %d resident\n", kBlock, resident);
        octree = scene.Run(frames, screen, depth);
        Print("octree, 64^3 blocks", octree);
    }
    {
        Scene scene(0, kEdge, false);
        scene.Stream(start);
        single = scene.Run(frames, screen, depth);
        Print("(a) one 256^3 block", single);
    }
    const double vtkMs = RunVtk(frames);
    {
        Scene scene(2, kBlock, true);
        scene.Stream(start);
        foveated = scene.Run(frames, screen, depth);
        Print("foveated, 512 x 512 target", foveated);
    }

    std::printf("\nGoals:\n");
    const double ratio = octree.medianMs / std::max(single.medianMs, 1e-9);
    std::printf("  octree frame / single-block frame = %.2f (goal <= 1.25): %s  [fastest frames: %.2f]\n", ratio,
                Verdict(ratio <= 1.25), octree.minMs / std::max(single.minMs, 1e-9));
    std::printf("  CPU outside GL per drawn block = %.2f us (goal < 20 us): %s\n", octree.perBlockUs,
                Verdict(octree.perBlockUs < 20.0));
    const double perBlockTotal = (octree.traversalUs + octree.perBlockUs * octree.drawnBlocks) /
                                 std::max(octree.drawnBlocks, 1.0);
    std::printf("  CPU outside GL per frame / drawn blocks, traversal included = %.2f us (goal < 20 us): %s\n",
                perBlockTotal, Verdict(perBlockTotal < 20.0));
    if (vtkMs > 0)
        std::printf("  octree frame / VTK frame = %.2f (goal <= 1): %s\n", octree.medianMs / vtkMs,
                    Verdict(octree.medianMs <= vtkMs));
    else
        std::printf("  octree frame against VTK: not measured (no vtk module)\n");

    glDeleteTextures(1, &depth);
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vertexArray);
    RenderSchemes::Free();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
