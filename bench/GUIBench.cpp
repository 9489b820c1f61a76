// A menu of 500 GUI elements laid out and drawn every frame, as the frame
// does with every open menu, under the software renderer. Printed in one run:
//   - CPU time per GUIElement::Update of the whole tree (p50, p99), against
//     the goal of 50 microseconds on one core: in the frame loop, where the
//     software renderer's drawing empties the caches between two updates,
//     and back to back, as on a machine whose GPU draws;
//   - CPU time per GUIElement::Draw of the tree (p50, p99) and its draw
//     calls, labels included (their text queued, then flushed in one call);
//   - heap allocations of a steady frame, update and draw apart, against the
//     goal of none.
//
// The tree: a body holding 20 rows, each a panel with 20 coloured cells and
// 4 labels (500 elements with the body), loaded from layout text with the
// shipped GUI programs and fonts.
//
// Run: build-dir/bench/gui_bench [frames]   (default 2000)
#include "gui/GUIElement.h"
#include "gui/GUILoader.h"

#include "support/GLContextFixture.h"

#include "AllocationCounter.h"
#include "BenchSupport.h"
#include "GridMenuLayout.h"

#include "render/FBO.h"
#include "render/GL.h"
#include "render/ShaderManager.h"
#include "render/TextEngine.h"

#include "foundation/FileSystem.h"
#include "foundation/RenderStatistics.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

using namespace LumivoxBench;

namespace {

constexpr double kUpdateGoalMicroseconds = 50.0;
constexpr int kRows = 20;
constexpr int kCellsPerRow = 20;
constexpr int kLabelsPerRow = 4;
constexpr int kSize = 1024;

} // namespace

int main(int argc, char** argv)
{
    const int frames = argc >= 2 ? std::max(10, std::atoi(argv[1])) : 2000;
    LumivoxTest::OffscreenGLContext context;
    if (!context.Valid() || !context.MakeCurrent()) {
        std::fprintf(stderr, "no off-screen GL context: %s\n", context.Error().c_str());
        return 1;
    }
    SB::FileSystem::AddResourcesSearchPath(LUMIVOX_DATA_DIR);
    ShaderManager::GetInstance().SetShaderDirectory("shaders/");
    TextEngine& text = TextEngine::GetInstance();
    FontDescription font;
    font.paths = {"fonts/DejaVuSans.ttf", "", "", ""};
    text.Init({font});
    for (const char* style : {"Regular", "Medium", "Large", "Heading2", "Small"})
        text.AddStyle(style, 14, 0, 0);
    text.SetShader(ShaderManager::GetInstance().GetShader("textShader.fs", "textShader.vs", ""));
    text.SetDPI(96, 96);
    text.SetViewportSize(glm::ivec2(kSize));

    // A core context draws nothing without a vertex array; the surface is
    // an off-screen target, as the menus' own surfaces are.
    GLuint vertexArray = 0;
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    SB::FBO target;
    if (target.Init(kSize, kSize, false, false, true, false) != 0) {
        std::fprintf(stderr, "the target framebuffer is incomplete\n");
        return 1;
    }
    target.Bind();
    glViewport(0, 0, kSize, kSize);

    const GridMenu menu{kRows, kCellsPerRow, kLabelsPerRow};
    std::unique_ptr<GUIElement> root = GUILoader::GetInstance().LoadFromText(GridMenuLayout(menu), "bench menu");
    if (!root) {
        std::fprintf(stderr, "the bench layout did not load\n");
        return 1;
    }
    // One hovered cell per row, so the actors have work.
    for (int row = 0; row < kRows; ++row)
        root->FindElement("cell" + std::to_string(row) + "_3")->SetHovered(0, true);

    GUIViewport viewport;
    viewport.width = kSize;
    viewport.height = kSize;
    viewport.pointsPerPixelX = viewport.pointsPerPixelY = 72.0f / 96.0f;
    const glm::mat4 identity(1.0f);

    std::vector<double> updates, draws;
    long updateAllocations = 0, drawAllocations = 0;
    int drawCalls = 0;
    const int warmUp = 10;
    for (int frame = 0; frame < warmUp + frames; ++frame) {
        glClear(GL_COLOR_BUFFER_BIT);
        RenderStatistics::GetInstance()->Reset();
        const long before = g_allocations.load();
        const double start = ThreadCpuMicroseconds();
        root->Update(viewport, 0.011f, true);
        const double updated = ThreadCpuMicroseconds();
        const long afterUpdate = g_allocations.load();
        root->Draw(identity, true);
        text.Flush();
        const double drawn = ThreadCpuMicroseconds();
        const long afterDraw = g_allocations.load();
        RenderStatistics::GetInstance()->EndFrame(0.011f);
        glFinish();
        if (frame < warmUp)
            continue;
        updates.push_back(updated - start);
        draws.push_back(drawn - updated);
        updateAllocations += afterUpdate - before;
        drawAllocations += afterDraw - afterUpdate;
        drawCalls = RenderStatistics::GetInstance()->GetDrawCalls();
    }

    // The same updates back to back: the tree stays in the caches, which
    // the software renderer's drawing of a 1024 x 1024 frame otherwise
    // empties between two updates.
    std::vector<double> warmUpdates;
    for (int frame = 0; frame < frames; ++frame) {
        const double start = ThreadCpuMicroseconds();
        root->Update(viewport, 0.011f, true);
        warmUpdates.push_back(ThreadCpuMicroseconds() - start);
    }

    const double updateP50 = Percentile(updates, 0.5);
    const double warmP50 = Percentile(warmUpdates, 0.5);
    std::printf("GUI bench: %d elements, %d frames at %d x %d, llvmpipe\n", CountElements(*root), frames, kSize, kSize);
    std::printf("Update of the tree: p50 %.1f us, p99 %.1f us CPU (goal < %.0f us: %s, %.2f of the goal)\n", updateP50,
                Percentile(updates, 0.99), kUpdateGoalMicroseconds, Verdict(updateP50 < kUpdateGoalMicroseconds),
                updateP50 / kUpdateGoalMicroseconds);
    std::printf("Update back to back (warm caches): p50 %.1f us, p99 %.1f us CPU (%s, %.2f of the goal)\n", warmP50,
                Percentile(warmUpdates, 0.99), Verdict(warmP50 < kUpdateGoalMicroseconds),
                warmP50 / kUpdateGoalMicroseconds);
    std::printf("Draw of the tree: p50 %.1f us, p99 %.1f us CPU, %d draw calls per frame (text in one)\n",
                Percentile(draws, 0.5), Percentile(draws, 0.99), drawCalls);
    std::printf("Heap allocations per steady frame: update %.2f, draw %.2f (goal 0: %s)\n",
                static_cast<double>(updateAllocations) / frames, static_cast<double>(drawAllocations) / frames,
                Verdict(updateAllocations == 0 && drawAllocations == 0));

    root.reset();
    text.Free();
    target.Unbind();
    glDeleteVertexArrays(1, &vertexArray);
    return 0;
}
