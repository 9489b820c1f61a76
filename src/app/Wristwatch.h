// Wristwatch: the watch on the left hand. This is the least the tool chain
// needs until the VR interface objects are built: the transform it is
// placed at every frame. It is to be replaced, not wrapped, by that
// subsystem.
//
// Ownership: the application core owns the one wristwatch.
//
// Thread safety: application thread only.
#pragma once

#include <glm/mat4x4.hpp>

class Wristwatch {
public:
    // The left controller's world matrix.
    void SetTransform(const glm::mat4& transform) { m_transform = transform; }
    const glm::mat4& GetTransform() const { return m_transform; }

private:
    glm::mat4 m_transform{1.0f};
};
