// The transfer-function editor's drag events under the software renderer on
// an off-screen context (Xvfb or EGL). Every "dragHistogram" and every
// "colorSliderChange" event rebakes the transfer function and uploads the
// 256-entry colour table to the histogram's and the colour bar's programs.
// Printed in one run, as CPU time of the application thread per event:
//   - a held histogram drag moving one of 8 opacity anchors;
//   - a colour-bar thumb moving one of 5 colour anchors;
//   - beside them a bare rebake (TransferFunction::UpdateRaster) of the same
//     transfer function; the goal is each event within 3 times the rebake
//     and under 0.2 ms.
//
// Run: build-dir/bench/transfer_function_menu_bench [events]   (default 2000)
#include "BenchSupport.h"
#include "OffscreenBenchSession.h"

#include "app/core/Core.h"
#include "app/menus/DefaultMenuState.h"
#include "app/menus/MenuStateMachine.h"
#include "app/menus/TransferFunctionMenuState.h"

#include "projects/ProjectOpener.h"
#include "projects/VoxelProject.h"

#include "volumerender/RenderSchemes.h"

#include "render/FrameOps.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace LumivoxBench;

namespace {

constexpr double kRebakeRatioGoal = 3.0;
constexpr double kEventGoalMicroseconds = 200.0;

// CPU microseconds per call of `step`, the median of `rounds` rounds of
// `calls` calls each.
template <class Step>
double CpuPerCall(int rounds, int calls, Step step)
{
    std::vector<double> perCall;
    for (int round = 0; round < rounds; ++round) {
        const double start = ThreadCpuMicroseconds();
        for (int call = 0; call < calls; ++call)
            step(call);
        perCall.push_back((ThreadCpuMicroseconds() - start) / calls);
    }
    return Percentile(perCall, 0.5);
}

} // namespace

int main(int argc, char** argv)
{
    const int events = argc >= 2 ? std::max(100, std::atoi(argv[1])) : 2000;
    OffscreenBenchSession session;
    if (!session.Ready())
        return 1;
    SB::FrameOps::BindSessionVertexArray();

    Core core(glm::ivec2(72, 72), true);
    core.InitGraphics();
    MenuStateMachine& machine = *core.GetMenuStateMachine();
    machine.PushState<DefaultMenuState>();
    std::unique_ptr<VoxelProject> owned = ProjectOpener(&core).Make(false);
    VoxelProject& project = *owned;
    core.SetProject(std::move(owned));
    TransferFunction& function = *project.GetRenderSchemes()->GetTransferFunction();
    std::vector<TransferFunction::ColorAnchor> colors;
    for (int i = 0; i < 5; ++i)
        colors.emplace_back(0.25f * static_cast<float>(i), glm::vec3(0.2f * static_cast<float>(i), 0.5f, 1.0f));
    std::vector<TransferFunction::OpacityAnchor> opacity;
    for (int i = 0; i < 8; ++i)
        opacity.emplace_back(static_cast<float>(i) / 7.0f, static_cast<float>(i % 3) / 2.0f);
    function.SetAnchors(colors, opacity);

    auto* editor = dynamic_cast<TransferFunctionMenuState*>(machine.PushStateById(MenuState::kTransferFunction));
    if (!editor || !editor->GetGUIRoot()) {
        std::fprintf(stderr, "the transfer-function editor did not open\n");
        return 1;
    }
    machine.Update(0.016f);
    GUIElement& histogram = *editor->GetGUIRoot()->FindElement("TransferFunctionHistogram");
    const glm::vec2 low = histogram.GetCentre() - histogram.GetHalfSize();
    const glm::vec2 size = 2.0f * histogram.GetHalfSize();
    SB::EventManager& eventManager = *core.GetEventManager();

    // The pointer holds anchor 3 (at 3/7, opacity 0) and wanders by less
    // than 0.1 of the histogram around it, so every event takes that anchor.
    SB::BasicEvents::GUIAction drag;
    drag.action = "dragHistogram";
    drag.inProgress = true;
    auto dragStep = [&](int call) {
        const float wobble = 0.03f * static_cast<float>(call % 5) / 5.0f;
        drag.value = low.x + size.x * (3.0f / 7.0f + wobble);
        drag.secondValue = low.y + size.y * wobble;
        eventManager.Send(drag, MenuStateMachine::kMainMenuMask);
    };
    SB::BasicEvents::GUIAction slide;
    slide.action = "colorSliderChange";
    slide.argument = "2";
    slide.inProgress = true;
    auto slideStep = [&](int call) {
        slide.value = 0.4f + 0.2f * static_cast<float>(call % 10) / 10.0f;
        eventManager.Send(slide, MenuStateMachine::kMainMenuMask);
    };
    auto rebakeStep = [&](int) { function.UpdateRaster(); };

    // Warm up the programs and the uniform look-ups.
    for (int call = 0; call < 50; ++call) {
        dragStep(call);
        slideStep(call);
    }
    const int rounds = 9;
    const int calls = std::max(10, events / rounds);
    const double rebake = CpuPerCall(rounds, calls, rebakeStep);
    const double dragEvent = CpuPerCall(rounds, calls, dragStep);
    const double slideEvent = CpuPerCall(rounds, calls, slideStep);
    drag.inProgress = false;
    eventManager.Send(drag, MenuStateMachine::kMainMenuMask);

    std::printf("Transfer-function editor bench: %zu colour and %zu opacity anchors, %d events per case "
                "(%d rounds, median), CPU time of the application thread\n",
                function.GetColorAnchors().size(), function.GetOpacityAnchors().size(), rounds * calls, rounds);
    std::printf("Bare rebake (TransferFunction::UpdateRaster): %.2f us\n", rebake);
    bool met = true;
    for (const auto& [name, perEvent] : {std::pair<const char*, double>{"dragHistogram", dragEvent},
                                         std::pair<const char*, double>{"colorSliderChange", slideEvent}}) {
        const bool withinRatio = perEvent <= kRebakeRatioGoal * rebake;
        const bool withinTime = perEvent < kEventGoalMicroseconds;
        met = met && withinRatio && withinTime;
        std::printf("%-18s %.2f us per event = %.2f x the rebake (goal <= %.0f x: %s; goal < %.0f us: %s)\n", name,
                    perEvent, perEvent / rebake, kRebakeRatioGoal, Verdict(withinRatio), kEventGoalMicroseconds,
                    Verdict(withinTime));
    }
    std::printf("All goals: %s\n", Verdict(met));
    machine.PopAllStates();
    return 0;
}
