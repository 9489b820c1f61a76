// The tablet whiteboard's frame step under the software renderer on an
// off-screen context (Xvfb or EGL). While the whiteboard tab is current every
// frame reads the whole texture back and hands the picture to the room; a
// connected session also repaints every stroke of the world state. Printed
// in one run:
//   - wall time (with glFinish) of Tablet::Update on the whiteboard tab, less
//     that of Update on the histogram tab (the GUI layout alone), with
//     0, 100 and 1,000 strokes in the world state (connected);
//   - beside it a bare glGetTexImage of the same texture plus one upload of
//     the same raster into a texture of the same size; the goal is the frame
//     step without strokes within 1.5 times that pair;
//   - the cost of one stroke dispatch, from the 1,000-stroke frames.
//
// Each figure is the least, over rounds, of a round's median frame.
//
// Run: build-dir/bench/tablet_bench [frames [rounds]]   (default 100, 9)
#include "app/ApplicationTestSupport.h"

#include "BenchSupport.h"
#include "OffscreenBenchSession.h"

#include "support/GLContextFixture.h"
#include "support/TempDir.h"
#include "support/TestMultiplayerClient.h"

#include "app/core/Core.h"
#include "app/vrscene/Tablet.h"

#include "render/FrameOps.h"
#include "render/GL.h"
#include "render/Texture.h"
#include "multiplayer/MultiplayerClient.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

using namespace LumivoxBench;

namespace {

constexpr double kFrameGoalRatio = 1.5;

// `count` strokes across the picture, each a short diagonal segment.
std::vector<WhiteboardStroke> MakeStrokes(int count, const glm::ivec2& size)
{
    std::vector<WhiteboardStroke> strokes(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        WhiteboardStroke& stroke = strokes[static_cast<size_t>(i)];
        stroke.point1[0] = (i * 37) % size.x;
        stroke.point1[1] = (i * 23) % size.y;
        stroke.point2[0] = stroke.point1[0] + 5;
        stroke.point2[1] = stroke.point1[1] + 3;
        stroke.color[0] = 232;
        stroke.color[1] = 156;
        stroke.color[2] = 56;
        stroke.color[3] = 255;
    }
    return strokes;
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
    Tablet& tablet = *core.GetTablet();
    const std::shared_ptr<SB::Texture> texture = tablet.GetWhiteboardTexture();
    if (!texture) {
        std::fprintf(stderr, "the tablet has no whiteboard texture\n");
        return 1;
    }
    const glm::ivec2 size = tablet.GetWhiteboardSize();
    tablet.ResetTabs();
    tablet.SelectTab("Whiteboard");
    LumivoxTest::TestMultiplayerClient& client = LumivoxTest::InstallTestClient(core);
    client.SetState(2);

    // The frames of one case are timed in rounds; a round's median counts,
    // and of the rounds the least, so that a busy machine (other processes
    // taking the cores for a while) does not decide the figures. The step
    // and the pair alternate round by round, meeting the same load.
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
    const auto update = [&] { tablet.Update(0.016f); };
    // The pair: the read-back and one upload of the same raster.
    std::vector<uint8_t> pixels(static_cast<size_t>(size.x) * size.y * 4);
    const std::shared_ptr<SB::Texture> scratch = SB::Texture::Create();
    scratch->UploadRGBA8(1, size, pixels.data(), false, false);
    const auto pairWork = [&] {
        texture->Bind(0);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        texture->Unbind();
        scratch->Bind(1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size.x, size.y, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        scratch->Unbind();
    };
    // Update also lays the GUI out; on the histogram tab that is all it does.
    const auto onTab = [&](const char* tab) {
        tablet.ResetTabs();
        tablet.SelectTab(tab);
    };

    std::printf("Tablet bench: whiteboard %d x %d RGBA8, screen %d x %d, %d frames per round (fewer with strokes), "
                "%d rounds (least round median)\n",
                size.x, size.y, Tablet::kScreenWidth, Tablet::kScreenHeight, frames, rounds);
    double layout = 1e30, pair = 1e30;
    std::vector<double> step(3, 1e30);
    const int counts[] = {0, 100, 1000};
    for (int round = 0; round < rounds; ++round) {
        onTab("Histogram");
        layout = std::min(layout, medianOf(update, frames));
        onTab("Whiteboard");
        for (int c = 0; c < 3; ++c) {
            // The thousand-stroke frames are slow and steady: fewer rounds.
            if (counts[c] == 1000 && round >= 2)
                continue;
            client.GetWorldStateForWriting().Dynamic().SetSlot(
                StateSync::DynamicState::WhiteboardStrokes,
                std::vector<WhiteboardStroke>(MakeStrokes(counts[c], size)));
            // Frames with strokes last long enough to need fewer of them.
            const int caseFrames = counts[c] == 0 ? frames : std::max(3, frames * 10 / counts[c]);
            step[static_cast<size_t>(c)] = std::min(step[static_cast<size_t>(c)], medianOf(update, caseFrames));
        }
        client.GetWorldStateForWriting().Dynamic().SetSlot(StateSync::DynamicState::WhiteboardStrokes,
                                                           std::vector<WhiteboardStroke>());
        pair = std::min(pair, medianOf(pairWork, frames));
    }
    client.SetState(0);

    std::printf("Update on the histogram tab (the GUI layout alone): %.1f us wall\n", layout);
    for (int c = 0; c < 3; ++c)
        std::printf("Frame step, %4d strokes: %.1f us wall (Update less the layout)\n", counts[c],
                    step[static_cast<size_t>(c)] - layout);
    const double stepWithout = step[0] - layout;
    std::printf("Bare glGetTexImage + one upload of the raster: %.1f us wall\n", pair);
    std::printf("Frame step without strokes / pair: %.2f (goal < %.1f: %s)\n", stepWithout / pair, kFrameGoalRatio,
                Verdict(stepWithout < kFrameGoalRatio * pair));
    std::printf("One stroke dispatch: %.2f us wall (from the 1,000-stroke frames)\n", (step[2] - step[0]) / 1000.0);
    return 0;
}
