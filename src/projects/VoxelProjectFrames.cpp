// The frames of a time series: which one is shown, stepping, playback rate
// and play state, and the tie to the key-frame clock.
#include "projects/VoxelProject.h"

#include "projects/MultiplayerHost.h"
#include "projects/ProjectHost.h"

#include "foundation/Log.h"

#include <cmath>

int VoxelProject::GetFrameCount()
{
    return m_project.GetImplementation() ? m_project.GetFrameCount() : 0;
}

void VoxelProject::LoadFirstFrame()
{
    if (GetFrameCount() != 0)
        LoadFrame(0, true);
}

void VoxelProject::LoadFrame(int frame, bool share)
{
    if (frame >= GetFrameCount() || frame < 0 || frame == m_currentFrameId)
        return;
    m_currentFrameId = frame;
    // A position that already rounds to the frame keeps its fraction.
    if (std::fabs(static_cast<float>(frame) - std::round(m_keyFrameTime)) >= 1.0f)
        m_keyFrameTime = static_cast<float>(frame);
    m_octree.SetCurrentFrame(frame);
    m_loadState = 1;

    // While playing only the play state is shared; every user's own
    // playback step advances the frames.
    if (share && !m_isPlaying && m_core)
        if (IMultiplayerClient* client = m_core->GetMultiplayerClient()) {
            if (m_isAttached)
                client->UpdateAttachedTimepointID(static_cast<unsigned>(frame));
            else
                client->UpdateTimepointID(static_cast<unsigned>(frame));
        }
}

void VoxelProject::SwitchFrame(bool forward)
{
    const int count = GetFrameCount();
    if (count == 1) {
        VXLOG_WARNING("Can not load next frame! There only one frame.");
        return;
    }
    // A project without frames yet (a live project before its first time
    // point) has nothing to step to.
    if (count <= 0)
        return;

    m_keyFrameTime += forward ? 1.0f : -1.0f;
    int e = static_cast<int>(std::round(m_keyFrameTime));
    UpdateKeyFrameTime();

    // Without a key-frame manager no track holds the frames.
    IKeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    const bool pastTrackEnd = !keyFrames || keyFrames->GetTime() > keyFrames->GetEndTime();
    const bool playIntro = keyFrames && keyFrames->GetPlayIntroSequence();

    if (e >= count && m_isLooping && pastTrackEnd)
        e = 0;
    else if (e >= count && !m_isLooping && pastTrackEnd)
        e = count - 1;
    else if (e < 0)
        e = m_isLooping ? count - 1 : 0;
    else if (e >= count && !playIntro)
        return;

    LoadFrame(((e % count) + count) % count, true);
}

void VoxelProject::UpdateKeyFrameTime()
{
    if (!m_core)
        return;
    IKeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
    if (!keyFrames)
        return;
    const int t = static_cast<int>(m_keyFrameTime * 1000.0f / GetFrameHzValue());
    if (!keyFrames->GetPlayIntroSequence() && !keyFrames->GetPlayKeyFrameSequence() && !keyFrames->GetIsCapturing()) {
        keyFrames->SetTime(t, false);
        keyFrames->SetAreMenusDirty(true, true);
    }
}

void VoxelProject::SetPlayState(bool playing, bool share)
{
    m_isPlaying = playing;
    if (!share || !m_core)
        return;
    IMultiplayerClient* client = m_core->GetMultiplayerClient();
    if (!client)
        return;
    if (m_isAttached)
        client->UpdateIsAttachedMoviePlaying(playing);
    else
        client->UpdateIsMoviePlaying(playing);
    // Everybody stops on the same frame.
    if (!playing && m_currentFrameId >= 0) {
        if (m_isAttached)
            client->UpdateAttachedTimepointID(static_cast<unsigned>(m_currentFrameId));
        else
            client->UpdateTimepointID(static_cast<unsigned>(m_currentFrameId));
    }
}

void VoxelProject::SetFrameHzIndex(int index, bool share)
{
    const int count = GetFrameHzIndexEnd();
    m_frameHzIndex = ((index % count) + count) % count;
    UpdateKeyFrameTime();
    if (!share || !m_core)
        return;
    if (IMultiplayerClient* client = m_core->GetMultiplayerClient()) {
        if (m_isAttached)
            client->UpdateAttachedFrameHz(static_cast<uint8_t>(m_frameHzIndex));
        else
            client->UpdateFrameHz(static_cast<uint8_t>(m_frameHzIndex));
    }
}

void VoxelProject::ResetFrameHz()
{
    m_frameHzIndex = m_defaultFrameHzIndex;
    if (!m_core)
        return;
    if (IMultiplayerClient* client = m_core->GetMultiplayerClient()) {
        if (m_isAttached)
            client->UpdateAttachedFrameHz(static_cast<uint8_t>(m_frameHzIndex));
        else
            client->UpdateFrameHz(static_cast<uint8_t>(m_frameHzIndex));
    }
}
