// The build of a flat collision tree straight from a mesh's triangles, without
// the source tree in between: the same tree that flattening a complete source
// tree built with the same builder gives, made without the source tree's node
// pool and permutation. Used by the collision-tree kinds' BuildFromTriangles.
#pragma once

#include <cstdint>

namespace Collision {

class AABBTreeOfTrianglesBuilder;
struct AABBCollisionNode;
struct AABBNoLeafNode;

namespace detail {

// The direct build serves the plain triangle builder with a mesh, a leaf
// limit of 1 and a rule that cuts; any other builder goes through a source tree.
bool CanBuildFlat(const AABBTreeOfTrianglesBuilder& builder);
// `nodes` holds 2N - 1 nodes (N = the builder's primitive count, at least 1).
void BuildFlatLeafTree(AABBTreeOfTrianglesBuilder& builder, AABBCollisionNode* nodes);
// `nodes` holds N - 1 nodes (N at least 2).
void BuildFlatNoLeafTree(AABBTreeOfTrianglesBuilder& builder, AABBNoLeafNode* nodes);

} // namespace detail
} // namespace Collision
