#include "collision/RayCollider.h"

#include "collision/AABBOptimizedTree.h"
#include "collision/CollisionModels.h"
#include "collision/MeshInterface.h"
#include "collision/detail/NodeBox.h"

#include <glm/vec4.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Collision {

namespace {

inline uint32_t FloatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Negative or -0: the triangle test's bounds are inclusive of +0 only.
inline bool SignBit(float value) { return (FloatBits(value) >> 31) != 0; }

inline float MaxAbs(const glm::vec3& v) { return std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}); }

} // namespace

// The tree walks, one per tree kind, form (ray or segment) and triangle rule,
// so that none of these choices costs a branch per node.
struct RayCollider::Walker {
    RayCollider& rc;

    template <bool Segment, bool Tight> bool Overlap(glm::vec3 center, glm::vec3 extents)
    {
        ++rc.m_nbRayBoxTests;
        if (Tight)
            extents += glm::vec3(rc.m_boxPadding);
        const glm::vec3& ad = rc.m_absDirection;
        glm::vec3 d;
        glm::vec3 dir;
        // The six separating tests are evaluated together and joined with
        // bitwise ors: one hard-to-predict branch per node instead of six.
        bool separated;
        if (Segment) {
            d = rc.m_segmentCenter - center;
            dir = rc.m_halfSegment;
            separated = (std::fabs(d.x) > extents.x + ad.x) | (std::fabs(d.y) > extents.y + ad.y) |
                        (std::fabs(d.z) > extents.z + ad.z);
        } else {
            d = rc.m_origin - center;
            dir = rc.m_direction;
            // Outside the slab on that side and heading away from it.
            separated = ((std::fabs(d.x) > extents.x) & (d.x * dir.x >= 0.0f)) |
                        ((std::fabs(d.y) > extents.y) & (d.y * dir.y >= 0.0f)) |
                        ((std::fabs(d.z) > extents.z) & (d.z * dir.z >= 0.0f));
        }
        separated |= std::fabs(dir.y * d.z - dir.z * d.y) > extents.y * ad.z + extents.z * ad.y;
        separated |= std::fabs(dir.z * d.x - dir.x * d.z) > extents.x * ad.z + extents.z * ad.x;
        separated |= std::fabs(dir.x * d.y - dir.y * d.x) > extents.x * ad.y + extents.y * ad.x;
        return !separated;
    }

    template <bool Segment, bool Tight> void Triangle(uint32_t triangle)
    {
        VertexPointers vp;
        rc.m_meshInterface->GetTriangle(vp, triangle);
        const bool hit = Tight ? rc.Watertight(vp.Vertex(0), vp.Vertex(1), vp.Vertex(2))
                               : rc.MollerTrumbore(vp.Vertex(0), vp.Vertex(1), vp.Vertex(2));
        if (!hit)
            return;
        if (Segment && FloatBits(rc.m_currentFace.distance) >= FloatBits(rc.m_maxDistance))
            return;
        rc.RecordHit(triangle);
    }

    // A large tree does not fit the caches and the walk is bound by memory
    // latency: fetching both children while the node is being worked on
    // hides much of it. A triangle tag prefetches the triangle's indices.
    void PrefetchChild(uintptr_t word) const
    {
        if (IsTriangleTag(word)) {
            const MeshInterface& mesh = *rc.m_meshInterface;
            __builtin_prefetch(reinterpret_cast<const char*>(mesh.GetTriangles()) +
                               uint32_t(TagToTriangle(word) * mesh.GetTriangleStride()));
        } else {
            __builtin_prefetch(reinterpret_cast<const void*>(word));
        }
    }

    template <bool Segment, bool Tight, class Node> bool NodeOverlap(const Node* node)
    {
        glm::vec3 center, extents;
        detail::NodeBoxOf(*node, rc.m_centerCoeff, rc.m_extentsCoeff, center, extents);
        return Overlap<Segment, Tight>(center, extents);
    }

    // Leaf kinds: the negative child is the node after the positive one.
    template <bool Segment, bool Tight, class Node> void WalkLeafTree(const Node* node)
    {
        for (;;) {
            if (!NodeOverlap<Segment, Tight>(node))
                return;
            if (node->IsLeaf()) {
                Triangle<Segment, Tight>(node->GetPrimitive());
                return;
            }
            WalkLeafTree<Segment, Tight>(node->GetPos());
            if (rc.ContactFound())
                return;
            node = node->GetNeg();
        }
    }

    template <bool Segment, bool Tight, class Node> void WalkNoLeafTree(const Node* node)
    {
        for (;;) {
            if (!NodeOverlap<Segment, Tight>(node))
                return;
            PrefetchChild(node->posData);
            PrefetchChild(node->negData);
            if (node->HasPosLeaf())
                Triangle<Segment, Tight>(node->GetPosPrimitive());
            else
                WalkNoLeafTree<Segment, Tight>(node->GetPos());
            if (rc.ContactFound())
                return;
            if (node->HasNegLeaf()) {
                Triangle<Segment, Tight>(node->GetNegPrimitive());
                return;
            }
            node = node->GetNeg();
        }
    }

    // Rounding in the box test may reject a box whose boundary the ray only
    // touches, and the watertight rule counts such touches; a padding far
    // above the test's rounding error (relative to the coordinates' size)
    // keeps every such box.
    template <class Node> void SetPadding(const Node* root)
    {
        if (!rc.m_watertight)
            return;
        glm::vec3 center, extents;
        detail::NodeBoxOf(*root, rc.m_centerCoeff, rc.m_extentsCoeff, center, extents);
        const float scale = MaxAbs(center) + MaxAbs(extents) + MaxAbs(rc.m_origin) + MaxAbs(rc.m_segmentCenter) +
                            MaxAbs(rc.m_halfSegment);
        rc.m_boxPadding = scale * (1.0f / 65536.0f);
    }

    template <bool Segment, bool Tight> void WalkModel()
    {
        const Model& model = *rc.m_currentModel;
        const AABBOptimizedTree* tree = model.GetTree();
        if (!model.HasLeafNodes()) {
            if (model.IsQuantized()) {
                auto* kind = static_cast<const AABBQuantizedNoLeafTree*>(tree);
                rc.m_centerCoeff = kind->GetCenterCoeff();
                rc.m_extentsCoeff = kind->GetExtentsCoeff();
                SetPadding(kind->GetNodes());
                WalkNoLeafTree<Segment, Tight>(kind->GetNodes());
            } else {
                auto* kind = static_cast<const AABBNoLeafTree*>(tree);
                SetPadding(kind->GetNodes());
                WalkNoLeafTree<Segment, Tight>(kind->GetNodes());
            }
        } else {
            if (model.IsQuantized()) {
                auto* kind = static_cast<const AABBQuantizedTree*>(tree);
                rc.m_centerCoeff = kind->GetCenterCoeff();
                rc.m_extentsCoeff = kind->GetExtentsCoeff();
                SetPadding(kind->GetNodes());
                WalkLeafTree<Segment, Tight>(kind->GetNodes());
            } else {
                auto* kind = static_cast<const AABBCollisionTree*>(tree);
                SetPadding(kind->GetNodes());
                WalkLeafTree<Segment, Tight>(kind->GetNodes());
            }
        }
    }

    void Run()
    {
        const bool segment = rc.SegmentForm();
        if (rc.m_watertight)
            segment ? WalkModel<true, true>() : WalkModel<false, true>();
        else
            segment ? WalkModel<true, false>() : WalkModel<false, false>();
    }
};

const char* RayCollider::ValidateSettings()
{
    if (m_maxDistance < 0.0f)
        return "Higher distance bound must be positive!";
    if (TemporalCoherenceEnabled() && !FirstContactEnabled())
        return "Temporal coherence only works with First contact mode!";
    if (SkipPrimitiveTests())
        return "SkipPrimitiveTests not possible for RayCollider ! (not implemented)";
    return nullptr;
}

bool RayCollider::SegmentForm() const { return FloatBits(m_maxDistance) != FloatBits(FLT_MAX); }

bool RayCollider::Collide(const Ray& worldRay, const Model* model, const glm::mat4* world, uint32_t* faceCache)
{
    // A negative (or NaN) bound would turn the segment around and let every
    // distance through the bit-pattern comparison.
    if (!Setup(model) || !(m_maxDistance >= 0.0f)) {
        Collider::InitQuery();
        m_nbRayBoxTests = m_nbRayTriangleTests = m_nbIntersections = 0;
        return false;
    }
    if (InitQuery(worldRay, world, faceCache))
        return true;
    Walker{*this}.Run();
    if (faceCache && GetContactStatus())
        *faceCache = m_currentFace.faceIndex;
    return true;
}

bool RayCollider::InitQuery(const Ray& worldRay, const glm::mat4* world, const uint32_t* faceCache)
{
    Collider::InitQuery();
    m_nbRayBoxTests = m_nbRayTriangleTests = m_nbIntersections = 0;
    m_boxPadding = 0.0f;
    m_halfSegment = glm::vec3(0.0f);
    m_segmentCenter = glm::vec3(0.0f);

    if (world) {
        const glm::mat4& m = *world;
        const glm::vec3& d = worldRay.direction;
        for (int i = 0; i < 3; ++i)
            m_direction[i] = m[i][0] * d.x + m[i][1] * d.y + m[i][2] * d.z;
        m_origin = glm::vec3(InvertRigidMatrix(m) * glm::vec4(worldRay.origin, 1.0f));
    } else {
        m_origin = worldRay.origin;
        m_direction = worldRay.direction;
    }

    if (m_watertight) {
        const glm::vec3 a = glm::abs(m_direction);
        m_kz = a.x >= a.y ? (a.x >= a.z ? 0 : 2) : (a.y >= a.z ? 1 : 2);
        m_kx = (m_kz + 1) % 3;
        m_ky = (m_kx + 1) % 3;
        const float dz = m_direction[m_kz];
        // A zero direction leaves the shear's z at 0, which the test reads as "no hit".
        m_shear = dz != 0.0f ? glm::vec3(m_direction[m_kx] / dz, m_direction[m_ky] / dz, 1.0f / dz) : glm::vec3(0.0f);
    }

    // One triangle has no tree. Skipping triangle tests is not available for
    // rays (ValidateSettings says so), so the triangle is tested either way.
    if (m_currentModel->HasSingleNode()) {
        TestWithSegmentRule(0);
        return true;
    }

    // The cached face may come from another model; an index past this mesh
    // would read outside it.
    if (TemporalCoherenceEnabled() && FirstContactEnabled() && faceCache && *faceCache != EmptyFaceCache &&
        *faceCache < m_meshInterface->GetNbTriangles()) {
        if (TestWithSegmentRule(*faceCache)) {
            m_flags |= TemporalHit;
            return true;
        }
    }

    if (SegmentForm()) {
        m_halfSegment = m_direction * (0.5f * m_maxDistance);
        m_segmentCenter = m_origin + m_halfSegment;
        m_absDirection = glm::abs(m_halfSegment);
    } else {
        m_absDirection = glm::abs(m_direction);
    }
    return false;
}

bool RayCollider::TestTriangle(uint32_t triangle)
{
    VertexPointers vp;
    m_meshInterface->GetTriangle(vp, triangle);
    return m_watertight ? Watertight(vp.Vertex(0), vp.Vertex(1), vp.Vertex(2))
                        : MollerTrumbore(vp.Vertex(0), vp.Vertex(1), vp.Vertex(2));
}

bool RayCollider::TestWithSegmentRule(uint32_t triangle)
{
    if (!TestTriangle(triangle) || FloatBits(m_currentFace.distance) >= FloatBits(m_maxDistance))
        return false;
    RecordHit(triangle);
    return true;
}

void RayCollider::RecordHit(uint32_t triangle)
{
    ++m_nbIntersections;
    m_flags |= Contact;
    m_currentFace.faceIndex = triangle;
    if (m_hitCallback)
        m_hitCallback(m_currentFace, m_userData);
}

bool RayCollider::MollerTrumbore(const glm::vec3& a, const glm::vec3& b, const glm::vec3& c)
{
    ++m_nbRayTriangleTests;
    const glm::vec3 e1 = b - a;
    const glm::vec3 e2 = c - a;
    const glm::vec3 p = glm::cross(m_direction, e2);
    const float det = glm::dot(e1, p);
    // Relative to the shorter edge from A, so small and large triangles
    // are treated alike.
    const float threshold = std::min(glm::dot(e1, e1), glm::dot(e2, e2)) * 0.000001f;
    const glm::vec3 s = m_origin - a;
    float t, u, v;
    // Written so that a NaN (from a NaN or infinite ray) is a miss.
    if (m_culling) {
        if (!(det > threshold))
            return false;
        u = glm::dot(s, p);
        if (SignBit(u) || !(u <= det))
            return false;
        const glm::vec3 q = glm::cross(s, e1);
        v = glm::dot(m_direction, q);
        if (SignBit(v) || !(u + v <= det))
            return false;
        t = glm::dot(e2, q);
        if (SignBit(t) || std::isnan(t))
            return false;
        const float inverse = 1.0f / det;
        t *= inverse;
        u *= inverse;
        v *= inverse;
    } else {
        if (!(std::fabs(det) > threshold))
            return false;
        // For a back face the inverse is negative and turns an exact 0 into
        // -0; a sign-bit test would then drop the edges of every back face,
        // and a ray from inside a closed mesh through a shared edge would
        // miss both triangles. So here only values below zero miss.
        const float inverse = 1.0f / det;
        u = glm::dot(s, p) * inverse;
        if (!(u >= 0.0f) || u > 1.0f)
            return false;
        const glm::vec3 q = glm::cross(s, e1);
        v = glm::dot(m_direction, q) * inverse;
        if (!(v >= 0.0f) || u + v > 1.0f)
            return false;
        t = glm::dot(e2, q) * inverse;
        if (!(t >= 0.0f))
            return false;
        // -0 would fail the segment rule's bit-pattern comparison.
        t += 0.0f;
        u += 0.0f;
        v += 0.0f;
    }
    m_currentFace.distance = t;
    m_currentFace.u = u;
    m_currentFace.v = v;
    return true;
}

// The ray is sheared onto its main axis, so the test is a 2-D point-in-
// triangle test at the origin of the projected plane. Edge functions come
// from products of floats, which are exact in double, so the same edge
// yields exactly opposite values in the two triangles that share it. A ray
// exactly on an edge or vertex is decided as if moved by (e, e^2) in the
// projected plane for an infinitesimal e: of two triangles on opposite sides
// of a shared edge exactly one keeps the ray, of two on the same side both or
// neither, and around a shared vertex only the triangle whose corner holds the
// moved ray keeps it. That keeps the parity of crossing counts right.
bool RayCollider::Watertight(const glm::vec3& a, const glm::vec3& b, const glm::vec3& c)
{
    ++m_nbRayTriangleTests;
    if (m_shear.z == 0.0f)
        return false;
    const glm::vec3 relA = a - m_origin;
    const glm::vec3 relB = b - m_origin;
    const glm::vec3 relC = c - m_origin;
    // Every vertex goes through the same expression, so a vertex shared by
    // two triangles projects to the same two floats in both.
    auto project = [this](const glm::vec3& p, float& x, float& y) {
        x = p[m_kx] - m_shear.x * p[m_kz];
        y = p[m_ky] - m_shear.y * p[m_kz];
    };
    float ax, ay, bx, by, cx, cy;
    project(relA, ax, ay);
    project(relB, bx, by);
    project(relC, cx, cy);

    const double u = double(cx) * double(by) - double(cy) * double(bx);
    const double v = double(ax) * double(cy) - double(ay) * double(cx);
    const double w = double(bx) * double(ay) - double(by) * double(ax);
    if ((u < 0.0 || v < 0.0 || w < 0.0) && (u > 0.0 || v > 0.0 || w > 0.0))
        return false;
    const double det = u + v + w;
    if (!(det > 0.0 || det < 0.0))
        return false;  // edge-on, or a NaN from a NaN or infinite ray
    const double sign = det > 0.0 ? 1.0 : -1.0;
    // (gx, gy) is the edge function's gradient, pointing into the triangle
    // once multiplied by `sign`.
    auto keeps = [sign](float gx, float gy) {
        const double x = sign * double(gx);
        return x > 0.0 || (x == 0.0 && sign * double(gy) > 0.0);
    };
    if (u == 0.0 && !keeps(cy - by, bx - cx))
        return false;
    if (v == 0.0 && !keeps(ay - cy, cx - ax))
        return false;
    if (w == 0.0 && !keeps(by - ay, ax - bx))
        return false;

    const double az = double(m_shear.z) * double(relA[m_kz]);
    const double bz = double(m_shear.z) * double(relB[m_kz]);
    const double cz = double(m_shear.z) * double(relC[m_kz]);
    const double t = (u * az + v * bz + w * cz) * sign;
    if (!(t >= 0.0))
        return false;
    const double inverse = 1.0 / std::fabs(det);
    m_currentFace.distance = float(std::max(0.0, t * inverse));
    m_currentFace.u = float(v * sign * inverse);
    m_currentFace.v = float(w * sign * inverse);
    return true;
}

} // namespace Collision
