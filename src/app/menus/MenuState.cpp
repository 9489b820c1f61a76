/*
 * Gives every menu state its hiding and showing, its key bindings and the table that turns action
 * strings into handlers. The core, the project and the managers are not stored here but asked of
 * the machine at each use, so a state can work only while its machine lives.
 */
#include "app/menus/MenuState.h"

#include "app/core/Core.h"
#include "app/menus/MenuStateMachine.h"

#include "foundation/ConfigManager.h"
#include "foundation/Log.h"

MenuState::~MenuState() = default;

void MenuState::Hide()
{
    m_paused = true;
    if (m_guiRoot)
        m_guiRoot->Detach();
    if (IInputManager* input = GetInputManager())
        input->SetBindingsEnabledOf(static_cast<const MenuState*>(this), true);
}

void MenuState::Show()
{
    m_paused = false;
    if (m_guiRoot)
        m_guiRoot->Attach(GetEventManager(), MenuStateMachine::kMainMenuMask);
    if (IInputManager* input = GetInputManager())
        input->SetBindingsEnabledOf(static_cast<const MenuState*>(this), false);
}

void MenuState::RegisterKeyBinding(int keyCode, int flags, std::function<void()> callback)
{
    // The owner is the address of the MenuState part, not of the concrete object. Hide, Show and
    // the machine's CutOff name the same address; with several bases a pointer to another part
    // could differ and would not match these bindings.
    const MenuState* owner = this;
    GetInputManager()->RegisterBinding(keyCode, flags, std::make_unique<KeyBinding>(flags, owner, std::move(callback)));
}

void MenuState::AddAction(const std::string& action, ActionHandler handler)
{
    m_actions[action] = std::move(handler);
}

void MenuState::RunAction(const SB::BasicEvents::GUIAction& action, const char* file, int line)
{
    const auto found = m_actions.find(action.action);
    if (found == m_actions.end()) {
        Print(LOG_WARNING, "Unknown event: %s", action.action.c_str());
        PrintLocation(file, line);
        return;
    }
    // A copy: the handler may rebuild the table it came from.
    const ActionHandler handler = found->second;
    // An action may be registered with an empty handler: it is known, so nothing is logged, and
    // calling it would throw std::bad_function_call.
    if (handler)
        handler(action);
}

bool MenuState::ReadyMenuInFront()
{
    if (ConfigManager::GetBoolVariable("demoMode"))
        return false;
    if (VirtualDisplay* display = m_machine->GetMenuDisplay())
        display->ResetPosition();
    return true;
}

GUIElement* MenuState::FindElement(const std::string& name) const
{
    return m_guiRoot ? m_guiRoot->FindElement(name) : nullptr;
}

Core* MenuState::GetCore() const
{
    return m_machine->GetCore();
}

VoxelProject* MenuState::GetCurrentProject() const
{
    // Null without a core as well as without a current project.
    Core* core = GetCore();
    return core ? core->GetCurrentProject() : nullptr;
}

SB::EventManager* MenuState::GetEventManager() const
{
    return m_machine->GetEventManager();
}

IInputManager* MenuState::GetInputManager() const
{
    return m_machine->GetInputManager();
}
