/*
 * Keeps a tree in which each parent owns its children through unique_ptr, while children point
 * back with plain m_parent and m_root pointers. Attaching and detaching must therefore update the
 * owning vector and the back pointers together. World matrices are computed on demand: MarkDirty
 * invalidates a subtree, and GetWorldMatrix recomputes a node from its parent and caches the
 * result.
 */
#include "render/SceneNode.h"

#include "foundation/Assert.h"

namespace SB {

SceneNode::SceneNode(const std::string& name, bool meshFlag) : m_root(this), m_meshFlag(meshFlag), m_name(name) {}

SceneNode::SceneNode(const std::string& name, SceneNode* root) : m_root(root), m_name(name) {}

SceneNode::~SceneNode()
{
    // A node deleted by its user while still in a tree leaves it first, so
    // that the parent never deletes or walks it again.
    if (m_parent)
        m_parent->ReleaseChild(this).release();
    // The children die with the vector; they must not try to leave this node.
    for (auto& child : m_children)
        child->m_parent = nullptr;
}

// Hands ownership to the caller, or returns null when the node is not a direct child. m_root keeps
// its old value until AddChild sets a new one.
std::unique_ptr<SceneNode> SceneNode::ReleaseChild(SceneNode* child)
{
    for (auto it = m_children.begin(); it != m_children.end(); ++it) {
        if (it->get() == child) {
            // Moved out before the erase, which would otherwise delete the node.
            std::unique_ptr<SceneNode> owned = std::move(*it);
            m_children.erase(it);
            owned->m_parent = nullptr;
            return owned;
        }
    }
    return nullptr;
}

// Takes ownership of a parentless node, which must therefore come from new and have no other
// owner. A node already in a tree is moved from its old parent.
SceneNode* SceneNode::AddChild(SceneNode* child)
{
    VXASSERT(child != nullptr, "SceneNode::AddChild: no node given");
    if (!child)
        return nullptr;
    // The walk starts at this node, so adding a node to itself is refused too. A refused child is
    // returned with its place unchanged.
    for (const SceneNode* ancestor = this; ancestor; ancestor = ancestor->m_parent) {
        VXASSERT(ancestor != child, "SceneNode::AddChild: '%s' cannot become a child of its own subtree ('%s')",
                 child->m_name.c_str(), m_name.c_str());
        if (ancestor == child)
            return child;
    }
    std::unique_ptr<SceneNode> owned;
    if (child->m_parent)
        owned = child->m_parent->ReleaseChild(child);
    else
        owned.reset(child);
    return AddChild(std::move(owned));
}

SceneNode* SceneNode::AddChild(std::unique_ptr<SceneNode> child)
{
    if (!child)
        return nullptr;
    // The old parent's vector already owns such a node, so this second handle lets go and the
    // other overload detaches it properly. That one returns here with m_parent cleared, which ends
    // the exchange.
    if (child->m_parent)
        return AddChild(child.release());
    SceneNode* added = child.get();
    added->SetRoot(added);
    m_children.push_back(std::move(child));
    added->m_parent = this;
    added->SetRoot(m_root);
    return added;
}

void SceneNode::Clear()
{
    std::vector<std::unique_ptr<SceneNode>> children = std::move(m_children);
    m_children.clear();
    // With m_parent cleared, the destructors do not call ReleaseChild on this node; the children
    // die when the local vector goes out of scope.
    for (auto& child : children)
        child->m_parent = nullptr;
}

SceneNode* SceneNode::GetChild(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_children.size())
        return nullptr;
    return m_children[static_cast<size_t>(index)].get();
}

// Depth-first, parent before children, so among equal names the first one met in child order wins.
SceneNode* SceneNode::FindNode(const std::string& name)
{
    if (m_name == name)
        return this;
    for (auto& child : m_children) {
        if (SceneNode* found = child->FindNode(name))
            return found;
    }
    return nullptr;
}

const glm::mat4* SceneNode::GetWorldMatrix()
{
    if (!m_dirty)
        return &m_worldMatrix.front();
    // A root's world matrix is its local matrix; so is that of a node that
    // has been taken out of its tree and not yet placed in another.
    if (m_root == this || !m_parent)
        return &m_localMatrix.front();
    // The recursive call brings stale ancestors up to date first. A parent at (10, 0, 0) and a
    // local shift of (0, 2, 0), without rotation or scale, give (10, 2, 0).
    m_worldMatrix.front() = *m_parent->GetWorldMatrix() * m_localMatrix.front();
    m_dirty = false;
    return &m_worldMatrix.front();
}

// Descendants' cached matrices contain this node's transform, so the whole subtree has to be
// invalidated.
void SceneNode::MarkDirty()
{
    m_dirty = true;
    for (auto& child : m_children)
        child->MarkDirty();
}

void SceneNode::SetRoot(SceneNode* root)
{
    m_root = root;
    for (auto& child : m_children)
        child->SetRoot(root);
}

// True spreads through the subtree, whereas false changes this node alone and leaves its
// children's flags as they were.
void SceneNode::SetMeshFlag(bool meshFlag)
{
    m_meshFlag = meshFlag;
    if (!meshFlag)
        return;
    for (auto& child : m_children)
        child->SetMeshFlag(true);
}

void SceneNode::UploadMeshes(bool recursive)
{
    // Each node passes its own flag, so SetMeshFlag has to run before the upload to have an effect
    // on it.
    for (RenderProxy& proxy : m_renderProxies)
        proxy.SetMeshBuffers(m_meshFlag);
    if (!recursive)
        return;
    for (auto& child : m_children)
        child->UploadMeshes(true);
}

} // namespace SB
