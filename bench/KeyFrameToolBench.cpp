// The key-frame tool menu's per-frame update while the time moves every
// frame (a playing sequence, or the time stepped from the controller), under
// the software renderer on an off-screen context: 200 key frames on the
// world-state track, 20 of whose transitions spin the data (20 bands), the
// menu's panel built as the menu machine builds it. Each frame the time
// advances by 11 ms. Prints the CPU time of KeyFrameToolMenuHandler::Update
// per frame (p50, p99) with the goal p99 under 2 ms, and the same with both
// menus marked dirty every frame (every marker built again), as after an
// edit.
//
//   keyframe_tool_bench [frames]   (default 500)
#include "BenchSupport.h"
#include "OffscreenBenchSession.h"

#include "support/RecordingCore.h"

#include "tools/Tool.h"
#include "tools/scenetools/KeyFrameToolLogic.h"
#include "tools/scenetools/KeyFrameToolMenuHandler.h"

#include "app/core/Core.h"
#include "gui/Timeline.h"
#include "narration/KeyFrameManager.h"
#include "narration/WorldStateTrack.h"
#include "projects/VoxelProject.h"
#include "render/FrameOps.h"
#include "statesync/GlobalBlock.h"
#include "statesync/WorldState.h"
#include "volumerender/UserCoordinateFrameTransformation.h"
#include "vr/VRDevice.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace LumivoxBench;

constexpr int kKeyFrames = 200;
constexpr int kSpinEvery = 10; // 20 spinning transitions
constexpr int kKeyFrameSpacingMs = 1000;
constexpr int kStepMs = 11;
constexpr double kGoalMicroseconds = 2000.0;

class BenchProject : public VoxelProject {
public:
    explicit BenchProject(IProjectCore* core) : VoxelProject(core, false)
    {
        m_transformation = std::make_unique<UserCoordinateFrameTransformation>();
        SetProjectName("bench");
    }
};

size_t CountMarkers(GUIElement& timeline, const char* tag)
{
    size_t count = 0;
    for (size_t i = 0; i < timeline.GetChildCount(); ++i)
        count += timeline.GetChild(i)->GetName().find(tag) != std::string::npos ? 1 : 0;
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    const int frames = argc >= 2 ? std::max(20, std::atoi(argv[1])) : 500;
    OffscreenBenchSession session;
    if (!session.Ready())
        return 1;
    SB::FrameOps::BindSessionVertexArray();
    {
        LumivoxTest::RecordingCore core;
        core.InitGraphics();
        core.SetProject(std::make_unique<BenchProject>(&core));
        Tool tool(&core, "KeyFrameTool");
        auto controller = std::make_shared<VRController>("benchRight", 2);
        controller->SetIsRight(true);
        tool.m_controller = controller;
        tool.m_isRight = true;
        tool.AddComponent<KeyFrameToolLogic>();
        KeyFrameToolMenuHandler* menu = tool.AddComponent<KeyFrameToolMenuHandler>();

        KeyFrameManager& manager = *core.GetKeyFrameManager();
        WorldStateTrack& track = *manager.GetWorldStateTrack();
        StateSync::WorldState& world = core.GetWorldState();
        namespace G = StateSync::GlobalBlock;
        for (int k = 0; k < kKeyFrames; ++k) {
            const bool spin = k % kSpinEvery == kSpinEvery / 2;
            world.Set(G::RotationCount, static_cast<int32_t>(spin ? 1 : 0));
            world.Set(G::RotationDirection, spin ? glm::vec3(0.0f, 0.0f, 1.0f) : glm::vec3(0.0f));
            const int start = k * kKeyFrameSpacingMs;
            track.AddKeyFrame(start, 0, true);
            if (k % 3 == 1)
                track.MoveKeyFrame(start, start, 400);
        }
        manager.SetTime(0, false);
        const std::unique_ptr<GUIElement> panel = menu->CreateMenu();
        auto* timeline = panel ? dynamic_cast<Timeline*>(panel->FindElement("keyframe_timeline")) : nullptr;
        if (!timeline || !menu->IsMenuBuilt()) {
            std::fprintf(stderr, "the key-frame menu was not built\n");
            return 1;
        }

        std::vector<double> updates;
        int time = 0;
        for (int frame = -20; frame < frames; ++frame) {
            time += kStepMs;
            manager.SetTime(time, false);
            const double start = ThreadCpuMicroseconds();
            menu->Update(1.0f / 90.0f);
            const double update = ThreadCpuMicroseconds() - start;
            if (frame >= 0)
                updates.push_back(update);
        }
        // Every frame an edit: both menus marked dirty, every marker built
        // again.
        std::vector<double> rebuilds;
        for (int frame = -20; frame < frames; ++frame) {
            time += kStepMs;
            manager.SetTime(time, false);
            manager.SetAreMenusDirty(true, true);
            const double start = ThreadCpuMicroseconds();
            menu->Update(1.0f / 90.0f);
            const double update = ThreadCpuMicroseconds() - start;
            if (frame >= 0)
                rebuilds.push_back(update);
        }
        const size_t markers = CountMarkers(*timeline, "keyframe_event_");
        const size_t bands = CountMarkers(*timeline, "keyframe_rotation_");
        const double p99 = Percentile(updates, 0.99);
        std::printf("Key-frame tool menu bench: %zu key frames, %zu rotation bands, the time advancing %d ms every "
                    "frame, %d frames, llvmpipe\n",
                    markers, bands, kStepMs, frames);
        std::printf("KeyFrameToolMenuHandler::Update: p50 %.1f us, p99 %.1f us CPU (goal p99 < %.0f us: %s)\n",
                    Percentile(updates, 0.5), p99, kGoalMicroseconds, Verdict(p99 < kGoalMicroseconds));
        std::printf("KeyFrameToolMenuHandler::Update with the menu marked dirty every frame (all markers rebuilt): "
                    "p50 %.1f us, p99 %.1f us CPU\n",
                    Percentile(rebuilds, 0.5), Percentile(rebuilds, 0.99));
    }
    return 0;
}
