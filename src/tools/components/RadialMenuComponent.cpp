/*
 * Opens a menu on a touchpad press, follows the thumb over it and runs the tool's callbacks.
 * Update polls the controller each frame, turns its first axis into a direction and, when that
 * differs from m_direction, fires leave for the old one and enter for the new. The button handlers
 * open the view and, on release, click. Fire looks callbacks up by m_direction, so the handlers
 * fire first and reset the direction afterwards. The same number indexes the children of the
 * cloned tree, which ties icons and highlights to the enum order.
 */
#include "tools/components/RadialMenuComponent.h"

#include "tools/Tool.h"
#include "tools/components/SwipeControlComponent.h"

#include "app/core/Core.h"
#include "app/menus/MenuStateMachine.h"
#include "gui/GUIElement.h"
#include "gui/GUILoader.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "render/TextureManager.h"
#include "render/Material.h"
#include "render/MaterialDefinition.h"
#include "render/ShaderManager.h"
#include "vr/VRDevice.h"
#include "foundation/ConfigManager.h"
#include "multiplayer/MultiplayerClient.h"

#include <glm/geometric.hpp>

#include <cmath>
#include <map>

namespace {

constexpr const char* kIconMaterial = "Radial Icon Material";
constexpr float kCentreRadius = 0.33f;
const glm::vec4 kIdleColour(40.0f / 255.0f, 40.0f / 255.0f, 40.0f / 255.0f, 1.0f);

bool Easier()
{
    return ConfigManager::GetBoolVariable("easierTouchpadControls");
}

} // namespace

int ParseDirectionSuffix(const std::string& suffix)
{
    static const std::map<std::string, int> kSuffixes = {{"_up", RadialMenuComponent::kUp},
                                                         {"_down", RadialMenuComponent::kDown},
                                                         {"_left", RadialMenuComponent::kLeft},
                                                         {"_right", RadialMenuComponent::kRight},
                                                         {"_center", RadialMenuComponent::kCenter}};
    const auto found = kSuffixes.find(suffix);
    return found == kSuffixes.end() ? RadialMenuComponent::kNone : found->second;
}

RadialMenuComponent::RadialMenuComponent(Tool* tool) : ToolComponent(tool)
{
    const MenuStateMachine* menus = tool->m_core ? tool->m_core->GetMenuStateMachine() : nullptr;
    // The getter takes the opposite flag to SetRadialMenu: a right-hand tool asks with false here
    // and later shows its clone with true.
    if (const GUIElement* radial = menus ? menus->GetRadialMenu(!tool->m_isRight) : nullptr)
        m_radialElement = radial->CloneTree();
}

RadialMenuComponent::~RadialMenuComponent()
{
    // The menu machine must not keep showing the tree this component owns.
    MenuStateMachine* menus = m_tool->m_core ? m_tool->m_core->GetMenuStateMachine() : nullptr;
    if (!menus || !m_radialElement)
        return;
    // Both hands are checked because ActivateForHand may have shown the tree for a controller's
    // hand rather than the tool's. The pointer comparison leaves alone a menu that something else
    // has put there since.
    for (const bool right : {true, false}) {
        if (menus->GetRadialMenu(!right) == m_radialElement.get())
            menus->SetRadialMenu(nullptr, right);
    }
}

void RadialMenuComponent::SetCallback(int direction, int event, Callback callback)
{
    // Fire calls what it finds without testing it, and calling an empty std::function throws, so
    // empty ones must stay out of the maps.
    if (!callback)
        return;
    switch (event) {
    case kEnter: m_onEnter[direction] = std::move(callback); break;
    case kLeave: m_onLeave[direction] = std::move(callback); break;
    case kClick: m_onClick[direction] = std::move(callback); break;
    case kHover: m_onHover[direction] = std::move(callback); break;
    default: break;
    }
}

void RadialMenuComponent::SetEntry(int direction, const char* icon, const std::string& label, Callback click)
{
    TextureManager& textures = TextureManager::GetInstance();
    // A missing icon leaves its button empty rather than stopping the menu.
    if (!SB::FileSystem::IsFile(SB::Path(textures.GetBasePath()) / icon)) {
        Print(LOG_WARNING, "Radial menu icon not found: %s", icon);
        icon = "blank.pvr";
    }
    SetIcon(direction, textures.GetTexture(icon, 1));
    SetLabel(direction, label);
    // SetCallback ignores an empty callback: a no-op replaces the old one.
    if (!click)
        click = [] {};
    SetCallback(direction, kClick, std::move(click));
}

void RadialMenuComponent::SetIcon(int direction, std::shared_ptr<SB::Texture> texture)
{
    // A direction outside the tree's children changes no material, yet the menu is still activated
    // below.
    if (m_radialElement && direction >= 0 && direction < static_cast<int>(m_radialElement->GetChildCount())) {
        SB::Shader* shader =
            ShaderManager::GetInstance().GetShader("SpriteTexturedUndoGamma.fs", "SpriteTexturedUndoGamma.vs", "");
        std::shared_ptr<SB::Material> material =
            MaterialDefinition::Create(kIconMaterial, shader)->CreateMaterial(kIconMaterial);
        material->AddTexture(std::move(texture));
        GUIElement* button = m_radialElement->GetChild(direction);
        // The icon goes on the button's children; the button's own proxy is left for
        // HighlightDirection to colour.
        for (size_t i = 0; i < button->GetChildCount(); ++i)
            button->GetChild(i)->GetRenderProxy().SetMaterial(material);
    }
    ActivateForHand(m_tool->m_isRight);
}

std::string RadialMenuComponent::GetLabel(int direction) const
{
    const auto found = m_labels.find(direction);
    return found == m_labels.end() ? std::string() : found->second;
}

void RadialMenuComponent::ActivateForHand(bool isRight)
{
    if (MenuStateMachine* menus = m_tool->m_core ? m_tool->m_core->GetMenuStateMachine() : nullptr)
        menus->SetRadialMenu(m_radialElement.get(), isRight);
}

void RadialMenuComponent::HighlightDirection(int direction)
{
    if (!m_radialElement)
        return;
    const glm::vec4 accent = GUILoader::GetInstance().GetColorVariable("AccentSolid");
    for (size_t i = 0; i < m_radialElement->GetChildCount(); ++i) {
        const bool touched = static_cast<int>(i) == direction;
        m_radialElement->GetChild(i)->GetRenderProxy().SetColor(touched ? accent : kIdleColour);
    }
}

int RadialMenuComponent::GetDirection(float x, float y) const
{
    // A NaN in either coordinate makes the length NaN too, so one test keeps both out of the map
    // below, whose ordering NaN keys would break.
    const float length = std::sqrt(x * x + y * y);
    // A touch that is not a number has no direction.
    if (std::isnan(length))
        return kCenter;
    // In easier mode a small deflection falls back to the centre only while no side is active.
    // With kUp active, a touch at (0.1, 0.05) has length 0.11, below 0.33: it gives kRight in
    // easier mode and kCenter otherwise. From kCenter or kNone it gives kCenter in both modes.
    if (length < kCentreRadius && (!Easier() || m_direction == kCenter || m_direction == kNone))
        return kCenter;
    // Equal deflections: the later entry wins, so left over right over down
    // over up.
    std::map<float, int> byDeflection;
    // The keys are signed, so the last one is the strongest pull. A touch at (0.2, -0.7) stores
    // -0.7 for up, 0.7 for down, 0.2 for right and -0.2 for left; the largest key, 0.7, gives
    // kDown.
    byDeflection[y] = kUp;
    byDeflection[-y] = kDown;
    byDeflection[x] = kRight;
    byDeflection[-x] = kLeft;
    return byDeflection.rbegin()->second;
}

void RadialMenuComponent::Fire(int event)
{
    const std::map<int, Callback>* callbacks = nullptr;
    switch (event) {
    case kEnter: callbacks = &m_onEnter; break;
    case kLeave: callbacks = &m_onLeave; break;
    case kClick: callbacks = &m_onClick; break;
    default: callbacks = &m_onHover; break;
    }
    const auto found = callbacks->find(m_direction);
    if (found != callbacks->end())
        found->second();
}

VirtualDisplay* RadialMenuComponent::Display() const
{
    return m_tool->m_core ? m_tool->m_core->GetVirtualDisplay() : nullptr;
}

bool RadialMenuComponent::IsRightHand(const ControllerPtr& controller) const
{
    return controller ? controller->GetIsRight() : m_tool->m_isRight;
}

int RadialMenuComponent::ViewOf(const ControllerPtr& controller) const
{
    return IsRightHand(controller) ? 5 : 4;
}

void RadialMenuComponent::Click(const ControllerPtr& controller, int view)
{
    if (controller)
        controller->Vibrate(1.0f, 0);
    // The click must run before the reset, since Fire reads m_direction. After the reset to kNone,
    // the next touched frame with the menu open counts as a change and fires enter again, even if
    // the thumb has not moved.
    Fire(kClick);
    HighlightDirection(kCenter);
    m_direction = kNone;
    if (VirtualDisplay* display = Display())
        display->SetViewVisible(view, false);
}

bool RadialMenuComponent::OnButtonPress(const ControllerPtr& controller, const ControllerPtr&, int button)
{
    if (ConfigManager::GetBoolVariable("demoMode"))
        return false;
    VirtualDisplay* display = Display();
    const int view = ViewOf(controller);
    // Read before the press can open the menu. In easier mode the opening press therefore does not
    // arm m_touchpadPressed, so its release leaves the menu open, and the next press and release
    // make the click.
    const bool visible = display && display->IsViewVisible(view);
    if (button == VRController::TouchpadButton) {
        if (visible && Easier()) {
            m_touchpadPressed = true;
        } else {
            if (display)
                display->SetViewVisible(view, true);
            Fire(kLeave);
            m_direction = kNone;
            if (SwipeControlComponent* swipe = m_tool->GetComponent<SwipeControlComponent>())
                swipe->CancelSwipe();
        }
        return false;
    }
    if (button == VRController::TriggerButton && Easier()) {
        if (visible)
            m_triggerPressed = true;
        return visible;
    }
    return false;
}

bool RadialMenuComponent::OnButtonRelease(const ControllerPtr& controller, const ControllerPtr&, int button)
{
    VirtualDisplay* display = Display();
    const int view = ViewOf(controller);
    const bool visible = display && display->IsViewVisible(view);
    const bool easier = Easier();
    if (button == VRController::TriggerButton) {
        if (easier && visible && m_triggerPressed) {
            Click(controller, view);
            m_triggerPressed = false;
            return true;
        }
        return false;
    }
    if (button != VRController::TouchpadButton)
        return false;
    if (easier) {
        if (visible && m_touchpadPressed) {
            Click(controller, view);
            // A trigger held during this click must not click as well if the menu is open again
            // when it is let go.
            m_triggerPressed = false;
        }
    } else {
        // Without easier mode the menu lasts as long as the press: the press shows the view, and
        // the release clicks the active direction and hides it without consulting
        // m_touchpadPressed.
        Click(controller, view);
    }
    m_touchpadPressed = false;
    return true;
}

bool RadialMenuComponent::OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr&, int button)
{
    VirtualDisplay* display = Display();
    if (button == VRController::TouchpadButton && display && display->IsViewVisible(ViewOf(controller))) {
        // The view stays open here. In easier mode, a trigger click made after the thumb has
        // lifted finds kNone and, unless a callback is stored for that, just closes the menu.
        HighlightDirection(kCenter);
        ActivateForHand(IsRightHand(controller));
        Fire(kLeave);
        m_direction = kNone;
    }
    return false;
}

void RadialMenuComponent::Update(float)
{
    const ControllerPtr& controller = m_tool->m_controller;
    Core* core = m_tool->m_core;
    VirtualDisplay* display = core ? core->GetVirtualDisplay() : nullptr;
    if (!controller || !display)
        return;
    const bool right = IsRightHand(controller);
    const bool visible = display->IsViewVisible(ViewOf(controller));
    const std::vector<int32_t>& buttons = controller->GetButtonStates();
    const bool touched = buttons.size() > VRController::TouchpadButton &&
                         (buttons[VRController::TouchpadButton] & VRController::kTouched) != 0;
    if (visible && touched) {
        const std::vector<glm::vec2>& axes = controller->GetAxes();
        const glm::vec2 touch = axes.empty() ? glm::vec2(0.0f) : axes[0];
        const int direction = GetDirection(touch.x, touch.y);
        if (direction != m_direction) {
            Fire(kLeave);
            HighlightDirection(direction);
            ActivateForHand(right);
            m_direction = direction;
            Fire(kEnter);
        }
        Fire(kHover);
    }
    MultiplayerClient& client = *core->GetMultiplayerClient();
    // Sent on each frame of an active session, not just on changes. The visible flag was read
    // before the callbacks ran, so a menu closed by one of them is reported closed a frame later.
    if (client.IsActiveState()) {
        if (right)
            client.UpdateAreRightRadialMenusOpen(visible);
        else
            client.UpdateAreLeftRadialMenusOpen(visible);
    }
    if (Easier() && visible) {
        // An easier-mode menu stays up between touches, and the thumbstick detector does not check
        // the view itself, so the swipe is cancelled again on each frame.
        if (SwipeControlComponent* swipe = m_tool->GetComponent<SwipeControlComponent>())
            swipe->CancelSwipe();
    }
}
