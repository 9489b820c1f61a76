// The settings menu's Rendering tab: the block streaming limit, the octree
// depth, sub-volume boxes, isotropy, anti-aliasing and foveation. The room
// controls share the page (ConfigMenuStateRoom.cpp).
#include "app/menus/ConfigMenuState.h"

#include "app/core/Core.h"

#include "projects/VoxelProject.h"

#include "foundation/ConfigManager.h"

#include <algorithm>
#include <string>

namespace {

// The working-set size steps by 0.1 and wraps around within 0.1 to 2.0;
// the depth steps by 1 and stays within 0 to 10.
constexpr float kWorkingSetStep = 0.1f;
// Also the value that a step up past the maximum wraps to.
constexpr float kWorkingSetMin = 0.1f;
// Also the value that a step down past the minimum wraps to.
constexpr float kWorkingSetMax = 2.0f;
constexpr int kMaxDepth = 10;
// A foveation coefficient of 1 shows 0%, one of 4 shows 100%.
constexpr float kFoveationPercentPerUnit = 33.333332f;

// Null is accepted, since the main project may not be a voxel project and there may be no attached
// one.
void Refoveate(VoxelProject* project)
{
    // SetFoveated reads the stored coefficient: foveation is applied again,
    // on or off as it was.
    if (project)
        project->SetFoveated(project->GetIsFoveatedEnabled());
}

} // namespace

// Fills the page's own controls and, through the FillRoom methods and FillSeating, the room
// controls sharing it. The handlers are registered once the values are shown.
void ConfigMenuState::FillRenderingPage()
{
    SetLabel("label_workingset_size", FormatNumber("%.3f ", ConfigManager::GetFloatVariable("blockStop")));
    ShowMaxDepth(ConfigManager::GetIntVariable("maxLevel"));
    SetChecked("check_showSubBoundingBoxes", ConfigManager::GetBoolVariable("showSubBoundBoxs"));
    SetChecked("check_forceIsotropicity", ConfigManager::GetBoolVariable("forceIsotropicity"));
    FillRoomEnvironment();
    SetChecked("check_enable_fxaa", ConfigManager::GetBoolVariable("FXAA"));
    SetChecked("check_enable_msaa", ConfigManager::GetBoolVariable("MSAA"));
    FillRoomBrightness();
    const float foveation = ConfigManager::GetFloatVariable("voxelDistortionCoeff");
    SetSlider("FoveationSlider", foveation);
    FillRoomBrightnessLabels();
    // The coefficient is shown as a percentage above 1: 2.5 gives 1.5 times 33.33, so "50%".
    SetValueLabel("FoveationValue", FormatNumber("%.0f%%", (foveation - 1.0f) * kFoveationPercentPerUnit));
    FillSeating();

    // Up and down share a handler that looks at the action's name; the same goes for the depth
    // below.
    AddMemberAction("volaction_inc_workingset", &ConfigMenuState::StepWorkingSet);
    AddMemberAction("volaction_dec_workingset", &ConfigMenuState::StepWorkingSet);
    AddMemberAction("volaction_inc_maxdepth", &ConfigMenuState::StepMaxDepth);
    AddMemberAction("volaction_dec_maxdepth", &ConfigMenuState::StepMaxDepth);
    // The action and the setting are spelled differently. The second name is the stored key and
    // must match the one read above.
    AddCheckBoxSetting("showSubBoundingBoxes", "showSubBoundBoxs");
    AddCheckBoxSetting("forceIsotropicity", "forceIsotropicity");
    AddCheckBoxSetting("enableFXAA", "FXAA");
    AddCheckBoxSetting("enableMSAA", "MSAA");
    AddMemberAction("Foveation", &ConfigMenuState::MoveFoveation);
    RegisterRoomActions();
}

void ConfigMenuState::StepWorkingSet(const Action& action)
{
    float size = ConfigManager::GetFloatVariable("blockStop");
    if (action.action == "volaction_inc_workingset") {
        size += kWorkingSetStep;
        // From 2.0 a step up gives 2.1 and wraps to 0.1.
        if (size > kWorkingSetMax)
            size = kWorkingSetMin;
    } else {
        size -= kWorkingSetStep;
        // From 0.2 a step down gives 0.1, which is kept; the next one falls below the minimum and
        // wraps to 2.0. Written as a negation, the test also catches a value that is not a number.
        if (!(size >= kWorkingSetMin))
            size = kWorkingSetMax;
    }
    StoreFloat("blockStop", size);
    SetLabel("label_workingset_size", FormatNumber("%.3f ", ConfigManager::GetFloatVariable("blockStop")));
}

void ConfigMenuState::StepMaxDepth(const Action& action)
{
    const int step = action.action == "volaction_inc_maxdepth" ? 1 : -1;
    // Clamped, not wrapped: 10 stays 10 on a step up and 0 stays 0 on a step down. A stored value
    // beyond the range is pulled back in by the first step.
    StoreInt("maxLevel", std::min(std::max(ConfigManager::GetIntVariable("maxLevel") + step, 0), kMaxDepth));
    ShowMaxDepth(ConfigManager::GetIntVariable("maxLevel"));
}

// Level 0 is shown as "None" and other levels as their number.
void ConfigMenuState::ShowMaxDepth(int level) const
{
    SetLabel("label_maxdepth", level == 0 ? std::string("None") : std::to_string(level));
}

void ConfigMenuState::MoveFoveation(const Action& action)
{
    // Stored only when the drag ends, and before Refoveate below, which works from the stored
    // coefficient. During the drag the label and slider move while the projects keep the old
    // value.
    if (!action.inProgress)
        StoreFloat("voxelDistortionCoeff", action.value);
    SetValueLabel("FoveationValue", FormatNumber("%.0f%%", (action.value - 1.0f) * kFoveationPercentPerUnit));
    SetSlider("FoveationSlider", action.value);
    if (Core* core = GetCore()) {
        Refoveate(BaseProject::ToVoxelProject(core->GetProject()));
        Refoveate(core->GetAttachedProject());
    }
}
