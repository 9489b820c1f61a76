// A collision-tree node's box as float centre and extents, whatever the
// tree kind: quantized boxes go through the tree's coefficients. Private to
// the colliders' implementation files.
#pragma once

#include "collision/AABBOptimizedTree.h"

#include <glm/vec3.hpp>

namespace Collision::detail {

inline void NodeBoxOf(const AABBCollisionNode& node, const glm::vec3&, const glm::vec3&, glm::vec3& center,
                      glm::vec3& extents)
{
    center = node.aabb.center;
    extents = node.aabb.extents;
}

inline void NodeBoxOf(const AABBNoLeafNode& node, const glm::vec3&, const glm::vec3&, glm::vec3& center,
                      glm::vec3& extents)
{
    center = node.aabb.center;
    extents = node.aabb.extents;
}

inline void NodeBoxOf(const QuantizedAABB& box, const glm::vec3& centerCoeff, const glm::vec3& extentsCoeff,
                      glm::vec3& center, glm::vec3& extents)
{
    center = glm::vec3(float(box.center[0]), float(box.center[1]), float(box.center[2])) * centerCoeff;
    extents = glm::vec3(float(box.extents[0]), float(box.extents[1]), float(box.extents[2])) * extentsCoeff;
}

inline void NodeBoxOf(const AABBQuantizedNode& node, const glm::vec3& cc, const glm::vec3& ec, glm::vec3& center,
                      glm::vec3& extents)
{
    NodeBoxOf(node.aabb, cc, ec, center, extents);
}

inline void NodeBoxOf(const AABBQuantizedNoLeafNode& node, const glm::vec3& cc, const glm::vec3& ec,
                      glm::vec3& center, glm::vec3& extents)
{
    NodeBoxOf(node.aabb, cc, ec, center, extents);
}

} // namespace Collision::detail
