// A menu state whose answers a test sets after pushing it: its identifier,
// whether it is a menu, whether it draws into the scene, an optional layout
// and a record of the machine's calls. Tests push it with
// MenuStateMachine::PushState<TestMenuState>() and configure the result.
#pragma once

#include "app/menus/MenuState.h"
#include "app/menus/MenuStateMachine.h"

#include "gui/GUILoader.h"

#include "foundation/BasicEvents.h"
#include "foundation/EventManager.h"

#include <functional>
#include <string>
#include <vector>

namespace LumivoxTest {

class TestMenuState : public MenuState, public SB::EventReceiver<SB::BasicEvents::GUIAction> {
public:
    explicit TestMenuState(MenuStateMachine* machine) : MenuState(machine)
    {
        AddReceiverBase(static_cast<SB::EventReceiver<SB::BasicEvents::GUIAction>*>(this));
    }
    ~TestMenuState() override
    {
        if (log)
            log->push_back("delete " + name);
    }

    // Runs `init` (a test's layout loading, bindings ...); subscribes the
    // action receiver with mask 255 as the menus do.
    void Init() override
    {
        if (SB::EventManager* events = MenuState::GetEventManager())
            events->Subscribe<SB::BasicEvents::GUIAction>(this, 255);
        if (init)
            init(*this);
    }
    void Exit() override { Record("exit"); }
    void Update(float) override { Record("update"); }
    void PreDrawGUI() override { Record("predraw"); }
    void NonGUIDraw(SB::Camera*) override { Record("nongui"); }
    bool WantsNonGUIDraw() override { return wantsNonGUIDraw; }
    void OnMenuButton() override
    {
        Record("menubutton");
        if (onMenuButton)
            onMenuButton(*this);
    }
    bool IsMenuOpen() override { return menuOpen; }
    uint8_t GetStateId() override { return id; }
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override
    {
        Record("action " + action.action);
        if (onAction)
            onAction(*this, action);
    }

    // Loads a layout (from text) as the state's GUI root.
    void LoadLayout(const std::string& text) { m_guiRoot = GUILoader::GetInstance().LoadFromText(text, "test state"); }
    void SetRoot(std::unique_ptr<GUIElement> root) { m_guiRoot = std::move(root); }
    using MenuState::RegisterKeyBinding;

    void Record(const std::string& what)
    {
        if (log)
            log->push_back(what + " " + name);
    }

    std::string name;
    uint8_t id = 0;
    bool menuOpen = false;
    bool wantsNonGUIDraw = false;
    // Shared with the test; may outlive the state.
    std::vector<std::string>* log = nullptr;
    std::function<void(TestMenuState&)> init;
    std::function<void(TestMenuState&)> onMenuButton;
    std::function<void(TestMenuState&, const SB::BasicEvents::GUIAction&)> onAction;
};

// A test state that knows its identifier and whether it is a menu from its
// construction, as the application's states do: the push reports them.
template <uint8_t Id, bool MenuOpen>
class TestMenuStateOf : public TestMenuState {
public:
    explicit TestMenuStateOf(MenuStateMachine* machine) : TestMenuState(machine)
    {
        id = Id;
        menuOpen = MenuOpen;
    }
};

} // namespace LumivoxTest
