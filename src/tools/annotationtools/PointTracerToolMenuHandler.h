// PointTracerToolMenuHandler: the hand menu of the point tracer tool. It
// loads "PointTracerToolMenu.xml", fills its colour radio button
// ("tracer_color_radio_button") with the seven trace colours and the eraser
// and hands the chosen item ("select_tracer_color", the item's index as
// argument) to the tool's scene, which holds the colour.
//
// Ownership: owned by its tool; m_menu points into the last built panel,
// which the menu machine owns. Thread safety: application thread only.
#pragma once

#include "tools/ToolMenuHandler.h"

class PointTracerToolScene;

class PointTracerToolMenuHandler : public ToolMenuHandler {
public:
    static constexpr const char* kLayout = "PointTracerToolMenu.xml";
    static constexpr const char* kColorRadio = "tracer_color_radio_button";

    using ToolMenuHandler::ToolMenuHandler;

    // The panel, its radio button showing the scene's colour.
    std::unique_ptr<GUIElement> CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;

    // The colour radio button of the built panel shows `index`.
    void SelectColor(int index);

private:
    PointTracerToolScene* Scene() const;
};
