/*
 * Turns the tool's controller into a pointer on the tablet and the virtual display. Press, release
 * and Update each call FindTarget afresh, so no target is kept between calls and a press and its
 * release can land on different surfaces. Update moves or releases the cursors, draws the beam and
 * labels, and then reads the thumb, handing scrolls to Scroll. The only state carried from frame
 * to frame is the flick flag, which makes one sideways push scroll once.
 */
#include "tools/components/DefaultToolMenuAction.h"

#include "tools/Tool.h"
#include "tools/components/LinePointerComponent.h"
#include "tools/components/SwipeControlComponent.h"

#include "app/core/Core.h"
#include "app/menus/MenuStateMachine.h"
#include "app/core/Tutorial.h"
#include "gui/GUILoader.h"
#include "render/GeometryRenderer.h"
#include "render/LabelTextureFactory.h"
#include "render/TextEngine.h"
#include "vr/VRDevice.h"
#include "foundation/VRWorldTransform.h"

#include <glm/geometric.hpp>

#include <cmath>
#include <utility>

namespace {

constexpr float kLaserWidth = 0.001f;
constexpr float kScrollThreshold = 0.5f;
constexpr float kScrollScale = 0.2f;
constexpr float kFlickRearm = 0.2f;
constexpr float kPulseSeconds = 2.0f;

// The buttons a tutorial step may label: its flag, the text and where on the
// controller the label's line starts (metres, controller frame).
struct TutorialButton {
    const char* flag;
    const char* text;
    glm::vec3 offset;
};
const TutorialButton kTutorialButtons[] = {
    {"TriggerButton", "Trigger button", {0.0f, -0.045f, 0.05f}},
    {"MenuButton", "Menu button", {0.0f, 0.01f, 0.015f}},
    {"GripButton", "Grip button", {0.025f, -0.02f, 0.09f}},
};
const glm::ivec2 kTutorialLabelSize(350, 70);
const glm::ivec4 kTutorialLabelBackground(80, 80, 80, 255);

// Zero counts as a miss, which lets FindTarget mark a surface it never tested by setting its
// distance to 0.
bool IsHit(const MenuViewIntersection& hit)
{
    return hit.distance > 0.0f;
}

} // namespace

// Without a core or a controller both flags stay false, so a caller that sees a target may use the
// core unchecked.
DefaultToolMenuAction::Target DefaultToolMenuAction::FindTarget() const
{
    Target target;
    Core* core = m_tool->m_core;
    const ControllerPtr& controller = m_tool->m_controller;
    if (!core || !controller)
        return target;
    target.tabletHit.distance = 0.0f;
    target.displayHit.distance = 0.0f;
    Tablet* tablet = core->GetTablet();
    if (tablet && tablet->IsShown())
        target.tabletHit = tablet->IntersectController(controller, VRController::TriggerButton);
    VirtualDisplay* display = core->GetVirtualDisplay();
    const MenuStateMachine* menus = core->GetMenuStateMachine();
    if (display)
        target.displayHit = display->GetIntersection(controller, menus && menus->IsMenuOpen());
    const bool tabletHit = IsHit(target.tabletHit);
    const bool displayHit = IsHit(target.displayHit);
    // The nearer hit wins: a tablet at 0.4 and a display at 0.9 set onTablet alone. Both
    // comparisons are strict, so the flags are never both true, and equal distances give no
    // target.
    target.onTablet = tabletHit && (!displayHit || target.displayHit.distance > target.tabletHit.distance);
    target.onDisplay = displayHit && (!tabletHit || target.tabletHit.distance > target.displayHit.distance);
    return target;
}

bool DefaultToolMenuAction::OnButtonPress(const ControllerPtr&, const ControllerPtr&, int button)
{
    if (button == VRController::MenuButton)
        return true;
    if (button != VRController::TriggerButton)
        return false;
    const Target target = FindTarget();
    Core* core = m_tool->m_core;
    if (target.onTablet) {
        core->GetVirtualDisplay()->HideCursor(target.tabletHit.id);
        core->GetTablet()->OnControllerPress(target.tabletHit);
        return true;
    }
    if (target.onDisplay) {
        core->GetVirtualDisplay()->CursorDown(target.displayHit);
        return true;
    }
    return false;
}

bool DefaultToolMenuAction::OnButtonRelease(const ControllerPtr& controller, const ControllerPtr&, int button)
{
    Core* core = m_tool->m_core;
    if (button == VRController::MenuButton || button == VRController::UnusedButton) {
        if (MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr)
            menus->OnMenuButton();
        return true;
    }
    if (button != VRController::TriggerButton)
        return false;
    // Off both surfaces the release is not consumed, whatever the trigger was pressed on, and no
    // pulse is given.
    const Target target = FindTarget();
    if (!target.Any())
        return false;
    if (controller)
        controller->Vibrate(kPulseSeconds, 0);
    if (target.onTablet) {
        core->GetVirtualDisplay()->HideCursor(target.tabletHit.id);
        core->GetTablet()->OnControllerRelease(target.tabletHit);
    } else {
        core->GetVirtualDisplay()->CursorUp(target.displayHit);
    }
    return true;
}

void DefaultToolMenuAction::Update(float)
{
    Core* core = m_tool->m_core;
    const ControllerPtr& controller = m_tool->m_controller;
    VirtualDisplay* display = core ? core->GetVirtualDisplay() : nullptr;
    // Without a virtual display the whole update stops, tablet hover and scrolling included.
    if (!controller || !display)
        return;
    const Target target = FindTarget();

    // The tablet is nearer, so the display's cursor of the same id is hidden and released before
    // the tablet gets the move; otherwise it could linger at its last spot.
    if (target.onTablet) {
        display->HideCursor(target.tabletHit.id);
        display->ReleaseCursor(target.tabletHit.id);
        core->GetTablet()->OnControllerMove(target.tabletHit);
    } else if (target.onDisplay) {
        display->CursorMove(target.displayHit);
    } else if (display->GetPrevIntersection(target.displayHit.id) != -1) {
        // Neither surface is the target now; a previous intersection other than -1 means the
        // display still has this cursor to let go.
        display->ReleaseCursor(target.displayHit.id);
    }

    IKeyFrameManager* keyFrames = core->GetKeyFrameManager();
    if (target.Any() && !(keyFrames && keyFrames->GetIsCapturing())) {
        if (LinePointerComponent* pointer = GetLinePointer()) {
            const glm::ivec3 accent(GUILoader::GetInstance().GetColorVariable("Accent") * 255.0f);
            pointer->DrawLaser(controller, target.Hit().distance, kLaserWidth, accent, false);
        }
    }

    if (Tutorial::GetInstance().IsActive())
        DrawTutorialLabels(controller);

    const std::vector<int32_t>& buttons = controller->GetButtonStates();
    // A state list too short to hold the touchpad counts as an untouched pad, and missing axes
    // count as a centred thumb, which arms the flick.
    const int32_t pad = buttons.size() > VRController::TouchpadButton ? buttons[VRController::TouchpadButton] : 0;
    const std::vector<glm::vec2>& axes = controller->GetAxes();
    const glm::vec2 thumb = axes.empty() ? glm::vec2(0.0f) : axes[0];
    // Only a resting thumb scrolls: a pressed pad is a click.
    const bool resting = pad == VRController::kTouched;
    // Runs on every update while the thumb is held, so the speed follows the frame rate: a thumb
    // at 0.8 sends 0.16 each time.
    if (target.Any() && resting && std::fabs(thumb.y) > kScrollThreshold)
        Scroll(target, thumb.y * kScrollScale);
    if (glm::length(thumb) < kFlickRearm)
        m_flickArmed = true;
    // A push to 0.6 sends 0.6 unscaled and disarms; sliding to 0.4 and back to 0.6 sends nothing
    // more. The flag starts out false, so a thumb already held sideways must first come within 0.2
    // of the centre. A diagonal thumb can scroll through both this branch and the vertical one in
    // the same frame.
    if (target.Any() && m_flickArmed && resting && std::fabs(thumb.x) > kScrollThreshold) {
        Scroll(target, thumb.x);
        m_flickArmed = false;
    }
}

// Needs a target with a hit, because Hit() falls back to displayHit when neither flag is set. The
// event carries the cursor's id and goes out with the mask of the view that was hit. Cancelling
// the swipe keeps a thumb movement that already scrolled from counting as a swipe too.
void DefaultToolMenuAction::Scroll(const Target& target, float amount)
{
    const MenuViewIntersection& hit = target.Hit();
    SB::BasicEvents::OnScrollEvent event;
    event.amount = amount;
    event.hoveredOnly = true;
    event.cursor = hit.id;
    m_tool->m_core->GetEventManager()->Send(std::move(event), VirtualDisplay::GetMask(hit.view));
    if (SwipeControlComponent* swipe = m_tool->GetComponent<SwipeControlComponent>())
        swipe->CancelSwipe();
}

void DefaultToolMenuAction::DrawTutorialLabels(const ControllerPtr& controller)
{
    Core* core = m_tool->m_core;
    const SB::VRWorldTransform* world = core->GetVRWorldTransform();
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    if (!world || !renderer)
        return;
    const Tutorial& tutorial = Tutorial::GetInstance();
    const glm::vec3 position = world->ToWorldPoint(controller->GetTrackedPosition());
    const glm::mat3 orientation(world->ToWorldMatrix(controller->GetOrientation()));
    const glm::vec3 toHead = world->GetWorldHeadPosition() - position;
    const float distance = glm::length(toHead);
    const glm::vec3 towardHead = distance > 0.0f ? toHead / distance : glm::vec3(0.0f);
    const float across = glm::length(glm::vec2(towardHead));
    // Sideways from the line of sight; straight above or below the head
    // there is no sideways, and the label moves only up and toward it.
    const glm::vec3 side =
        across > 0.0f ? glm::vec3(-towardHead.y, towardHead.x, 0.0f) / across : glm::vec3(0.0f);
    // Missing text support drops only the caption; the line to it is still drawn.
    const bool drawText = core->GetLabelTextureFactory() && TextEngine::GetInstance().IsInitialised();
    const int style = TextEngine::GetInstance().GetStyleId("ControllerLabel");
    for (const TutorialButton& button : kTutorialButtons) {
        // A true answer here picks the button for labelling; it forbids nothing.
        if (!tutorial.IsActionBlocked(button.flag))
            continue;
        const glm::vec3 start = position + orientation * button.offset;
        // With the head level with the controller along +y, the label ends 0.05 nearer the head,
        // 0.07 toward -x and 0.05 up from the button.
        const glm::vec3 end = start + 0.05f * towardHead + 0.07f * side + glm::vec3(0.0f, 0.0f, 0.05f);
        renderer->AddVertex(start, 0.003f, kTutorialLabelBackground);
        renderer->AddVertex(end, 0.003f, kTutorialLabelBackground);
        renderer->CommitLineStripWithPoints();
        if (!drawText)
            continue;
        auto texture = core->GetLabelTextureFactory()->GetTexture(button.text, glm::vec4(255.0f),
                                                                  glm::vec4(kTutorialLabelBackground) / 255.0f, style,
                                                                  kTutorialLabelSize, true);
        renderer->SetBillboardTexture(texture, glm::ivec4(kTutorialLabelSize, kTutorialLabelSize / 2));
        renderer->AddVertex(end, 0.0005f, kTutorialLabelBackground);
        renderer->CommitBillboards();
    }
}
