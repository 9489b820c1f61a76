/*
 * Runs the application's menus: a stack of states whose top one is updated and drawn, with the
 * toolbar, tool menu, wrist menu and radial menus beside it. Update advances the top state and the
 * trees and then deletes popped states, RenderDisplaySlots draws the trees into the menu display's
 * surfaces, and DrawTopState draws that display in the scene. Pushes, pops and the menu button are
 * reported to the multiplayer client. In the other direction, SetSyncedState builds a hidden copy
 * of another user's menu, which PreDrawGUI draws into the remote display. Init must come before
 * the first push, since states reach the managers through the machine.
 */
#include "app/menus/MenuStateMachine.h"

#include "app/core/Core.h"
#include "app/menus/ConfigMenuState.h"
#include "app/menus/DenseVoxelActionMenuState.h"
#include "app/menus/MainMenuState.h"
#include "app/menus/TransferFunctionMenuState.h"

#include "gui/GUILoader.h"

#include "render/GLCapabilities.h"
#include "render/TextEngine.h"

#include "foundation/ConfigManager.h"
#include "foundation/Log.h"
#include "projects/MultiplayerHost.h"

#include <glm/gtc/matrix_transform.hpp>

#include <chrono>
#include <iterator>


namespace {

constexpr const char* kRadialMenuFile = "RadialMenu.xml";
constexpr const char* kDemoMode = "demoMode";
// The surfaces that show the top state, the toolbar and the tool menu.
constexpr int kMenuSurfaces = 3;
// The remote display's trees advance by this much per frame.
constexpr float kMirrorStep = 0.1f;
// The drawing time a frame gives to readying layouts (PrepareLayouts), at
// least one layout: about a head set's frame.
constexpr std::chrono::milliseconds kLayoutPreparationBudget{10};
// While the owner's menu has not been placed, the remote display is shrunk
// to nothing.
constexpr float kHiddenScale = 0.001f;

// The user whose menu the session mirrors: the high byte of the shared menu
// code (owner x 256 + state identifier); 0, a slot the server never hands
// out, while nobody's is.
int MenuOwnerOf(const StateSync::WorldState& world)
{
    // The code 1283 is 5 x 256 + 3: the shift leaves owner 5 and drops state identifier 3.
    return world.Get<uint16_t>(StateSync::GlobalBlock::NarrationMenuState) >> 8;
}

} // namespace

// Identifiers 4 and 6 get no factory here; until SetMirrorStateFactory supplies one, PushStateById
// refuses them and SetSyncedState mirrors nothing for them.
MenuStateMachine::MenuStateMachine(VirtualDisplay* menuDisplay) : m_menuDisplay(menuDisplay)
{
    // The menus the session shares, by identifier.
    m_mirrorFactories[MenuState::kMainMenu] = [](MenuStateMachine* machine) {
        return std::make_unique<MainMenuState>(machine);
    };
    m_mirrorFactories[MenuState::kSettings] = [](MenuStateMachine* machine) {
        return std::make_unique<ConfigMenuState>(machine);
    };
    m_mirrorFactories[MenuState::kVolumeActions] = [](MenuStateMachine* machine) {
        return std::make_unique<DenseVoxelActionMenuState>(machine);
    };
    m_mirrorFactories[MenuState::kTransferFunction] = [](MenuStateMachine* machine) {
        return std::make_unique<TransferFunctionMenuState>(machine);
    };
}

MenuStateMachine::~MenuStateMachine()
{
    // Each state is cut off, its Exit included, while the managers, toolbars and toolchain are
    // still there. The states in m_pending went through CutOff when they were popped, so they only
    // need deleting.
    for (std::unique_ptr<MenuState>& state : m_stack) {
        CutOff(*state);
        state.reset();
    }
    m_stack.clear();
    m_pending.clear();
    m_queued.clear();
    DestroyMirroredState();
    m_wristMenu.reset();
    m_toolMenu.reset();
    m_toolbar.reset();
    m_mirroredToolbar.reset();
    m_mirroredToolMenu.reset();
    m_ownLeftRadial.reset();
    m_ownRightRadial.reset();
    m_channelTogglePanel.reset();
    m_leftController.reset();
    m_rightController.reset();
    m_toolchain.reset();
    // Init bound the two control keys with this machine as owner; a binding left behind would call
    // a deleted object.
    if (m_inputManager)
        m_inputManager->RemoveBindingsOf(this);
}

void MenuStateMachine::CreateRemoteControllers(VirtualDisplay* remoteDisplay)
{
    m_remoteDisplay = remoteDisplay;
    m_leftController = std::make_shared<VRController>("left");
    m_rightController = std::make_shared<VRController>("right");
    m_rightController->SetIsRight(true);
}

void MenuStateMachine::Init(Core* core)
{
    m_core = core;
    m_inputManager = core->GetInputManager();
    m_eventManager = core->GetEventManager();
    for (int key : {kLeftControlKey, kRightControlKey})
        m_inputManager->RegisterBinding(
            key, KeyBinding::kRelease,
            KeyBinding::Member(KeyBinding::kRelease, this, &MenuStateMachine::OnMenuButtonKey));
    // The machine itself handles the actions of the toolbar and the tool menu. The top state's
    // root is attached with kMainMenuMask, so its actions are left to the state.
    m_eventManager->Subscribe<SB::BasicEvents::GUIAction>(this, kToolbarMask | kToolMenuMask);
    m_channelTogglePanel = std::make_unique<ChannelTogglePanel>(core);
}

void MenuStateMachine::InitGraphics()
{
    // A repeated call does nothing once the left radial menu is loaded; if its layout could not be
    // read, the next call tries both again.
    if (m_ownLeftRadial)
        return;
    m_ownLeftRadial = GUILoader::GetInstance().LoadDOC(kRadialMenuFile);
    m_ownRightRadial = GUILoader::GetInstance().LoadDOC(kRadialMenuFile);
    m_leftRadial = m_ownLeftRadial.get();
    m_rightRadial = m_ownRightRadial.get();
}

void MenuStateMachine::SetToolchain(std::shared_ptr<IMenuToolchain> toolchain)
{
    // The toolbars are built at once with the event manager that Init stored, so Init has to run
    // first.
    m_toolchain = std::move(toolchain);
    BuildToolbars(m_eventManager);
}

void MenuStateMachine::SetMirrorStateFactory(uint8_t id, StateFactory factory)
{
    // Identifier 0 means that no menu is shared, so it can have no factory. A new factory counts
    // from the next state made; one that already exists stays.
    VXASSERT(id >= 1 && id <= kLastMirroredId, "MenuStateMachine: identifier %d is never mirrored", id);
    if (id >= 1 && id <= kLastMirroredId)
        m_mirrorFactories[id] = std::move(factory);
}

// --- Stack -------------------------------------------------------------------

void MenuStateMachine::CutOff(MenuState& state)
{
    // The state is made deaf step by step before Exit runs: no tree, no key bindings, no event
    // receivers. Exit can therefore release things without an event arriving in between.
    if (GUIElement* root = state.GetGUIRoot())
        root->Detach();
    if (m_inputManager)
        m_inputManager->RemoveBindingsOf(static_cast<const MenuState*>(&state));
    if (m_eventManager) {
        // These are the addresses that SubscribeReceiver noted, one for each receiver part. The
        // event manager is given the same addresses again, because the parts of one state lie at
        // different places.
        for (const void* base : state.GetReceiverBases())
            m_eventManager->UnregisterAll(base);
    }
    state.Exit();
}

void MenuStateMachine::PushMade(std::unique_ptr<MenuState> made)
{
    // The raw pointer is kept because the unique_ptr is moved into the stack before Init is
    // called.
    MenuState* state = made.get();
    if (!m_stack.empty())
        m_stack.back()->Hide();
    // The state is on the stack before Init, so that an Init that pushes another state finds this
    // one as the top and hides it.
    m_stack.push_back(std::move(made));
    state->Init();
    // A state whose Init pushed another one over itself is covered already:
    // its root is attached when it is shown again.
    if (GUIElement* root = state->GetGUIRoot(); root && m_stack.back().get() == state)
        root->Attach(m_eventManager, kMainMenuMask);
    // Reports whatever is on top now, which is the other state if Init pushed one.
    NotifyTopStateChanged();
}

MenuState* MenuStateMachine::PushStateById(uint8_t id)
{
    // The range is tested first because the identifier is also the index into the factories.
    if (id < 1 || id > kLastMirroredId || !m_mirrorFactories[id]) {
        Print(LOG_WARNING, "MenuStateMachine: no menu state with identifier %d in this build", id);
        return nullptr;
    }
    std::unique_ptr<MenuState> made = m_mirrorFactories[id](this);
    VXASSERT(made != nullptr, "MenuStateMachine::PushStateById: the factory of %d made nothing", id);
    if (!made)
        return nullptr;
    MenuState* state = made.get();
    PushMade(std::move(made));
    return state;
}

void MenuStateMachine::PopState()
{
    VXASSERT(!m_stack.empty(), "MenuStateMachine::PopState on an empty stack");
    if (m_stack.empty())
        return;
    // The order matters: the state is cut off while still on the stack, then parked, and only then
    // is the one beneath shown and reported as the new top.
    CutOff(*m_stack.back());
    // Parked instead of deleted, since the pop may come from a handler of this very state. Update
    // deletes it later.
    m_pending.push_back(std::move(m_stack.back()));
    m_stack.pop_back();
    if (!m_stack.empty())
        m_stack.back()->Show();
    NotifyTopStateChanged();
}

void MenuStateMachine::PopAllStates()
{
    // Unlike PopState, this deletes each state at once, shows none of those beneath and reports
    // nothing to the session. It must therefore not be called from code of a state on the stack.
    while (!m_stack.empty()) {
        CutOff(*m_stack.back());
        m_stack.pop_back();
    }
}

MenuState* MenuStateMachine::GetTopState() const
{
    VXASSERT(!m_stack.empty(), "MenuStateMachine::GetTopState on an empty stack");
    return m_stack.empty() ? nullptr : m_stack.back().get();
}

bool MenuStateMachine::IsTopState(int id)
{
    return !m_stack.empty() && m_stack.back()->GetStateId() == id;
}

bool MenuStateMachine::IsMenuOpen() const
{
    return !m_stack.empty() && m_stack.back()->IsMenuOpen();
}

void MenuStateMachine::RebuildTopStateShaderSliders()
{
    if (m_stack.empty())
        return;
    if (DenseVoxelActionMenuState* menu = m_stack.back()->AsVolumeActionMenu())
        menu->RebuildShaderSliders();
}

IMultiplayerClient* MenuStateMachine::Client() const
{
    return m_core ? m_core->GetMultiplayerClient() : nullptr;
}

int MenuStateMachine::UserId() const
{
    IMultiplayerClient* client = Client();
    // Without a client the answer is -1, which equals no owner taken from a menu code, as those
    // run from 0 to 255.
    return client ? client->GetUserId() : -1;
}

void MenuStateMachine::NotifyTopStateChanged()
{
    IMultiplayerClient* client = Client();
    if (!client || m_stack.empty())
        return;
    MenuState& top = *m_stack.back();
    const int state = client->GetState();
    // In client state 3 the bare identifier is sent, so the owner byte is 0, and the open flags
    // start from 0. In state 2 only the present owner may write the code, and it writes itself in
    // again: user 5 with menu 3 sends 5 x 256 + 3 = 1283. The owner came from one byte, so the sum
    // fits 16 bits.
    if (state == 3) {
        client->UpdateNarrationMenuState(top.GetStateId());
        client->UpdateAreMenusOpen(0, top.IsMenuOpen());
    } else if (state == 2) {
        const int user = client->GetUserId();
        if (user == MenuOwnerOf(client->GetWorldState()))
            client->UpdateNarrationMenuState(static_cast<uint16_t>(user * 256 + top.GetStateId()));
    }
}

// --- Menu button ---------------------------------------------------------------

void MenuStateMachine::OnMenuButton()
{
    VXASSERT(!m_stack.empty(), "MenuStateMachine::OnMenuButton on an empty stack");
    if (m_stack.empty())
        return;
    // The state may push or pop in here, so the lines below ask for the top again instead of
    // keeping a reference.
    m_stack.back()->OnMenuButton();
    IMultiplayerClient* client = Client();
    if (client && (client->GetState() == 2 || client->GetState() == 3) && !m_stack.empty())
        client->UpdateAreMenusOpen(client->GetWorldState().Get<uint32_t>(StateSync::GlobalBlock::AreMenusOpen),
                                   m_stack.back()->IsMenuOpen());
}

void MenuStateMachine::OnMenuButtonKey()
{
    // The stack is empty only before the application pushed its bottom state.
    if (m_stack.empty())
        return;
    // ReadyMenuInFront refuses to open a menu in demo mode. For the key the mode is switched off
    // just around the button call, so a menu can still be opened from the keyboard during a demo.
    const bool demo = ConfigManager::GetBoolVariable(kDemoMode);
    if (demo) {
        ConfigManager::SetBoolVariable(kDemoMode, false);
        ConfigManager::SaveConfig();
    }
    OnMenuButton();
    // Tests the value read before the call, since the variable itself is false by now. The mode is
    // saved again too, so the stored configuration ends as it began.
    if (demo) {
        ConfigManager::SetBoolVariable(kDemoMode, true);
        ConfigManager::SaveConfig();
    }
}

// --- Frame hooks -----------------------------------------------------------------

GUIElement* MenuStateMachine::SurfaceTree(int surface) const
{
    // Surface 0 changes with the stack, the others are fixed trees. Null means that there is
    // nothing to update or draw, and callers test for it.
    switch (surface) {
    case 0: return m_stack.empty() ? nullptr : m_stack.back()->GetGUIRoot();
    case 1: return m_toolbar.get();
    case 2: return m_toolMenu.get();
    case 3: return m_wristMenu.get();
    case 4: return m_leftRadial;
    case 5: return m_rightRadial;
    default: return nullptr;
    }
}

void MenuStateMachine::Update(float seconds)
{
    if (m_stack.empty())
        return;
    // The reference stays valid even if the state pops itself in its update, because PopState only
    // moves it to m_pending.
    MenuState& top = *m_stack.back();
    top.Update(seconds);
    for (int surface = 0; surface < VirtualDisplay::kViewCount; ++surface) {
        // Asked anew for each surface: after a pop in the update above, surface 0 is already the
        // tree of the new top, or null on an empty stack.
        GUIElement* tree = SurfaceTree(surface);
        if (tree && m_menuDisplay->IsViewDrawn(surface))
            tree->Update(m_menuDisplay->GetSurface(surface), seconds, true);
    }
    // The top may have popped itself in its update.
    m_menuDisplay->SetEnabled(!m_stack.empty() && m_stack.back()->GetGUIRoot() != nullptr);
    // Popped states die only here, after the state's update and the tree updates, from which a
    // handler could have popped its own state.
    while (!m_pending.empty())
        m_pending.pop_back();
    if (m_toolList && m_toolbarRefresher)
        m_toolbarRefresher(*m_toolList);
    m_queued.clear();
    if (m_toolbarDirty)
        RefreshToolbar();

    IMultiplayerClient* client = Client();
    if (client && client->GetState() == 2 && !m_stack.empty()) {
        const int user = client->GetUserId();
        const uint32_t bits = client->GetWorldState().Get<uint32_t>(StateSync::GlobalBlock::AreMenusOpen);
        // The flags hold one bit for each user, 0 to 31; a shift by 32 or more, or by a negative
        // number, would be undefined.
        if (user >= 0 && user < 32) {
            const bool open = m_stack.back()->IsMenuOpen();
            // Sends only when the session disagrees. With bits 4 and user 2, (4 >> 2) & 1 is 1, so
            // an open menu sends nothing and a closed one sends a correction.
            if (open != (((bits >> user) & 1u) != 0))
                client->UpdateAreMenusOpen(bits, open);
        }
    }
}

void MenuStateMachine::DrawIntoSurface(VirtualDisplay& display, int surface, GUIElement& tree, bool withCursor)
{
    display.Bind(surface);
    tree.Draw(display.GetProjectionMatrix(surface), true);
    // Flushed while the surface is still bound and before the cursor, so that the text lands on
    // this surface and beneath the cursor.
    TextEngine::GetInstance().Flush();
    if (withCursor)
        display.DrawCursor(surface);
    display.UnBind();
}

void MenuStateMachine::RenderDisplaySlots()
{
    if (m_stack.empty() || !m_menuDisplay->HasGraphics())
        return;
    const bool hasMenu = m_stack.back()->GetGUIRoot() != nullptr;
    if (hasMenu) {
        // True only in the first frame with a menu after one without, thanks to
        // m_menuShownLastFrame, which is set further down.
        if (!m_menuShownLastFrame)
            m_menuDisplay->TrigerFadeOut();
        for (int surface = 0; surface < kMenuSurfaces; ++surface) {
            GUIElement* tree = SurfaceTree(surface);
            if (tree && m_menuDisplay->IsViewDrawn(surface))
                DrawIntoSurface(*m_menuDisplay, surface, *tree, true);
        }
    } else {
        // No menu shows the menu's views: the readied ones are drawn all the
        // same, and view 0 is free for the layouts being readied. Their text
        // goes to the text engine's scratch atlas.
        bool readying = IsPreparingLayouts();
        // Starts at 1 because view 0 has no tree of its own here. Either a waiting layout or a
        // toolbar view with preparing frames left is enough to open the scratch text.
        for (int surface = 1; surface < kMenuSurfaces; ++surface)
            readying = readying || (SurfaceTree(surface) && m_menuDisplay->HasPreparingFrames(surface));
        if (readying) {
            TextEngine& text = TextEngine::GetInstance();
            text.BeginScratchText();
            for (int surface = 1; surface < kMenuSurfaces; ++surface) {
                GUIElement* tree = SurfaceTree(surface);
                if (tree && m_menuDisplay->HasPreparingFrames(surface))
                    DrawIntoSurface(*m_menuDisplay, surface, *tree, true);
            }
            DrawLayoutsToPrepare();
            text.EndScratchText();
        }
    }
    m_menuShownLastFrame = hasMenu;
    if (m_wristMenu && m_menuDisplay->IsViewDrawn(3))
        DrawIntoSurface(*m_menuDisplay, 3, *m_wristMenu, true);
    for (int surface : {4, 5}) {
        GUIElement* tree = SurfaceTree(surface);
        if (tree && m_menuDisplay->IsViewDrawn(surface))
            DrawIntoSurface(*m_menuDisplay, surface, *tree, false);
    }
    // Comes after the last HasPreparingFrames question of this frame, so the views are all judged
    // by the same count.
    m_menuDisplay->EndPreparingFrame();
    m_stack.back()->PreDrawGUI();

    IMultiplayerClient* client = Client();
    // PreDrawGUI belongs to the state and may change the stack, hence the second test for an empty
    // one.
    if (client && !m_stack.empty() && m_stack.back()->IsMenuOpen()) {
        const int state = client->GetState();
        if (state == 3 || (state == 2 && client->GetUserId() == MenuOwnerOf(client->GetWorldState())))
            client->UpdateNarrationMenuTransform(m_menuDisplay->GetHandleObjectTransfrom());
    }
}

void MenuStateMachine::PrepareLayouts()
{
    PrepareLayouts(GUILoader::GetInstance().ListLayouts());
}

void MenuStateMachine::PrepareLayouts(std::vector<std::string> layouts)
{
    // Drops the names already handled and keeps the waiting ones ahead of the new. With five names
    // and m_nextLayout 3, two remain, the index returns to 0 and the new names follow.
    m_layoutsToPrepare.erase(m_layoutsToPrepare.begin(),
                             m_layoutsToPrepare.begin() + static_cast<std::ptrdiff_t>(m_nextLayout));
    m_nextLayout = 0;
    m_layoutsToPrepare.insert(m_layoutsToPrepare.end(), std::make_move_iterator(layouts.begin()),
                              std::make_move_iterator(layouts.end()));
}

void MenuStateMachine::DrawLayoutsToPrepare()
{
    if (!IsPreparingLayouts())
        return;
    const auto start = std::chrono::steady_clock::now();
    const GUIViewport surface = m_menuDisplay->GetSurface(0);
    // The clock is read after each layout, so one is always handled and the last may overrun. At 4
    // ms each, three are drawn: 4 and 8 are below 10, 12 ends the loop.
    do {
        // The index moves on before the load, so a layout that cannot be read is passed over
        // instead of being tried forever.
        const std::string& name = m_layoutsToPrepare[m_nextLayout++];
        if (std::unique_ptr<GUIElement> tree = GUILoader::GetInstance().LoadDOC(name.c_str())) {
            tree->Update(surface, 0.0f, true);
            DrawIntoSurface(*m_menuDisplay, 0, *tree, false);
            // A layout drawn without its menu lacks what the menu sets up
            // (the transfer function editor's colours, say): the GL error
            // that leaves is dropped here, not left for the frame.
            SB::CheckGLError(false);
            ++m_preparedLayouts;
        }
    } while (IsPreparingLayouts() && std::chrono::steady_clock::now() - start < kLayoutPreparationBudget);
    if (!IsPreparingLayouts()) {
        m_layoutsToPrepare.clear();
        m_nextLayout = 0;
    }
}

void MenuStateMachine::PreDrawGUI()
{
    if (!m_mirroredState || !m_synced) {
        // With nothing synced this becomes false, so the next mirrored menu spends its first frame
        // shrunk to nothing and takes the owner's transform from the second frame on.
        m_placed = m_synced;
        return;
    }
    IMultiplayerClient* client = Client();
    // The owner sees the real menu and needs no mirror of it.
    if (!client || !m_remoteDisplay || m_owner == UserId())
        return;
    const StateSync::WorldState& world = client->GetWorldState();
    // The owner's hands' rays come with the world state's hand poses.
    if (m_placed)
        m_remoteDisplay->SetHandleObjectTransform(world.Get<glm::mat4>(StateSync::GlobalBlock::NarrationMenuTransform));
    else
        m_remoteDisplay->SetHandleObjectTransform(glm::scale(glm::mat4(1.0f), glm::vec3(kHiddenScale)));

    bool changed = false;
    // The owner's tools: the second list holds every user's right hand, the
    // first the left.
    const int owner = m_owner;
    for (bool right : {true, false}) {
        const auto names = world.Dynamic().GetSlotValue<std::vector<std::string>>(
            right ? StateSync::DynamicState::SecondToolNames : StateSync::DynamicState::FirstToolNames);
        // The lists are indexed by user; an owner beyond the end of the list counts as having no
        // tool name.
        const std::string name =
            owner >= 0 && owner < static_cast<int>(names.size()) ? names[static_cast<size_t>(owner)] : std::string();
        std::string& stored = right ? m_ownerRightTool : m_ownerLeftTool;
        // An empty name keeps the tool last shown, and an unchanged one avoids a refresh in every
        // frame.
        if (!name.empty() && name != stored) {
            stored = name;
            RefreshMirroredHandTool(right);
            changed = true;
        }
    }
    if (changed && m_mirroredToolbar && m_mirroredToolbarRefresher) {
        if (GUIElement* list = m_mirroredToolbar->FindElement("ToolList"))
            m_mirroredToolbarRefresher(*list);
    }
    m_placed = true;

    // A mirror without a layout is made anew from the same code, for example 5 x 256 + 2 = 1282.
    // It has to be destroyed first, because SetSyncedState returns early when the identifier
    // matches. Owner and m_synced are unchanged, so the tool names survive.
    if (!m_mirroredState->GetGUIRoot()) {
        const uint8_t id = m_mirroredState->GetStateId();
        DestroyMirroredState();
        SetSyncedState(static_cast<uint16_t>(m_owner * 256 + id));
        if (!m_mirroredState)
            return;
    }
    if (!m_remoteDisplay->HasGraphics())
        return;
    GUIElement* trees[kMenuSurfaces] = {m_mirroredState->GetGUIRoot(), m_mirroredToolbar.get(),
                                        m_mirroredToolMenu.get()};
    for (int surface = 0; surface < kMenuSurfaces; ++surface) {
        if (!trees[surface])
            continue;
        trees[surface]->Update(m_remoteDisplay->GetSurface(surface), kMirrorStep, true);
        DrawIntoSurface(*m_remoteDisplay, surface, *trees[surface], true);
    }
}

void MenuStateMachine::DrawTopState(SB::Camera* camera)
{
    if (m_stack.empty())
        return;
    // Without a menu of its own the top state still gets the display drawn if it has a handle
    // menu, but with false as the second argument.
    if (m_stack.back()->GetGUIRoot())
        m_menuDisplay->Draw(camera, true);
    else if (m_menuDisplay->HasHandleMenu())
        m_menuDisplay->Draw(camera, false);
    m_stack.back()->DrawGUI(camera);
}

void MenuStateMachine::DrawGUI(SB::Camera* camera)
{
    // The other users' hands on the remote display come with the world
    // state's hand poses and client slots.
    if (m_synced && m_remoteDisplay && m_owner != UserId())
        m_remoteDisplay->Draw(camera, true);
}

void MenuStateMachine::NonGUIDraw(SB::Camera* camera)
{
    // Walks down from the top and stops at the first state that wants to draw. With three states
    // it asks entries 2 and 1; entry 0, the bottom state, is never asked.
    for (size_t i = m_stack.size(); i > 1; --i) {
        MenuState& state = *m_stack[i - 1];
        if (state.WantsNonGUIDraw()) {
            state.NonGUIDraw(camera);
            return;
        }
    }
}

void MenuStateMachine::SetViewport(const SB::ScreenBufferSizes& viewport)
{
    m_viewport = viewport;
    m_menuDisplay->SetScreenSize(viewport);
}

// --- Mirror ------------------------------------------------------------------------

void MenuStateMachine::DestroyMirroredState()
{
    if (!m_mirroredState)
        return;
    // Stored as null before the state dies: PreDrawGUI recreates a state by
    // deleting it and asking SetSyncedState again, which must not find it.
    std::unique_ptr<MenuState> state = std::move(m_mirroredState);
    if (GUIElement* root = state->GetGUIRoot())
        root->Detach();
    if (m_inputManager)
        m_inputManager->RemoveBindingsOf(static_cast<const MenuState*>(state.get()));
}

void MenuStateMachine::SetSyncedState(uint16_t code)
{
    // The code 1283 splits into owner 5 and identifier 3; 1280 is owner 5 with no menu.
    const int owner = code / 256;
    const uint8_t id = static_cast<uint8_t>(code % 256);
    // Forgets the tool names when the owner changes or a menu appears after none, so that
    // PreDrawGUI sees the next names as new and refreshes both hands.
    if (owner != m_owner || (id != 0 && !m_synced)) {
        m_ownerRightTool.clear();
        m_ownerLeftTool.clear();
        m_owner = owner;
    }
    m_synced = id != 0;
    // The same menu is kept even if its owner changed: the state depends on the identifier alone,
    // and the tools are renewed by name.
    if (m_mirroredState && m_mirroredState->GetStateId() == id)
        return;
    DestroyMirroredState();
    if (id < 1 || id > kLastMirroredId || !m_mirrorFactories[id])
        return;
    m_mirroredState = m_mirrorFactories[id](this);
    // Set up like a pushed state but never put on the stack, so this user's menu button and Update
    // do not reach it.
    m_mirroredState->Init();
    if (GUIElement* root = m_mirroredState->GetGUIRoot())
        root->Attach(m_eventManager, kMainMenuMask);
    // Hiding detaches the tree again and sets the paused flag, so this user's input cannot work
    // the copy. PreDrawGUI still updates and draws the tree directly.
    m_mirroredState->Hide();
}
