/*
 * Turns a held controller into a stick whose far end carries the studio camera. Button handlers
 * and radial menu callbacks mostly set flags, and Update reads them once a frame to change the
 * length, draw the stick and move the camera; only a trigger release places the camera directly.
 * Labels are set in Init, while textures wait for the first Update, so m_shownIcons remembers each
 * direction's choice in between. The core, camera and radial menu are looked up on every use and
 * may be missing.
 */
#include "tools/scenetools/DroneDirectorTool.h"

#include "tools/Tool.h"
#include "tools/components/RadialMenuComponent.h"

#include "app/core/Core.h"
#include "app/menus/MenuStateMachine.h"
#include "app/vrscene/DroneCamera.h"
#include "app/vrscene/VirtualDisplay.h"
#include "foundation/VRWorldTransform.h"
#include "multiplayer/MultiplayerClient.h"
#include "narration/KeyFrameManager.h"
#include "render/GeometryRenderer.h"
#include "render/TextureManager.h"
#include "render/UserGeometrySync.h"
#include "vr/VRDevice.h"

#include <glm/mat3x3.hpp>

#include <cmath>

namespace {

using Radial = RadialMenuComponent;

// The stick starts at the pointer tip, this far ahead of the controller.
constexpr float kPointerTipDistance = 0.07f;
constexpr glm::ivec4 kStickColour{5, 5, 5, 255};

} // namespace

DroneDirectorToolLogic::DroneDirectorToolLogic(Tool* tool) : ToolComponent(tool) {}

DroneDirectorToolLogic::~DroneDirectorToolLogic() = default;

DroneCamera* DroneDirectorToolLogic::Camera() const
{
    return m_tool->m_core ? m_tool->m_core->GetDroneCamera() : nullptr;
}

RadialMenuComponent* DroneDirectorToolLogic::Radial() const
{
    return m_tool->GetComponent<RadialMenuComponent>();
}

std::string DroneDirectorToolLogic::GetIconFile(int direction) const
{
    // kIconCount marks a direction without an icon, so it must be caught before it indexes
    // kIconFiles, which has exactly that many entries.
    if (direction < 0 || direction >= static_cast<int>(m_shownIcons.size()) || m_shownIcons[direction] == kIconCount)
        return std::string();
    return kIconFiles[m_shownIcons[direction]];
}

void DroneDirectorToolLogic::StopStick()
{
    // Both flags go, whichever direction was left. The length is kept, and the zeroed timer gives
    // the next move a full interval before its first buzz.
    m_extending = false;
    m_shortening = false;
    m_pulseTimer = 0.0f;
}

void DroneDirectorToolLogic::ShowEntry(int direction, Icon icon, const std::string& label)
{
    // Recorded even when there is no radial menu or the textures are not loaded yet, so that
    // LoadIcons can apply the latest choice later.
    m_shownIcons[direction] = icon;
    RadialMenuComponent* radial = Radial();
    if (!radial)
        return;
    radial->SetLabel(direction, label);
    if (m_iconsLoaded)
        radial->SetIcon(direction, m_icons[icon]);
}

void DroneDirectorToolLogic::Init(const pugi::xml_node&)
{
    // The right and left directions start with these whatever the camera's
    // state; the first trigger press switches the camera on.
    ShowEntry(Radial::kRight, kCameraOffIcon, "Turn Studio Camera Off");
    ShowEntry(Radial::kLeft, kFocusDataIcon, "Focus On Data");
    ShowEntry(Radial::kUp, kStickUpIcon, "Extend Selfie Stick");
    ShowEntry(Radial::kDown, kStickDownIcon, "Shorten Selfie Stick");
    RadialMenuComponent* radial = Radial();
    if (!radial)
        return;
    radial->SetLabel(Radial::kCenter, "Cancel");
    radial->SetCallback(Radial::kRight, Radial::kClick, [this] { ToggleStudioCamera(); });
    radial->SetCallback(Radial::kLeft, Radial::kClick, [this] { ToggleFocusMode(); });
    radial->SetCallback(Radial::kCenter, Radial::kClick, [this] { StopStick(); });
    // Entering only raises a flag. The length changes in Update, once the touchpad is also pressed
    // and the thumb is beyond the dead zone.
    radial->SetCallback(Radial::kUp, Radial::kEnter, [this] { m_extending = true; });
    radial->SetCallback(Radial::kDown, Radial::kEnter, [this] { m_shortening = true; });
    for (int direction : {Radial::kUp, Radial::kDown}) {
        radial->SetCallback(direction, Radial::kLeave, [this] { StopStick(); });
        // Only entering raises the flags, so after a click the thumb must leave and enter the
        // direction again before the stick moves.
        radial->SetCallback(direction, Radial::kClick, [this] { StopStick(); });
    }
}

void DroneDirectorToolLogic::LoadIcons()
{
    if (m_iconsLoaded)
        return;
    // Set before the loading, so the textures are requested once whatever the outcome, not on
    // every frame.
    m_iconsLoaded = true;
    TextureManager& textures = TextureManager::GetInstance();
    for (int icon = 0; icon < kIconCount; ++icon)
        m_icons[icon] = textures.GetTexture(kIconFiles[icon], 1);
    if (RadialMenuComponent* radial = Radial())
        for (int direction : {Radial::kUp, Radial::kDown, Radial::kLeft, Radial::kRight})
            if (m_shownIcons[direction] != kIconCount)
                radial->SetIcon(direction, m_icons[m_shownIcons[direction]]);
}

glm::vec3 DroneDirectorToolLogic::StickEnd(const VRController& controller) const
{
    // The stick points along the controller's negative Z. At the initial length of 1 m its end
    // lies 1.07 m from the controller's position.
    const glm::vec3 ahead(0.0f, 0.0f, -(m_stickLength + kPointerTipDistance));
    // The mat3 keeps only the upper 3x3 part of the matrix, so the offset is turned but not
    // translated; the position is added separately.
    const glm::vec3 local = controller.GetPosition() + glm::mat3(controller.GetMatrix()) * ahead;
    const SB::VRWorldTransform* world = m_tool->m_core ? m_tool->m_core->GetVRWorldTransform() : nullptr;
    return world ? world->ToWorldPoint(local) : local;
}

glm::vec3 DroneDirectorToolLogic::CameraPosition(const VRController& controller) const
{
    // The lift is added after the conversion to world space, so it stays along world Z however the
    // controller is tilted.
    return StickEnd(controller) + glm::vec3(0.0f, 0.0f, kCameraLift);
}

bool DroneDirectorToolLogic::OnButtonPress(const ControllerPtr&, const ControllerPtr&, int button)
{
    if (button == VRController::TriggerButton) {
        // Set even without a camera: the stick is then still drawn. The camera itself is first
        // moved by the next Update.
        m_placing = true;
        if (DroneCamera* camera = Camera())
            camera->SetShouldEnableDrone(true);
        return true;
    }
    if (button == VRController::TouchpadButton)
        m_touchpadPressed = true;
    return false;
}

bool DroneDirectorToolLogic::OnButtonRelease(const ControllerPtr& controller, const ControllerPtr&, int button)
{
    if (button == VRController::TouchpadButton) {
        // This alone stops the stick, because Update needs the press for any length change, even
        // if m_extending or m_shortening is still set.
        m_touchpadPressed = false;
        return false;
    }
    if (button != VRController::TriggerButton)
        return false;
    // Cleared before the early return below, so placing ends even when there is no camera or
    // controller.
    m_placing = false;
    // The camera was asked to switch on by the press: the right direction
    // offers to switch it off, label and icon alike.
    ShowEntry(Radial::kRight, kCameraOffIcon, "Turn Studio Camera Off");
    DroneCamera* camera = Camera();
    if (!camera || !controller)
        return true;
    // Placed once more from the release pose, before the transform is read for the session, so the
    // others receive the final position.
    camera->SetDronePosition(CameraPosition(*controller));
    // The core needs no check here, since Camera() returns a camera only when there is one.
    if (MultiplayerClient* client = m_tool->m_core->GetMultiplayerClient())
        client->UpdateDroneCameraTransform(camera->GetTransform());
    return true;
}

void DroneDirectorToolLogic::Pulse() const
{
    if (m_tool->m_controller)
        m_tool->m_controller->Vibrate(kPulseStrength, 0);
}

void DroneDirectorToolLogic::StepStick(float seconds, bool grow)
{
    m_pulseTimer += seconds;
    // The limit is tested before the step, so the last step may end slightly beyond it: from 10 m,
    // a 20 ms frame gives 10.01 m and the next frame is refused. Only the limit in the direction
    // of travel counts, so the way back stays open.
    const bool inside = grow ? m_stickLength <= kMaxStickLength : m_stickLength >= kMinStickLength;
    if (!inside) {
        Pulse();
        return;
    }
    m_stickLength += (grow ? 1.0f : -1.0f) * seconds * kStickSpeed;
    // With 20 ms frames the timer first exceeds 0.125 s on the seventh frame, at 0.14 s, and then
    // restarts from zero.
    if (m_pulseTimer > kPulseInterval) {
        Pulse();
        m_pulseTimer = 0.0f;
    }
}

void DroneDirectorToolLogic::DrawStick(const VRController& controller) const
{
    // Needs a core. Update has checked for one before it calls this.
    Core& core = *m_tool->m_core;
    GeometryRenderer* renderer = core.GetGeometryRenderer();
    if (!renderer)
        return;
    const glm::vec3 tip = GetPointerTipInWorldSpace(m_tool->m_controller);
    renderer->AddVertex(tip, kStickSize, kStickColour);
    renderer->AddVertex(StickEnd(controller), kStickSize, kStickColour);
    // The session copy reads the new vertices before the commit consumes
    // them.
    if (UserGeometrySync* sync = core.GetUserGeometrySync())
        sync->CommitCylinderStrip();
    renderer->CommitCylinderStrip();
}

void DroneDirectorToolLogic::Update(float seconds)
{
    LoadIcons();
    Core* core = m_tool->m_core;
    const ControllerPtr& controller = m_tool->m_controller;
    if (!core || !controller)
        return;
    if (KeyFrameManager* keyFrames = core->GetKeyFrameManager(); keyFrames && keyFrames->GetIsCapturing())
        return;

    VirtualDisplay* display = core->GetVirtualDisplay();
    // Without a display the distance is 0, which the menu test below treats as not pointing at it.
    const float hit = display ? display->GetIntersection(controller, true).distance : 0.0f;
    const std::vector<glm::vec2>& axes = controller->GetAxes();
    // Only the size of the thumb's offset matters here; the radial menu's flags decide between
    // longer and shorter.
    const bool moving = m_touchpadPressed && !axes.empty() && std::abs(axes[0].y) > kThumbDeadZone;
    const MenuStateMachine* menus = core->GetMenuStateMachine();
    if (menus && menus->IsMenuOpen() && hit > 0.0f)
        return;

    // Shortening wins should both flags be set.
    if (moving && m_shortening)
        StepStick(seconds, false);
    else if (moving && m_extending)
        StepStick(seconds, true);

    if (!m_placing && !moving)
        return;
    // Drawn after the length step, so it shows this frame's length. A length change without the
    // trigger draws the stick too, but leaves the camera where it is.
    DrawStick(*controller);
    if (m_placing)
        if (DroneCamera* camera = Camera())
            camera->SetDronePosition(CameraPosition(*controller));
}

void DroneDirectorToolLogic::ToggleStudioCamera()
{
    DroneCamera* camera = Camera();
    if (!camera)
        return;
    camera->SetDroneEnabled(!camera->GetIsDroneEnabled());
    // What the camera now is, not what was asked: switching on is refused
    // during a key-frame capture.
    if (camera->GetIsDroneEnabled())
        ShowEntry(Radial::kRight, kCameraOffIcon, "Turn Studio Camera Off");
    else
        ShowEntry(Radial::kRight, kCameraOnIcon, "Turn Studio Camera On");
}

void DroneDirectorToolLogic::ToggleFocusMode()
{
    DroneCamera* camera = Camera();
    if (!camera)
        return;
    // The label names the next swap, not the current focus: once the data is in focus, the entry
    // offers the user.
    if (camera->GetFocusMode() == DroneCamera::FocusData) {
        camera->SetFocusMode(DroneCamera::FocusUser);
        ShowEntry(Radial::kLeft, kFocusDataIcon, "Focus On Data");
    } else {
        camera->SetFocusMode(DroneCamera::FocusData);
        ShowEntry(Radial::kLeft, kFocusUserIcon, "Focus On User");
    }
    // The change came from the radial menu, so neither hand's panel shows it yet. Each panel
    // clears its own flag in its Update.
    camera->SetAreMenusDirty({true, true});
}
