// CheckBox: a widget that toggles a checked state when clicked (a press and
// a release while a pointer hovers it) and sends its action with the new
// state. It shows the state and whether it looks enabled through the float
// uniforms "u_checked" and "u_enabled" of its material.
//
// Two enabled flags: input (GUIElement::SetEnabled, whether clicks count)
// and look (u_enabled). SetEnabledAndRefresh sets both. The uniforms stay
// in the material until the next write, so boxes sharing one material show
// the values written last by any of them.
//
// Ownership and thread safety: those of GUIElement.
#pragma once

#include "gui/PointerWidget.h"

#include <string>

class CheckBox : public PointerWidget {
public:
    CheckBox() = default;

    void Attach(SB::EventManager* manager, uint8_t mask) override;
    // Input only: the look and the uniforms stay.
    void SetEnabled(bool enabled) override;
    std::unique_ptr<GUIElement> Clone() const override;

    // Sends nothing.
    void SetChecked(bool checked);
    bool IsChecked() const { return m_checked; }
    void SetEnabledAndRefresh(bool enabled);
    bool IsInputEnabled() const { return m_inputEnabled; }
    bool IsLookEnabled() const { return m_lookEnabled; }
    // Writes the two uniforms the material has (1.0 or 0.0 each).
    void UpdateUniforms(bool checked, bool enabled);

    void SetAction(std::string action) { m_action = std::move(action); }
    const std::string& GetAction() const { return m_action; }
    void SetArgument(std::string argument) { m_argument = std::move(argument); }
    const std::string& GetArgument() const { return m_argument; }

protected:
    CheckBox(const CheckBox& other) = default;

    void OnCursorMove(const SB::BasicEvents::GUICursorMoveEvent& event) override;
    void OnCursorButton(const SB::BasicEvents::GUICursorButtonEvent& event) override;

    bool m_inputEnabled = true;
    bool m_lookEnabled = true;
    bool m_checked = false;
    std::string m_action;
    std::string m_argument;
};
