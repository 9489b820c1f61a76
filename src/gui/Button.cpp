/*
 * Turns pointer moves and button events into hover, press and action events. Moves keep a hover
 * flag per pointer, and button events are judged by that flag instead of by position, so they
 * depend on the moves before them.
 */
#include "gui/Button.h"

#include "gui/GUIEvents.h"

void Button::SetEnabled(bool enabled)
{
    GUIElement::SetEnabled(enabled);
    m_enabled = enabled;
}

std::unique_ptr<GUIElement> Button::Clone() const
{
    // The copy constructor is protected, so std::make_unique could not call it.
    return std::unique_ptr<GUIElement>(new Button(*this));
}

void Button::OnCursorMove(const SB::BasicEvents::GUICursorMoveEvent& event)
{
    const int cursor = event.cursor;
    if (m_enabled && HitTest(glm::vec2(event.x, event.y))) {
        // Sends only when the flag changes, so further moves over the button stay silent.
        if (!m_hovered[cursor]) {
            SendEvent(GUIHoverEvent{m_argument, cursor, true});
            m_hovered[cursor] = true;
        }
    } else if (m_hovered[cursor]) {
        SendEvent(GUIHoverEvent{m_argument, cursor, false});
        m_hovered[cursor] = false;
    }
}

void Button::OnCursorButton(const SB::BasicEvents::GUICursorButtonEvent& event)
{
    if (!m_hovered[event.cursor] || !m_enabled) {
        m_pressed = false;
        return;
    }
    if (event.pressed) {
        m_pressed = true;
        SendEvent(GUIPressEvent{m_action, m_argument, event.cursor});
        return;
    }
    if (m_pressed) {
        SB::BasicEvents::GUIAction action;
        action.action = m_action;
        action.argument = m_argument;
        action.cursor = event.cursor;
        SendEvent(action);
    }
    m_pressed = false;
}
