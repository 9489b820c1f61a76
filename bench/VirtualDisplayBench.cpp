// The virtual display's per-frame work in a head set, under the software
// renderer on an off-screen context (Xvfb or EGL). Printed in one run:
//   - CPU time of the full GetIntersection per controller, against the goal
//     of 1 microsecond on one core;
//   - CPU and wall time (with glFinish) of Update plus a full Draw in mode 0
//     with every view visible and both controllers set, into an eye target;
//   - beside it the wall time of one textured quad filling the same target,
//     measured in the same run; the goal is a Draw within twice that.
//
// Run: build-dir/bench/virtual_display_bench [frames]   (default 200)
#include "app/ApplicationTestSupport.h"

#include "BenchSupport.h"
#include "OffscreenBenchSession.h"

#include "support/GLContextFixture.h"
#include "support/TempDir.h"

#include "app/core/Core.h"
#include "app/vrscene/VirtualDisplay.h"

#include "render/FBO.h"
#include "render/FrameOps.h"
#include "render/Shader.h"
#include "render/ShaderManager.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"

#include <glm/gtc/matrix_transform.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace LumivoxBench;

namespace {

constexpr double kIntersectionGoalMicroseconds = 1.0;
constexpr double kDrawGoalRatio = 2.0;
// One eye of a current head set.
constexpr int kEyeWidth = 1440;
constexpr int kEyeHeight = 1600;
constexpr int kIntersections = 200000;

double WallMicroseconds(Clock::time_point start)
{
    return Seconds(start) * 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    const int frames = argc >= 2 ? std::max(10, std::atoi(argv[1])) : 200;
    LumivoxBench::OffscreenBenchSession session;
    if (!session.Ready())
        return 1;
    SB::FrameOps::BindSessionVertexArray();

    std::vector<double> hits[2];
    std::vector<double> drawCpu, drawWall, quadWall;
    {
        Core core(glm::ivec2(72, 72), true);
        core.InitGraphics();
        VirtualDisplay& display = *core.GetVirtualDisplay();
        display.SetMode(VirtualDisplay::kHeadSetMode);
        auto first = std::make_shared<VRController>("right");
        auto second = std::make_shared<VRController>("left");
        // Both hands in front of the user, pointing at the menu.
        first->SetPosition(glm::vec3(0.2f, 0.3f, -0.3f));
        second->SetPosition(glm::vec3(-0.2f, 0.3f, -0.3f));
        display.SetControllers(first, second);
        for (int view = 0; view < VirtualDisplay::kViewCount; ++view)
            display.SetViewVisible(view, true);

        SB::Camera camera;
        camera.SetMatrices(glm::mat4(1.0f), glm::perspective(glm::radians(100.0f),
                                                             static_cast<float>(kEyeWidth) / kEyeHeight, 0.05f, 50.0f));
        SB::FBO eye;
        eye.Init(kEyeWidth, kEyeHeight, true, false, true, false);
        display.ResetPosition();
        eye.BindWithViewport();
        display.Draw(&camera, true);

        // The full test per controller, many times over: the ray maths only.
        for (int round = 0; round < 5; ++round) {
            for (int id = 0; id < 2; ++id) {
                const VirtualDisplay::ControllerPtr& controller = id == 0 ? first : second;
                const double start = ThreadCpuMicroseconds();
                float sink = 0.0f;
                for (int i = 0; i < kIntersections; ++i)
                    sink += display.GetIntersection(controller, true).distance;
                hits[id].push_back((ThreadCpuMicroseconds() - start) / kIntersections);
                if (sink == 1.0f)
                    std::printf(" ");
            }
        }

        // One textured quad over the whole eye target: the sprite, -1 to 1.
        SB::Shader& sprite = *ShaderManager::GetInstance().GetShader("SpriteTextured.fs", "SpriteTextured.vs", "");
        SB::Sprite quad;
        quad.Build(glm::vec2(0.0f), glm::vec2(1.0f));
        std::shared_ptr<SB::Texture> texture = display.GetFrameBuffer(0)->GetTexture();

        const int warmUp = 5;
        for (int frame = 0; frame < warmUp + frames; ++frame) {
            eye.BindWithViewport();
            SB::FrameOps::ClearColourTransparent();
            SB::FrameOps::Finish();
            const auto wall = Clock::now();
            const double cpu = ThreadCpuMicroseconds();
            display.Update(0.011f);
            display.Draw(&camera, true);
            const double cpuDone = ThreadCpuMicroseconds();
            SB::FrameOps::Finish();
            const double drawn = WallMicroseconds(wall);

            SB::FrameOps::ClearColourTransparent();
            SB::FrameOps::Finish();
            const auto quadStart = Clock::now();
            SB::UseProgram(sprite);
            SB::FrameOps::SetBlend(SB::FrameOps::Blend::Alpha);
            SB::FrameOps::SetDepthTest(false);
            texture->Bind(0);
            SB::SetUniform(sprite.u_local2dTransform, glm::mat3(1.0f));
            SB::SetUniform(sprite.u_WVP, glm::mat4(1.0f));
            SB::SetUniform(sprite.u_color, glm::vec4(1.0f));
            SB::SetUniform(sprite.u_texture, 0);
            SB::SetUniform(sprite.u_focus, 1.0f);
            SB::SetUniform(sprite.u_uv0, glm::vec2(0.0f));
            SB::SetUniform(sprite.u_uvt, glm::vec2(1.0f));
            quad.Draw(sprite);
            SB::FrameOps::Finish();
            const double quadDrawn = WallMicroseconds(quadStart);
            SB::FrameOps::SetBlend(SB::FrameOps::Blend::Off);
            SB::FrameOps::SetDepthTest(true);
            if (frame < warmUp)
                continue;
            drawCpu.push_back(cpuDone - cpu);
            drawWall.push_back(drawn);
            quadWall.push_back(quadDrawn);
        }
        SB::FrameOps::BindFramebuffer(0);
    }

    std::printf("Virtual display bench: mode 0, views 0 to 7 visible, two controllers, eye target %d x %d, "
                "%d frames, llvmpipe\n",
                kEyeWidth, kEyeHeight, frames);
    for (int id = 0; id < 2; ++id) {
        const double best = Percentile(hits[id], 0.0);
        std::printf("GetIntersection (full) controller %d: %.3f us CPU (goal < %.1f us: %s, %.2f of the goal)\n", id,
                    best, kIntersectionGoalMicroseconds, Verdict(best < kIntersectionGoalMicroseconds),
                    best / kIntersectionGoalMicroseconds);
    }
    const double drawP50 = Percentile(drawWall, 0.5);
    const double quadP50 = Percentile(quadWall, 0.5);
    std::printf("Update + Draw (full): p50 %.1f us CPU, p50 %.1f us wall, p99 %.1f us wall (with glFinish)\n",
                Percentile(drawCpu, 0.5), drawP50, Percentile(drawWall, 0.99));
    std::printf("One textured quad filling the target: p50 %.1f us wall\n", quadP50);
    std::printf("Draw / quad: %.2f (goal < %.1f: %s)\n", drawP50 / quadP50, kDrawGoalRatio,
                Verdict(drawP50 < kDrawGoalRatio * quadP50));
    return 0;
}
