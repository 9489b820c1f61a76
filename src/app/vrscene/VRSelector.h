// VRSelector: chooses the head-set back end the application renders to and
// owns it. States: 0 VR off (NullVR), 1 choosing a device (NullVR, prompt
// "Select VR device:"), 2 an Oculus head set (OculusVR), 3 an OpenVR head
// set (ViveVR). A head set that does not start or is not connected leaves
// state 1 with the NullVR and a red prompt. The selector shows a small
// desktop panel ("VRSelector.xml") and answers, for the rest of the system,
// whether two-dimensional interfaces belong on the virtual display.
//
// It receives every desktop mouse event and every GUI action of the
// application (vxApplication::Init subscribes it with mask 255): an action
// of any menu bearing one of the panel's names has the panel's effect. The
// panel's own widgets are fed the desktop mouse by the selector, not by the
// GUI cursor channels.
//
// Ownership: the application core owns the one selector; the selector owns
// the back end (replaced, never shared between states: the old one is
// released before the new one is made) and hands out shared pointers to it.
//
// Thread safety: application thread only.
#pragma once

#include "vr/VRBackend.h"

#include "foundation/BasicEvents.h"
#include "foundation/EventManager.h"
#include "foundation/ScreenBufferSizes.h"
#include "gui/GUIElement.h"
#include "render/Texture.h"

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include <functional>
#include <memory>
#include <string>

class Core;
class IAppToolchain;
class MenuStateMachine;
class PointerWidget;

class VRSelector : public SB::EventReceiver<SB::BasicEvents::OnMouseButtonEvent>,
                   public SB::EventReceiver<SB::BasicEvents::OnMouseMoveEvent>,
                   public SB::EventReceiver<SB::BasicEvents::GUIAction> {
public:
    enum State : int { kOff = 0, kSelecting = 1, kOculus = 2, kOpenVR = 3 };
    // Makes the back end of a head-set state; tests and hosts bring the
    // runtime's location through it.
    using BackendFactory = std::function<std::shared_ptr<VRBackend>()>;

    static constexpr const char* kLayoutFile = "VRSelector.xml";
    static constexpr const char* kPromptStyle = "VRPromt";
    static constexpr float kSavingPromptSeconds = 2.0f;
    static constexpr glm::ivec4 kPromptWhite{255, 255, 255, 255};
    static constexpr glm::ivec4 kPromptRed{255, 20, 20, 255};

    // Holds a NullVR (Init(0, 0)) from the start, so that the back end is
    // never empty.
    explicit VRSelector(Core* core = nullptr);
    // A host or a test may bring a selector of its own kind.
    ~VRSelector() override;
    VRSelector(const VRSelector&) = delete;
    VRSelector& operator=(const VRSelector&) = delete;

    // Switches to the NullVR, loads the panel (a missing layout or element
    // is logged; the selector then runs without that part of the panel)
    // and the icons, state 0. Any argument may be null.
    void Init(SB::EventManager* events, MenuStateMachine* menus, std::shared_ptr<IAppToolchain> toolchain);
    // Per frame: title, mute, prompt and VR-off timers and the panel's
    // layout. `pointScale` is 72 / the horizontal and vertical DPI.
    void Update(const SB::ScreenBufferSizes& sizes, const glm::vec2& pointScale, float dt);
    // The panel and the fading project title over the desktop view.
    void Draw();

    // Whether the state after the call is `state`; a value outside 0-3
    // changes nothing.
    bool TrySetState(int state);
    virtual int GetCurrentState() const { return m_state; }
    std::shared_ptr<VRBackend> GetVR() const { return m_vr; }
    // A head set is in use (states 2 and 3).
    bool ShouldUseVirtualDisplay() const { return m_state == kOculus || m_state == kOpenVR; }
    // The desktop laser follows the head (state 2 only).
    bool ShouldUseHeadTrackedPointer() const { return m_state == kOculus; }

    bool GetFullscreen() const;
    void SetFullscreen(bool fullscreen);
    bool GetIsHidden() const { return m_hidden; }
    void SetIsHidden(bool hidden) { m_hidden = hidden; }
    // Seconds until VR is switched off; 0 cancels.
    void SetVrOffTimer(float seconds) { m_vrOffTimer = seconds; }

    void EventReceiver_OnEvent(const SB::BasicEvents::OnMouseButtonEvent& event) override;
    void EventReceiver_OnEvent(const SB::BasicEvents::OnMouseMoveEvent& event) override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;

    // --- For tests and hosts without the device panel ---
    // Puts another back end in force (already initialised by the caller).
    void SetVR(std::shared_ptr<VRBackend> vr) { m_vr = std::move(vr); }
    void SetCurrentState(int state) { m_state = state; }
    void SetBackendFactory(int state, BackendFactory factory);
    const std::string& GetPromptText() const { return m_promptText; }
    const glm::ivec4& GetPromptColor() const { return m_promptColor; }
    float GetPromptTimer() const { return m_promptTimer; }
    float GetTitleTimer() const { return m_titleTimer; }
    // The project title's alpha (0-255) for the current title timer.
    int GetTitleAlpha() const;
    GUIElement* GetPanel() const { return m_panel.get(); }

private:
    void SwitchToNullBackend();
    void ApplyDefaultAudioDevices();
    void SwitchOff();
    void EnterHeadSet(int state);
    void SetPrompt(const std::string& text, const glm::ivec4& colour);
    void RefreshWidgets();
    void TakePicture();
    void PopOpenMenu();
    void SetFoveated(bool on, bool attachedToo);

    Core* m_core;
    MenuStateMachine* m_menus = nullptr;
    SB::EventManager* m_events = nullptr;
    std::shared_ptr<VRBackend> m_vr;
    std::unique_ptr<GUIElement> m_panel;
    GUIElement* m_prompt = nullptr;
    // The open project's name (and citation) at the window's top left.
    GUIElement* m_title = nullptr;
    GUIElement* m_enable = nullptr;
    GUIElement* m_oculus = nullptr;
    GUIElement* m_vive = nullptr;
    GUIElement* m_catalogue = nullptr;
    GUIElement* m_splitEye = nullptr;
    GUIElement* m_fullscreen = nullptr;
    GUIElement* m_mute = nullptr;
    SB::ScreenBufferSizes m_sizes;
    glm::vec2 m_pointScale{1.0f};
    int m_state = kOff;
    int m_previousHeadSetState = 0;
    std::shared_ptr<SB::Texture> m_iconOn;
    std::shared_ptr<SB::Texture> m_iconOff;
    std::shared_ptr<SB::Texture> m_iconNotSelected;
    std::string m_promptText;
    int m_promptStyle = -1;
    float m_promptTimer = 0.0f;
    glm::ivec4 m_promptColor = kPromptWhite;
    float m_vrOffTimer = 0.0f;
    float m_titleTimer = 0.0f;
    std::shared_ptr<IAppToolchain> m_toolchain;
    bool m_hidden = false;
    // Without a window the full-screen request is only remembered.
    bool m_fullscreenFlag = false;
    BackendFactory m_oculusFactory;
    BackendFactory m_openVRFactory;
};
