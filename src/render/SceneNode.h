// SB::SceneNode: a node of a scene graph: a name, a local transform, a lazily
// computed world transform, a visible flag, children and the render proxies
// drawn at the node. Model files become trees of nodes under a root named
// "root" (SB::ModelLoader); their users find named sub-nodes, move, hide and
// recolour them, writing the public fields directly and calling MarkDirty
// after changing a transform.
//
// Ownership: a node owns its children; deleting a root deletes its tree. A
// node deleted while it still has a parent first takes itself out of the
// parent's children, so the parent never keeps a dangling child.
//
// Thread safety: none; used on the thread that owns the GL context.
#pragma once

#include "render/RenderProxy.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <memory>
#include <string>
#include <vector>

namespace SB {

class SceneNode {
public:
    // A root: its own root, with the given mesh flag.
    SceneNode(const std::string& name, bool meshFlag);
    // A node of the tree under `root` (mesh flag false); not yet anyone's child.
    SceneNode(const std::string& name, SceneNode* root);
    ~SceneNode();

    SceneNode(const SceneNode&) = delete;
    SceneNode& operator=(const SceneNode&) = delete;

    // Takes `child` (heap-allocated) from its current parent, or adopts it
    // when it has none, and appends it to this node's children; the root of
    // its whole subtree becomes this node's root. Its cached world matrix is
    // kept until someone marks it dirty. A node cannot become a child of
    // itself or of one of its descendants (an assertion; nothing changes).
    // Returns the child.
    SceneNode* AddChild(SceneNode* child);
    SceneNode* AddChild(std::unique_ptr<SceneNode> child);

    // Deletes every child (and so the whole subtree below this node).
    void Clear();

    // Null when `index` is negative or at or past the end.
    SceneNode* GetChild(int index) const;
    int GetChildCount() const { return static_cast<int>(m_children.size()); }
    SceneNode* GetParent() const { return m_parent; }
    SceneNode* GetRoot() const { return m_root; }
    const std::string& GetName() const { return m_name; }

    // Depth-first, pre-order: this node or the first descendant with exactly
    // this name; null when there is none.
    SceneNode* FindNode(const std::string& name);

    // Parent's world matrix times the first local matrix, cached until the
    // node is marked dirty. A root's world matrix is always its local matrix.
    // Valid until the node changes.
    const glm::mat4* GetWorldMatrix();

    // Invalidates the cached world matrix of the node and its subtree.
    void MarkDirty();
    // Sets the root pointer of the node and its subtree.
    void SetRoot(SceneNode* root);
    // True spreads to every descendant; false changes this node only.
    void SetMeshFlag(bool meshFlag);
    // Uploads the meshes of the node's proxies (and, recursively, of its
    // subtree) with the node's mesh flag, dropping their raw arrays. Meshes
    // shared between proxies are uploaded once.
    void UploadMeshes(bool recursive);

    SceneNode* m_root;
    SceneNode* m_parent = nullptr;
    std::vector<std::unique_ptr<SceneNode>> m_children;
    std::vector<glm::mat4> m_worldMatrix{glm::mat4(1.0f)}; // the cache
    bool m_dirty = true;
    // The empty bounding box; kept for the node's users, not computed here.
    glm::vec3 m_boundsMin{1e12f, 1e12f, 1e12f};
    glm::vec3 m_boundsMax{-1e24f, -1e24f, -1e24f};
    bool m_meshFlag = false;
    std::string m_name;
    // Never empty; the first matrix is the transform relative to the parent.
    std::vector<glm::mat4> m_localMatrix{glm::mat4(1.0f)};
    bool m_visible = true;
    std::vector<RenderProxy> m_renderProxies;

private:
    // Takes the child's ownership out of this node's list; null when absent.
    std::unique_ptr<SceneNode> ReleaseChild(SceneNode* child);
};

} // namespace SB
