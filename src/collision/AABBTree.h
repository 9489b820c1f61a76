// Collision::AABBTree: the source tree of a mesh's triangles, built top-down by
// splitting lists of triangle indices (Collision::AABBTreeBuilder says how),
// and then flattened into one of the compact collision trees
// (AABBOptimizedTree.h). The tree is its own root node.
//
// A complete tree (leaf limit 1: one triangle per leaf, 2N - 1 nodes) takes all
// its nodes from one pool and sorts one shared index permutation in place; any
// other limit makes every node allocate its own pair of children. The tree owns
// its permutation, its pool and the pairs its nodes allocated. One thread
// builds it; a built tree may be read from several threads.
#pragma once

#include "collision/AABBTreeBuilder.h"
#include "collision/CollisionAABB.h"

#include <cstdint>
#include <memory>

namespace Collision {

class AABBTreeNode {
public:
    AABBTreeNode() = default;
    ~AABBTreeNode();
    AABBTreeNode(const AABBTreeNode&) = delete;
    AABBTreeNode& operator=(const AABBTreeNode&) = delete;

    const CollisionAABB& GetAABB() const { return m_aabb; }
    bool IsLeaf() const { return GetPos() == nullptr; }
    // The positive child; the negative one follows it in memory.
    const AABBTreeNode* GetPos() const { return reinterpret_cast<const AABBTreeNode*>(m_pos & ~uintptr_t(1)); }
    const AABBTreeNode* GetNeg() const {
        const AABBTreeNode* pos = GetPos();
        return pos ? pos + 1 : nullptr;
    }
    // The node's slice of the tree's index permutation.
    const uint32_t* GetPrimitives() const { return m_nodePrimitives; }
    uint32_t GetNbPrimitives() const { return m_nbPrimitives; }

    // Cuts the node into two children when the builder's rules allow; false
    // without a builder or without any rule of bits 0 to 4. The other two do
    // nothing without a builder.
    bool Subdivide(AABBTreeBuilder* builder);
    // Moves every primitive whose value is above the node's split value on
    // `axis` to the front of the list; returns how many moved (positives).
    uint32_t Split(uint32_t axis, AABBTreeBuilder* builder);
    // Box, subdivision and the children's hierarchies.
    void BuildHierarchy(AABBTreeBuilder* builder);

protected:
    friend class AABBTreeBuildAccess;

    AABBTreeNode* MutablePos() const { return reinterpret_cast<AABBTreeNode*>(m_pos & ~uintptr_t(1)); }
    // Makes the pair of children, from the builder's pool when it has one.
    void MakeChildren(AABBTreeBuilder& builder, uint32_t positives);

    CollisionAABB m_aabb;
    // Zero (ignoring bit 0) for a leaf; else the positive child's address.
    // Bit 0 set: the pair lives in the tree's pool; clear: this node owns it.
    uintptr_t m_pos = 0;
    uint32_t* m_nodePrimitives = nullptr;
    uint32_t m_nbPrimitives = 0;
};

class AABBTree : public AABBTreeNode {
public:
    AABBTree() = default;
    ~AABBTree();

    // False without a builder or without primitives. Replaces a previous build.
    bool Build(AABBTreeBuilder* builder);
    // Frees the pool, the permutation and the root's children: the tree is an
    // empty leaf again.
    void Release();

    const uint32_t* GetIndices() const { return m_indices.get(); }
    // Nodes after the build, root included.
    uint32_t GetNbNodes() const { return m_totalNbNodes; }
    // Complete: one triangle per leaf, 2N - 1 nodes.
    bool IsComplete() const { return uint64_t(GetNbPrimitives()) * 2 == uint64_t(m_totalNbNodes) + 1; }

private:
    friend class AABBTreeBuildAccess;

    void ReleasePool();

    std::unique_ptr<uint32_t[]> m_indices;
    // 2N - 1 nodes of raw storage; nodes are constructed as the build takes them.
    AABBTreeNode* m_pool = nullptr;
    uint32_t m_totalNbNodes = 0;
};

} // namespace Collision
