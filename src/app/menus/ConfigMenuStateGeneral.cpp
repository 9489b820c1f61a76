// The settings menu's General tab: display and annotation switches, the
// colour-blind channel colours, block interpolation, the difference shader,
// the mesh cut offset (shared with a session or a playback) and the exhibit
// mode.
#include "app/menus/ConfigMenuState.h"

#include "app/core/Core.h"
#include "app/menus/MenuStateMachine.h"
#include "app/vrscene/ScreenSaver.h"

#include "multiplayer/MultiplayerClient.h"

#include "projects/VoxelProject.h"

#include "volumerender/OctreeDriver.h"
#include "volumerender/RenderSchemes.h"

#include "foundation/ConfigManager.h"

namespace {

// The check boxes that only show and store one bool setting: the element,
// the action it sends and the setting. "check_cutMesh" (shared values),
// "check_colorBlind" and "check_interpolateVoxels" (side effects) are filled
// here too but stored by their own handlers.
struct BoolControl {
    // Name of the page element that SetChecked ticks or clears.
    const char* element;
    const char* action; // null: the handler is not a plain store
    // Key in ConfigManager. It can differ from the action: "watertightROI" stores "watertight".
    const char* setting;
};
// FillGeneralPage walks this table twice, first to show the values and then to register the
// actions. A further plain switch needs only a row here, plus its element on the page.
constexpr BoolControl kBoolControls[] = {
    {"check_swc_loop", "loop_control", "loopControl"},
    {"check_component_color", "single_color_swc", "componentColoring"},
    {"scaleBar", "scaleBar", "scaleBar"},
    {"distanceFade", "distanceFade", "distanceFade"},
    {"RenderToolsForScreenshot", "RenderToolsForScreenshot", "RenderToolsForScreenshot"},
    {"demoMode", "demoMode", "demoMode"},
    {"cutSWC", "cutSWC", "cutSWC"},
    {"check_interpolateVoxels", nullptr, "interpolateVoxels"},
    {"check_renderInsideOfMeshes", "renderInsideOfMeshes", "renderMeshBackFaces"},
    {"check_showBoundingBox", "showBoundingBox", "showBoundingBox"},
    {"check_showCitation", "showCitation", "showCitation"},
    {"check_showLabels", "showLabels", "showLabels"},
    {"check_watertight", "watertightROI", "watertight"},
    {"check_showButtonLabels", "showButtonLabels", "showButtonLabels"},
    {"check_colorBlind", nullptr, "useColorBlindMode"},
    {"check_easierTouchpadControls", "easierTouchpadControls", "easierTouchpadControls"},
    {"check_hideKeyFrameIndicatorsByDefault", "hideKeyFrameIndicatorsByDefault", "hideKeyFrameIndicatorsByDefault"},
    {"check_swipeToRotate", "swipeToRotate", "swipeToRotate"},
    {"check_enableTexMeshShading", "enableTexMeshShading", "meshTexLuminanceOn"},
    {"check_usePodium", "usePodium", "usePodium"},
};

// Channels 0 to 3 with and without the colour-blind palette.
constexpr VoxelProject::Colors kColorBlindIds[] = {VoxelProject::Colors(6), VoxelProject::Colors(2),
                                                    VoxelProject::Colors(4), VoxelProject::Colors(5)};
// Both palettes need an entry for each of the four channels, because StoreColorBlind indexes them
// from 0 to 3 whatever the project's channel count. Channel 1, for example, changes between colour
// 3 here and colour 2 in the colour-blind palette.
constexpr VoxelProject::Colors kRegularIds[] = {VoxelProject::Colors(0), VoxelProject::Colors(3),
                                                 VoxelProject::Colors(5), VoxelProject::Colors(6)};

// Null is accepted because the callers pass on whatever the core returns, which may be no project
// or one that is not a voxel project.
void UnloadBlocksOf(VoxelProject* project)
{
    if (project)
        project->GetOctree()->UnloadAllBlocks();
}

} // namespace

// True while connected to a session or while a narration plays back, provided there is a world
// state. UpdateGeneralTab relies on that last condition: a true result means World() can be
// dereferenced. Without a core the narration counts as not playing.
bool ConfigMenuState::UsesSharedCutValues() const
{
    Core* core = GetCore();
    const int narration = core ? core->GetNarrationPlayerState() : 0;
    return World() && (ClientState() == 2 || narration == 2);
}

// Shows the current values first and registers the handlers afterwards. Only the two cut values
// can come from the shared state; the other settings are read from this user's configuration even
// during a session.
void ConfigMenuState::FillGeneralPage()
{
    // Asked once, so that the check box and the slider take their values from the same source.
    const bool shared = UsesSharedCutValues();
    const bool cutMeshes =
        shared ? World()->Get<bool>(StateSync::GlobalBlock::CutMeshes) : ConfigManager::GetBoolVariable("cutMesh");
    const float cutDistance = shared ? World()->Get<float>(StateSync::GlobalBlock::MeshCutDistance)
                                     : ConfigManager::GetFloatVariable("surfaceCutOffset");

    // Rows without an action are shown here as well; only their storing is done elsewhere.
    for (const BoolControl& control : kBoolControls)
        SetChecked(control.element, ConfigManager::GetBoolVariable(control.setting));
    // Set apart from the table because the value may be the session's and not the stored setting.
    SetChecked("check_cutMesh", cutMeshes);

    const float radius = ConfigManager::GetFloatVariable("radiusMultiplier");
    const float brightness = ConfigManager::GetFloatVariable("menuBrightness");
    const float headClipping = ConfigManager::GetFloatVariable("headClippingRadius");
    const float smoothing = ConfigManager::GetFloatVariable("controllerSmoothing");
    SetSlider("RadiusSizeSlider", radius);
    // These label formats are repeated in the Move handlers below. Change both places together, or
    // a label will look different after the first drag.
    SetValueLabel("radius_multiplier_value", FormatNumber("%.1fx", radius));
    SetSlider("CutSurfaceOffsetSlider", cutDistance);
    SetValueLabel("surfaceCutOffset_label", FormatNumber("%.1f", cutDistance));
    SetSlider("menuBrightnessSlider", brightness);
    SetValueLabel("menuBrightnessValue", PercentText(brightness));
    SetSlider("headClippingRadiusSlider", headClipping);
    SetValueLabel("headClippingRadiusValue", FormatNumber("%.1fx", headClipping));
    SetSlider("controllerSmoothingSlider", smoothing);
    SetValueLabel("controllerSmoothingValue", FormatNumber("%.1f", smoothing));

    // The difference shader means nothing without a project or for a
    // render that colours by RGB: its box leaves the page for the rest of
    // the menu's life, detached and kept, not leaked.
    VoxelProject* project = GetCurrentProject();
    // Each step tolerates a missing predecessor, so render is null without a project, without
    // schemes or without a current render.
    RenderSchemes* schemes = project ? project->GetRenderSchemes() : nullptr;
    RenderSchemes::Render* render = schemes ? schemes->GetCurrentRender() : nullptr;
    if (!render || render->IsOptionEnabled("COLORRGB")) {
        if (GUIElement* page = GetPage(kGeneralTab)) {
            // The test lets a page that has already lost the box pass, and keeps
            // m_takenOffDifferenceBox from being replaced by an empty pointer.
            if (std::unique_ptr<GUIElement> box = page->RemoveElement("check_useDifferenceShader")) {
                box->Detach();
                m_takenOffDifferenceBox = std::move(box);
            }
        }
        // The label is only hidden and stays on the page, unlike the box.
        if (GUIElement* label = FindElement("useDifferenceShaderLabel"))
            label->SetVisible(false);
    } else {
        // The state comes from the render itself; this switch has no entry in ConfigManager.
        SetChecked("check_useDifferenceShader", render->IsOptionEnabled("DIFF"));
    }

    // Rows with a null action are skipped because their handlers, registered below, do more than
    // store the value.
    for (const BoolControl& control : kBoolControls) {
        if (control.action)
            AddCheckBoxSetting(control.action, control.setting);
    }
    AddMemberAction("volaction_cutMesh", &ConfigMenuState::StoreCutMesh);
    AddMemberAction("colorBlind", &ConfigMenuState::StoreColorBlind);
    AddMemberAction("interpolateVoxels", &ConfigMenuState::StoreInterpolateVoxels);
    AddMemberAction("useDifferenceShader", &ConfigMenuState::SwitchDifferenceShader);
    AddMemberAction("radiusMultiplier", &ConfigMenuState::MoveRadiusMultiplier);
    AddMemberAction("surfaceCutOffset", &ConfigMenuState::MoveSurfaceCutOffset);
    AddMemberAction("menuBrightness", &ConfigMenuState::MoveMenuBrightness);
    AddMemberAction("headClippingRadius", &ConfigMenuState::MoveHeadClippingRadius);
    AddMemberAction("controllerSmoothingSlider", &ConfigMenuState::MoveControllerSmoothing);
    AddMemberAction("button_startExhibitMode", &ConfigMenuState::StartExhibitMode);
}

// Keeps the two cut controls in step with the shared state. Nothing is written to ConfigManager
// here, so values received from others do not replace the user's own settings.
void ConfigMenuState::UpdateGeneralTab()
{
    // The changed flag: a playback (or a peer) has written the shared state.
    const StateSync::WorldState* world = World();
    // The order matters: the first test rules out a null world before the second one dereferences
    // it.
    if (!UsesSharedCutValues() || !world->IsChanged())
        return;
    const float distance = world->Get<float>(StateSync::GlobalBlock::MeshCutDistance);
    SetChecked("check_cutMesh", world->Get<bool>(StateSync::GlobalBlock::CutMeshes));
    SetValueLabel("surfaceCutOffset_label", FormatNumber("%.1f", distance));
    SetSlider("CutSurfaceOffsetSlider", distance);
}

// The value is kept as the user's own setting and also passed to the client whenever there is one.
void ConfigMenuState::StoreCutMesh(const Action& action)
{
    StoreBool("cutMesh", action.checked);
    if (MultiplayerClient* client = Client())
        client->UpdateCutMeshes(action.checked);
}

void ConfigMenuState::StoreColorBlind(const Action& action)
{
    StoreBool("useColorBlindMode", action.checked);
    VoxelProject* project = GetCurrentProject();
    // The setting is already stored at this point. A project with fewer than two channels keeps
    // its colour.
    if (!project || project->GetChannelCount() < 2)
        return;
    // Switching off applies the fixed regular colours, not the ones the channels had before:
    // channel 0 goes to 6 when switched on and to 0 when switched off.
    const VoxelProject::Colors* ids = action.checked ? kColorBlindIds : kRegularIds;
    for (int channel = 0; channel < 4; ++channel)
        project->SetColorIdForChannel(channel, ids[channel]);
}

void ConfigMenuState::StoreInterpolateVoxels(const Action& action)
{
    // The blocks loaded so far were sampled the old way: they stream in
    // again with the new setting.
    if (Core* core = GetCore()) {
        // Both the main project and the attached one hold blocks of their own, so both are
        // unloaded.
        UnloadBlocksOf(BaseProject::ToVoxelProject(core->GetProject()));
        UnloadBlocksOf(core->GetAttachedProject());
    }
    StoreBool("interpolateVoxels", action.checked);
}

// Affects only the render that is current now, and the choice is not stored as a setting.
void ConfigMenuState::SwitchDifferenceShader(const Action& action)
{
    VoxelProject* project = GetCurrentProject();
    RenderSchemes* schemes = project ? project->GetRenderSchemes() : nullptr;
    if (!schemes)
        return;
    if (RenderSchemes::Render* render = schemes->GetRender(schemes->GetCurrentRenderID()))
        render->EnableOption("DIFF", action.checked, true);
}

void ConfigMenuState::StartExhibitMode(const Action&)
{
    if (Core* core = GetCore()) {
        if (ScreenSaver* saver = core->GetScreenSaver())
            saver->SetIsExhibitMode(true);
    }
    // The first pop takes this menu off the stack, the second the state beneath it. The screen
    // saver has been switched over before either of them.
    GetMachine()->PopState();
    GetMachine()->PopState();
}

// SliderMoved receives the slider, its label and the text to show, and its result decides whether
// the value is stored. The other sliders on this tab follow the same pattern.
void ConfigMenuState::MoveRadiusMultiplier(const Action& action)
{
    if (SliderMoved(action, "RadiusSizeSlider", "radius_multiplier_value", FormatNumber("%.1fx", action.value)))
        StoreFloat("radiusMultiplier", action.value);
}

void ConfigMenuState::MoveSurfaceCutOffset(const Action& action)
{
    // Returning here holds back the stored setting and the client's update together, so the
    // session is not sent a value that was not also stored.
    if (!SliderMoved(action, "CutSurfaceOffsetSlider", "surfaceCutOffset_label", FormatNumber("%.1f", action.value)))
        return;
    StoreFloat("surfaceCutOffset", action.value);
    if (MultiplayerClient* client = Client())
        client->UpdateMeshCutDistance(action.value);
}

// Uses PercentText as FillGeneralPage does, so the label reads the same when the page is filled
// again.
void ConfigMenuState::MoveMenuBrightness(const Action& action)
{
    if (SliderMoved(action, "menuBrightnessSlider", "menuBrightnessValue",
                    PercentText(action.value)))
        StoreFloat("menuBrightness", action.value);
}

void ConfigMenuState::MoveHeadClippingRadius(const Action& action)
{
    if (SliderMoved(action, "headClippingRadiusSlider", "headClippingRadiusValue",
                    FormatNumber("%.1fx", action.value)))
        StoreFloat("headClippingRadius", action.value);
}

// The action is registered under the slider's name, "controllerSmoothingSlider", while the setting
// is "controllerSmoothing".
void ConfigMenuState::MoveControllerSmoothing(const Action& action)
{
    if (SliderMoved(action, "controllerSmoothingSlider", "controllerSmoothingValue",
                    FormatNumber("%.1f", action.value)))
        StoreFloat("controllerSmoothing", action.value);
}
