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
    // An announced mesh whose stored record cannot be read: it is no longer
    // awaited (as AddMeshByName), and is kept with the reason so that a
    // caller drawing the set can say which mesh is missing and why.
    void MarkMeshUnreadable(const std::string& name, const std::string& reason);
    // (name, reason) of every mesh marked unreadable, in marking order.
    std::vector<std::pair<std::string, std::string>> GetUnreadableMeshes() const;
    // Removes the first mesh of that name; the unsaved count is the caller's.
    void RemoveMesh(const std::string& name);
    // Drops the unsaved meshes off the back, marking the main project's
    // manager busy meanwhile, and forgets the new meshes' colours. A mesh
    // that a running save of this set has already taken stays (it is being
    // stored); the flags are taken under the set's manager's lock.
    void RemovePendingMeshes();
    void DecrementPendingCount();
    uint64_t GetPendingCount() const { return m_pendingCount; }
    // The end of a save: every new mesh is stored. From the mesh manager's
    // pool workers too.
    void ResetPendingCount() { m_pendingCount = 0; }
    // A copy of the awaited names, taken under the lock; empty once every
    // announced mesh has arrived.
    std::vector<std::string> GetMeshes() const;
    // Whether any announced mesh is still awaited: GetMeshes().empty()
    // negated, without the copy (for callers that poll every frame).
    bool IsAwaitingMeshes() const;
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
    // Plane `index` (0 to 9; others are ignored) as the project gives it, a
    // unit normal n = (a, b, c) and an offset d in project space (the point
    // -d n lies on it), turned into mesh-set space with the present U x B:
    // a point and a unit direction; a point q is kept when
    // (q - point) . direction >= 0. Changing U or B later leaves the stored
    // planes as they are until the plane is given again.
    void SetCutPlane(const glm::vec4& plane, int index);
    // The active slots (0 to count - 1) the mesh program and picking cut with.
    void SetCutPlaneCount(int count) { m_planeCount = count; }
    void SetPlaneCount(int count) { SetCutPlaneCount(count); }
    int GetCutPlaneCount() const { return m_planeCount; }
    // The planes as last given, per slot.
    const std::array<glm::vec4, kCutPlaneSlots>& GetCutPlanes() const { return m_cutPlanes; }
    // The planes in mesh-set space, per slot.
    const std::vector<glm::vec4>& GetPlanePoints() const { return m_planePoints; }
    const std::vector<glm::vec4>& GetPlaneDirections() const { return m_planeDirections; }

    // --- Queries ---
    // The region-of-interest box (project space) as the ROI manager has it:
    // while it is shown and not all zero, every mesh whose triangles all
    // miss the box (taken into mesh-set space; the mesh's own transform is
    // not applied) is marked outside it; otherwise, hidden or all zero,
    // every mesh is marked inside.
    void FitRoiBox(const glm::vec3& min, const glm::vec3& max, bool shown);
    // The box the last FitRoiBox tested against, in mesh-set space; `tested`
    // is false when it marked every mesh inside.
    struct RoiFit {
        glm::vec3 min{0.0f};
        glm::vec3 max{0.0f};
        bool tested = false;
    };
    RoiFit GetRoiFit() const { return m_roiFit; }

    // The nearest hit of a world-space ray on a visible mesh: opacity above
    // 0, inside the region of interest, of the current tag while isolating,
    // and not on the cut-away side of an active plane. `distance` is the
    // ray parameter of the hit (origin + distance x direction); the largest
    // float and no mesh on a miss. Of equal distances the earlier mesh in
    // the draw order wins.
    struct MeshPick {
        float distance = 0.0f;
        std::shared_ptr<SurfaceMesh> mesh;
    };
    MeshPick PickMesh(const glm::vec3& origin, const glm::vec3& direction) const;

    // A box in project space (without the placement) that holds every mesh,
    // grown from the point (0, 0, 0) by a cube around each mesh's box that
    // survives any rotation of it.
    std::pair<glm::vec3, glm::vec3> GetBoundingBox() const;

    // --- Per frame ---
    // Once per frame before the draw passes. `viewer`: the viewer in the
    // project's model space; every mesh's viewer distances follow it. While
    // the world state drives the meshes, each mesh takes its shared
    // transform (the identity when the state names none). Counts the review
    // time of the current tag while isolating, draws the boxes of the
    // awaited meshes into `renderer` (not shared with other users), and
    // sorts the present meshes into draw order (DrawOrderLess), the unsaved
    // new meshes at the back left where they are.
    void Update(GeometryRenderer* renderer, const glm::vec3& viewer, float dt);
    glm::vec3 GetLastHeadModel() const { return m_lastHeadModel; }
    // Draw order: opaque meshes (opacity exactly 1) far to near by their
    // centres, then every other mesh far to near by their boxes. A strict
    // weak order, so that sorting by it is defined.
    static bool DrawOrderLess(const SurfaceMesh& a, const SurfaceMesh& b);

    // The main pass for one eye: every visible mesh with the Mesh program,
    // lit, coloured, cut by the active planes; opaque meshes written to
    // depth, the others blended after them. Leaves blending off, depth
    // writes on and face culling as "renderMeshBackFaces" asks. Consumes a
    // ResetMeshVisibility. Nothing without the program.
    void Render(const SB::Camera* camera);
    // The main passes drawn so far.
    int GetRenderCount() const { return m_renderCount; }
    // The highlight pass: every highlighted mesh painted over everything in
    // the highlight colour, then (when its manager opacity is above 0) its
    // pixels set to the far-plane depth. Leaves the depth function as it
    // found it, blending off, face culling on, depth writes on and the depth
    // range (0, 1). Nothing without the program.
    void DrawHighlights(const SB::Camera* camera);
    // A mesh's colour in isolation: a palette entry chosen by the 64-bit
    // FNV-1a hash of its name (the low 32 bits as a signed index), 0 to 1.
    static glm::vec3 LabelColour(const std::string& name);
    // The last world-view-projection matrix either pass used.
    glm::mat4 GetLastWvp() const { return m_lastWvp; }

private:
    // A mesh's place in the draw order: group 0 opaque, 1 the others, each
    // far to near; `index` into m_meshes.
    struct DrawKey {
        uint32_t group;
        float distance;
        uint32_t index;
    };
    static bool DrawKeyLess(const DrawKey& a, const DrawKey& b)
    {
        return a.group != b.group ? a.group < b.group : a.distance > b.distance;
    }
    // Puts the first m_sortKeys.size() meshes in the order of their keys.
    void SortByKeys();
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
    std::vector<std::pair<std::string, std::string>> m_unreadable; // guarded by m_mutex
    std::map<std::string, PendingMeshBox> m_pendingBoxes; // guarded by m_mutex

    std::array<glm::vec4, kCutPlaneSlots> m_cutPlanes{};
    RoiFit m_roiFit;
    // Reused by every update's sort.
    std::vector<DrawKey> m_sortKeys;
    std::vector<std::shared_ptr<SurfaceMesh>> m_sortScratch;
    glm::vec3 m_lastHeadModel{0.0f};
    int m_renderCount = 0;
};
