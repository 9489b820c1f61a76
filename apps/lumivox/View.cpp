#include "Commands.h"
#include "EngineMessages.h"
#include "HostFiles.h"

#include "app/ConfigMenuState.h"
#include "app/DDEHandler.h"
#include "app/DefaultMenuState.h"
#include "app/DenseVoxelActionMenuState.h"
#include "app/DenseVoxelViewerState.h"
#include "app/ExecutionDriver.h"
#include "app/MainMenuState.h"
#include "app/MenuStateMachine.h"
#include "app/TransferFunctionMenuState.h"
#include "app/VRSelector.h"
#include "gui/Button.h"
#include "gui/Label.h"
#include "narration/ImageWriters.h"
#include "projectstore/ProjectIO.h"
#include "foundation/FileHandle.h"
#include "foundation/FileSystem.h"
#include "render/GL.h"
#include "projects/LibraryHost.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace LumivoxCli {
namespace {

namespace fs = std::filesystem;

int FailShowingEngineErrors(const std::string& message)
{
    Fail(message);
    EngineMessages::PrintErrors();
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

// Whether a project is open whose view has not loaded yet.
bool ViewLoading(vxApplication& app)
{
    const Core* core = app.GetCore();
    return core && const_cast<Core*>(core)->GetCurrentProject() && !ViewLoaded(app);
}

// One step of scripted desktop input.
struct InputStep {
    int frame = 0;
    std::string kind;
    std::string argument;
    float x = 0.0f;
    float y = 0.0f;
    int key = 0;
};

// The steps of an input script in frame order; false, with `problem` set,
// for a line that is not a step.
bool ReadInput(const std::string& path, std::vector<InputStep>& steps, std::string& problem)
{
    std::ifstream file(SB::PathFromUtf8(path));
    if (!file) {
        problem = "cannot read the input script " + path;
        return false;
    }
    int number = 0;
    for (std::string line; std::getline(file, line);) {
        ++number;
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        InputStep step;
        bool read = static_cast<bool>(words >> step.frame >> step.kind) && step.frame >= 0;
        if (read && (step.kind == "key-press" || step.kind == "key-release"))
            read = static_cast<bool>(words >> step.key);
        else if (read && (step.kind == "click" || step.kind == "press" || step.kind == "move" ||
                          step.kind == "release"))
            read = static_cast<bool>(words >> step.x >> step.y);
        else if (read && (step.kind == "click-element" || step.kind == "print-label" ||
                          step.kind == "click-selector" || step.kind == "window-shot" || step.kind == "shot"))
            read = static_cast<bool>(words >> step.argument);
        else if (read && (step.kind == "press-element" || step.kind == "move-element" ||
                          step.kind == "release-element"))
            read = static_cast<bool>(words >> step.argument >> step.x >> step.y);
        else if (read && (step.kind == "print-menus" || step.kind == "print-opacity-anchors"))
            read = true;
        else
            read = false;
        if (!read) {
            problem = path + " line " + std::to_string(number) + " is not an input step: " + line;
            return false;
        }
        steps.push_back(step);
    }
    std::stable_sort(steps.begin(), steps.end(),
                     [](const InputStep& a, const InputStep& b) { return a.frame < b.frame; });
    return true;
}

// The pointer to window pixel (x, y), then the left button pressed and
// released as `press` and `release` say.
void Pointer(vxApplication& app, float x, float y, bool press, bool release)
{
    const SB::ScreenBufferSizes& window = app.GetScreenViewportSize();
    app.OnMouseMove({x, y, window.m_windowWidth, window.m_windowHeight});
    if (press)
        app.OnMousePressed({SB::BasicEvents::MOUSE_LEFT, SB::BasicEvents::MOUSE_PRESS});
    if (release)
        app.OnMousePressed({SB::BasicEvents::MOUSE_LEFT, SB::BasicEvents::MOUSE_RELEASE});
}

// The step's kind without its "-element" ending.
std::string PointerKind(const std::string& kind)
{
    const std::string ending = "-element";
    return kind.size() > ending.size() && kind.compare(kind.size() - ending.size(), ending.size(), ending) == 0
               ? kind.substr(0, kind.size() - ending.size())
               : kind;
}

// The VR selector's state and panel, as a line of the results.
void ReportSelector(vxApplication& app, const std::string& clicked)
{
    VRSelector* selector = app.GetCore() ? app.GetCore()->GetVRSelector() : nullptr;
    GUIElement* panel = selector ? selector->GetPanel() : nullptr;
    if (!panel)
        return;
    std::string line = "Selector after " + clicked + ": state " + std::to_string(selector->GetCurrentState());
    if (const auto* prompt = dynamic_cast<Label*>(panel->FindElement("Promt")))
        line += ", prompt \"" + prompt->m_text + "\" in (" + std::to_string(prompt->m_color.r) + ", " +
                std::to_string(prompt->m_color.g) + ", " + std::to_string(prompt->m_color.b) + ", " +
                std::to_string(prompt->m_color.a) + ")";
    for (const char* name : {"vr_oculus", "vr_vive"})
        if (const auto* button = dynamic_cast<const Button*>(panel->FindElement(name)))
            line += std::string(", ") + name + (button->IsEnabled() ? " enabled" : " disabled");
    std::fprintf(Results(), "%s\n", line.c_str());
}

// Draws one frame and writes the window's back buffer, as it would be
// shown, as a PNG file.
bool WindowShot(vxApplication& app, const std::string& path)
{
    const SB::ScreenBufferSizes& window = app.GetScreenViewportSize();
    const int width = window.m_framebufferWidth;
    const int height = window.m_framebufferHeight;
    if (width <= 0 || height <= 0)
        return false;
    app.DrawAll();
    // A picture's first row is its bottom, as GL's is; the screen shows no
    // alpha.
    Raster picture = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(width, height, 1));
    if (!picture.Valid())
        return false;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, picture.GetData());
    for (uint64_t i = 3; i < picture.GetDataSize(); i += 4)
        picture.GetData()[i] = 255;
    const std::vector<uint8_t> png = Raster2PNG(picture);
    return !png.empty() && WriteFile(SB::PathFromUtf8(path), png).empty();
}

// The current project's opacity anchors, in their stored order, as a line
// of the results.
void ReportOpacityAnchors(vxApplication& app)
{
    VoxelProject* project = app.GetCore() ? app.GetCore()->GetCurrentProject() : nullptr;
    RenderSchemes* schemes = project ? project->GetRenderSchemes() : nullptr;
    if (!schemes) {
        std::fprintf(Results(), "Opacity anchors: (no project)\n");
        return;
    }
    const std::vector<TransferFunction::OpacityAnchor> anchors = schemes->GetTransferFunction()->GetOpacityAnchors();
    std::string line = "Opacity anchors: " + std::to_string(anchors.size());
    char point[64];
    for (const TransferFunction::OpacityAnchor& anchor : anchors) {
        std::snprintf(point, sizeof(point), " (%.3f, %.3f)", anchor.first, anchor.second);
        line += point;
    }
    std::fprintf(Results(), "%s\n", line.c_str());
}

std::string MenuStack(vxApplication& app);

// The current project's name, "(none)" without one.
std::string OpenedName(vxApplication& app)
{
    VoxelProject* opened = app.GetCore() ? app.GetCore()->GetCurrentProject() : nullptr;
    return opened ? opened->GetProjectName() : "(none)";
}

// The menu stack, the current project and its render's sliders, as lines of
// the results.
void ReportState(vxApplication& app)
{
    VoxelProject* opened = app.GetCore() ? app.GetCore()->GetCurrentProject() : nullptr;
    std::fprintf(Results(), "Menus: %s\n", MenuStack(app).c_str());
    std::fprintf(Results(), "Opened: %s\n", OpenedName(app).c_str());
    if (RenderSchemes::Render* render = opened ? opened->GetRenderSchemes()->GetCurrentRender() : nullptr) {
        std::string sliders;
        for (const RenderSchemes::Render::FloatParameter& parameter : *render->GetFloatVect())
            sliders += " " + parameter.name + "=" + std::to_string(parameter.value);
        std::fprintf(Results(), "Sliders:%s\n", sliders.c_str());
    }
}

// Writes an off-screen picture of `size` to `path`; empty, or what went
// wrong.
std::string Shoot(vxApplication& app, const glm::ivec2& size, const std::string& path)
{
    const Raster picture = app.OffScreenRender(size, false, 60.0f);
    const std::vector<uint8_t> png = Raster2PNG(picture);
    if (png.empty())
        return "the picture could not be taken";
    if (const std::string why = WriteFile(SB::PathFromUtf8(path), png); !why.empty())
        return "cannot write " + path + ": " + why;
    return {};
}

void RunStep(vxApplication& app, const ViewOptions& options, const InputStep& step)
{
    if (step.kind == "print-menus") {
        std::fprintf(Results(), "Before frame %d: menus %s; opened %s\n", step.frame, MenuStack(app).c_str(),
                     OpenedName(app).c_str());
        return;
    }
    if (step.kind == "print-opacity-anchors") {
        ReportOpacityAnchors(app);
        return;
    }
    if (step.kind == "key-press" || step.kind == "key-release") {
        SB::BasicEvents::OnKeyEvent key;
        key.key = step.key;
        key.action = step.kind == "key-press" ? SB::BasicEvents::KEY_PRESS : SB::BasicEvents::KEY_RELEASE;
        app.OnKeyPressed(key);
        return;
    }
    const std::string kind = PointerKind(step.kind);
    if (step.argument.empty()) {
        Pointer(app, step.x, step.y, kind == "click" || kind == "press", kind == "click" || kind == "release");
        return;
    }
    if (step.kind == "shot") {
        ReportState(app);
        if (const std::string problem = Shoot(app, glm::ivec2(options.shotWidth, options.shotHeight), step.argument);
            problem.empty())
            std::fprintf(Results(), "Shot (%dx%d) to %s\n", options.shotWidth, options.shotHeight,
                         step.argument.c_str());
        else
            std::fprintf(stderr, "lumivox: warning: frame %d: %s\n", step.frame, problem.c_str());
        return;
    }
    if (step.kind == "window-shot") {
        if (WindowShot(app, step.argument))
            std::fprintf(Results(), "Window shot to %s\n", step.argument.c_str());
        else
            std::fprintf(stderr, "lumivox: warning: frame %d: the window could not be read into %s\n", step.frame,
                         step.argument.c_str());
        return;
    }
    // The element is looked up in the open menu, or in the VR selector's
    // panel for click-selector.
    const bool selector = step.kind == "click-selector";
    GUIElement* root = nullptr;
    if (selector) {
        VRSelector* selectorOfCore = app.GetCore() ? app.GetCore()->GetVRSelector() : nullptr;
        root = selectorOfCore ? selectorOfCore->GetPanel() : nullptr;
    } else {
        MenuStateMachine* menus = app.GetCore() ? app.GetCore()->GetMenuStateMachine() : nullptr;
        root = menus && menus->GetStackDepth() > 0 ? menus->GetTopState()->GetGUIRoot() : nullptr;
    }
    GUIElement* element = root ? root->FindElement(step.argument) : nullptr;
    if (step.kind == "print-label") {
        const auto* label = dynamic_cast<const Label*>(element);
        std::fprintf(Results(), "Label %s: %s\n", step.argument.c_str(), label ? label->m_text.c_str() : "(none)");
        return;
    }
    if (!element) {
        std::fprintf(stderr, "lumivox: warning: frame %d: no element \"%s\" in the %s to %s\n", step.frame,
                     step.argument.c_str(), selector ? "VR selector's panel" : "open menu",
                     selector ? "click" : kind.c_str());
        return;
    }
    // A point of the element's rectangle (its centre for a click), from the
    // layout space of the window's menu or panel (height 2, centred) to
    // window pixels.
    const SB::ScreenBufferSizes& window = app.GetScreenViewportSize();
    const float width = static_cast<float>(window.m_windowWidth);
    const float height = static_cast<float>(window.m_windowHeight);
    const LayoutRect rect = element->GetRect();
    const bool click = selector || kind == "click";
    const glm::vec2 point(rect.left + (click ? 0.5f : step.x) * (rect.right - rect.left),
                          rect.top - (click ? 0.5f : step.y) * (rect.top - rect.bottom));
    Pointer(app, (point.x * height + width) / 2.0f, (1.0f - point.y) * height / 2.0f, click || kind == "press",
            click || kind == "release");
    if (selector)
        ReportSelector(app, step.argument);
}

// Files every project of the folder in the projects library, under its
// folder's (or file's) name; how many were filed.
int FillLibrary(vxApplication& app, const std::string& folder)
{
    IVolumeLibrary* library = app.GetCore() ? app.GetCore()->GetVolumeLibrary() : nullptr;
    std::error_code error;
    std::vector<fs::path> paths;
    for (const fs::directory_entry& item : fs::directory_iterator(SB::PathFromUtf8(folder), error))
        paths.push_back(item.path());
    std::sort(paths.begin(), paths.end());
    int filed = 0;
    for (const fs::path& path : paths) {
        const std::string file = ProjectFileOf(SB::PathToUtf8(path));
        if (!library || file.empty() || !ProjectIO::IsAProjectFile(SB::PathFromUtf8(file)))
            continue;
        IVolumeLibrary::LibraryEntry entry;
        entry.name = SB::PathToUtf8(fs::is_directory(path, error) ? path.filename() : path.stem());
        entry.path = SB::PathToUtf8(fs::absolute(SB::PathFromUtf8(file), error));
        library->PutEntry(entry, "", false);
        ++filed;
    }
    return filed;
}

// The menu stack, bottom first, by the states' class names.
std::string MenuStack(vxApplication& app)
{
    MenuStateMachine* menus = app.GetCore() ? app.GetCore()->GetMenuStateMachine() : nullptr;
    std::string stack;
    for (size_t i = 0; menus && i < menus->GetStackDepth(); ++i) {
        MenuState* state = menus->GetState(i);
        const char* name = dynamic_cast<DefaultMenuState*>(state)        ? "DefaultMenuState"
                           : dynamic_cast<MainMenuState*>(state)         ? "MainMenuState"
                           : dynamic_cast<ConfigMenuState*>(state)       ? "ConfigMenuState"
                           : dynamic_cast<DenseVoxelViewerState*>(state) ? "DenseVoxelViewerState"
                           : state->AsVolumeActionMenu()                 ? "DenseVoxelActionMenuState"
                           : dynamic_cast<TransferFunctionMenuState*>(state) ? "TransferFunctionMenuState"
                                                                         : "other";
        stack += (stack.empty() ? "" : " ") + std::string(name);
    }
    return stack;
}

} // namespace

int View(const ViewOptions& options)
{
    std::string problem;
    const bool fromLibrary = !options.library.empty();
    if (fromLibrary && !fs::is_directory(SB::PathFromUtf8(options.library)))
        return FailShowingEngineErrors("library folder not found: " + options.library);
    const std::string main = fromLibrary ? std::string() : ProjectFileFor(options.project, problem);
    if (!fromLibrary && main.empty())
        return FailShowingEngineErrors(problem);
    std::vector<InputStep> steps;
    if (!options.input.empty() && !ReadInput(options.input, steps, problem))
        return FailShowingEngineErrors(problem);
    std::string attached;
    if (!options.attached.empty() && (attached = ProjectFileFor(options.attached, problem)).empty())
        return FailShowingEngineErrors(problem);
    const fs::path shot = SB::PathFromUtf8(options.screenshot);
    if (!options.screenshot.empty())
        if (const std::string why = OutputProblem(shot); !why.empty())
            return FailShowingEngineErrors("cannot write " + options.screenshot + ": " + why);
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return FailShowingEngineErrors(
            "no display to show the project on (DISPLAY is not set); `lumivox render` draws without one");

    // A developer run finds what the data archive lacks in the source tree.
    for (const fs::path& folder : DataFolders())
        SB::FileSystem::AddResourcesSearchPath(folder);
    ExecutionDriver driver;
    if (driver.Initialize(false) != 0 || !driver.GetApp()->GetHasGlfw())
        return FailShowingEngineErrors(std::string("no window could be opened on display ") + display);
    vxApplication& app = *driver.GetApp();
    if (fromLibrary) {
        const int filed = FillLibrary(app, options.library);
        std::fprintf(Results(), "Library: %d project%s in %s\n", filed, filed == 1 ? "" : "s", options.library.c_str());
    } else if (!app.OpenProjectByPath(main, attached)) {
        return FailShowingEngineErrors(options.project + " does not open");
    }
    driver.BringForeground();
    if (options.tutorial)
        app.StartTutorial();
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
    size_t nextStep = 0;
    while (!driver.IsGoingToExit() && (options.frames <= 0 || frames < options.frames)) {
        // A shot of the window or off screen waits for the opened view to load.
        for (; nextStep < steps.size() && steps[nextStep].frame <= frames; ++nextStep) {
            if ((steps[nextStep].kind == "window-shot" || steps[nextStep].kind == "shot") && ViewLoading(app))
                break;
            RunStep(app, options, steps[nextStep]);
        }
        driver.Update();
        ++frames;
        // Scripted input runs to its end before the view may stop.
        if (!options.screenshot.empty() && nextStep == steps.size() && ViewLoaded(app))
            break;
    }
    if (fromLibrary) {
        ReportState(app);
    } else if (!app.GetCore() || !app.GetCore()->GetProject()) {
        return FailShowingEngineErrors(options.project + " could not be opened");
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!options.screenshot.empty()) {
        if (const std::string problem = Shoot(app, glm::ivec2(options.shotWidth, options.shotHeight), options.screenshot);
            !problem.empty())
            return FailShowingEngineErrors(problem);
        std::fprintf(Results(), "Shot %s (%dx%d%s) to %s\n",
                     fromLibrary ? options.library.c_str() : options.project.c_str(), options.shotWidth,
                     options.shotHeight, ViewLoaded(app) ? "" : ", incomplete", options.screenshot.c_str());
    }
    std::fprintf(Results(), "Viewed %s for %d frames in %.1f s\n", fromLibrary ? options.library.c_str() : options.project.c_str(),
                 frames, seconds);
    return EXIT_OK;
}

} // namespace LumivoxCli
