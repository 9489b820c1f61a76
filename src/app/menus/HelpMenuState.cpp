/*
 * Builds a clickable list from a fixed table and turns clicks back into files to play. The
 * constructor loads the row template, then Init loads the layout, fills its list and registers the
 * handlers, so both loads come before any row is cloned. Each button carries the full path as its
 * argument, which is why playing needs no lookup in the table.
 */
#include "app/menus/HelpMenuState.h"

#include "app/core/Core.h"
#include "app/menus/MenuStateMachine.h"

#include "gui/Button.h"
#include "gui/GUILayout.h"
#include "gui/GUILoader.h"
#include "gui/Label.h"
#include "gui/ScrollWindow.h"

#include "foundation/FileHandle.h"
#include "foundation/Log.h"
#include "narration/PresentationManager.h"

#include <string>
#include <utility>

HelpMenuState::HelpMenuState(MenuStateMachine* machine)
    : MenuState(machine), m_buttonTemplate(GUILoader::GetInstance().LoadDOC(kButtonTemplateFile))
{
}

HelpMenuState::~HelpMenuState() = default;

void HelpMenuState::Init()
{
    SubscribeReceiver<SB::BasicEvents::GUIAction>(this);
    m_guiRoot = GUILoader::GetInstance().LoadDOC(kLayoutFile);
    FillTutorialList();
    AddAction("help_menu_action", [this](const SB::BasicEvents::GUIAction& action) { PlayTutorial(action); });
    AddAction("help_exit", [this](const SB::BasicEvents::GUIAction&) { GetMachine()->PopState(); });
}

void HelpMenuState::OnMenuButton()
{
    GetMachine()->PopState();
}

void HelpMenuState::FillTutorialList()
{
    auto* list = dynamic_cast<ScrollWindow*>(FindElement("ScrollList"));
    if (!list) {
        // Without its list the menu still closes; there is nothing to choose.
        if (m_guiRoot)
            VXLOG_ERROR("%s has no scroll window \"ScrollList\"", kLayoutFile);
        return;
    }
    // Whatever the layout put in the list goes first, so a missing template leaves the list empty.
    list->DeleteChildren();
    if (!m_buttonTemplate)
        return;
    for (size_t i = 0; i < kTutorials.size(); ++i) {
        const Tutorial& tutorial = kTutorials[i];
        std::unique_ptr<GUIElement> row = m_buttonTemplate->CloneTree();
        // The template's own anchors must not mix with the ones set here: full width, with the top
        // at index times 85, so the row at index 3 starts at 255 points.
        row->ClearLayoutAnchors();
        row->AddLayoutAnchor(kAnchorLeft, kUnitAbs, 0.0f);
        row->AddLayoutAnchor(kAnchorTop, kUnitPt, kRowPoints * static_cast<float>(i));
        row->AddLayoutAnchor(kAnchorRight, kUnitAbs, 0.0f);
        auto* label = dynamic_cast<Label*>(row->FindElement("ButtonLabel"));
        auto* button = dynamic_cast<Button*>(row->FindElement("Button"));
        if (button) {
            button->SetName(tutorial.title);
            // The row at index 2 gets training/CutplaneTool.vxp as its argument.
            button->SetArgument(std::string(kTutorialFolder) + tutorial.file);
        }
        if (label) {
            label->m_text = tutorial.title;
            label->m_style = kTitleStyle;
        }
        list->AddChild(std::move(row));
    }
    // Twelve rows of 85 points give a scrollable length of 1020.
    list->SetInternalLength(kRowPoints * static_cast<float>(kTutorials.size()));
    list->SetSnapInterval(kRowPoints);
}

void HelpMenuState::PlayTutorial(const SB::BasicEvents::GUIAction& action)
{
    Core* core = GetCore();
    if (!core)
        return;
    // A tutorial the resources lack is refused (and logged) by the manager;
    // the menu stays as it is.
    core->GetPresentationManager()->PlayPresentation(SB::PathFromUtf8(action.argument));
}
