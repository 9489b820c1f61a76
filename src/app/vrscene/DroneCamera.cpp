/*
 * Places a second camera in the scene, turns it towards the project or the presenter's head, and
 * shows the last captured picture on a panel hung behind it. Update does the per-frame work in a
 * fixed order: switch-on request, focus point, position, axes, main camera, model pose, distance
 * to the head, presenter, feed. The later steps read the members the earlier ones set, above all
 * m_frame and m_tooClose. Init makes the feed buffer and the model; until it has run, Update skips
 * both and Draw does nothing. The capture receiver is shared with the capture manager and exists
 * only while the camera is on.
 */
#include "app/vrscene/DroneCamera.h"

#include "app/core/Core.h"
#include "app/vrscene/ImagePanel.h"
#include "app/vrscene/ImageRender.h"

#include "narration/AudioScene.h"
#include "narration/CaptureManager.h"
#include "narration/KeyFrameManager.h"
#include "narration/NarrationPlayer.h"
#include "narration/Teleprompter.h"

#include "multiplayer/MultiplayerClient.h"
#include "statesync/GlobalBlock.h"

#include "projects/BaseProject.h"
#include "volumerender/ITransformation.h"
#include "volumerender/OctreeDriver.h"

#include "gui/GUILoader.h"

#include "render/FBO.h"
#include "render/GeometryRenderer.h"
#include "render/ModelLoader.h"
#include "render/RenderQueue.h"
#include "render/SceneNode.h"
#include "render/Texture.h"

#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"
#include "foundation/Log.h"
#include "foundation/VRWorldTransform.h"

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include <cmath>
#include <cstring>

namespace {

// Amplitudes are 12-bit.
constexpr float kDroneAmplitudeScale = 4096.0f;
// The feed hangs this far behind the camera, its top edge this far above it.
constexpr float kDroneFeedBehind = 0.075f;
constexpr float kDroneFeedAbove = 0.01f;
// Shorter directions than this have none.
constexpr float kDroneTinyLength = 1e-6f;

bool IsFiniteDronePoint(const glm::vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Takes the low three bytes and drops the top one: 0x00FF8040 gives (255, 128, 64). The cast to
// unsigned keeps the shifts free of the sign bit.
glm::ivec3 DroneSplitRGB(int32_t argb)
{
    const auto bits = static_cast<uint32_t>(argb);
    return glm::ivec3((bits >> 16) & 255u, (bits >> 8) & 255u, bits & 255u);
}

} // namespace

// Reads the stored position and adds one hidden feed panel to the image render, which GetFeedPanel
// later finds again by its type. A null core leaves the defaults in place, and the other methods
// check for it too.
DroneCamera::DroneCamera(Core* core) : m_core(core)
{
    if (!m_core)
        return;
    // A NaN or infinite setting is ignored here, since it would otherwise spread into the view
    // axes and be written back by the destructor.
    const glm::vec3 stored = ConfigManager::GetVec3Variable(kPositionSetting);
    if (IsFiniteDronePoint(stored))
        m_position = stored;
    if (ImageRender* images = m_core->GetImageRender()) {
        auto feed = std::make_shared<ImagePanel>();
        feed->SetType(ImagePanel::kCameraFeed);
        feed->SetVisible(false);
        images->AddImage(feed);
    }
}

DroneCamera::~DroneCamera()
{
    // The data tools' runs without a window keep the settings file as it is.
    if (!m_core || !m_core->IsFullMode())
        return;
    ConfigManager::SetVec3Variable(kPositionSetting, m_position);
    ConfigManager::SaveConfig();
}

void DroneCamera::Init()
{
    if (!m_core)
        return;
    // A fresh, empty texture until the first frame arrives.
    if (const std::shared_ptr<ImagePanel> feed = GetFeedPanel())
        feed->SetTexture(SB::Texture::Create(), glm::ivec2(0));
    // Made before the model is loaded, so the feed still gets its pictures when the model file is
    // missing.
    m_feedBuffer = std::make_unique<SB::FBO>();
    SB::ModelLoader loader;
    loader.SetMaterialFactory(m_core->GetMaterialFactory());
    m_model = loader.Load(kModelFile, false);
    // A model without children counts as not loaded. The pointer is reset and no queue is made, so
    // Update skips the pose and Draw returns early.
    if (!m_model || m_model->GetChildCount() == 0) {
        Print(LOG_ERROR, "The studio camera has no model: %s did not load", kModelFile);
        m_model.reset();
        return;
    }
    m_model->UploadMeshes(true);
    m_model->m_visible = false;
    m_queue = std::make_unique<SB::RenderQueue>();
}

// Switching off always succeeds and takes effect at once. Switching on returns false only while a
// video is being captured; a camera that is already on returns true even then, because that check
// comes first.
bool DroneCamera::SetDroneEnabled(bool enabled)
{
    if (!enabled) {
        if (m_enabled) {
            m_enabled = false;
            if (CaptureManager* capture = m_core ? m_core->GetCaptureManager() : nullptr)
                capture->SetReciever(nullptr);
        }
        // Released after the capture manager has been told to let go of it, and also when the
        // camera was already off.
        m_receiver = nullptr;
        return true;
    }
    if (m_enabled)
        return true;
    KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    if (keyFrames && keyFrames->GetIsCapturing()) {
        Print(LOG_WARNING, "The studio camera cannot be switched on while a video is captured.");
        return false;
    }
    Enable();
    return true;
}

// Leaves the checks to its callers: SetDroneEnabled and Update both make sure no capture is
// running and the camera is off.
void DroneCamera::Enable()
{
    m_receiver = std::make_shared<DroneCaptureReceiver>(GetCaptureSize());
    if (CaptureManager* capture = m_core ? m_core->GetCaptureManager() : nullptr)
        capture->SetReciever(m_receiver);
    m_enabled = true;
}

// Switching on waits for the next Update, switching off happens immediately. The request is used
// up by that one Update, so one made during a capture is dropped with a warning and not retried
// afterwards.
void DroneCamera::SetShouldEnableDrone(bool enable)
{
    m_enableRequested = enable;
    if (!enable)
        SetDroneEnabled(false);
}

// Both sides must be positive, or the whole default size is used: 1920 x 0 gives the default and
// not a mix of the two.
glm::ivec2 DroneCamera::GetCaptureSize() const
{
    const glm::ivec2 size(m_screenSizes.m_framebufferWidth, m_screenSizes.m_framebufferHeight);
    return size.x > 0 && size.y > 0 ? size : kDefaultCaptureSize;
}

// Only notes the new size. The running receiver gets it in the next Update with the camera on,
// while a receiver made in between already starts with it through GetCaptureSize.
void DroneCamera::SetCaptureSize(const SB::ScreenBufferSizes& sizes)
{
    m_screenSizes = sizes;
    m_captureSizeDirty = true;
}

// Moves the focus point at once, so GetTransform is right before the next Update. Without a
// project, or without a placement, the old point stays.
void DroneCamera::SetFocusMode(int mode)
{
    m_focusMode = mode;
    if (!m_core)
        return;
    if (mode == FocusData) {
        BaseProject* project = m_core->GetProject();
        if (ITransformation* placement = project ? project->GetTransformation() : nullptr)
            m_focusPoint = glm::vec3(placement->GetTransform() * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
        return;
    }
    if (SB::VRWorldTransform* world = m_core->GetVRWorldTransform())
        m_focusPoint = world->GetWorldViewerPosition();
}

// Builds the axes side, view direction and up as the columns of `frame`, with z as the vertical.
// Looking from (0, 0, 0) to (0, 2, 0) gives the direction (0, 1, 0), the side (-1, 0, 0) and the
// up axis (0, 0, 1). On false `frame` is left untouched, and callers rely on this to keep their
// previous axes.
bool DroneCamera::LookAtFrame(const glm::vec3& from, const glm::vec3& to, glm::mat3& frame)
{
    const glm::vec3 toFocus = to - from;
    const float distance = glm::length(toFocus);
    // Written as a negated comparison so that a NaN distance fails as well.
    if (!(distance > kDroneTinyLength) || !std::isfinite(distance))
        return false;
    const glm::vec3 d = toFocus / distance;
    const glm::vec2 across(-d.y, d.x);
    // Straight above or below: no horizontal direction to turn the side to.
    if (!(glm::length(across) > kDroneTinyLength))
        return false;
    const glm::vec3 s = glm::normalize(glm::vec3(across, 0.0f));
    const glm::vec3 u = glm::normalize(glm::cross(d, s));
    frame = glm::mat3(s, d, u);
    return true;
}

// Works out the axes afresh from the current position and focus, so a move since the last Update
// counts; m_frame is only the fallback. The columns go in as side, up, direction, unlike the
// model's pose in Update, which uses side, direction, up.
glm::mat4 DroneCamera::GetTransform() const
{
    glm::mat3 frame = m_frame;
    LookAtFrame(m_position, m_focusPoint, frame);
    glm::mat4 transform(1.0f);
    transform[0] = glm::vec4(frame[0], 0.0f);
    transform[1] = glm::vec4(frame[2], 0.0f);
    transform[2] = glm::vec4(frame[1], 0.0f);
    transform[3] = glm::vec4(m_position, 1.0f);
    return transform;
}

// Carries the teleprompter along so that it keeps its distance and its place in the camera's view.
// With the focus at (0, 4, 0), the camera at the origin and the teleprompter at (0, 1, 0), a move
// to (4, 4, 0) turns the view to (-1, 0, 0) and puts the teleprompter at (3, 4, 0).
void DroneCamera::SetDronePosition(const glm::vec3& position)
{
    const glm::vec3 previous = m_position;
    m_position = position;
    Teleprompter* teleprompter = m_core ? m_core->GetTeleprompter() : nullptr;
    if (!teleprompter)
        return;
    // Where either frame is undefined the teleprompter stays where it is.
    glm::mat3 before;
    glm::mat3 after;
    if (!LookAtFrame(previous, m_focusPoint, before) || !LookAtFrame(position, m_focusPoint, after))
        return;
    const glm::vec3 offset = teleprompter->GetPosition() - previous;
    const float distance = glm::length(offset);
    // The offset expressed in the old axes; multiplying it by the new ones turns it with the view.
    const glm::vec3 inView = glm::inverse(before) * offset;
    const glm::vec3 turned = after * inView;
    // A teleprompter sitting on the camera has no direction to normalise, so it is just moved
    // along.
    if (!(glm::length(turned) > kDroneTinyLength)) {
        teleprompter->SetPosition(position + offset);
        return;
    }
    teleprompter->SetPosition(position + glm::normalize(turned) * distance);
}

std::shared_ptr<ImagePanel> DroneCamera::GetFeedPanel() const
{
    ImageRender* images = m_core ? m_core->GetImageRender() : nullptr;
    if (!images)
        return nullptr;
    const ImageRender::Panels feeds = images->GetImagesOfType(ImagePanel::kCameraFeed);
    return feeds.empty() ? nullptr : feeds.front();
}

void DroneCamera::Update()
{
    if (!m_core)
        return;
    NarrationPlayer* player = m_core->GetNarrationPlayer();
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
    const int narration = player ? player->GetState() : 0;
    const int session = client ? client->GetState() : 0;
    // False only while a narration plays outside a connected session. The head then comes from the
    // world state instead of the tracked viewer.
    const bool live = narration != NarrationPlayer::kPlaying || session == MultiplayerClient::kStateConnected;
    const bool capturing = keyFrames && keyFrames->GetIsCapturing();
    const bool recording = narration == NarrationPlayer::kRecording;
    const std::shared_ptr<ImagePanel> feed = GetFeedPanel();

    // Uses m_tooClose from the previous frame, as this frame's value is worked out further down.
    if (m_model)
        m_model->m_visible = m_enabled && !m_tooClose;
    // Stands before the early returns so that a camera switched off also hides its feed.
    // UpdateFeed sets the visibility again once the distance to the head is known.
    if (feed)
        feed->SetVisible(m_enabled && !capturing);
    m_drawAvatarMesh = false;

    if (m_enableRequested) {
        if (!m_enabled && !capturing)
            Enable();
        else if (capturing)
            Print(LOG_WARNING, "The studio camera cannot be switched on while a video is captured.");
        // The frame that handles a request ends here; focus, pose and feed start with the next
        // one.
        m_enableRequested = false;
        return;
    }
    if (!m_enabled)
        return;

    if (BaseProject* project = m_core->GetProject())
        if (OctreeDriver* octree = project->GetOctreeDriver())
            octree->SetViewerPosition(m_position);

    if (m_captureSizeDirty) {
        if (m_screenSizes.m_framebufferWidth <= 0 || m_screenSizes.m_framebufferHeight <= 0) {
            m_screenSizes.m_framebufferWidth = m_screenSizes.m_windowWidth = kDefaultCaptureSize.x;
            m_screenSizes.m_framebufferHeight = m_screenSizes.m_windowHeight = kDefaultCaptureSize.y;
        }
        if (m_receiver)
            m_receiver->SetCaptureSize(GetCaptureSize());
        m_captureSizeDirty = false;
    }

    UpdateFocus(live);

    // While recording, the position is held at the one from the last frame before it, so a move
    // made meanwhile is undone here. The focus point itself goes on following its target; only
    // m_savedFocus stands still.
    if (recording) {
        m_position = m_savedPosition;
    } else {
        m_savedFocus = m_focusPoint;
        m_savedPosition = m_position;
    }

    // The result is ignored on purpose: with no usable direction m_frame keeps the axes of the
    // last good frame.
    LookAtFrame(m_position, m_focusPoint, m_frame);
    const glm::vec3 s = m_frame[0];
    const glm::vec3 d = m_frame[1];
    const glm::vec3 u = m_frame[2];

    if (SB::Camera* camera = m_core->GetCamera()) {
        // During a recording the view is built from the saved pair, so it does not turn when the
        // presenter's head moves. In a plain capture the pair was refreshed just above and equals
        // the current values.
        if (live && (capturing || recording)) {
            const glm::vec3 look = m_savedFocus - m_savedPosition;
            camera->SetPosition(m_savedPosition);
            camera->SetDirection(glm::length(look) > kDroneTinyLength ? glm::normalize(look) : d);
        } else {
            camera->SetPosition(m_position);
            camera->SetDirection(d);
        }
    }
    if (m_model && !(live && (capturing || recording))) {
        glm::mat4 pose(1.0f);
        pose[0] = glm::vec4(s, 0.0f);
        pose[1] = glm::vec4(d, 0.0f);
        pose[2] = glm::vec4(u, 0.0f);
        pose[3] = glm::vec4(m_position, 1.0f);
        m_model->m_localMatrix[0] = pose;
        m_model->MarkDirty();
    }

    glm::vec3 head(0.0f);
    if (live) {
        if (SB::VRWorldTransform* world = m_core->GetVRWorldTransform())
            head = world->GetWorldHeadPosition();
    } else {
        // Column 3 of the head matrix is its translation.
        head = glm::vec3(m_core->GetWorldState().Get<glm::mat4>(StateSync::GlobalBlock::HeadTransform, 0)[3]);
    }
    // Must be set before UpdateFeed, which hides the panel by it. Draw and the next Update hide
    // the model the same way, so that neither fills the view of someone standing at the camera.
    m_tooClose = glm::length(head - m_position) < kTooCloseDistance;

    DrawPresenter(live, narration, session, capturing, recording);
    UpdateFeed(recording, capturing);
}

// The data mode wins whether or not the scene is live and follows the project's origin as it is
// moved. Any other mode follows the head, tracked when live and from the world state during
// playback.
void DroneCamera::UpdateFocus(bool live)
{
    if (m_focusMode == FocusData) {
        BaseProject* project = m_core->GetProject();
        if (ITransformation* placement = project ? project->GetTransformation() : nullptr)
            m_focusPoint = glm::vec3(placement->GetTransform() * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
        return;
    }
    if (live) {
        if (SB::VRWorldTransform* world = m_core->GetVRWorldTransform())
            m_focusPoint = world->GetWorldHeadPosition();
        return;
    }
    m_focusPoint = glm::vec3(m_core->GetWorldState().Get<glm::mat4>(StateSync::GlobalBlock::HeadTransform, 0)[3]);
}

// Works out the presenter's colour, mouth opening and head pose, then either stores them for the
// avatar mesh or draws the simple figure, never both.
void DroneCamera::DrawPresenter(bool live, int narration, int session, bool capturing, bool recording)
{
    (void)live;
    const bool playing = narration == NarrationPlayer::kPlaying;
    // Scales components to 0..255 and cuts off the fraction, so 0.5 becomes 127.
    glm::ivec3 colour(GUILoader::GetInstance().GetColorVariable("AccentSolid") * 255.0f);
    if (session == MultiplayerClient::kStateConnected || (playing && capturing) || recording)
        colour = DroneSplitRGB(ConfigManager::GetIntVariable("avatarColorARGB"));

    float amplitude = 0.0f;
    AudioScene* audio = m_core->GetAudioScene();
    if (audio && (!playing || capturing))
        amplitude = static_cast<float>(audio->GetUserAmplitude(0)) / kDroneAmplitudeScale;
    // Overrides the value above: in a connected or paused session the mouth follows the captured
    // sound. An amplitude of 2048 gives 0.5.
    if (audio && (session == MultiplayerClient::kStateConnected || session == MultiplayerClient::kStatePaused))
        amplitude = static_cast<float>(audio->GetCaptureAmplitude()) / kDroneAmplitudeScale;
    const int emotion = ConfigManager::GetIntVariable("avatarEmotion");

    glm::mat4 pose(1.0f);
    if (playing && capturing) {
        pose = m_core->GetWorldState().Get<glm::mat4>(StateSync::GlobalBlock::HeadTransform, 0);
    } else if (SB::VRWorldTransform* world = m_core->GetVRWorldTransform()) {
        pose = world->GetWorldTrackingMatrix();
        // Keeps the rotation of the tracking matrix but puts the figure at the head's world
        // position.
        pose[3] = glm::vec4(world->GetWorldHeadPosition(), 1.0f);
    }

    m_presenterPose = pose;
    AvatarManager* avatars = m_core->GetAvatars();
    // With an avatar present only the pose, the flag and the mouth opening are stored here; Update
    // clears the flag at the start of each frame.
    if (avatars && avatars->HasUserAvatar(-1)) {
        m_drawAvatarMesh = true;
        m_mouthOpen = amplitude;
        return;
    }
    if (GeometryRenderer* renderer = m_core->GetGeometryRenderer())
        renderer->DrawUserFigure(colour, pose, amplitude, true, emotion);
}

// Refreshes the picture first and places the panel second. During a recording the picture still
// changes but the panel stays where it was.
void DroneCamera::UpdateFeed(bool recording, bool capturing)
{
    const std::shared_ptr<ImagePanel> feed = GetFeedPanel();
    if (!feed)
        return;
    // The feed never shows in a captured video.
    feed->SetVisible(!m_tooClose && !capturing);
    CaptureManager* capture = m_core->GetCaptureManager();
    if (capture && m_feedBuffer) {
        // Without a valid raster the panel keeps the texture it already shows.
        const Raster raster = capture->GetLastRaster();
        if (raster.Valid())
            UploadFeed(raster, *feed);
    }
    if (recording)
        return;
    const glm::vec3 s = m_frame[0];
    const glm::vec3 d = m_frame[1];
    const glm::vec3 u = m_frame[2];
    glm::mat4 orientation(1.0f);
    orientation[0] = glm::vec4(s, 0.0f);
    orientation[1] = glm::vec4(d, 0.0f);
    orientation[2] = glm::vec4(u, 0.0f);
    feed->SetTransform(orientation);
    const glm::vec3 height = feed->GetHeightVector();
    // Shifts the panel down by its height so that its top edge, not its origin, ends up just above
    // the camera: a height.z of 0.1 gives 0.01 - 0.1 = -0.09 along the up axis.
    feed->SetPosition(m_position - kDroneFeedBehind * d + (kDroneFeedAbove - height.z) * u);
}

// Copies a picture into the feed buffer and hands its texture to the panel. An unsupported layout
// leaves the panel's last texture, size and scale as they are.
void DroneCamera::UploadFeed(const Raster& raster, ImagePanel& feed)
{
    const glm::ivec3 size = raster.GetSize();
    const Raster::DataType type = raster.GetDataType();
    if (type == Raster::R8) {
        // Grey pictures are spread over three channels.
        if (m_grey.GetSize() != glm::ivec3(size.x, size.y, 1) || !m_grey.Valid())
            m_grey = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(size.x, size.y, 1));
        if (!m_grey.Valid())
            return;
        // Each grey byte becomes three equal ones, so 90 is written as 90, 90, 90. The buffer is
        // kept between frames and remade only when the size changes.
        for (int y = 0; y < size.y; ++y) {
            const uint8_t* from = raster.GetScanLinePtr(y, 0);
            uint8_t* to = m_grey.GetScanLinePtr(y, 0);
            for (int x = 0; x < size.x; ++x, to += 3)
                to[0] = to[1] = to[2] = from[x];
        }
        m_feedBuffer->UploadColor(size.x, size.y, m_grey.GetData(), false);
    } else if (type == Raster::RGBA8 || type == Raster::RGB8) {
        m_feedBuffer->UploadColor(size.x, size.y, raster.GetData(), type == Raster::RGBA8);
    } else {
        // Another sample layout read as 8-bit colour would run past the
        // raster's bytes.
        if (!m_unsupportedLogged)
            Print(LOG_WARNING, "The studio camera shows 8-bit grey, RGB or RGBA pictures only (type %d)",
                  static_cast<int>(type));
        // Never cleared here, so the warning appears once and not every frame.
        m_unsupportedLogged = true;
        return;
    }
    feed.SetTexture(m_feedBuffer->GetTexture(), glm::ivec2(size.x, size.y));
    // Read again with each picture, so a changed setting shows without switching the camera off
    // and on.
    feed.SetScale(ConfigManager::GetFloatVariable(kFeedScaleSetting));
}

// Draws only the camera's model; the feed panel belongs to the image render. The queue is missing
// when Init has not run or the model did not load.
void DroneCamera::Draw()
{
    if (!m_enabled || m_tooClose || !m_model || !m_queue || !m_core || !m_core->GetCamera())
        return;
    m_queue->Add(m_model.get()).Draw(*m_core->GetCamera());
}
