// The narration player's recording: the countdown, the start of a recording
// with the snapshot of the scene that opens it, the preview picture, and the
// receiver of a narration's video.
#include "narration/NarrationPlayer.h"

#include "narration/CallbackCaptureReceiver.h"
#include "narration/CaptureManager.h"
#include "narration/KeyFrameCaptureReceiver.h"

#include "multiplayer/MultiplayerClient.h"

#include "projects/BaseProject.h"
#include "projects/VoxelProject.h"

#include "annotations/CountingPointManager.h"
#include "annotations/DecoratorToolManager.h"
#include "meshes/MeshSet.h"
#include "volumerender/RenderSchemes.h"

#include "statesync/GlobalBlock.h"
#include "statesync/WorldState.h"

#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"
#include "foundation/Log.h"
#include "foundation/MemoryFile.h"
#include "foundation/Raster.h"
#include "foundation/Serialisation.h"
#include "foundation/VRWorldTransform.h"

#include <glm/geometric.hpp>

#include <cmath>

// The countdown comes first and playback last, so a recording that starts here does so before
// playback is updated in the same call.
void NarrationPlayer::Update(double dt)
{
    if (m_hideInterfacesFrames > 0)
        --m_hideInterfacesFrames;
    if (m_countdownSeconds > 0.0f) {
        const float c = m_countdownSeconds;
        const float next = c - static_cast<float>(dt);
        // The number shown is the whole second being left. From 3.0 with steps of 0.25, the first
        // step shows 3, those down to 2.0 show nothing, and leaving 2.0 shows 2. The test for at
        // least 1 keeps a 0 from appearing when the last step goes below zero.
        if (c >= 1.0f && std::floor(c) != std::floor(next) && m_host)
            m_host->ShowHUDMessage(" " + std::to_string(static_cast<int>(c)) + " ", 1000);
        // Clamping gives an exact 0, which the comparison below relies on and which keeps the next
        // Update out of this branch: one countdown calls StartRecording once, whether or not it
        // succeeds.
        m_countdownSeconds = std::max(next, 0.0f);
        if (m_countdownSeconds == 0.0f)
            StartRecording();
    }
    UpdatePlayback(dt);
}

void NarrationPlayer::StartRecording()
{
    MultiplayerClient* client = m_host ? m_host->GetMultiplayerClient() : nullptr;
    // Inside a session the client's clock runs on and its state is the
    // session's: recording from there would lose the session and stamp
    // the records with the session's time.
    if (m_state != kIdle || !client || client->GetState() == MultiplayerClient::kStateConnected) {
        VXLOG_ERROR("NarrationPlayer is in wrong state for recording.");
        return;
    }
    // The recording is held in memory. It is created before Init, so the failure path below has to
    // put an empty handle back; the state is still idle there.
    m_recording = SB::FileHandle(new SB::MemoryFileAppenable(), SB::PathFromUtf8(m_recordingName));
    m_requiredSupplementalFiles.clear();
    if (!client->Init()) {
        VXLOG_ERROR("NarrationPlayer could not start the multiplayer client for recording.");
        m_recording = SB::FileHandle();
        return;
    }
    // The client gets the file before SeedRecording sends the scene, so that the snapshot opens
    // the recording.
    client->Record(m_recording);
    m_state = kRecording;
    SeedRecording(*client);

    // The preview: one picture of the scene, flipped to rows top-down.
    if (CaptureManager* capture = m_host->GetCaptureManager()) {
        // The picture may arrive after this method has returned, so the lambda holds its own share
        // of the cell behind m_self instead of `this`. With null in the cell the picture is
        // dropped.
        std::shared_ptr<NarrationPlayer*> self = m_self;
        capture->SetReciever(std::make_shared<CallbackCaptureReceiver>(
            glm::ivec2(kPreviewWidth, kPreviewHeight), false, [self](Raster picture) {
                NarrationPlayer* player = *self;
                if (!player)
                    return;
                SB::FileHandle file(new SB::MemoryFileAppenable(), SB::Path());
                SB::WriteToFile(file, picture.MirrorY());
                player->m_thumbnail = file;
            }));
    }
    // Update lowers this counter before it looks at the countdown, so a recording started by the
    // countdown keeps the full 2 until the next call, which leaves 1; the one after leaves 0.
    m_hideInterfacesFrames = 2;
}

// Needs a host: StartRecording has found one before calling this, and m_host is not tested again
// here.
void NarrationPlayer::SeedRecording(MultiplayerClient& client)
{
    const std::string image = m_host->GetSupplementalDisplayImageName();
    if (!image.empty())
        m_requiredSupplementalFiles.insert(image);
    // Sent with an empty name too, which tells that no picture is shown. The file handle is empty,
    // so the update carries just the name, and the set above keeps track of the picture needed.
    client.UpdateSupplementalImage(image, SB::FileHandle());

    client.UpdateAvatarEmotion(static_cast<uint8_t>(ConfigManager::GetIntVariable("avatarEmotion")));
    client.UpdateUserColor(ConfigManager::GetIntVariable("avatarColorARGB"));
    client.UpdateIsRoomOn(m_host->GetRoomVisibilityState());
    // The room flag travels in bit 3 of the skybox value: skybox 2 goes out as 10 when the TV and
    // floor are kept, and as 2 when they are not.
    client.UpdateSkyboxID(ConfigManager::GetIntVariable("skyboxID") ^ (m_host->GetRoomKeepTVandFloor() ? 8 : 0));
    client.UpdateNarrationMenuState(m_host->GetTopMenuStateId());
    client.UpdateRoomBrightnessValue(ConfigManager::GetFloatVariable("roomBrightness"));
    client.UpdateAutoBrightness(ConfigManager::GetBoolVariable("useAutoRoomBrightness"));
    client.UpdateConferenceTableID(m_host->GetRoomTableMode());
    client.UpdateChairCount(m_host->GetRoomChairCount());
    client.UpdateUserAvatarInfo(ConfigManager::GetStringVariable("avatarGlbURL"),
                                static_cast<uint8_t>(ConfigManager::GetIntVariable("avatarGlbVersion")), true);

    StateSync::WorldState& world = m_host->GetWorldState();
    const float cutDistance = ConfigManager::GetFloatVariable("surfaceCutOffset");
    client.UpdateMeshCutDistance(cutDistance);
    const bool cutMeshes = ConfigManager::GetBoolVariable("cutMesh");
    client.UpdateCutMeshes(cutMeshes);
    if (world.HasBlocks()) {
        world.Set(StateSync::GlobalBlock::MeshCutDistance, cutDistance);
        world.Set(StateSync::GlobalBlock::CutMeshes, cutMeshes);
    }

    // Without a main project a lone newline goes out in place of the name. For an empty attached
    // slot nothing is sent.
    if (BaseProject* project = m_host->GetProject())
        SeedProject(client, *project);
    else
        client.UpdateOpenedProject("\n");
    if (VoxelProject* attached = m_host->GetAttachedProject())
        SeedAttachedProject(client, *attached);

    // The viewpoint, once per narration: the drone's when it is on, else
    // the user's head.
    glm::vec3 position(0.0f);
    // Both vectors start at zero, and a missing transform or camera leaves its vector so. With a
    // drone at (0, 0, 2) and its focus at the origin, toFocus is (0, 0, -2) and the direction (0,
    // 0, -1). The length test matters because normalising a zero vector divides by zero.
    glm::vec3 direction(0.0f);
    if (m_host->GetIsDroneEnabled()) {
        position = m_host->GetDronePosition();
        const glm::vec3 toFocus = m_host->GetDroneFocusPoint() - position;
        // A drone on its focus point looks nowhere: (0, 0, 0), which
        // playback keeps the current direction for.
        if (glm::length(toFocus) > 0.0f)
            direction = glm::normalize(toFocus);
    } else {
        if (SB::VRWorldTransform* world = m_host->GetVRWorldTransform())
            position = world->GetWorldHeadPosition();
        if (SB::Camera* camera = m_host->GetCamera())
            direction = camera->GetViewDirection();
    }
    client.UpdateNarrationViewerPosition(position);
    client.UpdateNarrationViewerLookDirection(direction);
}

void NarrationPlayer::SeedProject(MultiplayerClient& client, BaseProject& project)
{
    client.UpdateOpenedProject(project.GetProjectName());
    if (ITransformation* transformation = project.GetTransformation())
        client.UpdateProjectTransform(transformation->GetTransform());
    // Null for a project of another kind: the voxel-only parts here and below are then skipped,
    // and the rest is still sent.
    VoxelProject* voxels = project.ToVoxelProject();
    if (voxels && voxels->GetMeshSetPtr())
        client.UpdateMeshTransform(voxels->GetMeshSetPtr()->GetTransform());
    // The project's own settings, its meshes' transforms and its tracking
    // series.
    project.ShareProjectSettings();
    if (DecoratorToolManager* decorations = project.GetDecoratorToolManager()) {
        client.UpdateArrowDecorations(decorations->GetArrowContainer());
        client.UpdateBoxDecorations(decorations->GetBoxContainer());
    }
    if (voxels) {
        const MVD::DataSource source = voxels->GetCurrentMultivariateDataSource();
        // None is ruled out before the map is indexed, and the entry found can still be an empty
        // pointer. A plot without a handle sends its axis index but no transform.
        if (source != MVD::DataSource::None) {
            const std::shared_ptr<MVD::Visualization>& plot = voxels->GetMultivariateDataMap()[source];
            if (plot) {
                if (plot->GetHandle())
                    client.UpdateMVDTransform(plot->GetHandle()->GetMatrix());
                client.UpdateMVDAxisIndex(plot->GetAxisIndex());
            }
        }
        if (RenderSchemes* schemes = voxels->GetRenderSchemes())
            client.UpdateRasterPalette(schemes->GetRaster());
        client.UpdateTimepointID(static_cast<unsigned>(voxels->GetCurrentFrameId()));
        client.UpdateIsMoviePlaying(voxels->GetPlayState());
        client.UpdateFrameHz(static_cast<uint8_t>(voxels->GetFrameHzIndex()));
    }
    if (CountingPointManager* counting = project.GetCountingPointManager())
        counting->SyncCountingPoints();
    client.UpdateSpinData(project.GetRotateZ());
}

// Uses the client's separate calls for the attached project, which keep its values apart from
// those SeedProject sends. Decorations, plots, counting points and spin are not sent from here.
void NarrationPlayer::SeedAttachedProject(MultiplayerClient& client, VoxelProject& project)
{
    client.UpdateAttachedProject(project.GetProjectName());
    if (ITransformation* transformation = project.GetTransformation())
        client.UpdateAttachedProjectTransform(transformation->GetTransform());
    // The attached project's settings carry its mesh set's transform as
    // the attached one.
    project.ShareProjectSettings();
    if (RenderSchemes* schemes = project.GetRenderSchemes())
        client.UpdateAttachedRasterPalette(schemes->GetRaster());
    client.UpdateAttachedTimepointID(static_cast<unsigned>(project.GetCurrentFrameId()));
    client.UpdateIsAttachedMoviePlaying(project.GetPlayState());
    client.UpdateAttachedFrameHz(static_cast<uint8_t>(project.GetFrameHzIndex()));
}

std::shared_ptr<ICaptureReceiver> NarrationPlayer::MakeVideoReceiver(const std::string& path, const glm::ivec2& size)
{
    // Needs a host. A null track host is passed on as it is, and every frame is then needed.
    return std::make_shared<KeyFrameCaptureReceiver>(path, size, kVideoDurationLimitMs,
                                                     m_host->GetKeyFrameTrackHost());
}
