// MeshCorrectorToolMenuHandler: the panel of the mesh corrector
// ("MeshCorrectorToolMenu.xml") and its receiver of GUI actions, which also
// hears the wrist menu: its project selection ("wrist_selection_action")
// cancels the logic's pick or shown edit, the panel's slice switch
// ("mesh_bounded_slice") is taken without effect, and any other name is
// logged as unexpected. The menu machine's tool-menu refresh resets the
// logic to split mode.
//
// Ownership: owned by its tool; the logic is its sibling, looked up on each
// use. Thread safety: application thread only.
#pragma once

#include "tools/ToolMenuHandler.h"

class MeshCorrectorToolLogic;

class MeshCorrectorToolMenuHandler : public ToolMenuHandler {
public:
    static constexpr const char* kLayout = "MeshCorrectorToolMenu.xml";

    using ToolMenuHandler::ToolMenuHandler;

    std::unique_ptr<GUIElement> CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
    void ResetMenu() override;
    bool ListensToWristMenu() override { return true; }

    // The tool's logic; null when the tool has none.
    MeshCorrectorToolLogic* GetLogic() const;
};
