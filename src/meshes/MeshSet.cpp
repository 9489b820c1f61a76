/*
 * Keeps a project's surface meshes from announcement to removal, with their transforms and the
 * choice of the current tag. A name is first awaited; AddMesh then puts the mesh in the lists and
 * AddMeshByName strikes the name off, and once none is left the opacities are refreshed and
 * transforms still owed are sent. New meshes are counted as they complete, and that count marks
 * the tail RemovePendingMeshes may drop. Colours, opacities and tags come from a mesh manager
 * looked up through the core at each use; without one those steps are left out.
 */
#include "meshes/MeshSet.h"

#include "meshes/MeshCoreHost.h"
#include "meshes/MeshManager.h"
#include "meshes/SurfaceMesh.h"

#include "render/Shader.h"
#include "render/ShaderManager.h"

#include <algorithm>

namespace {

// The Mesh program's uniforms that never change: set once, each only when
// the program has it.
void SetFixedMeshUniforms(SB::Shader& program)
{
    // The program is bound first because GL writes uniforms to the program in use.
    SB::UseProgram(program);
    SB::SetUniform(program.GetUniform("u_texture"), SurfaceMesh::kMaterialTextureUnit);
    // A unit vector halfway between x and z: 0.7071068 squared is 0.5, and 0.5 + 0 + 0.5 = 1.
    SB::SetUniform(program.GetUniform("u_sunDirection"), glm::vec3(0.7071068f, 0.0f, 0.7071068f));
    SB::SetUniform(program.GetUniform("u_sunLuminance"), glm::vec3(0.7f));
    SB::SetUniform(program.GetUniform("u_skyLuminance"), glm::vec3(0.3f));
    SB::SetUniform(program.u_rimlight, 0.0f);
}

} // namespace

// Every plane slot exists from the start, so the indices 0 to 9 are valid in both vectors while a
// plane count of 0 leaves them all inactive.
MeshSet::MeshSet(IMeshCore* core, bool attached)
    : m_planeDirections(kCutPlaneSlots, glm::vec4(0.0f)),
      m_planePoints(kCutPlaneSlots, glm::vec4(0.0f)),
      m_core(core),
      m_isAttached(attached)
{
    // Without GL (a project opened without a window) there is nothing to
    // draw with.
    if (!ShaderManager::CanBuildPrograms())
        return;
    ShaderManager& shaders = ShaderManager::GetInstance();
    m_meshProgram = shaders.GetShader("Mesh.fs", "Mesh.vs", "");
    m_highlightProgram = shaders.GetShader("HighlightedSurface.fs", "HighlightedSurface.vs", "");
    if (m_meshProgram)
        SetFixedMeshUniforms(*m_meshProgram);
}

MeshSet::~MeshSet() = default;

// Looked up on each call and not stored; null without a core, so callers test the result.
MeshManager* MeshSet::SetManager() const
{
    return m_core ? m_core->GetProjectMeshManager(m_isAttached) : nullptr;
}

// The main project's manager even when this set is the attached one.
MeshManager* MeshSet::MainManager() const
{
    return m_core ? m_core->GetProjectMeshManager(false) : nullptr;
}

// --- Membership ------------------------------------------------------------

void MeshSet::AddPendingName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_awaitedNames.push_back(name);
}

void MeshSet::AddPendingBoxes(const std::vector<std::pair<std::string, PendingMeshBox>>& records)
{
    // One lock for the whole batch, so a reader of the awaited names sees all of it or none.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [key, box] : records) {
        // The name starts after the last colon: "a:b:mesh1" gives "mesh1", and a key without a
        // colon is itself the name. A repeated name replaces its box but is awaited twice, which
        // AddMeshByName allows for by erasing every copy.
        const size_t colon = key.rfind(':');
        std::string name = colon == std::string::npos ? key : key.substr(colon + 1);
        m_pendingBoxes[name] = box;
        m_awaitedNames.push_back(std::move(name));
    }
}

void MeshSet::AddPendingBox(const std::string& name, const PendingMeshBox& box)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pendingBoxes[name] = box;
    m_awaitedNames.push_back(name);
}

void MeshSet::AddMesh(std::shared_ptr<SurfaceMesh> mesh)
{
    if (!mesh)
        return;
    // The manager is asked before m_mutex is taken, so the lock covers only the change to the
    // lists.
    if (MeshManager* manager = SetManager()) {
        mesh->SetColour(manager->GetMeshColor(mesh));
        mesh->SetOpacity(manager->GetMeshOpacity(mesh));
        // A loaded mesh comes with the names its load job read.
        if (mesh->GetTagNames().empty())
            mesh->SetTagNames(manager->GetMeshSpecificTags(mesh));
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_meshes.push_back(mesh);
    // The index takes over the caller's handle after the list has its copy. An earlier mesh of the
    // same name stays in the list, but lookups now find this one.
    m_meshesByName[mesh->GetName()] = std::move(mesh);
}

void MeshSet::AddMeshByName(const std::string& name, bool isNew)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_awaitedNames.erase(std::remove(m_awaitedNames.begin(), m_awaitedNames.end(), name), m_awaitedNames.end());
    if (isNew)
        ++m_pendingCount;
    // With "a" and "b" awaited, the arrival of "a" stops here and that of "b" goes on. A name that
    // was never announced also goes on when nothing else is awaited.
    if (!m_awaitedNames.empty())
        return;
    if (MeshManager* manager = SetManager())
        for (const std::shared_ptr<SurfaceMesh>& mesh : m_meshes)
            mesh->SetOpacity(manager->GetMeshOpacity(mesh));
    if (m_shareWhenLoaded) {
        // m_mutex is still held here. ShareMeshTransforms takes it too and would deadlock, so the
        // sending is done by a function that takes no lock.
        PublishMeshTransforms();
        m_shareWhenLoaded = false;
    }
}

void MeshSet::RemoveMesh(const std::string& name)
{
    if (name.empty())
        return;
    const auto found = std::find_if(m_meshes.begin(), m_meshes.end(),
                                    [&name](const std::shared_ptr<SurfaceMesh>& mesh) { return mesh->GetName() == name; });
    if (found == m_meshes.end())
        return;
    // The transform shared under this name goes back to the identity before the mesh leaves the
    // lists.
    if (m_core)
        m_core->UpdateMeshTransforms(name, glm::mat4(1.0f));
    m_meshesByName.erase(name);
    m_meshes.erase(found);
}

void MeshSet::RemovePendingMeshes()
{
    // The busy count is kept on the main project's manager, while the pending flags below are
    // taken through this set's own, which differs for an attached set.
    MeshManager* manager = MainManager();
    if (manager)
        manager->AddPendingTasks(1);
    // The unsaved tail, oldest first. A save of this set may be running on
    // the manager's pool: the meshes its batch has taken are being stored
    // and stay; only those whose flag is taken here leave the set.
    const size_t tail = static_cast<size_t>(std::min<uint64_t>(m_pendingCount.load(), m_meshes.size()));
    // With five meshes and a count of 2, these are the last two. The count is capped at the list's
    // size above, since a larger one would put the start before the first mesh.
    const std::vector<std::shared_ptr<SurfaceMesh>> candidates(m_meshes.end() - static_cast<std::ptrdiff_t>(tail),
                                                               m_meshes.end());
    std::vector<bool> taken;
    if (MeshManager* saver = SetManager()) {
        // One entry per candidate, in the same order: true means the flag was taken here and the
        // mesh may go, false that it stays.
        taken = saver->TakePendingFlags(candidates);
    } else {
        // No manager, so no save can run on this set.
        for (const std::shared_ptr<SurfaceMesh>& mesh : candidates)
            taken.push_back(mesh->GetPending());
        // The flags are read in full before any is cleared, which gives the same result as the
        // manager's call.
        for (const std::shared_ptr<SurfaceMesh>& mesh : candidates)
            mesh->SetPending(false);
    }
    std::vector<std::shared_ptr<SurfaceMesh>> kept;
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (!taken[i]) {
            kept.push_back(candidates[i]);
            continue;
        }
        const auto found = m_meshesByName.find(candidates[i]->GetName());
        // The name may by now lead to another mesh, whose entry must stay; only an entry for this
        // very mesh is erased.
        if (found != m_meshesByName.end() && found->second == candidates[i])
            m_meshesByName.erase(found);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The whole tail is cut and the kept meshes are put back in their old order: five meshes
        // with a tail of 2, one of them kept, become 3 and then 4.
        m_meshes.resize(m_meshes.size() - tail);
        m_meshes.insert(m_meshes.end(), kept.begin(), kept.end());
    }
    m_pendingCount = 0;
    if (manager) {
        manager->AddPendingTasks(-1);
        manager->ClearNewMeshColors();
    }
}

void MeshSet::DecrementPendingCount()
{
    if (m_pendingCount > 0)
        --m_pendingCount;
}

void MeshSet::MarkMeshUnreadable(const std::string& name, const std::string& reason)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_unreadable.emplace_back(name, reason);
    }
    // The lock above has its own scope because AddMeshByName takes the same mutex, which is not
    // recursive. The false keeps the mesh out of the unsaved count.
    AddMeshByName(name, false);
}

std::vector<std::pair<std::string, std::string>> MeshSet::GetUnreadableMeshes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_unreadable;
}

std::vector<std::string> MeshSet::GetMeshes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_awaitedNames;
}

bool MeshSet::IsAwaitingMeshes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_awaitedNames.empty();
}

bool MeshSet::HasMeshes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // True as soon as a mesh is announced, before there is anything to draw.
    return !m_meshes.empty() || !m_awaitedNames.empty();
}

std::shared_ptr<SurfaceMesh> MeshSet::FindMesh(const std::string& name) const
{
    const auto found = m_meshesByName.find(name);
    return found == m_meshesByName.end() ? nullptr : found->second;
}

// Returned as a copy, so the caller can walk it while pool workers add boxes.
std::map<std::string, PendingMeshBox> MeshSet::GetMeshBoundingBoxes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pendingBoxes;
}

std::shared_ptr<SurfaceMesh> MeshSet::GetFirstFlaggedMesh() const
{
    for (const std::shared_ptr<SurfaceMesh>& mesh : m_meshes)
        if (mesh->GetIsHighlighted())
            return mesh;
    return nullptr;
}

void MeshSet::UpdateMeshValues()
{
    if (MeshManager* manager = SetManager())
        for (const std::shared_ptr<SurfaceMesh>& mesh : m_meshes)
            mesh->SetOpacity(manager->GetMeshOpacity(mesh));
}

// --- Transforms --------------------------------------------------------------

void MeshSet::SetTransform(const glm::mat4& transform)
{
    // Takes effect in memory even when there is no manager to store it.
    m_userTransform = transform;
    if (MeshManager* manager = SetManager())
        manager->SaveMeshSetTransform(transform);
}

glm::mat4 MeshSet::GetWorldTransform() const
{
    const glm::mat4 placement = m_core ? m_core->GetProjectPlacement(m_isAttached) : glm::mat4(1.0f);
    // The rightmost matrix acts on a vertex first: base, then user transform, then placement.
    return placement * m_userTransform * m_baseTransform;
}

glm::mat4 MeshSet::GetMeshWorldTransform(const std::shared_ptr<SurfaceMesh>& mesh) const
{
    const glm::mat4 placement = m_core ? m_core->GetProjectPlacement(m_isAttached) : glm::mat4(1.0f);
    // Without a mesh this is the identity, and the result equals GetWorldTransform.
    const glm::mat4 own = mesh ? mesh->GetTransform() : glm::mat4(1.0f);
    return placement * m_userTransform * own * m_baseTransform;
}

void MeshSet::SetMeshTransform(const std::string& name, const glm::mat4& transform)
{
    if (const std::shared_ptr<SurfaceMesh> mesh = FindMesh(name))
        mesh->SetTransform(transform);
}

void MeshSet::SaveMeshTransform(const glm::mat4& transform, const std::string& name)
{
    if (MeshManager* manager = SetManager())
        manager->SaveMeshTransform(transform, name);
}

// --- Sharing -------------------------------------------------------------------

void MeshSet::PublishMeshTransforms()
{
    if (m_core)
        for (const std::shared_ptr<SurfaceMesh>& mesh : m_meshes)
            m_core->UpdateMeshTransforms(mesh->GetName(), mesh->GetTransform());
}

void MeshSet::ShareMeshTransforms()
{
    ShareMeshTransforms([this](const std::string& name, const glm::mat4& transform) {
        if (m_core)
            m_core->UpdateMeshTransforms(name, transform);
    });
}

void MeshSet::ShareMeshTransforms(const std::function<void(const std::string&, const glm::mat4&)>& publish)
{
    for (const std::shared_ptr<SurfaceMesh>& mesh : m_meshes)
        publish(mesh->GetName(), mesh->GetTransform());
    // Locked only after the sending, so `publish` runs without m_mutex held. The later resend from
    // AddMeshByName goes through the core and not through this call's `publish`.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_awaitedNames.empty())
        m_shareWhenLoaded = true;
}

// --- Current tag and isolation ----------------------------------------------------

void MeshSet::SetCurrentMeshGrade(int32_t grade)
{
    // The tag is shared, so its other holders see the new grade; nothing is stored here.
    if (m_currentTag && !m_currentTag->name.empty())
        m_currentTag->grade = grade;
}

bool MeshSet::SelectNextMesh()
{
    MeshManager* manager = MainManager();
    if (!manager)
        return false;
    // Grade 0 marks a tag as unreviewed. The current tag is passed over, so repeated calls without
    // grading switch between the first two unreviewed names.
    for (const auto& [name, tag] : manager->GetTags()) {
        if (tag && tag->grade == 0 && tag != m_currentTag) {
            SetCurrentMesh(tag);
            return true;
        }
    }
    return false;
}

void MeshSet::SetIsolateCurrent(bool on)
{
    MeshManager* manager = MainManager();
    // Without a main manager the flag itself stays as it was, too.
    if (!manager)
        return;
    m_isolateCurrent = on;
    // Not the first: every match replaces the one before, so the last
    // unreviewed tag by name ends up current.
    for (const auto& [name, tag] : manager->GetTags())
        if (tag && tag->grade == 0 && tag != m_currentTag)
            SetCurrentMesh(tag);
}
