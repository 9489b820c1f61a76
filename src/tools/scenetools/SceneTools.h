// The scene and presentation tools: transformation, camera, voice
// recorder, multiplayer, key frames, remote slices, drone director, narrator
// and drawing.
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
#include "tools/scenetools/KeyFrameToolScene.h"

class TransformationTool : public ToolComponent {
public:
    using ToolComponent::ToolComponent;
    // Draws the grab and scale indicator of this tool for the user of a
    // client slot; for now it only records the slot (-1 until drawn).
    void DrawGrabIndicator(int clientSlot) { m_lastGrabIndicatorSlot = clientSlot; }
    int GetLastGrabIndicatorSlot() const { return m_lastGrabIndicatorSlot; }

private:
    int m_lastGrabIndicatorSlot = -1;
};

class TransformationToolScene : public DefaultToolScene {
    using DefaultToolScene::DefaultToolScene;
};

class TransformationToolMenuHandler : public ToolMenuHandler {
public:
    using ToolMenuHandler::ToolMenuHandler;
    std::unique_ptr<GUIElement> CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
};

class CameraToolLogic : public ToolComponent {
    using ToolComponent::ToolComponent;
};

class VoiceRecorderToolLogic : public ToolComponent {
    using ToolComponent::ToolComponent;
};

class VoiceRecorderToolMenuHandler : public ToolMenuHandler {
public:
    using ToolMenuHandler::ToolMenuHandler;
    std::unique_ptr<GUIElement> CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
};

class MultiplayerToolLogic : public ToolComponent {
    using ToolComponent::ToolComponent;
};

class MultiplayerToolMenuHandler : public ToolMenuHandler {
public:
    using ToolMenuHandler::ToolMenuHandler;
    std::unique_ptr<GUIElement> CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
};

class KeyFrameToolLogic : public ToolComponent {
    using ToolComponent::ToolComponent;
};

class KeyFrameToolMenuHandler : public ToolMenuHandler {
public:
    using ToolMenuHandler::ToolMenuHandler;
    std::unique_ptr<GUIElement> CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
};

class DVIDSliceToolLogic : public ToolComponent {
    using ToolComponent::ToolComponent;
};

class DVIDSliceToolScene : public DefaultToolScene {
    using DefaultToolScene::DefaultToolScene;
};

class DVIDSliceToolMenuHandler : public ToolMenuHandler {
public:
    using ToolMenuHandler::ToolMenuHandler;
    std::unique_ptr<GUIElement> CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
};

class DroneDirectorToolLogic : public ToolComponent {
    using ToolComponent::ToolComponent;
};

class DroneDirectorToolScene : public DefaultToolScene {
    using DefaultToolScene::DefaultToolScene;
};

class DroneDirectorToolMenuHandler : public ToolMenuHandler {
public:
    using ToolMenuHandler::ToolMenuHandler;
    std::unique_ptr<GUIElement> CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
};

class NarratorToolLogic : public ToolComponent {
    using ToolComponent::ToolComponent;
};

class NarratorToolMenuHandler : public ToolMenuHandler {
public:
    using ToolMenuHandler::ToolMenuHandler;
    std::unique_ptr<GUIElement> CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
};

class DrawingToolLogic : public ToolComponent {
    using ToolComponent::ToolComponent;
};

class DrawingToolMenuHandler : public ToolMenuHandler {
public:
    using ToolMenuHandler::ToolMenuHandler;
    std::unique_ptr<GUIElement> CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
};
