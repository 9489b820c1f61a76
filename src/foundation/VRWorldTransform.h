// Relates the head set's tracking space (the room as the VR runtime reports
// it) to the world the scene lives in: world = rotation about the vertical
// (Z) axis, then translation. Moving or turning the user through the scene
// changes this transform, never the tracking data.
//
// It also carries the pose of the eye being drawn and the head position, so
// tools can convert controller and head positions, and two short animations
// (translation, rotation) advanced by Update with the frame time.
//
// A plain object owned by the application core (one per application). Not
// thread-safe: use it on the application thread.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace SB {

class VRWorldTransform {
public:
    // Length of both animations, in milliseconds.
    static constexpr int AnimationDurationMs = 100;

    VRWorldTransform();

    // Radians about (0, 0, 1).
    void SetRotation(float angle);
    float GetRotation() const { return m_angle; }

    void SetTranslation(const glm::vec3& translation) { m_translation = translation; }
    glm::vec3 GetTranslation() const { return m_translation; }

    // Pose and position of the eye being drawn, in tracking space; the
    // application sets them per eye while drawing.
    void SetTrackingMatrix(const glm::mat4& m) { m_trackingMatrix = m; }
    glm::mat4 GetTrackingMatrix() const { return m_trackingMatrix; }
    void SetViewerPosition(const glm::vec3& p) { m_viewerPosition = p; }
    glm::vec3 GetViewerPosition() const { return m_viewerPosition; }
    void SetHeadPosition(const glm::vec3& p) { m_headPosition = p; }

    // Tracking space to world and back.
    glm::vec3 ToWorldPoint(const glm::vec3& p) const;
    glm::vec3 FromWorldPoint(const glm::vec3& w) const;
    // Rotation only: the translation is neither applied nor removed.
    glm::mat4 ToWorldMatrix(const glm::mat4& m) const;
    glm::mat4 FromWorldMatrix(const glm::mat4& m) const;
    // World pose of the orientation `m` held at the tracking-space point `p`.
    glm::mat4 ToWorldMatrixAt(const glm::mat4& m, const glm::vec3& p) const;

    glm::mat4 GetWorldTrackingMatrix() const;
    glm::vec3 GetWorldViewerPosition() const;
    glm::vec3 GetWorldHeadPosition() const;

    // Either start restarts the shared clock, and so the other's timing.
    void AnimateTranslationTo(const glm::vec3& target);
    // Turns along the shorter arc, at a speed that is not constant.
    void AnimateRotationTo(float angle);
    // Both animations end where they are.
    void StopAnimations();
    bool IsTranslationAnimating() const { return m_translationAnimating; }
    bool IsRotationAnimating() const { return m_rotationAnimating; }

    // Advances the animations by `dt` seconds of frame time, counted in whole
    // milliseconds; called once per frame. A running animation overwrites any
    // SetTranslation / SetRotation made since the last call.
    void Update(float dt);

private:
    glm::mat4 m_rotation{1.0f};
    glm::mat4 m_inverseRotation{1.0f};
    float m_angle = 0.0f;
    glm::vec3 m_translation{0.0f};
    glm::mat4 m_trackingMatrix{1.0f};
    glm::vec3 m_viewerPosition{0.0f};
    glm::vec3 m_headPosition{0.0f};
    bool m_translationAnimating = false;
    glm::vec3 m_translationTarget{0.0f};
    glm::vec3 m_translationStart{0.0f};
    bool m_rotationAnimating = false;
    float m_rotationTarget = 0.0f;
    float m_rotationStart = 0.0f;
    // Milliseconds since the last animation started, shared by both.
    int m_elapsedMs = 0;
};

}  // namespace SB
