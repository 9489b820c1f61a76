#include "tools/scenetools/CameraToolLogic.h"

#include "tools/Tool.h"
#include "tools/Toolchain.h"
#include "tools/components/RadialMenuComponent.h"

#include "app/core/Core.h"
#include "app/vrscene/RoomManager.h"
#include "app/vrscene/VirtualDisplay.h"
#include "foundation/Camera.h"
#include "foundation/FileHandle.h"
#include "foundation/Log.h"
#include "foundation/MemoryFile.h"
#include "foundation/TaskManager.h"
#include "foundation/VRWorldTransform.h"
#include "gui/GUILoader.h"
#include "imagefiles/ImageWriters.h"
#include "imagefiles/PictureNames.h"
#include "libraries/CardManager.h"
#include "multiplayer/MultiplayerClient.h"
#include "narration/CallbackCaptureReceiver.h"
#include "narration/CaptureManager.h"
#include "projects/BaseProject.h"
#include "render/GeometryRenderer.h"
#include "render/Texture.h"
#include "render/TextureManager.h"
#include "vr/VRDevice.h"

#include <glm/gtc/matrix_transform.hpp>

#include <utility>

namespace {

constexpr float kCameraFrustumLineSize = 0.001f;
constexpr float kCameraPanelVertexSize = 0.001f;
const glm::ivec4 kCameraPanelColour(255, 255, 255, 255);
constexpr const char* kCameraFrustumColour = "AccentSolid";
// The strips of the frustum: the near rectangle, then its four edges
// towards the far plane.
constexpr int kCameraNearRectangle[5] = {0, 1, 3, 2, 0};
constexpr int kCameraFarEdges[4][2] = {{0, 4}, {1, 5}, {3, 7}, {2, 6}};
// Panel views of the virtual display: the hand's radial view.
constexpr int kCameraRightView = 5;
constexpr int kCameraLeftView = 4;

SB::FileHandle MemoryHandleOf(const std::vector<uint8_t>& bytes)
{
    SB::FileHandle file(new SB::MemoryFileAppenable(), SB::Path());
    if (!bytes.empty())
        file.Write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    file.Seek(0);
    return file;
}

} // namespace

CameraToolLogic::CameraToolLogic(Tool* tool) : ToolComponent(tool), m_self(std::make_shared<CameraToolLogic*>(this)) {}

CameraToolLogic::~CameraToolLogic()
{
    *m_self = nullptr;
}

RadialMenuComponent* CameraToolLogic::Radial() const
{
    return m_tool->GetComponent<RadialMenuComponent>();
}

bool CameraToolLogic::IsRight() const
{
    return m_tool->m_controller ? m_tool->m_controller->GetIsRight() : m_tool->m_isRight;
}

// --- Geometry -------------------------------------------------------------------

glm::mat4 CameraToolLogic::Projection()
{
    return glm::perspective(glm::radians(kFieldOfViewDegrees), kAspect, kNear, kFar);
}

CameraToolLogic::Corners CameraToolLogic::DeviceCubeCorners()
{
    Corners corners{};
    for (int k = 0; k < 8; ++k)
        corners[k] = glm::vec3((k & 1) ? 1.0f : -1.0f, (k & 2) ? 1.0f : -1.0f, (k & 4) ? 1.0f : -1.0f);
    return corners;
}

CameraToolLogic::Corners CameraToolLogic::FrustumInWorld(const glm::mat4& inverseProjection, const glm::vec3& head,
                                                         const glm::mat4& tracking)
{
    const glm::mat4 world = glm::translate(glm::mat4(1.0f), head) * tracking;
    Corners corners = DeviceCubeCorners();
    for (glm::vec3& corner : corners) {
        const glm::vec4 view = inverseProjection * glm::vec4(corner, 1.0f);
        corner = glm::vec3(world * glm::vec4(glm::vec3(view) / view.w, 1.0f));
    }
    return corners;
}

CameraToolLogic::PanelVertices CameraToolLogic::PanelCorners(const glm::vec3& head, const glm::mat4& tracking)
{
    const glm::vec3 x(tracking[0]);
    const glm::vec3 y(tracking[1]);
    const glm::vec3 z(tracking[2]);
    const glm::vec3 u = head - kPanelDistance * z;
    return {u + kPanelScale * (-kPanelX * x - kPanelY * y), u + kPanelScale * (kPanelX * x - kPanelY * y),
            u + kPanelScale * (-kPanelX * x + kPanelY * y)};
}

// --- Picture files ----------------------------------------------------------------

SB::Path CameraToolLogic::ChoosePictureName(const SB::Path& folder, SB::Location::Type location)
{
    return PictureNames::Reserve(folder, SB::FileSystem::GenDateTimeSecStr(), location);
}

SB::Path CameraToolLogic::WritePicture(const Raster& picture, const SB::Path& folder, SB::Location::Type location)
{
    const SB::Path name = ChoosePictureName(folder, location);
    TaskManager::GetInstance().AddTask([picture, name, location](std::function<void()>&) {
        WritePngFile(picture, name, location, false);
        PictureNames::Release(name, location);
    });
    return name;
}

// --- Radial menu --------------------------------------------------------------------

std::shared_ptr<SB::Texture> CameraToolLogic::IconTexture(Icon icon)
{
    if (!m_icons[icon])
        m_icons[icon] = TextureManager::GetInstance().GetTexture(kIconFiles[icon], 1);
    return m_icons[icon];
}

void CameraToolLogic::ApplyIcons()
{
    RadialMenuComponent* radial = Radial();
    if (!radial || !m_iconsReady)
        return;
    // Setting an icon makes a material: only those that change.
    for (int direction = 0; direction < 4; ++direction) {
        const int icon = m_wantedIcons[direction];
        if (icon < 0 || icon == m_shownIcons[direction])
            continue;
        radial->SetIcon(direction, IconTexture(static_cast<Icon>(icon)));
        m_shownIcons[direction] = icon;
    }
}

void CameraToolLogic::Assign(int direction, Icon icon, const std::string& label, Action action)
{
    m_wantedIcons[direction] = icon;
    RadialMenuComponent* radial = Radial();
    if (!radial)
        return;
    radial->SetLabel(direction, label);
    radial->SetCallback(direction, RadialMenuComponent::kClick, m_actions[action]);
}

void CameraToolLogic::ShowIdleRadial()
{
    Assign(RadialMenuComponent::kLeft, kPreviousIcon, "Previous Camera Position", kPreviousPosition);
    Assign(RadialMenuComponent::kRight, kBlankIcon, "", kNothing);
    Assign(RadialMenuComponent::kUp, kBlankIcon, "", kNothing);
    Assign(RadialMenuComponent::kDown, kBlankIcon, "", kNothing);
    ApplyIcons();
}

void CameraToolLogic::ShowPhotoRadial()
{
    m_dismissed = false;
    Assign(RadialMenuComponent::kRight, kTVIcon, "Show on TV", kShowOnTV);
    Assign(RadialMenuComponent::kLeft, kBlankIcon, "", kNothing);
    Assign(RadialMenuComponent::kUp, kCheckMarkIcon, "Save", kSave);
    Assign(RadialMenuComponent::kDown, kCrossIcon, "Discard", kDiscard);
    ApplyIcons();
}

void CameraToolLogic::RunAction(int action)
{
    if (action >= 0 && action < kActionCount && m_actions[action])
        m_actions[action]();
}

// --- Init and the buttons -----------------------------------------------------------

void CameraToolLogic::Init(const pugi::xml_node&)
{
    m_shooting = m_aiming = m_captureRequested = m_capturePending = false;
    m_previousPositionRequested = m_photoLoaded = m_reshot = m_dismissed = false;
    m_displayTime = 0.0f;
    m_frustumCorners = DeviceCubeCorners();
    m_inverseProjection = glm::inverse(Projection());
    m_actions[kNothing] = [] {};
    m_actions[kSave] = [this] { Save(); };
    m_actions[kDiscard] = [this] { Discard(); };
    m_actions[kShowOnTV] = [this] { ShowOnTV(); };
    // A request that cannot be served now is dropped rather than kept to
    // fire at some later, unexpected moment.
    m_actions[kPreviousPosition] = [this] {
        if (m_hasPreviousPosition && !m_photoLoaded && !m_shooting && !m_reshot)
            m_previousPositionRequested = true;
    };
    ShowIdleRadial();
}

bool CameraToolLogic::OnButtonPress(const ControllerPtr&, const ControllerPtr&, int button)
{
    if (button != VRController::TriggerButton)
        return false;
    m_shooting = false;
    m_aiming = true;
    m_photoLoaded = false;
    m_reshot = false;
    return true;
}

void CameraToolLogic::Shutter(VRController* controller)
{
    if (controller)
        controller->Vibrate(kShutterPulse, 0);
    m_shooting = true;
    m_aiming = false;
    m_captureRequested = true;
}

bool CameraToolLogic::OnButtonRelease(const ControllerPtr& controller, const ControllerPtr&, int button)
{
    if (button != VRController::TriggerButton)
        return false;
    // A release after the head set's poll already took this pull's photo
    // only brings the photo's menu: one pull, one photo.
    if (m_aiming || !m_shooting)
        Shutter(controller.get());
    ShowPhotoRadial();
    return true;
}

// --- Update ----------------------------------------------------------------------------

bool CameraToolLogic::PollShutter()
{
    const ControllerPtr& controller = m_tool->m_controller;
    if (!m_aiming || !controller || !TheCore()->ShouldUseVirtualDisplay())
        return false;
    const std::vector<int32_t>& buttons = controller->GetButtonStates();
    const int32_t trigger =
        buttons.size() > static_cast<size_t>(VRController::TriggerButton) ? buttons[VRController::TriggerButton] : 0;
    if (trigger & VRController::kPressed)
        return false;
    Shutter(controller.get());
    return true;
}

void CameraToolLogic::DrawFrustum()
{
    Core* core = TheCore();
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    const SB::VRWorldTransform* world = core->GetVRWorldTransform();
    if (!renderer || !world)
        return;
    const Corners corners =
        FrustumInWorld(m_inverseProjection, world->GetWorldHeadPosition(), world->GetWorldTrackingMatrix());
    const glm::ivec4 colour(GUILoader::GetInstance().GetColorVariable(kCameraFrustumColour) * 255.0f);
    for (int corner : kCameraNearRectangle)
        renderer->AddVertex(corners[corner], kCameraFrustumLineSize, colour);
    renderer->CommitLineStrip();
    for (const auto& edge : kCameraFarEdges) {
        renderer->AddVertex(corners[edge[0]], kCameraFrustumLineSize, colour);
        renderer->AddVertex(corners[edge[1]], kCameraFrustumLineSize, colour);
        renderer->CommitLineStrip();
    }
}

void CameraToolLogic::RequestCapture()
{
    Core* core = TheCore();
    m_captureRequested = false;
    CaptureManager* capture = core->GetCaptureManager();
    if (!capture)
        return;
    m_hasCard = false;
    if (core->GetProject())
        if (CardManager* cards = core->GetCardManager()) {
            m_card = cards->CreateCard();
            m_hasCard = true;
        }
    ++m_captureCount;
    std::weak_ptr<CameraToolLogic*> self = m_self;
    capture->SetReciever(std::make_shared<CallbackCaptureReceiver>(
        glm::ivec2(kPhotoWidth, kPhotoHeight), false, [self](Raster picture) {
            const std::shared_ptr<CameraToolLogic*> token = self.lock();
            CameraToolLogic* tool = token ? *token : nullptr;
            if (!tool)
                return;
            const SB::VRWorldTransform* world = tool->TheCore()->GetVRWorldTransform();
            if (world) {
                const glm::mat4 tracking = world->GetWorldTrackingMatrix();
                tool->m_previousViewerPosition = world->GetWorldViewerPosition();
                tool->m_previousForward = glm::vec3(tracking[2]);
                tool->m_previousUp = glm::vec3(tracking[1]);
                tool->m_hasPreviousPosition = true;
            }
            tool->m_photoLoaded = false;
            tool->TurnUpright(std::move(picture));
        }));
    m_capturePending = true;
}

void CameraToolLogic::ReshootFromPreviousPosition()
{
    Core* core = TheCore();
    m_reshot = true;
    m_previousPositionRequested = false;
    if (SB::Camera* camera = core->GetCamera()) {
        camera->SetPosition(m_previousViewerPosition);
        camera->SetUp(m_previousUp);
        camera->SetDirection(-m_previousForward);
    }
    CaptureManager* capture = core->GetCaptureManager();
    if (capture) {
        SB::Path folder;
        if (const BaseProject* project = core->GetProject())
            folder = SB::PathFromUtf8(project->GetProjectName());
        ++m_captureCount;
        std::weak_ptr<CameraToolLogic*> self = m_self;
        capture->SetReciever(std::make_shared<CallbackCaptureReceiver>(
            glm::ivec2(kPhotoWidth, kPhotoHeight), false, [self, folder](Raster picture) {
                WritePicture(picture, folder, SB::Location::UserPictures);
                const std::shared_ptr<CameraToolLogic*> token = self.lock();
                CameraToolLogic* tool = token ? *token : nullptr;
                if (!tool)
                    return;
                tool->m_photoLoaded = false;
                tool->TurnUpright(std::move(picture));
            }));
        m_capturePending = true;
    }
    ShowPhotoRadial();
}

void CameraToolLogic::TurnUpright(Raster picture)
{
    // The panel's planes put the texture's first row at their top edge, as
    // the icons' files have it, and the room's screen takes rows top first;
    // the capture's rows come bottom first. Turning a photo's 11 MB round
    // takes the pool's time, not a frame's: the capture stays pending until
    // the upright copy is back on the application thread.
    m_capturePending = true;
    std::weak_ptr<CameraToolLogic*> self = m_self;
    const uint64_t capture = m_captureCount;
    TaskManager::GetInstance().AddTask([self, picture, capture](std::function<void()>& completion) {
        Raster upright = picture.MirrorY();
        completion = [self, picture, upright, capture]() {
            const std::shared_ptr<CameraToolLogic*> token = self.lock();
            CameraToolLogic* tool = token ? *token : nullptr;
            // A picture overtaken by a later capture is not this shot's.
            if (!tool || capture != tool->m_captureCount)
                return;
            tool->m_captured = picture;
            tool->m_capturedTopFirst = upright;
            tool->m_capturePending = false;
        };
    });
}

void CameraToolLogic::LoadPhoto()
{
    m_photoLoaded = true;
    m_photo = m_captured;
    m_photoTopFirst = m_capturedTopFirst;
    m_photoTexture.reset();
    if (!m_photo.Valid() || !m_photoTopFirst.Valid()) {
        Print(LOG_ERROR, "CameraToolLogic: the capture brought no picture; nothing is shown");
        return;
    }
    if (!m_photoStore)
        m_photoStore = SB::Texture::Create();
    if (m_photoStore->UploadRaster(m_photoTopFirst))
        m_photoTexture = m_photoStore;
}

void CameraToolLogic::DrawPanel(float seconds)
{
    Core* core = TheCore();
    if (m_tool->m_controller)
        if (VirtualDisplay* display = core->GetVirtualDisplay())
            display->SetViewVisible(IsRight() ? kCameraRightView : kCameraLeftView, true);
    m_displayTime += seconds;

    GeometryRenderer* renderer = core->GetGeometryRenderer();
    const SB::VRWorldTransform* world = core->GetVRWorldTransform();
    if (!renderer || !world)
        return;
    // Half a frame short of the limit, so that rounding in the sum of the
    // frame times does not add a flash frame.
    std::shared_ptr<SB::Texture> texture;
    glm::ivec4 transform(0);
    if (m_displayTime < (kFlashFrames - 0.5f) * seconds) {
        texture = IconTexture(kFlashIcon);
        transform = glm::ivec4(16, 16, 8, 8);
    } else if (m_photoLoaded && m_photoTexture) {
        texture = m_photoTexture;
        transform = glm::ivec4(kPhotoWidth, kPhotoHeight, kPhotoWidth / 2, kPhotoHeight / 2);
    }
    // Vertices without a commit would be taken into the next commit of
    // someone else's geometry: none are added without a texture.
    if (!texture)
        return;
    for (const glm::vec3& corner : PanelCorners(world->GetWorldHeadPosition(), world->GetWorldTrackingMatrix()))
        renderer->AddVertex(corner, kCameraPanelVertexSize, kCameraPanelColour);
    renderer->SetBillboardTexture(texture, transform);
    renderer->CommitTriangles();
}

std::shared_ptr<SB::Texture> CameraToolLogic::MakePhotoStore()
{
    std::shared_ptr<SB::Texture> store = SB::Texture::Create();
    if (!store->AllocateForRaster(Raster::RGB8, glm::ivec2(kPhotoWidth, kPhotoHeight)))
        return nullptr;
    return store;
}

bool CameraToolLogic::PrepareAhead(Core& core, int& step, std::shared_ptr<SB::Texture>* store)
{
    const glm::ivec2 photo(kPhotoWidth, kPhotoHeight);
    CaptureManager* capture = core.GetCaptureManager();
    if (step == 0) {
        step = 1;
        if (capture) {
            capture->PrepareTarget(photo);
            return false;
        }
    }
    if (step == 1) {
        if (capture && capture->IsPreparingTarget())
            return false;
        step = 2;
        if (store && !*store) {
            *store = MakePhotoStore();
            return false;
        }
    }
    if (step == 2) {
        step = 3;
        if (RoomManager* room = core.GetRoom())
            room->PrepareDisplaySize(photo);
    }
    return true;
}

void CameraToolLogic::EndPhoto()
{
    m_shooting = false;
    m_reshot = false;
    m_photoLoaded = false;
    m_dismissed = false;
    m_displayTime = 0.0f;
    m_photo = Raster();
    m_photoTopFirst = Raster();
    m_photoTexture.reset();
}

void CameraToolLogic::Update(float seconds)
{
    if (!TheCore())
        return;
    // The first capture at the photo's size would make its target in the
    // frame of the shutter: the frames after a head set came into use did
    // it (PrepareAhead), with the photo texture and the room's screen, and
    // what is ready is not made again here; else the frames after the tool
    // is taken up do it, a part each. The frame the tool is taken up in,
    // which makes and initialises it, shows its icons and readies nothing.
    CaptureManager* capture = TheCore()->GetCaptureManager();
    if (!m_iconsReady) {
        m_iconsReady = true;
        ApplyIcons();
    } else if (!m_targetPrepared) {
        m_targetPrepared = true;
        if (capture)
            capture->PrepareTarget(glm::ivec2(kPhotoWidth, kPhotoHeight));
    } else if (!m_photoStore && !m_aiming && !m_shooting && !m_reshot &&
               !(capture && capture->IsPreparingTarget())) {
        // Likewise the texture the photos are shown with, in a frame of its
        // own: its storage is made once and each photo is copied into it.
        // The one a head set's start readied is taken if it is there.
        if (const std::shared_ptr<Toolchain> chain = m_tool->m_toolchain.lock())
            m_photoStore = chain->TakePreparedPhotoStore();
        if (!m_photoStore)
            m_photoStore = MakePhotoStore();
    } else if (m_photoStore && !m_radialViewPrepared && !m_aiming && !m_shooting && !m_reshot) {
        // The panel shows the hand's radial view. Its first drawing sets the
        // renderer up for that view (over 100 ms under the software
        // renderer, in the frame the first photo appears); it is drawn,
        // hidden, in the frames after the texture's instead.
        m_radialViewPrepared = true;
        VirtualDisplay* display = TheCore()->GetVirtualDisplay();
        if (m_tool->m_controller && display)
            display->PrepareView(IsRight() ? kCameraRightView : kCameraLeftView);
    } else if (m_radialViewPrepared && !m_screenPrepared && !m_aiming && !m_shooting && !m_reshot &&
               !(TheCore()->GetVirtualDisplay() &&
                 TheCore()->GetVirtualDisplay()->IsViewPreparing(IsRight() ? kCameraRightView : kCameraLeftView))) {
        // Then the room's screen, which "Show on TV" would otherwise resize
        // to the photo's size when it first shows one.
        m_screenPrepared = true;
        if (RoomManager* room = TheCore()->GetRoom())
            room->PrepareDisplaySize(glm::ivec2(kPhotoWidth, kPhotoHeight));
    }
    PollShutter();
    if (m_aiming) {
        m_displayTime = 0.0f;
        DrawFrustum();
    } else if (m_captureRequested && !m_photoLoaded) {
        RequestCapture();
    } else if (m_previousPositionRequested && m_hasPreviousPosition && !m_photoLoaded) {
        ReshootFromPreviousPosition();
    } else if (m_shooting || m_reshot) {
        // The panel waits for the picture of this shot (not the last
        // picture of whatever receiver ran before), and Save or Discard
        // ends it at once.
        if (m_dismissed)
            EndPhoto();
        else if (!m_photoLoaded && !m_capturePending)
            LoadPhoto();
        else if (m_photoLoaded)
            DrawPanel(seconds);
    }
}

// --- Radial actions ---------------------------------------------------------------------

void CameraToolLogic::Save()
{
    Core* core = TheCore();
    m_dismissed = true;
    if (!m_photo.Valid()) {
        Print(LOG_WARNING, "CameraToolLogic: Save before the photo arrived; nothing is saved");
    } else if (core->GetCurrentProject() && m_hasCard && core->GetCardManager()) {
        core->GetCardManager()->SaveCard(m_card, m_photo);
    } else {
        WritePicture(m_photo, SB::Path(), SB::Location::UserPictures);
    }
    ShowIdleRadial();
}

void CameraToolLogic::Discard()
{
    m_dismissed = true;
    ShowIdleRadial();
}

void CameraToolLogic::ShowOnTV()
{
    Core* core = TheCore();
    if (!m_photo.Valid()) {
        Print(LOG_WARNING, "CameraToolLogic: Show on TV before the photo arrived; nothing is shown");
        return;
    }
    if (RoomManager* room = core->GetRoom())
        room->DisplayRaster(m_photoTopFirst, false);
    // The PNG of a photo takes longer to encode than a frame lasts: the
    // pool encodes it, and the session gets it on the application thread.
    const Raster photo = m_photo;
    std::weak_ptr<CameraToolLogic*> self = m_self;
    TaskManager::GetInstance().AddTask([photo, self](std::function<void()>& completion) {
        std::vector<uint8_t> bytes = Raster2PNG(photo);
        if (bytes.empty())
            return;
        completion = [self, bytes = std::move(bytes)]() {
            const std::shared_ptr<CameraToolLogic*> token = self.lock();
            CameraToolLogic* tool = token ? *token : nullptr;
            MultiplayerClient* client = tool ? tool->TheCore()->GetMultiplayerClient() : nullptr;
            if (client)
                client->UpdateSupplementalImage(kTVImageName, MemoryHandleOf(bytes));
        };
    });
}
