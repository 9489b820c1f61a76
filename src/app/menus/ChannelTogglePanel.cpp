/*
 * Links the wrist menu's check boxes, found by name in the wrist tree, with the open volume's
 * render. Subscribed in its constructor, the panel reads the number in an action's argument, then
 * either switches a channel or changes the project selection, and announces the outcome as another
 * action on the same mask. The wrist tree may be missing, so it is tested before each use.
 */
#include "app/menus/ChannelTogglePanel.h"

#include "app/core/Core.h"

#include "gui/CheckBox.h"
#include "gui/GUIElement.h"

#include "volumerender/RenderSchemes.h"

#include "foundation/Log.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// The last channel the render's four sliders cover.
constexpr int kLastToggleChannel = 3;
// The slider value of a hidden channel, and the value sent for a channel
// switched off.
constexpr float kHiddenSliderValue = 3.0f;
constexpr float kOffValue = -19.0f;

// Counts from zero, so channel 0 is "Checkbox0"; the layout's element names have to match.
std::string BoxName(int channel)
{
    return "Checkbox" + std::to_string(channel);
}

// The whole argument as a decimal int; false when it is not one.
bool ReadChannel(const std::string& text, int& value)
{
    // strtol would turn an empty text into 0 without reporting an error.
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would be
    // mistaken for its own.
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // "12a" stops at the letter and fails. The range matters where long has 64 bits: 3000000000
    // parses there but does not fit an int.
    if (errno != 0 || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

} // namespace

ChannelTogglePanel::ChannelTogglePanel(Core* core) : m_core(core)
{
    if (SB::EventManager* events = core->GetEventManager())
        events->Subscribe<SB::BasicEvents::GUIAction>(this, kWristMask);
}

void ChannelTogglePanel::SetWristMenu(GUIElement* wristRoot)
{
    m_wristRoot = wristRoot;
    if (m_wristRoot)
        RefreshChannelColours();
}

void ChannelTogglePanel::RefreshChannelColours()
{
    if (!m_wristRoot || !m_core->GetProject() || m_core->HasAttachedProject())
        return;
    VoxelProject* project = m_core->GetCurrentProject();
    if (!project)
        return;
    const int channels = project->GetChannelCount();
    for (int channel = 0; channel < channels; ++channel) {
        // Channels without a box in the layout are skipped.
        if (GUIElement* box = m_wristRoot->FindElement(BoxName(channel)))
            box->GetRenderProxy().SetColor(glm::vec4(project->GetColorForChannel(channel), 1.0f));
    }
}

void ChannelTogglePanel::SetChannelHidden(int channel, bool hidden)
{
    if (m_core->HasAttachedProject() || channel > kLastToggleChannel)
        return;
    // Only hiding touches the slider. Showing the channel again leaves the slider at the value it
    // has.
    if (hidden) {
        VoxelProject* project = m_core->GetCurrentProject();
        if (RenderSchemes::Render* render =
                project && project->GetRenderSchemes() ? project->GetRenderSchemes()->GetCurrentRender() : nullptr)
            render->SetSliderValue(channel, kHiddenSliderValue);
    }
    if (auto* box = m_wristRoot ? dynamic_cast<CheckBox*>(m_wristRoot->FindElement(BoxName(channel))) : nullptr)
        box->SetChecked(!hidden);
}

void ChannelTogglePanel::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action)
{
    // The number is a channel for one action and a selection for the other. Other actions on the
    // mask leave before their argument is read, so they log nothing.
    const bool toggle = action.action == "ToggleChn";
    if (!toggle && action.action != "ToggleSelection")
        return;
    int number = 0;
    if (!ReadChannel(action.argument, number)) {
        Print(LOG_ERROR, "The wrist action \"%s\" names no number: \"%s\".", action.action.c_str(),
              action.argument.c_str());
        return;
    }
    if (toggle)
        ToggleChannel(action, number);
    else
        ToggleSelection(number, action.argument);
}

void ChannelTogglePanel::ToggleChannel(const SB::BasicEvents::GUIAction& action, int channel)
{
    if (!m_wristRoot)
        return;
    // An action without a value only reports a state. Nothing is sent in answer, so an echo cannot
    // start another round.
    if (action.value == SB::BasicEvents::GUIActionNoValue) {
        if (auto* box = dynamic_cast<CheckBox*>(m_wristRoot->FindElement(BoxName(channel))))
            box->SetChecked(action.checked);
        return;
    }
    VoxelProject* project = m_core->GetCurrentProject();
    RenderSchemes* schemes = project ? project->GetRenderSchemes() : nullptr;
    RenderSchemes::Render* render = schemes ? schemes->GetRender(schemes->GetCurrentRenderID()) : nullptr;
    if (!render || channel < 0 || channel > kLastToggleChannel) {
        Print(LOG_WARNING, "Channel %d cannot be switched: no render of an open volume holds it.", channel);
        return;
    }
    // Has to come before the toggle, while the slider still holds the value to keep.
    if (!action.checked)
        render->SaveSliderValue(channel);
    render->ToggleIntensityByChannel(channel, action.checked, m_core);
    // Read after the toggle, so that the echo carries the render's present value. The range test
    // above keeps the index inside the four components.
    const glm::vec4 sliders = render->GetSliderValues();

    SB::BasicEvents::GUIAction echo;
    echo.action = "checkbox_channel_select";
    echo.argument = action.argument;
    echo.checked = action.checked;
    // Channel 2 switched on with its slider at 0.4 sends 0.4; switched off it sends -19.
    echo.value = action.checked ? sliders[channel] : kOffValue;
    echo.secondValue = SB::BasicEvents::GUIActionNoValue;
    echo.inProgress = false;
    m_core->GetEventManager()->Send(echo, kWristMask);
}

void ChannelTogglePanel::ToggleSelection(int selection, const std::string& argument)
{
    VoxelProject* main = BaseProject::ToVoxelProject(m_core->GetProject());
    VoxelProject* attached = m_core->GetAttachedProject();
    if (!main || !attached) {
        Print(LOG_WARNING, "A project selection was asked for without a main and an attached volume.");
        return;
    }
    main->DilateMasks(false);
    attached->DilateMasks(false);
    switch (selection) {
    case 0: m_core->SelectMainProject(); break;
    case 1: m_core->SelectAttachedProject(); break;
    // Only this choice recomputes the main volume's figures, after the selection has been reset.
    case 2:
        m_core->ResetProjectSelection();
        main->CreateHistogram();
        main->CalculateColoc();
        main->FadeBoundingBox();
        attached->FadeBoundingBox();
        break;
    // An unknown number changes no selection, yet the action below is still sent.
    default: break;
    }
    // ColorSwitchMenuState handles an action of this name by rereading the current project, so it
    // is sent after the selection has changed.
    SB::BasicEvents::GUIAction done;
    done.action = "wrist_selection_action";
    done.argument = argument;
    m_core->GetEventManager()->Send(done, kWristMask);
}
