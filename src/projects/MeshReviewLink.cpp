/*
 * Reads the project's mesh state on each call and caches none of it. Tags come from the mesh
 * manager, the rest from the mesh set, and either one missing gives an empty or neutral result.
 */
#include "projects/MeshReviewLink.h"

#include "projects/BaseProject.h"
#include "projects/VoxelProject.h"

#include "meshes/MeshManager.h"
#include "meshes/MeshSet.h"

MeshSet* MeshReviewLink::GetMeshSet() const
{
    VoxelProject* project = BaseProject::ToVoxelProject(m_project);
    return project ? project->GetMeshSetPtr().get() : nullptr;
}

std::map<std::string, std::shared_ptr<MeshTag>> MeshReviewLink::GetMeshTags()
{
    MeshManager* manager = m_project ? m_project->GetMeshManager() : nullptr;
    return manager ? manager->GetTags() : std::map<std::string, std::shared_ptr<MeshTag>>();
}

bool MeshReviewLink::HasMeshSet()
{
    return GetMeshSet() != nullptr;
}

std::shared_ptr<MeshTag> MeshReviewLink::GetCurrentMeshTag()
{
    MeshSet* set = GetMeshSet();
    return set ? set->GetCurrentMesh() : nullptr;
}

bool MeshReviewLink::GetIsolateCurrent()
{
    MeshSet* set = GetMeshSet();
    return set && set->GetIsolateCurrent();
}

glm::mat4 MeshReviewLink::GetMeshSetMatrix()
{
    MeshSet* set = GetMeshSet();
    // The base transform acts on a point first and the set's own transform second; swapping the
    // factors would change the placement.
    return set ? set->GetTransform() * set->GetBaseTransform() : glm::mat4(1.0f);
}
