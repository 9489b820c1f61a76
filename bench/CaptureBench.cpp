// The capture pass's cost in the application's frame, with a converted
// 256^3 uint16 phantom shown at 1280 x 720 on the off-screen context (the
// software renderer). Printed in one run, wall time per frame (Update,
// DrawAll, glFinish), mean and median:
//   - without a receiver;
//   - with a video-like receiver of 1280 x 720 (a picture every frame,
//     never done), beside one bare OffScreenRender with its read-back at
//     that size and the read-back (GrabScreen) alone;
//   - the frames after a one-shot receiver (a photo) has left.
// Frames without a receiver are measured beside each series they are held
// against. Goals: the capture pass (the frame with the receiver less the frame
// without) within 1.1 times the bare render and read-back; the frames after
// a one-shot receiver within 5 % of the frames without one.
//
// Run: build-dir/bench/capture_bench [frames]   (default 40)
#include "BenchSupport.h"
#include "OffscreenBenchSession.h"

#include "app/core/vxApplication.h"
#include "narration/CaptureManager.h"
#include "projects/ProjectOpener.h"

#include "render/FrameOps.h"
#include "render/GL.h"
#include "foundation/ConfigManager.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using LumivoxBench::Clock;

namespace {

constexpr glm::ivec2 kSize{1280, 720};
constexpr double kPassGoalRatio = 1.1;
constexpr double kAfterGoalRatio = 1.05;

// A video's receiver as far as the capture pass sees it: a picture every
// frame at its size, never done.
class VideoLikeReceiver : public ICaptureReceiver {
public:
    void Update(float) override {}
    void PushFrame(Raster picture) override { m_pictures += picture.Valid() ? 1 : 0; }
    bool IsFrameNeeded() override { return true; }
    bool IsDone() override { return false; }
    bool IsOffscreen() override { return true; }
    glm::ivec2 GetSize() const override { return kSize; }
    bool IsAlphaNeeded() override { return false; }
    float GetNextFrameTime() override { return -1.0f; }
    int GetPictures() const { return m_pictures; }

private:
    int m_pictures = 0;
};

double Milliseconds(const std::function<void()>& step)
{
    const auto start = Clock::now();
    step();
    glFinish();
    return LumivoxBench::Seconds(start) * 1000.0;
}

double Mean(const std::vector<double>& values)
{
    double sum = 0.0;
    for (double v : values)
        sum += v;
    return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

std::vector<double> Series(int count, const std::function<void()>& step)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i)
        times.push_back(Milliseconds(step));
    return times;
}

void Print(const char* name, const std::vector<double>& times)
{
    std::printf("| %s | %.2f | %.2f |\n", name, Mean(times), Median(times));
}

} // namespace

int main(int argc, char** argv)
{
    const int frames = argc >= 2 ? std::max(5, std::atoi(argv[1])) : 40;
    LumivoxBench::OffscreenBenchSession session;
    if (!session.Ready())
        return 1;
    LumivoxTest::TempDir folder;
    const fs::path stack = folder.Path() / "phantom.tif";
    const std::string make = std::string(MAKE_SAMPLE_STACK) + " '" + stack.string() +
                             "' --size 256x256x256 --bits 16 > /dev/null";
    const std::string convert = std::string(LUMIVOX_CLI) + " convert '" + stack.string() + "' '" +
                                folder.Path().string() + "' --name phantom > /dev/null 2>&1";
    if (std::system(make.c_str()) != 0 || std::system(convert.c_str()) != 0) {
        std::fprintf(stderr, "capture_bench: the phantom could not be made\n");
        return 1;
    }

    ConfigManager::SetIntVariable("skyboxID", -1);
    ConfigManager::SetBoolVariable("MSAA", false);
    ConfigManager::SetStringVariable("videoCaptureMode", "Normal");
    SB::FrameOps::BindSessionVertexArray();
    vxApplication app;
    app.SetDPI(72, 72);
    app.SetHasGlfw(true);
    if (app.Init() != 0) {
        std::fprintf(stderr, "capture_bench: the application did not start\n");
        return 1;
    }
    app.SetScreenViewportSize({kSize.x, kSize.y, kSize.x, kSize.y});
    const auto frame = [&app] {
        app.Update(1.0f / 60.0f);
        app.DrawAll();
    };

    const std::shared_ptr<ProjectOpening> opening =
        app.OpenProjects(ProjectFiles{(folder.Path() / "phantom" / "phantom.vxg").string(), {}});
    const auto loadStart = Clock::now();
    for (;;) {
        if (opening->HasFailed()) {
            std::fprintf(stderr, "capture_bench: %s\n", opening->GetStatus().GetMessage().c_str());
            return 1;
        }
        frame();
        VoxelProject* shown = app.GetCore()->GetCurrentProject();
        if ((shown && shown->GetLoadState() == 2) || LumivoxBench::Seconds(loadStart) > 120.0)
            break;
    }
    if (!app.GetCore()->GetCurrentProject()) {
        std::fprintf(stderr, "capture_bench: the phantom did not open\n");
        return 1;
    }
    CaptureManager& capture = *app.GetCore()->GetCaptureManager();
    // The view settles (its blocks come in) before anything is measured.
    Series(10, frame);

    std::printf("%d frames each at %d x %d (%s), ms\n\n", frames, kSize.x, kSize.y,
                reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    std::printf("| | mean | median |\n|---|---|---|\n");
    const std::vector<double> plain = Series(frames, frame);
    Print("frame without a receiver", plain);

    auto video = std::make_shared<VideoLikeReceiver>();
    capture.SetReciever(video);
    const std::vector<double> withVideo = Series(frames, frame);
    capture.SetReciever(nullptr);
    Print("frame with a 1280 x 720 video-like receiver", withVideo);
    // Beside it again: the frames without drift while the view settles.
    const std::vector<double> plainAgain = Series(frames, frame);
    Print("frame without a receiver, again", plainAgain);

    const std::vector<double> bare =
        Series(frames, [&app] { (void)app.OffScreenRender(kSize, false, CaptureManager::kFieldOfView); });
    Print("bare OffScreenRender with read-back", bare);
    // The capture target's picture is still bound: its read-back alone.
    const std::vector<double> readBack = Series(frames, [&app] { (void)app.GrabScreen(kSize, false); });
    Print("read-back (GrabScreen) alone", readBack);

    // A photo: its frame, the frame it leaves in, then the frames after.
    capture.SetReciever(capture.CreateCallbackReceiver(kSize, false, [](Raster) {}));
    frame();
    frame();
    const bool left = capture.GetCaptureReceiver() == nullptr;
    const std::vector<double> after = Series(frames, frame);
    Print("frame after a one-shot receiver left", after);
    const std::vector<double> plainLast = Series(frames, frame);
    Print("frame without a receiver, last", plainLast);

    // Each against the frames without a receiver measured beside it.
    const double pass = Median(withVideo) - (Median(plain) + Median(plainAgain)) / 2.0;
    const double passGoal = kPassGoalRatio * Median(bare);
    const double afterRatio = Median(after) / Median(plainLast);
    std::printf("\n| figure | value | goal | verdict |\n|---|---|---|---|\n");
    std::printf("| capture pass (median with - without) | %.2f ms | <= %.2f ms (1.1 x bare %.2f) | %s |\n", pass,
                passGoal, Median(bare), pass <= passGoal ? "met" : "missed");
    std::printf("| frame after a one-shot receiver | %.3f x without | <= %.2f | %s |\n", afterRatio,
                kAfterGoalRatio, afterRatio <= kAfterGoalRatio && left ? "met" : "missed");
    std::printf("\n(render alone about %.2f ms; %d video pictures; the photo's receiver %s)\n",
                Median(bare) - Median(readBack), video->GetPictures(), left ? "left" : "stayed");
    app.Reset();
    return 0;
}
