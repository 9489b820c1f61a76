// The drawing tool's per-frame update under the software renderer's
// context, in the two cases that grow with the drawing:
// - a stroke of 5,000 points being drawn: the tool re-sends every point of
//   the current stroke to the drawing manager as a render vertex each frame
//   (and adds one point, draws the brush shape);
// - the eraser held over 200 own strokes of 500 points each that it does
//   not touch: every point of every stroke is tested each frame.
// Goal: DrawingToolLogic::Update under 1 ms of CPU per frame at the 99th
// percentile in both cases. The render strokes and the glow geometry are
// emptied after every frame, as the application empties them after drawing.
//
//   drawing_tool_bench [frames]
#include "BenchSupport.h"
#include "OffscreenBenchSession.h"

#include "support/ScriptedVR.h"

#include "tools/ComponentRegistry.h"
#include "tools/Tool.h"
#include "tools/scenetools/DrawingTool.h"

#include "app/core/Core.h"
#include "app/vrscene/DrawingManager.h"
#include "projects/VoxelProject.h"
#include "render/FrameOps.h"
#include "render/GeometryRenderer.h"
#include "volumerender/UserCoordinateFrameTransformation.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using LumivoxBench::Percentile;
using LumivoxBench::ThreadCpuMicroseconds;
using LumivoxBench::Verdict;
using Node = DrawingManager::DrawingNode;

constexpr int kStrokePoints = 5000;
constexpr int kErasedStrokes = 200;
constexpr int kErasedStrokePoints = 500;
constexpr double kGoalMicroseconds = 1000.0;
// World metres per project unit: a point every frame at 2 units a frame.
constexpr float kScale = 0.001f;

class DrawingBenchProject : public VoxelProject {
public:
    explicit DrawingBenchProject(Core* core) : VoxelProject(core, false)
    {
        m_transformation = std::make_unique<UserCoordinateFrameTransformation>();
        m_transformation->SetScale(kScale);
        m_transformation->SetPosition(glm::vec3(0.0f, 0.5f, 1.2f));
    }
};

struct Figures {
    double p50 = 0.0;
    double p99 = 0.0;
};

// The thread CPU time of each of `frames` updates, after `step` placed the
// controller for the frame.
template <typename Step>
Figures TimeFrames(Core& core, DrawingToolLogic& logic, int frames, Step step)
{
    std::vector<double> times;
    for (int frame = 0; frame < frames; ++frame) {
        step(frame);
        const double start = ThreadCpuMicroseconds();
        logic.Update(0.011f);
        times.push_back(ThreadCpuMicroseconds() - start);
        core.GetDrawingManager()->ClearRenderStrokes();
        core.GetGeometryRenderer()->Clear(false);
    }
    return {Percentile(times, 0.5), Percentile(times, 0.99)};
}

void Report(const char* name, const Figures& figures)
{
    std::printf("%-44s p50 %8.1f us  p99 %8.1f us  goal p99 < %.0f us: %s\n", name, figures.p50, figures.p99,
                kGoalMicroseconds, Verdict(figures.p99 < kGoalMicroseconds));
}

} // namespace

int main(int argc, char** argv)
{
    const int frames = argc >= 2 ? std::max(10, std::atoi(argv[1])) : 500;
    LumivoxBench::OffscreenBenchSession session;
    if (!session.Ready())
        return 1;
    SB::FrameOps::BindSessionVertexArray();
    Core core(glm::ivec2(72, 72), true);
    core.InitGraphics();
    auto project = std::make_unique<DrawingBenchProject>(&core);
    const ITransformation& placement = *project->GetTransformation();
    core.SetProject(std::move(project));
    DrawingManager& drawings = *core.GetDrawingManager();

    Tool tool(&core, "DrawingTool");
    auto* logic = dynamic_cast<DrawingToolLogic*>(CreateComponent(tool, "DrawingToolLogic"));
    if (!logic) {
        std::fprintf(stderr, "the drawing tool's logic is not registered\n");
        return 1;
    }
    logic->Init(pugi::xml_node());
    auto controller = std::make_shared<LumivoxTest::ScriptedController>(true);
    tool.m_controller = controller;
    const auto tipAt = [&](const glm::vec3& projectPoint) {
        const glm::vec3 world(placement.GetTransform() * glm::vec4(projectPoint, 1.0f));
        controller->SetPosition(world - (LocalPointerTip(*controller) - controller->GetPosition()));
    };

    // The stroke being drawn: 5,000 points first, then one more a frame.
    controller->buttons[VRController::TriggerButton] = VRController::kPressed | VRController::kTouched;
    logic->OnButtonPress(controller, nullptr, VRController::TriggerButton);
    const auto along = [](int n) {
        return glm::vec3(2.0f * static_cast<float>(n % 400), 20.0f * static_cast<float>(n / 400), 0.0f);
    };
    // Point 0 would be the project's origin, where the tool's last point
    // starts: the stroke begins one step on.
    for (int n = 1; n <= kStrokePoints; ++n) {
        tipAt(along(n));
        logic->Update(0.011f);
        drawings.ClearRenderStrokes();
        core.GetGeometryRenderer()->Clear(false);
    }
    const size_t drawnPoints = logic->GetCurrentStroke().size();
    const Figures drawing = TimeFrames(core, *logic, frames, [&](int frame) { tipAt(along(kStrokePoints + 1 + frame)); });
    controller->buttons[VRController::TriggerButton] = VRController::kTouched;
    logic->OnButtonRelease(controller, nullptr, VRController::TriggerButton);
    drawings.ClearDrawings();

    // 200 strokes of 500 points, all beyond the eraser's reach.
    for (int s = 0; s < kErasedStrokes; ++s) {
        DrawingManager::Stroke stroke;
        for (int n = 0; n < kErasedStrokePoints; ++n) {
            Node node;
            node.position = glm::vec3(static_cast<float>(n), 100.0f + static_cast<float>(s), 0.0f);
            node.width = 1.0f;
            node.strokeID = static_cast<uint16_t>(s);
            node.command = Node::AddPoint;
            stroke.push_back(node);
        }
        drawings.AddStroke(stroke);
    }
    drawings.SetColorIndex(DrawingToolLogic::kEraserIndex);
    controller->buttons[VRController::TriggerButton] = VRController::kPressed | VRController::kTouched;
    logic->OnButtonPress(controller, nullptr, VRController::TriggerButton);
    const Figures erasing = TimeFrames(core, *logic, frames, [&](int frame) {
        tipAt(glm::vec3(static_cast<float>(frame % 500), 0.0f, 0.0f));
    });
    const size_t kept = drawings.GetOwnStrokes().size();

    std::printf("DrawingToolLogic::Update, %d frames per case (thread CPU time)\n", frames);
    std::printf("  current stroke %zu points at the start\n", drawnPoints);
    Report("drawing on from a stroke of 5,000 points", drawing);
    std::printf("  own strokes kept by the eraser: %zu of %d (%d points each)\n", kept, kErasedStrokes,
                kErasedStrokePoints);
    Report("eraser over 200 strokes of 500 points", erasing);
    return drawnPoints == static_cast<size_t>(kStrokePoints) && kept == static_cast<size_t>(kErasedStrokes) ? 0 : 1;
}
