#include "foundation/VRWorldTransform.h"

#include <climits>
#include <cmath>
#include <glm/gtc/matrix_transform.hpp>

namespace SB {

namespace {

const glm::vec3 kWorldUp(0.0f, 0.0f, 1.0f);

}  // namespace

VRWorldTransform::VRWorldTransform() = default;

void VRWorldTransform::SetRotation(float angle) {
    m_angle = angle;
    m_rotation = glm::rotate(glm::mat4(1.0f), angle, kWorldUp);
    m_inverseRotation = glm::rotate(glm::mat4(1.0f), -angle, kWorldUp);
}

glm::vec3 VRWorldTransform::ToWorldPoint(const glm::vec3& p) const {
    return glm::vec3(m_rotation * glm::vec4(p, 1.0f)) + m_translation;
}

glm::vec3 VRWorldTransform::FromWorldPoint(const glm::vec3& w) const {
    return glm::vec3(m_inverseRotation * glm::vec4(w - m_translation, 1.0f));
}

glm::mat4 VRWorldTransform::ToWorldMatrix(const glm::mat4& m) const { return m_rotation * m; }

glm::mat4 VRWorldTransform::FromWorldMatrix(const glm::mat4& m) const { return m_inverseRotation * m; }

glm::mat4 VRWorldTransform::ToWorldMatrixAt(const glm::mat4& m, const glm::vec3& p) const {
    return glm::translate(glm::mat4(1.0f), ToWorldPoint(p)) * m_rotation * m;
}

glm::mat4 VRWorldTransform::GetWorldTrackingMatrix() const { return m_rotation * m_trackingMatrix; }

glm::vec3 VRWorldTransform::GetWorldViewerPosition() const { return ToWorldPoint(m_viewerPosition); }

glm::vec3 VRWorldTransform::GetWorldHeadPosition() const { return ToWorldPoint(m_headPosition); }

void VRWorldTransform::AnimateTranslationTo(const glm::vec3& target) {
    m_translationStart = m_translation;
    m_translationTarget = target;
    m_translationAnimating = true;
    m_elapsedMs = 0;
}

void VRWorldTransform::AnimateRotationTo(float angle) {
    m_rotationStart = m_angle;
    m_rotationTarget = angle;
    m_rotationAnimating = true;
    m_elapsedMs = 0;
}

void VRWorldTransform::StopAnimations() {
    m_translationAnimating = false;
    m_rotationAnimating = false;
}

void VRWorldTransform::Update(float dt) {
    // Whole milliseconds, truncated. The counter runs between animations too,
    // so it saturates rather than overflow in a long session; a negative or
    // non-finite frame time adds nothing.
    const double ms = std::trunc(static_cast<double>(dt) * 1000.0);
    if (ms > 0.0) {
        const double sum = static_cast<double>(m_elapsedMs) + ms;
        m_elapsedMs = sum >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(sum);
    }

    // Both animations run on the one clock, so they end on the same frame:
    // the end is decided before either clamps the clock.
    const bool ended = m_elapsedMs > AnimationDurationMs;
    if (ended && (m_translationAnimating || m_rotationAnimating))
        m_elapsedMs = AnimationDurationMs;
    if (m_translationAnimating) {
        if (ended)
            m_translationAnimating = false;
        const float u = static_cast<float>(m_elapsedMs) / AnimationDurationMs;
        m_translation = m_translationStart + (m_translationTarget - m_translationStart) * u;
    }

    if (m_rotationAnimating) {
        if (ended)
            m_rotationAnimating = false;
        const float u = static_cast<float>(m_elapsedMs) / AnimationDurationMs;
        // Interpolating sine and cosine takes the shorter arc without caring
        // how many turns the stored angles carry.
        const float s = m_rotationStart, t = m_rotationTarget;
        const float sine = std::sin(s) + (std::sin(t) - std::sin(s)) * u;
        const float cosine = std::cos(s) + (std::cos(t) - std::cos(s)) * u;
        SetRotation(std::atan2(sine, cosine));
    }
}

}  // namespace SB
