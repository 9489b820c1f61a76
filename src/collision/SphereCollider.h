// Collision::SphereCollider: the triangles of a Collision::Model that touch a
// sphere, listed in a Collision::SphereCache the caller keeps. In all-contacts
// mode with temporal coherence a full query lists the triangles within an
// enlarged ("fat") sphere, radius x sqrt(fat coefficient), and a following
// query on the same model whose sphere stays inside it is answered from that
// list without a test. In first-contact mode with temporal coherence the
// previously touched triangle is tried first.
//
// Boundaries count as touching: a vertex exactly on the sphere touches. Used by
// one thread at a time, with one cache at a time; the model is only read.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "collision/VolumeCollider.h"

namespace Collision {

namespace detail {
template <class> struct VolumeTreeWalk;
}

struct Sphere {
    glm::vec3 center{0.0f};
    float radius = 0.0f;
};

class SphereCollider : public VolumeCollider {
public:
    SphereCollider() = default;

    // False when the query cannot run (no model, or a model without a mesh
    // description). `worldSphere` places the sphere, `worldModel` the model
    // (rigid, row-vector convention).
    bool Collide(SphereCache& cache, const Sphere& sphere, const Model* model,
                 const glm::mat4* worldSphere = nullptr, const glm::mat4* worldModel = nullptr);

private:
    template <class> friend struct detail::VolumeTreeWalk;

    // True when the query is already answered.
    bool InitQuery(SphereCache& cache, const Sphere& sphere, const glm::mat4* worldSphere,
                   const glm::mat4* worldModel);
    bool OverlapsBox(const glm::vec3& center, const glm::vec3& extents) const;
    bool ContainsBox(const glm::vec3& center, const glm::vec3& extents) const;
    bool TriangleTouches(uint32_t triangle) const;

    glm::vec3 m_center{0.0f};  // in the model's space
    float m_radius2 = 0.0f;    // fat in all-contacts mode with temporal coherence
};

// Squared distance from a point to a triangle (Eberly's region-based closest
// point, edges B - A and C - A); the largest float for a triangle of zero area
// whose closest point would be inside it.
float SquaredDistancePointTriangle(const glm::vec3& point, const glm::vec3& a, const glm::vec3& b,
                                   const glm::vec3& c);

} // namespace Collision
