#include "Commands.h"
#include "EngineMessages.h"
#include "FramingCamera.h"
#include "HostFiles.h"

#include "app/core/Core.h"
#include "app/core/CorePrivateServerJoin.h"
#include "app/core/DDEHandler.h"
#include "app/driver/ExecutionDriver.h"
#include "app/desktop/ScriptedInput.h"
#include "app/vrscene/RoomManager.h"
#include "libraries/VolumeLibrary.h"
#include "libraries/CSharpCallback.h"
#include "imagefiles/ImageWriters.h"
#include "multiplayer/MultiplayerClient.h"
#include "narration/KeyFrameManager.h"
#include "multiplayer/ServerInfo.h"
#include "statesync/DynamicState.h"
#include "statesync/GlobalBlock.h"
#include "statesync/WorldState.h"
#include "projectstore/ProjectIO.h"
#include "foundation/ConfigManager.h"
#include "foundation/FileHandle.h"
#include "foundation/FileSystem.h"
#include "foundation/MessageBox.h"
#include "render/FrameOps.h"
#include "projects/ProjectOpener.h"
#include "projects/VoxelProject.h"
#include "volumerender/ITransformation.h"
#include "foundation/TaskManager.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace LumivoxCli {
namespace {

namespace fs = std::filesystem;

// With a picture to take, how long the view may take to load before the
// picture is taken as it is.
constexpr std::chrono::seconds kShotWait(40);
// The vertical field of view of the off-screen pictures; the window's is
// wider.
constexpr float kShotFieldOfView = 60.0f;
// The share of the window's half-width and half-height that an opened
// project's box may fill: its picture stays inside the window's middle
// 80 %, clear of the panels along the window's edges. A picture of one plane
// fills the frame instead.
constexpr float kViewFill = 0.7f;
// The room's forward and up directions, in which the seated desktop eye
// looks level.
const glm::vec3 kRoomForward(0.0f, 1.0f, 0.0f);
const glm::vec3 kRoomUp(0.0f, 0.0f, 1.0f);

int FailShowingEngineErrors(const std::string& message)
{
    Fail(message);
    EngineMessages::PrintErrors();
    return EXIT_FAILED;
}

// Writes the window's back buffer, as it would be shown, as a PNG file.
// Called once a frame is drawn and before its buffers are swapped, so that
// the picture is what the frame shows.
bool WindowShot(vxApplication& app, const std::string& path)
{
    const SB::ScreenBufferSizes& window = app.GetScreenViewportSize();
    const int width = window.m_framebufferWidth;
    const int height = window.m_framebufferHeight;
    if (width <= 0 || height <= 0)
        return false;
    // A picture's first row is its bottom, as GL's is; the screen shows no
    // alpha.
    Raster picture = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(width, height, 1));
    if (!picture.Valid())
        return false;
    SB::FrameOps::ReadBackBuffer(picture);
    for (uint64_t i = 3; i < picture.GetDataSize(); i += 4)
        picture.GetData()[i] = 255;
    const std::vector<uint8_t> png = Raster2PNG(picture);
    return !png.empty() && WriteFile(SB::PathFromUtf8(path), png).empty();
}

// Writes an off-screen picture of `size` to `path`; empty, or what went
// wrong.
std::string Shoot(vxApplication& app, const glm::ivec2& size, const std::string& path)
{
    const Raster picture = app.OffScreenRender(size, false, kShotFieldOfView);
    const std::vector<uint8_t> png = Raster2PNG(picture);
    if (png.empty())
        return "the picture could not be taken";
    if (const std::string why = WriteFile(SB::PathFromUtf8(path), png); !why.empty())
        return "cannot write " + path + ": " + why;
    return {};
}

// The scripted input's results and warnings go where the host's own do; its
// pictures are written through the host's files.
class ScriptHost : public ScriptedInput::Host {
public:
    ScriptHost(vxApplication& app, const ViewOptions& options) : m_app(app), m_options(options) {}

    void Print(const std::string& line) override
    {
        // Flushed as it comes: a watcher of the output may act on a line.
        std::fprintf(Results(), "%s\n", line.c_str());
        std::fflush(Results());
    }
    void Warn(int frame, const std::string& message) override
    {
        std::fprintf(stderr, "lumivox: warning: frame %d: %s\n", frame, message.c_str());
    }
    bool WriteWindowShot(const std::string& path) override { return WindowShot(m_app, path); }
    glm::ivec2 ShotSize() const override { return glm::ivec2(m_options.shotWidth, m_options.shotHeight); }
    std::string WriteShot(const std::string& path) override { return Shoot(m_app, ShotSize(), path); }

private:
    vxApplication& m_app;
    const ViewOptions& m_options;
};

// Turns the opened projects (the main one and one attached beside it) to
// face the desktop eye as `lumivox render` shows them (their z axis along
// the eye's forward direction, their y axis pointing down the window), so
// that a flat picture is seen face on and not edge-on; then moves the eye,
// looking level along the room's forward direction, back from the main
// project until its whole placed box shows in the window and in an
// off-screen picture of the shot size. The desktop turns a project, not the
// eye, as its mouse does; each box's centre stays where it was placed.
//
// In a session the turn is the session's: the view that gave the session its
// project turns it and shares the turned placement (`share`), so that every
// participant sees the face this view shows alone; a view that follows the
// session keeps the placement the session holds (`turn` false) and only
// moves its eye.
void FrameOpenedProject(vxApplication& app, const ViewOptions& options, bool turn, bool share)
{
    Core* core = app.GetCore();
    VoxelProject* project = core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
    ITransformation* placement = project ? project->GetTransformation() : nullptr;
    if (!placement)
        return;
    if (turn) {
        const glm::vec3 right = glm::cross(kRoomForward, kRoomUp);
        glm::mat4 faceOn(1.0f);
        faceOn[0] = glm::vec4(right, 0.0f);
        faceOn[1] = glm::vec4(-kRoomUp, 0.0f);
        faceOn[2] = glm::vec4(kRoomForward, 0.0f);
        placement->SetRotation(faceOn);
        // The next frame sends the dirty placements to the session.
        project->SetIsTransformationDirty(share);
        if (VoxelProject* attached = core->GetAttachedProject())
            if (ITransformation* beside = attached->GetTransformation()) {
                beside->SetRotation(faceOn);
                attached->SetIsTransformationDirty(share);
            }
    }
    const SB::ScreenBufferSizes& window = app.GetScreenViewportSize();
    float aspect = static_cast<float>(options.shotWidth) / static_cast<float>(std::max(options.shotHeight, 1));
    if (window.m_framebufferWidth > 0 && window.m_framebufferHeight > 0)
        aspect = std::min(aspect, static_cast<float>(window.m_framebufferWidth) /
                                      static_cast<float>(window.m_framebufferHeight));
    // A picture of one plane fills the frame as `render` draws it, as a
    // picture viewer shows it.
    const bool flat = project->GetProjectFile().GetSourceSize().z == 1;
    const FramedView view = FrameBoxAlong(placement->GetBox().min, placement->GetBox().max,
                                          placement->GetCorrectedTransform(), kRoomForward, kRoomUp, aspect,
                                          kShotFieldOfView, flat ? kFramedFill : kViewFill);
    app.SetCameraTransformation(view.eye, view.direction);
}

// Whether two placements are the same but for the rounding of taking one
// apart into scale, turn and shift.
bool NearlyEqual(const glm::mat4& a, const glm::mat4& b)
{
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            if (std::abs(a[column][row] - b[column][row]) > 1e-5f * (1.0f + std::abs(a[column][row])))
                return false;
    return true;
}

// Frames each main project that opens on the desktop, whether the command
// line, the library menu or a launch link opened it, once its file has
// opened (its data box is known); choosing the attached project to edit
// moves nothing. With a head set the wearer's own head places the eye.
//
// A joining view turns only the project it opened itself (SetOwn): the one
// it gave the session, whose turned placement it then shares, or the one it
// opened alone when no session answered. A project the session opened is
// framed as the session places it, once the session's placement has
// reached it, and keeps that placement should the session go away.
class DesktopFraming {
public:
    explicit DesktopFraming(const ViewOptions& options) : m_options(options), m_ownsEvery(!options.join) {}

    // The library name of the project this joining view opened itself.
    void SetOwn(const std::string& name) { m_own = name; }

    void Follow(vxApplication& app)
    {
        Core* core = app.GetCore();
        VoxelProject* project = core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
        const ITransformation* placement = project ? project->GetTransformation() : nullptr;
        const Box box = placement ? placement->GetBox() : Box{};
        MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
        const bool inSession = client && (client->GetState() == MultiplayerClient::kStateConnected ||
                                          client->GetState() == MultiplayerClient::kStatePaused);
        const bool own = m_ownsEvery || (!m_own.empty() && project && project->GetProjectName() == m_own);
        if (inSession && !own && placement) {
            // Framed once the session's placement has been taken (a session
            // that holds none leaves the project's own).
            const glm::mat4 shared =
                client->GetWorldState().Get<glm::mat4>(StateSync::GlobalBlock::ProjectTransformation);
            if (shared != glm::mat4(0.0f) && !NearlyEqual(shared, placement->GetTransform()))
                return;
        }
        if (box.min == box.max) {
            // Not open yet, or closed: the next project is framed whatever
            // address it has.
            m_framed = nullptr;
            return;
        }
        // The project stays framed: the room's intro flight, which the
        // application starts when its window is shown with a project open,
        // would fly the camera away from it.
        if (KeyFrameManager* keyFrames = core->GetKeyFrameManager(); keyFrames && keyFrames->GetPlayIntroSequence())
            keyFrames->SetPlayIntroSequence(false);
        const std::string name = project->GetProjectName();
        if (project == m_framed && name == m_framedName && box.min == m_framedBox.min && box.max == m_framedBox.max)
            return;
        m_framed = project;
        m_framedName = name;
        m_framedBox = box;
        if (!core->ShouldUseVirtualDisplay())
            FrameOpenedProject(app, m_options, own, own && inSession);
    }

private:
    const ViewOptions& m_options;
    // A view that joins no session opened every project itself.
    const bool m_ownsEvery;
    std::string m_own;
    // The project framed last (only compared, never used), with its name and
    // data box: a project opened later at the same address is told apart.
    const VoxelProject* m_framed = nullptr;
    std::string m_framedName;
    Box m_framedBox;
};

// Files every project of the folder in the projects library as opening it
// would, without opening it: a project the library holds keeps its entry,
// a new one is saved under its file's name (numbered when another file has
// that name). How many were filed.
int FillLibrary(vxApplication& app, const std::string& folder)
{
    std::error_code error;
    std::vector<fs::path> paths;
    for (const fs::directory_entry& item : fs::directory_iterator(SB::PathFromUtf8(folder), error))
        paths.push_back(item.path());
    std::sort(paths.begin(), paths.end());
    int filed = 0;
    for (const fs::path& path : paths) {
        const std::string file = ProjectFileOf(SB::PathToUtf8(path));
        if (file.empty() || !ProjectIO::IsAProjectFile(SB::PathFromUtf8(file)))
            continue;
        if (!app.FileInLibrary(file).empty())
            ++filed;
    }
    return filed;
}

// How long a joining view waits for the server's announcement, and then for
// its first snapshot, before it opens its project alone; how often it asks
// again for the announcement meanwhile (a datagram may be lost).
constexpr std::chrono::seconds kJoinWait(10);
constexpr std::chrono::milliseconds kAskAgain(500);

// Starts the multiplayer client and joins the server of --join as a user
// joins one the client has found: the server's announcement first (asked of
// that address alone, at most kJoinWait, before the first frame), then
// Connect with the server's name and access code as announced, which refuses
// a code other than the one given. A server that does not answer leaves the
// client unjoined (the view then opens its project alone). What went wrong,
// or empty.
std::string JoinSession(vxApplication& app, const ViewOptions& options)
{
    MultiplayerClient* client = app.GetCore()->GetMultiplayerClient();
    if (!client)
        return "this view has no multiplayer client";
    // The client's own lines (joining, discovery, a lost server) are said.
    EngineMessages::EchoLines("C: ", Results());
    if (!client->Init())
        return "the multiplayer client cannot start: UDP port " +
               std::to_string(ConfigManager::GetIntVariable("localUDP")) + " (setting localUDP) cannot be bound";
    if (options.joinPort != 0)
        client->SetServerUDPPort(options.joinPort);
    const std::string address = ip2str(options.joinAddress);
    std::fprintf(Results(), "Joining %s, UDP port %u\n", address.c_str(),
                 static_cast<unsigned>(client->GetServerUDPPort()));
    std::fflush(Results());

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto ask = start;
    while (Clock::now() - start < kJoinWait) {
        if (Clock::now() >= ask) {
            client->AskServer(options.joinAddress);
            ask = Clock::now() + kAskAgain;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Takes the announcements in (the client sends nothing unjoined).
        client->Update(0.0f);
        for (const ServerInfo& server : client->GetLocalServerList()) {
            if (server.address != options.joinAddress)
                continue;
            client->Connect(server, options.accessCode);
            if (client->GetState() == MultiplayerClient::kStateConnected)
                return std::string();
            return "the access code " +
                   (options.accessCode.empty() ? std::string("(none given)") : "\"" + options.accessCode + "\"") +
                   " does not match the one the session \"" + server.name + "\" at " + address +
                   " asks for; nothing was joined";
        }
    }
    std::fprintf(stderr, "lumivox: warning: the session at %s did not answer within %lld s; the project opens here "
                         "alone\n",
                 address.c_str(), static_cast<long long>(kJoinWait.count()));
    return std::string();
}

// Opens the projects at once, as a view alone does: the card manager opens
// them in a main-thread completion, run here, so that a project that does
// not open ends the command before the first frame. What went wrong, or
// empty.
std::string OpenNow(vxApplication& app, const ProjectFiles& files)
{
    const std::shared_ptr<ProjectOpening> opening = app.OpenProjects(files);
    TaskManager::GetInstance().ProcessMainThreadTasks();
    return opening->HasFailed() ? opening->GetStatus().GetMessage() : std::string();
}

struct SessionOpening {
    bool done = false;
    std::string problem;
};

// A joining view's way into its project, one step a frame, as a user opens a
// project once joined. The session's first snapshot decides: a session
// showing a project is followed (the view's project was filed in the
// library, so the same project opens from there; a project the library
// lacks ends the view), and a session showing none is given the view's
// project, which it then opens for every participant. A server that did not
// answer, or has sent no snapshot within kJoinWait, leaves the view alone
// with its project.
class SessionJoin {
public:
    SessionJoin(vxApplication& app, const ViewOptions& options, const ProjectFiles& files, DesktopFraming& framing)
        : m_app(app), m_options(options), m_files(files), m_framing(framing)
    {
    }

    // Whether the view has yet to learn what opens.
    bool Pending() const { return m_pending; }

    SessionOpening Step(std::chrono::steady_clock::duration waited)
    {
        MultiplayerClient* client = m_app.GetCore()->GetMultiplayerClient();
        SessionOpening step;
        if (client->GetState() != MultiplayerClient::kStateConnected) {
            // Not joined (JoinSession has said why).
            step.done = true;
            step.problem = OpenHere();
            return Finish(step);
        }
        // The server's first snapshot assigns this view's slot.
        if (client->GetState() == MultiplayerClient::kStateConnected && client->GetUserId() > 0) {
            step.done = true;
            const std::string shown =
                client->GetWorldState().Dynamic().GetSlotValue<std::string>(StateSync::DynamicState::OpenedProject);
            // A line feed names no project.
            if (!shown.empty() && shown != "\n") {
                const std::string own = m_app.FileInLibrary(m_files.main);
                if (shown == own) {
                    std::fprintf(Results(), "The session shows %s\n", shown.c_str());
                } else if (m_app.GetCore()->GetVolumeLibrary()->GetEntry(shown).path.empty()) {
                    step.problem = "the session shows the project \"" + shown + "\", not " + m_options.project +
                                   ", and this view's library does not hold it; nothing was opened";
                } else {
                    std::fprintf(Results(), "The session shows %s, not %s: the view follows the session\n",
                                 shown.c_str(), m_options.project.c_str());
                }
                std::fflush(Results());
                return Finish(step);
            }
            step.problem = OpenHere();
            return Finish(step);
        }
        if (waited < kJoinWait)
            return step;
        std::fprintf(stderr, "lumivox: warning: the session at %s sent nothing within %lld s; the project opens "
                             "here alone\n",
                     ip2str(m_options.joinAddress).c_str(), static_cast<long long>(kJoinWait.count()));
        step.done = true;
        step.problem = OpenHere();
        return Finish(step);
    }

private:
    // Opens the view's own project, which this view then frames face on.
    std::string OpenHere()
    {
        m_framing.SetOwn(m_app.FileInLibrary(m_files.main));
        return OpenNow(m_app, m_files);
    }

    SessionOpening Finish(const SessionOpening& step)
    {
        m_pending = !step.done;
        return step;
    }

    vxApplication& m_app;
    const ViewOptions& m_options;
    const ProjectFiles& m_files;
    DesktopFraming& m_framing;
    bool m_pending = true;
};

// The host's side of the room's progress bar: what it shows goes to the
// results, the percentages as whole numbers.
class ProgressBarLines : public CSharpCallback {
public:
    void PerformVoidCallback() override { Say("progress closed"); }
    void PerformVoidCallbackStringArg(const std::string& text) override { Say("progress: " + text); }
    void PerformVoidCallbackFloatArg(float percent) override
    {
        Say("progress " + std::to_string(static_cast<int>(percent)) + "%");
    }

private:
    static void Say(const std::string& line)
    {
        std::fprintf(Results(), "%s\n", line.c_str());
        std::fflush(Results());
    }
};

} // namespace

int View(const ViewOptions& options)
{
    const bool fromLibrary = !options.library.empty();
    if (fromLibrary && !fs::is_directory(SB::PathFromUtf8(options.library)))
        return FailShowingEngineErrors("library folder not found: " + options.library);
    // The project files are checked once, here, before any window.
    ProjectFiles files;
    if (!fromLibrary)
        if (const SB::Status status = ProjectOpener::Check(ProjectFiles{options.project, options.attached}, files);
            !status)
            return FailShowingEngineErrors(status.GetMessage());
    ScriptedInput script;
    if (!options.input.empty())
        if (const SB::Status read = script.Read(options.input); !read)
            return FailShowingEngineErrors(read.GetMessage());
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
    // Made before the application, which keeps pointers to it to its end.
    ProgressBarLines progressBar;
    ExecutionDriver driver;
    if (driver.Initialize(false) != 0 || !driver.GetApp()->GetHasGlfw())
        return FailShowingEngineErrors(std::string("no window could be opened on display ") + display);
    vxApplication& app = *driver.GetApp();
    if (AudioScene* audio = app.GetCore()->GetAudioScene(); audio && !audio->GetDeviceSelector()->HasDevice())
        SayNoAudioDevice("the view");
    if (fromLibrary) {
        const int filed = FillLibrary(app, options.library);
        std::fprintf(Results(), "Library: %d project%s in %s\n", filed, filed == 1 ? "" : "s", options.library.c_str());
    } else if (options.join) {
        // Joining, the project opens through the session (below), from the
        // library like every session project.
        app.FileInLibrary(files.main);
        if (files.HasAttached())
            app.FileInLibrary(files.attached);
    } else if (const std::string problem = OpenNow(app, files); !problem.empty()) {
        return FailShowingEngineErrors(problem);
    }
    // This host shows the room's progress bar on its results.
    RoomManager* room = app.GetCore()->GetRoom();
    room->SetProgressBarCallback(&progressBar);
    room->SetUpdateProgressBarCallback(&progressBar);
    room->SetCloseProgressBarCallback(&progressBar);
    DesktopFraming framing(options);
    framing.Follow(app);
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
    // The boxes a user would be shown (a private-server launch's "Invalid
    // Access Code", for one) are said on the output: the caption, then the
    // text. Questions and assertions keep their headless answers, unsaid.
    SB::SetMessageBoxHandler([](const SB::MessageBoxRequest& request) {
        if ((request.style & SB::MB_STYLE_BUTTONS_MASK) == SB::MB_STYLE_OK) {
            std::fprintf(Results(), "%s\n  %s\n", request.caption.c_str(), request.text.c_str());
            std::fflush(Results());
        }
        return SB::HeadlessMessageBoxAnswer(request.style);
    });
    const CorePrivateServerJoin* join = app.GetCore()->GetPrivateServerJoin();
    int joinsSaid = 0;
    if (options.join)
        if (const std::string problem = JoinSession(app, options); !problem.empty())
            return FailShowingEngineErrors(problem);

    // With a picture to take, the frames run until the view has loaded (at
    // most the frame count, and once the script has ended at most kShotWait);
    // otherwise until the window closes or the count.
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto scriptEnd = start;
    bool scriptRunning = true;
    int frames = 0;
    // A narration (a tutorial among them) may close the project it found
    // open: the project opened when it was there once.
    bool projectShown = false;
    ScriptHost host(app, options);
    // The scripted pictures show what their frame draws.
    script.SetShotsInFrame(true);
    app.SetCapturePassHook([&script, &app, &host] { script.PlayInFrame(app, host); });
    app.SetFrameDrawnHook([&script, &app, &host] { script.PlayAfterFrame(app, host); });
    // The hooks leave before the host they reach.
    struct CapturePassHookReset {
        vxApplication& app;
        ~CapturePassHookReset()
        {
            app.SetCapturePassHook(nullptr);
            app.SetFrameDrawnHook(nullptr);
        }
    } hookReset{app};
    SessionJoin session(app, options, files, framing);
    const bool sessionOpening = options.join && !fromLibrary;
    while (!driver.IsGoingToExit() && (options.frames <= 0 || frames < options.frames)) {
        if (sessionOpening && session.Pending()) {
            const SessionOpening step = session.Step(Clock::now() - start);
            if (!step.problem.empty())
                return FailShowingEngineErrors(step.problem);
        }
        script.PlayBefore(frames, app, host);
        driver.Update();
        framing.Follow(app);
        ++frames;
        projectShown = projectShown || (app.GetCore() && app.GetCore()->GetProject());
        if (join && join->GetJoinCount() > joinsSaid && join->GetJoinedServer()) {
            joinsSaid = join->GetJoinCount();
            std::fprintf(Results(), "Joining server %s at %s\n", join->GetJoinedServer()->name.c_str(),
                         ip2str(join->GetJoinedServer()->address).c_str());
            std::fflush(Results());
        }
        // Scripted input runs to its end before the view may stop.
        if (options.screenshot.empty() || !script.Finished())
            continue;
        if (scriptRunning) {
            scriptRunning = false;
            scriptEnd = Clock::now();
        }
        if (ScriptedInput::ViewLoaded(app))
            break;
        if (Clock::now() - scriptEnd >= kShotWait) {
            std::fprintf(stderr,
                         "lumivox: warning: the view is incomplete after %lld s (%d frames); the picture shows "
                         "what had arrived\n",
                         static_cast<long long>(kShotWait.count()), frames);
            break;
        }
    }
    if (fromLibrary) {
        ScriptedInput::ReportState(app, host);
    } else if (!projectShown && (!app.GetCore() || !app.GetCore()->GetProject())) {
        if (sessionOpening)
            return FailShowingEngineErrors("the session at " + ip2str(options.joinAddress) +
                                           " had not opened a project here after " + std::to_string(frames) +
                                           (frames == 1 ? " frame" : " frames"));
        return FailShowingEngineErrors(options.project + " could not be opened");
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!options.screenshot.empty()) {
        // Taken at the capture pass of one more frame, so that it shows what
        // a frame draws; without a frame to draw, as things stand.
        const glm::ivec2 size(options.shotWidth, options.shotHeight);
        std::optional<std::string> taken;
        app.SetCapturePassHook([&app, &taken, &size, &options] {
            if (!taken)
                taken = Shoot(app, size, options.screenshot);
        });
        if (!driver.IsGoingToExit())
            driver.Update();
        app.SetCapturePassHook(nullptr);
        const std::string problem = taken ? *taken : Shoot(app, size, options.screenshot);
        if (!problem.empty())
            return FailShowingEngineErrors(problem);
        std::fprintf(Results(), "Shot %s (%dx%d%s) to %s\n",
                     fromLibrary ? options.library.c_str() : options.project.c_str(), options.shotWidth,
                     options.shotHeight, ScriptedInput::ViewLoaded(app) ? "" : ", incomplete", options.screenshot.c_str());
    }
    std::fprintf(Results(), "Viewed %s for %d %s in %.1f s\n", fromLibrary ? options.library.c_str() : options.project.c_str(),
                 frames, frames == 1 ? "frame" : "frames", seconds);
    return EXIT_OK;
}

} // namespace LumivoxCli
