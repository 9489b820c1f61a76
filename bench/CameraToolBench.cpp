// The camera tool's photo, frame by frame, in the application under the
// software renderer on an off-screen context: the scripted head set's right
// hand holds the camera tool, and each photo goes through a trigger click,
// the capture pass at 2560 x 1440, the upload of the photo as a texture,
// the panel's frames, "Show on TV" and "Discard". Printed per photo series
// (application thread CPU time, and wall time, per frame: p50 and max):
//   - the capture frame (the frame whose capture pass renders the photo);
//   - the load frame (the update that uploads the photo as a texture,
//     once the task pool has turned it upright);
//   - the frame with "Show on TV" (the room's screen gets the photo; the
//     PNG for the session is encoded on the task pool);
//   - every frame of the sequence;
// and, for scale, the PNG encoding of one photo alone. Goal: no frame of
// the sequence above 100 ms of application thread CPU. The run is cold, as
// a user meets it: the worst frames of taking up the tool (the frames in
// which the capture target is readied, half a second of holding the tool
// before the first pull) and of the first photo are printed apart. The software
// renderer's own threads are not the application thread's: their share of
// the capture shows in the wall time.
//
//   camera_tool_bench [photos [-v]]   (default 5; -v lists every frame)
#include "BenchSupport.h"
#include "OffscreenBenchSession.h"

#include "support/ScriptedVR.h"
#include "tools/ScriptedHeadSet.h"

#include "tools/Toolchain.h"
#include "tools/scenetools/CameraToolLogic.h"

#include "app/core/Core.h"
#include "app/core/vxApplication.h"
#include "foundation/ConfigManager.h"
#include "foundation/TaskManager.h"
#include "imagefiles/ImageWriters.h"
#include "narration/CaptureManager.h"
#include "render/FrameOps.h"
#include "render/Texture.h"
#include "vr/VRDevice.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace LumivoxBench;

constexpr float kFrame = 0.02f;
constexpr double kGoalMilliseconds = 100.0;
constexpr int kPanelFrames = 6;
// Frames of holding the tool before the first photo: half a second.
constexpr int kHoldingFrames = 25;

struct FrameTime {
    double cpu = 0.0;  // ms, application thread
    double wall = 0.0; // ms
};

FrameTime Measure(const std::function<void()>& work)
{
    const double cpu = ThreadCpuMicroseconds();
    const Clock::time_point start = Clock::now();
    work();
    return {(ThreadCpuMicroseconds() - cpu) / 1000.0, Seconds(start) * 1000.0};
}

void PrintSeries(const char* what, const std::vector<FrameTime>& times)
{
    if (times.empty()) {
        std::printf("  %-34s none\n", what);
        return;
    }
    std::vector<double> cpu, wall;
    for (const FrameTime& time : times) {
        cpu.push_back(time.cpu);
        wall.push_back(time.wall);
    }
    std::printf("  %-34s CPU p50 %7.1f ms, max %7.1f ms; wall p50 %7.1f ms, max %7.1f ms\n", what,
                Percentile(cpu, 0.5), *std::max_element(cpu.begin(), cpu.end()), Percentile(wall, 0.5),
                *std::max_element(wall.begin(), wall.end()));
}

} // namespace

int main(int argc, char** argv)
{
    const int photos = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 5;
    // "-v" after the count lists every frame.
    const bool verbose = argc >= 3 && std::string(argv[2]) == "-v";
    OffscreenBenchSession session;
    if (!session.Ready())
        return 1;
    ConfigManager::SetIntVariable("skyboxID", -1);
    ConfigManager::SetBoolVariable("MSAA", false);
    SB::FrameOps::BindSessionVertexArray();
    Tools::RegisterServices();
    int status = 0;
    {
        vxApplication app;
        app.SetDPI(72, 72);
        app.SetHasGlfw(true);
        if (app.Init() != 0) {
            std::fprintf(stderr, "the application did not start\n");
            return 1;
        }
        auto vr = std::make_shared<LumivoxTest::ScriptedVR>();
        LumivoxTest::UseScriptedHeadSet(*app.GetCore(), vr);
        LumivoxTest::TakeTrackingSpace(app, kFrame);
        auto* chain = static_cast<Toolchain*>(app.GetToolchain().get());
        chain->SetRightTool("CameraTool");
        const auto frame = [&app] {
            app.Update(kFrame);
            app.DrawAll();
        };
        FrameTime holdingWorst;
        for (int i = 0; i < kHoldingFrames; ++i) {
            const FrameTime time = Measure(frame);
            if (verbose)
                std::printf("    holding the tool, frame %d: CPU %.1f ms, wall %.1f ms\n", i + 1, time.cpu, time.wall);
            holdingWorst.cpu = std::max(holdingWorst.cpu, time.cpu);
            holdingWorst.wall = std::max(holdingWorst.wall, time.wall);
        }
        CameraToolLogic* camera = chain->GetActiveTool(vr->Right())->GetComponent<CameraToolLogic>();
        if (!camera) {
            std::fprintf(stderr, "the right hand holds no camera tool\n");
            return 1;
        }

        const CaptureManager& capture = *app.GetCore()->GetCaptureManager();
        std::vector<FrameTime> captureFrames, loadFrames, tvFrames, allFrames;
        // The first photo: measured apart.
        FrameTime firstWorst;
        for (int photo = -1; photo < photos; ++photo) {
            // A frame is the capture frame when the picture arrived in it,
            // the load frame when the photo was uploaded in it.
            const auto timed = [&](const std::function<void()>& work) {
                const uint8_t* picture = capture.GetLastRaster().GetData();
                const bool loaded = camera->IsPhotoLoaded();
                const FrameTime time = Measure(work);
                if (photo < 0) {
                    if (verbose)
                        std::printf("    first photo frame: CPU %.1f ms, wall %.1f ms%s%s\n", time.cpu, time.wall,
                                    capture.GetLastRaster().GetData() != picture ? ", captured" : "",
                                    !loaded && camera->IsPhotoLoaded() ? ", loaded" : "");
                    firstWorst.cpu = std::max(firstWorst.cpu, time.cpu);
                    firstWorst.wall = std::max(firstWorst.wall, time.wall);
                    return;
                }
                allFrames.push_back(time);
                if (verbose)
                    std::printf("    photo %d frame %zu: CPU %.1f ms, wall %.1f ms%s%s\n", photo, allFrames.size(),
                                time.cpu, time.wall, capture.GetLastRaster().GetData() != picture ? ", captured" : "",
                                !loaded && camera->IsPhotoLoaded() ? ", loaded" : "");
                if (capture.GetLastRaster().GetData() != picture)
                    captureFrames.push_back(time);
                if (!loaded && camera->IsPhotoLoaded())
                    loadFrames.push_back(time);
            };
            constexpr int kTrigger = VRController::TriggerButton;
            vr->Queue(LumivoxTest::ScriptedVR::Press, true, kTrigger);
            timed(frame);
            vr->Queue(LumivoxTest::ScriptedVR::Unpress, true, kTrigger);
            // The frames go on while the pool turns the photo upright (for at
            // most 20 s: the pool may be busy with the application's own
            // start).
            for (const Clock::time_point start = Clock::now(); !camera->IsPhotoLoaded() && Seconds(start) < 20.0;)
                timed(frame);
            if (!camera->IsPhotoLoaded() || !camera->GetPhoto().Valid()) {
                std::fprintf(stderr, "photo %d was not taken\n", photo);
                status = 1;
                break;
            }
            for (int i = 0; i < kPanelFrames; ++i)
                timed(frame);
            const size_t before = allFrames.size();
            timed([&] {
                camera->RunAction(CameraToolLogic::kShowOnTV);
                frame();
            });
            if (photo >= 0 && allFrames.size() > before)
                tvFrames.push_back(allFrames.back());
            camera->RunAction(CameraToolLogic::kDiscard);
            timed(frame);
            TaskManager::GetInstance().WaitUntilIdle();
            timed(frame); // the session's PNG is handed over
        }
        // The photo is gone after Discard: one more for the encoder alone.
        if (status == 0) {
            vr->Queue(LumivoxTest::ScriptedVR::Press, true, VRController::TriggerButton);
            frame();
            vr->Queue(LumivoxTest::ScriptedVR::Unpress, true, VRController::TriggerButton);
            for (const Clock::time_point start = Clock::now(); !camera->IsPhotoLoaded() && Seconds(start) < 20.0;)
                frame();
            const Clock::time_point start = Clock::now();
            const std::vector<uint8_t> png = Raster2PNG(camera->GetPhoto());
            const double encode = Seconds(start) * 1000.0;
            std::printf("Camera tool bench: %d photos of 2560 x 1440, llvmpipe, application thread CPU per frame\n",
                        photos);
            std::printf("  holding the tool (%d frames, capture target readied), worst frame: CPU %.1f ms, wall %.1f ms\n",
                        kHoldingFrames, holdingWorst.cpu, holdingWorst.wall);
            std::printf("  first photo, worst frame: CPU %.1f ms, wall %.1f ms (goal < %.0f ms: %s)\n", firstWorst.cpu,
                        firstWorst.wall, kGoalMilliseconds, Verdict(firstWorst.cpu < kGoalMilliseconds));
            PrintSeries("capture frame", captureFrames);
            PrintSeries("load frame (texture upload)", loadFrames);
            PrintSeries("Show on TV frame", tvFrames);
            PrintSeries("every frame of the sequence", allFrames);
            const FrameTime mirror = Measure([&] { (void)camera->GetPhoto().MirrorY(); });
            const Raster upright = camera->GetPhoto().MirrorY();
            const FrameTime upload = Measure([&] { (void)SB::Texture::Create()->UploadRaster(upright); });
            std::printf("  parts of the load frame alone: rows turned upright CPU %.1f ms, texture upload CPU %.1f ms\n",
                        mirror.cpu, upload.cpu);
            std::printf("  PNG encoding of one photo alone (wall): %.1f ms, %zu bytes (done on the task pool)\n", encode,
                        png.size());
            double worst = 0.0;
            for (const FrameTime& time : allFrames)
                worst = std::max(worst, time.cpu);
            std::printf("Later photos' worst frame %.1f ms CPU (goal < %.0f ms: %s)\n", worst, kGoalMilliseconds,
                        Verdict(worst < kGoalMilliseconds));
        }
        TaskManager::GetInstance().WaitUntilIdle();
        app.Reset();
    }
    return status;
}
