// MonitorLaser: lets a person at the desktop point into the scene that a
// head-set wearer sees. While the left mouse button is held over the mirror
// window a thin glowing beam runs from the wearer's head through the point
// under the mouse; after the release it fades out over kFadeTime seconds.
//
// The mouse handlers switch it on and off and feed it the cursor
// (OnMouse), the frame drawing hands it each eye's projection, and the
// frame update draws it into the application's glow renderer (Update). It
// is drawn only while a head set runs (selector states 2 and 3), so on the
// desktop it stays invisible.
//
// Ownership: the application core owns the one laser; the laser reaches
// the selector, the camera, the world transform and the glow renderer
// through the core, which outlives it.
//
// Thread safety: application thread only.
#pragma once

#include "foundation/ScreenBufferSizes.h"

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

class Core;

class MonitorLaser {
public:
    static constexpr float kFadeTime = 0.5f;
    static constexpr float kBeamRadius = 0.002f;
    // The selector state of the back end whose lenses the mirror distorts.
    static constexpr int kLensCorrectedState = 2;

    explicit MonitorLaser(Core* core) : m_core(core) {}

    bool IsActive() const { return m_active; }
    void SetActive(bool active) { m_active = active; }
    void SetFirstEyeProjection(const glm::mat4& projection) { m_firstEyeProjection = projection; }
    void SetSecondEyeProjection(const glm::mat4& projection) { m_secondEyeProjection = projection; }
    const glm::mat4& GetFirstEyeProjection() const { return m_firstEyeProjection; }
    const glm::mat4& GetSecondEyeProjection() const { return m_secondEyeProjection; }

    // Re-aims the beam through the mouse (the application's height-
    // normalised cursor) and restarts it at full strength.
    void OnMouse(const glm::vec2& mouse, const SB::ScreenBufferSizes& sizes);
    // Draws the beam while it lasts and lets it fade unless active.
    void Update(float dt);

    // Where a point of the mirror window (X from -1 to 1 across the window,
    // Y up) lies in an eye's clip space; `secondEye` tells which eye. Both
    // eyes side by side split the window; state 2 corrects for the lens
    // about (±0.33, 0.37), and a point at a lens centre stays there.
    static glm::vec2 MapIntoEye(const glm::vec2& screen, bool mirrorBothEyes, int selectorState, bool& secondEye);

    glm::vec3 GetOrigin() const { return m_origin; }
    glm::vec3 GetDirection() const { return m_direction; }
    float GetRemainingTime() const { return m_remainingTime; }

private:
    glm::vec3 m_origin{0.0f};
    glm::vec3 m_direction{0.0f};
    glm::mat4 m_firstEyeProjection{1.0f};
    glm::mat4 m_secondEyeProjection{1.0f};
    float m_remainingTime = 0.0f;
    bool m_active = false;
    Core* m_core;
};
