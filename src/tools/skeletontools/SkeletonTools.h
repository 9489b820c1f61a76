// The neuron skeleton tools: tracing and proofreading.
//
// The tracing tool's classes live in their own file pairs; until the
// proofreading tool is built, its classes here are the least components of
// their kinds under their registered names: a logic does nothing, a scene
// draws the controller as DefaultToolScene does.
//
// Ownership and thread safety as for every ToolComponent.
#pragma once

#include "tools/DefaultToolScene.h"
#include "tools/ToolComponent.h"
#include "tools/skeletontools/SWCToolLogic.h"
#include "tools/skeletontools/SWCToolMenuHandler.h"
#include "tools/skeletontools/SWCToolScene.h"

class ProofreadToolLogic : public ToolComponent {
    using ToolComponent::ToolComponent;
};

class ProofreadToolScene : public DefaultToolScene {
    using DefaultToolScene::DefaultToolScene;
};
