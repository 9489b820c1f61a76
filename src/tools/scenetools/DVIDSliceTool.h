// The remote slice tool: holds a full-resolution slice of the project's
// remote DVID volume against the local overview. The project's DVID grabber
// fetches and draws the slice; the tool only works out where it lies, cuts
// the local volume above it and switches the grabber's flags.
//
// DVIDSliceToolLogic: releasing the trigger places the slice at the
// controller, in the controller's X-Z plane (the first image axis against
// its X axis, the second along -Z, the normal its Y axis), and cuts the
// local volume a set distance above it; while the trigger is held the slice
// is placed again every frame. Placing freezes the slice and shows it. A
// touchpad click freezes or releases it; while released it follows the
// controller along its normal, by whole voxels of the movement made in each
// frame. Holding the touchpad for more than a second hides it (one pulse).
// Without a DVID source the tool is disabled and shows a notice at the
// controller.
//
// DVIDSliceToolScene: a six-item wheel on the touchpad; while the slice is
// frozen each step of the wheel moves it one voxel along its normal.
//
// DVIDSliceToolMenuHandler: the hand menu ("DvidSliceToolMenu.xml") with the
// slice size and the cut distance of the holding hand, kept per hand in
// the settings "sliceSizeR"/"sliceSizeL" (voxels) and
// "sliceDistR"/"sliceDistL" (hundredths of a world unit) and saved at once.
// A new value applies when the slice is next placed.
//
// Ownership: owned by its tool; the grabber belongs to the main project and
// is looked up on every use. Thread safety: application thread only.
#pragma once

#include "tools/DefaultToolScene.h"
#include "tools/ToolMenuHandler.h"
#include "tools/ToolComponent.h"
#include "tools/components/ScrollWheel.h"

#include "projects/OnlineHost.h"

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <string>

namespace SB {
class VRWorldTransform;
}

class BaseProject;
class ITransformation;

class DVIDSliceToolLogic : public ToolComponent {
public:
    // Holding the touchpad longer than this (seconds) hides the slice.
    static constexpr float kHideHoldSeconds = 1.0f;
    static constexpr float kHidePulseStrength = 0.5f;
    // Where an Oculus head set's pointer sits on the controller's -Z axis.
    static constexpr float kOculusPointerOffset = 0.07f;
    static constexpr const char* kNoticeText = "Set DVID address to use this tool";
    static constexpr int kNoticeWidth = 200;
    static constexpr int kNoticeHeight = 20;
    static constexpr float kNoticeVertexSize = 0.0012f;
    // The notice stands this far above the pointer tip, along the
    // controller's Y axis (world units).
    static constexpr float kNoticeLift = 0.01f;

    // The slice of one placing: the record handed to the grabber (its
    // centre in the project's voxel coordinates) and the cut plane (normal,
    // offset) in the project's model space.
    struct Placement {
        DVIDSliceRequest slice;
        glm::vec4 cutPlane{0.0f};
    };

    using ToolComponent::ToolComponent;

    bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    bool OnButtonRelease(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    void Update(float seconds) override;
    // Disabled while a main project is open whose grabber has no source.
    bool IsDisabled() override;

    // The slice and cut plane for a controller of orientation `orientation`
    // at the tracking-space point `position`; `world` may be null (tracking
    // space is the world), `oculus` adds the pointer offset. Size in voxels,
    // cut distance in hundredths of a world unit.
    static Placement ComputePlacement(const glm::mat4& orientation, const glm::vec3& position,
                                      const SB::VRWorldTransform* world, const ITransformation& placement,
                                      bool oculus, int size, int cutDistance);

    // The settings' names for a hand.
    static std::string SizeSetting(bool right) { return right ? "sliceSizeR" : "sliceSizeL"; }
    static std::string DistanceSetting(bool right) { return right ? "sliceDistR" : "sliceDistL"; }

    const glm::vec3& GetPreviousTip() const { return m_previousTip; }
    bool IsTriggerHeld() const { return m_triggerHeld; }
    bool IsTouchpadHeld() const { return m_touchpadHeld; }
    float GetTouchpadHoldTime() const { return m_touchpadHoldTime; }

private:
    BaseProject* MainProject() const;
    // Places the slice for `controller` on the main project.
    void PlaceSlice(BaseProject& project, IDVIDGrabber& grabber, const ControllerPtr& controller);
    void DrawNotice(const ControllerPtr& controller);

    // The pointer tip last seen by Update, in the main project's model space.
    glm::vec3 m_previousTip{0.0f};
    bool m_triggerHeld = false;
    bool m_touchpadHeld = false;
    float m_touchpadHoldTime = 0.0f;
};

class DVIDSliceToolScene : public DefaultToolScene {
public:
    static constexpr int kWheelItems = 6;

    explicit DVIDSliceToolScene(Tool* tool);

    // The touchpad starts the wheel's touch at the finger's direction; every
    // touch and untouch of any button is consumed.
    bool OnButtonTouch(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    bool OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    // The base Init; the wheel gets six items, no inertia, speed 0, wrap.
    void Init(const pugi::xml_node& element) override;
    // Turns the wheel; while the slice is frozen a step up moves it +1, a
    // step down -1 (across the wrap too).
    void Update(float seconds) override;

    const ScrollWheel& GetWheel() const { return m_wheel; }
    int GetLastWheelIndex() const { return m_lastWheelIndex; }

private:
    bool OnTouchEvent(const ControllerPtr& controller, int button);

    ScrollWheel m_wheel{};
    int m_lastWheelIndex = 0;
};

class DVIDSliceToolMenuHandler : public ToolMenuHandler {
public:
    static constexpr const char* kLayout = "DvidSliceToolMenu.xml";

    using ToolMenuHandler::ToolMenuHandler;

    std::unique_ptr<GUIElement> CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
    using ToolMenuHandler::EventReceiver_OnEvent;

    // " <value> ", as the value labels show it.
    static std::string ValueText(int value);

private:
    // The value label shows `value`, centred.
    void ShowValue(const char* label, int value);
};
