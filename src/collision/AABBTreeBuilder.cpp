/*
 * Answers what a tree build asks about its primitives: the box around an index list, the value
 * that cuts the list on an axis, and each primitive's own value to compare with that cut. The base
 * class cuts at the box center, so a node's box must be computed before it is split. The triangle
 * builder fetches vertices from its mesh on every call and keeps nothing between calls.
 */
#include "collision/AABBTreeBuilder.h"
#include "collision/MeshInterface.h"

#include <cfloat>

namespace Collision {

AABBTreeBuilder::~AABBTreeBuilder() = default;

float AABBTreeBuilder::GetSplittingValue(const uint32_t*, uint32_t, const CollisionAABB& box, uint32_t axis) const {
    return box.center[axis];
}

// With limit 1, a list of two may still be cut and a single primitive stays a leaf.
bool AABBTreeBuilder::ValidateSubdivision(const uint32_t*, uint32_t count, const CollisionAABB&) const {
    return count > m_settings.limit;
}

// The fast build path in AABBTree.cpp repeats the arithmetic below operation
// for operation (same order, same constants) so both paths make the same tree.

bool AABBTreeOfTrianglesBuilder::ComputeGlobalBox(const uint32_t* primitives, uint32_t count,
                                                  CollisionAABB& box) const {
    // On failure the caller's box is left untouched.
    if (!primitives || count == 0 || !m_mesh)
        return false;
    glm::vec3 min(FLT_MAX), max(-FLT_MAX);
    VertexPointers vp;
    for (uint32_t i = 0; i < count; ++i) {
        m_mesh->GetTriangle(vp, primitives[i]);
        for (int k = 0; k < 3; ++k) {
            for (int axis = 0; axis < 3; ++axis) {
                const float v = vp.vertex[k][axis];
                // A NaN coordinate fails both comparisons and leaves the bounds as they were.
                min[axis] = v < min[axis] ? v : min[axis];
                max[axis] = v > max[axis] ? v : max[axis];
            }
        }
    }
    box.SetMinMax(min, max);
    return true;
}

float AABBTreeOfTrianglesBuilder::GetSplittingValue(const uint32_t* primitives, uint32_t count,
                                                    const CollisionAABB& box, uint32_t axis) const {
    if (!(GetSettings().rules & SplitGeometricCenter) || !m_mesh)
        return AABBTreeBuilder::GetSplittingValue(primitives, count, box, axis);
    // Float addition depends on order, so summing in another order could shift the cut.
    float sum = 0.0f;
    VertexPointers vp;
    for (uint32_t i = 0; i < count; ++i) {
        m_mesh->GetTriangle(vp, primitives[i]);
        sum += vp.vertex[0][axis];
        sum += vp.vertex[1][axis];
        sum += vp.vertex[2][axis];
    }
    // Triangles with x of 0, 0, 3 and 3, 6, 6 give 18 / 6 = 3; their centroids are 1 and 5, so
    // only the second counts as positive.
    return sum / float(count * 3);
}

float AABBTreeOfTrianglesBuilder::GetSplittingValue(uint32_t index, uint32_t axis) const {
    if (!m_mesh)
        return 0.0f;
    VertexPointers vp;
    m_mesh->GetTriangle(vp, index);
    return (vp.vertex[0][axis] + vp.vertex[1][axis] + vp.vertex[2][axis]) * 0.33333334f;
}

glm::vec3 AABBTreeOfTrianglesBuilder::GetPrimitiveCenter(uint32_t index) const {
    if (!m_mesh)
        return glm::vec3(0.0f);
    VertexPointers vp;
    m_mesh->GetTriangle(vp, index);
    glm::vec3 center;
    for (int axis = 0; axis < 3; ++axis)
        center[axis] = (vp.vertex[0][axis] + vp.vertex[1][axis] + vp.vertex[2][axis]) * 0.33333334f;
    return center;
}

bool AABBTreeOfTrianglesBuilder::ValidateSubdivision(const uint32_t*, uint32_t count, const CollisionAABB&) const {
    return count > GetSettings().limit;
}

} // namespace Collision
