// The mesh set's per-frame update (viewer distances, shared transforms,
// review time, placeholder boxes, draw order) and its spatial queries (cut
// planes, picking, the region-of-interest fit, the bounding box).
#include "meshes/MeshSet.h"

#include "meshes/MeshCoreHost.h"
#include "meshes/SurfaceMesh.h"

#include "render/GeometryRenderer.h"

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>

#include <algorithm>
#include <limits>

namespace {

// The wire boxes that stand for meshes still on their way.
constexpr float kPlaceholderWidth = 0.002f;
constexpr float kSolidLine = -1.0f;
constexpr glm::ivec4 kPlaceholderColour(158, 43, 17, 255);

// Half the diagonal of a unit cube, rounded up: a box of half extent r turned
// any way stays inside the cube of half extent 1.733 r.
constexpr float kAnyTurnFactor = 1.733f;

bool IsOpaque(const SurfaceMesh& mesh)
{
    return mesh.GetOpacity() == 1.0f;
}

} // namespace

// --- Cut planes ----------------------------------------------------------------------

void MeshSet::SetCutPlane(const glm::vec4& plane, int index)
{
    if (index < 0 || index >= kCutPlaneSlots)
        return;
    const size_t slot = static_cast<size_t>(index);
    m_cutPlanes[slot] = plane;
    const glm::mat4 toSet = glm::inverse(GetSetTransform());
    const glm::vec3 normal(plane);
    m_planePoints[slot] = toSet * glm::vec4(-plane.w * normal, 1.0f);
    const glm::vec4 direction = toSet * glm::vec4(normal, 0.0f);
    const float length = glm::length(direction);
    m_planeDirections[slot] = length > 0.0f ? direction / length : direction;
}

// --- Region of interest, picking and bounds ---------------------------------------

void MeshSet::FitRoiBox(const glm::vec3& min, const glm::vec3& max, bool shown)
{
    // A hidden region of interest limits nothing: its box may still hold the
    // last one shown, which must not hide meshes the user cannot see a
    // reason for.
    const bool zero = min == glm::vec3(0.0f) && max == glm::vec3(0.0f);
    m_roiFit = RoiFit();
    if (shown && !zero) {
        const glm::mat4 toSet = glm::inverse(GetSetTransform());
        const glm::vec3 a(toSet * glm::vec4(min, 1.0f));
        const glm::vec3 b(toSet * glm::vec4(max, 1.0f));
        m_roiFit = {glm::min(a, b), glm::max(a, b), true};
    }
    for (const std::shared_ptr<SurfaceMesh>& mesh : m_meshes) {
        mesh->SetIsInRoi(true);
        if (m_roiFit.tested && mesh->MissesBox(m_roiFit.min, m_roiFit.max))
            mesh->SetIsInRoi(false);
    }
}

MeshSet::MeshPick MeshSet::PickMesh(const glm::vec3& origin, const glm::vec3& direction) const
{
    MeshPick pick;
    pick.distance = std::numeric_limits<float>::max();
    const glm::mat4 base = m_baseTransform;
    const glm::mat4 inverseBase = glm::inverse(base);
    const size_t planes = static_cast<size_t>(std::clamp(m_planeCount, 0, kCutPlaneSlots));
    for (const std::shared_ptr<SurfaceMesh>& mesh : m_meshes) {
        if (mesh->GetOpacity() == 0.0f || !mesh->GetIsInRoi())
            continue;
        if (m_isolateCurrent && !mesh->HasTagRecord(m_currentTag.get()))
            continue;
        const glm::mat4 toMesh = glm::inverse(GetMeshWorldTransform(mesh));
        const glm::vec3 o(toMesh * glm::vec4(origin, 1.0f));
        const glm::vec3 v(toMesh * glm::vec4(direction, 0.0f));
        const float t = mesh->RayCast(o, v);
        if (!(t < pick.distance))
            continue;
        // The hit in mesh-set space, where the planes are.
        const glm::vec3 q(inverseBase * mesh->GetTransform() * base * glm::vec4(o + t * v, 1.0f));
        bool cutAway = false;
        for (size_t i = 0; i < planes && !cutAway; ++i)
            cutAway = !(glm::dot(q - glm::vec3(m_planePoints[i]), glm::vec3(m_planeDirections[i])) >= 0.0f);
        if (!cutAway) {
            pick.distance = t;
            pick.mesh = mesh;
        }
    }
    return pick;
}

std::pair<glm::vec3, glm::vec3> MeshSet::GetBoundingBox() const
{
    glm::vec3 lo(0.0f);
    glm::vec3 hi(0.0f);
    for (const std::shared_ptr<SurfaceMesh>& mesh : m_meshes) {
        const glm::mat4 m = m_userTransform * mesh->GetTransform() * m_baseTransform;
        const glm::vec3 centre(m * glm::vec4(mesh->GetBoxCentre(), 1.0f));
        const glm::vec3 half = mesh->GetBoxHalfExtent();
        float longest = 0.0f;
        for (int axis = 0; axis < 3; ++axis)
            longest = std::max(longest, glm::length(glm::vec3(m[axis])) * half[axis]);
        const glm::vec3 r(kAnyTurnFactor * longest);
        lo = glm::min(lo, centre - r);
        hi = glm::max(hi, centre + r);
    }
    return {lo, hi};
}

// --- Per frame ---------------------------------------------------------------------

bool MeshSet::DrawOrderLess(const SurfaceMesh& a, const SurfaceMesh& b)
{
    const bool aOpaque = IsOpaque(a);
    const bool bOpaque = IsOpaque(b);
    if (aOpaque != bOpaque)
        return aOpaque;
    // Far to near within each group. Meshes of opacity 0 sort with the
    // other transparent ones: keeping them unordered among themselves only
    // would make the relation no strict weak order, and the sort undefined.
    if (aOpaque)
        return a.GetCenterDistanceSq() > b.GetCenterDistanceSq();
    return a.GetBoxDistanceSq() > b.GetBoxDistanceSq();
}

void MeshSet::Update(GeometryRenderer* renderer, const glm::vec3& viewer, float dt)
{
    m_lastHeadModel = viewer;

    // A caller that removed meshes may have left the count above the list.
    size_t pending = m_pendingCount.load();
    if (pending > m_meshes.size()) {
        pending = static_cast<size_t>(
            std::count_if(m_meshes.begin(), m_meshes.end(),
                          [](const std::shared_ptr<SurfaceMesh>& mesh) { return mesh->GetPending(); }));
        m_pendingCount = pending;
    }
    const size_t sortable = m_meshes.size() - pending;

    // While a session or a narration drives the meshes, each takes the
    // shared transform; a name the state does not hold stands for the
    // identity.
    const std::map<std::string, glm::mat4>* shared = m_core ? m_core->GetDrivingMeshTransforms() : nullptr;
    const glm::mat4 identity(1.0f);
    // One walk over the meshes measures them and takes their sort keys: the
    // walk waits on memory, one mesh object after another, so the next
    // meshes are fetched ahead. The keys are sorted, not the meshes, so that
    // the comparisons read one small array.
    constexpr size_t kAhead = 8;
    m_sortKeys.resize(sortable);
    bool sorted = true;
    for (size_t i = 0; i < m_meshes.size(); ++i) {
        if (i + kAhead < m_meshes.size()) {
            const char* ahead = reinterpret_cast<const char*>(m_meshes[i + kAhead].get());
            for (size_t line = 0; line < sizeof(SurfaceMesh); line += 64)
                __builtin_prefetch(ahead + line);
        }
        SurfaceMesh& mesh = *m_meshes[i];
        mesh.UpdateViewerDistances(viewer);
        if (shared) {
            const auto found = shared->find(mesh.GetName());
            const glm::mat4& target = found == shared->end() ? identity : found->second;
            if (mesh.GetTransform() != target)
                mesh.SetTransform(target);
        }
        if (i < sortable) {
            const bool opaque = IsOpaque(mesh);
            m_sortKeys[i] = {opaque ? 0u : 1u, opaque ? mesh.GetCenterDistanceSq() : mesh.GetBoxDistanceSq(),
                             static_cast<uint32_t>(i)};
            sorted = sorted && (i == 0 || !DrawKeyLess(m_sortKeys[i], m_sortKeys[i - 1]));
        }
    }

    if (m_isolateCurrent && m_currentTag)
        m_currentTag->reviewTime += dt;

    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (renderer && !m_pendingBoxes.empty()) {
            const glm::mat4 set = GetSetTransform();
            for (const std::string& name : m_awaitedNames) {
                const auto box = m_pendingBoxes.find(name);
                if (box == m_pendingBoxes.end())
                    continue;
                // No sync: the other users draw their own placeholders.
                renderer->DrawWireBox(nullptr, box->second.min, box->second.max, set, kSolidLine,
                                      kPlaceholderWidth, kPlaceholderColour);
            }
        }
    }

    // From one frame to the next the order seldom changes; an order that
    // still holds is left alone.
    if (!sorted)
        SortByKeys();
}

void MeshSet::SortByKeys()
{
    // The keys come in last frame's order, which a moving viewer disturbs
    // only here and there: an insertion sort finishes in a few moves per
    // mesh. A jump of the viewer that needs more moves than the budget
    // falls back to the general sort.
    const size_t budget = 8 * m_sortKeys.size();
    size_t moves = 0;
    for (size_t i = 1; i < m_sortKeys.size() && moves <= budget; ++i) {
        const DrawKey key = m_sortKeys[i];
        size_t j = i;
        for (; j > 0 && DrawKeyLess(key, m_sortKeys[j - 1]) && moves <= budget; --j, ++moves)
            m_sortKeys[j] = m_sortKeys[j - 1];
        m_sortKeys[j] = key;
    }
    if (moves > budget)
        std::sort(m_sortKeys.begin(), m_sortKeys.end(),
                  [](const DrawKey& a, const DrawKey& b) { return DrawKeyLess(a, b); });
    const size_t count = m_sortKeys.size();
    m_sortScratch.resize(count);
    for (size_t i = 0; i < count; ++i)
        m_sortScratch[i] = std::move(m_meshes[m_sortKeys[i].index]);
    std::move(m_sortScratch.begin(), m_sortScratch.end(), m_meshes.begin());
    m_sortScratch.clear();
}
