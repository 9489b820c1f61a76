// The presenter's podium under the software renderer on an off-screen
// context, with the head set in use. Printed in one run:
//   - wall time of Podium::Update in the recorder's mode with as many
//     buttons shown as that mode has (a recording awaiting saving, the
//     teleprompter shown, the desk pinned); goal under 0.3 ms;
//   - wall time (with glFinish) of Podium::Draw: the desk, then the buttons
//     as one instanced draw of the button model per part;
//   - beside it, the button model drawn twenty times without instancing
//     (one queued draw per button per part); goal: the instanced buttons at
//     most the cost of the plain draws.
//
// Each figure is the least, over rounds, of a round's median frame.
//
// Run: build-dir/bench/podium_bench [frames [rounds]]   (default 200, 9)
#include "BenchSupport.h"
#include "OffscreenBenchSession.h"

#include "app/core/Core.h"
#include "app/vrscene/Podium.h"

#include "narration/NarrationPlayer.h"
#include "narration/Teleprompter.h"

#include "render/FrameOps.h"
#include "render/GL.h"
#include "render/GeometryRenderer.h"
#include "render/RenderQueue.h"
#include "render/SceneNode.h"

#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"
#include "foundation/InteractiveObject.h"
#include "foundation/VRWorldTransform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace LumivoxBench;

namespace {

constexpr double kUpdateGoalMs = 0.3;
constexpr int kPlainButtons = 20;

} // namespace

int main(int argc, char** argv)
{
    const int frames = argc >= 2 ? std::max(10, std::atoi(argv[1])) : 200;
    const int rounds = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 9;
    LumivoxBench::OffscreenBenchSession session;
    if (!session.Ready())
        return 1;
    SB::FrameOps::BindSessionVertexArray();

    Core core(glm::ivec2(72, 72), true);
    core.InitGraphics();
    core.SetUseVirtualDisplay(true);
    ConfigManager::SetBoolVariable(Podium::kUseSetting, true);
    const glm::vec3 head(0.0f, 0.0f, 1.7f);
    core.GetVRWorldTransform()->SetHeadPosition(head);
    SB::Camera& camera = *core.GetCamera();
    camera.SetPosition(head);
    camera.SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
    camera.SetPerspective(90.0f, 1.0f);
    camera.UpdateProjection();
    camera.UpdateView();

    Podium& podium = *core.GetPodium();
    podium.GetButton("minimize")->GetHandle()->Activate();
    core.GetNarrationPlayer()->SetState(NarrationPlayer::kAwaitingSave);
    core.GetTeleprompter()->SetActive(true);
    podium.Update(1.0f / 90.0f);
    ConfigManager::SetBoolVariable(Podium::kPinnedSetting, true);
    podium.Update(1.0f / 90.0f);
    int shown = 0;
    for (const auto& entry : podium.GetButtons())
        shown += entry.second->IsVisible() ? 1 : 0;
    SB::SceneNode* model = podium.GetButtonModel();
    if (!podium.IsShown() || !model || podium.GetButtonInstances().matrices.empty()) {
        std::fprintf(stderr, "the podium is not on show or has no button model\n");
        return 1;
    }

    GeometryRenderer& renderer = *core.GetGeometryRenderer();
    SB::RenderQueue queue;
    const std::vector<glm::mat4> places = podium.GetButtonInstances().matrices;
    const auto medianOf = [&](const std::function<void()>& work, bool gl, int count) {
        std::vector<double> wall;
        for (int i = 0; i < count; ++i) {
            renderer.Clear(false);
            if (gl)
                glFinish();
            const Clock::time_point start = Clock::now();
            work();
            if (gl)
                glFinish();
            wall.push_back(Seconds(start) * 1e3);
        }
        return Percentile(wall, 0.5);
    };
    const auto update = [&podium] { podium.Update(1.0f / 90.0f); };
    const auto draw = [&podium, &queue] { podium.Draw(queue); };
    const auto plain = [&] {
        for (int i = 0; i < kPlainButtons; ++i) {
            model->m_localMatrix[0] = places[static_cast<size_t>(i) % places.size()];
            model->MarkDirty();
            queue.Add(model);
        }
        queue.Draw(camera);
    };

    std::printf("Podium bench: recorder mode, %d buttons shown (%zu as model instances), %d frames per round, "
                "%d rounds (least round median)\n",
                shown, places.size(), frames, rounds);
    double updateMs = 1e30, drawMs = 1e30, plainMs = 1e30;
    for (int round = 0; round < rounds; ++round) {
        updateMs = std::min(updateMs, medianOf(update, false, frames));
        drawMs = std::min(drawMs, medianOf(draw, true, frames));
        plainMs = std::min(plainMs, medianOf(plain, true, frames));
    }
    renderer.Clear(false);
    model->m_localMatrix[0] = glm::mat4(1.0f);
    model->MarkDirty();

    std::printf("Podium::Update: %.3f ms wall (goal < %.1f ms: %s)\n", updateMs, kUpdateGoalMs,
                Verdict(updateMs < kUpdateGoalMs));
    std::printf("Podium::Draw (desk + instanced buttons): %.3f ms wall\n", drawMs);
    std::printf("Button model drawn %d times without instancing: %.3f ms wall\n", kPlainButtons, plainMs);
    std::printf("Instanced draw within the plain draws (%s)\n", Verdict(drawMs <= plainMs));
    return 0;
}
