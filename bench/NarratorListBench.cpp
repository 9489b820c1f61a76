// The narrator tool panel's list built again in one frame, under the
// software renderer on an off-screen context: 200 narrations of 5 MB each in
// the narration library (every tenth needs the open project) and 20
// presentations (every fourth shows the open project), the panel built as
// the menu machine builds it. Prints the wall time of
// NarratorToolMenuHandler::RebuildList (p50, p99) with the filter of
// opened projects off and on, with the goal p99 under 50 ms with the filter
// on (a frame hitch a presenter does not notice). The files were just
// written, so they are read from the page cache.
//
//   narrator_list_bench [builds]   (default 20)
#include "BenchSupport.h"
#include "OffscreenBenchSession.h"

#include "support/MemoryFiles.h"
#include "support/RecordingCore.h"

#include "tools/Tool.h"
#include "tools/scenetools/NarratorToolMenuHandler.h"

#include "app/core/Core.h"
#include "foundation/BasicEvents.h"
#include "gui/CheckBox.h"
#include "gui/ScrollWindow.h"
#include "libraries/NarrationLibrary.h"
#include "libraries/PresentationLibrary.h"
#include "projects/VoxelProject.h"
#include "render/FrameOps.h"
#include "volumerender/UserCoordinateFrameTransformation.h"
#include "vr/VRDevice.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace LumivoxBench;

// These sizes make 200 files of 5 MiB each, about 1,000 MiB of narration data, so the library
// needs that much room before a run.
constexpr int kNarrations = 200;
constexpr size_t kNarrationBytes = 5u << 20;
constexpr int kPresentations = 20;
constexpr double kGoalMilliseconds = 50.0;
// One name ties the data together: the open project carries it, and so do the narrations and
// presentations meant to match that project. If they drifted apart, the filtered timings would run
// over data with no match.
constexpr const char* kProjectName = "bench";

// A stand-alone project with just a coordinate transformation and a name, set in the constructor
// because nothing is loaded from disk to supply them.
class BenchProject : public VoxelProject {
public:
    explicit BenchProject(IProjectCore* core) : VoxelProject(core, false)
    {
        m_transformation = std::make_unique<UserCoordinateFrameTransformation>();
        SetProjectName(kProjectName);
    }
};

// Only the difference of two calls means anything. The steady clock cannot jump back, so an
// elapsed time is never negative.
double WallMilliseconds()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The first two builds, i = -2 and -1, run in full but are not recorded, so first-use costs stay
// out of the percentiles. With builds = 20 the list is rebuilt 22 times and 20 times are returned.
std::vector<double> TimeBuilds(NarratorToolMenuHandler& menu, int builds)
{
    std::vector<double> times;
    for (int i = -2; i < builds; ++i) {
        const double start = WallMilliseconds();
        menu.RebuildList();
        const double elapsed = WallMilliseconds() - start;
        if (i >= 0)
            times.push_back(elapsed);
    }
    return times;
}

} // namespace

int main(int argc, char** argv)
{
    // Text that is not a number reads as 0 and is raised to 5, so the percentiles always have at
    // least five samples.
    const int builds = argc >= 2 ? std::max(5, std::atoi(argv[1])) : 20;
    OffscreenBenchSession session;
    if (!session.Ready())
        return 1;
    SB::FrameOps::BindSessionVertexArray();
    {
        // The inner block ends the core, the tool and the panel while the session outside it still
        // exists. Anything that needs the graphics context to shut down belongs inside.
        LumivoxTest::RecordingCore core;
        core.InitGraphics();
        core.SetProject(std::make_unique<BenchProject>(&core));
        NarrationLibrary& narrations = *core.GetNarrationLibrary();
        PresentationLibrary& presentations = *core.GetPresentationLibrary();
        narrations.ReloadLibrary();
        presentations.ReloadLibrary();
        // One buffer serves as the sound data of every narration, so the loop builds the text once
        // and not 200 times.
        const std::string voice(kNarrationBytes, 'v');
        for (int i = 0; i < kNarrations; ++i) {
            char name[32];
            std::snprintf(name, sizeof(name), "talk%03d", i);
            // Numbers 0, 10, 20 and so on to 190 name the open project, which gives 20 matches
            // among 200 narrations.
            const std::vector<std::string> projects{i % 10 == 0 ? kProjectName : "elsewhere"};
            // An empty result means the narration was not stored. The run stops there, since a
            // shorter list would give times that look better than they are.
            if (narrations
                    .CreateNarrationFile(1, name, LumivoxTest::MemoryFileOf(voice, name), 60, projects, {},
                                         LumivoxTest::MemoryFileOf("", "preview"))
                    .empty()) {
                std::fprintf(stderr, "narration %s was not written\n", name);
                return 1;
            }
        }
        for (int i = 0; i < kPresentations; ++i) {
            // Name and hash switch on the same test, so a presentation matches in both or in
            // neither. Numbers 0, 4, 8, 12 and 16 match, 5 of 20.
            const std::string hash = i % 4 == 0 ? "hash-of-bench" : "hash-of-elsewhere";
            if (!presentations.CreatePresentationFile("deck" + std::to_string(i), "bench", "", 1,
                                                      {{i % 4 == 0 ? kProjectName : "elsewhere", hash, ""}}, {}, {})) {
                std::fprintf(stderr, "presentation %d was not written\n", i);
                return 1;
            }
        }

        Tool tool(&core, "NarratorTool");
        auto controller = std::make_shared<VRController>("benchRight", 2);
        controller->SetIsRight(true);
        tool.m_controller = controller;
        tool.m_isRight = true;
        NarratorToolMenuHandler* menu = tool.AddComponent<NarratorToolMenuHandler>();
        // The panel is owned here, and the two pointers below point into it, so it has to stay
        // alive through both timed runs.
        const std::unique_ptr<GUIElement> panel = menu->CreateMenu();
        auto* window = panel ? dynamic_cast<ScrollWindow*>(panel->FindElement("recordings_scrollwindow")) : nullptr;
        auto* filter = panel ? dynamic_cast<CheckBox*>(panel->FindElement("filter_opened_projects_checkbox")) : nullptr;
        // A missing element and one of another type both come out of the cast as null, so this one
        // check covers a panel that was not built and a panel whose layout changed.
        if (!window || !filter) {
            std::fprintf(stderr, "the narrator panel was not built\n");
            return 1;
        }

        const std::vector<double> off = TimeBuilds(*menu, builds);
        // Counted after the last build and before the filter changes, so the number belongs to the
        // times in `off`.
        const size_t rowsOff = window->GetChildCount();
        // No user clicks here, so the box is ticked and its action is sent to the menu by hand.
        // Keep both steps: the widget's state and the event then say the same thing before the
        // second run.
        filter->SetChecked(true);
        SB::BasicEvents::GUIAction action;
        action.action = "filter_opened_projects";
        action.checked = true;
        action.inProgress = false;
        menu->EventReceiver_OnEvent(action);
        const std::vector<double> on = TimeBuilds(*menu, builds);
        const size_t rowsOn = window->GetChildCount();

        const double p99 = Percentile(on, 0.99);
        std::printf("Narrator list bench: %d narrations of %zu MB, %d presentations, %d builds each, llvmpipe\n",
                    kNarrations, kNarrationBytes >> 20, kPresentations, builds);
        std::printf("RebuildList, filter off (%zu rows): p50 %.2f ms, p99 %.2f ms wall\n", rowsOff,
                    Percentile(off, 0.5), Percentile(off, 0.99));
        // Only the run with the filter on is judged against the goal; the other figures are there
        // for comparison.
        std::printf("RebuildList, filter on (%zu rows): p50 %.2f ms, p99 %.2f ms wall (goal p99 < %.0f ms: %s)\n",
                    rowsOn, Percentile(on, 0.5), p99, kGoalMilliseconds, Verdict(p99 < kGoalMilliseconds));
    }
    // A missed goal shows only in the printed verdict. Exit code 1 is kept for a setup that
    // failed, so a script must read the output to judge speed.
    return 0;
}
