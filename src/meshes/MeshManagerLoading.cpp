// The mesh manager's loading of a project's meshes into its mesh set.
#include "meshes/MeshManager.h"

#include "meshes/MeshRecordReads.h"
#include "meshes/MeshSet.h"
#include "meshes/SurfaceMesh.h"
#include "projectstore/KeyFamilies.h"

#include "render/SharedGLContext.h"

#include "foundation/Log.h"

#include <algorithm>
#include <chrono>
#include <exception>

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
    // records, damaged ones too, so that their load jobs name them; the jobs
    // read the bodies.
    if (!FamilyPrefix(m_db, ProjectIO::Keys::kMeshes, prefix) || !m_db.IsOpen())
        return;
    for (ProjectIO::DBAccessor::Iterator it(m_db, prefix); it.Valid(); it.Next())
        if (!it.ValueIsEmpty())
            meshSet.AddPendingName(ProjectIO::NameFromKey(it.GetKey()));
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

    // The jobs keep a shared set alive; any other set outlives them (its
    // owner's promise).
    std::shared_ptr<MeshSet> set = meshSet.weak_from_this().lock();
    if (!set)
        set = std::shared_ptr<MeshSet>(std::shared_ptr<MeshSet>(), &meshSet);
    const std::vector<std::string> entries = meshSet.GetMeshes();
    if (!entries.empty())
        MakeUploadContexts();
    for (const std::string& entry : entries) {
        std::string name = ProjectIO::NameFromKey(entry);
        {
            std::lock_guard<std::mutex> lock(m_pendingMutex);
            m_meshColors.emplace(name, glm::vec3(220.0f));
            m_queuedLoadNames.push_back(name);
        }
        // Whether the size records need repair is decided now: a later
        // reload rewrites m_meshMeta while these jobs may still run.
        const bool hasSizes = m_meshMeta.count(entry) != 0;
        m_pool->AddTask([this, set, entry, name, hasSizes](std::function<void()>& completion) {
            LoadMeshJob(set, entry, name, hasSizes, completion);
        });
    }
}

std::vector<std::string> MeshManager::GetQueuedLoadNames() const
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    return m_queuedLoadNames;
}

void MeshManager::LoadMeshJob(const std::shared_ptr<MeshSet>& meshSet, const std::string& entry,
                              const std::string& name, bool hasSizes, std::function<void()>& completion)
{
    const auto stopped = [this] { return m_stop.load(std::memory_order_relaxed); };
    std::string key;
    if (stopped() || !FamilyPrefix(m_db, ProjectIO::MeshKey(ProjectIO::Keys::kMeshes, name).c_str(), key))
        return;
    // A mesh that cannot be read is no longer awaited, and its reason kept,
    // on the application thread: a picture waits for nothing that never
    // comes, and its caller learns which mesh is missing.
    const auto unreadable = [&](const std::string& reason) {
        Print(LOG_ERROR, "The mesh \"%s\" cannot be shown: %s.", name.c_str(), reason.c_str());
        completion = [meshSet, entry, reason] { meshSet->MarkMeshUnreadable(entry, reason); };
    };
    ProjectIO::MeshRecord record;
    std::string problem;
    if (!Meshes::ReadMeshRecord(m_db, key, record, problem)) {
        unreadable(problem);
        return;
    }
    // What the size records need, before the record is consumed; the mesh
    // is built only from a record that passes every check, so the divisors
    // below are known to be sound.
    const ProjectIO::MeshSizeRecord size{record.vertexBytes / std::max(record.vertexStride, 1) / 4,
                                         record.indexBytes / std::max(record.indexSize, 1) / 3};
    std::shared_ptr<SurfaceMesh> mesh = SurfaceMesh::FromRecord(std::move(record), name, m_stop);
    if (stopped())
        return;
    if (!mesh) {
        unreadable("its stored arrays are damaged");
        return;
    }

    std::vector<std::string> tagNames;
    if (FamilyPrefix(m_db, ProjectIO::MeshKey(ProjectIO::Keys::kMeshSpecificTags, name).c_str(), key))
        tagNames = Meshes::GetStringList(m_db, key);
    if (stopped())
        return;
    // The set takes these names as they are instead of reading them again
    // on the application thread.
    mesh->SetTagNames(tagNames);
    if (!tagNames.empty()) {
        std::vector<std::shared_ptr<MeshTag>> tags;
        tags.reserve(tagNames.size());
        {
            std::lock_guard<std::mutex> lock(m_pendingMutex);
            for (const std::string& tag : tagNames)
                tags.push_back(m_tags[tag]);
        }
        mesh->SetTagRecords(std::move(tags));
    }

    // A mesh stored before size records existed gets them now, with a
    // fresh box record.
    if (!hasSizes) {
        if (stopped())
            return;
        if (FamilyPrefix(m_db, ProjectIO::MeshKey(ProjectIO::Keys::kMeshMeta, entry).c_str(), key))
            m_db.PutRecord(key, size);
        if (stopped())
            return;
        m_db.Delete(ProjectIO::MeshKey(ProjectIO::Keys::kMeshBoundingBoxes, entry));
        if (stopped())
            return;
        const auto box = mesh->GetBoundingBox();
        if (FamilyPrefix(m_db, ProjectIO::MeshKey(ProjectIO::Keys::kMeshBoundingBoxes, entry).c_str(), key))
            m_db.PutRecord(key, ProjectIO::BoundingBoxRecord{box.first, box.second});
    }

    auto material = std::make_shared<ProjectIO::MeshMaterialRecord>();
    if (mesh->HasMaterial()) {
        if (stopped())
            return;
        Print(LOG_INFO, "loading texture image for %s", name.c_str());
        if (FamilyPrefix(m_db, ProjectIO::MeshKey(ProjectIO::Keys::kMeshMaterials, name).c_str(), key))
            *material = Meshes::GetMaterialRecord(m_db, key);
    }
    if (stopped())
        return;
    // The own transform is read here too: the completion touches only GL
    // and the set.
    glm::mat4 transform(1.0f);
    if (FamilyPrefix(m_db, ProjectIO::MeshKey(ProjectIO::Keys::kMeshTransformPrefix, name).c_str(), key))
        transform = Meshes::GetMat4(m_db, key, glm::mat4(1.0f));
    mesh->SetTransform(transform);
    if (stopped())
        return;
    // From here the mesh may hold GL buffers: it goes to the waiting loads
    // in any case, so that they are deleted on the application thread.
    UploadOnWorker(*mesh);
    // Finished in Update, as many per frame as its budget allows; nothing
    // is left as the pool's completion.
    (void)completion;
    std::lock_guard<std::mutex> lock(m_finishedMutex);
    m_finishedLoads.push_back(FinishedLoad{meshSet, std::move(mesh), entry, std::move(material)});
}

void MeshManager::MakeUploadContexts()
{
    if (!m_uploadOnWorkers || m_uploadContextsMade)
        return;
    m_uploadContextsMade = true;
    // One: an upload is a small part of a job, and each context costs the
    // application thread its making (more of them made the loads slower).
    std::unique_ptr<SB::SharedGLContext> context = SB::MakeSharedGLContext();
    if (!context)
        return;
    std::lock_guard<std::mutex> lock(m_uploadMutex);
    m_freeUploadContexts.push_back(context.get());
    m_uploadContexts.push_back(std::move(context));
}

bool MeshManager::UploadOnWorker(SurfaceMesh& mesh)
{
    SB::SharedGLContext* context = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_uploadMutex);
        if (m_freeUploadContexts.empty())
            return false;
        context = m_freeUploadContexts.back();
        m_freeUploadContexts.pop_back();
    }
    const bool current = context->MakeCurrent();
    if (current) {
        mesh.Upload(true);
        // Whole before the application thread draws from the buffers.
        SB::SharedGLContext::Finish();
        context->ReleaseCurrent();
    }
    std::lock_guard<std::mutex> lock(m_uploadMutex);
    m_freeUploadContexts.push_back(context);
    return current;
}

size_t MeshManager::GetWaitingLoadCount() const
{
    std::lock_guard<std::mutex> lock(m_finishedMutex);
    return m_finishedLoads.size();
}

void MeshManager::FinishWaitingLoads()
{
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        FinishedLoad load;
        {
            std::lock_guard<std::mutex> lock(m_finishedMutex);
            if (m_finishedLoads.empty())
                return;
            load = std::move(m_finishedLoads.front());
            m_finishedLoads.pop_front();
        }
        // As the pool's completions: a failure is logged and the next
        // load goes on.
        try {
            FinishMeshLoad(*load.meshSet, load.mesh, load.entry, *load.material);
        } catch (const std::exception& error) {
            Print(LOG_ERROR, "The mesh \"%s\" could not be shown: %s", load.entry.c_str(), error.what());
        }
        if (std::chrono::steady_clock::now() - start >= m_loadFrameBudget)
            return;
    }
}

void MeshManager::FinishMeshLoad(MeshSet& meshSet, const std::shared_ptr<SurfaceMesh>& mesh, const std::string& entry,
                                 const ProjectIO::MeshMaterialRecord& material)
{
    if (mesh->HasMaterial())
        mesh->CreateMaterialTexture(material);
    mesh->Upload(true);
    meshSet.AddMesh(mesh);
    meshSet.AddMeshByName(entry, false);
}

void MeshManager::CopyMaterialRecord(const std::string& source, const std::vector<std::string>& targets)
{
    std::string key;
    if (m_stop.load(std::memory_order_relaxed) ||
        !FamilyPrefix(m_db, ProjectIO::MeshKey(ProjectIO::Keys::kMeshMaterials, source).c_str(), key))
        return;
    const ProjectIO::MeshMaterialRecord record = Meshes::GetMaterialRecord(m_db, key);
    if (record.texture.bytes.empty())
        return;
    for (const std::string& target : targets) {
        const std::string name = ProjectIO::MeshKey(ProjectIO::Keys::kMeshMaterials, target);
        m_db.Delete(name);
        if (FamilyPrefix(m_db, name.c_str(), key))
            m_db.PutRecord(key, record);
    }
}
