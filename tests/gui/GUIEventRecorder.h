// Records what GUI widgets send: actions, presses and hover reports, as one
// line of text each, in arrival order, so a test compares a whole sequence.
#pragma once

#include "gui/GUIEvents.h"

#include "foundation/BasicEvents.h"
#include "foundation/EventManager.h"

#include <string>
#include <vector>

namespace LumivoxTest {

class GUIEventRecorder : public SB::EventReceiver<SB::BasicEvents::GUIAction>,
                         public SB::EventReceiver<GUIPressEvent>,
                         public SB::EventReceiver<GUIHoverEvent> {
public:
    GUIEventRecorder(SB::EventManager& manager, uint8_t mask)
    {
        manager.Subscribe<SB::BasicEvents::GUIAction>(this, mask);
        manager.Subscribe<GUIPressEvent>(this, mask);
        manager.Subscribe<GUIHoverEvent>(this, mask);
    }

    // "action <action> <argument> cursor <c> checked <0|1> final <0|1>"
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& e) override
    {
        actions.push_back(e);
        lines.push_back("action " + e.action + " " + e.argument + " cursor " + std::to_string(e.cursor) +
                        " checked " + std::to_string(e.checked) + " final " + std::to_string(!e.inProgress));
    }
    // "press <action> <argument> cursor <c>"
    void EventReceiver_OnEvent(const GUIPressEvent& e) override
    {
        lines.push_back("press " + e.action + " " + e.argument + " cursor " + std::to_string(e.cursor));
    }
    // "enter <argument> cursor <c>" or "leave ..."
    void EventReceiver_OnEvent(const GUIHoverEvent& e) override
    {
        lines.push_back(std::string(e.entered ? "enter " : "leave ") + e.argument + " cursor " +
                        std::to_string(e.cursor));
    }

    std::vector<std::string> lines;
    std::vector<SB::BasicEvents::GUIAction> actions;
};

} // namespace LumivoxTest
