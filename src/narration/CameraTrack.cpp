/*
 * Keeps a camera path as key frames, each a pose with a hold, and plays it back. InjectDB loads
 * the stored track and turns saving on; after that each edit changes the frames in memory and then
 * calls Save. Evaluate turns a time into a pose, which Apply puts into the camera or world
 * transform and DrawIndicators shows as frustums. Searching, inserting and moving are left to the
 * shared Narration helpers.
 */
#include "narration/CameraTrack.h"

#include "narration/CameraIndicator.h"
#include "narration/KeyFrameMap.h"
#include "narration/KeyFrameTrackStorage.h"

#include "projects/ProjectHost.h"
#include "projects/VoxelProject.h"
#include "projectstore/KeyFamilies.h"

#include "foundation/Camera.h"
#include "foundation/Log.h"
#include "foundation/VRWorldTransform.h"

#include <cmath>
#include <string>

void CameraTrack::InjectDB(const ProjectIO::DBAccessor& db)
{
    m_dbAccessor = db;
    m_dbAccessor.Delete(ProjectIO::Keys::kLegacyCameraTrack);
    bool intact = true;
    const std::string key = Narration::TrackRecordKey(m_dbAccessor, ProjectIO::Keys::kCameraValueTrack);
    m_keyFrames = Narration::GetCameraTrack(m_dbAccessor, key, CameraKeyFrames(), &intact);
    // Save refuses to write while this is set, so the damaged record is not replaced by what could
    // be read of it.
    m_isRecordDamaged = !intact;
    m_isPersisted = true;
}

void CameraTrack::Save()
{
    // A track that was never given a database lives in memory only.
    if (!m_isPersisted)
        return;
    if (m_isRecordDamaged) {
        Print(LOG_WARNING, "Key frames: the camera track's stored record was damaged; it is kept until the track is "
                           "cleared");
        return;
    }
    const std::string key = Narration::TrackRecordKey(m_dbAccessor, ProjectIO::Keys::kCameraValueTrack);
    Narration::PutCameraTrack(m_dbAccessor, key, m_keyFrames);
}

void CameraTrack::AddKeyFrame(int time, int hold, const glm::mat4& transform)
{
    CameraKeyFrame frame;
    frame.value.position = glm::vec3(transform[3]);
    frame.value.rotation = glm::quat_cast(transform);
    frame.hold = hold;
    // When a key frame already occupies the time, only its pose is replaced; its own hold stays
    // and the one passed in is dropped.
    Narration::InsertKeyFrame(m_keyFrames, time, std::move(frame),
                              [](CameraKeyFrame& existing, CameraKeyFrame&& added) { existing.value = added.value; });
    Save();
}

bool CameraTrack::MoveKeyFrame(int time, int newTime, int newHold)
{
    const bool moved = Narration::MoveKeyFrameIn(m_keyFrames, time, newTime, newHold);
    Save();
    return moved;
}

void CameraTrack::DeleteAllKeyFrames()
{
    m_keyFrames.clear();
    // Clearing the track gives up the damaged record, so later edits are stored again.
    m_isRecordDamaged = false;
    if (m_isPersisted)
        m_dbAccessor.Delete(ProjectIO::Keys::kCameraValueTrack);
}

void CameraTrack::DeleteKeyFrame(int time)
{
    const auto frame = Narration::FindCovering(m_keyFrames, time);
    if (frame != m_keyFrames.end())
        m_keyFrames.erase(frame);
    Save();
}

KeyFrameTransform CameraTrack::Evaluate(int time) const
{
    const auto segment = Narration::FindSegment(m_keyFrames, time);
    // Without a segment, as on an empty track, the default pose comes back, and Apply uses it like
    // any other.
    if (segment.from == m_keyFrames.end())
        return KeyFrameTransform();
    if (!segment.blend)
        return segment.from->second.value;
    return InterpolateKeyFrameTransform(segment.from->second.value, segment.to->second.value, segment.s);
}

void CameraTrack::DrawIndicators(int time)
{
    if (!m_host)
        return;
    int number = 1;
    for (const auto& [start, frame] : m_keyFrames) {
        const KeyFrameTransform pose = Evaluate(start);
        Narration::DrawCameraIndicator(*m_host, pose.position, pose.rotation, glm::ivec3(255),
                                       " " + std::to_string(number++) + " ");
    }
    if (!m_keyFrames.empty()) {
        const KeyFrameTransform pose = Evaluate(time);
        Narration::DrawCameraIndicator(*m_host, pose.position, pose.rotation, glm::ivec3(200, 0, 0), "");
    }
}

void CameraTrack::Apply(int time)
{
    if (!m_host)
        return;
    const KeyFrameTransform v = Evaluate(time);
    IProjectCore* core = m_host->GetProjectCore();
    const bool screenSaver = core && core->GetIsScreenSaverOn();
    const bool virtualDisplay = core && core->ShouldUseVirtualDisplay();
    SB::Camera* camera = m_host->GetCamera();
    SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    // On a virtual display without the screen saver, camera and world transform are left alone and
    // only the octree's viewer position follows the track.
    if ((!virtualDisplay || screenSaver) && camera && world) {
        // The heading below is the angle of this vector in the x-y plane, measured from +x: a
        // forward of (0, 1, 0) gives pi / 2.
        const glm::vec3 forward = v.rotation * glm::vec3(0.0f, 0.0f, -1.0f);
        camera->SetDirection(forward);
        // Looking straight up or down has no heading: the current one stays.
        if (forward.x != 0.0f || forward.y != 0.0f)
            world->SetRotation(std::atan2(forward.y, forward.x));
        if (screenSaver)
            camera->SetPosition(v.position);
        else
            world->SetTranslation(v.position);
    }
    if (VoxelProject* main = BaseProject::ToVoxelProject(m_host->GetProject()))
        main->GetOctree()->SetViewerPosition(v.position);
}

int CameraTrack::GetEndTime() const
{
    return Narration::EndTimeOf(m_keyFrames);
}

KeyFrameSpan CameraTrack::GetKeyFrame(int time) const
{
    return Narration::SpanAt(m_keyFrames, time);
}

std::map<int, int> CameraTrack::GetKeyFrameTimes() const
{
    return Narration::TimesOf(m_keyFrames);
}
