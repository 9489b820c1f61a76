// The frame of vxApplication: the update, the drawing through the head-set
// back end, the off-screen pictures and the camera placement.
#include "app/core/vxApplication.h"
#include "app/core/DDEHandler.h"
#include "app/hud/HUD.h"
#include "app/menus/MenuStateMachine.h"
#include "app/desktop/MonitorLaser.h"
#include "app/hud/ProfilerWindow.h"
#include "app/vrscene/ConfettiManager.h"
#include "app/vrscene/ScreenSaver.h"
#include "app/core/Tutorial.h"
#include "app/vrscene/RoomManager.h"
#include "app/vrscene/VRSelector.h"
#include "app/vrscene/VirtualDisplay.h"

#include "render/FrameOps.h"
#include "render/GLCapabilities.h"
#include "render/GeometryRenderer.h"
#include "render/RenderQueue.h"
#include "render/TextEngine.h"
#include "render/Texture.h"
#include "foundation/ConfigManager.h"
#include "foundation/ObjectScene.h"
#include "foundation/RenderStatistics.h"
#include "foundation/TaskManager.h"
#include "foundation/VRWorldTransform.h"
#include "meshes/MeshSet.h"
#include "projects/MultiplayerHost.h"
#include "voicecmd/VoiceCommandManager.h"

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>

namespace {

// Takes the controller events of the head set while no receiver is given.
class IgnoredVREvents : public VREventReceiver {
public:
    void OnButtonPress(ControllerPtr, ControllerPtr, int) override {}
    void OnButtonUnpress(ControllerPtr, ControllerPtr, int) override {}
    void OnButtonTouch(ControllerPtr, ControllerPtr, int) override {}
    void OnButtonUntouch(ControllerPtr, ControllerPtr, int) override {}
    void OnControllersChanged(const DeviceList&, ControllerPtr, ControllerPtr) override {}
};

// The multiplayer client's states the frame tells apart.
constexpr int kClientConnected = 2;
constexpr int kClientRecording = 3;

// The vertical pixels per radian of a picture `height` pixels high (3 / pi).
constexpr float kProjectionScalePerPixel = 0.9549296f;
// The vertical field of view of the desktop eye and of captured pictures,
// in degrees.
constexpr float kViewFieldOfView = 60.0f;

bool IsStereoCaptureMode()
{
    const std::string mode = ConfigManager::GetStringVariable("videoCaptureMode");
    return mode == "Stereo for PC" || mode == "Stereo for Phone";
}

}  // namespace

void vxApplication::PushWelcomeLines(bool demoMode)
{
    IRoomManager* room = m_core->GetRoomManager();
    room->PushFormattedTextline("<b>Welcome to Lumivox!</b>");
    if (demoMode) {
        room->PushFormattedTextline("<n>");
        room->PushFormattedTextline("<b><c#FF3333FF>Demo Mode Is On</c></b>");
        room->PushFormattedTextline("<c#FF4444FF>No annotations will save</c>");
    }
    room->PushFormattedTextline("<n>");
    room->PushFormattedTextline(
        "Press the menu button to open the Project Menu.<n>In 2D mode, the keyboard menu button is the "
        "<b>CTRL</b> button.");
    room->PushFormattedTextline(
        "Launch VR mode at the bottom-right corner of this screen,<n>or move around with the <b>WASD</b> or "
        "<b>Arrow</b> keys and mouse. ");
}

void vxApplication::Step(const char* name) const
{
    if (m_frameStepObserver)
        m_frameStepObserver(name);
}

void vxApplication::Update(float dt)
{
    if (m_profilerWindow)
        m_profilerWindow->Poll();
    if (!m_core || !m_core->IsFullMode())
        return;
    // The room's board shows what it was sent during one frame.
    m_core->GetRoom()->ClearTextlines();
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    MenuStateMachine* menus = m_core->GetMenuStateMachine();
    KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
    SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
    IRoomManager* room = m_core->GetRoomManager();

    // Leaving a session ends the menu state it synchronised.
    if (client->GetState() != m_lastClientState) {
        Step("client state changed");
        if (m_lastClientState == kClientConnected) {
            client->GetWorldStateForWriting().m_syncedMenuState = 0;
            menus->SetSyncedState(0);
        }
        m_lastClientState = client->GetState();
        menus->SetToolbarDirty(true);
    }

    // Each condition below is evaluated when its step is reached, except
    // these three, which hold for the whole frame.
    const int clientState = client->GetState();
    const bool capturing = keyFrames->GetIsCapturing();
    const bool playing = m_core->GetNarrationPlayerState() == NarrationPlayer::kPlaying;

    Step("VRWorldTransform::Update");
    world->Update(dt);
    Step("camera controller blocked");
    m_cameraController->SetInputIgnored(menus->IsMenuOpen() || m_core->ShouldUseVirtualDisplay());
    Step("Tutorial::Update");
    Tutorial::GetInstance().Update(dt);
    Step("ObjectScene::Update");
    m_core->GetObjectScene()->Update();
    Step("RenderStatistics::EndFrame");
    RenderStatistics::GetInstance()->EndFrame(dt);
    Step("TaskManager::ProcessMainThreadTasks");
    TaskManager::GetInstance().ProcessMainThreadTasks();
    Step("camera controller Update");
    m_cameraController->Update(dt, m_inputReset);
    Step("VirtualDisplay::Update");
    VirtualDisplay* display = m_core->GetVirtualDisplay();
    display->SetMode(m_core->ShouldUseVirtualDisplay() ? VirtualDisplay::kHeadSetMode : VirtualDisplay::kDesktopMode);
    display->Update(dt);
    Step("Tablet::Update");
    m_core->GetTablet()->Update(dt);
    Step("tool chain controller poses");
    if (m_toolchain)
        m_toolchain->UpdateWristwatch();
    Step("Wristwatch::Update");
    m_core->GetWristwatch()->Update();
    if (clientState == kClientConnected && !playing) {
        Step("MenuStateMachine::SetSyncedState");
        menus->SetSyncedState(client->GetWorldState().m_syncedMenuState);
    }

    BaseProject* main = m_core->GetProject();
    Step("DesktopProjectController::SetBlocked");
    m_desktopController->SetBlocked(!main || m_core->ShouldUseVirtualDisplay() || menus->IsMenuOpen());
    if (BaseProject* project = main) {
        if (ConfigManager::GetBoolVariable("demoMode")) {
            room->PushFormattedTextline("<b><c#FF3333FF>Demo Mode Is On</c></b>");
            room->PushFormattedTextline("<c#FF4444FF>No annotations will save</c>");
            room->PushFormattedTextline("<n>");
        }
        Step("projects Update");
        project->Update(dt);
        if (VoxelProject* attached = m_core->GetAttachedProject())
            attached->Update(dt);
        m_desktopController->Update();
    } else if (clientState != kClientConnected) {
        Step("welcome lines");
        PushWelcomeLines(ConfigManager::GetBoolVariable("demoMode"));
    }
    ScreenSaver* screenSaver = m_core->GetScreenSaver();
    if (screenSaver->GetIsExhibitMode()) {
        Step("ScreenSaver::Update");
        screenSaver->Update(dt);
    }
    if (clientState == kClientConnected)
        room->PushFormattedTextline("<b>Connected to Lumivox Server:</b>");
    else if (client->GetState() == kClientRecording)
        room->PushFormattedTextline("<b>Recording...</b>");

    // The tools follow the controllers of a head set or another user's
    // session; on the plain desktop they rest.
    if (m_toolchain && (m_core->ShouldUseVirtualDisplay() || clientState == kClientConnected)) {
        Step("Toolchain::Update");
        m_toolchain->Update(dt);
    }
    Step("MenuStateMachine::Update");
    menus->Update(dt);
    Step("VoiceCommandManager::Update");
    m_core->GetVoiceCommandManager()->Update(dt);

    const glm::vec2 scale(72.0f / static_cast<float>(std::max(m_dpi.x, 1)),
                          72.0f / static_cast<float>(std::max(m_dpi.y, 1)));
    Step("VRSelector::Update");
    m_vrSelector->Update(m_screenViewportSizes, scale, dt);
    Step("MonitorLaser::Update");
    m_core->GetMonitorLaser()->Update(dt);
    // Unnamed: the frame's named steps are a fixed list.
    m_core->GetConfettiManager()->Update(dt);

    const std::shared_ptr<VRBackend> vr = m_vrSelector->GetVR();
    if (!capturing || (!ConfigManager::GetBoolVariable("useHighDataQuality") && !IsStereoCaptureMode())) {
        Step("VRBackend::Update");
        vr->Update(dt);
        IgnoredVREvents ignored;
        // A receiver handed in by the host takes the events before the tools.
        VREventReceiver* receiver = m_vrEventReceiver.get();
        if (!receiver && m_toolchain)
            receiver = m_toolchain.get();
        Step("VRBackend::PollEvents");
        vr->PollEvents(receiver ? *receiver : static_cast<VREventReceiver&>(ignored));
    }
    Step("VRBackend::GetHeadPosition");
    world->SetHeadPosition(vr->GetHeadPosition());

    Step("VRBackend::GetTrackingSpace");
    const int trackingSpace = vr->GetTrackingSpace();
    if (trackingSpace != m_lastTrackingSpace) {
        Step("tracking space changed");
        // Standing (0) holds the user where the head set puts them.
        if (trackingSpace == 0)
            m_cameraController->SetMovementLocked(true);
        else if (trackingSpace == 1 || trackingSpace == 2)
            m_cameraController->SetMovementLocked(false);
        m_cameraController->UpdateCamera();
        keyFrames->ResetCameraTransformation();
        m_lastTrackingSpace = trackingSpace;
    }
    // What arrived stays received through a key-frame capture and a
    // narration's restoring, which read it over several frames.
    if (!keyFrames->GetIsCapturing() && !m_core->GetIsNarrationRestoringState()) {
        Step("received flag cleared");
        client->SetHasChanged(false);
    }

    // Launch commands last: what arrived since the last frame, then what
    // is pending.
    Step("DDEHandler launches");
    DDEHandler* launches = m_core->GetDDEHandler();
    DDEHandler::PumpMessages();
    launches->CheckForPrivateServerLaunch();
    launches->CheckForSpecivaultLaunch();
}

void vxApplication::SendRoomRefresh()
{
    SB::BasicEvents::GUIAction action;
    action.action = "button_octreeTab";
    action.argument = "refresh";
    action.value = 0.0f;
    action.secondValue = 0.0f;
    action.inProgress = true;
    m_core->GetEventManager()->Send(action, 1);
}

void vxApplication::ToggleVisibleRoom()
{
    if (!m_core || !m_core->IsFullMode())
        return;
    IRoomManager* room = m_core->GetRoomManager();
    const bool visible = !room->GetRoomVisibilityState();
    room->SetRoomVisibleState(visible);
    m_core->GetMultiplayerClient()->UpdateIsRoomOn(visible);
    SendRoomRefresh();
}

void vxApplication::SetFOV(float left, float right, float up, float down)
{
    SB::Camera* camera = m_core->GetCamera();
    camera->SetFrustumTangents(left, right, up, down);
    camera->SetProjectionScale(static_cast<float>(m_vrViewportSizes.m_framebufferHeight) /
                               (std::atan(up) + std::atan(down)));
}

void vxApplication::DrawAll()
{
    if (!m_core || !m_core->IsFullMode())
        return;
    const glm::ivec2 screen(m_screenViewportSizes.m_framebufferWidth, m_screenViewportSizes.m_framebufferHeight);
    SB::FrameOps::BeginDefaultFramebuffer(screen, glm::vec4(0.0f));
    PreDrawGUI();
    // A waiting picture is rendered before the eyes, so that this frame's
    // menus are in it and the eyes' targets are left as they are.
    m_core->GetCaptureManager()->DoOffScreenRender(
        [this](const glm::ivec2& size) { return OffScreenRender(size, false, kViewFieldOfView); });
    m_core->GetHUD()->Draw();

    const bool virtualDisplay = m_core->ShouldUseVirtualDisplay();
    if (!m_iconified || virtualDisplay) {
        const std::shared_ptr<VRBackend> vr = m_vrSelector->GetVR();
        vr->SetViewportSize(m_screenViewportSizes);
        SB::Camera* camera = m_core->GetCamera();
        SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
        for (int eye = 0; eye < vr->GetEyeCount(); ++eye) {
            VREyeInfo info;
            vr->BeginEye(eye, info);
            SetMenuViewport({info.width, info.height, info.width, info.height});
            SetFOV(info.leftTan, info.rightTan, info.upTan, info.downTan);
            const bool msaa = ConfigManager::GetBoolVariable("MSAA");
            vr->RefreshSettings();
            if (!virtualDisplay) {
                // The desktop eye looks where the camera looks.
                const glm::vec3 d = camera->GetViewDirection();
                const float l = std::sqrt(d.x * d.x + d.y * d.y);
                const glm::mat4 m(glm::vec4(0, -1, 0, 0), glm::vec4(-d.z, 0, l, 0), glm::vec4(-l, 0, -d.z, 0),
                                  glm::vec4(0, 0, 0, 1));
                info.orientation = glm::rotate(glm::mat4(1.0f), 1.570796f, glm::vec3(0, 0, 1)) * m;
            }
            world->SetTrackingMatrix(info.orientation);
            world->SetViewerPosition(info.position);
            const uint32_t depth = vr->GetEyeFramebuffer(eye);
            vr->BindEyeFramebuffer();
            NonGUIDraw(static_cast<int>(depth), vr->IsMultisampled(), false, false, kViewFieldOfView);
            if (msaa)
                vr->EndEyeMultisampled(eye, 16);
            else
                vr->EndEye(eye);
            if (eye % 2 == 0)
                m_core->GetMonitorLaser()->SetFirstEyeProjection(*camera->GetProjectionMatrix());
            else
                m_core->GetMonitorLaser()->SetSecondEyeProjection(*camera->GetProjectionMatrix());
        }
        const bool drone = false;
        vr->Submit(drone ? SB::ScreenBufferSizes() : m_screenViewportSizes);
        m_core->GetGeometryRenderer()->Clear(false);
        if (!m_iconified)
            DrawMonitorOnly();
        SB::FrameOps::EnableFramebufferSRGB(true);
        m_inputReset = false;
        SB::CheckGLError(false);
    }
    SB::FrameOps::InvalidateCachedProgram();
}

void vxApplication::PreDrawGUI()
{
    SB::FrameOps::BeginGUIPass();
    MenuStateMachine* menus = m_core->GetMenuStateMachine();
    menus->RenderDisplaySlots();
    menus->PreDrawGUI();
    m_core->GetTablet()->PreDrawGUI();
    m_core->GetHUD()->PreDrawGUI();
    SB::CheckGLError(false);
}

void vxApplication::DrawGUI(bool topState, bool gui)
{
    SB::FrameOps::EnableFramebufferSRGB(true);
    MenuStateMachine* menus = m_core->GetMenuStateMachine();
    if (topState)
        menus->DrawTopState(m_core->GetCamera());
    if (gui)
        menus->DrawGUI(m_core->GetCamera());
    SB::FrameOps::EndGUIPass();
    SB::CheckGLError(false);
}

void vxApplication::SetMenuViewport(const SB::ScreenBufferSizes& sizes)
{
    m_vrViewportSizes = sizes;
    if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr)
        menus->SetViewport(sizes);
}

void vxApplication::DrawMonitorOnly()
{
    const glm::ivec2 screen(m_screenViewportSizes.m_framebufferWidth, m_screenViewportSizes.m_framebufferHeight);
    // Over the whole window, whatever size the eyes had, and blended: the
    // panel's widgets are translucent.
    SB::FrameOps::SetViewport(screen);
    SB::FrameOps::BeginGUIPass();
    TextEngine::GetInstance().SetViewportSize(screen);
    TextEngine::GetInstance().SetDPI(92, 92);
    m_vrSelector->Draw();
    SB::FrameOps::EndGUIPass();
    SB::CheckGLError(false);
}

void vxApplication::NonGUIDraw(int depthTexture, bool multisampled, bool offScreen, bool viewCapture,
                               float fieldOfView)
{
    const glm::ivec2 target(m_vrViewportSizes.m_framebufferWidth, m_vrViewportSizes.m_framebufferHeight);
    SB::FrameOps::BeginSceneTarget(target, multisampled);

    SB::Camera* camera = m_core->GetCamera();
    const bool virtualDisplay = m_core->ShouldUseVirtualDisplay();
    if (virtualDisplay && !viewCapture && !offScreen && !m_core->GetIsScreenSaverOn()) {
        m_cameraController->UpdateCamera();
    } else {
        if (!offScreen || viewCapture)
            camera->SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
        const float aspect = target.y > 0 ? static_cast<float>(target.x) / static_cast<float>(target.y) : 1.0f;
        camera->SetPerspective(fieldOfView, aspect);
        camera->SetProjectionScale(static_cast<float>(target.y) * kProjectionScalePerPixel);
    }
    camera->UpdateProjection();

    const int skybox = ConfigManager::GetIntVariable("skyboxID");
    if (!m_lastSkyboxId || *m_lastSkyboxId != skybox)
        SendRoomRefresh();
    m_lastSkyboxId = skybox;
    m_renderQueue->DrawSkybox(*camera, skybox);

    if (m_toolchain)
        m_toolchain->NonGUIDraw(*camera);
    m_core->GetTablet()->NonGUIDraw();
    // The watch is worn on a tracked hand; without a head set it would
    // float at the origin of the desktop view.
    if (virtualDisplay)
        m_core->GetWristwatch()->Draw();
    m_core->GetGeometryRenderer()->Draw(camera, glm::mat4(1.0f));

    MenuStateMachine* menus = m_core->GetMenuStateMachine();
    const bool thumbnail = m_core->GetCaptureManager()->GetIsThumbnailCapture();
    if (!thumbnail && (!offScreen || ConfigManager::GetBoolVariable("RenderToolsForScreenshot"))) {
        DrawGUI(!viewCapture, true);
        // Nothing drawn later may cover an open menu: its display goes into
        // the depth buffer at the nearest depth.
        if (menus->IsMenuOpen() && !viewCapture) {
            SB::FrameOps::SetDepthOnlyAtNearest(true);
            m_core->GetVirtualDisplay()->Draw(camera, true);
            SB::FrameOps::SetDepthOnlyAtNearest(false);
        }
    }

    if (BaseProject* main = m_core->GetProject()) {
        VoxelProject* attached = m_core->GetAttachedProject();
        // Highlighted meshes over everything, before the projects draw.
        for (VoxelProject* project : {BaseProject::ToVoxelProject(main), attached})
            if (project && project->GetMeshSetPtr())
                project->GetMeshSetPtr()->DrawHighlights(camera);
        const bool capturing = m_core->GetKeyFrameManager()->GetIsCapturing();
        if (!capturing || viewCapture) {
            BaseProject* first = main;
            BaseProject* second = attached;
            if (attached) {
                // The farther project first, so the nearer one blends over it.
                const glm::vec3 viewer = m_core->GetVRWorldTransform()->GetWorldViewerPosition();
                const auto distance = [&viewer](BaseProject* project) {
                    ITransformation* placement = project->GetTransformation();
                    return placement ? glm::length(viewer - glm::vec3(placement->GetTransform()[3])) : 0.0f;
                };
                if (distance(main) < distance(attached))
                    std::swap(first, second);
            }
            first->OnNonUIRender(depthTexture, multisampled, camera);
            if (second)
                second->OnNonUIRender(depthTexture, multisampled, camera);
        }
    }
    menus->NonGUIDraw(camera);
    // The desktop's menu lies over the whole picture.
    m_core->GetVirtualDisplay()->DrawDesktopOverlay();
    SB::CheckGLError(false);
}

Raster vxApplication::OffScreenRender(glm::ivec2 size, bool withAlpha, float fieldOfView)
{
    if (!m_core || !m_core->IsFullMode() || size.x <= 0 || size.y <= 0)
        return Raster();
    // The pass starts with sRGB writes off, as a new context has them: left
    // on by the window's start-up or the frame's earlier passes, they made
    // the picture come out sRGB-encoded under Mesa (the keying colour too),
    // unlike the same scene's picture in another frame. The passes after
    // this one get back the state they had.
    const bool sRGBWrites = SB::FrameOps::IsFramebufferSRGBEnabled();
    SB::FrameOps::EnableFramebufferSRGB(false);
    const bool msaa = ConfigManager::GetBoolVariable("useMSAA");
    if (m_captureFBO.GetName() == SB::FBO::kNotCreated)
        m_captureFBO.Init(size.x, size.y, true, false, true, true);
    m_captureFBO.Resize(size.x, size.y);
    m_captureFBO.Bind();
    if (msaa) {
        m_captureFBO.Unbind();
        if (m_multisampledFBO.GetName() == SB::FBO::kNotCreated)
            m_multisampledFBO.InitMultisample(size.x, size.y, true, false, true, true);
        m_multisampledFBO.ResizeMultisample(size.x, size.y);
        m_multisampledFBO.Bind();
    }

    SB::Camera* camera = m_core->GetCamera();
    camera->SetPerspective(fieldOfView, static_cast<float>(size.x) / static_cast<float>(size.y));
    camera->SetProjectionScale(static_cast<float>(size.y) * kProjectionScalePerPixel);
    SetMenuViewport({size.x, size.y, size.x, size.y});
    const bool capture = m_core->GetKeyFrameManager()->GetIsCapturing();

    const auto depthOf = [](const SB::FBO& fbo) {
        return fbo.GetDepthTexture() ? static_cast<int>(fbo.GetDepthTexture()->GetId()) : 0;
    };
    if (msaa) {
        NonGUIDraw(depthOf(m_multisampledFBO), true, true, capture, fieldOfView);
        // Resolve the picture's own rectangle.
        m_multisampledFBO.BindForReading();
        SB::FrameOps::CopyColour(m_captureFBO.GetName(), size);
    } else {
        NonGUIDraw(depthOf(m_captureFBO), false, true, capture, fieldOfView);
    }
    m_captureFBO.Unbind();
    m_captureFBO.BindColorTexture(0);
    Raster picture = GrabScreen(size, withAlpha);
    SB::FrameOps::EnableFramebufferSRGB(sRGBWrites);
    return picture;
}

Raster vxApplication::GrabScreen(glm::ivec2 size, bool withAlpha)
{
    return SB::FrameOps::ReadBoundTexture(size, withAlpha);
}

float vxApplication::HeadingOf(const glm::vec3& direction)
{
    if (direction.x == 0.0f && direction.y == 0.0f)
        return 0.0f;
    return std::atan2(direction.y, direction.x);
}

void vxApplication::ResetCameraTransformation()
{
    if (!m_core || !m_core->IsFullMode() || m_core->ShouldUseVirtualDisplay())
        return;
    SetCameraTransformation(glm::vec3(0.0f, kDefaultTranslationY, kDefaultTranslationZ), glm::vec3(0.0f, 1.0f, 0.0f));
}

void vxApplication::SetCameraTransformation(const glm::vec3& position, const glm::vec3& direction)
{
    if (!m_core || !m_core->IsFullMode())
        return;
    m_core->GetCamera()->SetDirection(direction);
    m_core->GetVRWorldTransform()->SetRotation(HeadingOf(direction));
    m_core->GetVRWorldTransform()->SetTranslation(position);
}

void vxApplication::SetCameraTransformation(const glm::vec3& position, const glm::quat& rotation)
{
    SetCameraTransformation(position, rotation * glm::vec3(0.0f, 0.0f, -1.0f));
}
