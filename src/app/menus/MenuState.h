// MenuState: one screen of the in-scene menu (the library browser, the
// settings, the volume actions ...) or one mode without a menu of its own
// (the bottom state, the viewing state of an open project). The menu state
// machine keeps the states on a stack and calls the virtual operations at
// fixed points of the frame; only the top state is shown.
//
// The base is a virtual SB::EventReceiverBase: a concrete state and all its
// receivers share one paused flag, and that flag is the state's hidden
// flag. Hide sets it (every receiver of the state goes deaf, whatever its
// mask), detaches the GUI root and disables the state's key bindings; Show
// undoes the three, attaching the root with mask 1 (the main-menu surface).
//
// A concrete state's Init loads its layout into m_guiRoot, subscribes each
// of its receivers with SubscribeReceiver (mask 255, and named so that the
// machine can cut them off when it pops the state), fills its action table
// with AddAction and registers its key bindings through RegisterKeyBinding.
// Init does not attach the root: the machine does so right after Init
// returns. Its EventReceiver_OnEvent for GUIAction hands the action to
// RunAction, which logs an action the table does not know and ignores it.
//
// A layout file that cannot be read leaves m_guiRoot null (the loader has
// logged it); FindElement then answers null for every name, so a state runs
// without its GUI instead of failing.
//
// A handler may pop its own state and go on using the state's members: the
// machine deletes popped states in its next Update.
//
// Identifiers (GetStateId) are part of the session protocol: other users
// mirror a menu by them. 0 is never mirrored.
//
// Ownership: the machine owns its states; a state owns its GUI tree.
//
// Thread safety: application thread only.
#pragma once

#include "gui/GUIElement.h"

#include "foundation/BasicEvents.h"
#include "foundation/EventManager.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Core;
class DenseVoxelActionMenuState;
class IInputManager;
class MenuStateMachine;
class VoxelProject;

namespace SB {
class Camera;
}

class MenuState : public virtual SB::EventReceiverBase {
public:
    // The identifiers the session protocol uses.
    enum StateId : uint8_t {
        kNotShared = 0,
        kMainMenu = 1,
        kSettings = 2,
        kVolumeActions = 3,
        kColorSwitch = 4,
        kTransferFunction = 5,
        kHelp = 6,
    };

    using ActionHandler = std::function<void(const SB::BasicEvents::GUIAction&)>;
    // Ordered by the action string, compared byte by byte.
    using ActionTable = std::map<std::string, ActionHandler>;

    explicit MenuState(MenuStateMachine* machine) : m_machine(machine) {}
    virtual ~MenuState();
    MenuState(const MenuState&) = delete;
    MenuState& operator=(const MenuState&) = delete;

    // Once, right after the push and before the state is drawn.
    virtual void Init() = 0;
    // When popped, after it was cut off from input.
    virtual void Exit() {}
    // Every frame while on top.
    virtual void Update(float seconds) { (void)seconds; }
    virtual void Hide();
    virtual void Show();
    // Every frame while on top, while the machine renders its surfaces.
    virtual void PreDrawGUI() {}
    // Every frame while on top, in the GUI drawing pass.
    virtual void DrawGUI(SB::Camera* camera) { (void)camera; }
    // For the highest state above the bottom one that wants it.
    virtual void NonGUIDraw(SB::Camera* camera) { (void)camera; }
    virtual bool WantsNonGUIDraw() { return false; }
    virtual void OnMenuButton() {}
    virtual bool IsMenuOpen() { return false; }
    virtual uint8_t GetStateId() { return kNotShared; }
    // The volume action menu answers itself, every other state null: the
    // callers that rebuild the sliders made from the render's shader
    // parameters reach only that menu.
    virtual DenseVoxelActionMenuState* AsVolumeActionMenu() { return nullptr; }

    bool IsHidden() const { return m_paused; }
    GUIElement* GetGUIRoot() const { return m_guiRoot.get(); }
    MenuStateMachine* GetMachine() const { return m_machine; }
    // The receiver bases AddReceiverBase named, for EventManager::UnregisterAll.
    const std::vector<const void*>& GetReceiverBases() const { return m_receiverBases; }
    const ActionTable& GetActionTable() const { return m_actions; }

    Core* GetCore() const;
    // May be null.
    VoxelProject* GetCurrentProject() const;
    SB::EventManager* GetEventManager() const;
    IInputManager* GetInputManager() const;

protected:
    // `base` is the address of one receiver base of the concrete state, e.g.
    // static_cast<SB::EventReceiver<GUIAction>*>(this).
    void AddReceiverBase(const void* base) { m_receiverBases.push_back(base); }
    // Subscribes one receiver part of this state to its channel with mask
    // 255 (every surface's events; the shared paused flag keeps a hidden
    // state deaf) and names it for the pop.
    template <class Event>
    void SubscribeReceiver(SB::EventReceiver<Event>* receiver);
    // Replaces the handler of `action` if there is one.
    void AddAction(const std::string& action, ActionHandler handler);
    // Empties the table; safe inside a handler, since RunAction runs a copy.
    void ClearActions() { m_actions.clear(); }
    // Runs the handler of action.action; an action without one is logged
    // ("Unknown event: ...") and changes nothing.
    // The file and line of the caller (the state's own dispatch) name where
    // an unknown action arrived.
    void RunAction(const SB::BasicEvents::GUIAction& action, const char* file = __builtin_FILE(),
                   int line = __builtin_LINE());
    // What a menu button that opens a menu does first: false in "demoMode"
    // (a visitor's controller must not leave the running show), otherwise
    // asks the menu display to come back in front of the user and answers true.
    bool ReadyMenuInFront();
    // The element of the layout named `name`; null without a layout.
    GUIElement* FindElement(const std::string& name) const;
    // A key binding owned by this state (the owner Hide, Show and the pop
    // select bindings by).
    void RegisterKeyBinding(int keyCode, int flags, std::function<void()> callback);

    std::unique_ptr<GUIElement> m_guiRoot;

private:
    MenuStateMachine* m_machine;
    std::vector<const void*> m_receiverBases;
    ActionTable m_actions;
};

template <class Event>
void MenuState::SubscribeReceiver(SB::EventReceiver<Event>* receiver)
{
    const void* base = receiver;
    bool named = false;
    for (const void* known : m_receiverBases)
        named = named || known == base;
    if (!named)
        AddReceiverBase(base);
    if (SB::EventManager* events = GetEventManager())
        events->Subscribe<Event>(receiver, 255);
}
