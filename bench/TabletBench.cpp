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
// Run: build-dir/bench/tablet_bench [frames]   (default 100)
#include "app/ApplicationTestSupport.h"

#include "BenchSupport.h"
#include "OffscreenBenchSession.h"

#include "support/GLContextFixture.h"
#include "support/TempDir.h"

#include "app/Core.h"
#include "app/Tablet.h"

#include "render/FrameOps.h"
#include "render/GL.h"
#include "render/Texture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
    MultiplayerClient& client = core.GetMultiplayerClientStandIn();
    client.SetState(2);

    // Update also lays the GUI out; on the histogram tab that is all it does.
    auto timeUpdates = [&] {
        std::vector<double> wall;
        for (int frame = 0; frame < frames; ++frame) {
            glFinish();
            const Clock::time_point start = Clock::now();
            tablet.Update(0.016f);
            glFinish();
            wall.push_back(Seconds(start) * 1e6);
        }
        return wall;
    };
    tablet.ResetTabs();
    tablet.SelectTab("Histogram");
    const double layout = Percentile(timeUpdates(), 0.5);
    tablet.ResetTabs();
    tablet.SelectTab("Whiteboard");

    std::printf("Tablet bench: whiteboard %d x %d RGBA8, screen %d x %d, %d frames per case\n", size.x, size.y,
                Tablet::kScreenWidth, Tablet::kScreenHeight, frames);
    std::printf("Update on the histogram tab (the GUI layout alone): p50 %.1f us wall\n", layout);
    double stepWithout = 0.0, stepThousand = 0.0;
    for (const int count : {0, 100, 1000}) {
        client.GetWorldStateForWriting().m_whiteboardStrokes = MakeStrokes(count, size);
        const std::vector<double> wall = timeUpdates();
        const double p50 = Percentile(wall, 0.5) - layout;
        std::printf("Frame step, %4d strokes: p50 %.1f us wall (Update less the layout), p99 of Update %.1f us\n",
                    count, p50, Percentile(wall, 0.99));
        if (count == 0)
            stepWithout = p50;
        if (count == 1000)
            stepThousand = p50;
    }
    client.SetState(0);

    // The pair: the read-back and one upload of the same raster.
    std::vector<uint8_t> pixels(static_cast<size_t>(size.x) * size.y * 4);
    const std::shared_ptr<SB::Texture> scratch = SB::Texture::Create();
    scratch->UploadRGBA8(1, size, pixels.data(), false, false);
    std::vector<double> pairWall;
    for (int frame = 0; frame < frames; ++frame) {
        glFinish();
        const Clock::time_point start = Clock::now();
        texture->Bind(0);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        texture->Unbind();
        scratch->Bind(1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size.x, size.y, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        scratch->Unbind();
        glFinish();
        pairWall.push_back(Seconds(start) * 1e6);
    }
    const double pair = Percentile(pairWall, 0.5);
    std::printf("Bare glGetTexImage + one upload of the raster: p50 %.1f us wall\n", pair);
    std::printf("Frame step without strokes / pair: %.2f (goal < %.1f: %s)\n", stepWithout / pair, kFrameGoalRatio,
                Verdict(stepWithout < kFrameGoalRatio * pair));
    std::printf("One stroke dispatch: %.2f us wall (from the 1,000-stroke frames)\n",
                (stepThousand - stepWithout) / 1000.0);
    return 0;
}
