// The presenter's podium under the software renderer on an off-screen
// context, with the head set in use, drawn into a framebuffer of one eye's
// size (1920 by 1080). Printed in one run:
//   - wall time of Podium::Update in the recorder's mode with as many
//     buttons shown as that mode has (a recording awaiting saving, the
//     teleprompter shown, the desk pinned); goal under 0.3 ms;
//   - wall time (with glFinish) of Podium::Draw: the desk, then the buttons
//     as one instanced draw of the button model per part; and of the
//     instanced buttons alone;
//   - beside it, the button model drawn twenty times without instancing
//     (one queued draw per button per part); goal: the instanced buttons at
//     most the cost of the plain draws;
//   - how many pixels the desk, the instanced buttons and the plain buttons
//     cover. The bench fails when one of them draws nothing: a figure of a
//     draw that shows nothing measures nothing.
//
// Every timed frame starts from a cleared colour and depth buffer (not
// timed). Each figure is the least, over rounds, of a round's median frame.
//
// Run: build-dir/bench/podium_bench [frames [rounds]]   (default 200, 9)
#include "BenchSupport.h"
#include "OffscreenBenchSession.h"

#include "app/core/Core.h"
#include "app/vrscene/Podium.h"

#include "narration/NarrationPlayer.h"
#include "narration/Teleprompter.h"

#include "render/FBO.h"
#include "render/FrameOps.h"
#include "render/GL.h"
#include "render/GeometryRenderer.h"
#include "render/RenderQueue.h"
#include "render/SceneNode.h"
#include "render/ShaderManager.h"
#include "render/TextEngine.h"

#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"
#include "foundation/InteractiveObject.h"
#include "foundation/VRWorldTransform.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace LumivoxBench;

namespace {

constexpr double kUpdateGoalMs = 0.3;
constexpr int kPlainButtons = 20;
// One eye of a head set, roughly.
constexpr int kEyeWidth = 1920;
constexpr int kEyeHeight = 1080;

void ClearEye()
{
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// Pixels of the eye framebuffer that are not the clear colour.
long CoveredPixels(SB::FBO& eye)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(kEyeWidth) * kEyeHeight * 4);
    eye.BindForReading();
    glReadPixels(0, 0, kEyeWidth, kEyeHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    eye.BindWithViewport();
    long covered = 0;
    for (size_t i = 0; i < pixels.size(); i += 4)
        covered += (pixels[i] | pixels[i + 1] | pixels[i + 2] | pixels[i + 3]) != 0 ? 1 : 0;
    return covered;
}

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
    // The application's text program, as the window sets it: the buttons'
    // labels are rendered and drawn as billboards by each update.
    TextEngine::GetInstance().SetShader(ShaderManager::GetInstance().GetShader("textShader.fs", "textShader.vs", ""));
    core.SetUseVirtualDisplay(true);
    ConfigManager::SetBoolVariable(Podium::kUseSetting, true);
    const glm::vec3 head(0.0f, 0.0f, 1.7f);
    core.GetVRWorldTransform()->SetHeadPosition(head);
    SB::Camera& camera = *core.GetCamera();
    camera.SetPosition(head);
    camera.SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
    camera.SetNearFar(0.05f, 100.0f);
    camera.SetPerspective(90.0f, static_cast<float>(kEyeWidth) / static_cast<float>(kEyeHeight));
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
    if (!podium.GetButton("record")->GetLabelTexture()) {
        std::fprintf(stderr, "the podium's labels were not rendered\n");
        return 1;
    }

    SB::FBO eye;
    if (eye.Init(kEyeWidth, kEyeHeight, true, false, true, false) != 0) {
        std::fprintf(stderr, "no %d by %d framebuffer\n", kEyeWidth, kEyeHeight);
        return 1;
    }
    eye.BindWithViewport();

    GeometryRenderer& renderer = *core.GetGeometryRenderer();
    SB::RenderQueue queue;
    const std::vector<glm::mat4> places = podium.GetButtonInstances().matrices;
    const auto medianOf = [&](const std::function<void()>& work, bool gl, int count) {
        std::vector<double> wall;
        for (int i = 0; i < count; ++i) {
            renderer.Clear(false);
            if (gl) {
                ClearEye();
                glFinish();
            }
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
    // The buttons alone, through the instanced path that Podium::Draw takes.
    const auto instanced = [&] {
        queue.DrawInstances(camera, *model, places, [&podium](const SB::SceneNode& node) {
            return podium.GetButtonInstances().ColoursOf(node.GetName());
        });
    };
    const auto plain = [&] {
        for (int i = 0; i < kPlainButtons; ++i) {
            model->m_localMatrix[0] = places[static_cast<size_t>(i) % places.size()];
            model->MarkDirty();
            queue.Add(model);
        }
        queue.Draw(camera);
    };

    // What each draw puts in the picture.
    const auto coverage = [&eye](const std::function<void()>& work) {
        ClearEye();
        work();
        return CoveredPixels(eye);
    };
    const long deskPixels = coverage([&] { queue.Add(podium.GetDeskNode()).Draw(camera); });
    const long buttonPixels = coverage(instanced);
    const long podiumPixels = coverage(draw);
    const long plainPixels = coverage(plain);
    std::printf("Podium bench: recorder mode, %d buttons shown (%zu as model instances), %d by %d framebuffer, "
                "%d frames per round, %d rounds (least round median)\n",
                shown, places.size(), kEyeWidth, kEyeHeight, frames, rounds);
    std::printf("Pixels covered: desk %ld, instanced buttons %ld, Podium::Draw %ld, plain buttons %ld\n", deskPixels,
                buttonPixels, podiumPixels, plainPixels);
    if (deskPixels == 0 || buttonPixels == 0 || plainPixels == 0 || podiumPixels <= deskPixels) {
        std::fprintf(stderr, "a draw put nothing in the picture: the figures would measure nothing\n");
        return 1;
    }
    double updateMs = 1e30, drawMs = 1e30, instancedMs = 1e30, plainMs = 1e30;
    for (int round = 0; round < rounds; ++round) {
        updateMs = std::min(updateMs, medianOf(update, false, frames));
        drawMs = std::min(drawMs, medianOf(draw, true, frames));
        instancedMs = std::min(instancedMs, medianOf(instanced, true, frames));
        plainMs = std::min(plainMs, medianOf(plain, true, frames));
    }
    // An update as timed does the whole update: every shown button placed,
    // the labels and icons committed as billboards.
    renderer.Clear(false);
    update();
    const size_t billboards = renderer.GetBillboards().size();
    if (podium.GetButtonInstances().matrices.size() != places.size() || billboards == 0) {
        std::fprintf(stderr, "an update placed %zu buttons (not %zu) and %zu billboards\n",
                     podium.GetButtonInstances().matrices.size(), places.size(), billboards);
        return 1;
    }
    renderer.Clear(false);
    model->m_localMatrix[0] = glm::mat4(1.0f);
    model->MarkDirty();

    std::printf("Podium::Update (%zu buttons placed, %zu billboards): %.3f ms wall (goal < %.1f ms: %s)\n",
                places.size(), billboards, updateMs, kUpdateGoalMs, Verdict(updateMs < kUpdateGoalMs));
    std::printf("Podium::Draw (desk + instanced buttons): %.3f ms wall\n", drawMs);
    std::printf("The %zu buttons as one instanced draw per part: %.3f ms wall\n", places.size(), instancedMs);
    std::printf("Button model drawn %d times without instancing: %.3f ms wall\n", kPlainButtons, plainMs);
    std::printf("Instanced buttons within the plain draws (%s)\n", Verdict(instancedMs <= plainMs));
    return 0;
}
