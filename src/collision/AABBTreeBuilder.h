// Collision::AABBTreeBuilder: what the top-down build of a source tree
// (Collision::AABBTree) asks about the primitives it sorts: the box of a list,
// the value a primitive is split by, and when to stop. The split rules and the
// leaf limit travel in Collision::BuildSettings.
// Collision::AABBTreeOfTrianglesBuilder answers for the triangles of a
// Collision::MeshInterface.
//
// A builder lives on the stack of one build and is used by one thread; it
// points at the mesh description without owning it. The build writes the node
// counters into it.
#pragma once

#include "collision/CollisionAABB.h"

#include <glm/vec3.hpp>

#include <cstdint>

namespace Collision {

class AABBTreeNode;
class MeshInterface;

// The split rules, a bit set. The first set bit of 0, 1, 3, 2, 4 (in that
// order) chooses how a node is cut; SplitGeometricCenter changes only where.
enum SplitRules : uint32_t {
    SplitLargestAxis = 1 << 0,       // the axis of largest box extent
    SplitMaxVariance = 1 << 1,       // the axis along which the centroids vary most
    SplitBestAxis = 1 << 2,          // axes by decreasing extent until one separates
    SplitBalanced = 1 << 3,          // the axis whose split is nearest to half and half
    SplitHalf = 1 << 4,              // first half of the list and second half
    SplitGeometricCenter = 1 << 5,   // split at the mean vertex coordinate, not the box centre
};

struct BuildSettings {
    // One triangle per leaf: the only limit the collision trees accept.
    uint32_t limit = 1;
    // Centroid variance and the mean vertex: the choice the collision models make.
    uint32_t rules = SplitMaxVariance | SplitGeometricCenter;
};

class AABBTreeBuilder {
public:
    AABBTreeBuilder() = default;
    virtual ~AABBTreeBuilder();

    // Box of every vertex of the listed primitives; false for no or an empty list.
    virtual bool ComputeGlobalBox(const uint32_t* primitives, uint32_t count, CollisionAABB& box) const = 0;
    // Node form: where a node is cut on `axis`; the base gives the box centre.
    virtual float GetSplittingValue(const uint32_t* primitives, uint32_t count, const CollisionAABB& box,
                                    uint32_t axis) const;
    // Primitive form: the value compared with the node form.
    virtual float GetSplittingValue(uint32_t index, uint32_t axis) const = 0;
    virtual glm::vec3 GetPrimitiveCenter(uint32_t index) const = 0;
    // Whether a node of `count` primitives is cut further; the base: count > leaf limit.
    virtual bool ValidateSubdivision(const uint32_t* primitives, uint32_t count, const CollisionAABB& box) const;

    const BuildSettings& GetSettings() const { return m_settings; }
    void SetSettings(const BuildSettings& settings) { m_settings = settings; }
    uint32_t GetNbPrimitives() const { return m_nbPrimitives; }
    void SetNbPrimitives(uint32_t count) { m_nbPrimitives = count; }

    // Build state, written by Collision::AABBTree::Build and the nodes.
    AABBTreeNode* GetNodeBase() const { return m_nodeBase; }  // null: every node allocates its pair
    void SetNodeBase(AABBTreeNode* base) { m_nodeBase = base; }
    uint32_t GetCount() const { return m_count; }             // nodes made so far, root included
    void SetCount(uint32_t count) { m_count = count; }
    void IncreaseCount(uint32_t added) { m_count += added; }
    uint32_t GetNbInvalidSplits() const { return m_nbInvalidSplits; }
    void SetNbInvalidSplits(uint32_t count) { m_nbInvalidSplits = count; }
    void IncreaseNbInvalidSplits() { ++m_nbInvalidSplits; }

private:
    BuildSettings m_settings;
    uint32_t m_nbPrimitives = 0;
    AABBTreeNode* m_nodeBase = nullptr;
    uint32_t m_count = 0;
    uint32_t m_nbInvalidSplits = 0;
};

class AABBTreeOfTrianglesBuilder : public AABBTreeBuilder {
public:
    AABBTreeOfTrianglesBuilder() = default;
    explicit AABBTreeOfTrianglesBuilder(const MeshInterface* mesh) : m_mesh(mesh) {}

    bool ComputeGlobalBox(const uint32_t* primitives, uint32_t count, CollisionAABB& box) const override;
    // With SplitGeometricCenter the mean vertex coordinate of the node, else the box centre.
    float GetSplittingValue(const uint32_t* primitives, uint32_t count, const CollisionAABB& box,
                            uint32_t axis) const override;
    // The triangle's centroid coordinate on `axis`.
    float GetSplittingValue(uint32_t index, uint32_t axis) const override;
    glm::vec3 GetPrimitiveCenter(uint32_t index) const override;
    bool ValidateSubdivision(const uint32_t* primitives, uint32_t count, const CollisionAABB& box) const override;

    const MeshInterface* GetMesh() const { return m_mesh; }
    void SetMesh(const MeshInterface* mesh) { m_mesh = mesh; }

private:
    const MeshInterface* m_mesh = nullptr;
};

} // namespace Collision
