/*
 * Shows and hides a menu state by attaching its GUI root to the machine's event manager and
 * detaching it again, with the paused flag kept in step. Core, event manager and input manager are
 * all reached through m_machine, which therefore has to be set before any of these methods runs.
 */
#include "app/MenuState.h"

#include "app/Core.h"
#include "app/MenuStateMachine.h"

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
    // Kept as a MenuState pointer, the type Hide and Show also pass, so the addresses compare
    // equal.
    const MenuState* owner = this;
    GetInputManager()->RegisterBinding(keyCode, flags, std::make_unique<KeyBinding>(flags, owner, std::move(callback)));
}

Core* MenuState::GetCore() const
{
    return m_machine->GetCore();
}

VoxelProject* MenuState::GetCurrentProject() const
{
    Core* core = GetCore();
    // Without a core there is no project either.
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
