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
#include "tools/annotationtools/CountingToolLogic.h"
#include "tools/annotationtools/CountingToolMenuHandler.h"
#include "tools/annotationtools/CountingToolScene.h"
#include "tools/annotationtools/MeasuringToolLogic.h"
#include "tools/annotationtools/MeasuringToolMenuHandler.h"
#include "tools/annotationtools/MeasuringToolScene.h"
#include "tools/annotationtools/PointTracerLogic.h"
#include "tools/annotationtools/PointTracerToolMenuHandler.h"
#include "tools/annotationtools/PointTracerToolScene.h"
#include "tools/annotationtools/RoiToolLogic.h"
#include "tools/annotationtools/RoiToolMenuHandler.h"
#include "tools/annotationtools/RoiToolScene.h"

class CutPlane : public ToolComponent {
    using ToolComponent::ToolComponent;
};

class CutPlaneToolScene : public DefaultToolScene {
    using DefaultToolScene::DefaultToolScene;
};

class CutPlaneToolMenuHandler : public ToolMenuHandler {
public:
    using ToolMenuHandler::ToolMenuHandler;
    std::unique_ptr<GUIElement> CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
};

class CoordinateReaderScene : public DefaultToolScene {
    using DefaultToolScene::DefaultToolScene;
};

class CoordinateToolMenuHandler : public ToolMenuHandler {
public:
    using ToolMenuHandler::ToolMenuHandler;
    std::unique_ptr<GUIElement> CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
};

class OnionTrackerToolLogic : public ToolComponent {
    using ToolComponent::ToolComponent;
};

class OnionTrackerToolScene : public DefaultToolScene {
    using DefaultToolScene::DefaultToolScene;
};

class OnionTrackerToolMenuHandler : public ToolMenuHandler {
public:
    using ToolMenuHandler::ToolMenuHandler;
    std::unique_ptr<GUIElement> CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
};

class DecoratorToolLogic : public ToolComponent {
    using ToolComponent::ToolComponent;
};

class DecoratorToolScene : public DefaultToolScene {
    using DefaultToolScene::DefaultToolScene;
};

class DecoratorToolMenuHandler : public ToolMenuHandler {
public:
    using ToolMenuHandler::ToolMenuHandler;
    std::unique_ptr<GUIElement> CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
};

class LabelToolLogic : public ToolComponent {
    using ToolComponent::ToolComponent;
};

class RayCasterToolLogic : public ToolComponent {
    using ToolComponent::ToolComponent;
};

class RayCasterToolMenuHandler : public ToolMenuHandler {
public:
    using ToolMenuHandler::ToolMenuHandler;
    std::unique_ptr<GUIElement> CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
};
