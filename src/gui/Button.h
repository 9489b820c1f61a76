// Button: the clickable widget of menus and panels. A click is a press and a
// release while the pointer hovers the button; it sends the button's
// SB::BasicEvents::GUIAction (action, argument and the releasing pointer).
// The press itself is announced with GUIPressEvent, and pointers coming over
// and leaving the button with GUIHoverEvent.
//
// The pressed flag belongs to the button, not to a pointer: a press by one
// pointer and a release by the other, each over the button, make a click
// reported with the releasing pointer's index. A button event from a pointer
// that does not hover it, or while it is disabled, cancels the press. A
// disabled button reports a pointer that was over it as leaving at that
// pointer's next move.
//
// Ownership and thread safety: those of GUIElement.
#pragma once

#include "gui/PointerWidget.h"

#include <string>

class Button : public PointerWidget {
public:
    Button() = default;

    void SetEnabled(bool enabled) override;
    std::unique_ptr<GUIElement> Clone() const override;

    bool IsEnabled() const { return m_enabled; }
    void SetAction(std::string action) { m_action = std::move(action); }
    const std::string& GetAction() const { return m_action; }
    void SetArgument(std::string argument) { m_argument = std::move(argument); }
    const std::string& GetArgument() const { return m_argument; }

protected:
    Button(const Button& other) = default;

    void OnCursorMove(const SB::BasicEvents::GUICursorMoveEvent& event) override;
    void OnCursorButton(const SB::BasicEvents::GUICursorButtonEvent& event) override;

private:
    bool m_enabled = true;
    std::string m_action;
    std::string m_argument;
};
