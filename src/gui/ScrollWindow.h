// ScrollWindow: shows a long list of children in a fixed rectangle and moves
// the list along one axis (vertical unless made horizontal) by dragging it,
// with a throw that slows down, or by the wheel. Pulled past either end, the
// list springs back; with a snap interval it comes to rest with an item
// boundary at the window's edge. Children are laid out in the content
// rectangle (the window's rectangle moved by the scroll position, as long
// as the internal length), are skipped by the clip test when outside the
// window, and are cut off by a scissor rectangle where they cross its edge.
//
// A drag moves nothing until the pointer has left a dead zone of the scroll
// factor times the half size around the press point; from then on the
// children are disabled (so a button in the list sends nothing when it is
// released) until the next press or the next update in free motion.
//
// The viewport given to Update must be the size of the framebuffer drawn
// to: the scissor rectangle is in its pixels.
//
// A clone is a plain GUIElement (the scrolling is not copied). Pointer
// events whose cursor index is not 0 or 1 are ignored.
//
// Ownership: the window owns its children; the event manager is borrowed.
// Thread safety: application thread only; Draw needs the GL context.
#pragma once

#include "gui/PointerWidget.h"

#include <glm/vec4.hpp>

class ScrollWindow : public PointerWidget, public SB::EventReceiver<SB::BasicEvents::OnScrollEvent> {
public:
    enum class Direction { Vertical, Horizontal };

    ScrollWindow() = default;
    ~ScrollWindow() override;

    // Flushes the text batch, draws the element and its children inside the
    // scissor rectangle of the window, and flushes again, so batched labels
    // of the list are cut off too.
    void Draw(const glm::mat4& viewProjection, bool recurse) override;
    void Attach(SB::EventManager* manager, uint8_t mask) override;
    // Also clears held and locked.
    void Detach() override;
    // Advances the motion, then lays the window out and its children in the
    // content rectangle, and clips them to the window.
    void Update(const GUIViewport& viewport, float seconds, bool recurse) override;

    using PointerWidget::EventReceiver_OnEvent;
    void EventReceiver_OnEvent(const SB::BasicEvents::OnScrollEvent& event) override;

    void SetDirection(Direction direction) { m_direction = direction; }
    Direction GetDirection() const { return m_direction; }
    // The content's length in points.
    void SetInternalLength(float points) { m_internalLength = points; }
    float GetInternalLength() const { return m_internalLength; }
    // In layout units: how far the content has moved towards its end.
    void SetScrollPosition(float position) { m_scrollPosition = position; }
    float GetScrollPosition() const { return m_scrollPosition; }
    float GetVelocity() const { return m_velocity; }
    // The item pitch in points at which the content comes to rest; 0 or less
    // turns snapping off.
    void SetSnapInterval(float points) { m_snapInterval = points; }
    float GetSnapInterval() const { return m_snapInterval; }
    // The drag's dead zone as a fraction of the half size along the axis.
    void SetScrollFactor(float factor) { m_scrollFactor = factor; }
    // While locked, pointer moves are ignored (no hover, no drag).
    void SetLocked(bool locked) { m_locked = locked; }
    bool IsHeld() const { return m_held; }
    bool AreChildrenDisabled() const { return m_childrenDisabled; }

    // The scissor rectangle (x, y, width, height in framebuffer pixels) for
    // the surface's view-projection matrix, whose first element is the
    // inverse of its aspect ratio.
    glm::ivec4 ScissorRect(const glm::mat4& viewProjection) const;

protected:
    void OnCursorMove(const SB::BasicEvents::GUICursorMoveEvent& event) override;
    void OnCursorButton(const SB::BasicEvents::GUICursorButtonEvent& event) override;

private:
    // The component along the scroll axis.
    float Along(const glm::vec2& vector) const { return m_direction == Direction::Horizontal ? vector.x : vector.y; }
    float HalfSize() const { return Along(m_halfSize); }
    float UnitsPerPoint() const { return Along(m_unitsPerPixel / m_pointsPerPixel); }
    // The snap interval in layout units, or 0 without snapping.
    float SnapStep() const;
    // The springs at the ends, the pull to the nearest snap point and the
    // damping, over one capped time step.
    void Move(float step, float contentLength);

    float m_scrollFactor = 0.1f;
    float m_internalLength = 1.0f;
    float m_scrollPosition = 0.0f;
    float m_cursorPosition[kPointerCount] = {0.0f, 0.0f};
    float m_previousPosition[kPointerCount] = {0.0f, 0.0f};
    float m_pressPosition[kPointerCount] = {0.0f, 0.0f};
    float m_velocity = 0.0f;
    float m_lastMoveTime = 0.0f;
    float m_clock = 0.0f; // seconds accumulated from the updates
    bool m_held = false;
    int m_dragCursor = 0;
    bool m_windowHovered[kPointerCount] = {false, false};
    float m_snapInterval = 0.0f;
    float m_wheelTime = 0.0f;
    bool m_locked = false;
    bool m_childrenDisabled = false;
    Direction m_direction = Direction::Vertical;
};
