// Core: the application core, owner of the application-wide objects and of
// the projects the user works on. This is its seed: the VR world transform,
// the main and attached projects, the tablet and the video-memory probe that
// the volume renderer reaches through IVolumeRenderCore, and the event
// manager, voice commands, key frames, room, input, menus, multiplayer client,
// glow renderer and label-texture factory that the projects reach through
// IProjectCore (most of them the least implementations until their
// subsystems exist). Projects (VoxelProject) are held as IVolumeRenderProject.
//
// Ownership: one per application. Core owns the world transform, the tablet,
// the probe and every object its getters return; it does not own the
// projects (whoever opens them does) and only points at them until
// CloseProjects. Its own calls to the neighbours go through the virtual
// getters, so a core derived for tests may hand out other objects.
//
// Thread safety: application thread only, except the probe (see
// VideoMemoryProbe).
#pragma once

#include "app/DrawingManager.h"
#include "app/InputManager.h"
#include "app/NarrationPlayer.h"
#include "app/ObjectScene.h"
#include "app/MenuStateMachine.h"
#include "app/RoomManager.h"
#include "app/Tablet.h"

#include "multiplayer/MultiplayerClient.h"
#include "libraries/VolumeLibrary.h"
#include "voicecmd/VoiceCommandManager.h"

#include "projects/ProjectHost.h"

#include "narration/CaptureManager.h"
#include "narration/KeyFrameManager.h"

#include "volumerender/VideoMemoryProbe.h"
#include "volumerender/VolumeRenderHost.h"

#include "render/FBO.h"
#include "render/GeometryRenderer.h"
#include "render/LabelTextureFactory.h"
#include "foundation/Camera.h"
#include "foundation/EventManager.h"
#include "foundation/VRWorldTransform.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Core : public IVolumeRenderCore, public IProjectCore {
public:
    // Where the driver has no memory query (software renderers keep textures
    // in system memory), the volume textures may take this share of the
    // system memory available at start-up; kDefaultVideoMemoryShare when the
    // settings do not hold it.
    static constexpr const char* kVideoMemoryShareSetting = "softwareVideoMemoryShare";
    static constexpr float kDefaultVideoMemoryShare = 0.5f;

    // Applies the video-memory setting to the system memory available now.
    // Needs no GL context.
    Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // Makes the GL objects of the application-wide renderers (the label
    // textures' render target). Once, on the GL thread, with the context
    // current.
    void InitGraphics();

    // Sets the probe's injected total to the setting's share of
    // `availableBytes`; a share outside [0, 1] is clamped.
    void ApplyVideoMemorySetting(uint64_t availableBytes);

    // --- IVolumeRenderCore ------------------------------------------------------
    VideoMemoryProbe* GetVideoMemoryProbe() override { return &m_videoMemoryProbe; }
    SB::VRWorldTransform* GetVRWorldTransform() override { return &m_vrWorldTransform; }
    // The attached project while it is marked current, else the main one.
    IVolumeRenderProject* GetCurrentProject() override;
    IVolumeRenderProject* GetProject() override { return m_project; }
    IVolumeRenderProject* GetAttachedProject() override { return m_attachedProject; }
    Tablet* GetTablet() override { return &m_tablet; }
    // Stand-in until the narration player exists: the state is what
    // SetNarrationPlayerState stored.
    int GetNarrationPlayerState() override { return m_narrationPlayerState; }
    void SetNarrationPlayerState(int state) { m_narrationPlayerState = state; }
    // What the volume renderer shares goes into the multiplayer client's
    // world state, where the projects' shared settings are read back.
    void UpdateShaderUniforms(const std::string& document) override
    {
        GetMultiplayerClient()->UpdateShaderUniforms(document);
    }
    void UpdateAttachedShaderUniforms(const std::string& document) override
    {
        GetMultiplayerClient()->UpdateAttachedShaderUniforms(document);
    }
    void UpdateShaderVariant(int variant) override { GetMultiplayerClient()->UpdateShaderVariant(variant); }
    // The menu machine's top state rebuilds its sliders.
    void RebuildTopStateShaderSliders() override { GetMenuStateMachine()->RebuildTopStateShaderSliders(); }
    // The image analysis's automatic threshold.
    int ComputeAutoThreshold(const std::vector<double>& histogram) override;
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

    // --- IProjectCore -----------------------------------------------------------
    IVolumeRenderCore* GetVolumeRenderCore() override { return this; }
    SB::EventManager* GetEventManager() override { return &m_eventManager; }
    VoiceCmd::IVoiceCommandManager* GetVoiceCommandManager() override { return &m_voiceCommandManager; }
    IKeyFrameManager* GetKeyFrameManager() override { return &m_keyFrameManager; }
    IRoomManager* GetRoomManager() override { return &m_roomManager; }
    GeometryRenderer* GetGeometryRenderer() override { return &m_geometryRenderer; }
    // Never null; its textures need InitGraphics first.
    LabelTextureFactory* GetLabelTextureFactory() override { return &m_labelTextureFactory; }
    glm::vec4 GetGUIColorVariable(const std::string& name) override;
    // Stand-in for the world state's global block until the multiplayer
    // client exists: what SetMirrorMode stored.
    bool GetIsMirrorMode() override { return m_isMirrorMode; }
    void SetMirrorMode(bool mirror) { m_isMirrorMode = mirror; }
    ITransformation* GetMainProjectTransformation() override
    {
        return m_project ? m_project->GetTransformation() : nullptr;
    }
    bool HasAttachedProject() override { return m_attachedProject != nullptr; }
    IInputManager* GetInputManager() override { return &m_inputManager; }
    IMenuStateMachine* GetMenuStateMachine() override { return &m_menuStateMachine; }
    IMultiplayerClient* GetMultiplayerClient() override { return &m_multiplayerClient; }
    // Stand-ins until the narration player, the card manager and the VR
    // selector exist: what the setters stored.
    bool GetIsNarrationRestoringState() override { return m_isNarrationRestoringState; }
    void SetNarrationRestoringState(bool restoring) { m_isNarrationRestoringState = restoring; }
    std::pair<bool, std::string> GetIsRestoringSharedCard() override { return m_restoringSharedCard; }
    void SetRestoringSharedCard(bool restoring, const std::string& card) { m_restoringSharedCard = {restoring, card}; }
    bool ShouldUseVirtualDisplay() override { return m_useVirtualDisplay; }
    void SetUseVirtualDisplay(bool use) { m_useVirtualDisplay = use; }
    // --- Per-frame update ---
    // Stand-in until the screen saver exists: what SetScreenSaverOn stored.
    bool GetIsScreenSaverOn() override { return m_isScreenSaverOn; }
    void SetScreenSaverOn(bool on) { m_isScreenSaverOn = on; }
    // What the application loop does after its projects have updated: the
    // room's information lines and the world state's changed flag are per
    // frame.
    void EndFrame();
    // The concrete stand-ins, for what the tests look at.
    KeyFrameManager& GetKeyFrameManagerStandIn() { return m_keyFrameManager; }
    InputManager& GetInputManagerStandIn() { return m_inputManager; }
    MenuStateMachine& GetMenuStateMachineStandIn() { return m_menuStateMachine; }

    // The attached project when one is attached, else the main one.
    IVolumeRenderProject* GetPreviousProject();
    // The GL query name for free video memory (the NVX or ATI name), 0 when
    // the driver has neither. Needs a current context.
    int32_t GetVRamSizeGLint() { return m_videoMemoryProbe.GetQueryName(); }

    void SetProject(IVolumeRenderProject* project) { m_project = project; }
    // Attaching a project (or none) leaves the main one current.
    void SetAttachedProject(IVolumeRenderProject* project);
    void SetAttachedProjectCurrent(bool current) { m_attachedIsCurrent = current; }
    bool IsAttachedProjectCurrent() const { return m_attachedIsCurrent; }
    // Forgets both projects.
    void CloseProjects();

    // --- Opening ---
    // The least projects library, drawings, object scene, narration player
    // and DVID grabbers (see their headers).
    IVolumeLibrary* GetVolumeLibrary() override { return &m_volumeLibrary; }
    IDrawingManager* GetDrawingManager() override { return &m_drawingManager; }
    IObjectScene* GetObjectScene() override { return &m_objectScene; }
    INarrationPlayer* GetNarrationPlayer() override { return &m_narrationPlayer; }
    std::shared_ptr<IDVIDGrabber> CreateDVIDGrabber() override;
    ObjectScene& GetObjectSceneStandIn() { return m_objectScene; }
    // Reads "fonts/fonts.xml" from the resources into the text engine: its
    // typefaces, then its styles in file order. A missing or malformed file
    // is logged and leaves the engine as it was. Needs the GL context.
    void LoadFontStyles() override;
    // --- Thumbnail ---
    // The least capture manager (see its header).
    CaptureManager* GetCaptureManager() override { return &m_captureManager; }
    // --- Ray caster ---
    // Stand-in until the HUD exists: the last message and its duration.
    void ShowHUDMessage(const std::string& text, int durationMs) override { m_hudMessage = {text, durationMs}; }
    const std::pair<std::string, int>& GetLastHUDMessage() const { return m_hudMessage; }
    // Stand-in until the head set exists: the null head set's eye, an
    // off-screen framebuffer made on first use (needs the GL context), and
    // the application camera.
    EyeTarget GetEyeTarget(int eye) override;

private:
    // Destroyed last: receivers unsubscribe from it when they go.
    SB::EventManager m_eventManager;
    VoiceCmd::VoiceCommandManager m_voiceCommandManager;
    KeyFrameManager m_keyFrameManager;
    RoomManager m_roomManager;
    GeometryRenderer m_geometryRenderer{0};
    LabelTextureFactory m_labelTextureFactory;
    InputManager m_inputManager;
    MenuStateMachine m_menuStateMachine;
    MultiplayerClient m_multiplayerClient;
    bool m_isMirrorMode = false;
    bool m_isNarrationRestoringState = false;
    std::pair<bool, std::string> m_restoringSharedCard{false, ""};
    bool m_useVirtualDisplay = true;
    bool m_isScreenSaverOn = false;
    SB::VRWorldTransform m_vrWorldTransform;
    Tablet m_tablet;
    VideoMemoryProbe m_videoMemoryProbe;
    IVolumeRenderProject* m_project = nullptr;
    IVolumeRenderProject* m_attachedProject = nullptr;
    bool m_attachedIsCurrent = false;
    int m_narrationPlayerState = 0;
    std::function<void()> m_windowResponsiveHook;
    // --- Opening ---
    VolumeLibrary m_volumeLibrary;
    DrawingManager m_drawingManager;
    ObjectScene m_objectScene;
    NarrationPlayer m_narrationPlayer;
    // --- Thumbnail ---
    CaptureManager m_captureManager;
    // --- Ray caster ---
    std::pair<std::string, int> m_hudMessage{"", 0};
    std::unique_ptr<SB::FBO> m_nullEye;
    SB::Camera m_camera;
};
