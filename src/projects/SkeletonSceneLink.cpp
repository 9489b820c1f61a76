/*
 * Copies the scale and cut planes once, in the constructor, so later changes to the project do not
 * reach a job already queued.
 */
#include "projects/SkeletonSceneLink.h"

#include "projects/BaseProject.h"
#include "projects/VoxelProject.h"

#include "volumerender/ITransformation.h"

SkeletonSceneLink::SkeletonSceneLink(BaseProject& project)
{
    if (const ITransformation* placement = project.GetTransformation())
        m_scale = placement->GetScale();
    if (VoxelProject* volume = project.ToVoxelProject()) {
        m_planes = volume->GetPlaneList();
        m_planeCount = volume->GetPlaneCount();
    }
}
