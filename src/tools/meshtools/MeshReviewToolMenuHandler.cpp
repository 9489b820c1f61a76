/*
 * Builds the tool's panel from its layout and turns the panel's events into changes to the sibling
 * scene, the sibling logic and the stored configuration. CreateMenu fills the controls from the
 * current state, and EventReceiver_OnEvent carries later changes back. One event starts a review
 * instead, which BeginReview does in a fixed order.
 */
#include "tools/meshtools/MeshReviewToolMenuHandler.h"

#include "tools/Tool.h"
#include "tools/meshtools/MeshReviewToolLogic.h"
#include "tools/meshtools/MeshReviewToolScene.h"

#include "annotations/MeshReviewPointManager.h"
#include "app/core/Core.h"
#include "app/menus/MenuStateMachine.h"
#include "app/menus/MeshReviewMenuState.h"
#include "foundation/ConfigManager.h"
#include "gui/CheckBox.h"
#include "gui/RadioButton.h"
#include "meshes/MeshSet.h"
#include "projects/VoxelProject.h"

namespace {

constexpr const char* kColorByLabelSetting = "colorMeshesByLabel";

} // namespace

std::unique_ptr<GUIElement> MeshReviewToolMenuHandler::CreateMenu()
{
    std::unique_ptr<GUIElement> root = LoadMenu(kLayout);
    if (!root)
        return root;
    const auto* scene = dynamic_cast<const MeshReviewToolScene*>(GetScene());
    // The radio button starts on the scene's colour, or on 0 when there is no review scene.
    if (auto* radio = Find<RadioButton>(root.get(), kColorRadio))
        radio->SetItemsWithColors(4, 2, scene ? scene->GetColorIndex() : 0, GetColorNames(), GetColorValues());
    if (auto* check = Find<CheckBox>(root.get(), kColorByLabel))
        check->SetChecked(ConfigManager::GetBoolVariable(kColorByLabelSetting));
    return root;
}

void MeshReviewToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action)
{
    if (!m_tool->m_core || !m_tool->m_core->GetCurrentProject())
        return;
    if (action.action == "begin_mesh_review") {
        BeginReview();
    } else if (action.action == "select_review_color") {
        int index = 0;
        auto* scene = dynamic_cast<MeshReviewToolScene*>(GetScene());
        // An argument that does not parse as a number leaves the colour as it was.
        if (scene && ParseInteger(action.argument, index))
            scene->SetColorIndex(index);
    } else if (action.action == "laser_mode") {
        if (auto* logic = m_tool->GetComponent<MeshReviewToolLogic>())
            logic->SetLaserMode(action.checked);
    } else if (action.action == kColorByLabel) {
        ConfigManager::SetBoolVariable(kColorByLabelSetting, action.checked);
        ConfigManager::SaveConfig();
    }
}

// Relies on the event handler having checked the core and the current project, which are
// dereferenced here untested.
void MeshReviewToolMenuHandler::BeginReview()
{
    Core& core = *m_tool->m_core;
    VoxelProject& project = *core.GetCurrentProject();
    MenuStateMachine* menus = core.GetMenuStateMachine();
    // With four states or fewer nothing is closed.
    while (menus && menus->GetStackDepth() > 4)
        menus->PopState();
    MeshSet* set = project.GetMeshSetPtr().get();
    if (!set || !set->GetMeshes().empty())
        return;
    // The stored markers are loaded before the set isolates its tag and the review menu opens, so
    // that both start with them in place.
    if (MeshReviewPointManager* markers = project.GetMeshReviewPointManager())
        markers->LoadFromDB(project.GetMeshReviewProject());
    set->SetIsolateCurrent(true);
    if (menus)
        menus->PushState<MeshReviewMenuState>();
}
