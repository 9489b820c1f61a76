// GUIElement: the node of every GUI tree and the base of every widget. An
// element is a rectangle of layout space (gui/GUILayout.h), placed every
// frame by its anchors relative to its parent's rectangle, adjusted by its
// actor, drawn with its render proxy (a sprite quad mapped onto the
// rectangle through "u_local2dTransform"), and owning an ordered list of
// children: the drawing order (later children over earlier ones) and the
// search order.
//
// The element itself reacts to no input: widgets derive from it, subscribe
// to the pointer events in Attach and keep the hover and press state that
// the actors see.
//
// An owner builds or loads a tree, attaches the root to the event manager,
// calls Update (viewport, seconds, true) and then Draw (matrix, true) on the
// root every frame, detaches it when hiding it, and deletes the root to free
// the tree.
//
// Ownership: a parent owns its children and every element its actor; an
// element removed with RemoveElement or RemoveChild is handed to the caller.
// The proxy shares its mesh and material with the proxy it was set from.
//
// Thread safety: application thread only (inside the frame and event sends).
#pragma once

#include "gui/GUIActor.h"
#include "gui/GUILayout.h"

#include "render/RenderProxy.h"

#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace SB {
class EventManager;
}

class GUIElement {
public:
    // Pointer indices the GUI pointer events carry: the desktop mouse and
    // the second pointer.
    static constexpr int kPointerCount = 2;

    GUIElement() = default;
    virtual ~GUIElement();
    GUIElement& operator=(const GUIElement&) = delete;

    // Draws this element (when it has mesh and material) and then, with
    // `recurse`, its children in order. An invisible element draws nothing
    // of its subtree; one that does not overlap its clip rectangle is skipped
    // with its subtree (touching counts as overlapping).
    virtual void Draw(const glm::mat4& viewProjection, bool recurse);
    // The base forwards to the children; widgets subscribe their receivers
    // after their children and store the mask.
    virtual void Attach(SB::EventManager* manager, uint8_t mask);
    virtual void Detach();
    // Lays the element out from its anchors (a root in the viewport), lets
    // the actor adjust it, advances the time and, with `recurse`, lays the
    // children out in the result. Allocates nothing.
    virtual void Update(const GUIViewport& viewport, float seconds, bool recurse);
    virtual void SetEnabled(bool enabled);
    // A new element of the same class with a copy of this one's members, its
    // own clone of the actor and no children. Only the first step of
    // CloneTree, which is what code copying a tree calls.
    virtual std::unique_ptr<GUIElement> Clone() const;

    // Deep copy: Clone of this element, and CloneTree of every child in
    // order. The copies share the materials and meshes of this tree.
    std::unique_ptr<GUIElement> CloneTree() const;

    // Takes ownership of the actor; null gives a DefaultGUIActor.
    void SetNameAndActor(std::string name, std::unique_ptr<GUIActor> actor);
    void SetName(std::string name) { m_name = std::move(name); }
    const std::string& GetName() const { return m_name; }
    GUIActor* GetActor() const { return m_actor.get(); }

    // Copies the proxy (sharing mesh and material) and looks up the four
    // parameters the element writes in its material. Change the proxy's
    // material through here, not through GetRenderProxy, so the lookups
    // follow it.
    void SetRenderProxy(const SB::RenderProxy& proxy);
    SB::RenderProxy& GetRenderProxy() { return m_proxy; }
    const SB::RenderProxy& GetRenderProxy() const { return m_proxy; }

    // Clears the child's root flag and takes ownership; appended last.
    void AddChild(std::unique_ptr<GUIElement> child);
    void DeleteChildren();
    size_t GetChildCount() const { return m_children.size(); }
    GUIElement* GetChild(size_t index) const { return m_children[index].get(); }
    // This element when its name is equal, else the first match of a
    // depth-first search of the children in order; null when none.
    GUIElement* FindElement(const std::string& name);
    // Searches the subtree below this element (never this element itself),
    // unlinks the first match from its parent and hands it over; null when
    // none.
    std::unique_ptr<GUIElement> RemoveElement(const std::string& name);
    std::unique_ptr<GUIElement> RemoveChild(const GUIElement* element);
    // Calls `function` for every direct child, over a copy of the list taken
    // first, so the function may add or remove children.
    void ForEachChild(const std::function<void(GUIElement*)>& function);
    // `index` must be smaller than the child count.
    void ApplyToChild(size_t index, const std::function<void(GUIElement*)>& function);

    void AddLayoutAnchor(int type, int unit, float value);
    // Unit and value of every anchor of that type; adds none.
    void SetLayoutAnchor(int type, int unit, float value);
    // The value of the first anchor, whatever its type (the offset by which
    // sliders place their thumbs); nothing when there is no anchor.
    void SetFirstLayoutAnchorValue(float value);
    // The value of the last anchor (where generated clones keep the one
    // placement their owner writes); nothing when there is no anchor.
    void SetLastLayoutAnchorValue(float value);
    void ClearLayoutAnchors() { m_anchors.clear(); }
    const std::vector<LayoutAnchor>& GetLayoutAnchors() const { return m_anchors; }

    // The clip rectangle of this element and all its descendants.
    void SetClipRect(const glm::vec2& leftTop, const glm::vec2& rightBottom);
    const LayoutRect& GetClipRect() const { return m_clipRect; }
    const LayoutRect& GetParentRect() const { return m_parentRect; }
    // This element's rectangle as the last update left it.
    LayoutRect GetRect() const;

    // Hides every direct child not named `name` (isolate) or shows them all,
    // and makes this element's colour transparent (isolate) or `colour`.
    void IsolateChild(const std::string& name, bool isolate, const glm::vec4& colour);

    // The hit test of the pointer widgets: inside the rectangle and strictly
    // inside the clip rectangle.
    bool HitTest(const glm::vec2& point) const;
    bool HitTestRect(const glm::vec2& point) const;

    // Kept by the widgets' pointer handling; read by the actor.
    void SetHovered(int pointer, bool hovered) { m_hovered[pointer] = hovered; }
    bool IsHovered(int pointer) const { return m_hovered[pointer]; }
    void SetPressed(bool pressed) { m_pressed = pressed; }
    bool IsPressed() const { return m_pressed; }

    bool IsRoot() const { return m_root; }
    bool IsVisible() const { return m_visible; }
    void SetVisible(bool visible) { m_visible = visible; }
    uint8_t GetAttachMask() const { return m_attachMask; }

    const glm::vec2& GetHalfSize() const { return m_halfSize; }
    const glm::vec2& GetCentre() const { return m_centre; }
    // The bottom-left corner measured from the root viewport's top-left
    // corner, x right and y down, in layout units.
    const glm::vec2& GetTextCorner() const { return m_textCorner; }
    const glm::vec2& GetUnitsPerPixel() const { return m_unitsPerPixel; }
    const glm::vec2& GetPointsPerPixel() const { return m_pointsPerPixel; }
    float GetTime() const { return m_time; }
    const glm::mat3& GetLocal2DTransform() const { return m_local2DTransform; }

protected:
    // Copies every member but the children; the actor is cloned. For Clone.
    GUIElement(const GUIElement& other);

    // For widgets that lay their children out in a rectangle of their own
    // (a scroll window's content) instead of their own rectangle.
    static void SetParentRectOf(GUIElement& child, const LayoutRect& rect) { child.m_parentRect = rect; }

    SB::RenderProxy m_proxy;
    glm::vec2 m_unitsPerPixel{0.01f, 0.01f};
    glm::vec2 m_pointsPerPixel{1.0f, 1.0f};
    std::string m_name;
    bool m_hovered[kPointerCount] = {false, false};
    bool m_pressed = false;
    float m_time = 0.0f;
    LayoutRect m_parentRect;
    glm::vec2 m_halfSize{0.0f};
    glm::vec2 m_centre{0.0f};
    glm::vec2 m_textCorner{0.0f};
    std::vector<LayoutAnchor> m_anchors;
    std::vector<std::unique_ptr<GUIElement>> m_children;
    glm::mat3 m_local2DTransform{1.0f};
    std::unique_ptr<GUIActor> m_actor;
    // Indices in the proxy's material of the parameters Draw writes; -1 for
    // one the material lacks or declares with another type.
    enum MaterialParameterSlot : int { kLocal2DTransform = 0, kFocus, kTexture, kTexture2, kParameterSlotCount };
    int m_parameterIndex[kParameterSlotCount] = {-1, -1, -1, -1};
    LayoutRect m_clipRect;
    bool m_root = true;
    uint8_t m_attachMask = 255;
    bool m_visible = true;

private:
    // Depth-first below this element: unlinks and hands over the first
    // element for which `matches` holds.
    template <class Matches>
    std::unique_ptr<GUIElement> RemoveFirst(const Matches& matches);
    // Half size and centre from the anchors in the parent rectangle.
    void LayOut();
    void WriteMaterialParameters();
};
