// Pickable handles of the 3-D scene: invisible spheres (InteractivePoint,
// InteractiveButton) and boxes (InteractiveBox) with a pose, an enabled
// flag, a priority and the callbacks that the in-VR tools fire when a
// controller hovers over one, activates it, releases it or selects
// something else. Owners (image panels, display handles, podium buttons,
// plot handles) put them into an ObjectScene, where the tools find the one
// nearest to a controller.
//
// Ownership: shared. An owner makes its object with std::make_shared of the
// concrete class and lets go of it when it goes; a scene drops objects that
// only it still holds (ObjectScene::Update).
//
// Thread safety: application thread only; the callbacks run on it too.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <functional>
#include <memory>

class InteractiveObject {
public:
    // Slack of the box test: a point this far outside a face still hits.
    static constexpr float kBoxHitTolerance = 0.05f;

    // Polymorphic objects released through a base pointer must not leak the
    // derived part, so the destructor is virtual.
    virtual ~InteractiveObject() = default;

    // The full transform of the object.
    virtual glm::mat4 GetMatrix() const = 0;
    // Takes position and orientation (a box also its scale) from a transform.
    virtual void SetMatrix(const glm::mat4& matrix) = 0;
    // Whether a sphere of `radius` around `point` touches the object.
    virtual bool Hit(const glm::vec3& point, float radius) const = 0;
    virtual bool IsScalable() const = 0;
    virtual bool IsMovable() const = 0;

    // Each replaces the stored callable by a copy of the given one.
    void SetOnActivate(std::function<void()> callback) { m_onActivate = std::move(callback); }
    void SetOnHoverBegin(std::function<void(bool)> callback) { m_onHoverBegin = std::move(callback); }
    void SetOnHoverEnd(std::function<void(bool)> callback) { m_onHoverEnd = std::move(callback); }
    void SetOnDeactivate(std::function<void()> callback) { m_onDeactivate = std::move(callback); }
    void SetOnUnselect(std::function<void()> callback) { m_onUnselect = std::move(callback); }
    // Run when the controller button that grabbed the object is released
    // (an image panel's tap).
    void SetReleaseCallback(std::function<void()> callback) { m_onRelease = std::move(callback); }

    // Stores the position and the orientation unchanged. An orientation
    // whose last element is not 1 breaks the contract (an assertion); the
    // matrix is stored all the same.
    void SetTransform(const glm::vec3& position, const glm::mat4& rotation);
    glm::vec3 GetPosition() const { return m_position; }
    const glm::mat4& GetRotation() const { return m_rotation; }

    // The tools' hover bookkeeping; `hand` true is the first hand. Turning a
    // hand's hover on calls hover-begin with `hand` and sets its flag, off
    // calls hover-end and clears it; with no such callback the flag is left
    // as it is, and a flag already in the wanted state calls nothing.
    void SetHovered(bool on, bool hand);
    bool IsHovered(bool hand) const { return hand ? m_hoveredFirst : m_hoveredSecond; }

    // What the tools fire; each does nothing without a callback.
    void Activate();
    void Deactivate();
    void Unselect();
    void Release();

    // Written directly by the owners and the tools.
    bool m_enabled = true;
    bool m_activated = false;
    // Set once a tool has grabbed the object; its owner may clear it.
    bool m_moved = false;
    bool m_hapticFeedback = true;
    // Nearest-object ties and overrides (ObjectScene::FindNearestObject).
    int32_t m_priority = 0;

protected:
    InteractiveObject() = default;
    InteractiveObject(const InteractiveObject&) = default;
    InteractiveObject& operator=(const InteractiveObject&) = default;

    // The last column is (0, 0, 0, 1).
    glm::mat4 m_rotation{1.0f};
    glm::vec3 m_position{0.0f};

private:
    bool m_hoveredFirst = false;
    bool m_hoveredSecond = false;
    std::function<void()> m_onActivate;
    std::function<void()> m_onRelease;
    std::function<void()> m_onDeactivate;
    std::function<void()> m_onUnselect;
    std::function<void(bool)> m_onHoverBegin;
    std::function<void(bool)> m_onHoverEnd;
};

// A box from its position (one corner) to size along its own axes, shown
// at a uniform scale; tools may move and scale it.
class InteractiveBox : public InteractiveObject {
public:
    // Translation to the position, the orientation, then the scale.
    glm::mat4 GetMatrix() const override;
    // Scale = the mean length of the first three columns; the orientation is
    // those columns divided by it.
    void SetMatrix(const glm::mat4& matrix) override;
    // Hit when the signed distance from the point to the box surface, in the
    // box's own units, is at most radius + kBoxHitTolerance. Ignores enabled
    // (the scene skips disabled objects).
    bool Hit(const glm::vec3& point, float radius) const override;
    bool IsScalable() const override { return true; }
    bool IsMovable() const override { return true; }

    void SetSize(const glm::vec3& size) { m_size = size; }
    glm::vec3 GetSize() const { return m_size; }
    float GetScale() const { return m_scale; }

private:
    glm::vec3 m_size{0.0f};
    float m_scale = 1.0f;
};

// A sphere around its position; tools may move it but not scale it.
class InteractivePoint : public InteractiveObject {
public:
    glm::mat4 GetMatrix() const override;
    // The first three columns are taken unchanged (no normalisation).
    void SetMatrix(const glm::mat4& matrix) override;
    // Hit when enabled and the distance to the position is below the query
    // radius plus the own radius.
    bool Hit(const glm::vec3& point, float radius) const override;
    bool IsScalable() const override { return false; }
    bool IsMovable() const override { return true; }

    void SetRadius(float radius) { m_radius = radius; }
    float GetRadius() const { return m_radius; }

private:
    float m_radius = 0.1f;
};

// A point that is pressed, not moved.
class InteractiveButton : public InteractivePoint {
public:
    bool IsMovable() const override { return false; }
};

using InteractiveObjectPtr = std::shared_ptr<InteractiveObject>;
using InteractivePointPtr = std::shared_ptr<InteractivePoint>;
