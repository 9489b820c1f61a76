/*
 * Connects the hand menu's radios and buttons with the logic and the scene. Events go outwards: a
 * colour to the scene, a shape or eraser choice to the logic, a clear button straight to the
 * project's decorations. Changes made elsewhere come back through SyncRadioButtons, or through
 * CreateMenu when the panel is built anew. The eraser shares the colour radio, so m_colorIndex can
 * differ from the scene's colour, which stays at the last real one.
 */
#include "tools/annotationtools/DecoratorToolMenuHandler.h"

#include "tools/Tool.h"
#include "tools/annotationtools/DecoratorToolLogic.h"
#include "tools/annotationtools/DecoratorToolScene.h"

#include "annotations/DecoratorToolManager.h"
#include "app/core/Core.h"
#include "gui/GUILoader.h"
#include "gui/RadioButton.h"
#include "projects/VoxelProject.h"

namespace {

// Four rows of two give eight cells, just enough for the seven colours and the eraser.
constexpr int kColourRows = 4;
constexpr int kColourColumns = 2;

} // namespace

DecoratorToolLogic* DecoratorToolMenuHandler::Logic() const
{
    return m_tool->GetComponent<DecoratorToolLogic>();
}

DecoratorToolScene* DecoratorToolMenuHandler::Scene() const
{
    return dynamic_cast<DecoratorToolScene*>(m_tool->GetComponent<DefaultToolScene>());
}

std::unique_ptr<GUIElement> DecoratorToolMenuHandler::CreateMenu()
{
    std::unique_ptr<GUIElement> root = LoadMenu(kLayout);
    if (!root)
        return root;
    const DecoratorToolLogic* logic = Logic();
    // The logic may have entered or left an erase state through its radial
    // menu while no menu was built to follow it.
    if (logic && logic->IsErasing())
        m_colorIndex = kEraserColour;
    else if (const DecoratorToolScene* scene = Scene(); scene && m_colorIndex == kEraserColour)
        m_colorIndex = scene->GetColorIndex();
    if (auto* radio = Find<RadioButton>(root.get(), kColorRadio))
        radio->SetItemsWithColors(kColourRows, kColourColumns, m_colorIndex, GetColorNames(), GetColorValues());
    // The choice comes from m_boxSelected, not from the mode, so a switch still waiting for the
    // logic's next update is shown already.
    if (auto* radio = Find<RadioButton>(root.get(), kModeRadio))
        radio->SetItems(1, 2, logic && logic->m_boxSelected ? 1 : 0, {"ARROW", "BOX"},
                        GUILoader::GetInstance().GetColorVariable("AccentSolid"));
    return root;
}

void DecoratorToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action)
{
    const std::string& name = action.action;
    DecoratorToolLogic* logic = Logic();
    DecoratorToolScene* scene = Scene();
    int value = 0;
    if (name == "select_decorator_mode") {
        if (!logic || !ParseInteger(action.argument, value))
            return;
        const bool box = value > 0;
        // The request has to be worked out before the new choice overwrites the old one. With
        // ARROW selected, argument 1 makes the two differ, and the next Update turns kArrowIdle
        // into kBoxIdle.
        logic->m_shapeSwitchRequested = logic->m_boxSelected != box;
        logic->m_boxSelected = box;
    } else if (name == "select_decorator_color") {
        // Choosing the same entry again must have no effect, as a second eraser choice would
        // otherwise switch the eraser off.
        if (!ParseInteger(action.argument, value) || value == m_colorIndex)
            return;
        if (scene)
            scene->SetColorIndex(value);
        // The test needs the old index, so it comes before the assignment. Going from 7 to 2
        // leaves the erase state, 2 to 7 enters it, and 2 to 5 does not touch the mode.
        if ((m_colorIndex == kEraserColour || value == kEraserColour) && logic)
            logic->SwitchEraser();
        m_colorIndex = value;
        if (auto* radio = Find<RadioButton>(m_menu, kColorRadio))
            radio->SetSelectedIndex(value);
    } else if (name == "arrows_clear" || name == "boxes_clear") {
        VoxelProject* project = m_tool->m_core ? m_tool->m_core->GetCurrentProject() : nullptr;
        DecoratorToolManager* decorations = project ? project->GetDecoratorToolManager() : nullptr;
        if (!decorations)
            return;
        if (name == "arrows_clear")
            decorations->ClearArrows();
        else
            decorations->ClearBoxes();
    } else if (name == "wrist_selection_action") {
        if (logic)
            logic->Reset();
        if (scene)
            scene->ClearPreview();
        // Read after Reset, which falls back to the arrow unless the logic is erasing.
        if (auto* radio = Find<RadioButton>(m_menu, kModeRadio))
            radio->SetSelectedIndex(logic && logic->m_boxSelected ? 1 : 0);
    }
}

void DecoratorToolMenuHandler::SyncRadioButtons(int mode)
{
    // Nothing is lost without a panel, as CreateMenu works out the eraser or the scene's colour
    // again.
    if (!m_menu)
        return;
    const bool erasing = mode == DecoratorToolLogic::kEraseArrow || mode == DecoratorToolLogic::kEraseBox;
    if (erasing) {
        m_colorIndex = kEraserColour;
    } else if (const DecoratorToolScene* scene = Scene()) {
        m_colorIndex = scene->GetColorIndex();
    }
    if (auto* radio = Find<RadioButton>(m_menu, kColorRadio))
        radio->SetSelectedIndex(m_colorIndex);
    const bool box = mode == DecoratorToolLogic::kBoxIdle || mode == DecoratorToolLogic::kBoxStarted ||
                     mode == DecoratorToolLogic::kEraseBox;
    if (auto* radio = Find<RadioButton>(m_menu, kModeRadio))
        radio->SetSelectedIndex(box ? 1 : 0);
}
