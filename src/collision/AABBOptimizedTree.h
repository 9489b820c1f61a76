// The four compact collision trees that the colliders walk, flattened from a
// complete source tree (Collision::AABBTree, one triangle per leaf):
//
//   kind                        node                      nodes (N triangles)
//   AABBCollisionTree           AABBCollisionNode         2N - 1
//   AABBNoLeafTree              AABBNoLeafNode            N - 1
//   AABBQuantizedTree           AABBQuantizedNode         2N - 1
//   AABBQuantizedNoLeafTree     AABBQuantizedNoLeafNode   N - 1
//
// Node 0 is the root and every child has a larger index than its parent. A
// child word is either a node's address or, with bit 0 set, a triangle tag
// (triangle index x 2 + 1). The leaf kinds keep the negative child implicitly
// as the node after the positive one; the no-leaf kinds keep only internal
// nodes, each with a positive and a negative word. The quantized kinds store
// boxes in 16 bits per number; Dequantize (CollisionAABB.h) with the tree's
// coefficients gives a float box that always contains the original one.
//
// BuildFromTriangles gives the same tree as Build over the source tree that a
// triangle builder makes, but the plain builder with leaf limit 1 skips the
// source tree and its node pool, which roughly halves the memory a build moves.
//
// A tree owns its node array. It is built once and then only read (except
// Refit of AABBNoLeafTree after the mesh's vertices moved), so several threads
// may read one built tree.
#pragma once

#include "collision/CollisionAABB.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <memory>

namespace Collision {

class AABBTree;
class AABBTreeOfTrianglesBuilder;
class MeshInterface;

namespace detail {
// Every build writes its node array in full, so the storage is taken without
// initialising it: the node types are aggregates that the allocation itself
// brings to life.
struct NodeStorageDelete {
    void operator()(void* nodes) const { ::operator delete[](nodes); }
};
template <class Node>
using NodeArray = std::unique_ptr<Node[], NodeStorageDelete>;
} // namespace detail

// Called once per visited node (of the tree's own node type); returning false
// skips that node's children.
using WalkingCallback = bool (*)(const void* node, void* userData);

inline bool IsTriangleTag(uintptr_t word) { return (word & 1) != 0; }
inline uint32_t TagToTriangle(uintptr_t word) { return uint32_t(word >> 1); }
inline uintptr_t TriangleToTag(uint32_t triangle) { return (uintptr_t(triangle) << 1) | 1; }

struct AABBCollisionNode {
    CollisionAABB aabb;
    uintptr_t data = 0;  // a leaf's triangle tag, or the positive child's address

    bool IsLeaf() const { return IsTriangleTag(data); }
    uint32_t GetPrimitive() const { return TagToTriangle(data); }
    const AABBCollisionNode* GetPos() const { return reinterpret_cast<const AABBCollisionNode*>(data); }
    const AABBCollisionNode* GetNeg() const { return GetPos() + 1; }
};

struct AABBQuantizedNode {
    QuantizedAABB aabb;
    uintptr_t data = 0;  // as AABBCollisionNode::data

    bool IsLeaf() const { return IsTriangleTag(data); }
    uint32_t GetPrimitive() const { return TagToTriangle(data); }
    const AABBQuantizedNode* GetPos() const { return reinterpret_cast<const AABBQuantizedNode*>(data); }
    const AABBQuantizedNode* GetNeg() const { return GetPos() + 1; }
};

struct AABBNoLeafNode {
    CollisionAABB aabb;
    uintptr_t posData = 0;  // a child's address or a triangle tag
    uintptr_t negData = 0;

    bool HasPosLeaf() const { return IsTriangleTag(posData); }
    bool HasNegLeaf() const { return IsTriangleTag(negData); }
    uint32_t GetPosPrimitive() const { return TagToTriangle(posData); }
    uint32_t GetNegPrimitive() const { return TagToTriangle(negData); }
    const AABBNoLeafNode* GetPos() const { return reinterpret_cast<const AABBNoLeafNode*>(posData); }
    const AABBNoLeafNode* GetNeg() const { return reinterpret_cast<const AABBNoLeafNode*>(negData); }
};

struct AABBQuantizedNoLeafNode {
    QuantizedAABB aabb;
    uintptr_t posData = 0;
    uintptr_t negData = 0;

    bool HasPosLeaf() const { return IsTriangleTag(posData); }
    bool HasNegLeaf() const { return IsTriangleTag(negData); }
    uint32_t GetPosPrimitive() const { return TagToTriangle(posData); }
    uint32_t GetNegPrimitive() const { return TagToTriangle(negData); }
    const AABBQuantizedNoLeafNode* GetPos() const { return reinterpret_cast<const AABBQuantizedNoLeafNode*>(posData); }
    const AABBQuantizedNoLeafNode* GetNeg() const { return reinterpret_cast<const AABBQuantizedNoLeafNode*>(negData); }
};

class AABBOptimizedTree {
public:
    AABBOptimizedTree() = default;
    virtual ~AABBOptimizedTree();
    AABBOptimizedTree(const AABBOptimizedTree&) = delete;
    AABBOptimizedTree& operator=(const AABBOptimizedTree&) = delete;

    // Flattens a complete source tree; false for none or an incomplete one.
    virtual bool Build(const AABBTree* tree) = 0;
    // Recomputes the boxes from the mesh's current vertices; only the float
    // kind without leaves can, the others return false.
    virtual bool Refit(const MeshInterface* mesh) = 0;
    // Pre-order from the root, positive side first; false without a callback.
    virtual bool Walk(WalkingCallback callback, void* userData) const = 0;
    virtual uint32_t GetUsedBytes() const = 0;
    // The tree that Build gives for the source tree this builder makes; the
    // plain triangle builder with leaf limit 1 skips the source tree.
    virtual bool BuildFromTriangles(AABBTreeOfTrianglesBuilder& builder) = 0;

    uint32_t GetNbNodes() const { return m_nbNodes; }

protected:
    uint32_t m_nbNodes = 0;
};

class AABBCollisionTree : public AABBOptimizedTree {
public:
    bool Build(const AABBTree* tree) override;
    bool BuildFromTriangles(AABBTreeOfTrianglesBuilder& builder) override;
    bool Refit(const MeshInterface* mesh) override;
    bool Walk(WalkingCallback callback, void* userData) const override;
    uint32_t GetUsedBytes() const override { return m_nbNodes * uint32_t(sizeof(AABBCollisionNode)); }

    const AABBCollisionNode* GetNodes() const { return m_nodes.get(); }

private:
    detail::NodeArray<AABBCollisionNode> m_nodes;
};

class AABBNoLeafTree : public AABBOptimizedTree {
public:
    bool Build(const AABBTree* tree) override;
    bool BuildFromTriangles(AABBTreeOfTrianglesBuilder& builder) override;
    bool Refit(const MeshInterface* mesh) override;
    bool Walk(WalkingCallback callback, void* userData) const override;
    uint32_t GetUsedBytes() const override { return m_nbNodes * uint32_t(sizeof(AABBNoLeafNode)); }

    const AABBNoLeafNode* GetNodes() const { return m_nodes.get(); }

private:
    detail::NodeArray<AABBNoLeafNode> m_nodes;
};

class AABBQuantizedTree : public AABBOptimizedTree {
public:
    bool Build(const AABBTree* tree) override;
    bool BuildFromTriangles(AABBTreeOfTrianglesBuilder& builder) override;
    bool Refit(const MeshInterface* mesh) override;
    bool Walk(WalkingCallback callback, void* userData) const override;
    uint32_t GetUsedBytes() const override { return m_nbNodes * uint32_t(sizeof(AABBQuantizedNode)); }

    const AABBQuantizedNode* GetNodes() const { return m_nodes.get(); }
    // Dequantized value = stored value x coefficient, axis by axis.
    const glm::vec3& GetCenterCoeff() const { return m_centerCoeff; }
    const glm::vec3& GetExtentsCoeff() const { return m_extentsCoeff; }

private:
    detail::NodeArray<AABBQuantizedNode> m_nodes;
    glm::vec3 m_centerCoeff{0.0f};
    glm::vec3 m_extentsCoeff{0.0f};
};

class AABBQuantizedNoLeafTree : public AABBOptimizedTree {
public:
    bool Build(const AABBTree* tree) override;
    bool BuildFromTriangles(AABBTreeOfTrianglesBuilder& builder) override;
    bool Refit(const MeshInterface* mesh) override;
    bool Walk(WalkingCallback callback, void* userData) const override;
    uint32_t GetUsedBytes() const override { return m_nbNodes * uint32_t(sizeof(AABBQuantizedNoLeafNode)); }

    const AABBQuantizedNoLeafNode* GetNodes() const { return m_nodes.get(); }
    const glm::vec3& GetCenterCoeff() const { return m_centerCoeff; }
    const glm::vec3& GetExtentsCoeff() const { return m_extentsCoeff; }

private:
    detail::NodeArray<AABBQuantizedNoLeafNode> m_nodes;
    glm::vec3 m_centerCoeff{0.0f};
    glm::vec3 m_extentsCoeff{0.0f};
};

} // namespace Collision
