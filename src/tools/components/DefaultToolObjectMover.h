// DefaultToolObjectMover: the component that lets a hand pick up the
// pickable widgets of the scene (the ObjectScene's InteractiveObjects) with
// the trigger. While the pointer tip touches one, the controller's body
// glows; a trigger press grabs it and the object follows the hand. When
// both hands hold the same two-hand-scalable object, the right hand's
// mover drives it: the object moves with the hands' midpoint, turns half
// way toward the hands' new direction and scales by the ratio of the hands'
// distances. Releasing either hand re-anchors the other, which carries the
// object on from where it is. Every frame the mover also passes the hand's
// world pose to the podium and the image arc.
//
// The mover needs its tool's scene and devices components; without them it
// does nothing (logged once). Callbacks an object lacks are not called.
//
// Ownership and thread safety as for every ToolComponent.
#pragma once

#include "tools/ToolComponent.h"

#include "foundation/InteractiveObject.h"

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>

#include <utility>

class DefaultToolObjectMover : public ToolComponent {
public:
    // The part another hand's mover copies and re-anchors.
    struct MoverGrabState {
        bool grabbing = false;
        // Under the pointer tip; while grabbing, the object held.
        InteractiveObjectPtr object;
        // Gets the deselect callback when another object is released.
        InteractiveObjectPtr lastReleased;
        // The object's transform when the grab (or the two-handed phase)
        // began; identity after a release.
        glm::mat4 grabStartObjectTransform{1.0f};
        glm::mat4 targetTransform{1.0f};
        // The hand's world transform when the grab began.
        glm::mat4 handAtGrab{1.0f};
    };

    // Below this grab-time distance between the hands the scale stays 1.
    static constexpr float kMinTwoHandDistance = 1e-6f;
    static constexpr float kGrabPulse = 0.25f;
    static constexpr float kHoverPulse = 1.0f;

    using ToolComponent::ToolComponent;

    // The trigger grabs the object under the tip; anything else, or nothing
    // there, is left to the tool's other components (false).
    bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    bool OnButtonRelease(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    void Update(float seconds) override;

    // The world pointer tips of this tool's hand and of the other hand;
    // both are this hand's without another hand.
    std::pair<glm::vec3, glm::vec3> GetPointerTips() const;
    // The state's handAtGrab becomes the controller's world transform.
    void CaptureHandTransform(MoverGrabState& state, const ControllerPtr& controller) const;

    // A flag the tool's logic keeps on the mover (the transformation tool:
    // the held project is being moved while its bounding box is hidden).
    void SetFlag(bool flag) { m_flag = flag; }
    bool GetFlag() const { return m_flag; }

    MoverGrabState& GetGrabState() { return m_state; }
    const MoverGrabState& GetGrabState() const { return m_state; }

    // Right tip minus left tip, and their midpoint, in the object's frame
    // when the two-handed grab began; kept by the right hand's mover.
    glm::vec3 m_twoHandVector{0.0f};
    glm::vec3 m_twoHandMidpoint{0.0f};

private:
    // False (logged once) when the tool lacks the scene or the devices.
    bool IsSupported();
    ControllerPtr OtherController() const;
    DefaultToolObjectMover* MoverOf(const ControllerPtr& controller) const;
    void UpdateHover(const ControllerPtr& controller);
    void UpdateHandPoses(const ControllerPtr& controller);
    void UpdateTwoHanded(const ControllerPtr& controller);
    // Half of the turn from m_twoHandVector to `now`; the previous one when
    // the hands have swapped sides.
    glm::quat HalfTurn(const glm::vec3& now);
    glm::mat4 WorldHand(const VRController& controller) const;

    MoverGrabState m_state;
    glm::quat m_lastHalfTurn{1.0f, 0.0f, 0.0f, 0.0f};
    bool m_unsupportedLogged = false;
    bool m_flag = false;
};
