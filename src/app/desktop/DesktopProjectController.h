// DesktopProjectController: the desktop user's mouse control of the current
// project when no head set drives the view. Dragging with the right button
// turns the project with an arcball, the wheel zooms it in steps of 10 % a
// click, and while the left Shift key is held a cut plane, first through the
// project's centre, follows the mouse, moves with the wheel and flips with
// the space bar.
//
// Four receivers, subscribed with mask 255 in this order: key, scroll,
// mouse button, mouse move. The frame update blocks the controller while a
// menu is open, the virtual display is in use or no project is open
// (blocking also ends cut-plane mode), and calls Update once per frame
// while a main project exists. Zoom steps wait for that Update; the cut
// plane is set and its handle drawn there too.
//
// Ownership: vxApplication owns the one controller; the camera and the core
// outlive it.
//
// Thread safety: application thread only.
#pragma once

#include "foundation/BasicEvents.h"
#include "foundation/EventManager.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

class Core;

namespace SB {
class Camera;
}

class DesktopProjectController : public SB::EventReceiver<SB::BasicEvents::OnKeyEvent>,
                                 public SB::EventReceiver<SB::BasicEvents::OnScrollEvent>,
                                 public SB::EventReceiver<SB::BasicEvents::OnMouseButtonEvent>,
                                 public SB::EventReceiver<SB::BasicEvents::OnMouseMoveEvent> {
public:
    // Input key codes: left Shift and the space bar.
    static constexpr int kKeyLeftShift = 30;
    static constexpr int kKeySpace = 31;
    // One wheel click scales the project by this factor, or back.
    static constexpr float kZoomInFactor = 1.1f;
    static constexpr float kZoomOutFactor = 1.0f / kZoomInFactor;
    // One wheel step moves the cut plane by this share of its extent.
    static constexpr float kCutPlaneStep = 0.02f;
    // The plane starts through the centre of the project's box.
    static constexpr float kInitialCutPlaneFactor = 0.0f;
    // The cut-plane extent per unit of the box's largest maximum corner
    // (a little above the square root of 3, the half diagonal of a cube).
    static constexpr float kExtentPerCorner = 1.733f;

    explicit DesktopProjectController(SB::Camera* camera) : m_camera(camera) {}

    // Until the core is set the controller acts on no project.
    void SetCore(Core* core) { m_core = core; }
    // Subscribes the four receivers with mask 255: key, scroll, mouse
    // button, mouse move.
    void Subscribe(SB::EventManager& events);

    // Blocking ends cut-plane mode.
    void SetBlocked(bool blocked);
    bool IsBlocked() const { return m_blocked; }
    // The frame's step: the cut plane in cut-plane mode, then the zoom
    // steps of the clicks since the last update.
    void Update();

    void EventReceiver_OnEvent(const SB::BasicEvents::OnKeyEvent& event) override;
    void EventReceiver_OnEvent(const SB::BasicEvents::OnScrollEvent& event) override;
    void EventReceiver_OnEvent(const SB::BasicEvents::OnMouseButtonEvent& event) override;
    void EventReceiver_OnEvent(const SB::BasicEvents::OnMouseMoveEvent& event) override;

    // The point of the arcball (a unit sphere in normalised device space,
    // facing the viewer) under a window pixel; outside the circle a point
    // on its rim (z = 0).
    static glm::vec4 ArcballPoint(float x, float y, int width, int height);
    // The rotation in the project's frame (model matrix `model`) that takes
    // the direction of arcball point `from` to that of `to`.
    glm::mat4 GetArcballRotation(const glm::vec4& from, const glm::vec4& to, const glm::mat4& model) const;

    bool IsRotating() const { return m_rotating; }
    bool IsCutPlaneMode() const { return m_cutPlaneMode; }
    bool IsZoomRequested() const { return m_zoomSteps != 0; }
    glm::vec3 GetCutPlaneNormal() const { return m_cutPlaneNormal; }
    float GetCutPlaneFactor() const { return m_cutPlaneFactor; }
    float GetCutPlaneExtent() const { return m_cutPlaneExtent; }

private:
    void UpdateCutPlane();

    Core* m_core = nullptr;
    SB::Camera* m_camera;
    glm::vec4 m_previousPoint{0.0f, 0.0f, -1.0f, 1.0f};
    glm::vec3 m_cutPlaneNormal{-1.0f, 0.0f, 0.0f};
    bool m_rotating = false;
    bool m_hasPreviousPoint = false;
    bool m_cutPlaneMode = false;
    // Wheel clicks not yet applied: in above 0, out below.
    int m_zoomSteps = 0;
    bool m_blocked = false;
    // The part of the wheel's travel short of a whole click.
    float m_scrollAccumulator = 0.0f;
    float m_cutPlaneExtent = 0.0f;
    // Where the plane stands along its normal, in [-1, 1] of the extent.
    float m_cutPlaneFactor = kInitialCutPlaneFactor;
};
