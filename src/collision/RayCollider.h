// Collision::RayCollider: which triangles of a Collision::Model a ray (or a
// segment, when a maximum distance is set) meets. It walks the model's tree
// with a ray-box test, tests the triangles of the leaves it reaches and
// reports every hit through a callback, in walk order; it can stop at the
// first hit, skip back faces, retry the face hit by the previous query (a face
// cache the caller keeps) and work in a model placed by a rigid world matrix.
//
// Without first contact every triangle met is reported and nothing picks the
// nearest: a caller that wants it keeps the smallest distance in its callback.
// With first contact the walk stops after the first hit, which need not be
// the nearest.
//
// The default triangle test counts a ray through a shared edge or vertex
// against every triangle there. Inside tests that count crossings switch on
// the watertight rule (SetWatertight), which counts such a ray once where it
// crosses the surface and an even number of times where it only grazes it.
//
// A collider is used by one thread at a time; it keeps its settings between
// queries and rebuilds everything else per query. A query allocates nothing.
#pragma once

#include <cfloat>
#include <cstdint>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "collision/Collider.h"

namespace Collision {

// The direction need not have unit length: distances are ray parameters.
struct Ray {
    glm::vec3 origin{0.0f};
    glm::vec3 direction{0.0f};
};

// One hit: the point is origin + distance x direction, and with the triangle's
// vertices A, B, C in mesh order, (1 - u - v) A + u B + v C.
struct CollisionFace {
    uint32_t faceIndex = 0;
    float distance = 0.0f;
    float u = 0.0f;
    float v = 0.0f;
};

using HitCallback = void (*)(const CollisionFace& hit, void* userData);

// The caller's face cache between queries holds this when empty.
constexpr uint32_t EmptyFaceCache = 0xFFFFFFFFu;

class RayCollider : public Collider {
public:
    RayCollider() = default;

    // "Higher distance bound must be positive!", "Temporal coherence only works
    // with First contact mode!", "SkipPrimitiveTests not possible for
    // RayCollider ! (not implemented)", checked in that order; null when fine.
    const char* ValidateSettings() override;

    // False when the query cannot run: no model, a model without a mesh
    // description, or a maximum distance that is negative or not a number.
    // `world` places the model (rigid, row-vector convention); `faceCache`
    // (EmptyFaceCache when empty) receives the face that made contact.
    bool Collide(const Ray& worldRay, const Model* model, const glm::mat4* world = nullptr,
                 uint32_t* faceCache = nullptr);

    // Back faces (normal (B - A) x (C - A) along the ray) are skipped.
    void SetCulling(bool on) { m_culling = on; }
    // FLT_MAX: an unbounded ray; anything else makes the query a segment of
    // that length (in ray parameters) and keeps only hits nearer than it.
    void SetMaxDistance(float distance = FLT_MAX) { m_maxDistance = distance; }
    void SetHitCallback(HitCallback callback) { m_hitCallback = callback; }
    void SetUserData(void* userData) { m_userData = userData; }
    // The crossing-count rule above; it sees front and back faces alike, so
    // culling does not apply to it.
    void SetWatertight(bool on) { m_watertight = on; }

    bool GetCulling() const { return m_culling; }
    float GetMaxDistance() const { return m_maxDistance; }
    bool GetWatertight() const { return m_watertight; }

    // Counters of the last query.
    uint32_t GetNbRayBoxTests() const { return m_nbRayBoxTests; }
    uint32_t GetNbRayTriangleTests() const { return m_nbRayTriangleTests; }
    // Triangles hit by the last query.
    uint32_t GetNbIntersections() const { return m_nbIntersections; }

private:
    struct Walker;
    friend struct Walker;

    // True when the query is already answered (one triangle, or the cached face hit again).
    bool InitQuery(const Ray& worldRay, const glm::mat4* world, const uint32_t* faceCache);
    bool SegmentForm() const;
    // The triangle test chosen by the settings; fills m_currentFace on a hit.
    bool TestTriangle(uint32_t triangle);
    bool MollerTrumbore(const glm::vec3& a, const glm::vec3& b, const glm::vec3& c);
    bool Watertight(const glm::vec3& a, const glm::vec3& b, const glm::vec3& c);
    // Reports the current face as a hit.
    void RecordHit(uint32_t triangle);
    // Tests one triangle and keeps it only when nearer than the maximum distance.
    bool TestWithSegmentRule(uint32_t triangle);

    glm::vec3 m_origin{0.0f};
    glm::vec3 m_direction{0.0f};
    glm::vec3 m_absDirection{0.0f};   // |direction|, or |half segment| for segments
    glm::vec3 m_halfSegment{0.0f};
    glm::vec3 m_segmentCenter{0.0f};
    CollisionFace m_currentFace;
    HitCallback m_hitCallback = nullptr;
    void* m_userData = nullptr;
    uint32_t m_nbRayBoxTests = 0;
    uint32_t m_nbRayTriangleTests = 0;
    uint32_t m_nbIntersections = 0;
    glm::vec3 m_centerCoeff{0.0f};
    glm::vec3 m_extentsCoeff{0.0f};
    float m_maxDistance = FLT_MAX;
    bool m_culling = true;
    bool m_watertight = false;

    // Watertight rule, per query: the axis the ray runs most along (kz) and
    // the shear that maps the ray onto it, plus a box padding that keeps
    // rounding in the box test from dropping a hit on a box's boundary.
    int m_kx = 0, m_ky = 1, m_kz = 2;
    glm::vec3 m_shear{0.0f};
    float m_boxPadding = 0.0f;
};

} // namespace Collision
