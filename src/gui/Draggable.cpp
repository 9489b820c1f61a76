/*
 * Lets elements follow a held pointer and report it through actions. DragWidget subscribes to the
 * pointer events, drops indices outside the per-pointer arrays and hands the rest to two hooks.
 * Draggable uses them to move its own centre, DraggableWindow to send positions. In both, moves
 * set the hover flag that decides whether a later button event counts, so the order of events
 * matters.
 */
#include "gui/Draggable.h"

#include <cmath>

using SB::BasicEvents::GUIAction;
using SB::BasicEvents::GUICursorButtonEvent;
using SB::BasicEvents::GUICursorMoveEvent;

namespace {

// Expects top to be the larger y. Points on an edge are outside: for left 0 and right 10, x = 10
// is 5 from the centre, not less than the half width 5. An empty or inverted rectangle contains
// nothing.
bool StrictlyInside(const LayoutRect& rect, const glm::vec2& point)
{
    const glm::vec2 centre((rect.left + rect.right) * 0.5f, (rect.top + rect.bottom) * 0.5f);
    const glm::vec2 half((rect.right - rect.left) * 0.5f, (rect.top - rect.bottom) * 0.5f);
    return std::abs(centre.x - point.x) < half.x && std::abs(centre.y - point.y) < half.y;
}

} // namespace

DragWidget::~DragWidget() = default;

void DragWidget::Attach(SB::EventManager* manager, uint8_t mask)
{
    GUIElement::Attach(manager, mask);
    // Kept because Send uses the same mask for the widget's own actions.
    m_attachMask = mask;
    if (!manager)
        return;
    manager->Subscribe<GUICursorMoveEvent>(this, mask);
    manager->Subscribe<GUICursorButtonEvent>(this, mask);
    m_eventManager = manager;
}

void DragWidget::Detach()
{
    GUIElement::Detach();
    // A widget never given a manager has nothing to unsubscribe. The pointer stays set after
    // detaching, so a later Send still goes to that manager.
    if (!m_eventManager)
        return;
    m_eventManager->Unsubscribe<GUICursorMoveEvent>(this);
    m_eventManager->Unsubscribe<GUICursorButtonEvent>(this);
}

void DragWidget::SetEnabled(bool enabled)
{
    GUIElement::SetEnabled(enabled);
    m_enabled = enabled;
}

void DragWidget::EventReceiver_OnEvent(const GUICursorMoveEvent& event)
{
    if (event.cursor < 0 || event.cursor >= kPointerCount)
        return;
    if (m_enabled)
        OnPointerMove(event);
    else
        m_hovered[event.cursor] = false;
}

void DragWidget::EventReceiver_OnEvent(GUICursorButtonEvent& event)
{
    // Button events are passed on even while disabled, so the subclass can drop a pending press.
    if (event.cursor >= 0 && event.cursor < kPointerCount)
        OnPointerButton(event);
}

void DragWidget::Send(const GUIAction& action)
{
    if (m_eventManager)
        m_eventManager->Send(action, m_attachMask);
}

void Draggable::Update(const GUIViewport& viewport, float seconds, bool /*recurse*/)
{
    GUIElement::Update(viewport, seconds, false);
    // Must follow the base update, whose layout would otherwise overwrite the drag position.
    m_centre = m_dragPosition;
}

std::unique_ptr<GUIElement> Draggable::Clone() const
{
    return std::unique_ptr<GUIElement>(new Draggable(*this));
}

void Draggable::OnPointerMove(const GUICursorMoveEvent& event)
{
    const int cursor = event.cursor;
    const glm::vec2 pointer(event.x, event.y);
    m_lastPointer = pointer;
    // Measured from where the handle was before this move, so a move that
    // overshoots the handle stops the following.
    const bool over = std::abs(m_dragPosition.x - pointer.x) < m_halfSize.x &&
                      std::abs(m_dragPosition.y - pointer.y) < m_halfSize.y && StrictlyInside(m_clipRect, pointer);
    m_hovered[cursor] = over;
    // With the handle at x = 0 and a half width of 10, a move to 8 takes it along; a next move to
    // 20 is 12 away, so it stays at 8. The drag flag is shared, so either pointer can move the
    // handle.
    if (over && m_dragging)
        m_dragPosition = pointer;
}

void Draggable::OnPointerButton(GUICursorButtonEvent& event)
{
    const int cursor = event.cursor;
    // A release away from the handle clears the press but not the drag. A later release over it
    // then stops the drag without sending the action.
    if (!m_hovered[cursor] || !m_enabled || event.taken) {
        m_pressed = false;
        return;
    }
    if (event.pressed) {
        m_pressed = true;
        m_dragging = true;
        event.taken = true;
        return;
    }
    if (m_pressed) {
        GUIAction action;
        action.action = m_action;
        Send(action);
    }
    m_pressed = false;
    m_dragging = false;
}

std::unique_ptr<GUIElement> DraggableWindow::Clone() const
{
    return std::unique_ptr<GUIElement>(new DraggableWindow(*this));
}

void DraggableWindow::SendPosition(float x, float y, bool inProgress, int cursor)
{
    GUIAction action;
    action.action = m_action;
    action.argument = m_argument;
    action.value = x;
    action.secondValue = y;
    action.inProgress = inProgress;
    action.cursor = cursor;
    Send(action);
}

void DraggableWindow::OnPointerMove(const GUICursorMoveEvent& event)
{
    const int cursor = event.cursor;
    const glm::vec2 pointer(event.x, event.y);
    if (HitTestRect(pointer)) {
        // A pointer over a clipped part of the window loses its hover and sends nothing, and the
        // last position stays the one seen in the visible part.
        if (!StrictlyInside(m_clipRect, pointer)) {
            m_hovered[cursor] = false;
            return;
        }
        m_lastX[cursor] = pointer.x;
        m_lastY[cursor] = pointer.y;
        m_hovered[cursor] = true;
        if (m_dragging[cursor])
            SendPosition(pointer.x, pointer.y, true, cursor);
        return;
    }
    // Leaving the window ends the drag at the last position inside it.
    if (m_dragging[cursor]) {
        // Cleared before the send, so IsDragging already returns false for a receiver of the final
        // record.
        m_dragging[cursor] = false;
        SendPosition(m_lastX[cursor], m_lastY[cursor], false, cursor);
    }
    m_hovered[cursor] = false;
}

void DraggableWindow::OnPointerButton(GUICursorButtonEvent& event)
{
    const int cursor = event.cursor;
    if (!m_hovered[cursor] || !m_enabled) {
        m_pressed = false;
        return;
    }
    if (event.pressed) {
        m_pressed = true;
        m_dragging[cursor] = true;
        event.taken = true;
        // The position is the one stored by the pointer's last hovering move, which the hover
        // check above relies on too.
        if (m_sendsPress)
            SendPosition(m_lastX[cursor], m_lastY[cursor], true, cursor);
        return;
    }
    if (m_pressed)
        SendPosition(m_lastX[cursor], m_lastY[cursor], false, cursor);
    m_pressed = false;
    m_dragging[cursor] = false;
}
