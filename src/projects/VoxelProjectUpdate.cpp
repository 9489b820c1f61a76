// The per-frame work of a volume project: Update advances everything that
// depends on time (block scheduling, playback, the statistics shown on the
// tablet, the room's text lines, the replicated cut-plane option, meshes and
// crosshair); OnNonUIRender draws the project into the current eye.
#include "projects/VoxelProject.h"

#include "projects/Crosshair.h"
#include "projects/HeadSlabLink.h"
#include "projects/MultiplayerHost.h"
#include "projects/OnlineHost.h"
#include "projects/ProjectHost.h"

#include "volumesources/LiveProjectBuilder.h"
#include "volumerender/DataSliceRenderer.h"
#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/ITransformation.h"
#include "volumerender/RenderSchemes.h"
#include "volumerender/VolumeRenderHost.h"
#include "meshes/MeshSet.h"
#include "annotations/HeadSlabManager.h"
#include "annotations/ROIManager.h"
#include "analysis/AutoCounter.h"
#include "render/GeometryRenderer.h"
#include "foundation/ConfigManager.h"
#include "foundation/VRWorldTransform.h"

#include <cmath>

namespace {

// The state of the multiplayer client and of the narration player in which
// they drive the project's playback.
constexpr int kFollowingState = 2;

constexpr const char* kCutPlaneOption = "CUT_PLANE";

bool IsUsableVoxelSize(const glm::vec3& v)
{
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(v[i]) || v[i] <= 0.0f)
            return false;
    return true;
}

} // namespace

bool VoxelProject::FollowsSharedPlayback() const
{
    if (!m_core)
        return false;
    const IMultiplayerClient* client = m_core->GetMultiplayerClient();
    return (client && client->GetState() == kFollowingState) || m_core->GetNarrationPlayerState() == kFollowingState;
}

void VoxelProject::Update(float dt)
{
    BaseProject::Update(dt);
    // Without a core there is no world, room or session to update against.
    if (!m_core)
        return;

    IMultiplayerClient* client = m_core->GetMultiplayerClient();
    IKeyFrameManager* keyFrames = m_core->GetKeyFrameManager();

    // Only the sources that have a scatter plot; other values are ignored.
    const int mvdSource = client ? client->GetWorldState().Get<uint8_t>(StateSync::GlobalBlock::MVDSource) : 0;
    if (mvdSource > 0) {
        const auto plot = m_multivariateDataMap.find(static_cast<MVD::DataSource>(mvdSource));
        if (plot != m_multivariateDataMap.end() && plot->second)
            plot->second->Update();
    }

    UpdateVoxelAspect();

    UpdateLiveProject();

    // A recorded video advances the movie in steps of its own frame period.
    const bool capturing = keyFrames && keyFrames->GetIsCapturing();
    const int captureFrameRate = ConfigManager::GetIntVariable("captureFrameRate");
    if (capturing && m_core->GetNarrationPlayerState() == kFollowingState && captureFrameRate > 0)
        m_playbackTimer += 1.0f / static_cast<float>(captureFrameRate);
    else
        m_playbackTimer += dt;

    m_octree.SetUseViewerPosition(capturing);
    m_octree.SetUseHeadClipping(!capturing && !m_core->GetIsScreenSaverOn());

    if (client && client->GetHasChanged())
        ReceiveSharedProjectSettings();

    m_octree.Update();

    // Right after the scheduling: the frame is complete once a driver update
    // reports no failed loads.
    if (m_octree.GetFailedLoads() == 0 && m_loadState == 1) {
        m_loadState = 2;
        ++m_completedFrames;
    }

    StepPlayback();

    if (ConfigManager::GetBoolVariable("showCitation") && m_citationLabel)
        DrawCitationPanel();

    const bool following = FollowsSharedPlayback();
    bool cutMeshes = ConfigManager::GetBoolVariable("cutMesh");
    if (following && client)
        cutMeshes = client->GetWorldState().Get<bool>(StateSync::GlobalBlock::CutMeshes);
    if (m_meshSet)
        m_meshSet->SetCutPlaneCount(cutMeshes ? m_octree.GetPlaneCount() : 0);

    PushRoomTextlines();
    UpdateAutoCountProgress();
    ShowStatisticsOnTablet();

    if (m_denseVoxelRenderer)
        m_denseVoxelRenderer->SetTime(static_cast<float>(m_fadeTimeMs) * 0.001f);

    SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
    if (m_slabManager) {
        HeadSlabLink slabLink(*this);
        m_slabManager->Update(world, &slabLink);
    }

    UpdateCutPlaneOption();

    if (m_meshSet && m_transformation && world)
        m_meshSet->Update(GetGrFront(), m_transformation->WorldToModel(world->GetWorldHeadPosition()), dt);

    if (m_liveProjectBuilder)
        m_liveProjectBuilder->Update();

    if (m_crosshair)
        m_crosshair->Update();

    if (following)
        FollowSharedPlayback();

    m_tasks.ProcessMainThreadTasks();
}

void VoxelProject::UpdateVoxelAspect()
{
    if (!m_transformation)
        return;
    glm::vec3 scale(1.0f);
    if (ConfigManager::GetBoolVariable("forceIsotropicity") && m_project.GetImplementation()) {
        // The mean of the squared inverse sizes is kept. A size the file
        // gives as 0, negative or not finite would make the placement NaN:
        // such a project is shown unscaled.
        const glm::vec3 v = m_project.GetVoxelSize();
        if (IsUsableVoxelSize(v)) {
            const float k = 1.0f / ((1.0f / (v.x * v.x) + 1.0f / (v.y * v.y) + 1.0f / (v.z * v.z)) * 0.33333334f);
            const glm::vec3 candidate = glm::vec3(std::sqrt(k)) / v;
            if (std::isfinite(candidate.x) && std::isfinite(candidate.y) && std::isfinite(candidate.z))
                scale = candidate;
        }
    }
    m_transformation->SetVoxelScale(scale);
}

void VoxelProject::StepPlayback()
{
    if (!m_isPlaying) {
        m_isMovieStalling = false;
        return;
    }
    if (m_playbackTimer <= 1.0f / GetFrameHzValue())
        return;

    // Judged once per frame shown: whether the frame's blocks were still
    // missing when its time was up.
    if (m_stallCheckFrameId != m_currentFrameId) {
        m_isMovieStalling = m_loadState != 2;
        m_stallCheckFrameId = m_currentFrameId;
    }
    m_playbackTimer = 0.0f;

    // A frame whose blocks are still loading is held.
    const int count = GetFrameCount();
    if (count <= 1 || m_loadState != 2)
        return;
    if (m_isLooping) {
        SwitchFrame(true);
        return;
    }
    if (m_playForward && m_currentFrameId >= count - 1)
        m_playForward = false;
    else if (!m_playForward && m_currentFrameId <= 0)
        m_playForward = true;
    SwitchFrame(m_playForward);
}

void VoxelProject::FollowSharedPlayback()
{
    IMultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    if (!client)
        return;
    namespace G = StateSync::GlobalBlock;
    const StateSync::WorldState& state = client->GetWorldState();

    const bool playing = state.Get<bool>(m_isAttached ? G::IsAttachedMoviePlaying : G::IsMoviePlaying);
    if (playing != m_isPlaying) {
        m_isPlaying = playing;
        m_areMovieControlsDirty = true;
    }

    // An index outside the rate table is not a rate.
    const int rate = state.Get<uint8_t>(m_isAttached ? G::AttachedFrameHz : G::FrameHz);
    if (rate >= 0 && rate < GetFrameHzIndexEnd() && rate != m_frameHzIndex) {
        m_frameHzIndex = rate;
        UpdateKeyFrameTime();
        m_areMovieControlsDirty = true;
    }

    if (m_isPlaying)
        return;
    const int64_t frame = state.Get<uint32_t>(m_isAttached ? G::AttachedTimepointID : G::TimepointID);
    if (frame >= 0 && frame < GetFrameCount() && frame != m_currentFrameId) {
        LoadFrame(static_cast<int>(frame), false);
        m_areMovieControlsDirty = true;
    }
}

void VoxelProject::PushRoomTextlines()
{
    IRoomManager* room = m_core->GetRoomManager();
    if (!room)
        return;
    room->PushTextline("Project name: <c#a0a010ff>%s</c>", GetProjectName());
    room->PushTextline("Current experiment: <c#dd733cff>%s</c>", m_currentExperiment);
    room->PushTextline("Frame: <c#a0a010ff>%d</c>", m_currentFrameId + 1);
    room->PushTextline("Total number of frames: <c#a0a010ff>%d</c>", GetFrameCount());
    const RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    room->PushTextline("Current shader: <c#a0a010ff>%s</c>", render ? render->GetName() : std::string());
}

void VoxelProject::UpdateAutoCountProgress()
{
    if (!m_autoCounter)
        return;
    IRoomManager* room = m_core->GetRoomManager();
    if (!room)
        return;
    const float progress = m_autoCounter->GetProgress();
    if (!room->HasProgressBar() && progress != 1.0f)
        room->OpenProgressBar("Auto Counting");
    room->UpdateProgressBar(progress);
    if (room->HasProgressBar() && progress >= 1.0f)
        room->CloseProgressBar();
}

void VoxelProject::ShowStatisticsOnTablet()
{
    ITablet* tablet = m_core->GetTablet();
    if (!tablet)
        return;
    // The statistics of a queued mask pass wait until the queue has run.
    if (m_octree.GetStatsReady() && m_maskStatisticsQueue.empty()) {
        tablet->ShowHistogram(m_octree.GetHistogram(), m_colorMatrix);
        tablet->ShowAverageIntensity(m_octree.GetAverageIntensity(), m_colorMatrix);
        tablet->ShowPorosity(m_octree.GetStatsValue());
        m_octree.SetStatsReady(false);
    }
    if (m_octree.GetColocReady()) {
        tablet->ShowColocalisation(m_octree.GetColocCoefficients());
        m_octree.SetColocReady(false);
    }
}

void VoxelProject::UpdateCutPlaneOption()
{
    RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    if (!render || render->IsOptionEnabled(kCutPlaneOption) || m_octree.GetPlaneCount() <= 0)
        return;
    render->EnableOption(kCutPlaneOption, true, false);
    if (IMultiplayerClient* client = m_core->GetMultiplayerClient()) {
        if (m_isAttached)
            client->UpdateAttachedShaderVariant(render->GetActiveVariant());
        else
            client->UpdateShaderVariant(render->GetActiveVariant());
    }
}

void VoxelProject::OnNonUIRender(int depthTexture, bool multisampled, SB::Camera* camera)
{
    if (!camera)
        return;

    if (m_dataSliceRenderer)
        m_dataSliceRenderer->Render(*camera, this);
    if (m_meshSet)
        m_meshSet->Render(camera);
    if (GeometryRenderer* front = GetGrFront())
        front->Draw(camera, m_transformation ? m_transformation->GetCorrectedTransform() : glm::mat4(1.0f));
    if (m_dvidGrabber)
        m_dvidGrabber->Render(camera, this);

    // One queued mask-statistics pass per frame, taken from the end of the
    // queue; once the queue is empty the user's own mask comes back.
    if (!m_maskStatisticsQueue.empty()) {
        m_octree.SetMaskID(m_maskStatisticsQueue.back());
        m_maskStatisticsQueue.pop_back();
        m_octree.RequestHistogram(true, 0, true);
        m_restoreMaskAfterStatistics = true;
    } else if (m_restoreMaskAfterStatistics) {
        if (m_roiManager)
            m_octree.SetMaskID(m_roiManager->GetMaskID());
        CreateHistogram();
        m_restoreMaskAfterStatistics = false;
    }

    // The statistics pass requested above runs inside this draw.
    m_octree.Render(static_cast<uint32_t>(depthTexture), multisampled, camera);
    m_octree.AfterRender();
}
