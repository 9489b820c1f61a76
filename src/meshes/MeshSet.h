// MeshSet: the surface meshes shown with one volume project: the present
// meshes in draw order with an index by name, the meshes announced but not
// yet arrived (names and boxes), the count of new meshes not yet stored, the
// transforms that place the meshes in the project, the cut planes, the
// current tag with its isolation flag, and the two GL programs that draw
// the meshes.
//
// Transform chain: a vertex v of a mesh with own transform T reaches world
// space as P x U x T x B x v: P the project's placement, U the set's user
// transform, B its base transform. Mesh-set space is where a point q lies at
// U x B x q in project space; cut planes and the region-of-interest box
// live there.
//
// Invariants: a name maps to the most recently added mesh of that name; the
// last m_pendingCount meshes are the new, unsaved ones (flagged pending), so
// RemovePendingMeshes takes them off the back; a box stays after its mesh
// has arrived.
//
// Ownership: the volume project holds it through a shared pointer and makes
// a new one whenever it opens its file or re-injects its database. The
// meshes are shared with the mesh manager's jobs and the tools.
//
// Thread safety: the application thread, except AddPendingBox and
// ResetPendingCount, which the mesh manager's pool workers call. m_mutex guards the awaited names and
// the boxes: AddPendingName, AddPendingBox(es), AddMeshByName and GetMeshes
// (a copy) take it, and AddMesh takes it for the lists. The present meshes
// change only on the application thread, whose readers take no lock.
#pragma once

#include "meshes/MeshTag.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class GeometryRenderer;
class IMeshCore;
class MeshManager;
class SurfaceMesh;

namespace SB {
class Camera;
class Shader;
}

// The box of an announced mesh in its own coordinates.
struct PendingMeshBox {
    glm::vec3 min{0.0f};
    glm::vec3 max{0.0f};
};

class MeshSet : public std::enable_shared_from_this<MeshSet> {
public:
    static constexpr int kCutPlaneSlots = 10;

    // On the rendering thread: takes the "Mesh" and "HighlightedSurface"
    // programs from the shader cache (when GL is loaded) and sets the Mesh
    // program's fixed uniforms. `attached`: the set of the attached project.
    MeshSet(IMeshCore* core, bool attached);
    ~MeshSet();

    MeshSet(const MeshSet&) = delete;
    MeshSet& operator=(const MeshSet&) = delete;

    IMeshCore* GetCore() const { return m_core; }
    bool IsAttached() const { return m_isAttached; }
    bool GetIsAttached() const { return m_isAttached; }
    // The programs; null where GL was not loaded at construction.
    SB::Shader* GetMeshProgram() const { return m_meshProgram; }
    SB::Shader* GetHighlightProgram() const { return m_highlightProgram; }

    // --- Membership ---
    // Announces a mesh by name, or by stored record key (the name is the
    // text after its last ':') with its box.
    void AddPendingName(const std::string& name);
    void AddPendingBoxes(const std::vector<std::pair<std::string, PendingMeshBox>>& records);
    // From the mesh manager's pool workers too.
    void AddPendingBox(const std::string& name, const PendingMeshBox& box);
    // Takes an arrived mesh in, with its colour, opacity and tag names from
    // the set's mesh manager.
    void AddMesh(std::shared_ptr<SurfaceMesh> mesh);
    // The arrival completion: the name leaves the awaited list (every copy),
    // a new mesh is counted as unsaved, and once nothing is awaited the
    // opacities are refreshed (and the transforms shared when asked).
    void AddMeshByName(const std::string& name, bool isNew);
    // Removes the first mesh of that name; the unsaved count is the caller's.
    void RemoveMesh(const std::string& name);
    // Drops the unsaved meshes off the back, marking the main project's
    // manager busy meanwhile, and forgets the new meshes' colours.
    void RemovePendingMeshes();
    void DecrementPendingCount();
    uint64_t GetPendingCount() const { return m_pendingCount; }
    // The end of a save: every new mesh is stored. From the mesh manager's
    // pool workers too.
    void ResetPendingCount() { m_pendingCount = 0; }
    // A copy of the awaited names, taken under the lock; empty once every
    // announced mesh has arrived.
    std::vector<std::string> GetMeshes() const;
    bool HasMeshes() const;
    // The present meshes in draw order.
    std::vector<std::shared_ptr<SurfaceMesh>> CopyMeshOrder() const { return m_meshes; }
    std::shared_ptr<SurfaceMesh> FindMesh(const std::string& name) const;
    std::map<std::string, PendingMeshBox> GetMeshBoundingBoxes() const;
    // The first highlighted mesh; null when none.
    std::shared_ptr<SurfaceMesh> GetFirstFlaggedMesh() const;
    // Every mesh's opacity from the set's mesh manager.
    void UpdateMeshValues();
    // The next main draw marks every mesh as inside the region of interest.
    void ResetMeshVisibility() { m_resetVisibility = true; }
    bool GetResetVisibility() const { return m_resetVisibility; }

    // --- Transforms ---
    void SetBaseTransform(const glm::mat4& transform) { m_baseTransform = transform; }
    glm::mat4 GetBaseTransform() const { return m_baseTransform; }
    // U.
    glm::mat4 GetTransform() const { return m_userTransform; }
    // U, then stored through the set's mesh manager.
    void SetTransform(const glm::mat4& transform);
    // U x B.
    glm::mat4 GetSetTransform() const { return m_userTransform * m_baseTransform; }
    // P x U x B, P read now.
    glm::mat4 GetWorldTransform() const;
    // P x U x T x B with T the mesh's own transform.
    glm::mat4 GetMeshWorldTransform(const std::shared_ptr<SurfaceMesh>& mesh) const;
    // A mesh's own transform: set on the present mesh of that name.
    void SetMeshTransform(const std::string& name, const glm::mat4& transform);
    // Stores a mesh's own transform through the set's mesh manager.
    void SaveMeshTransform(const glm::mat4& transform, const std::string& name);
    // U was changed here and is yet to be shared.
    void SetDrawFlag(bool flag) { m_drawFlag = flag; }
    bool GetDrawFlag() const { return m_drawFlag; }

    // --- Sharing ---
    // Sends every present mesh's own transform, in order, to the multiplayer
    // client; while meshes are awaited, they are sent again when the last
    // one arrives.
    void ShareMeshTransforms();
    // The same through `publish` (the caller's client update).
    void ShareMeshTransforms(const std::function<void(const std::string&, const glm::mat4&)>& publish);
    bool GetShareWhenLoaded() const { return m_shareWhenLoaded; }

    // --- Current tag and isolation ---
    std::shared_ptr<MeshTag> GetCurrentMesh() const { return m_currentTag; }
    void SetCurrentMesh(std::shared_ptr<MeshTag> tag) { m_currentTag = std::move(tag); }
    // The current tag's grade, when there is a named current tag.
    void SetCurrentMeshGrade(int32_t grade);
    // The first unreviewed tag (by name) of the main project that is not
    // current becomes current; false, unchanged, when there is none.
    bool SelectNextMesh();
    bool GetIsolateCurrent() const { return m_isolateCurrent; }
    // Sets the flag, then the last unreviewed tag (by name) of the main
    // project becomes current; nothing without a main project.
    void SetIsolateCurrent(bool on);

    // --- Cut planes ---
    // Plane `index` (0 to 9; others are ignored), as the project gives it.
    void SetCutPlane(const glm::vec4& plane, int index);
    // The plane count the mesh program clips with ("u_planeCount").
    void SetCutPlaneCount(int count) { m_planeCount = count; }
    void SetPlaneCount(int count) { SetCutPlaneCount(count); }
    int GetCutPlaneCount() const { return m_planeCount; }
    const std::array<glm::vec4, kCutPlaneSlots>& GetCutPlanes() const { return m_cutPlanes; }

    // Fits the mesh set to the region-of-interest box (mesh-set space); the body arrives with mask meshing.
    void FitRoiBox(const glm::vec3& min, const glm::vec3& max, bool shown);
    struct FitRoiBoxCall { glm::vec3 min; glm::vec3 max; bool shown; };
    const std::vector<FitRoiBoxCall>& GetFitRoiBoxCalls() const { return m_fitRoiBoxCalls; }

    // --- Per frame ---
    // `headModel`: the viewer in the project's model space; every mesh's
    // viewer distances follow it.
    void Update(GeometryRenderer* front, const glm::vec3& headModel, float dt);
    glm::vec3 GetLastHeadModel() const { return m_lastHeadModel; }
    // The main draw pass; the drawing itself comes with the mesh drawing, so
    // far the passes are counted.
    void Render(const SB::Camera* camera);
    int GetRenderCount() const { return m_renderCount; }

private:
    MeshManager* SetManager() const;
    MeshManager* MainManager() const;
    void PublishMeshTransforms();

    SB::Shader* m_meshProgram = nullptr;
    SB::Shader* m_highlightProgram = nullptr;
    glm::mat4 m_baseTransform{1.0f};
    glm::mat4 m_userTransform{1.0f};
    glm::mat4 m_lastWvp{1.0f};
    std::vector<std::shared_ptr<SurfaceMesh>> m_meshes;
    std::map<std::string, std::shared_ptr<SurfaceMesh>> m_meshesByName;
    std::shared_ptr<MeshTag> m_currentTag;
    std::vector<glm::vec4> m_planeDirections;
    std::vector<glm::vec4> m_planePoints;
    int32_t m_planeCount = 0;
    IMeshCore* m_core = nullptr;
    bool m_drawFlag = false;
    bool m_isolateCurrent = false;
    mutable std::mutex m_mutex;
    bool m_resetVisibility = false;
    bool m_isAttached = false;
    bool m_shareWhenLoaded = false;
    std::atomic<uint64_t> m_pendingCount{0}; // written by the save jobs too
    std::vector<std::string> m_awaitedNames;         // guarded by m_mutex
    std::map<std::string, PendingMeshBox> m_pendingBoxes; // guarded by m_mutex

    // The planes as given, until they are turned into mesh-set space.
    std::array<glm::vec4, kCutPlaneSlots> m_cutPlanes{};
    std::vector<FitRoiBoxCall> m_fitRoiBoxCalls;
    glm::vec3 m_lastHeadModel{0.0f};
    int m_renderCount = 0;
};
