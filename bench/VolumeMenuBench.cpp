// The volume action menu's slider work over a 4-channel project of the
// shipped render schemes, under the software renderer on an off-screen
// context (Xvfb or EGL). Printed in one run:
//   - CPU time per "slider_action" drag event (held) on a general row: the
//     save mark, the isolation of the dragged row and its label;
//   - CPU time per drag event of a two-thumb row ("double_slider_action"):
//     the same with the labels and thumb steps;
//   - CPU time per RebuildShaderSliders: the generated rows and the channel
//     block thrown away and built again from the templates;
//   - beside them GUIElement::Update of the same menu tree in the same run;
//   - with 12 render options (boxes), CPU time per frame of the menu's own
//     Update (the per-frame refresh of the option boxes, the frame label)
//     beside GUIElement::Update of that tree, and the heap allocations of
//     the menu's Update (the refresh builds nothing).
// The goals: a drag event under the tree's own update; a rebuild under
// 2 ms (a fifth of a 90 Hz frame); the menu's Update within 1.2 times the
// tree's own update.
//
// Run: build-dir/bench/volume_menu_bench [repetitions]   (default 500)
#include "app/VolumeMenuTestSupport.h"

#include "AllocationCounter.h"
#include "BenchSupport.h"
#include "OffscreenBenchSession.h"

#include "app/core/Core.h"
#include "app/menus/DefaultMenuState.h"
#include "app/menus/DenseVoxelActionMenuState.h"
#include "app/menus/MenuStateMachine.h"

#include "render/FrameOps.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace LumivoxBench;

namespace {

constexpr double kRebuildGoalMicroseconds = 2000.0;
constexpr double kMenuUpdateGoalRatio = 1.2;
constexpr size_t kBenchOptionCount = 12;
constexpr int kChannels = 4;

std::vector<double> CpuTimes(int repetitions, const std::function<void(int)>& step)
{
    std::vector<double> times;
    times.reserve(static_cast<size_t>(repetitions));
    for (int i = 0; i < repetitions; ++i) {
        const double start = ThreadCpuMicroseconds();
        step(i);
        times.push_back(ThreadCpuMicroseconds() - start);
    }
    return times;
}

size_t CountElements(GUIElement& element)
{
    size_t count = 1;
    for (size_t i = 0; i < element.GetChildCount(); ++i)
        count += CountElements(*element.GetChild(i));
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    const int repetitions = argc >= 2 ? std::max(20, std::atoi(argv[1])) : 500;
    OffscreenBenchSession session;
    if (!session.Ready())
        return 1;
    SB::FrameOps::BindSessionVertexArray();
    LumivoxTest::ClearSchemeTables();
    RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
    if (RenderSchemes::GetRenders().empty()) {
        std::fprintf(stderr, "the shipped render schemes did not load\n");
        return 1;
    }

    {
        LumivoxTest::RecordingCore core;
        core.InitGraphics();
        MenuStateMachine& menus = *core.GetMenuStateMachine();
        // With a database, as an opened project has (the preset buttons ask it).
        LumivoxTest::TempDir database;
        auto project = std::make_unique<LumivoxTest::MenuVolumeProject>(&core, kChannels, ProjectIO::UINT16, false, 1,
                                                                        database / "project");
        project->Init();
        core.SetProject(std::move(project));
        menus.PushState<DefaultMenuState>();
        menus.PushState<LumivoxTest::TestMenuStateOf<MenuState::kMainMenu, true>>();
        menus.PushState<LumivoxTest::TestMenuState>();
        DenseVoxelActionMenuState* menu = menus.PushState<DenseVoxelActionMenuState>();
        if (!menu->GetGUIRoot()) {
            std::fprintf(stderr, "the volume action menu has no layout\n");
            return 1;
        }
        GUIElement& root = *menu->GetGUIRoot();
        const GUIViewport surface = core.GetVirtualDisplay()->GetSurface(0);
        menus.Update(0.011f);
        root.Update(surface, 0.011f, true);

        SB::EventManager& events = *core.GetEventManager();
        const auto send = [&events](const char* action, const char* argument, float value, float second) {
            SB::BasicEvents::GUIAction drag;
            drag.action = action;
            drag.argument = argument;
            drag.value = value;
            drag.secondValue = second;
            drag.inProgress = true;
            events.Send(drag, MenuStateMachine::kMainMenuMask);
        };
        const std::vector<double> update =
            CpuTimes(repetitions, [&](int) { root.Update(surface, 0.011f, true); });
        const std::vector<double> drag = CpuTimes(repetitions, [&](int i) {
            send("slider_action", "Stride", 0.5f + 0.001f * static_cast<float>(i % 1000), 0.0f);
        });
        const std::vector<double> twoThumbs = CpuTimes(repetitions, [&](int i) {
            const float low = -3.0f + 0.001f * static_cast<float>(i % 1000);
            send("double_slider_action", "Window", low, -0.5f);
        });
        // The release that ends the drag shows every row again.
        SB::BasicEvents::GUIAction release;
        release.action = "slider_action";
        release.argument = "Stride";
        release.value = 1.0f;
        release.inProgress = false;
        events.Send(release, MenuStateMachine::kMainMenuMask);
        const std::vector<double> rebuild = CpuTimes(repetitions, [&](int) { menu->RebuildShaderSliders(); });
        root.Update(surface, 0.011f, true);

        // Twelve options: the shipped ones and more of the same kind, each a
        // box of its own (render 0 gives the boxes, the current render the
        // states the refresh sets).
        RenderSchemes::Render& render = *core.GetCurrentProject()->GetRenderSchemes()->GetRender(0);
        std::vector<RenderSchemes::Render::Option>& options = render.GetOptions();
        for (size_t i = 0; options.size() < kBenchOptionCount; ++i) {
            RenderSchemes::Render::Option extra = options[i % options.size()];
            extra.name += "_" + std::to_string(i);
            options.push_back(extra);
        }
        menu->RebuildShaderSliders();
        menus.Update(0.011f);
        root.Update(surface, 0.011f, true);
        const std::vector<double> optionsTreeUpdate =
            CpuTimes(repetitions, [&](int) { root.Update(surface, 0.011f, true); });
        const long allocationsBefore = g_allocations.load();
        const std::vector<double> menuUpdate = CpuTimes(repetitions, [&](int) { menu->Update(0.011f); });
        const double allocationsPerUpdate =
            static_cast<double>(g_allocations.load() - allocationsBefore) / static_cast<double>(repetitions);
        size_t boxes = 0;
        if (GUIElement* panel = root.FindElement("CheckBoxPanel"))
            boxes = panel->GetChildCount();

        const double updateP50 = Percentile(update, 0.5);
        const double dragP50 = Percentile(drag, 0.5);
        const double twoThumbsP50 = Percentile(twoThumbs, 0.5);
        const double rebuildP50 = Percentile(rebuild, 0.5);
        std::printf("Volume menu bench: %d channels, UINT16, render \"%s\", %zu elements in the menu tree, "
                    "%d repetitions\n",
                    kChannels, core.GetCurrentProject()->GetRenderSchemes()->GetCurrentRender()->GetName().c_str(),
                    CountElements(root), repetitions);
        std::printf("GUIElement::Update of the menu tree:  p50 %8.1f us CPU, p99 %8.1f\n", updateP50,
                    Percentile(update, 0.99));
        std::printf("\"slider_action\" drag event:          p50 %8.1f us CPU, p99 %8.1f (goal < tree update: %s)\n",
                    dragP50, Percentile(drag, 0.99), Verdict(dragP50 < updateP50));
        std::printf("\"double_slider_action\" drag event:   p50 %8.1f us CPU, p99 %8.1f (goal < tree update: %s)\n",
                    twoThumbsP50, Percentile(twoThumbs, 0.99), Verdict(twoThumbsP50 < updateP50));
        std::printf("RebuildShaderSliders:                p50 %8.1f us CPU, p99 %8.1f (goal < %.0f us: %s)\n",
                    rebuildP50, Percentile(rebuild, 0.99), kRebuildGoalMicroseconds,
                    Verdict(rebuildP50 < kRebuildGoalMicroseconds));
        const double optionsTreeP50 = Percentile(optionsTreeUpdate, 0.5);
        const double menuUpdateP50 = Percentile(menuUpdate, 0.5);
        std::printf("With %zu options (%zu children of \"CheckBoxPanel\", %zu elements in the tree):\n",
                    options.size(), boxes, CountElements(root));
        std::printf("GUIElement::Update of the menu tree:  p50 %8.1f us CPU, p99 %8.1f\n", optionsTreeP50,
                    Percentile(optionsTreeUpdate, 0.99));
        std::printf("DenseVoxelActionMenuState::Update:   p50 %8.1f us CPU, p99 %8.1f, %.1f allocations "
                    "(ratio %.2f, goal <= %.1f x tree update: %s)\n",
                    menuUpdateP50, Percentile(menuUpdate, 0.99), allocationsPerUpdate, menuUpdateP50 / optionsTreeP50,
                    kMenuUpdateGoalRatio, Verdict(menuUpdateP50 <= kMenuUpdateGoalRatio * optionsTreeP50));
    }
    LumivoxTest::ClearSchemeTables();
    return 0;
}
