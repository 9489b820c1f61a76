// HelpMenuState: the help menu, a scrolling list of the tutorial
// presentations. Choosing a tutorial plays its presentation from the
// resources' "training/" folder through the presentation manager and leaves
// the menu open; the exit button and the menu button close it. Other users
// mirror it under identifier 6.
//
// "HelpMenu.xml" holds the list ("ScrollList", a ScrollWindow) and the exit
// button (action "help_exit"); every tutorial's row is a clone of
// "HelpMenuButtonTemplate.xml", whose "Button" sends "help_menu_action" with
// the tutorial's path as argument and whose "ButtonLabel" shows its title.
// Rows are 85 points high and the list snaps to whole rows.
//
// Ownership and thread safety: those of MenuState; the state owns its row
// template.
#pragma once

#include "app/menus/MenuState.h"

#include <array>
#include <memory>

class HelpMenuState : public MenuState, public SB::EventReceiver<SB::BasicEvents::GUIAction> {
public:
    struct Tutorial {
        const char* title;
        const char* file; // within kTutorialFolder
    };
    static constexpr const char* kLayoutFile = "HelpMenu.xml";
    static constexpr const char* kButtonTemplateFile = "HelpMenuButtonTemplate.xml";
    static constexpr const char* kTutorialFolder = "training/";
    // The height of one row of the list, in points.
    static constexpr float kRowPoints = 85.0f;
    // The text style of a row's title.
    static constexpr int kTitleStyle = 1;
    // In the order of the list.
    static constexpr std::array<Tutorial, 12> kTutorials{{
        {"Intro to Controls", "OculusControlTutorial.vxp"},
        {"Transformation Tool", "Transformation.vxp"},
        {"Cutting Plane Tool", "CutplaneTool.vxp"},
        {"Visualization Settings", "VisualizationSetting.vxp"},
        {"Watching Narrations", "ResumePlayback.vxp"},
        {"Measuring Tool", "MeasureTool.vxp"},
        {"Decorate Data Tool", "DecorateDataTool.vxp"},
        {"Studio Tool", "StudioTool.vxp"},
        {"Camera Tool", "CameraTool.vxp"},
        {"Label Tool", "LabelTool.vxp"},
        {"Narration Tool", "NarrationTool.vxp"},
        {"Raycaster Tool", "RayCasterTool.vxp"},
    }};

    // Loads the row template.
    explicit HelpMenuState(MenuStateMachine* machine);
    ~HelpMenuState() override;

    void Init() override;
    void OnMenuButton() override;
    bool IsMenuOpen() override { return true; }
    uint8_t GetStateId() override { return kHelp; }

    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override { RunAction(action); }

private:
    // Rebuilds "ScrollList" from the tutorial table.
    void FillTutorialList();
    void PlayTutorial(const SB::BasicEvents::GUIAction& action);

    std::unique_ptr<GUIElement> m_buttonTemplate;
};
