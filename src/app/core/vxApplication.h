// vxApplication: the application object the execution driver holds and
// drives. It mounts the data archive and reads the build information before
// the window exists (SetupFileSystem), builds Core and what it keeps beside
// it once the GL context exists (Init), advances everything once per frame
// (Update), draws the frame through the head-set back end (DrawAll), renders
// pictures off-screen for capture (OffScreenRender, GrabScreen), opens
// projects by path, and turns the window's input into events on the event
// manager. Free releases everything Init made; a second Free only logs.
//
// The off-screen operations are virtual so that the capture code can reach
// the application through them; nothing else is.
//
// Ownership: the driver holds one by value. It is not copyable: Reset frees
// it and returns it to its constructed state in place. It owns Core, the
// camera controller and the render queue; Core's objects are reached
// through Core.
//
// Thread safety: the application thread (the thread with the GL context),
// except Free, which the crash handler may run on a crashing thread.
#pragma once

#include "app/core/AppToolchain.h"
#include "app/core/Core.h"
#include "app/desktop/DesktopProjectController.h"

#include "render/FBO.h"
#include "render/PostProcessor.h"
#include "foundation/AboutJSONParser.h"
#include "foundation/BasicEvents.h"
#include "foundation/CameraFreeFlightController.h"
#include "foundation/Raster.h"
#include "foundation/ScreenBufferSizes.h"
#include "multiplayer/ServerInfo.h"
#include "online/UsageReporter.h"
#include "online/VersionChecker.h"
#include "projects/ProjectOpener.h"

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace SB {
class Camera;
class RenderQueue;
class TextConsole;
}
class ProfilerWindow;

class vxApplication {
public:
    // The view direction and world translation the camera returns to.
    static constexpr float kDefaultTranslationY = -1.5f;
    static constexpr float kDefaultTranslationZ = 1.5f;
    // The hot key that opens the profiler window.
    static constexpr int kProfilerHotKey = 100;
    // Input key codes the application acts on itself.
    static constexpr int kKeyO = 14, kKeyV = 25, kKeyN = 27, kKeyBackspace = 29, kKeyEscape = 38;
    static constexpr int kKeyF6 = 49, kKeyF7 = 50, kKeyF8 = 51, kKeyF9 = 52;

    vxApplication();
    // Frees what is left.
    virtual ~vxApplication();
    vxApplication(const vxApplication&) = delete;
    vxApplication& operator=(const vxApplication&) = delete;

    // --- Off-screen pictures ---
    // The scene once, into the capture framebuffer resized to `size`, with
    // the vertical field of view `fieldOfView` (degrees). RGB8 (rows padded to
    // 4 bytes) or, withAlpha, RGBA8; bottom row first. Empty without Core.
    virtual Raster OffScreenRender(glm::ivec2 size, bool withAlpha, float fieldOfView);
    // A step of readying the capture framebuffer for pictures of `size`, for
    // a frame each (step 0 starts over): a framebuffer of that size is made
    // beside the one in use, a part a step (its colour storage, its depth
    // storage, the attaching; under the software renderer each storage of a
    // photo's size takes most of a head set's frame), and then takes its
    // place; with "useMSAA" the multisampled twin likewise; then, unless the
    // pass has drawn into a target of its kind (of any size: the set-up
    // does not depend on it), a step renders the scene into it once without
    // reading it back (the renderer's first use of a target of its kind
    // sets up, i.e. compiles, what the pass draws with). True once ready (or
    // at once without Core).
    bool PrepareCaptureTarget(glm::ivec2 size, int step);
    // The size of the capture framebuffer (0 x 0 before it is made).
    glm::ivec2 GetCaptureTargetSize() const;
    // The size the capture pass is first drawn at when a head set comes into
    // use: small, since only the renderer's set-up is wanted of it.
    static constexpr glm::ivec2 kCaptureSetUpSize{64, 36};
    // The capture pass has drawn into a target of the current kind (plain or,
    // with "useMSAA", multisampled).
    bool IsCapturePassSetUp() const;
    // A head set is in use and the frames still ready the renderer and the
    // tools for it (see DrawAll): a frame drawn now may do more than show.
    bool IsReadyingForHeadSet() const
    {
        return m_core && m_core->ShouldUseVirtualDisplay() && m_headSetReadying < kHeadSetReadied;
    }
    // A stereo 360-degree picture: one equirectangular picture per eye, eye 0
    // in the lower half, each made from six cube-face renders of
    // OffScreenRender. Faces of a quarter of size.x, the picture square of
    // size.x (rounded down to a multiple of 4); for "videoCaptureMode"
    // "Stereo for Phone" faces of half of size.x and half a turn per eye.
    // RGB8, bottom row first; empty when a face would be smaller than a
    // pixel. Leaves the camera at (0, 1, 2) looking along +y. The flag is
    // not read.
    virtual Raster OffScreenRenderStereoVR(glm::ivec2 size, bool unused);
    // Level 0 of the texture bound to unit 0's 2-D target; an empty raster
    // (logged) when its size is not `size`.
    virtual Raster GrabScreen(glm::ivec2 size, bool withAlpha);
    // The above, as the capture manager's capture passes take them.
    CaptureManager::CaptureRenderers CaptureRenderers();

    // The room seen from (0, 0, 1.5) along the six axes, written to the
    // working folder as 512 x 512 uncompressed TGA files "xp.tga", "xn.tga",
    // "yp.tga", "yn.tga", "zp.tga" and "zn.tga"; a file that cannot be
    // written is logged.
    void GenerateCubeMap();

    // --- Start-up and shut-down ---
    // Mounts "data.sb" (../data.sb, data.sb, the program folder; a missing
    // archive raises an assertion and start-up goes on without one), reads
    // "buildInfo.txt", loads the settings and sets the resource folders.
    void SetupFileSystem();
    void SetDPI(int horizontal, int vertical) { m_dpi = glm::ivec2(horizontal, vertical); }
    glm::ivec2 GetDPI() const { return m_dpi; }
    void SetHasGlfw(bool hasWindow) { m_hasWindow = hasWindow; }
    bool GetHasGlfw() const { return m_hasWindow; }
    // Null without a registered tool-chain factory (AppToolchain.h).
    const std::shared_ptr<IAppToolchain>& GetToolchain() const { return m_toolchain; }
    // Builds Core (reduced without a window) and, with a window, what the
    // frame needs beside it. Needs the GL context with a window. Returns 0.
    int Init();
    void InjectHWND(void* hwnd);
    void* GetHWND() const { return m_hwnd; }
    // Null before Init and after Free.
    Core* GetCore() const { return m_core.get(); }
    std::string GetBuildNumber() const { return m_buildNumber; }
    // Made by Init; null before.
    UsageReporter* GetUsageReporter() const { return m_usageReporter.get(); }
    VersionChecker* GetVersionChecker() const { return m_versionChecker.get(); }
    std::string GetGitDescribe() const { return m_gitDescribe; }
    SB::CameraFreeFlightController* GetCameraController() const { return m_cameraController.get(); }
    // The mouse control of the current project; null before Init, without a
    // window and after Free.
    DesktopProjectController* GetDesktopProjectController() const { return m_desktopController.get(); }
    // The bitmap-font overlay; null before Init, without a window and after
    // Free.
    SB::TextConsole* GetTextConsole() const { return m_textConsole.get(); }
    // The linked libraries' notices; null before Init and after Free.
    AboutJSONParser* GetAboutJSONParser() const { return m_aboutInfo.get(); }
    int GetSwapInterval() const { return 1; }
    // Releases what Init made; logs a warning when there is no Core.
    void Free();
    // Free, then every member as construction left it.
    void Reset();
    // Runs the first-use tour (app/core/Tutorial.h) from its first step; Init
    // loaded its steps.
    void StartTutorial();

    // The build number Core keeps for what buildInfo.txt says: 0 for
    // "local" or nothing, else the number.
    static int BuildNumberOf(const std::string& word);
    // The intro flight through the room's camera nodes, as key frames.
    void AddRoomIntroKeyFrames();
    // The capture framebuffers' size for the setting "videoCaptureResolution".
    static glm::ivec2 CaptureSizeFor(int resolution) { return glm::ivec2(resolution * 16 / 9, resolution); }

    // --- Frame ---
    void Update(float dt);
    // Shows or hides the room and tells the session and the menus.
    void ToggleVisibleRoom();
    // Also the studio camera's capture size.
    void SetScreenViewportSize(const SB::ScreenBufferSizes& sizes);
    const SB::ScreenBufferSizes& GetScreenViewportSize() const { return m_screenViewportSizes; }
    void SetVRViewportSize(const SB::ScreenBufferSizes& sizes) { SetMenuViewport(sizes); }
    const SB::ScreenBufferSizes& GetVRViewportSize() const { return m_vrViewportSizes; }
    void DrawAll();
    bool GetInputReset() const { return m_inputReset; }
    void SetInputReset(bool reset) { m_inputReset = reset; }
    // Told the name of each step of Update as the step starts, for a host's
    // or a test's record of the frame; none by default.
    void SetFrameStepObserver(std::function<void(const char* step)> observer)
    {
        m_frameStepObserver = std::move(observer);
    }
    // Called once a frame by DrawAll at the capture pass: the frame's update
    // has committed everything the frame draws and the eyes are still to
    // come, so an off-screen picture taken there shows what the frame shows
    // (a host's scripted pictures); none by default.
    void SetCapturePassHook(std::function<void()> hook) { m_capturePassHook = std::move(hook); }
    // Called once a frame at the end of DrawAll: the eyes and the window's
    // own panel are drawn and the buffers are still to be swapped, so the
    // window's back buffer holds what the frame shows (a host's scripted
    // window pictures); none by default.
    void SetFrameDrawnHook(std::function<void()> hook) { m_frameDrawnHook = std::move(hook); }
    // A receiver that takes the head set's controller events in place of the
    // tool chain (a host's own, a test's recorder).
    void SetVREventReceiver(std::shared_ptr<VREventReceiver> receiver) { m_vrEventReceiver = std::move(receiver); }

    // --- Input ---
    void OnKeyPressed(const SB::BasicEvents::OnKeyEvent& event);
    void OnCharEvent(const SB::BasicEvents::OnCharEvent& event);
    void OnScrollEvent(const SB::BasicEvents::OnScrollEvent& event);
    void OnJoystickMove(const SB::BasicEvents::OnJoystickMoveEvent& event);
    void OnMousePressed(const SB::BasicEvents::OnMouseButtonEvent& event);
    void OnMouseMove(const SB::BasicEvents::OnMouseMoveEvent& event);
    // 100 opens (or reopens) the profiler window;
    // other ids are ignored.
    void OnHotKey(int id);
    int GetLastHotKey() const { return m_lastHotKey; }
    // The profiler window of a run with a window system (null otherwise):
    // Init registers it with the Profiler, Update polls it, Free closes it.
    ProfilerWindow* GetProfilerWindow() const { return m_profilerWindow.get(); }
    void OnIconifyEvent(bool iconified) { m_iconified = iconified; }
    bool GetIconified() const { return m_iconified; }
    // The window is about to be shown.
    void OnShow();
    // The desktop cursor in height-normalised coordinates.
    glm::vec2 GetCursorPosition() const { return m_cursorPosition; }
    // The cursor position for a window point, from the window size.
    static glm::vec2 NormalisedCursor(float x, float y, float windowWidth, float windowHeight)
    {
        return glm::vec2((2.0f * x - windowWidth) / windowHeight, 1.0f - 2.0f * y / windowHeight);
    }

    // --- Opening ---
    // Hands a card naming the projects to the card manager, which opens them
    // in a main-thread completion. False, with the library untouched, when
    // a path is not a project file.
    bool OpenProjectByPath(const std::string& path, const std::string& attachedPath = "", bool localOnly = false);
    // OpenProjectByPath saying how the opening went: failed at once when a
    // file does not check (ProjectOpener::Check: missing, not a project,
    // unreadable; library and card manager untouched), else pending until
    // the card manager's main-thread completion has opened the projects or
    // says which did not open. Files already checked are not checked again.
    std::shared_ptr<ProjectOpening> OpenProjects(const ProjectFiles& files, bool localOnly = false);
    // Files the project at `path` in the volume library as opening it would
    // (the same file keeps its entry), without opening it, so that a session
    // naming it opens it from there. Its library name.
    std::string FileInLibrary(const std::string& path);
    void CloseOpenedProject();
    // Until the menus exist these close the projects as they would and log.
    void OpenProjectList();
    void OpenHelpMenu();
    // The session servers on the local network: readies the client,
    // broadcasts a discovery and collects the answers of the next 300 ms
    // (the calling thread waits). Empty when the client cannot start.
    std::vector<ServerInfo> DiscoverLocalServers();

    // --- Camera placement ---
    void ResetCameraTransformation();
    void SetCameraTransformation(const glm::vec3& position, const glm::vec3& direction);
    void SetCameraTransformation(const glm::vec3& position, const glm::quat& rotation);
    // The rotation about z of a direction; 0 without a horizontal component.
    static float HeadingOf(const glm::vec3& direction);

private:
    void NonGUIDraw(int depthTexture, bool multisampled, bool offScreen, bool viewCapture, float fieldOfView);
    // The capture framebuffer (and, with "useMSAA", its multisampled twin)
    // made `size`.
    void SizeCaptureTargets(const glm::ivec2& size, bool msaa);
    // The next part of `next` at `size` (PrepareCaptureTarget); once whole,
    // or failed (then `current` is resized at once), `current` is of `size`.
    void SizeCaptureTargetInParts(SB::FBO& current, SB::FBO& next, const glm::ivec2& size, bool multisample);
    // The scene once into the capture framebuffer of `size`, left unbound.
    void RenderCaptureTarget(const glm::ivec2& size, float fieldOfView);
    // Before the eyes: the menu machine renders its GUI trees into the
    // surfaces of the menu displays.
    void PreDrawGUI();
    // The displays into the scene: the top state's (topState) and the
    // mirrored one (gui).
    void DrawGUI(bool topState, bool gui);
    // The VR viewport sizes, handed to the menu machine as well.
    void SetMenuViewport(const SB::ScreenBufferSizes& sizes);
    void SetFOV(float left, float right, float up, float down);
    void DrawMonitorOnly();
    void PushWelcomeLines(bool demoMode);
    // The frame's share of a session or a narration: the projects the world
    // state names opened (or placeholders for those the library lacks), the
    // placements of the projects and their mesh sets sent or taken, the
    // other users' labels and the room's user list, and the turn toward a
    // new presenter view.
    void FollowWorldStateProjects(bool playing);
    void ExchangeProjectTransforms();
    void ShowOtherUsers();
    // Each other user of the session at the user's head: the user's avatar
    // when its model is loaded, else the placeholder figure; eyes closed for
    // a user the world state marks inactive.
    void DrawOtherUsers(const SB::Camera& camera);
    // The studio camera's model and, when it asks, the presenter's avatar.
    void DrawDrone(const SB::Camera& camera);
    // The podium and its two props, each only where it is on show.
    void DrawPodium(const SB::Camera& camera);
    // The presenter's viewpoint in the world state as a view matrix.
    static glm::mat4 PresenterViewOf(const StateSync::WorldState& shared);
    void AlignWithPresenterView(const glm::mat4& view);
    void SendRoomRefresh();
    void Step(const char* name) const;

    SB::FBO m_multisampledFBO;
    SB::FBO m_captureFBO;
    // The capture framebuffers of the size being readied, made a part a
    // frame before they take the place of the two above; the next part.
    SB::FBO m_nextMultisampledFBO;
    SB::FBO m_nextCaptureFBO;
    int m_nextCapturePart = 0;
    // The capture pass has drawn into a plain, a multisampled target.
    bool m_captureDrawnPlain = false;
    bool m_captureDrawnMultisampled = false;
    // The set-ups asked for since a head set came into use: 1 the capture
    // pass's, 2 the hands' and menus' views' and the layouts' too, then the
    // tool chain's (IAppToolchain::PrepareForHeadSet), 3 past that until the
    // last layout is drawn, 4 the hands' views once more until they are
    // drawn, then kHeadSetReadied.
    static constexpr int kHeadSetReadied = 5;
    int m_headSetReadying = 0;
    SB::FBO m_postProcessFBO;
    void* m_hwnd = nullptr;
    std::unique_ptr<SB::CameraFreeFlightController> m_cameraController;
    std::unique_ptr<DesktopProjectController> m_desktopController;
    std::unique_ptr<SB::TextConsole> m_textConsole;
    bool m_inputReset = false;
    glm::vec2 m_cursorPosition{0.0f};
    SB::ScreenBufferSizes m_vrViewportSizes;
    SB::ScreenBufferSizes m_screenViewportSizes;
    glm::ivec2 m_dpi{0};
    VRSelector* m_vrSelector = nullptr;
    std::shared_ptr<VREventReceiver> m_vrEventReceiver;
    std::unique_ptr<SB::RenderQueue> m_renderQueue;
    std::unique_ptr<Core> m_core;
    // Made by the registered factory (AppToolchain.h); null without one.
    std::shared_ptr<IAppToolchain> m_toolchain;
    std::unique_ptr<UsageReporter> m_usageReporter;
    std::unique_ptr<VersionChecker> m_versionChecker;
    std::unique_ptr<AboutJSONParser> m_aboutInfo;
    bool m_iconified = false;
    bool m_hasWindow = false;
    std::string m_buildNumber;
    std::string m_gitDescribe;
    int m_lastClientState = 1;
    int m_lastUserId = -1;
    std::optional<int> m_lastSkyboxId;
    glm::mat4 m_lastPresenterView{1.0f};
    int m_lastTrackingSpace = 1;
    int m_lastHotKey = 0;
    std::unique_ptr<PostProcessor> m_postProcessor;
    std::shared_ptr<ProfilerWindow> m_profilerWindow;
    std::function<void(const char*)> m_frameStepObserver;
    std::function<void()> m_capturePassHook;
    std::function<void()> m_frameDrawnHook;
};
