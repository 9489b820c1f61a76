// Podium: the presenter's stand in the room, which follows the user's
// hands. This is the least the tools need until the VR scene objects are
// built: the hand poses the tools pass every frame. It is to be replaced,
// not wrapped, by that subsystem.
//
// Ownership: the application core owns the one podium.
//
// Thread safety: application thread only.
#pragma once

#include "app/vrscene/Preview.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

class Podium {
public:
    // World positions and orientations of the hands.
    void SetLeftHandPosition(const glm::vec3& position) { m_leftHandPosition = position; }
    void SetRightHandPosition(const glm::vec3& position) { m_rightHandPosition = position; }
    void SetLeftHandRotation(const glm::mat4& rotation) { m_leftHandRotation = rotation; }
    void SetRightHandRotation(const glm::mat4& rotation) { m_rightHandRotation = rotation; }
    const glm::vec3& GetLeftHandPosition() const { return m_leftHandPosition; }
    const glm::vec3& GetRightHandPosition() const { return m_rightHandPosition; }
    const glm::mat4& GetLeftHandRotation() const { return m_leftHandRotation; }
    const glm::mat4& GetRightHandRotation() const { return m_rightHandRotation; }
    // 0: the viewer's side (a presentation plays), 1: the recorder's.
    void SetMode(int mode) { m_mode = mode; }
    int GetMode() const { return m_mode; }
    // The slide preview of the recorder's side; the podium owns it.
    Preview* GetRecorderPreview() { return &m_recorderPreview; }

private:
    glm::vec3 m_leftHandPosition{0.0f};
    glm::vec3 m_rightHandPosition{0.0f};
    glm::mat4 m_leftHandRotation{1.0f};
    glm::mat4 m_rightHandRotation{1.0f};
    int m_mode = 1;
    Preview m_recorderPreview;
};
