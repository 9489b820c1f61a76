// The annotation tools: cut plane, counting, measuring, regions of
// interest, coordinate reader, onion tracker, decorator, point tracer, label
// and ray caster.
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
#include "tools/annotationtools/CoordinateReaderScene.h"
#include "tools/annotationtools/CoordinateToolMenuHandler.h"
#include "tools/annotationtools/CountingToolLogic.h"
#include "tools/annotationtools/CountingToolMenuHandler.h"
#include "tools/annotationtools/CountingToolScene.h"
#include "tools/annotationtools/CutPlane.h"
#include "tools/annotationtools/CutPlaneToolMenuHandler.h"
#include "tools/annotationtools/CutPlaneToolScene.h"
#include "tools/annotationtools/DecoratorToolLogic.h"
#include "tools/annotationtools/DecoratorToolMenuHandler.h"
#include "tools/annotationtools/DecoratorToolScene.h"
#include "tools/annotationtools/LabelToolLogic.h"
#include "tools/annotationtools/OnionTrackerToolLogic.h"
#include "tools/annotationtools/OnionTrackerToolMenuHandler.h"
#include "tools/annotationtools/OnionTrackerToolScene.h"
#include "tools/annotationtools/PointTracerLogic.h"
#include "tools/annotationtools/PointTracerToolMenuHandler.h"
#include "tools/annotationtools/PointTracerToolScene.h"
#include "tools/annotationtools/RayCasterToolLogic.h"
#include "tools/annotationtools/RayCasterToolMenuHandler.h"
#include "tools/annotationtools/RoiToolLogic.h"
#include "tools/annotationtools/RoiToolMenuHandler.h"
#include "tools/annotationtools/RoiToolScene.h"

class MeasuringToolLogic : public ToolComponent {
    using ToolComponent::ToolComponent;
};

class MeasuringToolScene : public DefaultToolScene {
    using DefaultToolScene::DefaultToolScene;
};

class MeasuringToolMenuHandler : public ToolMenuHandler {
public:
    using ToolMenuHandler::ToolMenuHandler;
    std::unique_ptr<GUIElement> CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
};
