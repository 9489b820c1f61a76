/*
 * Passes the ROI tool's mask requests on to a volume project's renderer, its octree driver or the
 * project itself, and keeps no state between calls. Renderer calls lock the weak reference for
 * their own length, so a renderer that goes away between two calls turns the next one into a no-op
 * or a default answer. The octree calls do not look for the renderer at all, but they do need the
 * project's octree to exist.
 */
#include "tools/annotationtools/RoiToolMaskPasses.h"

#include "projects/VoxelProject.h"
#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/OctreeDriver.h"

bool RoiToolMaskPasses::HasRenderer(VoxelProject& project)
{
    return project.GetDVR().lock() != nullptr;
}

void RoiToolMaskPasses::PaintMask(VoxelProject& project, const glm::vec3& position, float radius, bool erase,
                                  int32_t brushType)
{
    if (const std::shared_ptr<DenseVoxelRenderer> renderer = project.GetDVR().lock())
        renderer->Paint(position, radius, erase, brushType);
}

void RoiToolMaskPasses::ProbeMask(VoxelProject& project, const glm::vec3& position, float radius, int32_t mode)
{
    if (const std::shared_ptr<DenseVoxelRenderer> renderer = project.GetDVR().lock())
        renderer->ProbeMask(position, radius, mode);
}

uint16_t RoiToolMaskPasses::GetProbedMaskID(VoxelProject& project)
{
    const std::shared_ptr<DenseVoxelRenderer> renderer = project.GetDVR().lock();
    return renderer ? renderer->GetProbedMaskID() : 0;
}

std::pair<uint16_t, uint16_t> RoiToolMaskPasses::GetIdPair(VoxelProject& project)
{
    const std::shared_ptr<DenseVoxelRenderer> renderer = project.GetDVR().lock();
    return renderer ? renderer->GetIDPair() : std::pair<uint16_t, uint16_t>(0, 0);
}

// The ids must not be negative: the casts would turn -1 into 4294967295.
void RoiToolMaskPasses::ApplyIdPair(VoxelProject& project, std::pair<int, int> pair)
{
    if (const std::shared_ptr<DenseVoxelRenderer> renderer = project.GetDVR().lock())
        renderer->SetIDPair(static_cast<uint32_t>(pair.first), static_cast<uint32_t>(pair.second));
}

void RoiToolMaskPasses::ClearProbedMaskID(VoxelProject& project)
{
    if (const std::shared_ptr<DenseVoxelRenderer> renderer = project.GetDVR().lock())
        renderer->ClearProbedMaskID();
}

void RoiToolMaskPasses::SetCubeRotation(VoxelProject& project, const glm::mat4& rotation)
{
    if (const std::shared_ptr<DenseVoxelRenderer> renderer = project.GetDVR().lock())
        renderer->SetCubeRotation(rotation);
}

bool RoiToolMaskPasses::GetUseBlockMasks(VoxelProject& project)
{
    const std::shared_ptr<DenseVoxelRenderer> renderer = project.GetDVR().lock();
    return renderer && renderer->GetUseBlockMasks();
}

// The caller picks the answer for a missing renderer, because a menu label and a view refresh need
// different defaults.
bool RoiToolMaskPasses::GetFillCarved(VoxelProject& project, bool whenGone)
{
    const std::shared_ptr<DenseVoxelRenderer> renderer = project.GetDVR().lock();
    return renderer ? renderer->GetFillCarved() : whenGone;
}

bool RoiToolMaskPasses::GetOverlapMode(VoxelProject& project)
{
    const std::shared_ptr<DenseVoxelRenderer> renderer = project.GetDVR().lock();
    return renderer && renderer->GetOverlapMode();
}

void RoiToolMaskPasses::DilateMasks(VoxelProject& project, bool start)
{
    project.DilateMasks(start);
}

void RoiToolMaskPasses::ResetMaskBlockFlags(VoxelProject& project)
{
    project.GetOctree()->ResetMaskBlockFlags(false);
}

// Called on release when block masks are in use. The order matters: ancestors are rebuilt first,
// which may append blocks, then the index is written, and queuing comes last so that saving starts
// from finished blocks.
void RoiToolMaskPasses::CommitEditedMaskBlocks(VoxelProject& project)
{
    OctreeDriver& octree = *project.GetOctree();
    octree.PropagateMaskEdits(octree.GetEditedMaskBlocks());
    // Appended blocks went behind the index: it follows them again.
    octree.WriteMaskIndex();
    octree.QueueEditedMaskBlocks();
}

void RoiToolMaskPasses::RequestMaskVolumes(VoxelProject& project, bool request)
{
    project.GetOctree()->RequestMaskVolumes(request);
}
