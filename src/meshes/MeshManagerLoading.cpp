// The mesh manager's loading of a project's meshes into its mesh set.
#include "meshes/MeshManager.h"

#include "meshes/MeshRecordReads.h"
#include "meshes/MeshSet.h"
#include "projectstore/KeyFamilies.h"

namespace {

// The whole-key prefix of a family in the accessor's current experiment;
// false when there is none to read.
bool FamilyPrefix(const ProjectIO::DBAccessor& db, const char* family, std::string& prefix)
{
    return db.IsOpen() && db.ExperimentKey(family, prefix);
}

} // namespace

void MeshManager::LoadMeshes(MeshSet& meshSet)
{
    std::string key;
    if (!FamilyPrefix(m_db, ProjectIO::Keys::kMeshSetTransform, key))
        return;
    meshSet.SetTransform(Meshes::GetMat4(m_db, key, glm::mat4(1.0f)));

    std::string prefix;
    std::vector<std::pair<std::string, ProjectIO::BoundingBoxRecord>> boxes;
    if (FamilyPrefix(m_db, ProjectIO::Keys::kMeshBoundingBoxes, prefix))
        Meshes::GetAllBoxes(m_db, prefix, boxes);
    if (!boxes.empty()) {
        std::vector<std::pair<std::string, PendingMeshBox>> records;
        records.reserve(boxes.size());
        for (const auto& [boxKey, box] : boxes)
            records.emplace_back(boxKey, PendingMeshBox{box.minCorner, box.maxCorner});
        meshSet.AddPendingBoxes(records);
        return;
    }
    // A project stored before box records existed: the names of the mesh
    // records; the load jobs read the bodies again.
    std::vector<std::pair<std::string, ProjectIO::MeshRecord>> meshes;
    if (FamilyPrefix(m_db, ProjectIO::Keys::kMeshes, prefix))
        Meshes::GetAllMeshRecords(m_db, prefix, meshes);
    for (const auto& entry : meshes)
        meshSet.AddPendingName(ProjectIO::NameFromKey(entry.first));
}

void MeshManager::LoadMeshAttributes(MeshSet& meshSet, const std::string& experiment)
{
    (void)experiment; // the keys follow the accessor's current experiment
    ++m_loadAttributesCount;

    std::string prefix;
    std::vector<std::pair<std::string, glm::vec3>> colours;
    if (FamilyPrefix(m_db, ProjectIO::Keys::kMeshColors, prefix))
        Meshes::GetAllVec3(m_db, prefix, colours);
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        for (const auto& [key, colour] : colours)
            m_meshColors[ProjectIO::NameFromKey(key)] = colour;
    }

    std::string key;
    if (FamilyPrefix(m_db, ProjectIO::Keys::kMeshSetTransform, key))
        meshSet.SetTransform(Meshes::GetMat4(m_db, key, glm::mat4(1.0f)));

    std::vector<std::pair<std::string, ProjectIO::MeshSizeRecord>> sizes;
    if (FamilyPrefix(m_db, ProjectIO::Keys::kMeshMeta, prefix))
        Meshes::GetAllMeshSizes(m_db, prefix, sizes);
    for (const auto& [sizeKey, size] : sizes)
        m_meshMeta[ProjectIO::NameFromKey(sizeKey)] = {size.vertexCount, size.triangleCount};

    const std::vector<std::string> entries = meshSet.GetMeshes();
    for (const std::string& entry : entries) {
        std::string name = ProjectIO::NameFromKey(entry);
        {
            std::lock_guard<std::mutex> lock(m_pendingMutex);
            m_meshColors.emplace(name, glm::vec3(220.0f));
            m_queuedLoadNames.push_back(name);
        }
        m_pool->AddTask([this, entry, name](std::function<void()>&) { LoadMeshJob(entry, name); });
    }
}

std::vector<std::string> MeshManager::GetQueuedLoadNames() const
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    return m_queuedLoadNames;
}

void MeshManager::LoadMeshJob(const std::string& entry, const std::string& name)
{
    // The body (reading "meshes::" + name, building the mesh and handing it
    // to the set) comes with the mesh delivery jobs.
    (void)entry, (void)name;
}
