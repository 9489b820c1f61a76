// Test support of the menu machine: a core of recording neighbours with its
// graphics made over the test's off-screen context, and a fake tool chain of
// a few tools, one of them with a panel of its own.
#pragma once

#include "ApplicationTestSupport.h"
#include "gui/GUIEventRecorder.h"
#include "gui/GUITestSupport.h"
#include "support/GLContextFixture.h"
#include "support/RecordingCore.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestMenuState.h"

#include "app/menus/MenuStateMachine.h"
#include "app/menus/MenuToolchain.h"

#include "gui/Button.h"
#include "gui/GUILoader.h"

#include "render/FrameOps.h"
#include "render/ShaderManager.h"
#include "render/TextureManager.h"
#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace LumivoxTest {

// A root whose destruction is counted.
class TrackedElement : public GUIElement {
public:
    explicit TrackedElement(int* deletions) : m_deletions(deletions) {}
    ~TrackedElement() override { ++*m_deletions; }

private:
    int* m_deletions;
};

// A panel with one button "panelButton" over its middle half, action
// "panel_action".
class FakeMenuHandler : public IMenuHandler {
public:
    std::unique_ptr<GUIElement> CreateMenu() override
    {
        ++menusMade;
        auto root = std::make_unique<TrackedElement>(&panelsDeleted);
        root->SetNameAndActor("panelRoot", nullptr);
        for (int edge : {kAnchorLeft, kAnchorRight, kAnchorTop, kAnchorBottom})
            root->AddLayoutAnchor(edge, kUnitAbs, 0.0f);
        auto button = std::make_unique<Button>();
        button->SetNameAndActor("panelButton", nullptr);
        button->SetAction("panel_action");
        for (int type : {kAnchorLeft, kAnchorRight, kAnchorTop, kAnchorBottom})
            button->AddLayoutAnchor(type, kUnitRel, 25.0f);
        root->AddChild(std::move(button));
        return root;
    }
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override
    {
        actions.push_back(action.action);
        if (onAction)
            onAction(action);
    }
    void EventReceiver_OnEvent(const GUIPressEvent& press) override { presses.push_back(press.action); }
    bool ListensToWristMenu() override { return wantsWrist; }
    void ResetMenu() override { ++resets; }

    int menusMade = 0;
    int panelsDeleted = 0;
    int resets = 0;
    bool wantsWrist = false;
    std::vector<std::string> actions;
    std::vector<std::string> presses;
    std::function<void(const SB::BasicEvents::GUIAction&)> onAction;
};

class FakeTool : public IMenuTool {
public:
    FakeTool(std::string name, bool withHandler) : m_name(std::move(name))
    {
        if (withHandler)
            handler = std::make_unique<FakeMenuHandler>();
    }
    ToolInfo GetInfo() override { return {"noise.pvr", "Display " + m_name, "About " + m_name}; }
    IMenuHandler* GetMenuHandler() override { return handler.get(); }
    void ActivateRadialMenu(bool rightHand) override { radialActivations.push_back(rightHand); }

    std::unique_ptr<FakeMenuHandler> handler;
    std::vector<bool> radialActivations;

private:
    std::string m_name;
};

class FakeToolchain : public IMenuToolchain {
public:
    // Tools named by `names`, in that order; those in `withHandler` bring a
    // panel. Each hand has its own tool objects.
    FakeToolchain(std::vector<std::string> names, const std::vector<std::string>& withHandler = {})
        : m_names(std::move(names))
    {
        for (const std::string& name : m_names) {
            const bool handler = std::find(withHandler.begin(), withHandler.end(), name) != withHandler.end();
            m_right[name] = std::make_unique<FakeTool>(name, handler);
            m_left[name] = std::make_unique<FakeTool>(name, handler);
        }
    }
    std::vector<std::string> GetSortedToolNames() override { return m_names; }
    IMenuTool* FindRightTool(const std::string& name) override { return Find(m_right, name); }
    IMenuTool* FindLeftTool(const std::string& name) override { return Find(m_left, name); }
    IMenuTool* GetRightTool(const std::string& name) override { return Find(m_right, name); }
    IMenuTool* GetLeftTool(const std::string& name) override { return Find(m_left, name); }
    void SetRightTool(const std::string& name) override { right = name; }
    void SetLeftTool(const std::string& name) override { left = name; }
    std::string GetRightToolName() override { return right; }
    std::string GetLeftToolName() override { return left; }
    void UpdateDisabledToolNames() override { ++disabledUpdates; }
    const std::vector<std::string>& GetDisabledToolNames() override { return disabled; }

    FakeTool& Right(const std::string& name) { return *m_right.at(name); }
    FakeTool& Left(const std::string& name) { return *m_left.at(name); }

    std::string right;
    std::string left;
    std::vector<std::string> disabled;
    int disabledUpdates = 0;

private:
    static IMenuTool* Find(std::map<std::string, std::unique_ptr<FakeTool>>& tools, const std::string& name)
    {
        const auto found = tools.find(name);
        return found == tools.end() ? nullptr : found->second.get();
    }

    std::vector<std::string> m_names;
    std::map<std::string, std::unique_ptr<FakeTool>> m_right;
    std::map<std::string, std::unique_ptr<FakeTool>> m_left;
};

// A core of recording neighbours whose graphics (fonts, displays, radial
// menus) are made over the test's context; settings live in a home of the
// test.
class MenuMachineTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        if (HasFatalFailure())
            return;
        UseApplicationResources();
        SB::FrameOps::BindSessionVertexArray();
        m_core = std::make_unique<RecordingCore>();
        m_core->InitGraphics();
        m_machine = m_core->GetMenuStateMachine();
        m_display = m_core->GetVirtualDisplay();
    }
    void TearDown() override
    {
        m_core.reset();
        GLTest::TearDown();
    }

    // The head set's mode with both hands: views 0 to 3 are visible.
    void ShowAllViews()
    {
        m_display->SetMode(VirtualDisplay::kHeadSetMode);
        m_display->SetControllers(m_machine->GetRemoteController(true), m_machine->GetRemoteController(false));
    }

    TestMenuState* Push(const std::string& name, std::vector<std::string>* log = nullptr, uint8_t id = 0)
    {
        TestMenuState* state = m_machine->PushState<TestMenuState>();
        state->name = name;
        state->log = log;
        state->id = id;
        return state;
    }

    // A pointer click at a layout point of a surface's mask.
    void Click(const glm::vec2& point, int cursor, uint8_t mask)
    {
        SB::EventManager& events = *m_core->GetEventManager();
        events.Send(SB::BasicEvents::GUICursorMoveEvent{point.x, point.y, cursor}, mask);
        events.Send(SB::BasicEvents::GUICursorButtonEvent{true, false, cursor}, mask);
        events.Send(SB::BasicEvents::GUICursorButtonEvent{false, false, cursor}, mask);
    }

    TempDir m_home;
    ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};
    // The states' record; it outlives the core, which deletes the states
    // still on its stack.
    std::vector<std::string> m_log;
    std::unique_ptr<RecordingCore> m_core;
    MenuStateMachine* m_machine = nullptr;
    VirtualDisplay* m_display = nullptr;
};

// Pushes an open test menu of a red square with a button "ok" (action
// "ok") over its middle half, answering the main menu's pointer mask.
inline TestMenuState* PushRedButtonMenu(MenuStateMachine& menus, SB::EventManager& events)
{
    TestMenuState* menu = menus.PushState<TestMenuState>();
    menu->menuOpen = true;
    menu->LoadLayout(Layout(
        R"(<element class="Static"><proxy shader="Sprite" color="255,0,0,255"/>
             <position left.rel="25" right.rel="25" top.rel="25" bottom.rel="25"/></element>
           <element name="ok" class="Button" action="ok">
             <position left.rel="25" right.rel="25" top.rel="25" bottom.rel="25"/></element>)"));
    menu->GetGUIRoot()->Attach(&events, MenuStateMachine::kMainMenuMask);
    return menu;
}

} // namespace LumivoxTest
