/*
 * Finds the triangles of a model that touch an axis-aligned box. Collide sets up the model, then
 * lets InitQuery try to answer from a single triangle or from what the cache kept of an earlier
 * query; only when that fails does it walk the volume tree. The box tests and TriangleTouches work
 * on the box InitQuery stored, so InitQuery must run before them. Triangles are decided by a
 * separating axis test.
 */
#include "collision/AABBCollider.h"

#include "collision/CollisionModels.h"
#include "collision/MeshInterface.h"
#include "collision/detail/VolumeTreeWalk.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>

namespace Collision {

namespace {

// The test proper, on vertices already taken relative to the box's centre.
bool RelativeTriangleBoxOverlap(const glm::vec3& f, const glm::vec3& a, const glm::vec3& b, const glm::vec3& c)
{
    // The box's own axes.
    for (int axis = 0; axis < 3; ++axis) {
        // The box is centred on the origin, so it spans -f to f on each axis. The comparisons are
        // strict, so a triangle that just touches a face still counts as overlapping.
        const float lo = std::min({a[axis], b[axis], c[axis]});
        const float hi = std::max({a[axis], b[axis], c[axis]});
        if (lo > f[axis] || hi < -f[axis])
            return false;
    }

    // The triangle's plane: the box corners nearest and farthest along the normal.
    const glm::vec3 normal = glm::cross(b - a, c - b);
    // With f = (1, 1, 1) and the triangle (4, 0, 0), (0, 4, 0), (0, 0, 4), the normal is (16, 16,
    // 16) and d is -64. The farthest corner gives 48 - 64 = -16, so the whole box lies behind the
    // plane, although the three box axes found no gap. A triangle without area has a zero normal,
    // passes both plane checks and is left to the other axes.
    const float d = -glm::dot(normal, a);
    glm::vec3 vmin, vmax;
    for (int axis = 0; axis < 3; ++axis) {
        if (normal[axis] > 0.0f) {
            vmin[axis] = -f[axis];
            vmax[axis] = f[axis];
        } else {
            vmin[axis] = f[axis];
            vmax[axis] = -f[axis];
        }
    }
    if (glm::dot(normal, vmin) + d > 0.0f)
        return false;
    // Written as a negation so that a NaN, which passes the check above, is rejected here.
    if (!(glm::dot(normal, vmax) + d >= 0.0f))
        return false;

    // Edge x box axis. For edge e the axis e x X is (0, e.z, -e.y), e x Y is
    // (-e.z, 0, e.x) and e x Z is (e.y, -e.x, 0).
    const glm::vec3 edges[3] = {b - a, c - b, a - c};
    const glm::vec3* verts[3] = {&a, &b, &c};
    for (const glm::vec3& e : edges) {
        // The box reaches as far along an axis as its extents weighted by the absolute components
        // of that axis, hence the absolute edge. An edge of zero length gives zero projections and
        // a zero radius, so it never separates.
        const glm::vec3 fe = glm::abs(e);
        for (int axis = 0; axis < 3; ++axis) {
            float radius;
            float p[3];
            for (int k = 0; k < 3; ++k) {
                const glm::vec3& v = *verts[k];
                if (axis == 0)
                    p[k] = e.z * v.y - e.y * v.z;
                else if (axis == 1)
                    p[k] = -e.z * v.x + e.x * v.z;
                else
                    p[k] = e.y * v.x - e.x * v.y;
            }
            if (axis == 0)
                radius = fe.z * f.y + fe.y * f.z;
            else if (axis == 1)
                radius = fe.z * f.x + fe.x * f.z;
            else
                radius = fe.y * f.x + fe.x * f.y;
            const float lo = std::min({p[0], p[1], p[2]});
            const float hi = std::max({p[0], p[1], p[2]});
            if (lo > radius || hi < -radius)
                return false;
        }
    }
    return true;
}

} // namespace

bool TriangleBoxOverlap(const glm::vec3& boxCenter, const glm::vec3& boxExtents, const glm::vec3& a,
                        const glm::vec3& b, const glm::vec3& c)
{
    return RelativeTriangleBoxOverlap(boxExtents, a - boxCenter, b - boxCenter, c - boxCenter);
}

bool AABBCollider::Collide(AABBCache& cache, const CollisionAABB& box, const Model* model)
{
    // This class's InitQuery dereferences the current model, so a refused model gets only the base
    // class's part. The return value tells whether the query ran, not whether anything was
    // touched.
    if (!Setup(model)) {
        VolumeCollider::InitQuery();
        return false;
    }
    if (InitQuery(cache, box))
        return true;
    // One triangle has no tree to reach it through, so even with triangle
    // tests skipped it is tested, as the sphere collider does.
    if (model->HasSingleNode()) {
        ++m_nbVolumeTriangleTests;
        if (TriangleTouches(0))
            AddTouched(0);
        return true;
    }
    detail::VolumeTreeWalk<AABBCollider>{*this}.Run();
    return true;
}

bool AABBCollider::InitQuery(AABBCache& cache, const CollisionAABB& box)
{
    VolumeCollider::InitQuery();
    m_box = box;
    m_touchedPrimitives = &cache.touchedPrimitives;

    if (m_currentModel->HasSingleNode() && !SkipPrimitiveTests()) {
        // The list now holds this triangle's answer, which no fat box of the
        // cache may be answered from.
        ResetForPlainQuery(cache);
        ++m_nbVolumeTriangleTests;
        if (TriangleTouches(0))
            AddTouched(0);
        return true;
    }

    if (TemporalCoherenceEnabled() && FirstContactEnabled()) {
        uint32_t previous;
        // The triangle that answered the previous query is tried first; if it still touches, one
        // contact is enough and the tree is not walked.
        if (TakeFirstTouched(cache, previous)) {
            ++m_nbVolumeTriangleTests;
            if (TriangleTouches(previous)) {
                KeepFirstTouched(previous);
                return true;
            }
        }
    } else if (TemporalCoherenceEnabled()) {
        const glm::vec3 fatMin = cache.fatBox.GetMin(), fatMax = cache.fatBox.GetMax();
        const glm::vec3 boxMin = box.GetMin(), boxMax = box.GetMax();
        // While the new box stays inside the fat box of the same model, the stored list is reused.
        // That list was gathered for the fat box, so it may hold triangles the smaller box does
        // not touch.
        if (cache.model == m_currentModel && fatMin.x <= boxMin.x && fatMin.y <= boxMin.y &&
            fatMin.z <= boxMin.z && boxMax.x <= fatMax.x && boxMax.y <= fatMax.y && boxMax.z <= fatMax.z) {
            if (cache.touchedPrimitives.GetNbEntries() != 0)
                m_flags |= Contact | TemporalHit;
            return true;
        }
        cache.model = m_currentModel;
        cache.touchedPrimitives.Reset();
        // The walk then gathers for the enlarged box. With extents of 1 and a coefficient of 1.1,
        // the centre may later move 0.1 along each axis before the list must be rebuilt.
        m_box.extents *= cache.fatCoeff;
        cache.fatBox = m_box;
    } else {
        ResetForPlainQuery(cache);
    }

    // These bounds come from the box asked for, not the enlarged one. With a coefficient of at
    // least 1, whatever they contain is also inside the enlarged box.
    m_min = box.center - box.extents;
    m_max = box.center + box.extents;
    return false;
}

bool AABBCollider::OverlapsBox(const glm::vec3& center, const glm::vec3& extents) const
{
    // Two boxes are apart once their centres differ on one axis by more than the sum of their
    // extents; equality counts as contact.
    for (int axis = 0; axis < 3; ++axis)
        if (std::fabs(m_box.center[axis] - center[axis]) > extents[axis] + m_box.extents[axis])
            return false;
    return true;
}

bool AABBCollider::ContainsBox(const glm::vec3& center, const glm::vec3& extents) const
{
    for (int axis = 0; axis < 3; ++axis)
        if (!(m_min[axis] <= center[axis] - extents[axis] && center[axis] + extents[axis] <= m_max[axis]))
            return false;
    return true;
}

bool AABBCollider::TriangleTouches(uint32_t triangle)
{
    VertexPointers vp;
    m_meshInterface->GetTriangle(vp, triangle);
    // Moves the vertices to the box's centre, as the overlap test expects. After a cache refill
    // m_box is the enlarged box, so the triangles match the fat box stored with them.
    for (int k = 0; k < 3; ++k)
        m_leafVerts[k] = vp.Vertex(k) - m_box.center;
    return RelativeTriangleBoxOverlap(m_box.extents, m_leafVerts[0], m_leafVerts[1], m_leafVerts[2]);
}

} // namespace Collision
