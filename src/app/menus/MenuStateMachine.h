// MenuStateMachine: the stack of menu states and everything the in-scene
// menu shows around them: the toolbar, the tool menu with the two hands'
// panels, the wrist menu, the two radial menus and a mirror of another
// user's menu during a shared session. It draws each GUI tree into one
// surface of the menu display and attaches it to the event manager with that
// surface's mask:
//
//   surface 0  the top state's GUI root    mask 1
//   surface 1  the toolbar                 mask 2
//   surface 2  the tool menu               mask 4 (panels: 8 right, 16 left)
//   surface 3  the wrist menu              mask 32
//   surface 4  the left radial menu        not attached
//   surface 5  the right radial menu       not attached
//
// Only the top state is shown. A state lives from its push to the update
// after its pop: a pop usually happens inside one of the state's own event
// handlers, so the state is cut off from input at once and deleted in the
// next Update (the most recently popped first). PushState does not call
// Show on the new state; Show is for a state that comes back on top.
//
// The menu button (a controller's, through OnMenuButton, or left or right
// Control on the desktop) goes to the top state. The desktop key works in
// "demoMode" too: the setting is cleared around the call and set again.
//
// A shared session mirrors the menu owner's top state by its identifier
// (SetSyncedState): the mirrored state is built from the table that the
// constructor fills with the menus built so far (SetMirrorStateFactory
// replaces an entry), initialised, attached with mask 1 and hidden
// at once, so it is drawn but deaf. Identifiers without a factory mirror
// nothing.
//
// Reduced forms until their subsystems exist: without a tool chain the
// toolbar and tool menu stay empty; the multiplayer client's menu reports
// and the world state's menu records act only in client states 2 and 3;
// the other users' hands are not drawn on the remote display.
//
// Ownership: the application core owns the machine, the displays and the
// input and event managers, which outlive it. The machine owns its states,
// the toolbar, tool menu, wrist menu, mirrored trees, the two radial trees
// it loads and the channel toggle panel; a radial tree given with
// SetRadialMenu stays its giver's. The tool chain is shared.
//
// Thread safety: application thread only; the drawing hooks and
// InitGraphics need the GL context.
#pragma once

#include "app/menus/ChannelTogglePanel.h"
#include "app/menus/MenuState.h"
#include "app/menus/MenuToolchain.h"
#include "app/vrscene/VirtualDisplay.h"

#include "projects/ProjectHost.h"

#include "gui/GUIElement.h"

#include "vr/VRDevice.h"

#include "foundation/Assert.h"
#include "foundation/BasicEvents.h"
#include "foundation/EventManager.h"
#include "foundation/ScreenBufferSizes.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class Core;

namespace SB {
class Camera;
}

class MenuStateMachine : public IMenuStateMachine, public SB::EventReceiver<SB::BasicEvents::GUIAction> {
public:
    // Attach masks of the surfaces.
    static constexpr uint8_t kMainMenuMask = 1;
    static constexpr uint8_t kToolbarMask = 2;
    static constexpr uint8_t kToolMenuMask = 4;
    static constexpr uint8_t kRightPanelMask = 8;
    static constexpr uint8_t kLeftPanelMask = 16;
    static constexpr uint8_t kWristMask = 32;
    // Left and right Control as the window reports them.
    static constexpr int kLeftControlKey = 36;
    static constexpr int kRightControlKey = 37;
    // Buttons per toolbar row; rows lie 1.2 button steps apart.
    static constexpr int kToolbarColumns = 11;
    static constexpr float kToolbarRowSpacing = 1.2f;
    // The highest identifier a mirror can show.
    static constexpr uint8_t kLastMirroredId = 6;

    using StateFactory = std::function<std::unique_ptr<MenuState>(MenuStateMachine*)>;

    // Empty stack, lists and mirror.
    explicit MenuStateMachine(VirtualDisplay* menuDisplay);
    ~MenuStateMachine() override;
    MenuStateMachine(const MenuStateMachine&) = delete;
    MenuStateMachine& operator=(const MenuStateMachine&) = delete;

    // The display another user's menu is mirrored on, and the two
    // controllers ("left", "right") standing for the other users' hands.
    void CreateRemoteControllers(VirtualDisplay* remoteDisplay);
    // Stores the core and its input and event managers, binds left and right
    // Control (on release) to OnMenuButtonKey, subscribes the action handler
    // with mask 6 and creates the channel toggle panel.
    void Init(Core* core);
    // With the GL context: loads "RadialMenu.xml" into both radial slots.
    void InitGraphics();
    // Stores the tool chain and builds the toolbar and tool menu.
    void SetToolchain(std::shared_ptr<IMenuToolchain> toolchain);
    // The state the machine builds for an identifier from 1 to 6, both for a
    // mirror and for PushStateById.
    void SetMirrorStateFactory(uint8_t id, StateFactory factory);

    // --- Stack --------------------------------------------------------------
    // Builds the state, hides the top one, puts the new one on top, calls
    // its Init, attaches its GUI root with mask 1 and reports the new top.
    // Show is not called: Init and the attach do its work.
    template <class T>
    T* PushState();
    // The same push of the state the factory table builds for `id` (the
    // shared menus live in subsystems above this one). Without a factory it
    // logs and pushes nothing (null).
    MenuState* PushStateById(uint8_t id);
    // Cuts the top state off from input, calls its Exit, shows the state
    // below and deletes the popped one in the next Update.
    void PopState();
    // Pops and deletes every state at once, top first.
    void PopAllStates();
    // The stack must not be empty.
    MenuState* GetTopState() const;
    bool IsTopState(int id) override;
    // The top state's answer; false on an empty stack.
    bool IsMenuOpen() const;
    bool IsAtBaseState() const { return m_stack.size() == 1; }
    bool IsStackDepthThree() const { return m_stack.size() == 3; }
    bool IsStackDepthFour() override { return m_stack.size() == 4; }
    size_t GetStackDepth() const { return m_stack.size(); }
    size_t GetPendingDeletionCount() const { return m_pending.size(); }
    MenuState* GetState(size_t index) const { return m_stack[index].get(); }
    void NotifyTopStateChanged();
    void RebuildTopStateShaderSliders() override;

    // --- Menu button --------------------------------------------------------
    // The top state's OnMenuButton, then the session's menus-open report.
    void OnMenuButton();
    void OnMenuButtonKey();

    // --- Frame hooks --------------------------------------------------------
    void Update(float seconds);
    void RenderDisplaySlots();
    void PreDrawGUI();
    void DrawTopState(SB::Camera* camera);
    void DrawGUI(SB::Camera* camera);
    void NonGUIDraw(SB::Camera* camera);
    // The window's sizes, handed on to the menu display.
    void SetViewport(const SB::ScreenBufferSizes& viewport);
    const SB::ScreenBufferSizes& GetViewport() const { return m_viewport; }

    // --- Readying -----------------------------------------------------------
    // The renderer sets itself up for each kind of drawing (a GUI program
    // with its kinds of textures and blending, into the views' kind of
    // framebuffer) the first time it meets it; on the software renderer
    // that takes 20 to 70 ms a kind, and a menu or a tool panel shown for
    // the first time would judder in a head set. This queues layout files
    // (without names: every layout of the GUI folder) to be loaded, laid out
    // in the menu view and drawn into it once, in frames where no menu shows
    // that view: as many a frame as fit in about a head set's frame, at
    // least one. Each tree is deleted after its drawing. The toolbar and
    // tool menu views, when readied (VirtualDisplay::PrepareView), are drawn
    // in such frames too. The text of these drawings goes to the text
    // engine's scratch atlas, so that later text is drawn as it would have
    // been without them.
    void PrepareLayouts();
    void PrepareLayouts(std::vector<std::string> layouts);
    bool IsPreparingLayouts() const { return m_nextLayout < m_layoutsToPrepare.size(); }
    // The layouts drawn so far (a file that did not load is not counted).
    int GetPreparedLayoutCount() const { return m_preparedLayouts; }

    // --- Mirror -------------------------------------------------------------
    // code = owner x 256 + identifier.
    void SetSyncedState(uint16_t code);
    MenuState* GetMirroredState() const { return m_mirroredState.get(); }
    bool IsSynced() const { return m_synced; }
    int GetMirrorOwner() const { return m_owner; }
    const std::string& GetOwnerToolName(bool rightHand) const { return rightHand ? m_ownerRightTool : m_ownerLeftTool; }
    const std::shared_ptr<VRController>& GetRemoteController(bool rightHand) const
    {
        return rightHand ? m_rightController : m_leftController;
    }

    // --- Tool menus ---------------------------------------------------------
    // Deletes and rebuilds the toolbar, the tool menu and their mirrored
    // copies from the tool chain.
    void BuildToolbars(SB::EventManager* events);
    void RefreshToolbar();
    void SetToolbarDirty(bool dirty) override { m_toolbarDirty = dirty; }
    bool IsToolbarDirty() const { return m_toolbarDirty; }
    // Makes the tool the hand's active tool and shows it in the tool menu.
    // The hand's old panel is taken out at once and deleted in the next
    // Update, since this may run inside an action sent by that panel.
    void SetHandTool(bool rightHand, const std::string& toolName);
    void PauseHandMenuHandler(bool rightHand);
    void RefreshToolMenus(int channelCount);
    // A wrist menu of `channelCount` boxes (2 to 4) when there is no attached
    // project, else none and view 3 off. Without the GL context only the
    // request is kept.
    void BuildWristMenu(int channelCount, bool hasAttachedProject) override;
    // The channel count of the last request, and how many were made.
    int GetWristChannelCount() const { return m_wristChannelCount; }
    int GetWristMenuBuildCount() const { return m_wristMenuBuilds; }
    void RefreshMirroredHandTool(bool rightHand);
    // The left slot's tree for true, the right one's for false.
    GUIElement* GetRadialMenu(bool left) const { return left ? m_leftRadial : m_rightRadial; }
    // Shows `root` for the right hand (true) or the left; not owned.
    void SetRadialMenu(GUIElement* root, bool right);

    // Toolbar and tool-menu actions (mask 6).
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;

    // --- Access -------------------------------------------------------------
    Core* GetCore() const { return m_core; }
    SB::EventManager* GetEventManager() const { return m_eventManager; }
    IInputManager* GetInputManager() const { return m_inputManager; }
    VirtualDisplay* GetMenuDisplay() const { return m_menuDisplay; }
    VirtualDisplay* GetRemoteDisplay() const { return m_remoteDisplay; }
    ChannelTogglePanel* GetChannelTogglePanel() const { return m_channelTogglePanel.get(); }
    const std::shared_ptr<IMenuToolchain>& GetToolchain() const { return m_toolchain; }
    GUIElement* GetToolbar() const { return m_toolbar.get(); }
    GUIElement* GetToolMenu() const { return m_toolMenu.get(); }
    GUIElement* GetWristMenu() const { return m_wristMenu.get(); }
    GUIElement* GetMirroredToolbar() const { return m_mirroredToolbar.get(); }
    GUIElement* GetMirroredToolMenu() const { return m_mirroredToolMenu.get(); }

private:
    // The tree drawn on a surface (null when there is none).
    GUIElement* SurfaceTree(int surface) const;
    // Draws `tree` into the display's view with its projection.
    static void DrawIntoSurface(VirtualDisplay& display, int surface, GUIElement& tree, bool withCursor);
    // Draws the next queued layouts into the menu view (PrepareLayouts).
    void DrawLayoutsToPrepare();
    // The push's steps once the state is made.
    void PushMade(std::unique_ptr<MenuState> made);
    // Detach, bindings, receivers, Exit: what every pop and teardown does.
    void CutOff(MenuState& state);
    // Deletes the mirrored state (its bindings and receivers go with it) and
    // clears the pointer.
    void DestroyMirroredState();
    // The multiplayer client, or null outside the full core.
    IMultiplayerClient* Client() const;
    int UserId() const;
    // Colours and marks of every button of a tool list for the given hands'
    // tools.
    void RefreshToolList(GUIElement& list, const std::string& right, const std::string& left);
    // The hand's name label, icon and content in `menu`, updated for `tool`.
    GUIElement* ShowToolInfo(GUIElement& menu, bool rightHand, IMenuTool& tool);
    // Takes every child out of the content element into the deletion queue.
    void QueueChildren(GUIElement& content);

    std::vector<std::unique_ptr<MenuState>> m_stack;
    std::vector<std::unique_ptr<MenuState>> m_pending;
    IInputManager* m_inputManager = nullptr;
    SB::EventManager* m_eventManager = nullptr;
    VirtualDisplay* m_menuDisplay;
    VirtualDisplay* m_remoteDisplay = nullptr;
    std::unique_ptr<ChannelTogglePanel> m_channelTogglePanel;
    SB::ScreenBufferSizes m_viewport;
    bool m_menuShownLastFrame = false;
    Core* m_core = nullptr;

    std::unique_ptr<GUIElement> m_toolbar;
    std::unique_ptr<GUIElement> m_toolMenu;
    std::unique_ptr<GUIElement> m_wristMenu;
    std::unique_ptr<GUIElement> m_ownLeftRadial;
    std::unique_ptr<GUIElement> m_ownRightRadial;
    GUIElement* m_leftRadial = nullptr;
    GUIElement* m_rightRadial = nullptr;
    std::shared_ptr<IMenuToolchain> m_toolchain;
    GUIElement* m_toolList = nullptr;
    // Each refreshes every button of a tool list (the toolbar's, the mirrored
    // toolbar's) for its hands' tools.
    std::function<void(GUIElement&)> m_toolbarRefresher;
    std::function<void(GUIElement&)> m_mirroredToolbarRefresher;
    bool m_toolbarDirty = false;
    std::vector<std::unique_ptr<GUIElement>> m_queued;
    std::vector<std::string> m_layoutsToPrepare;
    size_t m_nextLayout = 0;
    int m_preparedLayouts = 0;
    int m_wristChannelCount = 0;
    int m_wristMenuBuilds = 0;

    bool m_synced = false;
    bool m_placed = false;
    int m_owner = 0;
    std::string m_ownerRightTool;
    std::string m_ownerLeftTool;
    std::unique_ptr<MenuState> m_mirroredState;
    std::unique_ptr<GUIElement> m_mirroredToolbar;
    std::unique_ptr<GUIElement> m_mirroredToolMenu;
    std::shared_ptr<VRController> m_leftController;
    std::shared_ptr<VRController> m_rightController;
    std::array<StateFactory, kLastMirroredId + 1> m_mirrorFactories;
};

template <class T>
T* MenuStateMachine::PushState()
{
    auto made = std::make_unique<T>(this);
    T* state = made.get();
    PushMade(std::move(made));
    return state;
}
