// The room's per-frame cost under the software renderer on an off-screen
// context (Xvfb or EGL). The room updates and draws every frame of every
// eye. Printed in one run:
//   - RoomManager::Update with 12 chairs on the round table: with the same
//     TV lines as the frame before (the TV keeps its picture) and with new
//     lines every frame (the TV text drawn again); goal: under 0.2 ms; beside
//     it the bare clear of the TV framebuffer;
//   - the room model drawn through the render queue;
//   - RenderNodes with the 12 chairs (one instanced draw per chair part)
//     beside the same chair mesh drawn 12 times without instancing; goal:
//     the instanced chairs cost at most the plain draws.
//
// Wall times with glFinish around each frame; each figure is the least,
// over rounds, of a round's median frame.
//
// Run: build-dir/bench/room_bench [frames [rounds]]   (default 100, 9)
#include "app/ApplicationTestSupport.h"

#include "BenchSupport.h"
#include "OffscreenBenchSession.h"

#include "support/TempDir.h"

#include "app/core/Core.h"
#include "app/vrscene/RoomManager.h"

#include "render/FBO.h"
#include "render/FrameOps.h"
#include "render/GL.h"
#include "render/RenderQueue.h"
#include "render/SceneNode.h"

#include "foundation/Camera.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace LumivoxBench;

namespace {

constexpr double kUpdateGoalMicroseconds = 200.0;

// The lines a frame with a project pushes.
void PushFrameLines(RoomManager& room, int frame)
{
    room.PushTextline("Project name: <c#a0a010ff>%s</c>", "Cells");
    room.PushTextline("Current experiment: <c#dd733cff>%s</c>", "Day 2");
    room.PushTextline("Frame: <c#a0a010ff>%d</c>", frame);
    room.PushTextline("Total number of frames: <c#a0a010ff>%d</c>", 100);
}

} // namespace

int main(int argc, char** argv)
{
    const int frames = argc >= 2 ? std::max(10, std::atoi(argv[1])) : 100;
    const int rounds = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 9;
    LumivoxBench::OffscreenBenchSession session;
    if (!session.Ready())
        return 1;
    SB::FrameOps::BindSessionVertexArray();

    Core core(glm::ivec2(72, 72), true);
    core.InitGraphics();
    RoomManager& room = *core.GetRoom();
    if (!room.GetNode() || !room.GetChair()) {
        std::fprintf(stderr, "the room's models did not load\n");
        return 1;
    }
    room.SetTableSeating(2);
    room.SetChairCount(12);
    room.Update(0.016f);

    const glm::ivec2 size(640, 480);
    SB::FBO target;
    if (target.Init(size.x, size.y, true, false, false, true) != 0) {
        std::fprintf(stderr, "no framebuffer to draw into\n");
        return 1;
    }
    SB::Camera& camera = *core.GetCamera();
    camera.SetNearFar(0.07f, 100.0f);
    camera.SetPosition(glm::vec3(0.0f, -3.0f, 1.7f));
    camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
    camera.LookAt(glm::vec3(0.0f, 0.0f, 0.5f));
    camera.SetPerspective(70.0f, static_cast<float>(size.x) / static_cast<float>(size.y));
    camera.UpdateProjection();
    camera.UpdateView();
    SB::RenderQueue queue;

    auto medianOf = [&](const std::function<void()>& work, int count) {
        std::vector<double> wall;
        for (int frame = 0; frame < count; ++frame) {
            glFinish();
            const Clock::time_point start = Clock::now();
            work();
            glFinish();
            wall.push_back(Seconds(start) * 1e6);
        }
        return Percentile(wall, 0.5);
    };
    int frameNumber = 0;
    const auto updateSameLines = [&] {
        PushFrameLines(room, 1);
        room.Update(0.016f);
    };
    const auto updateNewLines = [&] {
        PushFrameLines(room, ++frameNumber);
        room.Update(0.016f);
    };
    const auto drawRoom = [&] {
        target.Bind();
        SB::FrameOps::BeginSceneTarget(size, false);
        queue.Add(room.GetNode()).Draw(camera);
        target.Unbind();
    };
    const auto drawInstanced = [&] {
        target.Bind();
        SB::FrameOps::BeginSceneTarget(size, false);
        room.RenderNodes(queue);
        target.Unbind();
    };
    SB::SceneNode& chair = *room.GetChair();
    const std::vector<glm::mat4> chairs = room.GetChairTransforms();
    const auto drawPlain = [&] {
        target.Bind();
        SB::FrameOps::BeginSceneTarget(size, false);
        const std::vector<glm::mat4> saved = chair.m_localMatrix;
        for (const glm::mat4& transform : chairs) {
            chair.m_localMatrix.assign(1, transform);
            chair.MarkDirty();
            queue.Add(chair).Draw(camera);
        }
        chair.m_localMatrix = saved;
        chair.MarkDirty();
        target.Unbind();
    };

    std::printf("Room bench: 12 chairs on the round table, TV %d x %d, target %d x %d, %d frames per round, "
                "%d rounds (least round median)\n",
                RoomManager::kTextWidth, RoomManager::kTextHeight, size.x, size.y, frames, rounds);
    // The bare part of a text frame: the TV framebuffer cleared.
    const auto clearOnly = [&] { room.ClearFrameBuffer(); };
    double same = 1e30, fresh = 1e30, clear = 1e30, roomDraw = 1e30, instanced = 1e30, plain = 1e30;
    for (int round = 0; round < rounds; ++round) {
        same = std::min(same, medianOf(updateSameLines, frames));
        fresh = std::min(fresh, medianOf(updateNewLines, frames));
        clear = std::min(clear, medianOf(clearOnly, frames));
        roomDraw = std::min(roomDraw, medianOf(drawRoom, frames));
        instanced = std::min(instanced, medianOf(drawInstanced, frames));
        plain = std::min(plain, medianOf(drawPlain, frames));
    }
    std::printf("Update, the same TV lines as the frame before: %.1f us wall (goal < %.0f us: %s)\n", same,
                kUpdateGoalMicroseconds, Verdict(same < kUpdateGoalMicroseconds));
    std::printf("Update, new TV lines every frame (text drawn): %.1f us wall (goal < %.0f us: %s)\n", fresh,
                kUpdateGoalMicroseconds, Verdict(fresh < kUpdateGoalMicroseconds));
    std::printf("  of which the bare clear of the TV framebuffer: %.1f us wall\n", clear);
    std::printf("Room model drawn: %.1f us wall\n", roomDraw);
    std::printf("RenderNodes, 12 instanced chairs: %.1f us wall\n", instanced);
    std::printf("The chair drawn 12 times without instancing: %.1f us wall\n", plain);
    std::printf("Instanced / plain: %.2f (goal <= 1.00: %s)\n", instanced / plain, Verdict(instanced <= plain));
    return 0;
}
