/*
 * Builds the colour menu of the tracer tool and passes each pick on to the scene; no copy of the
 * colour is kept here. CreateMenu reads the scene's index when the panel is built, and a GUI
 * action writes it. SelectColor runs the other way, so that the scene can move the radio button
 * when the colour changes.
 */
#include "tools/annotationtools/PointTracerToolMenuHandler.h"

#include "tools/Tool.h"
#include "tools/annotationtools/PointTracerToolScene.h"

#include "gui/RadioButton.h"

namespace {

constexpr int kRows = 4;
constexpr int kColumns = 2;

} // namespace

PointTracerToolScene* PointTracerToolMenuHandler::Scene() const
{
    return dynamic_cast<PointTracerToolScene*>(m_tool->GetComponent<DefaultToolScene>());
}

std::unique_ptr<GUIElement> PointTracerToolMenuHandler::CreateMenu()
{
    std::unique_ptr<GUIElement> root = LoadMenu(kLayout);
    if (auto* radio = Find<RadioButton>(root.get(), kColorRadio)) {
        const PointTracerToolScene* scene = Scene();
        radio->SetItemsWithColors(kRows, kColumns, scene ? scene->GetColorIndex() : 0, GetColorNames(),
                                  GetColorValues());
    }
    return root;
}

void PointTracerToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action)
{
    if (action.action != "select_tracer_color")
        return;
    // Each radio item carries its index as the argument.
    int index = 0;
    PointTracerToolScene* scene = Scene();
    // An argument that does not parse leaves the colour as it was.
    if (scene && ParseInteger(action.argument, index))
        scene->SetColorIndex(index);
}

void PointTracerToolMenuHandler::SelectColor(int index)
{
    if (auto* radio = Find<RadioButton>(m_menu, kColorRadio))
        radio->SetSelectedIndex(index);
}
