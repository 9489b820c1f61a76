// The per-frame path of a project with surface meshes: 2,000 small meshes of
// mixed opacity (a fifth transparent, one in a hundred highlighted) around a
// viewer who walks a circle through them. Per frame, on the application
// thread: MeshSet::Update, the main draw pass and the highlight pass, CPU
// time p50 and p99, beside the 11.1 ms frame of 90 Hz; and, as the floors
// they stand on, a bare walk that measures every mesh's viewer distances,
// and a bare loop that sets one matrix and draws each mesh with the same
// program.
//
// Draws on the off-screen context of the rendering tests (llvmpipe): the
// driver's own work of each draw call runs on this thread and counts in the
// passes' figures.
//
// Then, in the same run, a meshing run over a written 256^3 project with 8
// labels (MeshingRun.cpp): its wall time beside each stage's total.
//
// Usage: mesh_set_bench [folder] [edge]   (the meshing run's project)
#include "BenchSupport.h"
#include "MeshingRun.h"

#include "meshes/MeshSet.h"
#include "meshes/SurfaceMesh.h"

#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"
#include "render/FBO.h"
#include "render/FrameOps.h"
#include "render/GL.h"
#include "render/Shader.h"
#include "render/ShaderManager.h"
#include "support/GLContextFixture.h"

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kMeshes = 2000;
constexpr int kFrames = 400;
constexpr int kWarmUp = 20;
constexpr double kFrameMicros = 1e6 / 90.0;
// The viewer circles the cloud of meshes (40 units across) at a radius of 30
// units, 0.1 units a frame: the cloud's width in about 4.4 s at 90 Hz, a
// brisk walk at the scale of a room, and the draw order changes each frame.
constexpr float kTurnPerFrame = 0.1f / 30.0f;

// A closed cube of 8 vertices and 12 triangles around `centre`.
std::shared_ptr<SurfaceMesh> MakeCube(const std::string& name, const glm::vec3& centre, float half)
{
    std::vector<float> words;
    for (int corner = 0; corner < 8; ++corner) {
        const glm::vec3 sign(corner & 1 ? 1.0f : -1.0f, corner & 2 ? 1.0f : -1.0f, corner & 4 ? 1.0f : -1.0f);
        const glm::vec3 p = centre + sign * half;
        const glm::ivec3 n = glm::ivec3(sign * 73.0f);
        const uint32_t normal = (static_cast<uint32_t>(n.x) & 0xFFu) | ((static_cast<uint32_t>(n.y) & 0xFFu) << 8) |
                                ((static_cast<uint32_t>(n.z) & 0xFFu) << 16);
        float word = 0.0f;
        std::memcpy(&word, &normal, 4);
        words.insert(words.end(), {p.x, p.y, p.z, word});
    }
    std::vector<uint16_t> indices = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                                     2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
    auto mesh = std::make_shared<SurfaceMesh>(name);
    mesh->SetVertices(words, 4);
    mesh->SetIndices16(indices);
    mesh->SetBoundingBox(centre - glm::vec3(half), centre + glm::vec3(half));
    mesh->Upload(true);
    return mesh;
}

struct Figures {
    std::vector<double> update, walk, draw, highlight, bare;
};

void Print(const char* what, const std::vector<double>& micros, double goalMicros, const char* goal)
{
    const double p50 = LumivoxBench::Percentile(micros, 0.5);
    const double p99 = LumivoxBench::Percentile(micros, 0.99);
    std::printf("  %-26s p50 %8.1f us  p99 %8.1f us  (%5.2f %% of the frame at p99)", what, p50, p99,
                100.0 * p99 / kFrameMicros);
    if (goalMicros > 0.0)
        std::printf("  goal %s: %s", goal, LumivoxBench::Verdict(p99 < goalMicros));
    std::printf("\n");
}

// The mesh set's frames; false, after a message, when they cannot run.
bool RunFrames()
{
    using namespace LumivoxBench;
    GLuint vertexArray = 0;
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    SB::FBO target;
    if (target.Init(640, 480, true, false, true, false) != 0) {
        std::printf("Mesh set bench: no render target\n");
        glDeleteVertexArrays(1, &vertexArray);
        return false;
    }
    target.Bind();
    glViewport(0, 0, 640, 480);
    glEnable(GL_DEPTH_TEST);
    ConfigManager::SetBoolVariable("renderMeshBackFaces", false);
    ConfigManager::SetFloatVariable("surfaceCutOffset", 0.0f);

    MeshSet set(nullptr, false);
    if (!set.GetMeshProgram() || !set.GetHighlightProgram()) {
        std::printf("Mesh set bench: the mesh programs did not build\n");
        target.Unbind();
        glDeleteVertexArrays(1, &vertexArray);
        return false;
    }
    std::mt19937 random(99);
    std::uniform_real_distribution<float> place(-20.0f, 20.0f);
    for (int i = 0; i < kMeshes; ++i) {
        auto mesh = MakeCube("mesh" + std::to_string(i), glm::vec3(place(random), place(random), place(random)), 0.3f);
        set.AddMesh(mesh);
        mesh->SetColour(glm::vec3(0.8f, 0.5f, 0.2f));
        mesh->SetOpacity(i % 5 == 0 ? 0.5f : 1.0f);
        mesh->SetPending(false);
        mesh->SetIsHighlighted(i % 100 == 0);
    }
    set.ResetPendingCount();
    set.SetCutPlane(glm::vec4(0.0f, 0.0f, 1.0f, 30.0f), 0);
    set.SetCutPlaneCount(1);

    SB::Camera camera;
    Figures figures;
    const SB::Shader& program = *set.GetMeshProgram();
    for (int frame = 0; frame < kWarmUp + kFrames; ++frame) {
        const float angle = static_cast<float>(frame) * kTurnPerFrame;
        const glm::vec3 viewer(30.0f * std::cos(angle), 30.0f * std::sin(angle), 2.0f);
        camera.SetMatrices(glm::lookAt(viewer, glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, 1.0f)),
                           glm::perspective(glm::radians(90.0f), 640.0f / 480.0f, 0.1f, 200.0f));
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

        // Every other frame the update's floor takes its place: the viewer
        // distances of every mesh alone, so that both find the caches as the
        // frame before left them.
        const bool walkFrame = frame % 2 == 1;
        const std::vector<std::shared_ptr<SurfaceMesh>> meshes = set.CopyMeshOrder();
        double start = ThreadCpuMicroseconds();
        if (walkFrame)
            for (const std::shared_ptr<SurfaceMesh>& mesh : meshes)
                mesh->UpdateViewerDistances(viewer);
        else
            set.Update(nullptr, viewer, 1.0f / 90.0f);
        const double update = ThreadCpuMicroseconds() - start;

        // Each pass starts on an idle driver, so that none waits for the
        // rasterising of the one before.
        glFinish();
        start = ThreadCpuMicroseconds();
        set.DrawHighlights(&camera);
        const double highlight = ThreadCpuMicroseconds() - start;

        glFinish();
        start = ThreadCpuMicroseconds();
        set.Render(&camera);
        const double draw = ThreadCpuMicroseconds() - start;

        // The floor: one matrix and one draw per mesh with the same program.
        glFinish();
        SB::UseProgram(program);
        const glm::mat4 viewProjection = *camera.GetProjectionMatrix() * *camera.GetViewMatrix();
        start = ThreadCpuMicroseconds();
        for (const std::shared_ptr<SurfaceMesh>& mesh : meshes) {
            SB::SetUniform(program.u_WVP, viewProjection);
            mesh->Draw(program);
        }
        const double bare = ThreadCpuMicroseconds() - start;
        glFinish();

        if (frame >= kWarmUp) {
            (walkFrame ? figures.walk : figures.update).push_back(update);
            figures.draw.push_back(draw);
            figures.highlight.push_back(highlight);
            figures.bare.push_back(bare);
        }
    }

    std::printf("Mesh set bench: %d meshes (a fifth at opacity 0.5, %d highlighted), %d frames (the update on "
                "every other one), a viewer moving 0.1 units a frame, "
                "CPU time of the application thread per frame (frame of 90 Hz: %.1f us)\n",
                kMeshes, kMeshes / 100, kFrames, kFrameMicros);
    Print("MeshSet::Update", figures.update, 0.02 * kFrameMicros, "< 2 % of the frame (222 us)");
    Print("distance walk (floor)", figures.walk, 0.0, "");
    Print("main pass (Render)", figures.draw, 0.0, "");
    Print("highlight pass", figures.highlight, 0.0, "");
    Print("bare draw loop (floor)", figures.bare, 0.0, "");
    const double perMesh = LumivoxBench::Percentile(figures.draw, 0.5) / kMeshes;
    const double highlightPerMesh = LumivoxBench::Percentile(figures.highlight, 0.5) / kMeshes;
    const double barePerMesh = LumivoxBench::Percentile(figures.bare, 0.5) / kMeshes;
    std::printf("  per mesh (p50): main pass %.3f us, highlight pass %.3f us, bare draw %.3f us;"
                " main pass above the floor %.3f us (goal < 1 us per mesh: %s; with the driver: %s)\n",
                perMesh, highlightPerMesh, barePerMesh, perMesh - barePerMesh,
                Verdict(perMesh - barePerMesh < 1.0), Verdict(perMesh < 1.0));
    target.Unbind();
    glDeleteVertexArrays(1, &vertexArray);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    LumivoxBench::ProjectBenchSetup setup;
    if (!setup.Parse(argc, argv, "mesh_set_bench_", 256, LumivoxBench::kMeshingBlockEdge))
        return 1;
    LumivoxTest::OffscreenGLContext context;
    if (!context.Valid() || !context.MakeCurrent()) {
        std::printf("Mesh set bench: no off-screen context (%s)\n", context.Error().c_str());
        return 1;
    }
    SB::FileSystem::AddResourcesSearchPath(LUMIVOX_DATA_DIR);
    ShaderManager::GetInstance().SetShaderDirectory("shaders/");
    const bool frames = RunFrames();
    const bool run = LumivoxBench::RunMeshingBench(setup, context.Description());
    setup.RemoveOwnFolder();
    return frames && run ? 0 : 1;
}
