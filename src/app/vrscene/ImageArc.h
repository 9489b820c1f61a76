// ImageArc: the arc of image panels around the user, which follows the
// hands and reacts to trigger presses. This is the least the tools need
// until the VR scene objects are built: the hand positions and the last
// press. It is to be replaced, not wrapped, by that subsystem.
//
// Ownership: the application core owns the one image arc.
//
// Thread safety: application thread only.
#pragma once

#include <glm/vec3.hpp>

class ImageArc {
public:
    void SetLeftHandPosition(const glm::vec3& position) { m_leftHandPosition = position; }
    void SetRightHandPosition(const glm::vec3& position) { m_rightHandPosition = position; }
    // The hand of the last trigger press, and where it was (which also
    // clears a pending press of the arc).
    void SetPressHand(bool rightHand) { m_pressRightHand = rightHand; }
    void SetPressPosition(const glm::vec3& position)
    {
        m_pressPosition = position;
        m_pressPending = false;
    }
    const glm::vec3& GetLeftHandPosition() const { return m_leftHandPosition; }
    const glm::vec3& GetRightHandPosition() const { return m_rightHandPosition; }
    bool GetPressHand() const { return m_pressRightHand; }
    const glm::vec3& GetPressPosition() const { return m_pressPosition; }
    bool IsPressPending() const { return m_pressPending; }
    void SetPressPending(bool pending) { m_pressPending = pending; }

private:
    glm::vec3 m_leftHandPosition{0.0f};
    glm::vec3 m_rightHandPosition{0.0f};
    glm::vec3 m_pressPosition{0.0f};
    bool m_pressRightHand = false;
    bool m_pressPending = false;
};
