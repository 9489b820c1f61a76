#include "Commands.h"
#include "EngineMessages.h"
#include "HostFiles.h"

#include "app/ExecutionDriver.h"
#include "narration/ImageWriters.h"
#include "projectstore/ProjectIO.h"
#include "foundation/FileHandle.h"
#include "foundation/FileSystem.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace LumivoxCli {
namespace {

namespace fs = std::filesystem;

int Fail(const std::string& message)
{
    std::fprintf(stderr, "lumivox: %s\n", message.c_str());
    for (const std::string& line : EngineMessages::Errors())
        std::fprintf(stderr, "  %s\n", line.c_str());
    return EXIT_FAILED;
}

// The project file of a path the user gave; empty, with `problem` set, when
// there is none.
std::string ProjectFileFor(const std::string& given, std::string& problem)
{
    std::error_code error;
    if (!fs::exists(SB::PathFromUtf8(given), error)) {
        problem = "project not found: " + given;
        return {};
    }
    const std::string file = ProjectFileOf(given);
    if (file.empty() || !ProjectIO::IsAProjectFile(SB::PathFromUtf8(file)))
        problem = given + " is not a Lumivox project";
    return problem.empty() ? file : std::string();
}

// Whether the main project has every block of its view.
bool ViewLoaded(vxApplication& app)
{
    const Core* core = app.GetCore();
    VoxelProject* project = core ? const_cast<Core*>(core)->GetCurrentProject() : nullptr;
    return project && project->GetLoadState() == 2 && project->GetOctree()->GetFailedLoads() == 0;
}

} // namespace

int View(const ViewOptions& options)
{
    std::string problem;
    const std::string main = ProjectFileFor(options.project, problem);
    if (main.empty())
        return Fail(problem);
    std::string attached;
    if (!options.attached.empty() && (attached = ProjectFileFor(options.attached, problem)).empty())
        return Fail(problem);
    const fs::path shot = SB::PathFromUtf8(options.screenshot);
    if (!options.screenshot.empty())
        if (const std::string why = OutputProblem(shot); !why.empty())
            return Fail("cannot write " + options.screenshot + ": " + why);
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return Fail("no display to show the project on (DISPLAY is not set); `lumivox render` draws without one");

    // A developer run finds what the data archive lacks in the source tree.
    for (const fs::path& folder : DataFolders())
        SB::FileSystem::AddResourcesSearchPath(folder);
    ExecutionDriver driver;
    if (driver.Initialize(false) != 0 || !driver.GetApp()->GetHasGlfw())
        return Fail(std::string("no window could be opened on display ") + display);
    vxApplication& app = *driver.GetApp();
    if (!app.OpenProjectByPath(main, attached))
        return Fail(options.project + " does not open");
    driver.BringForeground();
    // This host opens no data-sharing links: it says which ones arrive.
    if (DDEHandler* launches = app.GetCore()->GetDDEHandler()) {
        launches->SetSpecivaultLinkCallback([](const std::string& link) {
            std::fprintf(Results(), "Received link %s\n", link.c_str());
            std::fflush(Results());
        });
        launches->SetSpecivaultCheckEnabled(true);
    }

    // With a picture to take, the frames run until the view has loaded (at
    // most the frame count); otherwise until the window closes or the count.
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    int frames = 0;
    while (!driver.IsGoingToExit() && (options.frames <= 0 || frames < options.frames)) {
        driver.Update();
        ++frames;
        if (!options.screenshot.empty() && ViewLoaded(app))
            break;
    }
    if (!app.GetCore() || !app.GetCore()->GetBaseProject())
        return Fail(options.project + " could not be opened");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!options.screenshot.empty()) {
        const Raster picture = app.OffScreenRender(glm::ivec2(options.shotWidth, options.shotHeight), false, 60.0f);
        const std::vector<uint8_t> png = Raster2PNG(picture);
        if (png.empty())
            return Fail("the picture could not be taken");
        if (const std::string why = WriteFile(shot, png); !why.empty())
            return Fail("cannot write " + options.screenshot + ": " + why);
        std::fprintf(Results(), "Shot %s (%dx%d%s) to %s\n", options.project.c_str(), options.shotWidth,
                     options.shotHeight, ViewLoaded(app) ? "" : ", incomplete", options.screenshot.c_str());
    }
    std::fprintf(Results(), "Viewed %s for %d frames in %.1f s\n", options.project.c_str(), frames, seconds);
    return EXIT_OK;
}

} // namespace LumivoxCli
