// The room's per-frame cost under the software renderer on an off-screen
// context (Xvfb or EGL). The room updates and draws every frame of every
// eye. Printed in one run:
//   - RoomManager::Update with 12 chairs on the round table: with the same
//     TV lines as the frame before (the TV keeps its picture) and with new
//     lines every frame (the TV text drawn again: the area the lines before
//     covered cleared, the new lines drawn), with the application thread's
//     CPU time of the latter; goal: under 0.2 ms; beside it the bare clear
//     of the whole TV framebuffer;
//   - the room model drawn through the render queue;
//   - RenderNodes with the 12 chairs (one instanced draw per chair part)
//     beside the same chair mesh drawn 12 times without instancing; goal:
//     the instanced chairs cost at most the plain draws.
//
// Wall times with glFinish around each frame; each figure is a round's
// median frame, printed as min / median / max over the rounds, and a goal
// holds when it holds in every round.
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
#include "render/ShaderManager.h"
#include "render/TextEngine.h"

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
    // The TV's text is drawn with the program the application gives the
    // text engine at its start.
    TextEngine::GetInstance().SetShader(ShaderManager::GetInstance().GetShader("textShader.fs", "textShader.vs", ""));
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

    // The median wall time; with `cpu`, the median application thread CPU
    // time is added to it.
    auto medianOf = [&](const std::function<void()>& work, int count, std::vector<double>* cpu = nullptr) {
        std::vector<double> wall, thread;
        for (int frame = 0; frame < count; ++frame) {
            glFinish();
            const double threadStart = ThreadCpuMicroseconds();
            const Clock::time_point start = Clock::now();
            work();
            glFinish();
            wall.push_back(Seconds(start) * 1e6);
            thread.push_back(ThreadCpuMicroseconds() - threadStart);
        }
        if (cpu)
            cpu->push_back(Percentile(thread, 0.5));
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
                "%d rounds; per figure the round medians' min / median / max\n",
                RoomManager::kTextWidth, RoomManager::kTextHeight, size.x, size.y, frames, rounds);
    // The bare part of a text frame: the TV framebuffer cleared; and the
    // floor of every figure: nothing between the two glFinish calls.
    const auto clearOnly = [&] { room.ClearFrameBuffer(); };
    const auto nothing = [] {};
    std::vector<double> same, fresh, freshCpu, clear, floor, roomDraw, instanced, plain;
    for (int round = 0; round < rounds; ++round) {
        same.push_back(medianOf(updateSameLines, frames));
        fresh.push_back(medianOf(updateNewLines, frames, &freshCpu));
        clear.push_back(medianOf(clearOnly, frames));
        floor.push_back(medianOf(nothing, frames));
        roomDraw.push_back(medianOf(drawRoom, frames));
        instanced.push_back(medianOf(drawInstanced, frames));
        plain.push_back(medianOf(drawPlain, frames));
    }
    const auto spread = [](const std::vector<double>& values) {
        static char text[96];
        std::snprintf(text, sizeof(text), "%.1f / %.1f / %.1f", *std::min_element(values.begin(), values.end()),
                      Percentile(values, 0.5), *std::max_element(values.begin(), values.end()));
        return std::string(text);
    };
    // A goal holds when it holds in every round.
    const auto everyRound = [](const std::vector<double>& values, double goal) {
        return *std::max_element(values.begin(), values.end()) < goal;
    };
    std::printf("Update, the same TV lines as the frame before: %s us wall (goal < %.0f us in every round: %s)\n",
                spread(same).c_str(), kUpdateGoalMicroseconds, Verdict(everyRound(same, kUpdateGoalMicroseconds)));
    std::printf("Update, new TV lines every frame (text drawn): %s us wall (goal < %.0f us in every round: %s)\n",
                spread(fresh).c_str(), kUpdateGoalMicroseconds, Verdict(everyRound(fresh, kUpdateGoalMicroseconds)));
    std::printf("  of which application thread CPU: %s us (the rest is the renderer's threads)\n",
                spread(freshCpu).c_str());
    std::printf("  beside it the bare clear of the whole TV framebuffer: %s us wall (new lines clear only where "
                "the lines before were drawn)\n",
                spread(clear).c_str());
    std::printf("  the floor, glFinish with nothing to do: %s us wall\n", spread(floor).c_str());
    std::printf("Room model drawn: %s us wall\n", spread(roomDraw).c_str());
    std::printf("RenderNodes, 12 instanced chairs: %s us wall\n", spread(instanced).c_str());
    std::printf("The chair drawn 12 times without instancing: %s us wall\n", spread(plain).c_str());
    std::vector<double> ratio;
    for (int round = 0; round < rounds; ++round)
        ratio.push_back(instanced[round] / plain[round]);
    std::printf("Instanced / plain: %s (goal <= 1.00 in every round: %s)\n", spread(ratio).c_str(),
                Verdict(*std::max_element(ratio.begin(), ratio.end()) <= 1.0));
    return 0;
}
