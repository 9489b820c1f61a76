// Core: the application core, owner of every application-wide object of a
// run and of the two project slots (the main project and an attached second
// project shown with it), with three plain values others read (the window
// handle, the build number, the GL query for free video memory).
//
// Two modes. The full mode (a window and a GL context) builds every object
// whose class exists, in a fixed order: the projects library, the narration
// library, the Python script library and the card manager, then the import
// of the older release's cards into it; the event manager, the glow
// renderer, the input manager, the material factory, the object scene, the
// menu display and the remote menu display (each with its handle in the
// object scene), the tablet, the menu machine, the room, the VR world
// transform, the label textures, the voice commands, the view camera, the
// key frames, the VR selector, the desktop mouse laser, the narration
// player, the presentation manager, the multiplayer client, the
// launch-command handler, the drawing manager and the HUD. The reduced mode
// (no window) builds the data libraries and the card manager only (no card
// import); every other getter then answers null. Both modes end with the
// mask statistics calculator, which needs no GL. Many of these objects are still the least
// implementations their subsystems will replace. Later objects take their
// place in both orders (construction and destruction).
//
// The volume renderer reaches the core through IVolumeRenderCore, the
// projects through IProjectCore, the card manager through
// ICardManagerHost, the key-frame tracks through IKeyFrameTrackHost. Its
// own calls to the neighbours go through the virtual getters, so a core
// derived for tests may hand out other objects. Those getters answer the
// application's own classes (a derived core hands out subclasses of them),
// except the voice commands, which everyone, the application included,
// drives through their interface.
//
// Ownership: one per application, made by vxApplication::Init and destroyed
// by vxApplication::Free. Core owns every object its getters return and the
// projects in its slots: SetProject ends both projects before it stores the
// new one, SetAttachedProject ends the attached one, CloseProjects ends both.
// The destructor ends the projects first, while everything they reach still
// exists, and the event manager last.
//
// Thread safety: application thread only, except the probe (see
// VideoMemoryProbe). No lock is taken.
#pragma once

// The base interfaces, the members held by value and the classes whose
// pointers the overrides return covariantly must be complete here; the rest
// is declared only, so that a unit including the core pays for the headers
// it uses itself.
#include "app/core/InputManager.h"
#include "narration/NarrationPlayer.h"
#include "app/menus/MenuStateMachine.h"
#include "app/vrscene/AvatarManager.h"
#include "app/vrscene/DrawingManager.h"
#include "app/vrscene/DroneCamera.h"
#include "app/vrscene/ImageArc.h"
#include "app/vrscene/Podium.h"
#include "app/vrscene/ImageRender.h"
#include "app/vrscene/Tablet.h"
#include "app/vrscene/Wristwatch.h"
#include "narration/AudioRecorder.h"
#include "narration/AudioScene.h"
#include "narration/AudioSceneHost.h"
#include "narration/Preview.h"
#include "narration/PreviewHost.h"
#include "narration/SlidePreview.h"
#include "narration/Teleprompter.h"
#include "narration/TeleprompterHost.h"

#include "libraries/CardManager.h"
#include "libraries/NarrationLibrary.h"
#include "libraries/PresentationLibrary.h"
#include "libraries/SupplementalLibrary.h"
#include "libraries/PythonScriptLibrary.h"
#include "libraries/TeleprompterScriptLibrary.h"
#include "libraries/VolumeLibrary.h"

#include "multiplayer/MultiplayerClient.h"
#include "multiplayer/MultiplayerServer.h"

#include "projects/ProjectHost.h"
#include "projects/VoxelProject.h"

#include "narration/CaptureManager.h"
#include "narration/KeyFrameManager.h"
#include "narration/KeyFrameTrackHost.h"
#include "narration/CaptureManagerHost.h"
#include "narration/NarrationPlayerHost.h"
#include "narration/PresentationManagerHost.h"
#include "narration/SupplementalFileManager.h"
#include "narration/SupplementalFileManagerHost.h"

#include "volumerender/VideoMemoryProbe.h"
#include "volumerender/VolumeRenderHost.h"

#include "foundation/Camera.h"

#include <glm/vec2.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class CorePrivateServerJoin;
class DDEHandler;
class ServerSecretaryRelay;
class SpecivaultRelay;
class PresentationsDataSupplier;
class ViewDataSupplier;
class ConfettiManager;
class GeometryRenderer;
class HUD;
class LabelTextureFactory;
class MaskStatsCalculator;
class MaterialFactory;
class MonitorLaser;
class ObjectScene;
class PresentationManager;
class RoomManager;
class ScreenSaver;
class UserGeometrySync;
class VirtualDisplay;
class VRSelector;

namespace SB {
class EventManager;
class FBO;
class IMaterialFactory;
class VRWorldTransform;
}

namespace VoiceCmd {
class VoiceCommandManager;
}

class Core : public IVolumeRenderCore,
             public IProjectCore,
             public ICardManagerHost,
             public IKeyFrameTrackHost,
             public ICaptureManagerHost,
             public INarrationPlayerHost,
             public IAvatarSession,
             public IAudioSceneHost,
             public IPresentationManagerHost,
             public ISupplementalFileManagerHost,
             public IPreviewHost,
             public ITeleprompterHost {
public:
    // Where the driver has no memory query (software renderers keep textures
    // in system memory), the volume textures may take this share of the
    // system memory available at start-up; kDefaultVideoMemoryShare when the
    // settings do not hold it.
    static constexpr const char* kVideoMemoryShareSetting = "softwareVideoMemoryShare";
    static constexpr float kDefaultVideoMemoryShare = 0.5f;
    // The density a core is built with when the host names none.
    static constexpr int kDefaultDPI = 72;

    // The reduced mode: the projects library and the card manager.
    Core();
    // The full mode when `full`, else the reduced one. `dpi` (horizontal,
    // vertical) is the menu displays'. Needs no GL context: the objects'
    // GL parts are made by InitGraphics.
    explicit Core(const glm::ivec2& dpi, bool full = true);
    ~Core() override;
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // The steps of the full mode that need the GL context and the resource
    // folders: the font styles, the glow renderer's shaders, the material
    // list and the label textures' render target (128 x 128). Once, on the
    // GL thread; nothing in the reduced mode.
    void InitGraphics();

    bool IsFullMode() const { return m_full; }
    // InitGraphics has run: the GL context exists and textures can be made.
    bool IsGraphicsReady() const { return m_hudReady; }

    // Sets the probe's injected total to the setting's share of
    // `availableBytes`; a share outside [0, 1] is clamped.
    void ApplyVideoMemorySetting(uint64_t availableBytes);

    // --- Project slots ---------------------------------------------------------
    // The main project, of any kind.
    BaseProject* GetProject() const override { return m_project.get(); }
    // Ends the main and then the attached project, and stores `project`
    // (null: both slots empty).
    void SetProject(std::unique_ptr<BaseProject> project) override;
    // Ends the attached project and stores `project`; the main slot is left.
    void SetAttachedProject(std::unique_ptr<VoxelProject> project) override;
    // Ends the main and then the attached project; a second call does nothing.
    void CloseProjects() override;
    // The attached project when there is one and it is current, else the main
    // project as a voxel project (null when it is of another kind or none).
    VoxelProject* GetCurrentProject() override;
    // The attached project when there is one and it is not current, else the
    // main project as a voxel project, or null.
    VoxelProject* GetPreviousProject();
    // True when the current project is not the attached one and the attached
    // project exists with its bound flag set.
    bool HasBoundProject();
    // The attached project bound, not current, moving as a whole; the main
    // project current, moving as a whole.
    void ResetProjectSelection() const;
    // The main project becomes the edited one: the attached project neither
    // current nor bound and moving as a whole; the main project current, its
    // histogram and colocalisation asked for, its box fading and the
    // attached one's not. False, doing nothing, unless both a main volume
    // project and an attached project are open.
    bool SelectMainProject() const;
    // The attached project becomes the edited one: current, unbound, its
    // analyses asked for and its box fading; the main project not current,
    // moving as a whole, its box not fading. False as above.
    bool SelectAttachedProject() const;

    // --- Plain values ------------------------------------------------------------
    void* GetHWND() const { return m_hwnd; }
    void InjectHWND(void* hwnd) { m_hwnd = hwnd; }
    int GetBuildNumber() const override { return m_buildNumber; }
    void SetBuildNumber(int buildNumber) { m_buildNumber = buildNumber; }
    // The glGetIntegerv name the octree driver asks free video memory with.
    int GetVRamSizeGLint() const { return m_vramSizeGLint; }
    void SetVRamSizeGLint(int name) { m_vramSizeGLint = name; }

    // --- Application-wide objects (null in the reduced mode) ---------------------
    SB::IMaterialFactory* GetMaterialFactory() const;
    SB::Camera* GetCamera() const override { return m_camera.get(); }
    VRSelector* GetVRSelector() const { return m_vrSelector.get(); }
    // Puts another selector in place of the core's own (a host's or a
    // test's); objects holding the old one must be told by the caller.
    void ReplaceVRSelector(std::unique_ptr<VRSelector> selector);
    MonitorLaser* GetMonitorLaser() const { return m_monitorLaser.get(); }
    DDEHandler* GetDDEHandler() const { return m_ddeHandler.get(); }
    // The room-service client, and the join object of private-server
    // launches that the launch-command handler drives; null in the reduced
    // mode.
    ServerSecretaryRelay* GetServerSecretaryRelay() const { return m_serverSecretaryRelay.get(); }
    SpecivaultRelay* GetSpecivaultRelay() const { return m_specivaultRelay.get(); }
    PresentationsDataSupplier* GetPresentationsDataSupplier() const { return m_presentationsDataSupplier.get(); }
    ViewDataSupplier* GetViewDataSupplier() const { return m_viewDataSupplier.get(); }
    CorePrivateServerJoin* GetPrivateServerJoin() const { return m_privateServerJoin.get(); }
    // Its GL parts need InitGraphics.
    HUD* GetHUD() const { return m_hud.get(); }
    ScreenSaver* GetScreenSaver() const { return m_screenSaver.get(); }
    // Never null.
    CardManager* GetCardManager() const override { return m_cardManager.get(); }
    // The user's Python scripts, reloaded at construction, in both modes;
    // never null.
    PythonScriptLibrary* GetPythonScriptLibrary() const { return m_pythonScriptLibrary.get(); }
    // The teleprompter's scripts, reloaded at construction, in both modes;
    // never null.
    TeleprompterScriptLibrary* GetTeleprompterScriptLibrary() const override
    {
        return m_teleprompterScriptLibrary.get();
    }
    // The scrolling script panel of the room; initialised by InitGraphics.
    Teleprompter* GetTeleprompter() const { return m_teleprompter.get(); }
    // The mask statistics calculator, made last, in both modes; never null.
    MaskStatsCalculator* GetMaskStatsCalculator() const { return m_maskStatsCalculator.get(); }

    // --- IVolumeRenderCore ------------------------------------------------------
    VideoMemoryProbe* GetVideoMemoryProbe() override { return &m_videoMemoryProbe; }
    SB::VRWorldTransform* GetVRWorldTransform() override { return m_vrWorldTransform.get(); }
    // The main project as the renderer sees it (null unless a voxel project).
    IVolumeRenderProject* GetMainProject() override { return BaseProject::ToVoxelProject(m_project.get()); }
    VoxelProject* GetAttachedProject() override { return m_attachedProject.get(); }
    Tablet* GetTablet() override { return m_tablet.get(); }
    // The narration player's state (0 without one, in the reduced mode).
    int GetNarrationPlayerState() override;
    // What the volume renderer shares goes into the multiplayer client's
    // world state, where the projects' shared settings are read back.
    void UpdateShaderUniforms(const std::string& document) override;
    void UpdateAttachedShaderUniforms(const std::string& document) override;
    void UpdateShaderVariant(int variant) override;
    // The menu machine's top state rebuilds its sliders.
    void RebuildTopStateShaderSliders() override;
    // Runs the host's hook, if it set one; an off-screen host sets none.
    void KeepWindowResponsive() override
    {
        if (m_windowResponsiveHook)
            m_windowResponsiveHook();
    }
    // What a windowed host does once per loading pass of a high-quality
    // capture (look at its window's message queue without taking anything,
    // so that the window is not reported as hung).
    void SetWindowResponsiveHook(std::function<void()> hook) { m_windowResponsiveHook = std::move(hook); }
    // The application's reset of the desktop view, which the key-frame
    // manager's view reset runs on the desktop.
    void SetDesktopViewResetHook(std::function<void()> hook) { m_desktopViewResetHook = std::move(hook); }

    // --- IProjectCore -----------------------------------------------------------
    IVolumeRenderCore* GetVolumeRenderCore() override { return this; }
    SB::EventManager* GetEventManager() override { return m_eventManager.get(); }
    VoiceCmd::IVoiceCommandManager* GetVoiceCommandManager() override;
    KeyFrameManager* GetKeyFrameManager() override { return m_keyFrameManager.get(); }
    IRoomManager* GetRoomManager() override;
    RoomManager* GetRoom() const { return m_roomManager.get(); }
    Podium* GetPodium() { return m_podium.get(); }
    ImageArc* GetImageArc() { return m_imageArc.get(); }
    Wristwatch* GetWristwatch() { return m_wristwatch.get(); }
    // Shows the slides on the room's screen; made in both modes.
    SupplementalFileManager* GetSupplementalFileManager() override { return m_supplementalFileManager.get(); }
    // The slides and other supplemental files, in both modes.
    SupplementalLibrary* GetSupplementalLibrary() const override { return m_supplementalLibrary.get(); }
    AudioScene* GetAudioScene() { return m_audioScene.get(); }
    // The voice-note recorder, for the application's lifetime.
    AudioRecorder* GetAudioRecorder() override { return m_audioRecorder.get(); }
    // The room as the seats are read from it.
    const ISeatingRoom* GetSeatingRoom() override;
    AvatarManager* GetAvatars() { return m_avatarManager.get(); }
    DroneCamera* GetDroneCamera() { return m_droneCamera.get(); }
    ConfettiManager* GetConfettiManager() const { return m_confettiManager.get(); }
    GeometryRenderer* GetGeometryRenderer() override { return m_geometryRenderer.get(); }
    // Records what the user draws into the glow renderer for the session.
    UserGeometrySync* GetUserGeometrySync() const { return m_userGeometrySync.get(); }
    // Its textures need InitGraphics first.
    LabelTextureFactory* GetLabelTextureFactory() override { return m_labelTextureFactory.get(); }
    // The world state's mirror-mode flag, which the multiplayer client's
    // UpdateIsMirrorModeEnabled writes (a session's, as the server last sent).
    bool GetIsMirrorMode() override;
    ITransformation* GetMainProjectTransformation() override
    {
        return m_project ? m_project->GetTransformation() : nullptr;
    }
    bool HasAttachedProject() override { return m_attachedProject != nullptr; }
    InputManager* GetInputManager() override { return m_inputManager.get(); }
    MenuStateMachine* GetMenuStateMachine() override { return m_menuStateMachine.get(); }
    MultiplayerClient* GetMultiplayerClient() override { return m_multiplayerClient.get(); }
    // The session server the host may run on this machine (stopped until
    // the host runs it).
    MultiplayerServer* GetLocalServer() { return m_localServer.get(); }
    // Replaces the client (tests install a double over GetWorldState());
    // the old one is released, with its session.
    void SetMultiplayerClient(std::unique_ptr<MultiplayerClient> client) { m_multiplayerClient = std::move(client); }
    // The application's world state, reset at construction.
    StateSync::WorldState& GetWorldState() override { return m_worldState; }
    const StateSync::WorldState& GetWorldState() const { return m_worldState; }
    // The narration player's restoring flag (false without one).
    bool GetIsNarrationRestoringState() override;
    // The card manager's answer, the card given by its project name.
    std::pair<bool, std::string> GetIsRestoringSharedCard() override;
    // The VR selector's answer (false without one) unless a test forced it
    // with SetUseVirtualDisplay.
    bool ShouldUseVirtualDisplay() override;
    void SetUseVirtualDisplay(bool use) { m_useVirtualDisplay = use; }
    // The screen saver's answer (false without one) unless a test forced it
    // with SetScreenSaverOn.
    bool GetIsScreenSaverOn() override;
    void SetScreenSaverOn(bool on) { m_isScreenSaverOn = on; }
    // Drops the per-frame state at once: the room's information lines and
    // the world state's changed flag. The application's own update clears
    // each at its step (the lines as a frame starts, the flag as it ends
    // unless a capture or a narration still reads it); a host driving its
    // own frames calls this after them.
    void EndFrame();
    // The display of the user's own menus (the one another user's menu is
    // mirrored on belongs to the menu machine).
    VirtualDisplay* GetVirtualDisplay() const { return m_virtualDisplay.get(); }

    // --- Opening ---
    VolumeLibrary* GetVolumeLibrary() override { return m_volumeLibrary.get(); }
    // The narrations, in both modes.
    NarrationLibrary* GetNarrationLibrary() const override { return m_narrationLibrary.get(); }
    DrawingManager* GetDrawingManager() override;
    ObjectScene* GetObjectScene() override { return m_objectScene.get(); }
    NarrationPlayer* GetNarrationPlayer() override { return m_narrationPlayer.get(); }
    // The presentations, in both modes.
    PresentationLibrary* GetPresentationLibrary() const override { return m_presentationLibrary.get(); }
    // Plays the tutorials and presentations; null in the reduced mode.
    PresentationManager* GetPresentationManager() const override { return m_presentationManager.get(); }
    // The current preview, which the image arc shows and vxApplication
    // updates: the slide preview the core makes (and owns), or the podium's
    // project preview. There is always one, in both modes; its panels are
    // built by InitGraphics.
    Preview* GetPreview() const { return m_preview; }
    // Only the podium replaces it; no other effect.
    void SetPreview(Preview* preview) { m_preview = preview; }
    // The image arc's panels, in both modes.
    ImageRender* GetImageRender() const { return m_imageRender.get(); }
    std::shared_ptr<IDVIDGrabber> CreateDVIDGrabber() override;
    // Reads "fonts/fonts.xml" from the resources into the text engine: its
    // typefaces, then its styles in file order. A missing or malformed file
    // is logged and leaves the engine as it was. Needs the GL context.
    void LoadFontStyles() override;
    // The same reading of a font description file at `path` of the resources.
    static void LoadFontStylesFrom(const char* path);
    // --- Thumbnail ---
    // The least capture manager (see its header).
    CaptureManager* GetCaptureManager() override { return m_captureManager.get(); }
    // --- Ray caster ---
    // Shown on the HUD once its GL parts exist; the last message and its
    // duration are kept for what looks at them.
    void ShowHUDMessage(const std::string& text, int durationMs) override;
    void ShowHUDPersistentMessage(const std::string& text) override;
    const std::pair<std::string, int>& GetLastHUDMessage() const { return m_hudMessage; }
    // A warning on the HUD once its GL parts exist; the last one and its
    // duration are kept likewise.
    void ShowHUDWarning(const std::string& text, int durationMs) override;
    const std::pair<std::string, int>& GetLastHUDWarning() const { return m_hudWarning; }
    // Stand-in until the head set exists: the null head set's eye, an
    // off-screen framebuffer made on first use (needs the GL context), and
    // the application camera.
    EyeTarget GetEyeTarget(int eye) override;

    // --- ICardManagerHost ---
    // The projects library, the project slots and the camera are the getters
    // above.
    IProjectCore* GetProjectCore() override { return this; }
    // Pops every state, then the idle and the main menu state.
    void ResetMenuStack() override;
    int PushProjectViewingState() override;
    void RefreshToolMenus(int channelCount) override;
    void SetNarrationRestoringState(bool restoring) override;
    void SetPlayIntroSequence(bool play) override;

    // --- IKeyFrameTrackHost: the key-frame manager's part ---
    bool GetIsDroneEnabled() override { return m_droneCamera && m_droneCamera->GetIsDroneEnabled(); }
    int GetVRSelectorState() override;
    IAvatarManager* GetAvatarManager() override { return m_avatarManager.get(); }
    void CloseOpenMenus() override;
    void ResetDesktopView() override
    {
        if (m_desktopViewResetHook)
            m_desktopViewResetHook();
    }

    // --- ICaptureManagerHost ---
    INarrationCapture* GetNarrationCapture() override;
    IPresentationCapture* GetPresentationCapture() override;
    std::shared_ptr<ICaptureReceiver> GetDroneCaptureReceiver() override
    {
        return m_droneCamera ? m_droneCamera->GetCaptureReceiver() : nullptr;
    }

    // --- INarrationPlayerHost: the application's objects the player drives ---
    IKeyFrameTrackHost* GetKeyFrameTrackHost() override { return this; }
    void DrawNarrationFade(float opacity) override;
    size_t GetMenuStackDepth() override;
    void PopMenuState() override;
    uint8_t GetTopMenuStateId() override;
    void SetSyncedMenuState(uint16_t code) override;
    void SetHandTool(bool rightHand, const std::string& toolName) override;
    bool GetRoomVisibilityState() override;
    bool GetRoomKeepTVandFloor() override;
    uint8_t GetRoomTableMode() override;
    uint8_t GetRoomChairCount() override;
    void OpenRoomProgressBar(const std::string& title) override;
    glm::vec3 GetDronePosition() override;
    glm::vec3 GetDroneFocusPoint() override;
    void SetDronePosition(const glm::vec3& position) override;
    void SetDroneEnabled(bool enabled) override;
    std::string GetSupplementalDisplayImageName() override;
    void SetSupplementalDisplayImage(const std::string& path) override;
    void SetSupplementalSlideIndex(int index) override;
    int GetPresentationState() override;
    double GetPresentationElapsedSeconds() override;
    void SetPresentationElapsedSeconds(double seconds) override;

    // --- IPresentationManagerHost: the rest of what the manager drives ---
    void SetPodiumMode(int mode) override;
    void SetCurrentPreviewDirty() override;

    // --- ISupplementalFileManagerHost: the room's screen and the podium ---
    void DisplayRoomRaster(const Raster& raster, bool keepCopy) override;
    void SetRoomDisplayState(int state) override;
    void SetRecorderPreviewDirty() override;

    // --- IPreviewHost: the image renderer's panels ---
    void RemovePreviewPanelsOfType(int type) override;
    void RemoveShownPreviewPanels() override;
    std::shared_ptr<IPreviewPanel> AddPreviewPanel(int type, const std::shared_ptr<SB::Texture>& texture,
                                                   const glm::vec2& size, const std::string& name,
                                                   std::function<void(IPreviewPanel&)> onTap) override;
    void SetHighlightedPreviewIndex(int index) override;
    void ClearPreviewHighlights() override;
    std::shared_ptr<SB::Texture> GetDefaultProjectThumbnail() override;

private:
    void BuildLibraries();
    std::unique_ptr<SlidePreview> MakeSlidePreview();
    void BuildFull();

    bool m_full = false;
    glm::ivec2 m_dpi{kDefaultDPI, kDefaultDPI};
    // In construction order; the destructor has its own order, in which
    // each is destroyed and left null.
    std::unique_ptr<VolumeLibrary> m_volumeLibrary;
    std::unique_ptr<SupplementalLibrary> m_supplementalLibrary;
    std::unique_ptr<NarrationLibrary> m_narrationLibrary;
    std::unique_ptr<PythonScriptLibrary> m_pythonScriptLibrary;
    std::unique_ptr<TeleprompterScriptLibrary> m_teleprompterScriptLibrary;
    std::unique_ptr<PresentationLibrary> m_presentationLibrary;
    std::unique_ptr<CardManager> m_cardManager;
    std::unique_ptr<SB::EventManager> m_eventManager;
    std::unique_ptr<GeometryRenderer> m_geometryRenderer;
    std::unique_ptr<UserGeometrySync> m_userGeometrySync;
    std::unique_ptr<InputManager> m_inputManager;
    std::unique_ptr<MaterialFactory> m_materialFactory;
    std::unique_ptr<ObjectScene> m_objectScene;
    std::unique_ptr<VirtualDisplay> m_virtualDisplay;
    std::unique_ptr<VirtualDisplay> m_remoteVirtualDisplay;
    std::unique_ptr<Tablet> m_tablet;
    std::unique_ptr<MenuStateMachine> m_menuStateMachine;
    std::unique_ptr<RoomManager> m_roomManager;
    // Made in both modes: the projects and the tools reach them without
    // asking which mode the core is in.
    std::unique_ptr<ImageRender> m_imageRender = std::make_unique<ImageRender>(this);
    std::unique_ptr<SlidePreview> m_slidePreview = MakeSlidePreview();
    Preview* m_preview = m_slidePreview.get();
    // Remembers the slide preview and makes the project preview.
    std::unique_ptr<Podium> m_podium = std::make_unique<Podium>(this);
    std::unique_ptr<ImageArc> m_imageArc = std::make_unique<ImageArc>(this);
    std::unique_ptr<Wristwatch> m_wristwatch = std::make_unique<Wristwatch>(this);
    std::unique_ptr<SupplementalFileManager> m_supplementalFileManager;
    std::unique_ptr<AudioScene> m_audioScene;
    std::unique_ptr<AudioRecorder> m_audioRecorder = std::make_unique<AudioRecorder>();
    std::unique_ptr<AvatarManager> m_avatarManager = std::make_unique<AvatarManager>(this);
    // Adds its feed panel to the image render first of all panels.
    std::unique_ptr<DroneCamera> m_droneCamera = std::make_unique<DroneCamera>(this);
    std::unique_ptr<SB::VRWorldTransform> m_vrWorldTransform;
    std::unique_ptr<LabelTextureFactory> m_labelTextureFactory;
    std::unique_ptr<VoiceCmd::VoiceCommandManager> m_voiceCommandManager;
    std::unique_ptr<SB::Camera> m_camera;
    std::unique_ptr<KeyFrameManager> m_keyFrameManager;
    std::unique_ptr<VRSelector> m_vrSelector;
    std::unique_ptr<MonitorLaser> m_monitorLaser;
    std::unique_ptr<ScreenSaver> m_screenSaver;
    std::unique_ptr<NarrationPlayer> m_narrationPlayer;
    std::unique_ptr<PresentationManager> m_presentationManager;
    // The application's world state, which the multiplayer client writes
    // and a session mirrors; declared first so that it outlives the client.
    StateSync::WorldState m_worldState;
    std::unique_ptr<MultiplayerClient> m_multiplayerClient;
    std::unique_ptr<MultiplayerServer> m_localServer;
    std::unique_ptr<DDEHandler> m_ddeHandler;
    std::unique_ptr<ServerSecretaryRelay> m_serverSecretaryRelay;
    std::unique_ptr<SpecivaultRelay> m_specivaultRelay;
    std::unique_ptr<PresentationsDataSupplier> m_presentationsDataSupplier;
    std::unique_ptr<ViewDataSupplier> m_viewDataSupplier;
    std::unique_ptr<CorePrivateServerJoin> m_privateServerJoin;
    std::unique_ptr<DrawingManager> m_drawingManager;
    std::unique_ptr<ConfettiManager> m_confettiManager;
    std::unique_ptr<HUD> m_hud;
    std::unique_ptr<Teleprompter> m_teleprompter;
    std::unique_ptr<MaskStatsCalculator> m_maskStatsCalculator;

    std::unique_ptr<BaseProject> m_project;
    std::unique_ptr<VoxelProject> m_attachedProject;

    void* m_hwnd = nullptr;
    int m_vramSizeGLint = 0;
    int m_buildNumber = 0;

    VideoMemoryProbe m_videoMemoryProbe;
    // Stand-in state of objects not built yet.
    std::optional<bool> m_useVirtualDisplay;
    std::optional<bool> m_isScreenSaverOn;
    std::function<void()> m_windowResponsiveHook;
    std::function<void()> m_desktopViewResetHook;
    // The least capture manager (see its header), made in both modes.
    std::unique_ptr<CaptureManager> m_captureManager = std::make_unique<CaptureManager>(this);
    // --- Ray caster ---
    std::pair<std::string, int> m_hudMessage{"", 0};
    std::pair<std::string, int> m_hudWarning{"", 0};
    bool m_hudReady = false;
    std::unique_ptr<SB::FBO> m_nullEye;
    SB::Camera m_nullEyeCamera;
};
