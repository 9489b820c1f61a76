/*
 * Keeps the world-state key frames in a map ordered by start time, edits and stores them, and
 * applies them to the host's live world. Edits change the map and then write it out through Save,
 * which needs the database from InjectDB. Reads look up the segment around a time and either copy
 * its key frame or blend it with the next. DrawIndicators applies the state when the time differs
 * from m_lastDrawnTime, so the methods that set this to -1 force the next draw to refresh its
 * poses and the world.
 */
#include "narration/WorldStateTrack.h"

#include "narration/CameraIndicator.h"
#include "narration/KeyFrameManager.h"
#include "narration/KeyFrameMap.h"
#include "narration/KeyFrameTrackStorage.h"
#include "narration/WorldStateInterpolation.h"

#include "annotations/CutPlaneManager.h"
#include "projects/ProjectHost.h"
#include "projects/VoxelProject.h"
#include "projectstore/KeyFamilies.h"

#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"
#include "foundation/Log.h"
#include "foundation/VRWorldTransform.h"

#include <glm/gtc/constants.hpp>

#include <cmath>
#include <iterator>
#include <string>

namespace {

namespace G = StateSync::GlobalBlock;

glm::mat4 CameraOf(const StateSync::WorldState& state)
{
    return state.Get<glm::mat4>(G::HeadTransform, 0);
}

void SetCamera(StateSync::WorldState& state, const glm::mat4& camera)
{
    state.Set(G::HeadTransform, camera, 0);
}

} // namespace

// Replaces the key frames in memory with the stored ones. The accessor is kept first because the
// record key is worked out through it.
void WorldStateTrack::InjectDB(const ProjectIO::DBAccessor& db)
{
    m_dbAccessor = db;
    bool intact = true;
    const std::string key = Narration::TrackRecordKey(m_dbAccessor, ProjectIO::Keys::kWorldStateTrack);
    m_keyFrames = Narration::GetWorldStateTrack(m_dbAccessor, key, WorldStateKeyFrames(), &intact);
    // A damaged record blocks Save, so that the part that could be read does not overwrite what is
    // stored.
    m_isRecordDamaged = !intact;
}

void WorldStateTrack::Save()
{
    if (!m_dbAccessor.IsOpen())
        return;
    if (m_isRecordDamaged) {
        Print(LOG_WARNING, "Key frames: the stored world-state track was damaged; it is kept until the track is "
                           "cleared, and the changes are not saved");
        return;
    }
    const std::string key = Narration::TrackRecordKey(m_dbAccessor, ProjectIO::Keys::kWorldStateTrack);
    Narration::PutWorldStateTrack(m_dbAccessor, key, m_keyFrames);
}

// Captures the live world as a key frame. Its camera is the live one, that of the key frame at or
// before `time`, or, if the manager asks for it, that of the key frame strictly before.
void WorldStateTrack::AddKeyFrame(int time, int hold, bool keepCamera)
{
    if (!m_host)
        return;
    WorldStateKeyFrame frame;
    frame.hold = hold;
    m_host->GetWorldState().CloneGlobalState(frame.state);

    // The live camera stays in the cloned state; the reset time makes the next draw recompute the
    // indicators.
    if (keepCamera) {
        m_lastDrawnTime = -1;
    } else if (auto atOrBefore = m_keyFrames.upper_bound(time); atOrBefore != m_keyFrames.begin()) {
        SetCamera(frame.state, CameraOf(std::prev(atOrBefore)->second.state));
    }

    // The request holds for one key frame only, so it is cleared before anything else. An empty
    // track has no camera to lend, and the call then ends without adding or saving.
    if (m_manager && m_manager->GetUsePrevCamera()) {
        m_manager->SetUsePrevCamera(false);
        if (m_keyFrames.empty())
            return;
        // lower_bound excludes a key frame at `time` itself, unlike upper_bound above. With key
        // frames at 0 and 5000 and time 5000, this takes the camera of 0, the branch above that of
        // 5000.
        if (auto before = m_keyFrames.lower_bound(time); before != m_keyFrames.begin())
            SetCamera(frame.state, CameraOf(std::prev(before)->second.state));
    }

    Narration::InsertKeyFrame(m_keyFrames, time, std::move(frame),
                              [](WorldStateKeyFrame& existing, WorldStateKeyFrame&& added) {
                                  // Only the state is taken over, so the existing key frame's hold
                                  // is left alone here.
                                  existing.state = std::move(added.state);
                              });
    Save();
}

bool WorldStateTrack::MoveKeyFrame(int time, int newTime, int newHold)
{
    const bool moved = Narration::MoveKeyFrameIn(m_keyFrames, time, newTime, newHold);
    Save();
    return moved;
}

void WorldStateTrack::DeleteAllKeyFrames()
{
    m_keyFrames.clear();
    m_lastDrawnTime = -1;
    // With the track emptied on purpose there is nothing left to protect, so later edits may be
    // saved again.
    m_isRecordDamaged = false;
    if (m_dbAccessor.IsOpen())
        m_dbAccessor.Delete(ProjectIO::Keys::kWorldStateTrack);
}

void WorldStateTrack::DeleteKeyFrame(int time)
{
    const auto frame = Narration::FindCovering(m_keyFrames, time);
    // A time that no key frame covers erases nothing; the refresh and the save still follow.
    if (frame != m_keyFrames.end())
        m_keyFrames.erase(frame);
    m_lastDrawnTime = -1;
    Save();
}

// Returns an independent state and leaves the live world alone. An empty track gives a
// default-constructed state; a time that needs no blend gives a copy of the segment's key frame.
StateSync::WorldState WorldStateTrack::Evaluate(int time) const
{
    const auto segment = Narration::FindSegment(m_keyFrames, time);
    if (segment.from == m_keyFrames.end())
        return StateSync::WorldState();
    if (segment.blend)
        return Narration::InterpolateWorldState(segment.end, segment.from->second.state, segment.to->first,
                                                segment.to->second.state, time);
    StateSync::WorldState copy;
    segment.from->second.state.CloneGlobalState(copy);
    return copy;
}

// Also true during the transition towards a key frame with turns, because the blended state takes
// its count from that key frame once the hold has ended.
bool WorldStateTrack::HasSpin(int time) const
{
    if (m_keyFrames.empty())
        return false;
    return Evaluate(time).Get<int32_t>(G::RotationCount) > 0;
}

// Computes just the camera, without building a whole state. It must follow the same easing and the
// same blend without scale as InterpolateWorldStateInto, or the indicators would drift from the
// camera that Apply sets. An empty track gives the identity.
glm::mat4 WorldStateTrack::CameraAt(int time) const
{
    const auto segment = Narration::FindSegment(m_keyFrames, time);
    if (segment.from == m_keyFrames.end())
        return glm::mat4(1.0f);
    const glm::mat4 from = CameraOf(segment.from->second.state);
    if (!segment.blend)
        return from;
    const KeyFrameTransform blend =
        InterpolateKeyFrameTransform(KeyFrameTransform::Decompose(from),
                                     KeyFrameTransform::Decompose(CameraOf(segment.to->second.state)),
                                     Narration::EaseTransition(segment.s));
    return blend.Compose(false);
}

// Column 3 of the matrix is the translation. quat_cast expects a rotation without scale in the
// upper 3 by 3 part.
WorldStateTrack::Pose WorldStateTrack::PoseOf(const glm::mat4& head)
{
    return Pose{glm::vec3(head[3]), glm::quat_cast(head)};
}

void WorldStateTrack::DrawIndicators(int time)
{
    // Poses are recomputed only when the time changes; the indicators themselves are drawn on
    // every call from the cached ones.
    const bool moved = time != m_lastDrawnTime;
    if (moved) {
        m_indicatorPoses.clear();
        for (const auto& entry : m_keyFrames)
            m_indicatorPoses.push_back(PoseOf(CameraAt(entry.first)));
        if (!m_keyFrames.empty()) {
            const Pose current = PoseOf(CameraAt(time));
            m_currentPosition = current.position;
            m_currentRotation = current.rotation;
        }
    }
    if (m_host) {
        // The map is ordered by time, so the labels number the key frames from 1 in playing order;
        // the current camera is drawn in red without a label.
        int number = 1;
        for (const Pose& pose : m_indicatorPoses)
            Narration::DrawCameraIndicator(*m_host, pose.position, pose.rotation, glm::ivec3(255),
                                           std::to_string(number++));
        if (!m_keyFrames.empty())
            Narration::DrawCameraIndicator(*m_host, m_currentPosition, m_currentRotation, glm::ivec3(230, 0, 0), "");
    }
    // Applying only on a change of time leaves the user's own changes to the live world in place
    // while the time stands still.
    if (moved && !m_keyFrames.empty())
        Apply(time);
    m_lastDrawnTime = time;
}

void WorldStateTrack::Apply(int time)
{
    // Beyond this check the segment has a key frame to start from, so segment.from can be
    // dereferenced.
    if (m_keyFrames.empty() || !m_host)
        return;
    StateSync::WorldState& world = m_host->GetWorldState();
    const auto segment = Narration::FindSegment(m_keyFrames, time);
    if (segment.blend)
        Narration::InterpolateWorldStateInto(segment.end, segment.from->second.state, segment.to->first,
                                             segment.to->second.state, time, world);
    else
        segment.from->second.state.CloneGlobalState(world);
    world.SetChanged(true);

    // Read back from the world just written, so the copied and the blended case share the code
    // below.
    const glm::mat4 head = CameraOf(world);
    const glm::vec3 position(head[3]);
    const glm::quat rotation = glm::quat_cast(head);
    // The application's camera is moved only during a capture; otherwise the head matrix in the
    // world is all that changes.
    if (m_manager && m_manager->GetIsCapturing()) {
        IProjectCore* core = m_host->GetProjectCore();
        if (SB::Camera* camera = m_host->GetCamera()) {
            // The unrotated head looks along -Z, so turning that vector gives the view direction.
            camera->SetDirection(rotation * glm::vec3(0.0f, 0.0f, -1.0f));
            camera->SetPosition(position);
            const std::string mode = ConfigManager::GetStringVariable("videoCaptureMode");
            SB::VRWorldTransform* vrWorld = core ? core->GetVRWorldTransform() : nullptr;
            const glm::vec3 d = camera->GetViewDirection();
            // Looking straight up or down has no heading: the current one stays.
            if (vrWorld && (mode == "Stereo for PC" || mode == "Stereo for Phone") && (d.x != 0.0f || d.y != 0.0f))
                vrWorld->SetRotation(std::atan2(d.y, d.x) - glm::half_pi<float>());
        }
    }
    // The octree needs the new viewer position, and both cut lists are marked dirty because the
    // cut planes may have changed with the state.
    if (VoxelProject* current = m_host->GetCurrentProject()) {
        current->GetOctree()->SetViewerPosition(position);
        if (CutPlaneManager* cuts = current->GetCutPlaneManager())
            cuts->SetAreCutListsDirty({true, true});
    }
}

int WorldStateTrack::GetEndTime() const
{
    return Narration::EndTimeOf(m_keyFrames);
}

KeyFrameSpan WorldStateTrack::GetKeyFrame(int time) const
{
    return Narration::SpanAt(m_keyFrames, time);
}

std::map<int, int> WorldStateTrack::GetKeyFrameTimes() const
{
    return Narration::TimesOf(m_keyFrames);
}
