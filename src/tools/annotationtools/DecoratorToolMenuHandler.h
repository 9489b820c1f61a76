// DecoratorToolMenuHandler: the hand menu of the decorator tool. It loads
// "DecoratorToolMenu.xml": the colour radio ("decorator_color_radio_button",
// action "select_decorator_color": seven colours and the eraser, 7), the
// shape radio ("decorator_mode_radio_button", action
// "select_decorator_mode": 0 ARROW, 1 BOX) and the buttons "arrows_clear"
// and "boxes_clear", which remove every arrow or box of the current
// project. Choosing the eraser, or a colour after it, switches the logic
// into or out of its erase state; choosing a shape asks the logic to switch
// at its next update. The wrist menu's project selection resets the tool.
//
// SyncRadioButtons keeps both radios in step with the logic's state, so the
// colour radio shows the eraser whenever the logic erases.
//
// Ownership: owned by its tool; m_menu points into the last built panel,
// which the menu machine owns. Thread safety: application thread only.
#pragma once

#include "tools/ToolMenuHandler.h"

class DecoratorToolLogic;
class DecoratorToolScene;

class DecoratorToolMenuHandler : public ToolMenuHandler {
public:
    static constexpr const char* kLayout = "DecoratorToolMenu.xml";
    static constexpr const char* kColorRadio = "decorator_color_radio_button";
    static constexpr const char* kModeRadio = "decorator_mode_radio_button";
    static constexpr int kEraserColour = 7;

    using ToolMenuHandler::ToolMenuHandler;

    std::unique_ptr<GUIElement> CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
    bool ListensToWristMenu() override { return true; }

    // With a built menu: the colour radio shows the scene's colour in the
    // drawing states (0 to 3) and the eraser in the erase states (4, 5); the
    // shape radio shows BOX for 2, 3 and 5, ARROW otherwise.
    void SyncRadioButtons(int mode);

    // The colour choice the menu shows; 7 is the eraser.
    int GetColorIndex() const { return m_colorIndex; }

private:
    DecoratorToolLogic* Logic() const;
    DecoratorToolScene* Scene() const;

    int m_colorIndex = 0;
};
