// The camera tool's photo, frame by frame, in the application under the
// software renderer on an off-screen context: the scripted head set's right
// hand holds the camera tool, and each photo goes through a trigger click,
// the capture pass at 2560 x 1440, the upload of the photo as a texture,
// the panel's frames, "Show on TV" and "Discard".
//
// Each round is a fresh process, cold as a user's first use: the head set
// comes into use and its frames are drawn until the application has readied
// what it readies for a head set (the renderer's set-ups for the kinds of
// targets and widgets the tools and menus draw, the menus' layouts, the
// tools' storages; at most kReadyingFrameCap frames): the readying, whose
// frames and seconds of CPU and wall are reported as what the start costs.
// Then the head set is worn for half a second more (the start), the camera
// tool is taken up and held for half a second, and the photos are taken;
// last the main menu is opened (its first opening) and held for half a
// second, and with it open, each for half a second: the drawing tool taken
// up in the left hand and the measuring tool in the right (their panels
// appear in the tool menu), the settings menu and the help menu opened over
// it (their first openings). Per round, the readying's frames and seconds,
// and the worst frame (application thread CPU time, and wall time) of the
// start, of the take-up, of the first photo, of the later photos and of the
// menu; over the rounds their min / median / max, and for the later photos
// the capture, load and "Show on TV" frames. Goals, judged in every round:
// no frame of the take-up, of the menus' openings or of the take-ups with
// the menu open over twice the head set's frame (2 x 1/90 s) of application
// thread CPU, no frame of a photo over 100 ms.
// The software renderer's own threads are not the application thread's:
// their share shows in the wall time.
//
//   camera_tool_bench [rounds [photos [-v]]]   (default 5 rounds of 5
//                                               photos; -v lists every frame)
#include "BenchSupport.h"
#include "OffscreenBenchSession.h"

#include "support/ScriptedVR.h"
#include "tools/ScriptedHeadSet.h"

#include "tools/Toolchain.h"
#include "tools/scenetools/CameraToolLogic.h"

#include "app/core/Core.h"
#include "app/core/vxApplication.h"
#include "app/menus/MenuStateMachine.h"
#include "foundation/ConfigManager.h"
#include "foundation/TaskManager.h"
#include "imagefiles/ImageWriters.h"
#include "narration/CaptureManager.h"
#include "render/FrameOps.h"
#include "vr/VRDevice.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace LumivoxBench;

constexpr float kFrame = 0.02f;
constexpr double kPhotoGoalMilliseconds = 100.0;
// A head set's frame at 90 Hz, and the most a frame may take when a tool
// is taken up.
constexpr double kHeadSetFrameMilliseconds = 1000.0 / 90.0;
constexpr double kTakeUpGoalMilliseconds = 2.0 * kHeadSetFrameMilliseconds;
constexpr int kPanelFrames = 6;
// Frames of wearing the head set before the tool is taken up, and of
// holding the tool before the first photo: half a second each.
constexpr int kStartFrames = 25;
// The most frames the readying may take before the start begins all the
// same (a readying that never ends shows as this many frames).
constexpr int kReadyingFrameCap = 500;
constexpr int kHoldingFrames = 25;
constexpr const char* kRoundOption = "--round";

struct FrameTime {
    double cpu = 0.0;  // ms, application thread
    double wall = 0.0; // ms

    void Worst(const FrameTime& other)
    {
        cpu = std::max(cpu, other.cpu);
        wall = std::max(wall, other.wall);
    }
};

FrameTime Measure(const std::function<void()>& work)
{
    const double cpu = ThreadCpuMicroseconds();
    const Clock::time_point start = Clock::now();
    work();
    return {(ThreadCpuMicroseconds() - cpu) / 1000.0, Seconds(start) * 1000.0};
}

FrameTime WorstOf(const std::vector<FrameTime>& times)
{
    FrameTime worst;
    for (const FrameTime& time : times)
        worst.Worst(time);
    return worst;
}

FrameTime MedianOf(const std::vector<FrameTime>& times)
{
    if (times.empty())
        return {};
    std::vector<double> cpu, wall;
    for (const FrameTime& time : times) {
        cpu.push_back(time.cpu);
        wall.push_back(time.wall);
    }
    return {Percentile(cpu, 0.5), Percentile(wall, 0.5)};
}

// What one round reports to the bench's parent, one line of numbers.
struct RoundFigures {
    FrameTime start, takeUp, firstPhoto, laterPhotos, capture, load, showOnTV, menu;
    // With the main menu open: tools taken up, menus opened over it.
    FrameTime drawingTool, measuringTool, settings, help;
    double encodeMilliseconds = 0.0;
    // The frames of readying for the head set before the start, their
    // application thread CPU and wall time in seconds.
    double readyingFrames = 0.0, readyingCpuSeconds = 0.0, readyingWallSeconds = 0.0;

    static constexpr int kFields = 28;
    std::array<double*, kFields> Fields()
    {
        return {&start.cpu,       &start.wall,      &takeUp.cpu,         &takeUp.wall,         &firstPhoto.cpu,
                &firstPhoto.wall, &laterPhotos.cpu, &laterPhotos.wall,   &capture.cpu,         &capture.wall,
                &load.cpu,        &load.wall,       &showOnTV.cpu,       &showOnTV.wall,       &menu.cpu,
                &menu.wall,       &drawingTool.cpu, &drawingTool.wall,   &measuringTool.cpu,   &measuringTool.wall,
                &settings.cpu,    &settings.wall,   &help.cpu,           &help.wall,           &encodeMilliseconds,
                &readyingFrames,  &readyingCpuSeconds, &readyingWallSeconds};
    }
};

// One round in this process: the start, the take-up and `photos` photos
// (after one first photo); the figures on the last line of stdout.
int RunRound(int photos, bool verbose)
{
    OffscreenBenchSession session;
    if (!session.Ready())
        return 1;
    ConfigManager::SetIntVariable("skyboxID", -1);
    ConfigManager::SetBoolVariable("MSAA", false);
    SB::FrameOps::BindSessionVertexArray();
    Tools::RegisterServices();
    int status = 0;
    RoundFigures figures;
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
        const auto frame = [&app] {
            app.Update(kFrame);
            app.DrawAll();
        };
        const auto frames = [&](int count, const char* what, const std::function<void()>& first) {
            FrameTime worst;
            for (int i = 0; i < count; ++i) {
                const FrameTime time = Measure([&] {
                    if (i == 0 && first)
                        first();
                    frame();
                });
                if (verbose)
                    std::printf("    %s, frame %d: CPU %.1f ms, wall %.1f ms\n", what, i + 1, time.cpu, time.wall);
                worst.Worst(time);
            }
            return worst;
        };
        int readying = 0;
        const FrameTime readyingTime = Measure([&] {
            for (; readying < kReadyingFrameCap && (readying == 0 || app.IsReadyingForHeadSet()); ++readying)
                frame();
        });
        figures.readyingFrames = readying;
        figures.readyingCpuSeconds = readyingTime.cpu / 1000.0;
        figures.readyingWallSeconds = readyingTime.wall / 1000.0;
        if (verbose)
            std::printf("    readying for the head set: %d frames, CPU %.2f s, wall %.2f s\n", readying,
                        figures.readyingCpuSeconds, figures.readyingWallSeconds);
        figures.start = frames(kStartFrames, "wearing the head set", nullptr);
        auto* chain = static_cast<Toolchain*>(app.GetToolchain().get());
        // The take-up is the first frame's: the tool is made and initialised
        // in it, and readies what its photos need in the frames after.
        figures.takeUp = frames(kHoldingFrames, "taking up and holding the tool",
                                [chain] { chain->SetRightTool("CameraTool"); });
        CameraToolLogic* camera = chain->GetActiveTool(vr->Right())->GetComponent<CameraToolLogic>();
        if (!camera) {
            std::fprintf(stderr, "the right hand holds no camera tool\n");
            return 1;
        }

        const CaptureManager& capture = *app.GetCore()->GetCaptureManager();
        std::vector<FrameTime> captureFrames, loadFrames, tvFrames, allFrames;
        for (int photo = -1; photo < photos; ++photo) {
            // A frame is the capture frame when the picture arrived in it,
            // the load frame when the photo was uploaded in it.
            const auto timed = [&](const std::function<void()>& work) {
                const uint8_t* picture = capture.GetLastRaster().GetData();
                const bool loaded = camera->IsPhotoLoaded();
                const FrameTime time = Measure(work);
                const bool captured = capture.GetLastRaster().GetData() != picture;
                const bool uploaded = !loaded && camera->IsPhotoLoaded();
                if (verbose)
                    std::printf("    %s photo frame: CPU %.1f ms, wall %.1f ms%s%s\n", photo < 0 ? "first" : "later",
                                time.cpu, time.wall, captured ? ", captured" : "", uploaded ? ", loaded" : "");
                if (photo < 0) {
                    figures.firstPhoto.Worst(time);
                    return;
                }
                allFrames.push_back(time);
                if (captured)
                    captureFrames.push_back(time);
                if (uploaded)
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
        if (status == 0) {
            // The photo is gone after Discard: one more for the encoder alone.
            vr->Queue(LumivoxTest::ScriptedVR::Press, true, VRController::TriggerButton);
            frame();
            vr->Queue(LumivoxTest::ScriptedVR::Unpress, true, VRController::TriggerButton);
            for (const Clock::time_point start = Clock::now(); !camera->IsPhotoLoaded() && Seconds(start) < 20.0;)
                frame();
            const Clock::time_point start = Clock::now();
            const std::vector<uint8_t> png = Raster2PNG(camera->GetPhoto());
            figures.encodeMilliseconds = png.empty() ? -1.0 : Seconds(start) * 1000.0;
            figures.laterPhotos = WorstOf(allFrames);
            figures.capture = MedianOf(captureFrames);
            figures.load = MedianOf(loadFrames);
            figures.showOnTV = MedianOf(tvFrames);
            // The main menu opened for the first time, as the menu button
            // of a hand does, and held in front; then closed.
            MenuStateMachine* menus = app.GetCore()->GetMenuStateMachine();
            figures.menu = frames(kHoldingFrames, "opening and showing the main menu", [menus] { menus->OnMenuButton(); });
            figures.drawingTool = frames(kHoldingFrames, "taking up the drawing tool, menu open",
                                         [chain] { chain->SetLeftTool("DrawingTool"); });
            figures.measuringTool = frames(kHoldingFrames, "taking up the measuring tool, menu open",
                                           [chain] { chain->SetRightTool("MeasuringTool"); });
            figures.settings = frames(kHoldingFrames, "opening the settings menu",
                                      [menus] { menus->PushStateById(MenuState::kSettings); });
            menus->PopState();
            frame();
            figures.help = frames(kHoldingFrames, "opening the help menu",
                                  [menus] { menus->PushStateById(MenuState::kHelp); });
            menus->PopState();
            frame();
            menus->OnMenuButton();
            frame();
        }
        TaskManager::GetInstance().WaitUntilIdle();
        app.Reset();
    }
    if (status != 0)
        return status;
    std::printf("figures");
    for (double* field : figures.Fields())
        std::printf(" %.3f", *field);
    std::printf("\n");
    return 0;
}

// One round in a fresh process; false when it failed.
bool RoundInChild(int photos, bool verbose, RoundFigures& figures)
{
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command =
        "'" + self + "' " + kRoundOption + " " + std::to_string(photos) + (verbose ? " -v" : "");
    FILE* child = popen(command.c_str(), "r");
    if (!child)
        return false;
    char line[512];
    bool read = false;
    while (std::fgets(line, sizeof(line), child)) {
        if (std::strncmp(line, "figures ", 8) != 0) {
            std::fputs(line, stdout);
            continue;
        }
        std::istringstream numbers(line + 8);
        read = true;
        for (double* field : figures.Fields())
            read = read && static_cast<bool>(numbers >> *field);
    }
    return pclose(child) == 0 && read;
}

void PrintSpread(const char* what, const std::vector<RoundFigures>& rounds, FrameTime RoundFigures::*figure)
{
    std::vector<double> cpu, wall;
    for (const RoundFigures& round : rounds) {
        cpu.push_back((round.*figure).cpu);
        wall.push_back((round.*figure).wall);
    }
    std::printf("  %-40s CPU %7.1f / %7.1f / %7.1f ms; wall %7.1f / %7.1f / %7.1f ms\n", what,
                *std::min_element(cpu.begin(), cpu.end()), Percentile(cpu, 0.5),
                *std::max_element(cpu.begin(), cpu.end()), *std::min_element(wall.begin(), wall.end()),
                Percentile(wall, 0.5), *std::max_element(wall.begin(), wall.end()));
}

double OneMinuteLoad()
{
    double load[1] = {-1.0};
    return getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

// Met when every round's figure is below the goal.
bool EveryRoundBelow(const std::vector<RoundFigures>& rounds, FrameTime RoundFigures::*figure, double goal)
{
    return std::all_of(rounds.begin(), rounds.end(),
                       [&](const RoundFigures& round) { return (round.*figure).cpu < goal; });
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::string(argv[1]) == kRoundOption)
        return RunRound(std::max(1, std::atoi(argv[2])), argc >= 4 && std::string(argv[3]) == "-v");
    const int rounds = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 5;
    const int photos = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 5;
    const bool verbose = argc >= 4 && std::string(argv[3]) == "-v";
    std::vector<RoundFigures> figures;
    for (int round = 0; round < rounds; ++round) {
        RoundFigures one;
        if (!RoundInChild(photos, verbose, one)) {
            std::fprintf(stderr, "round %d failed\n", round + 1);
            return 1;
        }
        std::printf("round %d: readying %.0f frames, CPU %.2f s, wall %.2f s; worst frame of the start %.1f ms, of "
                    "the take-up %.1f ms, of the first photo %.1f ms, of later photos %.1f ms, of the menu's opening "
                    "%.1f ms, with the menu open: drawing tool %.1f ms, measuring tool %.1f ms, settings %.1f ms, "
                    "help %.1f ms (application thread CPU; load %.2f)\n",
                    round + 1, one.readyingFrames, one.readyingCpuSeconds, one.readyingWallSeconds, one.start.cpu,
                    one.takeUp.cpu, one.firstPhoto.cpu, one.laterPhotos.cpu, one.menu.cpu, one.drawingTool.cpu,
                    one.measuringTool.cpu, one.settings.cpu, one.help.cpu, OneMinuteLoad());
        figures.push_back(one);
    }
    std::printf("Camera tool bench: %d rounds (fresh processes) of %d photos of 2560 x 1440, llvmpipe; "
                "worst frame per round, min / median / max over the rounds\n",
                rounds, photos);
    std::vector<double> readyingFrames, readyingCpu, readyingWall;
    for (const RoundFigures& round : figures) {
        readyingFrames.push_back(round.readyingFrames);
        readyingCpu.push_back(round.readyingCpuSeconds);
        readyingWall.push_back(round.readyingWallSeconds);
    }
    const auto spread = [](const std::vector<double>& values) {
        return std::array<double, 3>{*std::min_element(values.begin(), values.end()), Percentile(values, 0.5),
                                     *std::max_element(values.begin(), values.end())};
    };
    const auto frameSpread = spread(readyingFrames), cpuSpread = spread(readyingCpu), wallSpread = spread(readyingWall);
    std::printf("  %-40s %.0f / %.0f / %.0f frames; CPU %.2f / %.2f / %.2f s; wall %.2f / %.2f / %.2f s\n",
                "readying for the head set, whole", frameSpread[0], frameSpread[1], frameSpread[2], cpuSpread[0],
                cpuSpread[1], cpuSpread[2], wallSpread[0], wallSpread[1], wallSpread[2]);
    PrintSpread("head set worn, half a second after (start)", figures, &RoundFigures::start);
    PrintSpread("tool taken up and held", figures, &RoundFigures::takeUp);
    PrintSpread("first photo", figures, &RoundFigures::firstPhoto);
    PrintSpread("later photos, every frame", figures, &RoundFigures::laterPhotos);
    PrintSpread("later photos, capture frame (median)", figures, &RoundFigures::capture);
    PrintSpread("later photos, load frame (median)", figures, &RoundFigures::load);
    PrintSpread("later photos, Show on TV frame (median)", figures, &RoundFigures::showOnTV);
    PrintSpread("main menu opened and shown", figures, &RoundFigures::menu);
    PrintSpread("drawing tool taken up, menu open", figures, &RoundFigures::drawingTool);
    PrintSpread("measuring tool taken up, menu open", figures, &RoundFigures::measuringTool);
    PrintSpread("settings menu opened", figures, &RoundFigures::settings);
    PrintSpread("help menu opened", figures, &RoundFigures::help);
    std::vector<double> encode;
    for (const RoundFigures& round : figures)
        encode.push_back(round.encodeMilliseconds);
    std::printf("  PNG encoding of one photo alone (wall, on the task pool): median %.1f ms\n",
                Percentile(encode, 0.5));
    std::printf("Take-up: worst frame under %.1f ms (twice a 90 Hz head set's frame) of CPU in every round: %s\n",
                kTakeUpGoalMilliseconds,
                Verdict(EveryRoundBelow(figures, &RoundFigures::takeUp, kTakeUpGoalMilliseconds)));
    std::printf("Menu opening: worst frame under %.1f ms of CPU in every round: %s\n", kTakeUpGoalMilliseconds,
                Verdict(EveryRoundBelow(figures, &RoundFigures::menu, kTakeUpGoalMilliseconds)));
    std::printf("Tools taken up and menus opened with the main menu open: worst frame under %.1f ms of CPU in every "
                "round: %s\n",
                kTakeUpGoalMilliseconds,
                Verdict(EveryRoundBelow(figures, &RoundFigures::drawingTool, kTakeUpGoalMilliseconds) &&
                        EveryRoundBelow(figures, &RoundFigures::measuringTool, kTakeUpGoalMilliseconds) &&
                        EveryRoundBelow(figures, &RoundFigures::settings, kTakeUpGoalMilliseconds) &&
                        EveryRoundBelow(figures, &RoundFigures::help, kTakeUpGoalMilliseconds)));
    std::printf("First photo: worst frame under %.0f ms of CPU in every round: %s\n", kPhotoGoalMilliseconds,
                Verdict(EveryRoundBelow(figures, &RoundFigures::firstPhoto, kPhotoGoalMilliseconds)));
    std::printf("Later photos: worst frame under %.0f ms of CPU in every round: %s\n", kPhotoGoalMilliseconds,
                Verdict(EveryRoundBelow(figures, &RoundFigures::laterPhotos, kPhotoGoalMilliseconds)));
    return 0;
}
