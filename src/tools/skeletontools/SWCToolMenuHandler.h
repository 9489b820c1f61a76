// SWCToolMenuHandler: the hand menu of the skeleton tracing tool. It loads
// "SWCToolMenu.xml", fills it from the settings and from the sibling
// SWCToolLogic, and turns the panel's actions into setting changes (each
// saved at once) and mode changes of the logic. It also keeps the panel in
// step with the radial menu: the assisted-tracing channel list and the two
// mode check boxes.
//
// Actions of values that are not integers, and a type index outside
// "swcTypes", are ignored.
//
// Ownership: owned by its tool; m_channelList points into the last built
// panel, which the menu machine owns (valid until the panel is replaced).
//
// Thread safety: application thread only.
#pragma once

#include "tools/ToolMenuHandler.h"
#include "tools/skeletontools/SWCToolLogic.h"

#include <cstdint>

class SWCToolMenuHandler : public ToolMenuHandler {
public:
    static constexpr const char* kLayout = "SWCToolMenu.xml";
    // Height of one type in the type list, in points.
    static constexpr float kTypeRowPoints = 70.0f;

    using ToolMenuHandler::ToolMenuHandler;

    // The loaded panel, filled unless the tool has no controller yet.
    std::unique_ptr<GUIElement> CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
    using ToolMenuHandler::EventReceiver_OnEvent;
    // Assisted tracing off for both hands, the logic back to drawing.
    void ResetMenu() override;
    bool ListensToWristMenu() override { return true; }
    bool ListensToMainMenu() override { return false; }

    // Pair e of the channel list stands for choice e (0 off, 1 .. count the
    // channels): pairs beyond `count` are hidden, and the check box of pair
    // `selected` alone is on.
    void SelectAssistChannel(int selected, int count);
    void RefreshModeCheckboxes();

private:
    SWCToolLogic* Logic() const;
    bool IsRight() const;
    const char* Key(SWCHandSetting setting) const;
    void SelectType(const std::string& value);

    int32_t m_channelCount = 0;
    GUIElement* m_channelList = nullptr;
};
