// The frame of vxApplication: the update, the drawing through the head-set
// back end, the off-screen pictures and the camera placement.
#include "app/core/vxApplication.h"
#include "app/core/DDEHandler.h"
#include "app/hud/HUD.h"
#include "app/menus/MenuStateMachine.h"
#include "app/desktop/MonitorLaser.h"
#include "app/hud/ProfilerWindow.h"
#include "app/vrscene/AvatarManager.h"
#include "app/vrscene/ConfettiManager.h"
#include "app/vrscene/DrawingManager.h"
#include "app/core/UserGeometryExchange.h"
#include "app/vrscene/ScreenSaver.h"
#include "app/core/Tutorial.h"
#include "app/vrscene/RoomManager.h"
#include "app/vrscene/VRSelector.h"
#include "app/vrscene/VirtualDisplay.h"
#include "multiplayer/MultiplayerClient.h"
#include "render/SceneNode.h"
#include "narration/AudioScene.h"
#include "narration/NarrationPlayer.h"
#include "narration/SeatPlacement.h"
#include "narration/PresentationManager.h"
#include "narration/Preview.h"
#include "narration/Teleprompter.h"

#include "render/FBO.h"
#include "render/FrameOps.h"
#include "render/GLCapabilities.h"
#include "render/GeometryRenderer.h"
#include "render/RenderQueue.h"
#include "render/ShaderManager.h"
#include "render/TextEngine.h"
#include "render/UserGeometrySync.h"
#include "render/Texture.h"
#include "render/LabelTextureFactory.h"
#include "foundation/Camera.h"
#include "foundation/ColorText.h"
#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/ObjectScene.h"
#include "foundation/RenderStatistics.h"
#include "foundation/TaskManager.h"
#include "foundation/VRWorldTransform.h"
#include "meshes/MeshSet.h"
#include "projects/VoxelProject.h"
#include "volumerender/ITransformation.h"
#include "projects/MultiplayerHost.h"
#include "voicecmd/VoiceCommandManager.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>

namespace {

// The virtual display's views of the hands' radial menus.
constexpr int kLeftHandView = 4;
constexpr int kRightHandView = 5;
// Its views of the toolbar and of the tool menu with the hands' panels.
constexpr int kToolbarView = 1;
constexpr int kToolMenuView = 2;

// The small screens of the annotation tools (the measuring tool's, say):
// a framebuffer of this size and kind, painted with text at 72 DPI and
// shown through the tablet screen program.
constexpr int kToolScreenWidth = 150;
constexpr int kToolScreenHeight = 75;
constexpr int kToolScreenDotsPerInch = 72;

// Readies the renderer for a tool screen's painting, so that taking up such
// a tool does not set it up: the screen program is made, and a line of text
// is drawn into a screen-like framebuffer that is dropped after. The text
// goes to the text engine's scratch atlas; the engine's DPI is restored.
void PrepareToolScreens()
{
    ShaderManager::GetInstance().GetShader("TabletScreenShader.fs", "TabletScreenShader.vs", "");
    TextEngine& text = TextEngine::GetInstance();
    if (!text.IsInitialised() || !text.GetShader() || text.IsScratchText())
        return;
    const SB::FrameOps::SavedTarget saved = SB::FrameOps::SaveTarget();
    SB::FBO screen;
    if (screen.Init(kToolScreenWidth, kToolScreenHeight, false, true, false, false) == 0) {
        screen.BindWithViewport();
        SB::FrameOps::ClearColourTransparent();
        const glm::ivec2 dpi = text.GetDPI();
        text.SetDPI(kToolScreenDotsPerInch, kToolScreenDotsPerInch);
        text.SetViewportSize(glm::ivec2(kToolScreenWidth, kToolScreenHeight));
        text.BeginScratchText();
        text.DrawText("0.00", glm::ivec4(255), text.GetStyleId("Regular"), glm::vec2(10.0f, 10.0f), 0, false);
        // A tool paints its screen in the application's update, where the
        // frame before left depth testing and culling on and blending off.
        const SB::FrameOps::SavedSwitches switches = SB::FrameOps::SaveSwitches();
        SB::FrameOps::SetBlend(SB::FrameOps::Blend::Off);
        SB::FrameOps::SetDepthTest(true);
        SB::FrameOps::SetFaceCulling(true);
        text.Flush();
        SB::FrameOps::RestoreSwitches(switches);
        text.EndScratchText();
        text.SetDPI(dpi.x, dpi.y);
        screen.Unbind();
    }
    SB::FrameOps::RestoreTarget(saved);
}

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

// This user's head in the world, as the others draw it: its columns the
// head's right, up and backward axes and its position. With the head set, the
// tracked head; on the desktop, the camera the user looks through. Seated,
// it is sent relative to the presenter's point, as the hands are.
glm::mat4 LocalHeadTransform(Core& core, bool seated)
{
    glm::mat4 head(1.0f);
    if (core.ShouldUseVirtualDisplay()) {
        const SB::VRWorldTransform* world = core.GetVRWorldTransform();
        head = world->GetWorldTrackingMatrix();
        head[3] = glm::vec4(world->GetWorldHeadPosition(), 1.0f);
    } else if (const SB::Camera* camera = core.GetCamera()) {
        // The pose as it is now: the camera's matrices are rebuilt when it
        // draws.
        SB::Camera posed = *camera;
        posed.UpdateView();
        head = *posed.GetInverseViewMatrix();
    }
    if (seated)
        head[3] -= glm::vec4(GetPresenterPoint(), 0.0f);
    return head;
}

// The name a world state gives for "no project".
const std::string kNoProject = "\n";
// Other users' labels: none for a user nearer than this (metres), a margin
// around the text (pixels), the size of the label's vertex.
constexpr float kLabelNearDistance = 0.5f;
constexpr int kLabelMargin = 25;
constexpr float kLabelVertexSize = 0.00065f;
// The room's user list shows at most this many characters of a name.
constexpr size_t kUserListNameLength = 24;
constexpr float kPi = 3.1415927f;
// How long the warning of a blocked session side channel stays.
constexpr int32_t kTCPWarningMs = 5000;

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
    if (m_usageReporter)
        m_usageReporter->Update(dt);
    if (!m_core || !m_core->IsFullMode())
        return;
    // The room's board shows what it was sent during one frame.
    m_core->GetRoom()->ClearTextlines();
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    MenuStateMachine* menus = m_core->GetMenuStateMachine();
    KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
    SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
    IRoomManager* room = m_core->GetRoomManager();

    // This frame's voice goes out with this frame's records.
    AudioScene* audio = m_core->GetAudioScene();
    audio->Update(dt);
    // The voices are heard from where the user's head is, while there are
    // any to hear.
    NarrationPlayer* narration = m_core->GetNarrationPlayer();
    if ((narration && narration->GetState() == NarrationPlayer::kPlaying) ||
        client->GetState() == MultiplayerClient::kStateConnected) {
        audio->SetListenerPosition(world->GetWorldHeadPosition());
        if (const SB::Camera* camera = m_core->GetCamera())
            audio->SetListenerOrientation(camera->GetViewDirection(), glm::vec3(0.0f, 0.0f, 1.0f));
    }
    client->Update(dt);
    if (client->GetShowTCPWarning()) {
        if (HUD* hud = m_core->GetHUD())
            hud->ShowWarning("Check Firewall (TCP)", kTCPWarningMs);
        client->SetShowTCPWarning(false);
    }
    // Leaving a session ends the menu state it synchronised.
    if (client->GetState() != m_lastClientState) {
        Step("client state changed");
        if (m_lastClientState == kClientConnected) {
            client->GetWorldStateForWriting().Set(StateSync::GlobalBlock::NarrationMenuState, uint16_t(0));
            menus->SetSyncedState(0);
        }
        m_lastClientState = client->GetState();
        menus->SetToolbarDirty(true);
    }
    Step("ConfettiManager::Update");
    m_core->GetConfettiManager()->Update(dt);
    Step("AvatarManager::Update");
    m_core->GetAvatars()->Update(dt);
    // A new id in a session puts the key frames' camera back where the
    // session starts it; a narration being recorded keeps its own.
    if (client->GetUserId() != m_lastUserId) {
        Step("user id changed");
        if (client->GetUserId() != -1 && m_core->GetNarrationPlayerState() != NarrationPlayer::kRecording)
            keyFrames->ResetCameraTransformation();
        m_lastUserId = client->GetUserId();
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
        menus->SetSyncedState(client->GetWorldState().Get<uint16_t>(StateSync::GlobalBlock::NarrationMenuState));
    }
    // What arrives in the frame is followed in it; a capture reads the
    // world state of its own key frames, unless a narration replays one.
    if (client->GetHasChanged() && (!capturing || playing)) {
        Step("world-state projects followed");
        FollowWorldStateProjects(playing);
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

    if (m_core->GetProject()) {
        Step("transform exchange");
        ExchangeProjectTransforms();
    }

    // The tools follow the controllers of a head set or another user's
    // session; on the plain desktop they rest.
    if (m_toolchain && (m_core->ShouldUseVirtualDisplay() || clientState == kClientConnected)) {
        Step("Toolchain::Update");
        m_toolchain->Update(dt);
    }
    if (clientState == kClientConnected) {
        Step("other users");
        ShowOtherUsers();
    }
    // This frame's own geometry goes out before the others' is drawn in.
    if (UserGeometrySync* sync = m_core->GetUserGeometrySync()) {
        Step("user geometry exchanged");
        SendLocalGeometry(*sync, *client);
        DrawRemoteGeometry(*sync, *client, m_core->GetNarrationPlayerState());
    }
    Step("MenuStateMachine::Update");
    menus->Update(dt);
    Step("VoiceCommandManager::Update");
    m_core->GetVoiceCommandManager()->Update(dt);

    const glm::vec2 scale(72.0f / static_cast<float>(std::max(m_dpi.x, 1)),
                          72.0f / static_cast<float>(std::max(m_dpi.y, 1)));
    Step("VRSelector::Update");
    m_vrSelector->Update(m_screenViewportSizes, scale, dt);
    // The room's brightness, TV text and seating follow the frame's state.
    m_core->GetRoom()->Update(dt);
    Step("MonitorLaser::Update");
    m_core->GetMonitorLaser()->Update(dt);
    // The room's screen follows the session's or the narration's picture.
    Step("SupplementalFileManager::Update");
    m_core->GetSupplementalFileManager()->Update(dt);
    // While a key-frame video is captured the capture manager plays the
    // narration by the video's clock.
    if (!capturing) {
        Step("NarrationPlayer::Update");
        m_core->GetNarrationPlayer()->Update(dt);
    }
    // Starts the presentation's next narration once the player is idle.
    if (PresentationManager* presentations = m_core->GetPresentationManager()) {
        Step("PresentationManager::Update");
        presentations->Update(dt);
    }
    Step("Teleprompter::Update");
    if (Teleprompter* teleprompter = m_core->GetTeleprompter())
        teleprompter->Update(dt);
    // The current preview rebuilds its panels once shown and marked dirty.
    Step("Preview::Update");
    if (Preview* preview = m_core->GetPreview())
        preview->Update(dt);
    Step("CaptureManager::Update");
    m_core->GetCaptureManager()->Update(dt);
    Step("DroneCamera::Update");
    m_core->GetDroneCamera()->Update();
    Step("Podium::Update");
    m_core->GetPodium()->Update(dt);
    // The arc places the previews' panels, then every panel on show is drawn.
    Step("ImageArc::Update");
    m_core->GetImageArc()->Update(dt);
    Step("ImageRender::Update");
    m_core->GetImageRender()->Update(dt);
    Step("DrawingManager::Update");
    m_core->GetDrawingManager()->Update(dt);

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

    const StateSync::WorldState& shared = client->GetWorldState();
    // Seated, every user stands at the presenter's point facing the room.
    if (shared.Get<bool>(StateSync::GlobalBlock::IsMirrorModeEnabled)) {
        Step("seated placement");
        world->SetTranslation(GetPresenterPoint() - world->GetViewerPosition());
        world->SetRotation(0.0f);
    }
    AlignWithPresenterView(PresenterViewOf(shared));
    // The others draw this user's avatar, or figure, where this head is.
    if (client->IsActiveState())
        client->UpdateHeadTransform(
            LocalHeadTransform(*m_core, shared.Get<bool>(StateSync::GlobalBlock::IsMirrorModeEnabled)));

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

void vxApplication::FollowWorldStateProjects(bool playing)
{
    const StateSync::DynamicState& shared = m_core->GetMultiplayerClient()->GetWorldState().Dynamic();
    const std::string mainName = shared.GetSlotValue<std::string>(StateSync::DynamicState::OpenedProject);
    const std::string attachedName = shared.GetSlotValue<std::string>(StateSync::DynamicState::AttachedProject);
    const auto differs = [](const BaseProject* open, const std::string& name) {
        return open ? open->GetProjectName() != name : name != kNoProject;
    };
    BaseProject* main = m_core->GetProject();
    const bool mainDiffers = differs(main, mainName);
    const bool attachedDiffers = differs(m_core->GetAttachedProject(), attachedName);

    if ((!mainName.empty() && mainDiffers) || (!attachedName.empty() && attachedDiffers)) {
        VolumeLibrary* library = m_core->GetVolumeLibrary();
        const IVolumeLibrary::LibraryEntry mainEntry = library->GetEntry(mainName);
        const IVolumeLibrary::LibraryEntry attachedEntry = library->GetEntry(attachedName);
        const bool mainFound = !mainEntry.path.empty();
        const bool attachedFound = !attachedEntry.path.empty();
        if ((mainFound || mainName == kNoProject) &&
            (attachedFound || attachedName.empty() || attachedName == kNoProject)) {
            CloseOpenedProject();
            if (mainFound) {
                Step("world-state projects opened");
                OpenProjectByPath(mainEntry.path, attachedEntry.path, false);
            }
            return;
        }
        // A project this library lacks: the others' placements still show
        // on empty stand-ins of the projects.
        Print(LOG_WARNING, "The session's project \"%s\" is not in the library; placeholders are opened.",
              mainFound ? attachedName.c_str() : mainName.c_str());
        CloseOpenedProject();
        const std::string mainPath =
            SB::PathToUtf8(SB::FileSystem::GetAbsolutePath("empty.vxg", SB::Location::ProgramData));
        const std::string attachedPath =
            attachedFound ? SB::PathToUtf8(SB::FileSystem::GetAbsolutePath("empty2.vxg", SB::Location::ProgramData))
                          : std::string();
        Step("placeholder projects opened");
        OpenProjectByPath(mainPath, attachedPath, true);
        return;
    }
    if (mainName.empty() && main && !playing)
        CloseOpenedProject();
}

void vxApplication::ExchangeProjectTransforms()
{
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    namespace G = StateSync::GlobalBlock;
    const StateSync::WorldState& shared = client->GetWorldState();
    const bool received = client->GetHasChanged();
    // A matrix holding a NaN compares unequal to itself.
    const auto broken = [](const glm::mat4& m) { return m != m; };
    const glm::mat4 zero(0.0f);

    const auto exchange = [&](BaseProject* project, bool attached) {
        const glm::mat4 placement =
            shared.Get<glm::mat4>(attached ? G::AttachedProjectTransformation : G::ProjectTransformation);
        ITransformation* transformation = project->GetTransformation();
        if (project->GetIsTransformationDirty() || (!attached && broken(placement))) {
            if (transformation) {
                if (attached)
                    client->UpdateAttachedProjectTransform(transformation->GetTransform());
                else
                    client->UpdateProjectTransform(transformation->GetTransform());
            }
            project->SetIsTransformationDirty(false);
        } else if (received && placement != zero && !broken(placement) && transformation) {
            // The attached placement is not sent back when it arrives
            // broken, but it is never taken either.
            transformation->SetTransform(placement);
        }

        VoxelProject* voxels = project->ToVoxelProject();
        MeshSet* meshes = voxels ? voxels->GetMeshSetPtr().get() : nullptr;
        if (!meshes)
            return;
        const glm::mat4 meshPlacement =
            shared.Get<glm::mat4>(attached ? G::AttachedMeshTransformation : G::MeshTransformation);
        if (meshes->GetDrawFlag() || broken(meshPlacement)) {
            if (attached)
                client->UpdateAttachedMeshTransform(meshes->GetTransform());
            else
                client->UpdateMeshTransform(meshes->GetTransform());
            meshes->SetDrawFlag(false);
        } else if (received && meshPlacement != zero) {
            meshes->SetTransform(meshPlacement);
        }
    };
    exchange(m_core->GetProject(), false);
    if (VoxelProject* attached = m_core->GetAttachedProject())
        exchange(attached, true);
}

void vxApplication::ShowOtherUsers()
{
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    namespace G = StateSync::GlobalBlock;
    using D = StateSync::DynamicState;
    const StateSync::WorldState& shared = client->GetWorldState();
    const uint32_t slots = client->GetClientSlots();
    const int self = client->GetUserId();
    const bool seated = shared.Get<bool>(G::IsMirrorModeEnabled);
    const std::vector<std::string> names = shared.Dynamic().GetSlotValue<std::vector<std::string>>(D::UserNames);
    const std::vector<std::string> affiliations =
        shared.Dynamic().GetSlotValue<std::vector<std::string>>(D::UserAffiliations);
    const auto textOf = [](const std::vector<std::string>& texts, int slot) {
        return slot < static_cast<int>(texts.size()) ? texts[static_cast<size_t>(slot)] : std::string();
    };

    // A label over each other user who is not right beside this one.
    const glm::vec3 head = m_core->GetVRWorldTransform()->GetWorldHeadPosition();
    TextEngine& text = TextEngine::GetInstance();
    const int style = text.GetStyleId("Large");
    GeometryRenderer* renderer = m_core->GetGeometryRenderer();
    for (int slot = 0; slot < StateSync::WorldState::kUserCount; ++slot) {
        if (slot == self || !(slots & (1u << slot)))
            continue;
        const glm::mat4 other = shared.Get<glm::mat4>(G::HeadTransform, static_cast<uint32_t>(slot));
        if (glm::length(head - glm::vec3(other[3])) < kLabelNearDistance && !seated)
            continue;
        std::string label = "<b>" + textOf(names, slot) + "</b>";
        const std::string second = textOf(affiliations, slot);
        if (!second.empty())
            label += "<n>" + second;
        const glm::ivec2 size =
            text.GetTextSize(label, glm::ivec4(221, 221, 221, 255), style) + glm::ivec2(kLabelMargin);
        std::shared_ptr<SB::Texture> texture = m_core->GetLabelTextureFactory()->GetTexture(
            label, glm::vec4(221.0f, 221.0f, 221.0f, 255.0f), glm::vec4(0.005f, 0.005f, 0.005f, 1.0f), style, size,
            true);
        renderer->AddVertex(glm::vec3(other[3]) + glm::vec3(0.1f, 0.0f, -0.3f), kLabelVertexSize,
                            glm::ivec4(0, 0, 0, 255));
        renderer->SetBillboardTexture(texture, glm::ivec4(size, size / 2));
        renderer->CommitBillboards();
    }

    // Everyone in the session on the room's board, this user as set up here.
    IRoomManager* room = m_core->GetRoomManager();
    for (int slot = 0; slot < StateSync::WorldState::kUserCount; ++slot) {
        if (!(slots & (1u << slot)))
            continue;
        const bool local = slot == self;
        const int32_t colour = local ? ConfigManager::GetIntVariable("avatarColorARGB")
                                     : shared.Get<int32_t>(G::UserColors, static_cast<uint32_t>(slot));
        std::string name = local ? ConfigManager::GetStringVariable("avatarName") : textOf(names, slot);
        if (name.size() > kUserListNameLength)
            name.resize(kUserListNameLength);
        room->PushFormattedTextline("<b><c#" + argbInt2rgbaHexStr(colour) + ">" + name + " </c></b>");
    }
}

glm::mat4 vxApplication::PresenterViewOf(const StateSync::WorldState& shared)
{
    // The presenter's viewpoint: where the narrator stands and looks. Both
    // zero (a reset state) is nobody presenting, the identity.
    const glm::vec3 position = shared.Get<glm::vec3>(StateSync::GlobalBlock::NarrationViewerPosition);
    const glm::vec3 look = shared.Get<glm::vec3>(StateSync::GlobalBlock::NarrationViewerLookDirection);
    glm::mat4 view(1.0f);
    if (position == glm::vec3(0.0f) && look == glm::vec3(0.0f))
        return view;
    // A camera's third axis points back, against the look direction.
    view[2] = glm::vec4(-look, 0.0f);
    view[3] = glm::vec4(position, 1.0f);
    return view;
}

void vxApplication::AlignWithPresenterView(const glm::mat4& view)
{
    const glm::mat4 identity(1.0f);
    if (view != identity && ConfigManager::GetBoolVariable("demoMode") && view != m_lastPresenterView) {
        Step("presenter view aligned");
        SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
        const glm::vec4 a4 = view * glm::vec4(0.0f, 0.0f, 1.0f, 0.0f);
        const glm::vec4 b4 = world->GetTrackingMatrix() * glm::vec4(0.0f, 0.0f, -1.0f, 0.0f);
        const glm::vec2 a(a4.x, a4.y);
        const glm::vec2 b(b4.x, b4.y);
        // A view straight up or down has no heading to turn to.
        if (glm::length(a) > 0.0f && glm::length(b) > 0.0f) {
            const glm::vec2 an = glm::normalize(a);
            const glm::vec2 bn = glm::normalize(b);
            float angle = std::asin(std::clamp(an.y * bn.x - an.x * bn.y, -1.0f, 1.0f));
            if (an.x * bn.x + an.y * bn.y < 0.0f)
                angle = kPi - angle;
            world->SetRotation(angle);
        }
        world->SetTranslation(glm::vec3(view[3]) - world->GetWorldHeadPosition() + world->GetTranslation());
        world->StopAnimations();
    }
    m_lastPresenterView = view;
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
    CaptureManager* capture = m_core->GetCaptureManager();
    if (m_core->ShouldUseVirtualDisplay() && m_headSetReadying < kHeadSetReadied && !capture->IsPreparingTarget()) {
        // With a head set on, a frame that takes far longer than the head
        // set's refresh judders. The software renderer sets itself up for
        // each kind of target the first time it draws into one (a photo's,
        // a hand's panel), which takes most of a second: that is done now,
        // as the head set comes into use, not when a tool first needs it;
        // the capture pass first, then the hands' views, each in frames of
        // its own. The menus' and tool panels' kinds of widgets follow,
        // readied in frames where no menu is shown (the first opening of a
        // menu would otherwise take ten head set frames and more), and the
        // annotation tools' screens; meanwhile the tools' own storages (the
        // camera's photo target, texture and room screen, each a frame's
        // worth of faulting in fresh memory), one a frame, so that taking a
        // tool up makes none of them. The renderer keeps only so many of its
        // compiled drawings, and the layouts' widgets push out the hands'
        // radial menus: the hands' views are drawn once more after the last
        // layout, so that the readying ends with what a tool taken up draws
        // first.
        VirtualDisplay* display = m_core->GetVirtualDisplay();
        MenuStateMachine* menus = m_core->GetMenuStateMachine();
        if (m_headSetReadying == 0) {
            m_headSetReadying = 1;
            if (!IsCapturePassSetUp())
                capture->PrepareTarget(kCaptureSetUpSize);
        } else if (m_headSetReadying == 1) {
            m_headSetReadying = 2;
            display->PrepareView(kLeftHandView);
            display->PrepareView(kRightHandView);
            display->PrepareView(kToolbarView);
            display->PrepareView(kToolMenuView);
            menus->PrepareLayouts();
            PrepareToolScreens();
        } else if (m_headSetReadying == 2) {
            if (!m_toolchain || m_toolchain->PrepareForHeadSet())
                m_headSetReadying = 3;
        } else if (m_headSetReadying == 3) {
            if (!menus->IsPreparingLayouts()) {
                m_headSetReadying = 4;
                display->PrepareView(kLeftHandView);
                display->PrepareView(kRightHandView);
            }
        } else if (!display->HasPreparingFrames(kLeftHandView) && !display->HasPreparingFrames(kRightHandView)) {
            m_headSetReadying = kHeadSetReadied;
        }
    }
    const CaptureManager::CaptureRenderers renderers = CaptureRenderers();
    capture->DoOffScreenRender(renderers);
    if (m_capturePassHook)
        m_capturePassHook();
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
        m_core->GetDrawingManager()->ClearRenderStrokes();
        if (!m_iconified)
            DrawMonitorOnly();
        SB::FrameOps::EnableFramebufferSRGB(true);
        m_inputReset = false;
        SB::CheckGLError(false);
    } else {
        // Nothing is drawn while the window is iconified, but the frame's
        // geometry and strokes are still dropped so they do not pile up.
        m_core->GetGeometryRenderer()->Clear(false);
        m_core->GetDrawingManager()->ClearRenderStrokes();
    }
    // A receiver of the screen's own picture reads it from the eye texture
    // the window was mirrored from.
    capture->OnScreenRenderDone(renderers);
    SB::FrameOps::InvalidateCachedProgram();
    if (m_frameDrawnHook)
        m_frameDrawnHook();
}

CaptureManager::CaptureRenderers vxApplication::CaptureRenderers()
{
    CaptureManager::CaptureRenderers renderers;
    renderers.offScreenRender = [this](const glm::ivec2& size, bool alpha, float fieldOfView) {
        return OffScreenRender(size, alpha, fieldOfView);
    };
    renderers.offScreenRenderStereoVR = [this](const glm::ivec2& size, bool alpha) {
        return OffScreenRenderStereoVR(size, alpha);
    };
    renderers.grabScreen = [this](const glm::ivec2& size, bool alpha) { return GrabScreen(size, alpha); };
    renderers.prepareTarget = [this](const glm::ivec2& size, int step) { return PrepareCaptureTarget(size, step); };
    return renderers;
}

void vxApplication::PreDrawGUI()
{
    SB::FrameOps::BeginGUIPass();
    MenuStateMachine* menus = m_core->GetMenuStateMachine();
    menus->RenderDisplaySlots();
    menus->PreDrawGUI();
    m_core->GetTablet()->PreDrawGUI();
    m_core->GetHUD()->PreDrawGUI();
    if (Teleprompter* teleprompter = m_core->GetTeleprompter())
        teleprompter->PreDrawGUI();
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

void vxApplication::DrawOtherUsers(const SB::Camera& camera)
{
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    namespace G = StateSync::GlobalBlock;
    const StateSync::WorldState& shared = client->GetWorldState();
    if (!shared.HasBlocks())
        return;
    const uint32_t slots = client->GetClientSlots();
    const int self = client->GetUserId();
    AvatarManager* avatars = m_core->GetAvatars();
    GeometryRenderer* renderer = m_core->GetGeometryRenderer();
    const auto emotionOf = [&shared](uint32_t index) {
        return shared.Get<uint8_t>(G::InactiveUsers, index) != 0 ? int(Avatar::EyesClosed)
                                                                  : int(shared.Get<uint8_t>(G::UserEmotions, index));
    };
    // The avatars are drawn without sRGB conversion, switched off once for
    // all of them; the placeholder figures after them with the scene's.
    std::vector<uint32_t> placeholders;
    const bool srgb = SB::FrameOps::IsFramebufferSRGBEnabled();
    SB::FrameOps::EnableFramebufferSRGB(false);
    for (int slot = 0; slot < StateSync::WorldState::kUserCount; ++slot) {
        if (slot == self || !(slots & (1u << slot)))
            continue;
        const auto index = static_cast<uint32_t>(slot);
        if (!avatars->HasUserAvatar(slot)) {
            placeholders.push_back(index);
            continue;
        }
        avatars->Draw(camera, slot, shared.Get<glm::mat4>(G::HeadTransform, index),
                      shared.Get<float>(G::UserAudioBufferMeans, index), static_cast<Avatar::Emotion>(emotionOf(index)));
    }
    SB::FrameOps::EnableFramebufferSRGB(srgb);
    if (!renderer)
        return;
    for (const uint32_t index : placeholders) {
        const auto colour = static_cast<uint32_t>(shared.Get<int32_t>(G::UserColors, index));
        renderer->DrawUserFigure(glm::ivec3((colour >> 16) & 255u, (colour >> 8) & 255u, colour & 255u),
                                 shared.Get<glm::mat4>(G::HeadTransform, index),
                                 shared.Get<float>(G::UserAudioBufferMeans, index), true, emotionOf(index));
    }
}

void vxApplication::SetScreenViewportSize(const SB::ScreenBufferSizes& sizes)
{
    m_screenViewportSizes = sizes;
    if (m_core)
        m_core->GetDroneCamera()->SetCaptureSize(sizes);
}

void vxApplication::DrawPodium(const SB::Camera& camera)
{
    Podium* podium = m_core->GetPodium();
    if (ConfigManager::GetBoolVariable(Podium::kUseSetting) && m_core->ShouldUseVirtualDisplay() && podium->IsShown())
        podium->Draw(*m_renderQueue);
    NarrationPlayer* player = m_core->GetNarrationPlayer();
    SB::SceneNode* play = podium->GetPlayButtonNode();
    if (play && play->m_visible && player && player->GetState() == NarrationPlayer::kPaused)
        m_renderQueue->Add(play).Draw(camera);
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    SB::SceneNode* microphone = podium->GetMicrophoneNode();
    if (microphone && microphone->m_visible && client && client->GetState() == 2)
        m_renderQueue->Add(microphone).Draw(camera);
}

void vxApplication::DrawDrone(const SB::Camera& camera)
{
    DroneCamera* drone = m_core->GetDroneCamera();
    drone->Draw();
    // The presenter seen by the studio camera: the user's own avatar, its
    // mouth moving with the voice.
    if (drone->GetShouldDrawAvatarMesh()) {
        const bool srgb = SB::FrameOps::IsFramebufferSRGBEnabled();
        SB::FrameOps::EnableFramebufferSRGB(false);
        m_core->GetAvatars()->Draw(camera, -1, drone->GetPresenterPose(), drone->GetAvatarMouthOpen(),
                                   static_cast<Avatar::Emotion>(ConfigManager::GetIntVariable("avatarEmotion")));
        SB::FrameOps::EnableFramebufferSRGB(srgb);
    }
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

    // The skybox and the room: the session's or the replayed narration's
    // while there is one (its id carries the keep-floor-and-TV flag in its
    // bit of 8), else the settings'.
    RoomManager* room = m_core->GetRoom();
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    const int narrationState = m_core->GetNarrationPlayerState();
    const bool shared = client->GetState() == MultiplayerClient::kStateConnected ||
                        narrationState == NarrationPlayer::kPlaying || narrationState == NarrationPlayer::kPaused;
    int skybox = ConfigManager::GetIntVariable("skyboxID");
    if (shared) {
        skybox = client->GetWorldState().Get<int32_t>(StateSync::GlobalBlock::SkyboxID);
        const bool keep = skybox / 8 != 0;
        if (keep)
            skybox ^= 8;
        if (room->GetKeepTVandFloor() != keep)
            room->KeepFloorAndTV(keep);
    }
    if (client->GetState() != kClientRecording && (!m_lastSkyboxId || *m_lastSkyboxId != skybox)) {
        room->HideWindows(skybox < 0);
        SendRoomRefresh();
    }
    m_lastSkyboxId = skybox;
    const bool thumbnail = m_core->GetCaptureManager()->GetIsThumbnailCapture();
    if (!thumbnail)
        m_renderQueue->DrawSkybox(*camera, skybox);
    const bool capturing = m_core->GetKeyFrameManager()->GetIsCapturing();
    // A captured flight, and a head set's view while the climbers of the
    // current project run, show the room even while it is switched off.
    VoxelProject* current = m_core->GetCurrentProject();
    const bool climbing = virtualDisplay && current && !current->AreClimbersDone();
    SB::SceneNode* roomNode = nullptr;
    if ((capturing || climbing) && !viewCapture && !room->GetRoomVisibilityState()) {
        room->SetRoomVisibleState(true);
        roomNode = room->GetNode();
        room->SetRoomVisibleState(false);
    } else {
        roomNode = room->GetNode();
    }
    if (roomNode && !thumbnail)
        m_renderQueue->Add(roomNode).Draw(*camera);

    if (m_toolchain)
        m_toolchain->NonGUIDraw(*camera);
    m_core->GetTablet()->NonGUIDraw();
    // The watch is worn on a tracked hand; without a head set it would
    // float at the origin of the desktop view.
    if (virtualDisplay)
        m_core->GetWristwatch()->Draw();
    DrawPodium(*camera);
    DrawDrone(*camera);
    DrawOtherUsers(*camera);
    m_core->GetGeometryRenderer()->Draw(camera, glm::mat4(1.0f));
    m_core->GetDrawingManager()->Draw(*camera);

    MenuStateMachine* menus = m_core->GetMenuStateMachine();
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

    // The room's furniture.
    if (room->GetTableMode() != 0) {
        for (SB::SceneNode* table : {room->GetTable(), room->GetRoundTable()}) {
            if (table && table->m_visible)
                m_renderQueue->Add(table).Draw(*camera);
        }
        if (room->GetChair() && room->GetChair()->m_visible)
            room->RenderNodes(*m_renderQueue);
    }

    if (BaseProject* main = m_core->GetProject()) {
        VoxelProject* attached = m_core->GetAttachedProject();
        // Highlighted meshes over everything, before the projects draw.
        for (VoxelProject* project : {BaseProject::ToVoxelProject(main), attached})
            if (project && project->GetMeshSetPtr())
                project->GetMeshSetPtr()->DrawHighlights(camera);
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

void vxApplication::SizeCaptureTargets(const glm::ivec2& size, bool msaa)
{
    if (m_captureFBO.GetName() == SB::FBO::kNotCreated)
        m_captureFBO.Init(size.x, size.y, true, false, true, true);
    m_captureFBO.Resize(size.x, size.y);
    if (msaa) {
        if (m_multisampledFBO.GetName() == SB::FBO::kNotCreated)
            m_multisampledFBO.InitMultisample(size.x, size.y, true, false, true, true);
        m_multisampledFBO.ResizeMultisample(size.x, size.y);
    }
}

void vxApplication::RenderCaptureTarget(const glm::ivec2& size, float fieldOfView)
{
    // The pass starts with sRGB writes off, as a new context has them: left
    // on by the window's start-up or the frame's earlier passes, they made
    // the picture come out sRGB-encoded under Mesa (the keying colour too),
    // unlike the same scene's picture in another frame. The passes after
    // this one get back the state they had.
    const bool sRGBWrites = SB::FrameOps::IsFramebufferSRGBEnabled();
    SB::FrameOps::EnableFramebufferSRGB(false);
    const bool msaa = ConfigManager::GetBoolVariable("useMSAA");
    SizeCaptureTargets(size, msaa);
    if (msaa)
        m_multisampledFBO.Bind();
    else
        m_captureFBO.Bind();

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
    SB::FrameOps::EnableFramebufferSRGB(sRGBWrites);
    (msaa ? m_captureDrawnMultisampled : m_captureDrawnPlain) = true;
}

bool vxApplication::IsCapturePassSetUp() const
{
    return ConfigManager::GetBoolVariable("useMSAA") ? m_captureDrawnMultisampled : m_captureDrawnPlain;
}

Raster vxApplication::OffScreenRender(glm::ivec2 size, bool withAlpha, float fieldOfView)
{
    if (!m_core || !m_core->IsFullMode() || size.x <= 0 || size.y <= 0)
        return Raster();
    RenderCaptureTarget(size, fieldOfView);
    m_captureFBO.BindColorTexture(0);
    return GrabScreen(size, withAlpha);
}

glm::ivec2 vxApplication::GetCaptureTargetSize() const
{
    glm::ivec2 size(0);
    m_captureFBO.GetSize(size.x, size.y);
    return size;
}

void vxApplication::SizeCaptureTargetInParts(SB::FBO& current, SB::FBO& next, const glm::ivec2& size,
                                             bool multisample)
{
    // The options of SizeCaptureTargets.
    const int result = next.InitInParts(m_nextCapturePart++, size.x, size.y, true, false, true, true, multisample);
    if (result > 0)
        return;
    m_nextCapturePart = 0;
    if (result == 0) {
        current = std::move(next);
        return;
    }
    next = SB::FBO();
    SizeCaptureTargets(size, multisample);
}

bool vxApplication::PrepareCaptureTarget(glm::ivec2 size, int step)
{
    if (!m_core || !m_core->IsFullMode() || size.x <= 0 || size.y <= 0)
        return true;
    if (step == 0)
        m_nextCapturePart = 0;
    const bool msaa = ConfigManager::GetBoolVariable("useMSAA");
    const auto sizeOf = [](const SB::FBO& fbo) {
        glm::ivec2 fboSize(0);
        fbo.GetSize(fboSize.x, fboSize.y);
        return fbo.GetName() > 0 ? fboSize : glm::ivec2(0);
    };
    const auto ready = [&] {
        return sizeOf(m_captureFBO) == size && (!msaa || sizeOf(m_multisampledFBO) == size) && IsCapturePassSetUp();
    };
    // A part of a target a frame; the one in use stays as it is meanwhile.
    if (sizeOf(m_captureFBO) != size) {
        SizeCaptureTargetInParts(m_captureFBO, m_nextCaptureFBO, size, false);
        return ready();
    }
    if (msaa && sizeOf(m_multisampledFBO) != size) {
        SizeCaptureTargetInParts(m_multisampledFBO, m_nextMultisampledFBO, size, true);
        return ready();
    }
    // The eyes after this pass set their own projection and viewports.
    if (!IsCapturePassSetUp())
        RenderCaptureTarget(size, CaptureManager::kFieldOfView);
    return true;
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
    // The desktop's start: the world unturned, as the start-up leaves it,
    // the camera along +y.
    SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
    world->SetRotation(0.0f);
    m_core->GetCamera()->SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
    world->SetTranslation(glm::vec3(0.0f, kDefaultTranslationY, kDefaultTranslationZ));
    m_core->GetCamera()->SetPosition(world->GetWorldViewerPosition());
}

void vxApplication::SetCameraTransformation(const glm::vec3& position, const glm::vec3& direction)
{
    if (!m_core || !m_core->IsFullMode())
        return;
    SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
    m_core->GetCamera()->SetDirection(direction);
    world->SetRotation(HeadingOf(direction));
    world->SetTranslation(position);
    // The eye moves now, not at the next frame's update: a picture taken
    // before that frame shows the new place.
    m_core->GetCamera()->SetPosition(world->GetWorldViewerPosition());
}

void vxApplication::SetCameraTransformation(const glm::vec3& position, const glm::quat& rotation)
{
    SetCameraTransformation(position, rotation * glm::vec3(0.0f, 0.0f, -1.0f));
}
