// Collision::AABBCollider: the triangles of a Collision::Model that touch an
// axis-aligned box given in the model's space, listed in a
// Collision::AABBCache the caller keeps. In all-contacts mode with temporal
// coherence a full query lists the triangles touching the box with its extents
// enlarged by the fat coefficient, and a following query on the same model
// whose box stays inside that fat box is answered from the list without a
// test. In first-contact mode with temporal coherence the previously touched
// triangle is tried first.
//
// Boundaries count as touching. Used by one thread at a time, with one cache
// at a time; the model is only read.
#pragma once

#include <glm/vec3.hpp>

#include "collision/CollisionAABB.h"
#include "collision/VolumeCollider.h"

namespace Collision {

namespace detail {
template <class> struct VolumeTreeWalk;
}

class AABBCollider : public VolumeCollider {
public:
    AABBCollider() = default;

    // False when the query cannot run (no model, or a model without a mesh description).
    bool Collide(AABBCache& cache, const CollisionAABB& box, const Model* model);

private:
    template <class> friend struct detail::VolumeTreeWalk;

    // True when the query is already answered.
    bool InitQuery(AABBCache& cache, const CollisionAABB& box);
    bool OverlapsBox(const glm::vec3& center, const glm::vec3& extents) const;
    bool ContainsBox(const glm::vec3& center, const glm::vec3& extents) const;
    bool TriangleTouches(uint32_t triangle);

    CollisionAABB m_box;        // the query box, fat in all-contacts mode with temporal coherence
    glm::vec3 m_min{0.0f};      // of the box passed in, never enlarged
    glm::vec3 m_max{0.0f};
    glm::vec3 m_leafVerts[3];   // the tested triangle, relative to the query box's centre
};

// The separating-axis test of a triangle against a box (Akenine-Moller):
// the box's three axes, the triangle's plane, then the nine edge x axis
// directions. Inclusive: a triangle that just meets the box touches it.
bool TriangleBoxOverlap(const glm::vec3& boxCenter, const glm::vec3& boxExtents, const glm::vec3& a,
                        const glm::vec3& b, const glm::vec3& c);

} // namespace Collision
