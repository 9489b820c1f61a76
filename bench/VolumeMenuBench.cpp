// The volume action menu's slider work over a 4-channel project of the
// shipped render schemes, under the software renderer on an off-screen
// context (Xvfb or EGL). Printed in one run:
//   - CPU time per "slider_action" drag event (held) on a general row: the
//     save mark, the isolation of the dragged row and its label;
//   - CPU time per drag event of a two-thumb row ("double_slider_action"):
//     the same with the labels and thumb steps;
//   - CPU time per RebuildShaderSliders: the generated rows and the channel
//     block thrown away and built again from the templates;
//   - beside them GUIElement::Update of the same menu tree in the same run.
// The goals: a drag event under the tree's own update; a rebuild under
// 2 ms (a fifth of a 90 Hz frame).
//
// Run: build-dir/bench/volume_menu_bench [repetitions]   (default 500)
#include "app/VolumeMenuTestSupport.h"

#include "BenchSupport.h"
#include "OffscreenBenchSession.h"

#include "app/Core.h"
#include "app/DefaultMenuState.h"
#include "app/DenseVoxelActionMenuState.h"
#include "app/MenuStateMachine.h"

#include "render/FrameOps.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

using namespace LumivoxBench;

namespace {

constexpr double kRebuildGoalMicroseconds = 2000.0;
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
        MenuStateMachine& menus = *core.GetMenuMachine();
        auto project = std::make_unique<LumivoxTest::MenuVolumeProject>(&core, kChannels, ProjectIO::UINT16);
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
    }
    LumivoxTest::ClearSchemeTables();
    return 0;
}
