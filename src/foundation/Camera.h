// One viewpoint: position, orientation, an off-axis perspective frustum and
// the matrices derived from them.
//
// Setters only store vectors and tangents; the matrices are rebuilt by
// UpdateProjection (which also runs UpdateView) and UpdateView, so a caller
// can change the pose several times per frame and pay for the matrices once.
// The owner sets up vector, frustum, near/far and projection scale before the
// first UpdateProjection.
//
// A camera is a plain value owned by whoever created it (the application core
// owns the main one; renderers build their own). Not thread-safe: use it on
// one thread, normally the application thread.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace SB {

class Camera {
public:
    Camera();

    // Symmetric frustum from a full vertical field of view in degrees and a
    // width-over-height aspect.
    void SetPerspective(float fovDegrees, float aspect);
    // Asymmetric frustum from four positive half-angle tangents (a head set's
    // eye); the aspect becomes (left + right) / (up + down).
    void SetFrustumTangents(float left, float right, float up, float down);
    void SetNearFar(float near, float far);
    float GetAspect() const { return m_aspect; }

    // Pixels per radian of vertical field of view, kept for the volume
    // renderer's level-of-detail choice.
    void SetProjectionScale(float scale) { m_projectionScale = scale; }
    float GetProjectionScale() const { return m_projectionScale; }

    // Stored as given, not normalised.
    void SetUp(const glm::vec3& up) { m_up = up; }
    glm::vec3 GetUp() const { return m_up; }

    // In look-at mode the camera turns to keep aiming at its target.
    void SetPosition(const glm::vec3& position);
    // Looks along `direction`; the target becomes position + direction as
    // given (not normalised).
    void SetDirection(const glm::vec3& direction);
    void LookAt(const glm::vec3& target);
    void SetLookAtMode(bool on) { m_lookAtMode = on; }

    glm::vec3 GetPosition() const { return m_position; }
    glm::vec3 GetTarget() const { return m_target; }
    // Unit vector.
    glm::vec3 GetViewDirection() const { return -m_reverseViewDirection; }

    // Rebuilds the projection from the frustum, then the view matrices.
    void UpdateProjection();
    // Rebuilds the rotation, translation, view and inverse view matrices from
    // the pose.
    void UpdateView();

    // Takes the matrices as given, for a view that no pose describes (an
    // orthographic slab, a preview from an arbitrary matrix): the view, its
    // inverse as the camera-to-world matrix, and the projection. The pose
    // and frustum are left as they were, so UpdateProjection and UpdateView
    // rebuild the matrices from them again.
    void SetMatrices(const glm::mat4& view, const glm::mat4& projection);

    // Valid as long as the camera; renderers read them without copying.
    const glm::mat4* GetProjectionMatrix() const { return &m_projection; }
    const glm::mat4* GetViewMatrix() const { return &m_view; }
    const glm::mat4* GetInverseViewMatrix() const { return &m_inverseView; }

private:
    // Points the camera's local +Z axis away from `direction`; a zero
    // direction leaves the orientation unchanged.
    void SetReverseViewDirectionFrom(const glm::vec3& direction);

    // The frustum is zero until the owner sets it.
    float m_aspect = 0.0f;
    float m_leftTangent = 0.0f;
    float m_rightTangent = 0.0f;
    float m_upTangent = 0.0f;
    float m_downTangent = 0.0f;
    float m_near = 0.0f;
    float m_far = 0.0f;
    glm::vec3 m_up{0.0f, 0.0f, 0.0f};
    // The camera's local +Z axis in the world: opposite to the view.
    glm::vec3 m_reverseViewDirection{0.0f, -1.0f, 0.0f};
    glm::vec3 m_position{0.0f, 0.0f, 0.0f};
    glm::vec3 m_target{0.0f, 1.0f, 0.0f};
    glm::mat4 m_projection{1.0f};
    glm::mat4 m_inverseView{1.0f};   // camera to world
    glm::mat4 m_view{1.0f};          // world to camera
    glm::mat4 m_translation{1.0f};   // by minus the position
    glm::mat4 m_rotation{1.0f};      // world-to-camera rotation
    bool m_lookAtMode = false;
    float m_projectionScale = 0.0f;
};

}  // namespace SB
