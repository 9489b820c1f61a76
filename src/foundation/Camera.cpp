#include "foundation/Camera.h"

#include "foundation/Assert.h"

#include <cmath>
#include <glm/geometric.hpp>
#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

namespace SB {

namespace {

// Below this squared length a vector is treated as having no direction.
constexpr float kCameraMinLength2 = 1e-12f;

// The camera's right axis for the up vector and local +Z axis. When the up
// vector is zero or parallel to the view the right axis is undefined; the
// world axis least aligned with the view (Z first, since the world is Z-up)
// then stands in for the up vector, so the matrices stay finite.
glm::vec3 RightAxis(const glm::vec3& up, const glm::vec3& z) {
    glm::vec3 x = glm::cross(up, z);
    if (glm::dot(x, x) > kCameraMinLength2) return glm::normalize(x);

    const glm::vec3 axes[3] = {{0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}};
    glm::vec3 best = axes[0];
    float bestAlignment = std::fabs(glm::dot(axes[0], z));
    for (int i = 1; i < 3; ++i) {
        const float alignment = std::fabs(glm::dot(axes[i], z));
        if (alignment < bestAlignment) {
            best = axes[i];
            bestAlignment = alignment;
        }
    }
    return glm::normalize(glm::cross(best, z));
}

}  // namespace

Camera::Camera() = default;

void Camera::SetPerspective(float fovDegrees, float aspect) {
    // Half of the full vertical angle, in radians.
    const float t = std::tan(fovDegrees * glm::pi<float>() / 360.0f);
    m_upTangent = t;
    m_downTangent = t;
    m_leftTangent = t * aspect;
    m_rightTangent = t * aspect;
    m_aspect = aspect;
}

void Camera::SetFrustumTangents(float left, float right, float up, float down) {
    m_leftTangent = left;
    m_rightTangent = right;
    m_upTangent = up;
    m_downTangent = down;
    m_aspect = (left + right) / (up + down);
}

void Camera::SetNearFar(float near, float far) {
    m_near = near;
    m_far = far;
}

void Camera::SetReverseViewDirectionFrom(const glm::vec3& direction) {
    // Normalising a zero vector would poison every matrix with NaN; keeping
    // the old orientation is the only sensible answer for "look nowhere".
    if (glm::dot(direction, direction) > kCameraMinLength2) m_reverseViewDirection = -glm::normalize(direction);
}

void Camera::SetPosition(const glm::vec3& position) {
    m_position = position;
    if (m_lookAtMode) SetReverseViewDirectionFrom(m_target - position);
}

void Camera::SetDirection(const glm::vec3& direction) {
    SetReverseViewDirectionFrom(direction);
    m_target = m_position + direction;
}

void Camera::LookAt(const glm::vec3& target) {
    m_target = target;
    SetReverseViewDirectionFrom(target - m_position);
}

void Camera::UpdateProjection() {
    const float l = m_leftTangent, r = m_rightTangent, u = m_upTangent, d = m_downTangent;
    const float n = m_near, f = m_far;
    const bool valid = l + r > 0.0f && u + d > 0.0f && n != f;
    VXASSERT(valid, "Camera::UpdateProjection: frustum not set (tangents %g %g %g %g, near %g, far %g)", l, r, u,
             d, n, f);
    if (valid) {
        // OpenGL frustum whose near-plane window spans -l*n..r*n and -d*n..u*n.
        glm::mat4 m(0.0f);
        m[0][0] = 2.0f / (l + r);
        m[1][1] = 2.0f / (u + d);
        m[2][0] = (r - l) / (r + l);
        m[2][1] = (u - d) / (u + d);
        m[2][2] = (n + f) / (n - f);
        m[2][3] = -1.0f;
        m[3][2] = -2.0f * f * n / (f - n);
        m_projection = m;
    }
    UpdateView();
}

void Camera::SetMatrices(const glm::mat4& view, const glm::mat4& projection) {
    m_view = view;
    m_inverseView = glm::inverse(view);
    m_projection = projection;
}

void Camera::UpdateView() {
    const glm::vec3 z = m_reverseViewDirection;
    const glm::vec3 x = RightAxis(m_up, z);
    const glm::vec3 y = glm::cross(z, x);

    // Rows x, y, z: world to camera.
    glm::mat4 rotation(1.0f);
    for (int c = 0; c < 3; ++c) {
        rotation[c][0] = x[c];
        rotation[c][1] = y[c];
        rotation[c][2] = z[c];
    }
    m_rotation = rotation;
    m_translation = glm::translate(glm::mat4(1.0f), -m_position);
    m_view = m_rotation * m_translation;
    m_inverseView = glm::translate(glm::mat4(1.0f), m_position) * glm::transpose(m_rotation);
}

}  // namespace SB
