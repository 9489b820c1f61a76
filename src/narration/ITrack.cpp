/*
 * Default bodies for both ways of adding a key frame: an overload that a track leaves alone logs
 * an error, nothing more.
 */
#include "narration/ITrack.h"

#include "foundation/Log.h"

ITrack::~ITrack() = default;

void ITrack::AddKeyFrame(int time, int hold, const glm::mat4& transform)
{
    (void)time, (void)hold, (void)transform;
    VXLOG_ERROR("Attempt to use not implemented keyframe addition.");
}

void ITrack::AddKeyFrame(int time, int hold, bool keepCamera)
{
    (void)time, (void)hold, (void)keepCamera;
    VXLOG_ERROR("Attempt to use not implemented keyframe addition.");
}
