/*
 * Lets a project's ROI manager reach volume projects, the session and the key frames without
 * knowing their classes. Calls that take a project first narrow it to a VoxelProject, and the
 * others start from the core pointer, the only state held here. A missing link on either path ends
 * in a null, empty or false result, or in no action. Mask strokes differ from the other session
 * reads: taking them also empties the shared slot.
 */
#include "projects/ROIHostLink.h"

#include "projects/MultiplayerHost.h"
#include "projects/ProjectHost.h"
#include "projects/VoxelProject.h"

#include "analysis/MVDVisualization.h"

#include "volumerender/VolumeRenderHost.h"

#include "statesync/DynamicState.h"

namespace {

// The volume projects the volume renderer knows are the scene's.
VoxelProject* AsVoxelProject(IVolumeRenderProject* project)
{
    // The cast gives null both for a null project and for one of another class, so a single test
    // in each caller covers both.
    return dynamic_cast<VoxelProject*>(project);
}

} // namespace

std::shared_ptr<DenseVoxelRenderer> ROIHostLink::GetDenseRenderer(IVolumeRenderProject* project)
{
    VoxelProject* voxels = AsVoxelProject(project);
    return voxels ? voxels->GetDenseRenderer() : nullptr;
}

MeshSet* ROIHostLink::GetMeshSet(IVolumeRenderProject* project)
{
    VoxelProject* voxels = AsVoxelProject(project);
    // The raw pointer carries no ownership: it is good only while the mesh set's shared pointer is
    // held elsewhere, so callers should not keep it.
    return voxels ? voxels->GetMeshSetPtr().get() : nullptr;
}

std::string ROIHostLink::GetProjectUnit(IVolumeRenderProject* project)
{
    VoxelProject* voxels = AsVoxelProject(project);
    return voxels ? voxels->GetProjectUnit() : std::string();
}

void ROIHostLink::ClearMaskStatisticsPlot(IVolumeRenderProject* project)
{
    VoxelProject* voxels = AsVoxelProject(project);
    if (!voxels)
        return;
    // Bound by reference, so that a plot made below is stored in the project's own map and not in
    // a local copy.
    std::shared_ptr<MVD::Visualization>& plot = voxels->GetMultivariateDataMap()[MVD::DataSource::MaskStatistics];
    if (!plot)
        plot = std::make_shared<MVD::Visualization>(voxels->GetPlotHost(), MVD::Dataset());
    plot->Clear();
}

ICountingPointProject* ROIHostLink::GetMainCountingProject()
{
    IVolumeRenderCore* core = m_core ? m_core->GetVolumeRenderCore() : nullptr;
    // The cast goes to BaseProject, not VoxelProject, so a main project need not be a volume
    // project to supply counting points.
    return core ? dynamic_cast<BaseProject*>(core->GetMainProject()) : nullptr;
}

LabelTextureFactory* ROIHostLink::GetLabelTextureFactory()
{
    return m_core ? m_core->GetLabelTextureFactory() : nullptr;
}

IMultiplayerClient* ROIHostLink::GetClient() const
{
    return m_core ? m_core->GetMultiplayerClient() : nullptr;
}

bool ROIHostLink::IsSessionActive()
{
    IMultiplayerClient* client = GetClient();
    // A client alone is not a session. The update calls below test only for the client, so a
    // caller that cares whether the session is active must ask here first.
    return client && client->IsActiveState();
}

void ROIHostLink::UpdateROI(const glm::vec3& min, const glm::vec3& max, bool saved, bool overlap)
{
    if (IMultiplayerClient* client = GetClient())
        client->UpdateROI({min, max}, saved, overlap);
}

void ROIHostLink::UpdateShaderVariant(int variant, bool attached)
{
    IMultiplayerClient* client = GetClient();
    if (!client)
        return;
    if (attached)
        client->UpdateAttachedShaderVariant(variant);
    else
        client->UpdateShaderVariant(variant);
}

IROIHost::SessionRoi ROIHostLink::GetSessionRoi()
{
    IMultiplayerClient* client = GetClient();
    if (!client)
        return {};
    namespace G = StateSync::GlobalBlock;
    const StateSync::WorldState& state = client->GetWorldState();
    // The braces fill SessionRoi by position: the two corners of the box, then the lock and the
    // overlap flag. Reordering its members means reordering these reads.
    return {state.Get<glm::vec3>(G::ROI, 0), state.Get<glm::vec3>(G::ROI, 1), state.Get<bool>(G::RoiLocked),
            state.Get<bool>(G::OverlapMasks)};
}

std::vector<MaskStroke> ROIHostLink::TakeMaskStrokes()
{
    // Stays empty without a client or when the slot holds no strokes, so callers can loop over the
    // result unchecked.
    std::vector<MaskStroke> strokes;
    IMultiplayerClient* client = GetClient();
    if (!client)
        return strokes;
    StateSync::DynamicState& slots = client->GetWorldStateForWriting().Dynamic();
    constexpr int kSlot = StateSync::DynamicState::MaskStrokes;
    slots.GetSlot(kSlot, strokes);
    // Strokes, or a list that was refused (logged), give way to an empty
    // list: an empty list is its 4-byte count alone.
    const size_t kEmptyListBytes = 4;
    // Writes only when there is something to remove. Without the size test, a slot already holding
    // the empty list would be written again at each call.
    if (!slots.IsSlotEmpty(kSlot) && slots.SlotBytes(kSlot).size() != kEmptyListBytes)
        slots.SetSlot(kSlot, std::vector<MaskStroke>());
    return strokes;
}

bool ROIHostLink::GetIsCapturing()
{
    IKeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    return keyFrames && keyFrames->GetIsCapturing();
}

void ROIHostLink::StoreWorldStateInCurrentKeyFrame()
{
    if (IKeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr)
        keyFrames->StoreWorldStateInCurrentKeyFrame();
}
