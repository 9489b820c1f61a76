// InteractivePointDualTransformation: the draggable handle of a measurement's
// text label. Besides its world pose (what the tools pick and move) it keeps
// a second pose, the label's position in the owning project's model space,
// and calls back whenever a tool sets its matrix so that the owner can keep
// the second pose in step with the first.
//
// Ownership: shared, like every pickable object; the owner's callbacks may
// refer to the object itself only by plain pointer (the object owns them).
//
// Thread safety: application thread only.
#pragma once

#include "foundation/InteractiveObject.h"

#include <cstdint>
#include <functional>

class InteractivePointDualTransformation : public InteractivePoint {
public:
    explicit InteractivePointDualTransformation(int32_t labelIndex) : m_labelIndex(labelIndex) {}

    // The inherited behaviour, then the transform callback (when one is set).
    void SetMatrix(const glm::mat4& matrix) override;

    // Stores both; a rotation whose last element is not 1 breaks the
    // contract (an assertion) and is stored all the same.
    void SetSecondTransform(const glm::vec3& position, const glm::mat4& rotation);
    void SetTransformCallback(std::function<void()> callback) { m_onTransformSet = std::move(callback); }

    const glm::vec3& GetSecondPosition() const { return m_secondPosition; }
    const glm::mat4& GetSecondRotation() const { return m_secondRotation; }

    // The 1-based number of the distance measurement the label belongs to.
    int32_t m_labelIndex;

private:
    std::function<void()> m_onTransformSet;
    glm::mat4 m_secondRotation{1.0f};
    glm::vec3 m_secondPosition{0.0f};
};
