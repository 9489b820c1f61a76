// ToolComponent: the base of every part of a tool (its scene, its menu
// handler, its logic, ...). The tool offers each controller event to its
// components (Tool::DispatchEvent) and updates them every frame; a component
// reaches its siblings through its tool.
//
// Button ids: 0 menu button, 2 grip, 3 touchpad (thumbstick on controllers
// without one), 4 trigger, 5 any other button.
//
// Ownership: the tool owns its components; m_tool is set once, by the
// constructor, and a component never moves to another tool.
//
// Thread safety: application thread only.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <memory>
#include <vector>

namespace pugi {
class xml_node;
}

namespace SB {
class VRWorldTransform;
}

class DefaultToolDevices;
class DefaultToolObjectMover;
class DefaultToolScene;
class LinePointerComponent;
class Tool;
class VRController;
class VRDevice;

class ToolComponent {
public:
    using ControllerPtr = std::shared_ptr<VRController>;

    explicit ToolComponent(Tool* tool) : m_tool(tool) {}
    ToolComponent(const ToolComponent&) = delete;
    ToolComponent& operator=(const ToolComponent&) = delete;

    // True when the component consumed the event. `other` is the other
    // hand's controller, empty when there is none; keep either only as long
    // as it is needed.
    virtual bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other, int button);
    virtual bool OnButtonRelease(const ControllerPtr& controller, const ControllerPtr& other, int button);
    virtual bool OnButtonTouch(const ControllerPtr& controller, const ControllerPtr& other, int button);
    virtual bool OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other, int button);
    // Kept for components that follow the tracked devices; the tool chain
    // informs the devices component directly and calls no other.
    virtual void OnControllersChanged(const std::vector<std::shared_ptr<VRDevice>>& devices,
                                      const ControllerPtr& left, const ControllerPtr& right);
    virtual ~ToolComponent() = default;
    // `element` is the component's entry of the tool list; the loader sets
    // the input mode and priority only after Init.
    virtual void Init(const pugi::xml_node& element);
    virtual void Update(float seconds);
    // Asked of the scene only: a hidden scene's tool loads no controller
    // model and is not drawn.
    virtual bool IsHidden();
    // True while the tool cannot be used.
    virtual bool IsDisabled();

    // Siblings in the owning tool; null when it has none.
    DefaultToolScene* GetScene() const;
    DefaultToolDevices* GetDevices() const;
    LinePointerComponent* GetLinePointer() const;
    DefaultToolObjectMover* GetObjectMover() const;

    // The tip of the controller's pointer, 7 cm along its -Z axis, in the
    // world and in the current project's own space ((0, 0, 0) while no
    // project is open).
    glm::vec3 GetPointerTipInWorldSpace(const ControllerPtr& controller) const;
    glm::vec3 GetPointerTipInProjectSpace(const ControllerPtr& controller) const;

    // 1: an "always" component, asked every event; 0: a "queue" component,
    // asked by descending priority until one consumes the event.
    static constexpr int kAlways = 1;
    static constexpr int kQueue = 0;
    int m_inputMode = kAlways;
    int m_priority = 0;
    Tool* const m_tool;
};

// The pointer tip in the controller's tracking space.
glm::vec3 LocalPointerTip(const VRController& controller);
// The world matrix of the controller's pointing pose: the translation to its
// world position times its world orientation (tracking space without a
// world transform).
glm::mat4 ControllerWorldMatrix(const VRController& controller, const SB::VRWorldTransform* world);
