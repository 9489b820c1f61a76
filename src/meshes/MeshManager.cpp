/*
 * Runs the mesh side of a project: colours, opacities, highlights and tags, OBJ export and mesh
 * import on one input/output thread, and the upload and saving of new meshes through a task pool.
 * Update is the regular beat that processes the pool's main-thread tasks, takes over opacities
 * from the host and resets hovering. Pending work is a single count under m_pendingMutex, raised
 * before work is queued and lowered when it is done, so zero means idle. The same mutex guards the
 * colour maps, the tags and the save batches. Input/output progress is published separately, for
 * pollers to read while the thread runs.
 */
#include "meshes/MeshManager.h"

#include "meshes/FbxMeshImporter.h"
#include "meshes/MCArrayCache.h"
#include "meshes/MeshCoreHost.h"
#include "meshes/MeshRecordReads.h"
#include "meshes/MeshSet.h"
#include "meshes/MeshStorage.h"
#include "meshes/NgMeshImporter.h"
#include "meshes/ObjMeshImporter.h"
#include "meshes/StepMeshImporter.h"
#include "meshes/SurfaceMesh.h"
#include "projectstore/KeyFamilies.h"

#include "render/SharedGLContext.h"

#include "foundation/ConfigManager.h"
#include "foundation/Log.h"
#include "foundation/Palette.h"
#include "foundation/SafeSave.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// Below 100 while work remains: a poller takes 100 as "ended".
constexpr float kRunningCeiling = 99.99f;

// The buffer is ample: the largest float has 39 digits before the point, to which come a sign, the
// point and six decimals. 1.5 is appended as 1.500000.
void AppendFloat(std::string& line, float value)
{
    // printf("%f") with a decimal point whatever the locale.
    char buffer[512];
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<double>(value), std::chars_format::fixed, 6);
    line.append(buffer, result.ptr);
}

// Folds ASCII letters only, so the result does not depend on the locale and the bytes of other
// UTF-8 characters stay as they are. Part.STP gives .stp, which ImportMeshes compares with its
// list.
std::string LowerExtension(const SB::Path& path)
{
    std::string extension = SB::PathToUtf8(path.extension());
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

// An OBJ file being written: beside its name, moved into place only when
// complete (see SB::SafeFileWriter), so that a failed, cancelled or killed
// export never leaves a truncated file under the name nor spoils an earlier
// export there.
class ObjFile {
public:
    // A failed open is not thrown: the caller must ask IsOpen before writing and finds the cause
    // in Reason.
    explicit ObjFile(const SB::Path& path) : m_safe(path) { m_open = m_safe.Open(m_reason); }

    bool IsOpen() const { return m_open; }
    // Filled by opening and by Finish only; a failed Write leaves it as it was, which is why
    // ExportMeshes has a text of its own for an empty reason.
    const std::string& Reason() const { return m_reason; }
    bool Write(const std::string& line) { return m_safe.Write(line); }
    // The file reaches its name only when everything reached the disk.
    bool Finish() { return m_safe.Commit(m_reason); }

private:
    SB::SafeFileWriter m_safe;
    bool m_open = false;
    std::string m_reason;
};

} // namespace

MeshManager::MeshManager() : m_pool(std::make_unique<TaskManager>())
{
    // Every manager starts meshing from the plain options, the short-lived
    // ones of a host export or import too; each change is saved.
    const auto resetBool = [](const char* name) {
        ConfigManager::SetBoolVariable(name, false);
        ConfigManager::SaveConfig();
    };
    const auto resetFloat = [](const char* name) {
        ConfigManager::SetFloatVariable(name, 0.0f);
        ConfigManager::SaveConfig();
    };
    resetBool("mcConnectedComponents");
    resetBool("mcSimpl");
    resetFloat("mcDepth");
    resetFloat("mcSmoothness");
    resetBool("mcSegmentation");
    resetBool("mcHighestRes");
}

MeshManager::~MeshManager()
{
    // A running export or import is waited for to its end (CancelIO first
    // makes that short); then the jobs are told to stop and the pool drops
    // what has not started.
    WaitForIO();
    m_stop.store(true, std::memory_order_relaxed);
    m_pool->Stop();
    // Destroying the pool before the contexts are cleared matters, since its workers may still be
    // using them until then.
    m_pool.reset();
    // No worker holds an upload context now.
    m_freeUploadContexts.clear();
    m_uploadContexts.clear();
}

void MeshManager::Update()
{
    ++m_updateCount;
    m_pool->ProcessMainThreadTasks();
    FinishWaitingLoads();

    std::map<std::string, float> received;
    // Starts from the current value, so a host that leaves it untouched causes no change.
    float global = m_globalOpacity;
    if (m_core && m_core->GetDrivenSurfaceOpacities(received, global)) {
        bool changed = received != m_tagOpacities;
        if (changed)
            m_tagOpacities = received;
        if (global != m_globalOpacity) {
            m_globalOpacity = global;
            changed = true;
        }
        // The meshes are refreshed only when a value really differs, not on every update.
        if (changed)
            if (MeshSet* meshSet = m_core->GetCurrentMeshSet())
                meshSet->UpdateMeshValues();
    }

    // Hovering lasts for one update: whoever points at a mesh must set it again each time, or its
    // highlight goes out here. The selected mesh stays lit.
    SetHoveredMesh(nullptr, 0);
    SetHoveredMesh(nullptr, 1);

    // Between runs, the memory kept for the next run's large arrays goes
    // back once it has lain unused for a while.
    if (!GetHasRunningTasks())
        MCArrayCache::ReleaseIdle();
}

// --- pending work and colours ----------------------------------------------

bool MeshManager::GetHasRunningTasks() const
{
    return GetPendingTasks() != 0;
}

void MeshManager::AddPendingTasks(int32_t amount)
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    m_pending += amount;
}

int32_t MeshManager::GetPendingTasks() const
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    return m_pending;
}

// Returns the colour scaled to 0..1, while both maps hold 0..255. A recorded colour wins over a
// new one, and a name found in neither is recorded as grey, 204 in the map and 0.8 to the caller.
// A null mesh is looked up under the empty name.
glm::vec3 MeshManager::GetMeshColor(const std::shared_ptr<SurfaceMesh>& mesh)
{
    // Divided, not scaled by 1/255: the recorded grey then reads back as
    // exactly the 0.8 returned when it was recorded.
    const std::string name = mesh ? mesh->GetName() : std::string();
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    if (auto found = m_meshColors.find(name); found != m_meshColors.end())
        return found->second / 255.0f;
    if (auto found = m_newMeshColors.find(name); found != m_newMeshColors.end())
        return found->second / 255.0f;
    m_meshColors[name] = glm::vec3(0.8f * 255.0f);
    return glm::vec3(0.8f);
}

// Combines the global opacity with those of the mesh's tags, taking the lowest, or the highest if
// the option is set. With a global 0.5 and tags of 0.8 and 0.3 the result is 0.3, or 0.8 with the
// option. A mesh without tags gets the global value.
float MeshManager::GetMeshOpacity(const std::shared_ptr<SurfaceMesh>& mesh)
{
    float opacity = m_globalOpacity;
    if (mesh) {
        for (const std::string& tag : mesh->GetTagNames()) {
            // A tag not met before is entered as fully opaque; one already known keeps its value,
            // because emplace does not overwrite.
            const float value = m_tagOpacities.emplace(tag, 1.0f).first->second;
            if (ConfigManager::GetBoolVariable("useHighestMeshTagOpacity"))
                opacity = std::max(opacity, value);
            else
                opacity = std::min(opacity, value);
        }
    }
    // Caps the result at 1. A NaN fails the comparison and so becomes 1 as well.
    return opacity < 1.0f ? opacity : 1.0f;
}

std::vector<std::string> MeshManager::GetMeshSpecificTags(const std::shared_ptr<SurfaceMesh>& mesh) const
{
    std::string key;
    if (!mesh || !m_db.IsOpen() ||
        !m_db.ExperimentKey(ProjectIO::MeshKey(ProjectIO::Keys::kMeshSpecificTags, mesh->GetName()), key))
        return {};
    return Meshes::GetStringList(m_db, key);
}

// The colour must be on the 0..255 scale, since GetMeshColor divides by 255; the same holds for
// SetNewMeshColor.
void MeshManager::SetStoredMeshColor(const std::string& name, const glm::vec3& colour)
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    m_meshColors[name] = colour;
}

void MeshManager::SetNewMeshColor(const std::string& name, const glm::vec3& colour)
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    m_newMeshColors[name] = colour;
}

std::unordered_map<std::string, glm::vec3> MeshManager::GetNewMeshColors() const
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    return m_newMeshColors;
}

void MeshManager::ClearNewMeshColors()
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    // Swapped rather than cleared, so the memory of a table grown by a large run is given back
    // too. The old entries are destroyed with the local map, still under the lock.
    std::unordered_map<std::string, glm::vec3> fresh(8);
    m_newMeshColors.swap(fresh);
}

void MeshManager::SetGlobalOpacity(float opacity)
{
    m_globalOpacity = opacity;
    if (m_core)
        m_core->UpdateSurfaceGlobalOpacity(opacity);
}

// The value takes effect in memory in any case; it is written to the project only if persist is
// set and a project is open. The host is sent the whole map, not just the changed tag.
void MeshManager::SetTagOpacity(const std::string& tag, float opacity, bool persist)
{
    m_tagOpacities[tag] = opacity;
    std::string key;
    if (persist && m_db.IsOpen() && m_db.ExperimentKey(ProjectIO::TagOpacityKey(tag), key))
        m_db.PutFloat(key, opacity);
    if (m_core)
        m_core->UpdateSurfaceTagOpacities(m_tagOpacities);
}

std::shared_ptr<SurfaceMesh> MeshManager::GetHoveredMesh(int hand) const
{
    // The slots are crossed, hand 0 in slot 1 and hand 1 in slot 0. SetHoveredMesh crosses them
    // the same way, so a caller reads back what it set for a hand; change both or neither.
    return hand == 0 || hand == 1 ? m_hoveredMesh[hand ^ 1] : nullptr;
}

void MeshManager::SetHoveredMesh(std::shared_ptr<SurfaceMesh> mesh, int hand)
{
    if (hand != 0 && hand != 1)
        return;
    std::shared_ptr<SurfaceMesh>& entry = m_hoveredMesh[hand ^ 1];
    // Switched off first, so hovering the same mesh again keeps it lit.
    if (entry && entry != m_selectedMesh)
        entry->SetIsHighlighted(false);
    if (mesh && !mesh->GetIsHighlighted())
        mesh->SetIsHighlighted(true);
    entry = std::move(mesh);
}

void MeshManager::SetSelectedMesh(std::shared_ptr<SurfaceMesh> mesh)
{
    // The old mesh is switched off before the new one is lit, so selecting the same mesh again
    // leaves it highlighted.
    if (m_selectedMesh)
        m_selectedMesh->SetIsHighlighted(false);
    if (mesh)
        mesh->SetIsHighlighted(true);
    m_selectedMesh = std::move(mesh);
}

void MeshManager::SaveMeshSetTransform(const glm::mat4& transform)
{
    std::string key;
    if (m_db.IsOpen() && m_db.ExperimentKey(ProjectIO::Keys::kMeshSetTransform, key))
        m_db.PutMat4(key, transform);
}

void MeshManager::SaveMeshTransform(const glm::mat4& transform, const std::string& name)
{
    std::string key;
    if (m_db.IsOpen() && m_db.ExperimentKey(ProjectIO::MeshKey(ProjectIO::Keys::kMeshTransformPrefix, name), key))
        m_db.PutMat4(key, transform);
}

// Removes the stored records kept under the mesh's name, one per family. Colours held in memory
// are not touched, and neither are the opacities stored per tag, which other meshes may share.
void MeshManager::DeleteMeshRecords(const std::string& name)
{
    if (name.empty() || !m_db.IsOpen())
        return;
    for (const char* family : {ProjectIO::Keys::kMeshes, ProjectIO::Keys::kMeshBoundingBoxes,
                               ProjectIO::Keys::kMeshMeta, ProjectIO::Keys::kMeshColors,
                               ProjectIO::Keys::kMeshSpecificTags, ProjectIO::Keys::kMeshMaterials,
                               ProjectIO::Keys::kMeshTransformPrefix})
        m_db.Delete(ProjectIO::MeshKey(family, name));
}

std::map<std::string, std::shared_ptr<MeshTag>> MeshManager::GetTags() const
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    return m_tags;
}

void MeshManager::SetTag(std::shared_ptr<MeshTag> tag)
{
    if (!tag)
        return;
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    // The move happens only in the assignment itself, after the name has been used to find the
    // entry, so reading tag->name here is sound. A tag of the same name is replaced.
    m_tags[tag->name] = std::move(tag);
}

// Makes db the project all later reads and writes go to, then loads its tag list. A tag without a
// stored opacity starts at 1, fully opaque.
void MeshManager::InjectDB(ProjectIO::DBAccessor db)
{
    m_db = db;
    std::string key;
    if (!m_db.IsOpen() || !m_db.ExperimentKey(ProjectIO::Keys::kMeshTags, key))
        return;
    for (const std::string& tag : Meshes::GetStringList(m_db, key)) {
        float opacity = 1.0f;
        std::string opacityKey;
        if (m_db.ExperimentKey(ProjectIO::TagOpacityKey(tag), opacityKey))
            opacity = Meshes::GetFloat(m_db, opacityKey, 1.0f);
        m_tagOpacities[tag] = opacity;
        auto record = std::make_shared<MeshTag>();
        record->name = tag;
        // Locked per tag and only for the insertion, so the database reads above do not hold up
        // threads waiting for the pending count or the colours.
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        m_tags[tag] = record;
    }
}

// --- input/output thread ---------------------------------------------------

void MeshManager::StartThread(std::function<void()> body)
{
    std::lock_guard<std::mutex> lock(m_ioThreadMutex);
    if (m_ioThread.joinable())
        m_ioThread.join();
    // Seen by pollers from now on, before the thread has begun.
    m_ioState = static_cast<int>(IOState::Running);
    m_ioPercentage = 0.0f;
    try {
        m_ioThread = std::thread(std::move(body));
    } catch (const std::system_error&) {
        // The slot keeps its joined thread; pollers see the end.
        EndIO(IOState::Failed);
        throw;
    }
}

void MeshManager::WaitForIO()
{
    // The lock keeps two callers from joining the same thread, and keeps a start from replacing it
    // meanwhile.
    std::lock_guard<std::mutex> lock(m_ioThreadMutex);
    if (m_ioThread.joinable())
        m_ioThread.join();
}

void MeshManager::ExportOBJs(const std::vector<std::string>& meshNames, const std::vector<SB::Path>& paths)
{
    // The host gets the failure as progress, not as an exception.
    try {
        StartExport(meshNames, paths);
    } catch (const std::system_error& error) {
        Print(LOG_ERROR, "Cannot start the mesh input/output thread: %s", error.what());
    }
}

void MeshManager::StartExport(std::vector<std::string> meshNames, std::vector<SB::Path> paths)
{
    // The lists are moved into the closure, so the thread owns them and does not depend on the
    // caller's copies.
    StartThread([this, names = std::move(meshNames), targets = std::move(paths)] { ExportMeshes(names, targets); });
}

void MeshManager::ImportMeshesAsync(const std::vector<SB::Path>& paths)
{
    try {
        StartImport(paths);
    } catch (const std::system_error& error) {
        Print(LOG_ERROR, "Cannot start the mesh input/output thread: %s", error.what());
    }
}

void MeshManager::StartImport(std::vector<SB::Path> paths)
{
    StartThread([this, files = std::move(paths)] { ImportMeshes(files); });
}

void MeshManager::SetIOName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_ioNameMutex);
    m_ioFileName = name;
}

// Resets the progress for a new run. m_ioCancel is left alone, so a cancel that arrives after
// StartThread but before the body begins still counts.
void MeshManager::BeginIO(int32_t itemCount)
{
    SetIOName(std::string());
    m_ioState = static_cast<int>(IOState::Running);
    m_ioPercentage = 0.0f;
    m_ioItemCount = itemCount;
    m_ioItemIndex = 0;
    m_ioTotalUnits = 0;
    m_ioDoneUnits = 0;
}

void MeshManager::EndIO(IOState state)
{
    // The state first: whoever sees 100 also sees how it ended.
    m_ioState = static_cast<int>(state);
    m_ioPercentage = 100.0f;
}

// Counts one written line, vertex or triangle, and returns false if the export is to stop. With
// 200 units in total, the 50th gives 25 percent and the 200th is held at 99.99 until EndIO.
// Without a total the percentage stays at 0.
bool MeshManager::ExportProgressStep()
{
    const int64_t done = ++m_ioDoneUnits;
    const int64_t total = m_ioTotalUnits;
    if (total > 0)
        m_ioPercentage = std::min(static_cast<float>(done) / static_cast<float>(total) * 100.0f, kRunningCeiling);
    // The exchange reads and clears the request in one step, so a cancel is used up by the run it
    // stops. The caller must act on the false, as it is not reported twice.
    return !m_ioCancel.exchange(false);
}

bool MeshManager::ExportMeshes(const std::vector<std::string>& meshNames, const std::vector<SB::Path>& paths)
{
    BeginIO(static_cast<int32_t>(paths.size()));
    if (meshNames.size() != paths.size()) {
        Print(LOG_ERROR, "OBJ export: %zu mesh names were given for %zu files; nothing was exported.",
              meshNames.size(), paths.size());
        EndIO(IOState::Failed);
        return false;
    }

    // Sums the units of work from the small size records, without loading a mesh. A mesh whose
    // record is absent or not 8 bytes long adds nothing, and negative counts are taken as 0; only
    // the progress shown depends on this sum.
    int64_t total = 0;
    for (const std::string& name : meshNames) {
        std::string key, bytes;
        ProjectIO::MeshSizeRecord size;
        if (m_db.ExperimentKey(ProjectIO::MeshKey(ProjectIO::Keys::kMeshMeta, name), key) &&
            m_db.GetRaw(key, bytes) && bytes.size() == 8 && ProjectIO::DecodeRecord(bytes, size))
            total += std::max(size.vertexCount, 0) + std::max(size.triangleCount, 0);
    }
    m_ioTotalUnits = total;

    bool complete = true;
    for (size_t c = 0; c < paths.size(); ++c) {
        ++m_ioItemIndex;
        SetIOName(SB::PathToUtf8(paths[c].filename()));
        if (m_ioCancel.exchange(false)) {
            EndIO(IOState::Cancelled);
            return false;
        }
        SB::Path target = paths[c];
        // A target a.stl is written as a.obj; one without an extension keeps its name as given.
        if (target.has_extension())
            target.replace_extension(".obj");
        const std::string& name = meshNames[c];

        // Read and check the mesh before its file is created, so that a
        // missing or damaged mesh leaves no empty file behind.
        std::string key, error;
        ProjectIO::MeshRecord record;
        Meshes::StoredMesh mesh;
        // A missing or damaged mesh is passed over and the others are still exported, but the run
        // then ends as failed. A file that cannot be opened or written ends the whole run instead.
        if (!m_db.ExperimentKey(ProjectIO::MeshKey(ProjectIO::Keys::kMeshes, name), key)) {
            complete = false;
            continue;
        }
        if (!Meshes::ReadMeshRecord(m_db, key, record, error) || !Meshes::DecodeMeshRecord(record, mesh, error)) {
            Print(LOG_ERROR, "OBJ export: the mesh \"%s\" is not written to %s: %s.", name.c_str(),
                  SB::PathToUtf8(target).c_str(), error.c_str());
            complete = false;
            continue;
        }

        ObjFile file(target);
        if (!file.IsOpen()) {
            Print(LOG_ERROR, "Error cannot open file: %s (%s)", SB::PathToUtf8(target).c_str(), file.Reason().c_str());
            EndIO(IOState::Failed);
            return false;
        }
        std::string line;
        bool written = true;
        const size_t stride = static_cast<size_t>(mesh.wordsPerVertex);
        for (size_t i = 0; i < mesh.VertexCount() && written; ++i) {
            line = "v ";
            for (size_t axis = 0; axis < 3; ++axis) {
                float value = 0.0f;
                // The position is in the first three words of a vertex, stored as the bits of
                // floats, so they are copied rather than converted. With 6 words per vertex,
                // vertex 2 is read from words 12, 13 and 14.
                std::memcpy(&value, &mesh.vertexWords[i * stride + axis], sizeof(value));
                if (axis > 0)
                    line += ' ';
                AppendFloat(line, value);
            }
            line += '\n';
            written = file.Write(line);
            // Leaving here skips Finish, so the unfinished file never reaches its name. Files
            // completed earlier in the run stay.
            if (!ExportProgressStep()) {
                EndIO(IOState::Cancelled);
                return false;
            }
        }
        // OBJ counts vertices from 1, so the triangle 0, 1, 2 becomes "f 1 2 3". The index is
        // widened before 1 is added, so that the largest 32-bit one does not wrap. The loop
        // condition ignores an incomplete triple at the end.
        for (size_t k = 0; k + 2 < mesh.indices.size() && written; k += 3) {
            line = "f " + std::to_string(int64_t(mesh.indices[k]) + 1) + " " +
                   std::to_string(int64_t(mesh.indices[k + 1]) + 1) + " " +
                   std::to_string(int64_t(mesh.indices[k + 2]) + 1) + "\n";
            written = file.Write(line);
            if (!ExportProgressStep()) {
                EndIO(IOState::Cancelled);
                return false;
            }
        }
        // Finish is tried only if every line was written; a file with a failed write is thus never
        // committed.
        if (!written || !file.Finish()) {
            Print(LOG_ERROR, "Error writing file: %s (%s)",
                  SB::PathToUtf8(target).c_str(), file.Reason().empty() ? "a write failed" : file.Reason().c_str());
            EndIO(IOState::Failed);
            return false;
        }
    }
    EndIO(complete ? IOState::Succeeded : IOState::Failed);
    return complete;
}

bool MeshManager::ImportMeshes(const std::vector<SB::Path>& paths)
{
    BeginIO(static_cast<int32_t>(paths.size()));
    bool complete = true;
    for (size_t i = 0; i < paths.size(); ++i) {
        // A cancel is noticed between files only: an importer already at work runs to its end, and
        // what was imported before stays.
        if (m_ioCancel.exchange(false)) {
            EndIO(IOState::Cancelled);
            return false;
        }
        const std::string name = SB::PathToUtf8(paths[i].filename());
        const std::string full = SB::PathToUtf8(paths[i]);
        SetIOName(name);
        ++m_ioItemIndex;
        Print(LOG_INFO, "%s", full.c_str());

        // Stored mesh names are read back after their last ':', so a file
        // name holding one must not carry it into the mesh's name.
        std::string meshName = name;
        std::replace(meshName.begin(), meshName.end(), ':', '_');

        const std::string extension = LowerExtension(paths[i]);
        bool imported = false;
        // Tells an unknown file type from a failed import, so that each gets its own message; both
        // make the run end as failed, though the remaining files are still tried.
        bool known = true;
        std::string reason;
        if (extension == ".fbx")
            imported = Meshes::ImportFBX(meshName, full, m_db, &reason);
        else if (extension == ".obj")
            imported = Meshes::ImportOBJ(meshName, full, m_db, &reason);
        else if (extension == ".ng")
            imported = Meshes::ImportNgMesh(meshName, full, m_db, &reason);
        else if (extension == ".stp" || extension == ".step")
            imported = Meshes::ImportSTEP(meshName, full, m_db, &reason);
        else
            known = false;
        if (!known)
            Print(LOG_ERROR, "Cannot import %s: \"%s\" is not a mesh file type that can be imported.", full.c_str(),
                  extension.c_str());
        else if (!imported)
            Print(LOG_ERROR, "Could not import the mesh file %s: %s.", full.c_str(),
                  reason.empty() ? "the importer gave no reason" : reason.c_str());
        complete = complete && imported;
        // Progress goes by files, whatever their size: after the first of four it is 25. The last
        // is held below 100 until EndIO has set the final state.
        m_ioPercentage = std::min(static_cast<float>(i + 1) / static_cast<float>(paths.size()) * 100.0f, kRunningCeiling);
    }
    EndIO(complete ? IOState::Succeeded : IOState::Failed);
    return complete;
}

void MeshManager::CancelIO()
{
    m_ioCancel = true;
}

float MeshManager::GetIOPercentage() const
{
    return m_ioPercentage;
}

std::string MeshManager::GetIOName() const
{
    std::lock_guard<std::mutex> lock(m_ioNameMutex);
    return m_ioFileName;
}

std::pair<int, int> MeshManager::GetIOItemizedProgress() const
{
    return {m_ioItemIndex.load(), m_ioItemCount.load()};
}

// --- mesh work queue --------------------------------------------------------

void MeshManager::AddMesh(const std::shared_ptr<MeshSet>& meshSet, const std::string& name,
                          std::shared_ptr<SurfaceMesh> mesh, int32_t value)
{
    if (!meshSet || !mesh)
        return;
    // The box is read before the mesh is moved into the task, and registered at once, so the set
    // knows the extent of the mesh before its upload. The pending count is not raised here
    // although PushMeshToVideoMemory lowers it, so whoever queues a mesh must have counted it.
    const auto box = mesh->GetBoundingBox();
    meshSet->AddPendingBox(name, PendingMeshBox{box.first, box.second});
    m_pool->AddTask([this, meshSet, name, mesh = std::move(mesh), value](std::function<void()>& completion) {
        DeliverMeshJob(meshSet, name, mesh, value, completion);
    });
}

void MeshManager::DeliverMeshJob(const std::shared_ptr<MeshSet>& meshSet, const std::string& name,
                                 const std::shared_ptr<SurfaceMesh>& mesh, int32_t value,
                                 std::function<void()>& completion)
{
    // The job uploads nothing itself: it hands the push back as its completion. The captured
    // shared pointers keep the set and the mesh alive until then.
    completion = [this, meshSet, name, mesh, value] { PushMeshToVideoMemory(*meshSet, name, mesh, value); };
}

void MeshManager::PushMeshToVideoMemory(MeshSet& meshSet, const std::string& name,
                                        const std::shared_ptr<SurfaceMesh>& mesh, int32_t value)
{
    // The colour comes before the mesh joins the set: a lookup of the name without one would
    // record grey, and a recorded colour wins over a new one in GetMeshColor.
    SetNewMeshColor(name, GetPaletteColor(value));
    // The CPU arrays stay for the save that may follow.
    mesh->Upload(false);
    meshSet.AddMesh(mesh);
    meshSet.AddMeshByName(name, true);
    // Lowered last, so a count of zero means that the mesh is already in its set.
    AddPendingTasks(-1);
    Print(LOG_INFO, "A new mesh is pushed to video memory.");
    if (GetPendingTasks() == 0)
        Print(LOG_INFO, "All new meshes loaded.");
}

void MeshManager::SaveMeshSet(const std::shared_ptr<MeshSet>& meshSet)
{
    m_savedMeshSets.push_back(meshSet);
    // A set without unsaved meshes gives the batch nothing to consider: no
    // job, and the pending count stays as it is.
    const uint64_t unsaved = meshSet ? meshSet->GetPendingCount() : 0;
    if (unsaved == 0)
        return;
    // Raised before the job is queued, so a poller does not see zero while the save waits for a
    // worker. The job lowers it again once its meshes have been counted.
    AddPendingTasks(1);
    auto batch = std::make_shared<SaveBatch>();
    batch->meshSet = meshSet;
    m_pool->AddTask([this, batch, meshes = meshSet->CopyMeshOrder(), unsaved](std::function<void()>&) {
        SaveNewMeshesJob(batch, meshes, unsaved);
    });
}

// Claims the unsaved meshes of a list and returns one flag per entry, true where this call took
// it. SaveNewMeshesJob tests the same flag under the same mutex, so a mesh claimed here is skipped
// there. Null entries stay false, and a mesh listed twice is taken at its first place only.
std::vector<bool> MeshManager::TakePendingFlags(const std::vector<std::shared_ptr<SurfaceMesh>>& meshes)
{
    std::vector<bool> taken(meshes.size(), false);
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    for (size_t i = 0; i < meshes.size(); ++i)
        if (meshes[i] && meshes[i]->GetPending()) {
            meshes[i]->SetPending(false);
            taken[i] = true;
        }
    return taken;
}

void MeshManager::SaveNewMeshesJob(const std::shared_ptr<SaveBatch>& batch,
                                   const std::vector<std::shared_ptr<SurfaceMesh>>& meshes, uint64_t unsavedCount)
{
    // Considers the last meshes of the order: with 10 meshes and 3 unsaved, those at 7, 8 and 9.
    // The minimum keeps the start index from wrapping when the count exceeds the list.
    const size_t count = static_cast<size_t>(std::min<uint64_t>(unsavedCount, meshes.size()));
    AddPendingTasks(static_cast<int32_t>(count));
    for (size_t i = meshes.size() - count; i < meshes.size(); ++i) {
        const std::shared_ptr<SurfaceMesh>& mesh = meshes[i];
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        // A mesh saved before (its arrays freed), discarded or taken by a
        // batch running beside this one is skipped; the flag is tested and
        // cleared under the lock, so only one batch takes a mesh.
        if (!mesh || !mesh->GetPending() || !mesh->GetVertices()) {
            // Changed directly, since AddPendingTasks would lock the mutex this thread already
            // holds.
            --m_pending;
            continue;
        }
        mesh->SetPending(false);
        const std::string name = mesh->GetName();
        // A mesh without a palette colour keeps none, so that its save
        // stores the grey of a mesh without colour rather than black.
        if (auto found = m_newMeshColors.find(name); found != m_newMeshColors.end())
            m_meshColors[name] = found->second;
        // Counted before the task is queued, or a quick worker could release the batch to its end
        // while meshes are still being added. The lock is still held at AddTask, so the task must
        // not run on this thread: SaveMeshJob takes the same mutex.
        ++batch->outstanding;
        m_pool->AddTask([this, batch, mesh, name](std::function<void()>&) { SaveMeshJob(batch, mesh, name); });
    }
    AddPendingTasks(-1);
    // The queueing job releases the batch as well, so one whose meshes were all skipped still
    // comes to its end.
    ReleaseSaveBatch(batch);
}

void MeshManager::SaveMeshJob(const std::shared_ptr<SaveBatch>& batch, const std::shared_ptr<SurfaceMesh>& mesh,
                              const std::string& name)
{
    // The grey, on the 0..255 scale, for a mesh with no recorded colour.
    glm::vec3 colour(100.0f);
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        if (auto found = m_meshColors.find(name); found != m_meshColors.end())
            colour = found->second;
    }
    // Saved outside the lock, so that several meshes can be written side by side and pollers are
    // not held up.
    const bool stored = mesh->SaveToProject(m_db, colour, glm::mat4(1.0f));
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        --m_pending;
        ++(stored ? batch->saved : batch->failed);
    }
    ReleaseSaveBatch(batch);
}

void MeshManager::ReleaseSaveBatch(const std::shared_ptr<SaveBatch>& batch)
{
    int32_t saved = 0;
    int32_t failed = 0;
    {
        // The decision is taken in the same locked step as the release, so
        // exactly one release of a batch sees it end.
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        if (--batch->outstanding > 0)
            return;
        saved = batch->saved;
        failed = batch->failed;
    }
    if (failed > 0)
        Print(LOG_ERROR, "%d of %d new meshes could not be saved.", failed, failed + saved);
    // When nothing was saved, the set's pending count and the new colours are left as they were.
    if (saved == 0)
        return;
    // Reached after the locked block has ended, as it must be: ClearNewMeshColors takes
    // m_pendingMutex itself.
    batch->meshSet->ResetPendingCount();
    ClearNewMeshColors();
    Print(LOG_INFO, "New meshes have been saved.");
}
