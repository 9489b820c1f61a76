// The mesh manager's loading of a project's meshes into its mesh set.
#include "meshes/MeshManager.h"

#include "meshes/MeshSet.h"
#include "projectstore/KeyFamilies.h"

void MeshManager::LoadMeshes(MeshSet& meshSet)
{
    std::string key;
    if (!m_db.IsOpen() || !m_db.ExperimentKey(ProjectIO::Keys::kMeshSetTransform, key))
        return;
    meshSet.SetTransform(m_db.GetMat4(key, glm::mat4(1.0f)));
}

void MeshManager::LoadMeshAttributes(MeshSet& meshSet, const std::string& experiment)
{
    (void)meshSet, (void)experiment;
    ++m_loadAttributesCount;
}
