// The drone director tool: a selfie stick that places and steers the studio
// camera (DroneCamera), and the hand panel that also drives the
// teleprompter.
//
// DroneDirectorToolLogic holds a stick in the hand: a line from the
// controller's pointer tip straight ahead, m_stickLength long. Pulling the
// trigger asks the studio camera to switch on and carries it 5 cm above the
// stick's end; releasing leaves it there and shares its pose with the
// session. The radial menu switches the camera on or off (right), swaps its
// focus between data and user (left) and, while the thumb rests on up or
// down and the touchpad is pressed, lengthens or shortens the stick at
// 0.5 m/s between 0.1 and 10 m, buzzing as it goes and every frame once it
// is past a limit. Nothing of the stick acts during a key-frame capture, nor
// while a menu is open and the pointer is on the virtual display.
//
// DroneDirectorToolMenuHandler runs "DroneDirectorToolMenu.xml": the camera
// (on or off, focus), the mirror size, and the teleprompter (shown, script,
// scroll speed, font size, whole script at once). The two hands' panels keep
// each other current through the studio camera's menu-refresh pair (first
// the right hand's panel, then the left's). "teleprompterFontSize" is read
// and stepped through Teleprompter::ClampFontSize, so a stored value outside
// 0 to 5 never indexes past the font names.
//
// DroneDirectorToolScene is the default scene: it draws the controller.
//
// Icons and the script button template are loaded on first use: the tool
// list is read before a GL context is current, and both make textures.
//
// Ownership: each component is owned by its tool (one per hand); the
// studio camera, the teleprompter and the settings are the application's.
// m_menu points into the last built panel, which the menu machine owns.
// Thread safety: application thread only.
#pragma once

#include "tools/DefaultToolScene.h"
#include "tools/ToolComponent.h"
#include "tools/ToolMenuHandler.h"

#include <glm/vec3.hpp>

#include <array>
#include <memory>
#include <string>
#include <utility>

namespace SB {
class Texture;
}

class DroneCamera;
class RadialMenuComponent;
class Teleprompter;
class VRController;

class DroneDirectorToolLogic : public ToolComponent {
public:
    // The stick, in metres and metres per second.
    static constexpr float kInitialStickLength = 1.0f;
    static constexpr float kMinStickLength = 0.1f;
    static constexpr float kMaxStickLength = 10.0f;
    static constexpr float kStickSpeed = 0.5f;
    // How far the thumb must push the touchpad along y to move the stick.
    static constexpr float kThumbDeadZone = 0.1f;
    // The camera rides this far above the stick's end (world Z).
    static constexpr float kCameraLift = 0.05f;
    // Seconds between two buzzes while the stick changes length, and the
    // buzz: 2000 us on channel 0.
    static constexpr float kPulseInterval = 0.125f;
    static constexpr float kPulseStrength = 2.0f;
    // The stick as the glow renderer draws it.
    static constexpr float kStickSize = 0.005f;

    // The radial menu's icons and their texture files.
    enum Icon : int { kCameraOnIcon, kCameraOffIcon, kFocusUserIcon, kFocusDataIcon, kStickUpIcon, kStickDownIcon,
                      kIconCount };
    static constexpr std::array<const char*, kIconCount> kIconFiles = {
        "Drone_CameraON.pvr",  "Drone_CameraOFF.pvr",     "Drone_FocusUSER.pvr",
        "Drone_FocusDATA.pvr", "Drone_SelfieStickUP.pvr", "Drone_SelfieStickDOWN.pvr"};

    explicit DroneDirectorToolLogic(Tool* tool);
    ~DroneDirectorToolLogic() override;

    // Trigger: placing starts and the camera is asked to switch on (true).
    // Touchpad: remembered as held (false, the radial menu takes it too).
    bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    // Trigger: the camera stays at the stick's end of `controller`, its pose
    // is shared (true). Touchpad: no longer held (false).
    bool OnButtonRelease(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    // Labels and callbacks of the radial menu.
    void Init(const pugi::xml_node& element) override;
    // The stick's length, its drawing and the camera while placing.
    void Update(float seconds) override;
    bool IsDisabled() override { return false; }

    // Switches the camera on or off; the right direction then offers the
    // opposite.
    void ToggleStudioCamera();
    // Swaps the camera's focus between data and user; the left direction
    // offers the next swap, and both hands' panels are told.
    void ToggleFocusMode();

    // The stick's far end for a controller pose, in the world; the camera
    // sits kCameraLift above it.
    glm::vec3 StickEnd(const VRController& controller) const;
    glm::vec3 CameraPosition(const VRController& controller) const;

    float GetStickLength() const { return m_stickLength; }
    void SetStickLength(float length) { m_stickLength = length; }
    float GetPulseTimer() const { return m_pulseTimer; }
    bool IsPlacing() const { return m_placing; }
    bool IsExtending() const { return m_extending; }
    bool IsShortening() const { return m_shortening; }
    bool IsTouchpadPressed() const { return m_touchpadPressed; }
    // The icon file the direction shows (right and left change; "" for a
    // direction without one).
    std::string GetIconFile(int direction) const;

private:
    DroneCamera* Camera() const;
    RadialMenuComponent* Radial() const;
    void StopStick();
    // Loads the six icons once and puts the chosen ones on the radial menu.
    void LoadIcons();
    // The direction's icon (once the icons are loaded) and label.
    void ShowEntry(int direction, Icon icon, const std::string& label);
    // The stick grows (or shrinks) by one frame's change while inside its
    // limits, buzzing every kPulseInterval; past a limit it stays and buzzes
    // every frame.
    void StepStick(float seconds, bool grow);
    void Pulse() const;
    void DrawStick(const VRController& controller) const;

    float m_stickLength = kInitialStickLength;
    float m_pulseTimer = 0.0f;
    bool m_placing = false;
    bool m_extending = false;
    bool m_shortening = false;
    bool m_touchpadPressed = false;

    // Up, down, left, right: the icon each direction shows.
    std::array<Icon, 4> m_shownIcons{kIconCount, kIconCount, kIconCount, kIconCount};
    bool m_iconsLoaded = false;
    std::array<std::shared_ptr<SB::Texture>, kIconCount> m_icons;
};

class DroneDirectorToolScene : public DefaultToolScene {
    using DefaultToolScene::DefaultToolScene;
};

class DroneDirectorToolMenuHandler : public ToolMenuHandler {
public:
    static constexpr const char* kLayout = "DroneDirectorToolMenu.xml";
    static constexpr const char* kScriptButtonLayout = "ScriptToolButtonTemplate.xml";
    static constexpr const char* kScrollSpeedSetting = "scrollSpeed";
    static constexpr const char* kMirrorSizeSetting = "mirrorSize";
    static constexpr const char* kFontSizeSetting = "teleprompterFontSize";
    static constexpr const char* kSingleScriptSetting = "SingleScript";
    // The script buttons, in points.
    static constexpr float kButtonPitch = 85.0f;
    static constexpr float kListEndTrim = 30.0f;
    static constexpr float kListSnap = 75.0f;
    // The text styles of the value labels and of the script buttons.
    static constexpr int kValueTextStyle = 4;
    static constexpr int kButtonTextStyle = 1;
    // The selected script's button colour: "Accent" times this.
    static constexpr float kHighlight = 0.9f;

    // Remembers the teleprompter's current script as the selected one.
    explicit DroneDirectorToolMenuHandler(Tool* tool);
    ~DroneDirectorToolMenuHandler() override;

    // Loads the panel and fills it from the settings, the camera and the
    // teleprompter; the script list is built by the next Update.
    std::unique_ptr<GUIElement> CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
    // This hand's refresh flag, the script list when it is dirty, and the
    // two check boxes that follow the teleprompter and the camera.
    void Update(float seconds) override;

    // Throws the script buttons away and makes one per script of the
    // teleprompter's library; nothing without a panel.
    void RebuildScriptList();

    // The name of a stored "teleprompterFontSize" ("Large" for 0 ...
    // "Smallest" for 5), the value clamped into 0 to 5 first.
    static std::string FontSizeName(int stored);
    // "Data" for a focus on the data (any mode but 0), "User" for 0.
    static const char* FocusText(int focusMode);

    const std::string& GetSelectedScript() const { return m_selectedScript; }
    bool IsScriptListDirty() const { return m_scriptListDirty; }

private:
    DroneCamera* Camera() const;
    Teleprompter* Prompter() const;
    bool IsRight() const;
    void ShowFocus();
    void ShowValue(const char* label, const char* slider, const std::string& text, float value);
    void SetChecked(const char* box, bool checked);
    // Stores the font size index, shows its name and lays the text out again.
    void StoreFontSize(int index);

    bool m_scriptListDirty = false;
    std::string m_selectedScript;
    std::unique_ptr<GUIElement> m_scriptButtonTemplate;
};
