/*
 * Finds the triangles of a model that a sphere touches and leaves their indices in the caller's
 * cache. Collide brings the sphere into model space through InitQuery, which may answer at once
 * from a single triangle or from the previous query's results; otherwise the tree is walked. The
 * box and triangle tests share m_center and m_radius2, so InitQuery must set both first. With
 * temporal coherence and without first contact, m_radius2 is enlarged, and the list then describes
 * a fatter sphere that later queries can reuse.
 */
#include "collision/SphereCollider.h"

#include "collision/CollisionModels.h"
#include "collision/MeshInterface.h"
#include "collision/detail/VolumeTreeWalk.h"

#include <glm/geometric.hpp>
#include <glm/vec4.hpp>

#include <cfloat>
#include <cmath>
#include <initializer_list>

namespace Collision {

bool SphereCollider::Collide(SphereCache& cache, const Sphere& sphere, const Model* model,
                             const glm::mat4* worldSphere, const glm::mat4* worldModel)
{
    if (!Setup(model)) {
        VolumeCollider::InitQuery();
        return false;
    }
    // True means the cache or the lone triangle has already settled the query, so walking the tree
    // would only repeat work.
    if (InitQuery(cache, sphere, worldSphere, worldModel))
        return true;
    // Reached for a one-triangle model only when triangle tests are skipped;
    // there is no tree, so the triangle is tested all the same.
    if (model->HasSingleNode()) {
        for (uint32_t i = 0; i < m_meshInterface->GetNbTriangles(); ++i) {
            ++m_nbVolumeTriangleTests;
            if (TriangleTouches(i))
                AddTouched(i);
        }
        return true;
    }
    detail::VolumeTreeWalk<SphereCollider>{*this}.Run();
    return true;
}

bool SphereCollider::InitQuery(SphereCache& cache, const Sphere& sphere, const glm::mat4* worldSphere,
                               const glm::mat4* worldModel)
{
    VolumeCollider::InitQuery();
    // Distances are compared squared throughout. The radius is never transformed, so both matrices
    // must be free of scale.
    m_radius2 = sphere.radius * sphere.radius;
    m_center = sphere.center;
    if (worldSphere)
        m_center = glm::vec3(*worldSphere * glm::vec4(m_center, 1.0f));
    // The sphere goes into model space, so nodes and vertices are used as stored. With the model
    // moved by (10, 0, 0), a world center of (12, 0, 0) becomes (2, 0, 0).
    if (worldModel)
        m_center = glm::vec3(InvertRigidMatrix(*worldModel) * glm::vec4(m_center, 1.0f));
    m_touchedPrimitives = &cache.touchedPrimitives;

    if (m_currentModel->HasSingleNode() && !SkipPrimitiveTests()) {
        // The list now holds this triangle's answer for the exact radius,
        // which no fat sphere of the cache may be answered from.
        ResetForPlainQuery(cache);
        ++m_nbVolumeTriangleTests;
        if (TriangleTouches(0))
            AddTouched(0);
        return true;
    }

    if (TemporalCoherenceEnabled() && FirstContactEnabled()) {
        uint32_t previous;
        // The triangle found last time is tried first, against the exact radius. If it no longer
        // touches, control falls through to the full walk.
        if (TakeFirstTouched(cache, previous)) {
            ++m_nbVolumeTriangleTests;
            if (TriangleTouches(previous)) {
                KeepFirstTouched(previous);
                return true;
            }
        }
    } else if (TemporalCoherenceEnabled()) {
        // The old list still covers the new sphere when that lies strictly inside the fat one:
        // center shift plus radius below the fat radius. With radius 2 and fatSqRadius 4.84 the
        // margin is 0.2, so a shift of 0.1 passes (0.01 < 0.04). The sign check matters because
        // squaring would hide a negative margin.
        const float margin = std::sqrt(cache.fatSqRadius) - sphere.radius;
        const glm::vec3 offset = cache.center - m_center;
        if (cache.model == m_currentModel && margin > 0.0f && glm::dot(offset, offset) < margin * margin) {
            // An empty list is a valid cached answer too: the query succeeds, but no contact is
            // flagged.
            if (cache.touchedPrimitives.GetNbEntries() != 0)
                m_flags |= Contact | TemporalHit;
            return true;
        }
        cache.model = m_currentModel;
        cache.touchedPrimitives.Reset();
        // From here the box and triangle tests use the enlarged radius, so the list may include
        // triangles the exact sphere misses. Model, center and enlarged radius are stored together
        // because the reuse test needs all three to match the list.
        m_radius2 *= cache.fatCoeff;
        cache.center = m_center;
        cache.fatSqRadius = m_radius2;
    } else {
        ResetForPlainQuery(cache);
    }
    return false;
}

bool SphereCollider::OverlapsBox(const glm::vec3& center, const glm::vec3& extents) const
{
    // Sums the squared distance from the center to the box, one axis at a time; an axis where the
    // center lies within the box adds nothing. With offset 3 and extent 1 an axis adds 4, which
    // still overlaps at radius 2 since equality counts.
    float d = 0.0f;
    for (int axis = 0; axis < 3; ++axis) {
        const float offset = m_center[axis] - center[axis];
        float s = offset + extents[axis];
        if (s < 0.0f) {
            d += s * s;
            if (d > m_radius2)
                return false;
        } else {
            s = offset - extents[axis];
            if (s > 0.0f) {
                d += s * s;
                if (d > m_radius2)
                    return false;
            }
        }
    }
    return d <= m_radius2;
}

bool SphereCollider::ContainsBox(const glm::vec3& center, const glm::vec3& extents) const
{
    // A sphere is convex, so a box whose eight corners are inside lies inside entirely. The
    // comparison is strict: a corner exactly on the surface fails.
    for (int corner = 0; corner < 8; ++corner) {
        const glm::vec3 p(center.x + ((corner & 1) ? extents.x : -extents.x),
                          center.y + ((corner & 2) ? extents.y : -extents.y),
                          center.z + ((corner & 4) ? extents.z : -extents.z));
        const glm::vec3 d = p - m_center;
        if (!(glm::dot(d, d) < m_radius2))
            return false;
    }
    return true;
}

bool SphereCollider::TriangleTouches(uint32_t triangle) const
{
    VertexPointers vp;
    m_meshInterface->GetTriangle(vp, triangle);
    const glm::vec3 a = vp.Vertex(0), b = vp.Vertex(1), c = vp.Vertex(2);
    // Vertices are the cheap test, and they also catch a flattened triangle, for which the
    // distance function can return FLT_MAX.
    for (const glm::vec3& vertex : {a, b, c}) {
        const glm::vec3 d = vertex - m_center;
        if (glm::dot(d, d) <= m_radius2)
            return true;
    }
    return std::fabs(SquaredDistancePointTriangle(m_center, a, b, c)) < m_radius2;
}

float SquaredDistancePointTriangle(const glm::vec3& point, const glm::vec3& a, const glm::vec3& b,
                                   const glm::vec3& c)
{
    // Points of the triangle are a + s edge0 + t edge1, and the squared distance is a quadratic in
    // s and t built from these dot products. For point (1, 1, 2) and triangle (0, 0, 0), (4, 0,
    // 0), (0, 4, 0), s and t are 64 with det 256, giving 0.25 each and a squared distance of 4.
    const glm::vec3 diff = a - point;
    const glm::vec3 edge0 = b - a;
    const glm::vec3 edge1 = c - a;
    const float a00 = glm::dot(edge0, edge0);
    const float a01 = glm::dot(edge0, edge1);
    const float a11 = glm::dot(edge1, edge1);
    const float b0 = glm::dot(diff, edge0);
    const float b1 = glm::dot(diff, edge1);
    const float c0 = glm::dot(diff, diff);
    const float det = std::fabs(a00 * a11 - a01 * a01);
    // Both are still multiplied by det, which is not negative, so their signs and sum pick the
    // region without a division.
    float s = a01 * b1 - a11 * b0;
    float t = a01 * b0 - a00 * b1;
    float sqrDist;

    // The closest point on edge t = 0 (A to B) or s = 0 (A to C), clamped.
    auto onEdge0 = [&]() {
        // b0 at or above zero means the point projects at or before A; -b0 at or above a00 means
        // at or past B.
        if (b0 >= 0.0f)
            return c0;
        if (-b0 >= a00)
            return a00 + 2.0f * b0 + c0;
        return b0 * (-b0 / a00) + c0;
    };
    auto onEdge1 = [&]() {
        if (b1 >= 0.0f)
            return c0;
        if (-b1 >= a11)
            return a11 + 2.0f * b1 + c0;
        return b1 * (-b1 / a11) + c0;
    };
    auto interior = [&](float ss, float tt) {
        return ss * (a00 * ss + a01 * tt + 2.0f * b0) + tt * (a01 * ss + a11 * tt + 2.0f * b1) + c0;
    };

    if (s + t <= det) {
        if (s < 0.0f) {
            if (t < 0.0f) {  // region 4
                // Outside both edges at A: a negative b0 means the distance shrinks along AB, so
                // that edge holds the closest point. Otherwise it is on AC, possibly at A itself.
                sqrDist = b0 < 0.0f ? onEdge0() : onEdge1();
            } else {  // region 3
                sqrDist = onEdge1();
            }
        } else if (t < 0.0f) {  // region 5
            sqrDist = onEdge0();
        } else {  // region 0, inside
            // Parallel or zero-length edges leave no plane to project onto, and the division below
            // would fail.
            if (det == 0.0f)
                return FLT_MAX;
            const float inverse = 1.0f / det;
            s *= inverse;
            t *= inverse;
            sqrDist = interior(s, t);
        }
    } else {
        if (s < 0.0f) {  // region 2
            // Past corner C the closest point is on BC or AC. tmp1 above tmp0 means the distance
            // falls when moving from C towards B.
            const float tmp0 = a01 + b0;
            const float tmp1 = a11 + b1;
            if (tmp1 > tmp0) {
                const float numer = tmp1 - tmp0;
                const float denom = a00 - 2.0f * a01 + a11;
                // numer is positive here, so a zero denom also takes this branch and never reaches
                // the division.
                if (numer >= denom) {
                    sqrDist = a00 + 2.0f * b0 + c0;
                } else {
                    s = numer / denom;
                    sqrDist = interior(s, 1.0f - s);
                }
            } else if (tmp1 <= 0.0f) {
                sqrDist = a11 + 2.0f * b1 + c0;
            } else if (b1 >= 0.0f) {
                sqrDist = c0;
            } else {
                sqrDist = b1 * (-b1 / a11) + c0;
            }
        } else if (t < 0.0f) {  // region 6
            // Mirror of region 2 at corner B, with t now running from B towards C.
            const float tmp0 = a01 + b1;
            const float tmp1 = a00 + b0;
            if (tmp1 > tmp0) {
                const float numer = tmp1 - tmp0;
                const float denom = a00 - 2.0f * a01 + a11;
                if (numer >= denom) {
                    sqrDist = a11 + 2.0f * b1 + c0;
                } else {
                    t = numer / denom;
                    sqrDist = interior(1.0f - t, t);
                }
            } else if (tmp1 <= 0.0f) {
                sqrDist = a00 + 2.0f * b0 + c0;
            } else if (b0 >= 0.0f) {
                sqrDist = c0;
            } else {
                sqrDist = b0 * (-b0 / a00) + c0;
            }
        } else {  // region 1
            // Beyond BC: s is the fraction of the way from C to B, clamped to C at zero or less
            // and to B at one or more.
            const float numer = a11 + b1 - a01 - b0;
            if (numer <= 0.0f) {
                sqrDist = a11 + 2.0f * b1 + c0;
            } else {
                const float denom = a00 - 2.0f * a01 + a11;
                if (numer >= denom) {
                    sqrDist = a00 + 2.0f * b0 + c0;
                } else {
                    s = numer / denom;
                    sqrDist = interior(s, 1.0f - s);
                }
            }
        }
    }
    // Rounding can leave a tiny negative value for a point on the triangle.
    return std::fabs(sqrDist);
}

} // namespace Collision
