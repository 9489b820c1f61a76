// ChannelTogglePanel: ties the wrist menu's channel check boxes to the
// current render of the open volume. It hears the actions sent to the wrist
// (mask 32): the boxes' own "ToggleChn" clicks, which switch a channel's
// intensity in the render and tell the volume action menu with
// "checkbox_channel_select"; the volume menu's echoes of the same action
// (value -999), which only set the box; and the transformation tool's
// "ToggleSelection" between the main and the attached project.
//
// A "ToggleChn" or "ToggleSelection" argument that is not a decimal number
// is a fault of the layout or of the sender: it is logged and the action is
// ignored.
//
// Ownership: the menu state machine owns the panel; the wrist tree is the
// machine's.
//
// Thread safety: application thread only.
#pragma once

#include "foundation/BasicEvents.h"
#include "foundation/EventManager.h"

#include <string>

class Core;
class GUIElement;

class ChannelTogglePanel : public SB::EventReceiver<SB::BasicEvents::GUIAction> {
public:
    static constexpr uint8_t kWristMask = 32;

    // Subscribes to the core's event manager with mask 32.
    explicit ChannelTogglePanel(Core* core);

    // The wrist tree or null; a tree gets the channel colours at once.
    void SetWristMenu(GUIElement* wristRoot);
    GUIElement* GetWristMenu() const { return m_wristRoot; }
    // Colours box i with channel i's colour (main volume only).
    void RefreshChannelColours();
    // Hides a channel (its slider value 3) and clears its box, or checks the
    // box again; nothing with an attached project or for a channel above 3.
    void SetChannelHidden(int channel, bool hidden);

    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;

private:
    void ToggleChannel(const SB::BasicEvents::GUIAction& action, int channel);
    void ToggleSelection(int selection, const std::string& argument);

    Core* m_core;
    GUIElement* m_wristRoot = nullptr;
};
