// MeshSet: the surface meshes shown with a volume project. This is the least
// the projects need until the mesh scene is built: the names of its meshes in
// their order, its transforms and cut planes, and the tag under review; it is
// to be replaced, not wrapped, when it is.
//
// Ownership: the volume project holds it through a shared pointer.
//
// Thread safety: application thread only.
#pragma once

#include "meshes/MeshTag.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class GeometryRenderer;

namespace SB {
class Camera;
}

class IProjectCore;

class MeshSet {
public:
    // --- Opening ---
    MeshSet() = default;
    // The set of a volume project; `isAttached` for the attached project's.
    MeshSet(IProjectCore* core, bool isAttached) : m_core(core), m_isAttached(isAttached) {}
    IProjectCore* GetCore() const { return m_core; }
    bool GetIsAttached() const { return m_isAttached; }
    // Places the meshes' model space in the project's data space.
    void SetBaseTransform(const glm::mat4& transform) { m_baseTransform = transform; }
    glm::mat4 GetBaseTransform() const { return m_baseTransform; }

    // The names of the meshes in the set's order.
    std::vector<std::string> CopyMeshOrder() const { return m_meshNames; }
    void SetMeshOrder(std::vector<std::string> names) { m_meshNames = std::move(names); }

    // --- Cut planes and transforms (what the volume project keeps in step) ---
    static constexpr int kCutPlaneSlots = 10;
    // Stores plane `index` (0 to 9; others are ignored). The mesh scene will
    // turn it into mesh space.
    void SetCutPlane(const glm::vec4& plane, int index)
    {
        if (index >= 0 && index < kCutPlaneSlots)
            m_cutPlanes[static_cast<size_t>(index)] = plane;
    }
    // The plane count the mesh shaders get as "u_planeCount".
    void SetCutPlaneCount(int count) { m_cutPlaneCount = count; }
    // The plane count the set clips with (0: none, 2 for a slab).
    void SetPlaneCount(int count) { m_cutPlaneCount = count; }
    int GetCutPlaneCount() const { return m_cutPlaneCount; }
    const std::array<glm::vec4, kCutPlaneSlots>& GetCutPlanes() const { return m_cutPlanes; }
    // The set's user transform.
    glm::mat4 GetTransform() const { return m_transform; }
    void SetTransform(const glm::mat4& transform) { m_transform = transform; }
    // A mesh's own transform (identity until set).
    void SetMeshTransform(const std::string& name, const glm::mat4& transform) { m_meshTransforms[name] = transform; }
    // Hands every mesh's own transform, in the set's order, to `publish`
    // (the session client's mesh-transform update).
    void ShareMeshTransforms(const std::function<void(const std::string&, const glm::mat4&)>& publish) const
    {
        for (const std::string& name : m_meshNames) {
            const auto it = m_meshTransforms.find(name);
            publish(name, it == m_meshTransforms.end() ? glm::mat4(1.0f) : it->second);
        }
    }

    // --- Mesh review ---
    // The tag under review (empty when none).
    std::shared_ptr<MeshTag> GetCurrentMesh() const { return m_currentMesh; }
    void SetCurrentMesh(std::shared_ptr<MeshTag> tag) { m_currentMesh = std::move(tag); }
    // Set while the view, and picking, are restricted to the current tag's
    // meshes: the review is under way.
    bool GetIsolateCurrent() const { return m_isolateCurrent; }
    void SetIsolateCurrent(bool isolate) { m_isolateCurrent = isolate; }

    // --- Per-frame update and drawing (stand-in: the draws are counted) ---
    // `headModel`: the user's head in the project's model space.
    void Update(GeometryRenderer* front, const glm::vec3& headModel, float dt)
    {
        (void)front, (void)dt;
        m_lastHeadModel = headModel;
    }
    void Render(const SB::Camera* camera)
    {
        (void)camera;
        ++m_renderCount;
    }
    int GetRenderCount() const { return m_renderCount; }
    glm::vec3 GetLastHeadModel() const { return m_lastHeadModel; }

    // Fits the mesh set to the region-of-interest box (mesh-set space); the body arrives with mask meshing.
    void FitRoiBox(const glm::vec3& min, const glm::vec3& max, bool shown) { m_fitRoiBoxCalls.push_back({min, max, shown}); }
    struct FitRoiBoxCall { glm::vec3 min; glm::vec3 max; bool shown; };
    const std::vector<FitRoiBoxCall>& GetFitRoiBoxCalls() const { return m_fitRoiBoxCalls; }

private:
    std::vector<FitRoiBoxCall> m_fitRoiBoxCalls;
    IProjectCore* m_core = nullptr; // --- Opening ---
    bool m_isAttached = false;
    glm::mat4 m_baseTransform{1.0f};
    int m_renderCount = 0;
    glm::vec3 m_lastHeadModel{0.0f};
    std::vector<std::string> m_meshNames;
    std::array<glm::vec4, kCutPlaneSlots> m_cutPlanes{};
    int m_cutPlaneCount = 0;
    glm::mat4 m_transform{1.0f};
    std::map<std::string, glm::mat4> m_meshTransforms;
    std::shared_ptr<MeshTag> m_currentMesh; // --- Mesh review ---
    bool m_isolateCurrent = false;
};
