/*
 * Connects the widgets of one hand's panel to the current project's RayCaster and to the tool's
 * own logic. Widget actions arrive in EventReceiver_OnEvent as an action name plus a value, which
 * is written to the caster, the logic or the saved configuration. The Refresh methods go the other
 * way, looking widgets up by name in m_menu and skipping what is absent, so they need a menu that
 * LoadMenu has built. Project, caster and logic are fetched anew on each call and may be null. The
 * caster's pair of dirty flags carries a change from one hand's panel to the other, which picks it
 * up in Update.
 */
#include "tools/annotationtools/RayCasterToolMenuHandler.h"

#include "tools/Tool.h"
#include "tools/annotationtools/RayCasterToolLogic.h"

#include "app/core/Core.h"
#include "foundation/ConfigManager.h"
#include "foundation/Log.h"
#include "gui/CheckBox.h"
#include "gui/DoubleSlider.h"
#include "gui/GUILoader.h"
#include "gui/Histogram.h"
#include "gui/Label.h"
#include "gui/RadioButton.h"
#include "gui/Slider.h"
#include "projects/RayCaster.h"
#include "projects/VoxelProject.h"
#include "vr/VRDevice.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>

namespace {

// RefreshLockMode hands these over together with the lock mode as the selected index, so their
// order must match the mode numbers, with 0 as "Unlocked".
const std::vector<std::string> kRayLockLabels = {"Unlocked", "Axial", "Sagittal", "Coronal"};

// The format must hold one floating-point conversion followed by one %s, in that order. Text
// beyond 127 characters is cut off by snprintf, so a very long unit shortens the result instead of
// overrunning the buffer.
std::string RayFormat(const char* format, double value, const std::string& unit)
{
    char text[128];
    std::snprintf(text, sizeof(text), format, value, unit.c_str());
    return text;
}

// The action's argument as a decimal integer; false, logged, for a bad one.
bool ReadRayInteger(const SB::BasicEvents::GUIAction& action, int& value)
{
    // stoi skips leading white space and stops at the first character that is not a digit, so "2x"
    // reads as 2 while "x2" lands in the first handler. On failure the caller's value stays as it
    // was.
    try {
        value = std::stoi(action.argument);
        return true;
    } catch (const std::invalid_argument&) {
        Print(LOG_ERROR, "RayCasterToolMenuHandler: invalid stoi argument \"%s\" (action %s)",
              action.argument.c_str(), action.action.c_str());
    } catch (const std::out_of_range&) {
        Print(LOG_ERROR, "RayCasterToolMenuHandler: stoi argument out of range \"%s\" (action %s)",
              action.argument.c_str(), action.action.c_str());
    }
    return false;
}

} // namespace

std::string RayCasterToolMenuHandler::UnitText(const std::string& unit)
{
    return unit.empty() ? "units" : unit;
}

std::string RayCasterToolMenuHandler::ThicknessText(float a, float b, const glm::vec3& extents,
                                                    const std::string& unit)
{
    // The thresholds are fractions of the box's y extent: with a = 0.25, b = 0.75 and extents.y =
    // 40 the text reads 20.00. The order matters, since a larger than b would give a negative
    // thickness.
    return RayFormat("Thickness: %.2f %s", (b - a) * extents.y, UnitText(unit));
}

std::string RayCasterToolMenuHandler::VolumeText(float a, float b, const glm::vec3& extents, const std::string& unit)
{
    // Only the y extent is cut down by the thresholds; x and z count in full. Extents of (10, 40,
    // 10) with thresholds 0.25 and 0.75 give 10 x 10 x 20 = 2000.00.
    const float thickness = (b - a) * extents.y;
    return RayFormat("Volume: %.2f cubic %s", extents.z * extents.x * thickness, UnitText(unit));
}

std::string RayCasterToolMenuHandler::AreaText(float width, const glm::vec3& stackSize, const std::string& unit)
{
    // The width is relative to the largest stack side, so the edge is 2 x width x side and the
    // area its square. A width of 0.25 on a stack whose largest side is 100 gives an edge of 50
    // and an area of 2500.00.
    const float side = std::max({stackSize.x, stackSize.y, stackSize.z});
    return RayFormat("%.2f %s2", 4.0 * width * width * side * side, UnitText(unit));
}

VoxelProject* RayCasterToolMenuHandler::Project() const
{
    return m_tool->m_core ? m_tool->m_core->GetCurrentProject() : nullptr;
}

RayCaster* RayCasterToolMenuHandler::Caster() const
{
    const BaseProject* project = Project();
    return project ? project->GetRayCaster() : nullptr;
}

RayCasterToolLogic* RayCasterToolMenuHandler::Logic() const
{
    return m_tool->GetComponent<RayCasterToolLogic>();
}

bool RayCasterToolMenuHandler::IsRight() const
{
    // The bound controller decides the hand; the side stored in the tool serves only while no
    // controller is bound.
    return m_tool->m_controller ? m_tool->m_controller->GetIsRight() : m_tool->m_isRight;
}

void RayCasterToolMenuHandler::MarkOtherMenu(RayCaster& caster) const
{
    // Both flags are written: the right-hand menu sends (false, true), the left-hand menu (true,
    // false). The menu's own flag ends up false because the handler that made the change has
    // updated this panel itself.
    const bool right = IsRight();
    caster.SetDirtyFlags(!right, right);
}

std::unique_ptr<GUIElement> RayCasterToolMenuHandler::CreateMenu()
{
    std::unique_ptr<GUIElement> root = LoadMenu(kLayout);
    if (!root)
        return root;
    // The refreshes search m_menu, so they can run only after LoadMenu has succeeded. They fill in
    // the state at once, because Update redraws only when the dirty flag is set.
    RefreshThresholdSlider();
    RefreshThicknessText();
    RefreshHistogram();
    RefreshLockMode();
    RefreshCheckboxes();
    RefreshBoxScale();
    if (auto* check = Find<CheckBox>(m_menu, "auto_ray_cast_checkbox"))
        check->SetChecked(ConfigManager::GetBoolVariable("rayCastOnLaunch"));
    return root;
}

void RayCasterToolMenuHandler::Update(float)
{
    RayCaster* caster = Caster();
    if (!caster)
        return;
    std::array<bool, 2> dirty = caster->GetDirtyFlags();
    // This refers into the local copy of the pair, so clearing it has no effect on the caster
    // until SetDirtyFlags writes both values back. The other hand's flag is passed through
    // unchanged, otherwise that menu would miss its refresh.
    bool& mine = IsRight() ? dirty[0] : dirty[1];
    if (mine) {
        mine = false;
        caster->SetDirtyFlags(dirty[0], dirty[1]);
        RefreshHistogram();
        RefreshThresholdSlider();
        RefreshThicknessText();
        RefreshCheckboxes();
    }
    // The launch setting lives in the configuration and not in the caster, so the dirty pair does
    // not cover it. Reading it on each update keeps this box in step with a change made from the
    // other hand.
    if (auto* check = Find<CheckBox>(m_menu, "auto_ray_cast_checkbox"))
        check->SetChecked(ConfigManager::GetBoolVariable("rayCastOnLaunch"));
}

void RayCasterToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action)
{
    const std::string& name = action.action;
    RayCaster* caster = Caster();
    int argument = 0;
    if (name == "select_ray_lock_mode") {
        if (RayCasterToolLogic* logic = Logic(); logic && ReadRayInteger(action, argument))
            logic->SetLockMode(argument);
    } else if (name == "cast_ray_on_launching") {
        // Saved to the configuration straight away. This branch and the lock mode stand before the
        // caster check because neither needs a caster.
        ConfigManager::SetBoolVariable("rayCastOnLaunch", action.checked);
        ConfigManager::SaveConfig();
    } else if (!caster) {
        // Every branch below dereferences the caster, so new actions that use it belong after this
        // point.
        return;
    } else if (name == "ray_distance_thresholds") {
        // The two slider values may come in either order. Sorting them keeps x as the lower
        // threshold, which the thickness and volume texts rely on to stay non-negative.
        const float a = std::min(action.value, action.secondValue);
        const float b = std::max(action.value, action.secondValue);
        caster->SetDistanceThresholds(glm::vec2(a, b));
        // The histogram and the texts are redrawn here because MarkOtherMenu leaves this menu's
        // own flag cleared. The slider needs no refresh, being the source of the values.
        RefreshHistogram();
        MarkOtherMenu(*caster);
        RefreshThicknessText();
    } else if (name == "select_ray_map_mode") {
        if (!ReadRayInteger(action, argument))
            return;
        caster->SetMapMode(argument);
        MarkOtherMenu(*caster);
    } else if (name == "export") {
        caster->RequestExport();
    } else if (name == "deleteSavedSites") {
        caster->DeleteSavedSites();
        caster->ClearResultLabels();
    } else if (name == "show_rays") {
        caster->SetShowRays(action.checked);
        MarkOtherMenu(*caster);
    } else if (name == "skip_preview") {
        // The check box named for skipping the preview drives the caster's auto-save option, and
        // RefreshCheckboxes reads the same option back.
        caster->SetAutoSave(action.checked);
        MarkOtherMenu(*caster);
    } else if (name == "boxScale") {
        // The label takes the value from the action itself, so it follows the slider even when
        // there is no logic to store the width.
        ShowArea(action.value);
        if (RayCasterToolLogic* logic = Logic())
            logic->SetBoxWidth(action.value);
    }
}

void RayCasterToolMenuHandler::ShowArea(float width)
{
    VoxelProject* project = Project();
    auto* label = Find<Label>(m_menu, "boxScaleValue");
    if (!project || !label)
        return;
    label->m_text = AreaText(width, project->GetStackSize(), project->GetProjectUnit());
    label->m_style = kAreaStyle;
}

void RayCasterToolMenuHandler::RefreshBoxScale()
{
    const RayCasterToolLogic* logic = Logic();
    if (!Project() || !logic)
        return;
    // The width belongs to this tool's logic and not to the caster, so a dirty flag says nothing
    // about it and Update does not call this method.
    const float width = logic->GetBoxWidth();
    ShowArea(width);
    if (auto* slider = Find<Slider>(m_menu, "boxScaleSlider"))
        slider->SetValue(width);
}

void RayCasterToolMenuHandler::RefreshCheckboxes()
{
    const RayCaster* caster = Caster();
    if (!caster)
        return;
    if (auto* check = Find<CheckBox>(m_menu, "show_ray_checkbox"))
        check->SetChecked(caster->GetShowRays());
    if (auto* check = Find<CheckBox>(m_menu, "skip_preview_checkbox"))
        check->SetChecked(caster->GetAutoSave());
}

void RayCasterToolMenuHandler::RefreshHistogram()
{
    const RayCaster* caster = Caster();
    auto* histogram = Find<Histogram>(m_menu, "IntensityVsDisHistogram");
    if (!caster || !histogram)
        return;
    histogram->SetHistogram(caster->GetIntensityProfile());
    histogram->SetThresholds(caster->GetDistanceThresholds());
}

void RayCasterToolMenuHandler::RefreshLockMode()
{
    auto* radio = Find<RadioButton>(m_menu, "ray_lock_radio_button");
    if (!radio)
        return;
    const RayCasterToolLogic* logic = Logic();
    // Four labels fill the two by two grid. Without a logic the selection falls back to index 0,
    // "Unlocked".
    radio->SetItems(2, 2, logic ? logic->GetLockMode() : 0, kRayLockLabels,
                    GUILoader::GetInstance().GetColorVariable("AccentSolid"));
}

void RayCasterToolMenuHandler::RefreshThresholdSlider()
{
    const RayCaster* caster = Caster();
    auto* slider = Find<DoubleSlider>(m_menu, "RayThresholdsSlider");
    if (!caster || !slider)
        return;
    const glm::vec2 thresholds = caster->GetDistanceThresholds();
    slider->SetLowerValue(thresholds.x);
    slider->SetUpperValue(thresholds.y);
}

void RayCasterToolMenuHandler::RefreshThicknessText()
{
    VoxelProject* project = Project();
    const RayCaster* caster = Caster();
    if (!project || !caster)
        return;
    // Thresholds and box size come from the caster but the unit from the project, so both must
    // exist; otherwise the labels keep their last text.
    const glm::vec2 t = caster->GetDistanceThresholds();
    const glm::vec3 extents = caster->GetBoxSize();
    const std::string unit = project->GetProjectUnit();
    SetLabelText(m_menu, "ThicknessText", ThicknessText(t.x, t.y, extents, unit));
    SetLabelText(m_menu, "VolumeText", VolumeText(t.x, t.y, extents, unit));
}
