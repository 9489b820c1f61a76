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
// Then the main menu over a library of 5,000 generated projects (files of a
// temporary folder, half of them with a thumbnail):
//   - MainMenuState::RebuildList in list and in grid view (wall time, p50 of
//     a few rebuilds), against the goal of 100 ms;
//   - MainMenuState::Update per frame (no rebuild pending: the letter
//     highlight) beside GUIElement::Update of the same tree in the same run;
//     the goal: the two together within 1.2 times the tree's own update.
//
// Run: build-dir/bench/menu_bench [frames]   (default 2000)
#include "app/MenuTestSupport.h"

#include "BenchSupport.h"
#include "OffscreenBenchSession.h"
#include "GridMenuLayout.h"

#include "app/core/Core.h"
#include "app/menus/DefaultMenuState.h"
#include "app/menus/MainMenuState.h"
#include "app/menus/MenuStateMachine.h"

#include "render/GL.h"
#include "render/ShaderManager.h"
#include "render/TextEngine.h"
#include "render/TextureManager.h"

#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"
#include "foundation/TaskManager.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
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

constexpr int kLibraryEntries = 5000;
constexpr double kRebuildGoalMilliseconds = 100.0;
constexpr double kUpdateRatioGoal = 1.2;
// A 1 x 1 PNG.
constexpr const char* kThumbnail =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// Library names spread over the alphabet and the digits.
std::string EntryName(int index)
{
    static const char kFirst[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const char first = kFirst[(index * 7919) % (sizeof(kFirst) - 1)];
    return std::string(1, first) + "roject " + std::to_string(index);
}

struct MainMenuFigures {
    double listRebuildMs = 0.0;
    double gridRebuildMs = 0.0;
    double menuUpdateUs = 0.0;
    double treeUpdateUs = 0.0;
    int elements = 0;
};

double RebuildMilliseconds(MainMenuState& menu, int times)
{
    std::vector<double> walls;
    for (int i = 0; i < times; ++i) {
        const Clock::time_point start = Clock::now();
        menu.RebuildList();
        walls.push_back(Seconds(start) * 1000.0);
    }
    return Percentile(walls, 0.5);
}

MainMenuFigures MeasureMainMenu(int frames)
{
    MainMenuFigures figures;
    LumivoxTest::TempDir projects;
    Core core(glm::ivec2(72, 72), true);
    core.InitGraphics();
    MenuStateMachine& menus = *core.GetMenuStateMachine();
    menus.SetViewport({1280, 720, 1280, 720});
    IVolumeLibrary& library = *core.GetVolumeLibrary();
    for (int i = 0; i < kLibraryEntries; ++i) {
        IVolumeLibrary::LibraryEntry entry;
        entry.name = EntryName(i);
        entry.path = (projects / (std::to_string(i) + ".json")).string();
        entry.thumbnail = i % 2 == 0 ? kThumbnail : "";
        std::ofstream(entry.path) << "{}";
        library.PutEntry(entry, "", false);
    }
    menus.PushState<DefaultMenuState>();
    auto* menu = dynamic_cast<MainMenuState*>(menus.PushStateById(MenuState::kMainMenu));
    if (!menu)
        return figures;
    const GUIViewport surface = core.GetVirtualDisplay()->GetSurface(0);

    ConfigManager::SetBoolVariable("useProjectGridView", false);
    figures.listRebuildMs = RebuildMilliseconds(*menu, 5);
    ConfigManager::SetBoolVariable("useProjectGridView", true);
    figures.gridRebuildMs = RebuildMilliseconds(*menu, 5);
    TaskManager::GetInstance().WaitUntilIdle();
    TaskManager::GetInstance().ProcessMainThreadTasks();
    menu->Update(0.011f);
    GUIElement& root = *menu->GetGUIRoot();
    figures.elements = CountElements(root);

    // Alternating, so that both see the same caches; the list scrolls so
    // that the highlight moves from time to time.
    std::vector<double> menuUpdates, treeUpdates;
    for (int frame = 0; frame < frames; ++frame) {
        if (frame % 50 == 0)
            menu->ScrollToLetter(std::string(1, static_cast<char>('A' + (frame / 50) % 26)));
        const double start = ThreadCpuMicroseconds();
        menu->Update(0.011f);
        const double updated = ThreadCpuMicroseconds();
        root.Update(surface, 0.011f, true);
        const double tree = ThreadCpuMicroseconds();
        menuUpdates.push_back(updated - start);
        treeUpdates.push_back(tree - updated);
    }
    figures.menuUpdateUs = Percentile(menuUpdates, 0.5);
    figures.treeUpdateUs = Percentile(treeUpdates, 0.5);
    ConfigManager::SetBoolVariable("useProjectGridView", false);
    menus.PopAllStates();
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    const int frames = argc >= 2 ? std::max(10, std::atoi(argv[1])) : 2000;
    LumivoxBench::OffscreenBenchSession session;
    if (!session.Ready())
        return 1;
    TextEngine::GetInstance().SetShader(ShaderManager::GetInstance().GetShader("textShader.fs", "textShader.vs", ""));
    GLuint vertexArray = 0;
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);

    int elements = 0;
    std::vector<double> updates, renders, warmUpdates;
    {
        Core core(glm::ivec2(72, 72), true);
        core.InitGraphics();
        MenuStateMachine& menus = *core.GetMenuStateMachine();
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

    const MainMenuFigures library = MeasureMainMenu(std::min(frames, 500));
    std::printf("Main menu: %d library entries (half with a thumbnail), %d elements in its tree\n",
                kLibraryEntries, library.elements);
    std::printf("MainMenuState::RebuildList, list view: p50 %.1f ms wall (goal < %.0f ms: %s)\n",
                library.listRebuildMs, kRebuildGoalMilliseconds,
                Verdict(library.listRebuildMs < kRebuildGoalMilliseconds));
    std::printf("MainMenuState::RebuildList, grid view: p50 %.1f ms wall (goal < %.0f ms: %s)\n",
                library.gridRebuildMs, kRebuildGoalMilliseconds,
                Verdict(library.gridRebuildMs < kRebuildGoalMilliseconds));
    // The frame's menu work (the state's update and then its tree's) against
    // the tree's alone.
    const double ratio =
        library.treeUpdateUs > 0.0 ? (library.menuUpdateUs + library.treeUpdateUs) / library.treeUpdateUs : 0.0;
    std::printf("MainMenuState::Update: p50 %.1f us CPU per frame, GUIElement::Update of its tree: p50 %.1f us "
                "(goal: both within %.1f x the tree's own update, %.3f x: %s)\n",
                library.menuUpdateUs, library.treeUpdateUs, kUpdateRatioGoal, ratio,
                Verdict(ratio <= kUpdateRatioGoal));
    TextEngine::GetInstance().Free();
    glDeleteVertexArrays(1, &vertexArray);
    return 0;
}
