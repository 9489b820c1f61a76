// The menu state machine's per-frame work with a 300-element menu on top,
// the toolbar of 23 tools, the tool menu with a panel in the right hand and
// the wrist menu of four channels, all their views visible (the head set's
// mode with both hands), under the software renderer. Printed in one run:
//   - CPU time per MenuStateMachine::Update (p50, p99): the top state, the
//     layout of the visible surfaces, the toolbar's refresh and the deferred
//     deletions, against the goal of 100 microseconds on one core: in the
//     frame loop, where the software renderer's drawing empties the caches
//     between two updates, and back to back, as on a machine whose GPU draws;
//   - CPU time per MenuStateMachine::RenderDisplaySlots (p50, p99): every
//     tree drawn into its framebuffer, text included.
//
// The menu: 12 rows, each a panel with 20 coloured cells and 4 labels (300
// elements with the body). The tool chain is the tests' fake one.
//
// Run: build-dir/bench/menu_bench [frames]   (default 2000)
#include "app/MenuTestSupport.h"

#include "BenchSupport.h"
#include "GridMenuLayout.h"

#include "app/Core.h"
#include "app/DefaultMenuState.h"
#include "app/MenuStateMachine.h"

#include "render/GL.h"
#include "render/ShaderManager.h"
#include "render/TextEngine.h"
#include "render/TextureManager.h"

#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace LumivoxBench;

namespace {

constexpr double kUpdateGoalMicroseconds = 100.0;
constexpr int kRows = 12;
constexpr int kCellsPerRow = 20;
constexpr int kLabelsPerRow = 4;
constexpr int kTools = 23;

// The menu on top: the bench layout, attached by the machine after Init.
class BenchMenuState : public MenuState {
public:
    using MenuState::MenuState;
    void Init() override
    {
        GridMenu menu{kRows, kCellsPerRow, kLabelsPerRow, 8, "7", "Button", "action=\"cell\""};
        m_guiRoot = GUILoader::GetInstance().LoadFromText(GridMenuLayout(menu), "bench menu");
    }
    bool IsMenuOpen() override { return true; }
};

} // namespace

int main(int argc, char** argv)
{
    const int frames = argc >= 2 ? std::max(10, std::atoi(argv[1])) : 2000;
    LumivoxTest::OffscreenGLContext context;
    if (!context.Valid() || !context.MakeCurrent()) {
        std::fprintf(stderr, "no off-screen GL context: %s\n", context.Error().c_str());
        return 1;
    }
    LumivoxTest::TempDir home;
    LumivoxTest::UseApplicationResources(home);
    TextEngine::GetInstance().SetShader(ShaderManager::GetInstance().GetShader("textShader.fs", "textShader.vs", ""));
    GLuint vertexArray = 0;
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);

    int elements = 0;
    std::vector<double> updates, renders, warmUpdates;
    {
        Core core(glm::ivec2(72, 72), true);
        core.InitGraphics();
        MenuStateMachine& menus = *core.GetMenuMachine();
        VirtualDisplay& display = *core.GetVirtualDisplay();
        display.SetMode(VirtualDisplay::kHeadSetMode);
        display.SetControllers(menus.GetRemoteController(true), menus.GetRemoteController(false));
        menus.SetViewport({1280, 720, 1280, 720});

        std::vector<std::string> names;
        for (int i = 0; i < kTools; ++i)
            names.push_back("Tool" + std::to_string(100 + i));
        auto tools = std::make_shared<LumivoxTest::FakeToolchain>(names, std::vector<std::string>{"Tool100"});
        tools->disabled = {"Display Tool105", "Display Tool117"};
        menus.SetToolchain(tools);
        menus.SetHandTool(true, "Tool100");
        menus.SetHandTool(false, "Tool101");
        menus.BuildWristMenu(4, false);
        menus.PushState<DefaultMenuState>();
        MenuState* top = menus.PushState<BenchMenuState>();
        elements = CountElements(*top->GetGUIRoot());
        // One hovered cell per row, so the actors have work.
        for (int row = 0; row < kRows; ++row)
            top->GetGUIRoot()->FindElement("cell" + std::to_string(row) + "_3")->SetHovered(0, true);

        const int warmUp = 10;
        for (int frame = 0; frame < warmUp + frames; ++frame) {
            const double start = ThreadCpuMicroseconds();
            menus.Update(0.011f);
            const double updated = ThreadCpuMicroseconds();
            menus.RenderDisplaySlots();
            const double rendered = ThreadCpuMicroseconds();
            glFinish();
            if (frame < warmUp)
                continue;
            updates.push_back(updated - start);
            renders.push_back(rendered - updated);
        }
        // The same updates back to back: the trees stay in the caches, which
        // the software renderer's drawing of the surfaces otherwise empties
        // between two updates.
        for (int frame = 0; frame < frames; ++frame) {
            const double start = ThreadCpuMicroseconds();
            menus.Update(0.011f);
            warmUpdates.push_back(ThreadCpuMicroseconds() - start);
        }
        menus.PopAllStates();
    }

    const double updateP50 = Percentile(updates, 0.5);
    std::printf("Menu bench: a %d-element menu on top, %d tools, %d frames, views 0 to 3 visible, llvmpipe\n",
                elements, kTools, frames);
    std::printf("MenuStateMachine::Update: p50 %.1f us, p99 %.1f us CPU (goal < %.0f us: %s, %.2f of the goal)\n",
                updateP50, Percentile(updates, 0.99), kUpdateGoalMicroseconds,
                Verdict(updateP50 < kUpdateGoalMicroseconds), updateP50 / kUpdateGoalMicroseconds);
    const double warmP50 = Percentile(warmUpdates, 0.5);
    std::printf("MenuStateMachine::Update back to back (warm caches): p50 %.1f us, p99 %.1f us CPU (%s, %.2f of "
                "the goal)\n",
                warmP50, Percentile(warmUpdates, 0.99), Verdict(warmP50 < kUpdateGoalMicroseconds),
                warmP50 / kUpdateGoalMicroseconds);
    std::printf("MenuStateMachine::RenderDisplaySlots: p50 %.1f us, p99 %.1f us CPU (queueing the draws; the\n"
                "  software renderer's own work runs in its threads)\n",
                Percentile(renders, 0.5), Percentile(renders, 0.99));
    TextEngine::GetInstance().Free();
    glDeleteVertexArrays(1, &vertexArray);
    return 0;
}
