// The surface mesh tools: the corrector.
//
// Until each tool is built, every class here is the least component of its
// kind under its registered name: a logic does nothing, a scene draws the
// controller as DefaultToolScene does, a menu handler shows an empty panel.
// A tool's real classes replace these, under the same names.
//
// Ownership and thread safety as for every ToolComponent.
#pragma once

#include "tools/DefaultToolScene.h"
#include "tools/ToolMenuHandler.h"
#include "tools/ToolComponent.h"

class MeshCorrectorToolLogic : public ToolComponent {
    using ToolComponent::ToolComponent;
};

class MeshCorrectorToolScene : public DefaultToolScene {
    using DefaultToolScene::DefaultToolScene;
};

class MeshCorrectorToolMenuHandler : public ToolMenuHandler {
public:
    using ToolMenuHandler::ToolMenuHandler;
    std::unique_ptr<GUIElement> CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
};
