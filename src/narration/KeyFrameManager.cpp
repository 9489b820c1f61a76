/*
 * Keeps the clock of the time line in whole milliseconds and puts the matching track into effect:
 * the camera's while the intro plays, the world state's otherwise. The clock moves in two ways:
 * SetTime sets it from outside, while Update applies the playing track at the current time and
 * then advances the clock. Both then pick the volume projects' frame from the new time. The
 * capture switch saves stride and foveation before it overrides them and gives them back at the
 * end. The pivot handle follows the world state until the user hovers it; when the hover ends, its
 * place goes to the client and into a key frame.
 */
#include "narration/KeyFrameManager.h"

#include "gui/GUILoader.h"
#include "projects/BaseProject.h"
#include "projects/MultiplayerHost.h"
#include "projects/VoxelProject.h"
#include "annotations/ROIManager.h"
#include "volumerender/ITransformation.h"
#include "volumerender/OctreeDriver.h"
#include "volumerender/RenderSchemes.h"
#include "render/GeometryRenderer.h"
#include "render/LabelTextureFactory.h"
#include "render/TextEngine.h"
#include "statesync/GlobalBlock.h"
#include "statesync/WorldState.h"
#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"
#include "foundation/InteractiveObject.h"
#include "foundation/ObjectScene.h"
#include "foundation/VRWorldTransform.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <array>
#include <cmath>

namespace G = StateSync::GlobalBlock;

namespace {

constexpr const char* kPivotLabel = "Pivot Point";
// The client's state while connected to a session.
constexpr int kClientConnected = 2;
// The VR selector's state with the Oculus device.
constexpr int kOculusDevice = 2;

bool IsFinite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// `v` normalised; `fallback` for a vector without a direction.
glm::vec3 DirectionOf(const glm::vec3& v, const glm::vec3& fallback)
{
    // A zero vector normalises to components that are not finite, which is how a missing direction
    // is noticed. The fallback is returned as it stands, so it may itself be zero.
    const glm::vec3 n = glm::normalize(v);
    return IsFinite(n) ? n : fallback;
}

// The rotation that takes (0, 0, 1) onto the unit vector `direction`.
glm::mat4 RotationFromZ(const glm::vec3& direction)
{
    const glm::vec3 z(0.0f, 0.0f, 1.0f);
    if (direction == z)
        return glm::mat4(1.0f);
    // The cross product is perpendicular to both vectors, so a turn about it through the angle
    // between them carries z onto `direction`. For (1, 0, 0) the axis is (0, 1, 0) and the angle
    // 90 degrees.
    const glm::vec3 axis = glm::cross(z, direction);
    // Rounding can push the dot product of unit vectors just past 1, where acos gives NaN; hence
    // the clamp.
    const float angle = std::acos(std::clamp(glm::dot(z, direction), -1.0f, 1.0f));
    // Straight down: any axis in the plane does.
    if (glm::length(axis) == 0.0f)
        return glm::rotate(glm::mat4(1.0f), angle, glm::vec3(1.0f, 0.0f, 0.0f));
    return glm::rotate(glm::mat4(1.0f), angle, glm::normalize(axis));
}

// The frame of a time series at `rate` frames per second shown at `timeMs`:
// the last one whose start, in whole ms as a volume project gives its frame
// to the clock (truncated), the time has reached. The product alone would
// step a clock set from frame 7 at 15 per second (466 ms) back to frame 6.
int FrameAt(float rate, int timeMs)
{
    // A first estimate that the loops below correct. At 15 per second and 466 ms it is 6 (6.99
    // truncated); start(7) is 466, so the second loop steps up to 7, and start(8) = 533 ends it.
    int frame = static_cast<int>(rate * (static_cast<float>(timeMs) * 0.001f));
    // `start` divides by the rate, so a rate of 0 must leave here, with frame 0. A negative rate
    // can give a negative frame, which StepTimeSeries does not load.
    if (!(rate > 0.0f))
        return frame;
    const auto start = [rate](int f) { return static_cast<int>(static_cast<float>(f) * 1000.0f / rate); };
    while (frame > 0 && start(frame) > timeMs)
        --frame;
    while (start(frame + 1) <= timeMs)
        ++frame;
    return frame;
}

} // namespace

// Each track is held twice, by its own type and as an ITrack in m_tracks. The order in m_tracks
// must match kCameraTrack and kWorldStateTrack, and the two typed pointers must stay declared
// before the vector that copies them.
KeyFrameManager::KeyFrameManager(IKeyFrameTrackHost* host)
    : m_host(host),
      m_cameraTrack(std::make_shared<CameraTrack>(host)),
      m_worldStateTrack(std::make_shared<WorldStateTrack>(host, this)),
      m_tracks{m_cameraTrack, m_worldStateTrack},
      m_showIndicators(!ConfigManager::GetBoolVariable("hideKeyFrameIndicatorsByDefault")),
      m_pivotPoint(std::make_shared<InteractivePoint>())
{
    if (IProjectCore* core = GetCore())
        if (ObjectScene* scene = core->GetObjectScene())
            scene->AddObject(m_pivotPoint);
    // The handle is in the scene from the start but stays disabled until
    // SetShowRotationHandle(true).
    m_pivotPoint->m_enabled = false;
    // The tools keep the hover flags only of an object that listens.
    m_pivotPoint->SetOnHoverBegin([](bool) {});
    m_pivotPoint->SetOnHoverEnd([](bool) {});
}

KeyFrameManager::~KeyFrameManager()
{
    if (IProjectCore* core = GetCore())
        if (ObjectScene* scene = core->GetObjectScene())
            scene->RemoveObject(m_pivotPoint);
}

// --- Time and tracks ---

int KeyFrameManager::GetEndTime()
{
    // While the intro plays this can lie past the point where Update loops, since Update looks at
    // the playing track alone. With the camera track ending at 19000 and the user's key frames at
    // 25000, this gives 25000 and the clock wraps after 19000.
    const int end = m_tracks[kWorldStateTrack]->GetEndTime();
    return m_playIntroSequence ? std::max(end, m_tracks[kCameraTrack]->GetEndTime()) : end;
}

void KeyFrameManager::RecomputeTotalTime()
{
    // The margin is 5 percent of the previous total, so the result depends on the value before the
    // call. From 10000 with the time at 12000 and no later key frame, the first call gives 12500
    // and a second one 12625.
    const int margin = static_cast<int>(static_cast<float>(m_totalTime) * 0.05f);
    m_totalTime = std::max({kMinTotalTime, m_time + margin, m_tracks[kWorldStateTrack]->GetEndTime() + margin});
}

void KeyFrameManager::ApplyPlayingTrack()
{
    m_tracks[m_playIntroSequence ? kCameraTrack : kWorldStateTrack]->Apply(m_time);
}

void KeyFrameManager::SetTime(int time, bool apply)
{
    // The order below matters. The total is computed from the new time, and the track is applied
    // before the region of interest is read back from the world state. Without `apply` the world
    // state stays as it is, but the time series still steps.
    if (time < 0)
        return;
    m_lastTime = m_time;
    m_time = time;
    RecomputeTotalTime();
    if (apply)
        ApplyPlayingTrack();
    StepTimeSeries();
    SynchroniseRegionOfInterest();
}

void KeyFrameManager::JumpTimeToKeyFrame(int track, bool forward)
{
    const std::shared_ptr<ITrack> found = GetKeyFrameTrack(track);
    if (!found)
        return;
    const std::map<int, int> times = found->GetKeyFrameTimes();
    if (forward) {
        // Strictly later, so a key frame that starts right now is not found again. With starts 0,
        // 3000 and 6000 and the time at 3000, forward goes to 6000.
        const auto next = times.upper_bound(m_time);
        if (next != times.end())
            SetTime(next->first, true);
        return;
    }
    // The entry before lower_bound starts strictly earlier: from 3000 the jump goes to 0, from
    // 4000 to 3000.
    const auto at = times.lower_bound(m_time);
    if (at != times.begin())
        SetTime(std::prev(at)->first, true);
}

void KeyFrameManager::SetTimeAndMoveKeyFrame(int track, int time)
{
    const std::shared_ptr<ITrack> found = GetKeyFrameTrack(track);
    if (!found)
        return;
    const KeyFrameSpan moving = found->GetKeyFrame(m_time);
    // The shift is measured from the current time, not from the key frame's start. With a key
    // frame at 3000 holding 1000 and the time at 3200, a move to 3700 puts its start at 3500 and
    // keeps the hold.
    const int diff = time - m_time;
    if (!found->MoveKeyFrame(moving.time, moving.time + diff, moving.hold))
        return;
    // This must come after `diff` is taken, which needs the old time. Nothing is applied, so the
    // view does not jump while a key frame is moved.
    SetTime(time, false);
    const int moved = moving.time + diff;
    std::vector<std::pair<int, int>> later;
    for (const auto& [start, hold] : found->GetKeyFrameTimes())
        if (start > moved)
            later.emplace_back(start, hold);
    // Away from the direction of the move, so that none lands on one not
    // moved yet.
    if (diff > 0)
        std::reverse(later.begin(), later.end());
    // With key frames at 4000 and 5000 and a shift of +1000, 5000 goes to 6000 first and so frees
    // its place for 4000.
    for (const auto& [start, hold] : later)
        found->MoveKeyFrame(start, start + diff, hold);
}

std::shared_ptr<ITrack> KeyFrameManager::GetKeyFrameTrack(int index) const
{
    return index >= 0 && index < static_cast<int>(m_tracks.size()) ? m_tracks[static_cast<size_t>(index)]
                                                                     : nullptr;
}

std::pair<int, int> KeyFrameManager::GetKeyFrameTime(int track) const
{
    const std::shared_ptr<ITrack> found = GetKeyFrameTrack(track);
    const KeyFrameSpan span = found ? found->GetKeyFrame(m_time) : KeyFrameSpan{};
    return {span.time, span.hold};
}

void KeyFrameManager::DeleteCurrentKeyFrame(int track)
{
    if (const std::shared_ptr<ITrack> found = GetKeyFrameTrack(track))
        found->DeleteKeyFrame(m_time);
}

void KeyFrameManager::DeleteAllKeyFrames()
{
    m_tracks[kWorldStateTrack]->DeleteAllKeyFrames();
    if (VoxelProject* main = GetMainVoxelProject())
        if (ROIManager* roi = main->GetROIManager())
            roi->ResetROI();
    // From here the steps are those of SetTime(0, true). The camera track keeps its key frames.
    m_lastTime = m_time;
    m_time = 0;
    RecomputeTotalTime();
    ApplyPlayingTrack();
    StepTimeSeries();
    SynchroniseRegionOfInterest();
}

void KeyFrameManager::ResetUserKeyFrames()
{
    m_tracks[kWorldStateTrack]->DeleteAllKeyFrames();
    // Set directly, because RecomputeTotalTime would carry over 5 percent of the old total: after
    // a line of 400000 ms it would still give 20000.
    m_totalTime = kMinTotalTime;
    m_playKeyFrameSequence = false;
    m_time = 0;
    m_areMenusDirty = {true, true};
}

void KeyFrameManager::InjectDB(const ProjectIO::DBAccessor& db)
{
    m_dbAccessor = db;
    // A newly injected database puts the indicators back to the configured default, whatever
    // SetShowIndicators chose before.
    m_showIndicators = !ConfigManager::GetBoolVariable("hideKeyFrameIndicatorsByDefault");
    m_tracks[kWorldStateTrack]->InjectDB(db);
}

void KeyFrameManager::AddIntroKeyFrames(const std::vector<glm::mat4>& poses)
{
    // Neighbours 1 ms apart, such as 6000 and 6001, make a cut, because a gap of up to
    // kShortestTransitionMs is not blended. Between 3000 and 6000 the view glides, and at 4500 it
    // is halfway.
    static constexpr std::array<int, 9> kIntroTimes = {0, 3000, 6000, 6001, 9000, 9001, 15000, 15001, 19000};
    for (size_t i = 0; i < poses.size() && i < kIntroTimes.size(); ++i)
        m_cameraTrack->AddKeyFrame(kIntroTimes[i], 0, poses[i]);
}

void KeyFrameManager::UpdateWorldStateKeyFrame()
{
    // The key frame is added again under its own start and hold, so its value is replaced and no
    // second one appears. At 3200 inside a key frame that starts at 3000, the new state goes to
    // 3000.
    const auto [time, hold] = GetKeyFrameTime(kWorldStateTrack);
    if (time == -1 && hold == -1)
        return;
    m_tracks[kWorldStateTrack]->AddKeyFrame(time, hold, false);
}

void KeyFrameManager::Update(float seconds)
{
    bool advance = true;
    // An intro without key frames (the room gives none) has no view to
    // show: it leaves the view alone and the clock stands.
    if (m_playIntroSequence && m_tracks[kCameraTrack]->GetKeyFrameTimes().empty()) {
        // The intro is tested before the key-frame sequence, so with both flags set only the intro
        // counts, even when it has nothing to play.
        advance = false;
    } else if (m_playIntroSequence) {
        m_tracks[kCameraTrack]->Apply(m_time);
    } else if (m_playKeyFrameSequence) {
        m_tracks[kWorldStateTrack]->Apply(m_time);
    } else {
        // A capture without a play flag also ends up here: the clock stands and moves only through
        // SetTime. The indicators disappear as soon as a capture is requested, not only when it
        // begins.
        advance = false;
        if (!m_isCapturing && !m_shouldStartCapture && m_showIndicators)
            m_tracks[kWorldStateTrack]->DrawIndicators(m_time);
    }
    if (advance) {
        // The part below one millisecond is carried to the next frame. At 60 frames per second a
        // step is 16.67 ms: 16 is added, 0.67 is kept, and the next step adds 17. Without the
        // remainder the clock would gain only 960 ms in a second.
        const float x = seconds * 1000.0f + m_timeRemainder;
        m_time += static_cast<int>(x);
        m_timeRemainder = x - static_cast<float>(static_cast<int>(x));
        IProjectCore* core = GetCore();
        if (core && core->ShouldUseVirtualDisplay() && !m_playIntroSequence && m_showIndicators)
            m_tracks[kWorldStateTrack]->DrawIndicators(m_time);
        const int end = m_tracks[m_playIntroSequence ? kCameraTrack : kWorldStateTrack]->GetEndTime();
        // The end itself is still shown; past it the clock restarts at 0 and drops the overshoot.
        // An empty track ends at 0, so the clock then keeps returning to 0.
        if (m_time > end)
            m_time = 0;
        StepTimeSeries();
    }
    if (BaseProject* main = m_host ? m_host->GetProject() : nullptr)
        UpdateRotationHandle(*main);
}

void KeyFrameManager::StepTimeSeries()
{
    VoxelProject* main = GetMainVoxelProject();
    if (!main)
        return;
    const int frame = FrameAt(main->GetFrameHzValue(), m_time);
    if (VoxelProject* attached = GetAttachedProject()) {
        const int attachedFrame = FrameAt(attached->GetFrameHzValue(), m_time);
        // Each project finds its frame with its own rate, but both wrap at the longer count, so
        // the shorter series does not restart by itself. With 10 and 30 frames, LoadFrame can get
        // 12 for the shorter one.
        const int count = std::max(main->GetFrameCount(), attached->GetFrameCount());
        // A count of 0 would make the remainder below divide by zero.
        if (count <= 0)
            return;
        if (frame >= 0)
            main->LoadFrame(frame % count, true);
        if (attachedFrame >= 0)
            attached->LoadFrame(attachedFrame % count, true);
    } else if (frame >= 0) {
        const int count = main->GetFrameCount();
        if (count > 0)
            main->LoadFrame(frame % count, true);
    }
}

void KeyFrameManager::SynchroniseRegionOfInterest()
{
    if (!GetMainVoxelProject())
        return;
    VoxelProject* attached = GetAttachedProject();
    // An attached project takes precedence as the owner of the region. The host can be used
    // directly, since a main voxel project was found through it.
    BaseProject* owner = attached ? static_cast<BaseProject*>(attached) : m_host->GetProject();
    ROIManager* roi = owner ? owner->GetROIManager() : nullptr;
    if (!roi)
        return;
    const Box box = m_host->GetWorldState().Get<Box>(G::ROI);
    // A box with both corners at the origin stands for no region.
    if (box.min == glm::vec3(0.0f) && box.max == glm::vec3(0.0f)) {
        roi->SetIsRoiDrawn(false);
    } else {
        roi->SetLocked(false);
        roi->SetIsRoiDrawn(true);
    }
}

// --- Flags ---

void KeyFrameManager::SetPlayIntroSequence(bool play)
{
    m_playIntroSequence = play;
    // Only the clock is reset; no track is applied, so the view stays where the intro left it.
    if (!play)
        m_time = 0;
}

void KeyFrameManager::SetPlayKeyFrameSequence(bool play)
{
    m_playKeyFrameSequence = play;
    // For example 3456 becomes 3400. The time is changed directly, so nothing is applied and the
    // total time stays.
    if (!play)
        m_time -= m_time % 100;
}

void KeyFrameManager::SetAreMenusDirty(bool first, bool second)
{
    m_areMenusDirty = {first, second};
    if (first || second)
        RecomputeTotalTime();
}

void KeyFrameManager::SetShowRotationHandle(bool show)
{
    m_showRotationHandle = show;
    m_pivotPoint->m_enabled = show;
}

// --- Capture quality ---

namespace {

RenderSchemes::Render::FloatParameter* StrideOf(VoxelProject& project)
{
    // Looked up anew on each call, so a restore writes to the render scheme that is current then.
    // Null when there are no schemes, no current render or no "Stride" parameter.
    RenderSchemes* schemes = project.GetRenderSchemes();
    RenderSchemes::Render* render = schemes ? schemes->GetCurrentRender() : nullptr;
    return render ? render->FindFloatParameter("Stride") : nullptr;
}

} // namespace

void KeyFrameManager::SaveStrideAndFoveation(VoxelProject* project)
{
    if (!project)
        return;
    // The main and the attached project have separate slots, chosen by this flag. It must give the
    // same answer at save and restore, or the values go back to the wrong project.
    const bool attached = project->GetIsAttached();
    float& savedStride = attached ? m_savedAttachedStride : m_savedStride;
    bool& savedFoveated = attached ? m_savedAttachedFoveated : m_savedFoveated;
    bool& hasSaved = attached ? m_hasSavedAttached : m_hasSaved;
    // Saved values wait to be restored: saving again (a capture pass that
    // waits for its scene switches capture quality on every frame) would
    // keep the capture's values in place of the user's.
    if (hasSaved)
        return;
    // Without a stride parameter the saved stride stays -1, which the restore reads as nothing to
    // put back; the foveation is saved all the same.
    if (RenderSchemes::Render::FloatParameter* stride = StrideOf(*project)) {
        savedStride = stride->value;
        stride->value = stride->min;
    }
    savedFoveated = project->GetIsFoveatedEnabled();
    hasSaved = true;
}

void KeyFrameManager::RestoreStrideAndFoveation(VoxelProject* project)
{
    if (!project)
        return;
    const bool attached = project->GetIsAttached();
    float& savedStride = attached ? m_savedAttachedStride : m_savedStride;
    bool& hasSaved = attached ? m_hasSavedAttached : m_hasSaved;
    if (savedStride != -1.0f) {
        if (RenderSchemes::Render::FloatParameter* stride = StrideOf(*project))
            stride->value = savedStride;
        // Back to the mark for nothing saved, so that a second restore does not write an old
        // stride over a later choice.
        savedStride = -1.0f;
    }
    // Only what was saved comes back: a capture without capture quality
    // leaves the user's foveation alone.
    if (hasSaved)
        project->SetFoveated(attached ? m_savedAttachedFoveated : m_savedFoveated);
    hasSaved = false;
}

void KeyFrameManager::SetIsCapturing(bool on)
{
    m_isCapturing = on;
    VoxelProject* main = GetMainVoxelProject();
    VoxelProject* attached = GetAttachedProject();
    if (on) {
        // The capturing flag is already set at this point, so a capture without high quality still
        // counts as one and only leaves the projects' settings alone.
        if (!main || !ConfigManager::GetBoolVariable("useHighDataQuality"))
            return;
        m_host->CloseOpenMenus();
        for (VoxelProject* project : {main, attached}) {
            if (!project)
                continue;
            project->GetOctree()->SetHighQualityMode(true);
            // This must come before SetFoveated(false), or the switched-off value would be saved
            // as the user's.
            SaveStrideAndFoveation(project);
            project->SetFoveated(false);
        }
        return;
    }
    m_time -= m_time % 100;
    // Runs whatever "useHighDataQuality" says now, so a setting changed during the capture cannot
    // leave a project in capture quality. Where nothing was saved, stride and foveation are left
    // alone.
    for (VoxelProject* project : {main, attached}) {
        if (!project)
            continue;
        project->GetOctree()->SetHighQualityMode(false);
        RestoreStrideAndFoveation(project);
    }
}

// --- View ---

VoxelProject* KeyFrameManager::GetMainVoxelProject() const
{
    return m_host ? BaseProject::ToVoxelProject(m_host->GetProject()) : nullptr;
}

void KeyFrameManager::ResetCameraTransformation()
{
    // Clears only the flag; unlike SetPlayIntroSequence(false) it leaves the clock where it is.
    m_playIntroSequence = false;
    IProjectCore* core = GetCore();
    if (!core)
        return;
    IMultiplayerClient* client = core->GetMultiplayerClient();
    const int state = client ? client->GetState() : 0;
    // A connected client on the desktop gets past this test and returns at the next one, so its
    // view is not reset.
    if (!core->ShouldUseVirtualDisplay() && state != kClientConnected) {
        m_host->ResetDesktopView();
        return;
    }
    if (m_isCapturing || state == kClientConnected || m_host->GetIsDroneEnabled())
        return;
    SB::VRWorldTransform* world = core->GetVRWorldTransform();
    SB::Camera* camera = m_host->GetCamera();
    if (!world || !camera)
        return;

    float farEdge = 0.0f;
    if (BaseProject* main = m_host->GetProject())
        if (ITransformation* placement = main->GetTransformation()) {
            // The placement is reset first, so that the far edge is measured on the box where it
            // will stand.
            placement->ResetPlacement();
            farEdge = placement->ModelToWorld(placement->GetBox().max).y;
        }
    // Only the Oculus device keeps its present height; for the others z becomes 0.
    const float z = m_host->GetVRSelectorState() == kOculusDevice ? world->GetTranslation().z : 0.0f;

    // The heading becomes +y. Looking straight up or down has no heading:
    // the rotation stays as it is.
    const glm::vec3 view = camera->GetViewDirection();
    const glm::vec2 flat(view.x, view.y);
    if (glm::length(flat) > 0.0f) {
        const glm::vec2 v = glm::normalize(flat);
        // acos gives the size of the angle to +y but not its sign, so the turn is tried out and
        // reversed if it misses (0, 1). Heading (1, 0) lands on (0, 1) with +90 degrees, which
        // stays; heading (-1, 0) lands on (0, -1), so the angle becomes -90.
        float angle = std::acos(std::clamp(v.y, -1.0f, 1.0f));
        const glm::vec2 turned(v.x * std::cos(angle) - v.y * std::sin(angle),
                               v.x * std::sin(angle) + v.y * std::cos(angle));
        if (!(std::abs(turned.x) < 0.0001f && std::abs(turned.y - 1.0f) < 0.0001f))
            angle = -angle;
        world->SetRotation(world->GetRotation() + angle);
    }
    // x and y are zeroed so that the head position read next holds only the head's own offset,
    // after the turn. With the head at (0.3, 0.2) and the far edge at 1, the translation becomes
    // (-0.3, -1.7) and the head ends at (0, -1.5).
    world->SetTranslation(glm::vec3(0.0f, 0.0f, z));
    const glm::vec3 head = world->GetWorldHeadPosition();
    world->SetTranslation(glm::vec3(-head.x, -head.y - (farEdge + 0.5f), z));
}

glm::vec3 KeyFrameManager::GetRotationDirection() const
{
    BaseProject* main = m_host ? m_host->GetProject() : nullptr;
    ITransformation* placement = main ? main->GetTransformation() : nullptr;
    if (!placement)
        return glm::vec3(0.0f);
    // The third column is where the handle's matrix takes the z axis, which is its direction in
    // the world. With w = 0 the translation of the placement has no effect on it.
    const glm::vec4 column(glm::vec3(m_pivotPoint->GetMatrix()[2]), 0.0f);
    return DirectionOf(glm::vec3(placement->GetInverseCorrectedTransform() * column), glm::vec3(0.0f));
}

// --- Rotation handle ---

void KeyFrameManager::UpdateRotationHandle(BaseProject& main)
{
    ITransformation* placement = main.GetTransformation();
    if (!placement)
        return;
    if (m_showRotationHandle && !m_isCapturing)
        DrawRotationHandle(main, *placement);

    // While the handle is hovered, the world state must not be written back to it, or it would
    // jump from under the user's hand.
    if (m_pivotPoint->IsHovered(true)) {
        m_wasPivotHovered = true;
        return;
    }
    if (m_wasPivotHovered) {
        // The user let go of the handle: the session and the key frame at
        // the current time take the new pivot.
        m_wasPivotHovered = false;
        IProjectCore* core = GetCore();
        if (IMultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr) {
            const glm::vec4 column(glm::vec3(m_pivotPoint->GetMatrix()[2]), 0.0f);
            // The pivot is shared in the project's coordinates, the inverse of the conversion at
            // the end of this method, so it stays with the model when the placement changes.
            client->UpdateRotationPoint(placement->WorldToModel(m_pivotPoint->GetPosition()));
            client->UpdateRotationDirection(
                DirectionOf(glm::vec3(placement->GetInverseCorrectedTransform() * column), glm::vec3(0, 0, 1)));
        }
        m_tracks[kWorldStateTrack]->AddKeyFrame(m_time, 0, false);
        // The handle keeps its place for this frame and follows the world state again from the
        // next one.
        return;
    }
    // At rest the handle is placed from the world state on every call, so a pivot changed by a key
    // frame shows up here.
    const StateSync::WorldState& state = m_host->GetWorldState();
    const glm::vec3 position = placement->ModelToWorld(state.Get<glm::vec3>(G::RotationPoint));
    const glm::vec4 stored(state.Get<glm::vec3>(G::RotationDirection), 0.0f);
    const glm::vec3 direction =
        DirectionOf(glm::vec3(placement->GetCorrectedTransform() * stored), glm::vec3(0.0f, 0.0f, 1.0f));
    m_pivotPoint->SetTransform(position, RotationFromZ(direction));
}

void KeyFrameManager::DrawRotationHandle(BaseProject& main, ITransformation& placement)
{
    GeometryRenderer* renderer = main.GetGrFront();
    if (!renderer)
        return;
    // The label is made once and kept. Without a factory the handle is drawn without it, and the
    // next drawing tries again.
    if (!m_pivotLabelTexture) {
        IProjectCore* core = GetCore();
        if (LabelTextureFactory* labels = core ? core->GetLabelTextureFactory() : nullptr) {
            TextEngine& text = TextEngine::GetInstance();
            const int style = text.GetStyleId("Large");
            m_pivotLabelSize = text.GetTextSize(kPivotLabel, glm::ivec4(255), style);
            m_pivotLabelTexture = labels->GetTexture(kPivotLabel, glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f),
                                                     style, m_pivotLabelSize, false);
        }
    }
    const glm::ivec4 accent(GUILoader::GetInstance().GetColorVariable("Accent") * 255.0f);
    const glm::vec3 p = m_pivotPoint->GetPosition();
    // Stands in when the handle's matrix yields no direction: the placement's -z axis, and as a
    // last resort zero, which shrinks the arrow to a point.
    const glm::vec3 fallback = glm::vec3(placement.GetCorrectedTransform() * glm::vec4(0.0f, 0.0f, -1.0f, 0.0f));
    const glm::vec3 d = DirectionOf(glm::vec3(m_pivotPoint->GetMatrix()[2]), DirectionOf(fallback, glm::vec3(0.0f)));
    // Offsets along `d` are added in world units and only then converted, so the arrow's length in
    // the world does not depend on the placement's scale.
    const auto local = [&placement](const glm::vec3& world) { return placement.WorldToModel(world); };

    // The hover mark is a larger point at the same place, added before the accent one to the same
    // batch.
    if (m_pivotPoint->IsHovered(true))
        renderer->AddVertex(local(p), 0.007f, glm::ivec4(255, 175, 0, 255));
    renderer->AddVertex(local(p), 0.005f, accent);
    renderer->CommitPoints();
    renderer->AddVertex(local(p), 0.002f, accent);
    renderer->AddVertex(local(p + 0.05f * d), 0.002f, accent);
    renderer->CommitLineStrip();
    // The two sizes taper from 0.007 to almost nothing, which makes the arrow's head; it starts
    // before the line's end at 0.05 and its tip lies just past it.
    renderer->AddVertex(local(p + 0.04f * d), 0.007f, accent);
    renderer->AddVertex(local(p + 0.055f * d), 0.0001f, accent);
    renderer->CommitCylinderStrip();
    if (m_pivotLabelTexture) {
        // The label sits behind the pivot, on the side away from the arrow.
        renderer->AddVertex(local(p - 0.025f * d), 0.00025f, glm::ivec4(255));
        // Passes the label's size followed by half of it: 200 by 40 gives (200, 40, 100, 20).
        renderer->SetBillboardTexture(m_pivotLabelTexture, glm::ivec4(m_pivotLabelSize, m_pivotLabelSize / 2));
        renderer->CommitBillboards();
    }
}
