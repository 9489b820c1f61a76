/*
 * Flips a checked state on a completed click, sends it in an action and mirrors it into the
 * material's uniforms. Moves store a hover flag per pointer, which the button handler reads.
 * Changes to the checked state or the look are followed by UpdateUniforms, the one place that
 * writes to the material.
 */
#include "gui/CheckBox.h"

#include "render/Material.h"
#include "render/MaterialDefinition.h"
#include "render/MaterialParameter.h"
#include "render/Shader.h"

namespace {

// A parameter that is absent or not a float is left alone, so a material may have either uniform,
// both or none.
void WriteFloatIfPresent(SB::Material& material, const char* name, float value)
{
    MaterialDefinition* definition = material.GetDefinition().get();
    const int index = definition->GetParameterIndex(name);
    if (index == -1)
        return;
    const SB::Parameter* parameter = definition->GetParameterAt(index);
    if (parameter && parameter->GetType() == SB::Shader::SB_FLOAT)
        parameter->SetFloat(material.GetValuesFor(*parameter), value);
}

} // namespace

void CheckBox::Attach(SB::EventManager* manager, uint8_t mask)
{
    PointerWidget::Attach(manager, mask);
    // Setters called while there was no material wrote nothing, so the current state is written
    // again here.
    UpdateUniforms(m_checked, m_lookEnabled);
}

void CheckBox::SetEnabled(bool enabled)
{
    GUIElement::SetEnabled(enabled);
    m_inputEnabled = enabled;
}

std::unique_ptr<GUIElement> CheckBox::Clone() const
{
    return std::unique_ptr<GUIElement>(new CheckBox(*this));
}

void CheckBox::SetChecked(bool checked)
{
    m_checked = checked;
    UpdateUniforms(m_checked, m_lookEnabled);
}

void CheckBox::SetEnabledAndRefresh(bool enabled)
{
    m_lookEnabled = enabled;
    m_inputEnabled = enabled;
    UpdateUniforms(m_checked, m_lookEnabled);
}

void CheckBox::UpdateUniforms(bool checked, bool enabled)
{
    SB::Material* material = m_proxy.GetMaterial().get();
    if (!material || !material->GetDefinition())
        return;
    WriteFloatIfPresent(*material, "u_checked", checked ? 1.0f : 0.0f);
    WriteFloatIfPresent(*material, "u_enabled", enabled ? 1.0f : 0.0f);
}

void CheckBox::OnCursorMove(const SB::BasicEvents::GUICursorMoveEvent& event)
{
    // Disabling clears the flag at the next move; after enabling again, a click needs a new move
    // over the box first.
    m_hovered[event.cursor] = m_inputEnabled && HitTest(glm::vec2(event.x, event.y));
}

void CheckBox::OnCursorButton(const SB::BasicEvents::GUICursorButtonEvent& event)
{
    if (!m_hovered[event.cursor] || !m_inputEnabled) {
        m_pressed = false;
        return;
    }
    if (event.pressed) {
        m_pressed = true;
        return;
    }
    if (m_pressed) {
        // Flipped before the action is filled, so an unchecked box sends checked = true.
        m_checked = !m_checked;
        SB::BasicEvents::GUIAction action;
        action.action = m_action;
        action.argument = m_argument;
        action.checked = m_checked;
        action.inProgress = false;
        action.cursor = event.cursor;
        SendEvent(action);
        // Reads the members after the send, so a value set by a receiver during it is the one
        // shown.
        UpdateUniforms(m_checked, m_lookEnabled);
    }
    m_pressed = false;
}
