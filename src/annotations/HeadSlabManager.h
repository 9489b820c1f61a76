// HeadSlabManager: the head slab of a project, a layer of the volume that
// stays in front of the viewer's eyes and moves with the head. Its state is
// two flags: the slab is on, and it takes the right hand's slab width
// ("slabWidthR") rather than the left hand's ("slabWidthL"). The cut plane
// tool's menu sets both together; the project's per-frame update applies
// the slab.
//
// The slab starts kNearDistance in front of the viewer and is the chosen
// width deep (world units); the two planes go to the project in its model
// space, so the project's placement decides how much data the slab holds.
//
// Ownership: the project holds it through a shared pointer.
//
// Thread safety: application thread only.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <utility>

class IHeadSlabProject;

namespace SB {
class VRWorldTransform;
}

class HeadSlabManager {
public:
    // World distance from the viewer to the slab's near plane.
    static constexpr float kNearDistance = 0.4f;

    // (on, use the right hand's width); off at creation.
    std::pair<bool, bool> GetState() const { return m_state; }
    void SetState(bool on, bool useRightWidth) { m_state = {on, useRightWidth}; }
    bool IsOn() const { return m_state.first; }

    // Once a frame, after the octree update: while the slab is on, the two
    // planes in front of the viewer of `world` go to `project` (shared with
    // the other users). Off, or without a world or a placement, the
    // project's slab is left as it is.
    void Update(SB::VRWorldTransform* world, IHeadSlabProject* project);

    // The planes for a viewer at `viewer` looking along the unit vector
    // `forward` (world space), a slab `width` deep, with `worldToModel` the
    // placement's world-to-model matrix and `inverseRotation` the inverse of
    // its placement without the voxel correction, and `axisScale` that
    // correction. Near plane first; each keeps the side toward the other.
    static std::pair<glm::vec4, glm::vec4> SlabPlanes(const glm::vec3& viewer, const glm::vec3& forward, float width,
                                                      const glm::mat4& worldToModel,
                                                      const glm::mat4& inverseRotation, const glm::vec3& axisScale);

private:
    std::pair<bool, bool> m_state{false, false};
};
