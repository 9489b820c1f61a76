// Collision::Model: a mesh description (Collision::MeshInterface) together with
// the collision tree built over its triangles; what the ray and volume
// colliders are asked about. Collision::ModelBuildParams chooses the tree kind;
// the defaults give the quantized tree without leaves. A mesh of exactly one
// triangle gets no tree (ModelSingleNode) and the colliders test it directly.
//
// The colliders pick the tree's type from the flags:
//   HasLeafNodes()  IsQuantized()   GetTree() is a
//   false           true            AABBQuantizedNoLeafTree
//   false           false           AABBNoLeafTree
//   true            true            AABBQuantizedTree
//   true            false           AABBCollisionTree
//
// A model owns its trees, never the mesh description or the mesh arrays: their
// owner (SB::CollisionModel) keeps them unchanged while the model lives, except
// vertex positions followed by Refit on the float tree without leaves. One
// thread builds a model; a built model may be queried from several threads.
// Failures return false and log nothing.
#pragma once

#include "collision/AABBOptimizedTree.h"
#include "collision/AABBTree.h"
#include "collision/AABBTreeBuilder.h"

#include <cstdint>
#include <memory>

namespace Collision {

class MeshInterface;

enum ModelFlags : uint32_t {
    ModelQuantized = 1,   // the tree stores quantized boxes
    ModelNoLeaf = 2,      // the tree has no leaf nodes
    ModelSingleNode = 4,  // one triangle, no tree
};

struct ModelBuildParams {
    const MeshInterface* meshInterface = nullptr;  // not owned
    // Leaf limit 1 and SplitMaxVariance | SplitGeometricCenter: complete trees
    // that stay balanced on the uneven triangle sizes of surface meshes.
    BuildSettings settings{1, SplitMaxVariance | SplitGeometricCenter};
    bool noLeaf = true;      // N - 1 nodes instead of 2N - 1
    bool quantized = true;   // 16-bit boxes: the smallest tree
    bool keepSource = false; // the source tree is only needed for the build
};

class BaseModel {
public:
    BaseModel() = default;
    virtual ~BaseModel();
    BaseModel(const BaseModel&) = delete;
    BaseModel& operator=(const BaseModel&) = delete;

    virtual bool Build(const ModelBuildParams& params) = 0;
    // Bytes of the collision tree (the source tree is not counted).
    virtual uint32_t GetUsedBytes() const = 0;
    // Refits the collision tree to the mesh's current vertices; false without
    // a tree or for a kind that cannot refit.
    virtual bool Refit();

    // Null until a build passes its checks.
    const MeshInterface* GetMeshInterface() const { return m_meshInterface; }
    uint32_t GetModelCode() const { return m_modelCode; }
    bool HasSingleNode() const { return (m_modelCode & ModelSingleNode) != 0; }
    bool HasLeafNodes() const { return (m_modelCode & ModelNoLeaf) == 0; }
    bool IsQuantized() const { return (m_modelCode & ModelQuantized) != 0; }
    // Null unless the build parameters asked to keep it.
    const AABBTree* GetSourceTree() const { return m_source.get(); }
    // Null before the first build and for one-triangle models.
    const AABBOptimizedTree* GetTree() const { return m_tree.get(); }

protected:
    const MeshInterface* m_meshInterface = nullptr;
    uint32_t m_modelCode = 0;
    std::unique_ptr<AABBTree> m_source;
    std::unique_ptr<AABBOptimizedTree> m_tree;
};

class Model : public BaseModel {
public:
    Model() = default;
    ~Model() override;

    // False, and the model unchanged, without a valid mesh description or with
    // a leaf limit other than 1. May be called again; it replaces both trees.
    bool Build(const ModelBuildParams& params) override;
    uint32_t GetUsedBytes() const override;

    // Deletes both trees; the mesh description stays.
    void Release();
    // Replaces the collision tree by an empty one of the kind the switches select.
    bool CreateTree(bool noLeaf, bool quantized);
};

} // namespace Collision
