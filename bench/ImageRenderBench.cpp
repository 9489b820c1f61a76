// The image render and the studio camera's feed under the software renderer
// on an off-screen context, with the head set in use. Printed in one run:
//   - wall time of ImageRender::Update with 200 panels on show (every tenth
//     highlighted); goal under 0.5 ms;
//   - wall time (with glFinish) of the feed upload of an 870 x 546 RGB
//     frame into the camera's framebuffer texture, beside a plain upload of
//     the same bytes into a texture of the same size and format; goal the
//     feed within 1.2 times the plain upload;
//   - for the record, the whole DroneCamera::Update of an enabled camera
//     with that frame (the presenter figure included).
//
// Each figure is the least, over rounds, of a round's median frame.
//
// Run: build-dir/bench/image_render_bench [frames [rounds]]   (default 200, 9)
#include "BenchSupport.h"
#include "OffscreenBenchSession.h"

#include "app/core/Core.h"
#include "app/vrscene/DroneCamera.h"
#include "app/vrscene/ImagePanel.h"
#include "app/vrscene/ImageRender.h"

#include "narration/CaptureManager.h"

#include "render/FBO.h"
#include "render/FrameOps.h"
#include "render/GL.h"
#include "render/GeometryRenderer.h"
#include "render/Texture.h"

#include "foundation/Raster.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

using namespace LumivoxBench;

namespace {

constexpr int kPanels = 200;
constexpr double kPanelsGoalMs = 0.5;
constexpr double kFeedGoalRatio = 1.2;
const glm::ivec2 kFeedSize{870, 546};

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
    GeometryRenderer& renderer = *core.GetGeometryRenderer();

    // 200 slide panels around the room, each with a handle.
    ImageRender images(&core);
    images.SetTypeVisible(ImagePanel::kSlide, true);
    const std::shared_ptr<SB::Texture> thumbnail = SB::Texture::Create();
    std::vector<uint8_t> thumbnailPixels(160 * 90 * 4, 128);
    thumbnail->UploadRGBA8(0, glm::ivec2(160, 90), thumbnailPixels.data(), true, true);
    for (int i = 0; i < kPanels; ++i) {
        auto panel = std::make_shared<ImagePanel>();
        panel->SetType(ImagePanel::kSlide);
        panel->SetInteractive(true);
        panel->SetTexture(thumbnail, glm::ivec2(160, 90));
        panel->SetPosition(glm::vec3(0.01f * static_cast<float>(i), 1.0f, 1.2f));
        panel->SetHighlighted(i % 10 == 0);
        images.AddImage(panel);
    }

    // The camera enabled with one 870 x 546 RGB frame as the last picture.
    DroneCamera& drone = *core.GetDroneCamera();
    drone.SetCaptureSize(SB::ScreenBufferSizes());
    drone.SetDroneEnabled(true);
    drone.Update();
    core.GetCaptureManager()->DoOffScreenRender([](const glm::ivec2& size) {
        Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(size, 1));
        for (uint64_t i = 0; i < picture.GetDataSize(); ++i)
            picture.GetData()[i] = static_cast<uint8_t>(i * 7);
        return picture;
    });
    const Raster frame = core.GetCaptureManager()->GetLastRaster();
    if (!frame.Valid() || glm::ivec2(frame.GetSize()) != kFeedSize) {
        std::fprintf(stderr, "the camera's frame was not captured\n");
        return 1;
    }
    SB::FBO feed;
    feed.UploadColor(kFeedSize.x, kFeedSize.y, frame.GetData(), false);
    // The plain upload: a texture of the same size and format.
    const std::shared_ptr<SB::Texture> plain = SB::Texture::Create();
    plain->Bind(0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8, kFeedSize.x, kFeedSize.y, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    plain->Unbind();

    const auto medianOf = [&](const std::function<void()>& work, const std::function<void()>& between, int count) {
        std::vector<double> wall;
        for (int i = 0; i < count; ++i) {
            if (between)
                between();
            glFinish();
            const Clock::time_point start = Clock::now();
            work();
            glFinish();
            wall.push_back(Seconds(start) * 1e3);
        }
        return Percentile(wall, 0.5);
    };
    const auto clear = [&renderer] { renderer.Clear(false); };
    const auto update = [&images] { images.Update(1.0f / 90.0f); };
    const auto feedUpload = [&] { feed.UploadColor(kFeedSize.x, kFeedSize.y, frame.GetData(), false); };
    const auto plainUpload = [&] {
        plain->Bind(0);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kFeedSize.x, kFeedSize.y, GL_RGB, GL_UNSIGNED_BYTE, frame.GetData());
        plain->Unbind();
    };
    const auto droneUpdate = [&drone] { drone.Update(); };

    std::printf("Image render bench: %d panels (every tenth highlighted), feed %d x %d RGB, %d frames per round, "
                "%d rounds (least round median)\n",
                kPanels, kFeedSize.x, kFeedSize.y, frames, rounds);
    double panels = 1e30, feedMs = 1e30, plainMs = 1e30, droneMs = 1e30;
    for (int round = 0; round < rounds; ++round) {
        panels = std::min(panels, medianOf(update, clear, frames));
        feedMs = std::min(feedMs, medianOf(feedUpload, nullptr, frames));
        plainMs = std::min(plainMs, medianOf(plainUpload, nullptr, frames));
        droneMs = std::min(droneMs, medianOf(droneUpdate, clear, frames / 4 + 1));
    }
    renderer.Clear(false);

    std::printf("ImageRender::Update, %d panels: %.3f ms wall (goal < %.1f ms: %s)\n", kPanels, panels, kPanelsGoalMs,
                Verdict(panels < kPanelsGoalMs));
    std::printf("Feed upload %d x %d: %.3f ms wall; plain texture upload of the same bytes: %.3f ms wall\n",
                kFeedSize.x, kFeedSize.y, feedMs, plainMs);
    std::printf("Feed / plain: %.2f (goal < %.1f: %s)\n", feedMs / plainMs, kFeedGoalRatio,
                Verdict(feedMs < kFeedGoalRatio * plainMs));
    std::printf("DroneCamera::Update with the feed, for the record: %.3f ms wall\n", droneMs);
    return 0;
}
