// The volume action menu's channel controls: the channel buttons over the
// per-channel rows, their check boxes, and keeping both in step with the
// wrist menu's channel panel.
#include "app/menus/DenseVoxelActionMenuState.h"

#include "app/core/Core.h"
#include "app/menus/MenuStateMachine.h"

#include "gui/Button.h"
#include "gui/CheckBox.h"
#include "gui/GUILoader.h"
#include "gui/Label.h"

#include "projects/VoxelProject.h"

#include "foundation/Log.h"

#include <cerrno>
#include <cstdlib>

namespace {

// This button has to be the first child: it takes index 0, and StyleChannelButtons gives the
// others the colour of channel index - 1.
constexpr const char* kGlobalButton = "GlobalButton";
// Zero-based, so it means the fourth channel, whose intensity is a float parameter of its own and
// not part of the vec3 of the first three.
constexpr int kLastMenuChannel = 3;

// The number in the name counts from 1, while action arguments count from 0: argument "0" belongs
// to "Channel1CheckBox".
std::string CheckBoxName(int channel)
{
    return "Channel" + std::to_string(channel) + "CheckBox";
}

// A zero-based channel index from 0 to 3 written in decimal; false (logged)
// for anything else.
bool ReadChannelIndex(const SB::BasicEvents::GUIAction& action, int& channel)
{
    char* end = nullptr;
    // strtol reports overflow through errno but never clears it, so an old error would otherwise
    // reject a good number. The end pointer catches trailing text such as "2x", and the empty
    // string needs its own test because it parses as 0. On failure channel keeps its value.
    errno = 0;
    const long parsed = std::strtol(action.argument.c_str(), &end, 10);
    if (action.argument.empty() || errno != 0 || *end != '\0' || parsed < 0 || parsed > kLastMenuChannel) {
        Print(LOG_WARNING, "The action \"%s\" names no channel from 0 to 3: \"%s\".", action.action.c_str(),
              action.argument.c_str());
        return false;
    }
    channel = static_cast<int>(parsed);
    return true;
}

// A null element is accepted, so the result of a FindElement call can be passed straight in.
void SetChannelButtonColour(GUIElement* element, const char* variable)
{
    if (element)
        element->GetRenderProxy().SetColor(GUILoader::GetInstance().GetColorVariable(variable));
}

} // namespace

void DenseVoxelActionMenuState::InitChannelButtons(GUIElement* button, int channelCount, int& index)
{
    // The counter moves on even for a null button, which keeps later buttons matched to their
    // channels. Position 0 is the global button and has no channel to set up.
    const int a = index++;
    if (!button || a == 0)
        return;
    // There is no return here, so that the check box of a hidden button is still cleared below.
    // With two channels, button 3 is hidden and its box ends up unticked, because 3 <= 2 is false.
    if (a > channelCount) {
        // A channel the project does not have gets no tab: the button is
        // hidden, and stays grey and disabled should a layout show it.
        SetChannelButtonColour(button, "InactiveGray");
        SetChannelButtonColour(button->FindElement(button->GetName() + "Stripe"), "InactiveGray");
        button->SetEnabled(false);
        button->SetVisible(false);
    }
    RenderSchemes::Render* render = CurrentRender();
    auto* box = dynamic_cast<CheckBox*>(button->FindElement(CheckBoxName(a)));
    if (!box || !render)
        return;
    bool on = false;
    // A channel counts as on when its intensity differs from the minimum. Channels 1 to 3 are
    // components 0 to 2 of one vec3. The fourth is found by a name with two spaces in it, which
    // must be spelled the same way in OnWristSlider.
    if (a <= 3) {
        if (const auto* intensities = render->FindVec3Parameter("Intensity"))
            on = intensities->value[a - 1] != intensities->min[a - 1];
    } else if (const auto* fourth = render->FindFloatParameter("Intensity  Ch. 4")) {
        on = fourth->value != fourth->min;
    }
    box->SetChecked(on && a <= channelCount);
}

void DenseVoxelActionMenuState::StyleChannelButtons(GUIElement* button, const std::array<std::string, 5>& labels,
                                                    int& index)
{
    // The index advances only after a button has been styled. With two channels, buttons 0 to 2
    // are styled and the index stays at 3, so the remaining ones keep the look InitChannelButtons
    // gave them.
    const int i = index;
    if (!button || !m_project || i > m_project->GetChannelCount() || i >= static_cast<int>(labels.size()))
        return;
    // The control state is used as a button position: 0 for the global button, 1 to 4 for the
    // channels.
    const bool selected = i == static_cast<int>(m_project->GetChannelControlState());
    if (GUIElement* line = button->FindElement("ActiveLine"))
        line->SetVisible(!selected);
    SetChannelButtonColour(button, selected ? "DarkBackground" : "FaintBackground");
    if (auto* label = dynamic_cast<Label*>(button->FindElement("ChannelLabel")))
        label->m_text = selected ? "<b><c#e89c38ff>" + labels[i] + "</c></b>" : labels[i];
    if (button->GetName() != kGlobalButton) {
        if (GUIElement* stripe = button->FindElement(button->GetName() + "Stripe"))
            // 255, not 1: every menu hands the channel colours on this way.
            stripe->GetRenderProxy().SetColor(glm::vec4(m_project->GetColorForChannel(i - 1), 255.0f));
    }
    ++index;
}

void DenseVoxelActionMenuState::OnChannelSelect(const GUIAction& action)
{
    if (GUIElement* buttons = FindElement("ChannelButtonsAnchor"); buttons && m_project) {
        for (size_t index = 0; index < buttons->GetChildCount(); ++index) {
            auto* button = dynamic_cast<Button*>(buttons->GetChild(index));
            // The position among the children becomes the new control state, so reordering the
            // layout's buttons changes what each one selects. A child that is not a button still
            // takes up a position.
            if (button && button->GetArgument() == action.argument)
                m_project->SetChannelControlState(static_cast<VoxelProject::ChannelControlState>(index));
        }
    }
    m_rebuildPending = true;
}

void DenseVoxelActionMenuState::OnChannelCheckBox(const GUIAction& action)
{
    int channel = 0;
    if (!ReadChannelIndex(action, channel))
        return;
    RenderSchemes::Render* render = CoreProjectRender();
    if (!render)
        return;
    // A change marked as coming from the wrist menu is already applied to the render. Here it only
    // updates the check box and the wrist slider.
    const bool fromMenu = action.secondValue != kAppliedByWrist;
    if (fromMenu) {
        // The slider value has to be stored before the toggle changes the intensity.
        if (!action.checked)
            render->SaveSliderValue(channel);
        render->ToggleIntensityByChannel(channel, action.checked, GetCore());
    }
    SetCheckBox(CheckBoxName(channel + 1), action.checked);
    // The wrist slider drops to kChannelOff when the channel goes off and gets the render's slider
    // value for that channel when it comes on.
    SendToWrist("wrist_slider_action", action.argument, false,
                action.checked ? render->GetSliderValues()[channel] : kChannelOff);
    // Sent only for clicks made in this menu; otherwise the wrist menu would get its own toggle
    // back.
    if (fromMenu)
        SendToWrist("ToggleChn", action.argument, action.checked, SB::BasicEvents::GUIActionNoValue);
}

void DenseVoxelActionMenuState::OnWristSlider(const GUIAction& action)
{
    int channel = 0;
    RenderSchemes::Render* render = CurrentRender();
    if (!ReadChannelIndex(action, channel) || !render)
        return;
    // Channel 3 has to branch off here, since the vec3 below has only components 0 to 2.
    if (channel == kLastMenuChannel) {
        if (auto* fourth = render->FindFloatParameter("Intensity  Ch. 4")) {
            fourth->value = action.value;
            VoxelProject* current = GetCurrentProject();
            // State 4 is the fourth channel's own button, channel index 3 plus 1. The label is
            // rewritten only while that one is selected.
            if (current && current->GetChannelControlState() == 4)
                WriteLabel(fourth->name, ValueText(fourth->GetValue()));
        }
    } else if (auto* intensities = render->FindVec3Parameter("Intensity")) {
        intensities->value[channel] = action.value;
    }
    // The uniforms go out after the new value is stored, so they carry it.
    SendShaderUniforms();
    m_rebuildPending = true;
    UpdateWorldStateKeyFrame();
}
