// ScriptedController: a hand whose inputs a test sets. ScriptedVR: the null head set with two hand controllers that a test
// scripts. The test sets each controller's pose, axes and button states and
// queues button events; PollEvents reports the controllers once (and again
// after ReportControllers), then the queued events in order, each with the
// other hand's controller, as a runtime back end would.
#pragma once

#include "vr/NullVR.h"
#include "vr/VRDevice.h"

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>

#include <memory>
#include <utility>
#include <vector>

namespace LumivoxTest {

// A hand whose inputs the test sets and whose pulses it reads.
class ScriptedController : public VRController {
public:
    explicit ScriptedController(bool right = false) { SetIsRight(right); }
    const std::vector<glm::vec2>& GetAxes() override { return axes; }
    const std::vector<int32_t>& GetButtonStates() override { return buttons; }
    void Vibrate(float strength, int axis) override { pulses.emplace_back(strength, axis); }

    void SetThumb(float x, float y, int32_t padState)
    {
        axes[0] = glm::vec2(x, y);
        buttons[TouchpadButton] = padState;
    }

    std::vector<glm::vec2> axes{{0.0f, 0.0f}, {0.0f, 0.0f}};
    std::vector<int32_t> buttons = std::vector<int32_t>(5, 0);
    // Every Vibrate call: strength, actuator.
    std::vector<std::pair<float, int>> pulses;
};

class ScriptedVR : public NullVR {
public:
    enum EventKind { Press, Unpress, Touch, Untouch };

    ScriptedVR()
        : m_left(std::make_shared<ScriptedController>(false)), m_right(std::make_shared<ScriptedController>(true))
    {
        m_devices = {m_left, m_right};
    }

    const std::shared_ptr<ScriptedController>& Left() const { return m_left; }
    const std::shared_ptr<ScriptedController>& Right() const { return m_right; }
    // Which hands the next report gives (a missing hand is reported empty).
    void SetHands(bool left, bool right)
    {
        m_hasLeft = left;
        m_hasRight = right;
        m_reported = false;
    }
    void ReportControllers() { m_reported = false; }
    // Queues an event of a hand's button; a press or release also sets the
    // button's state (a pressed trigger is touched too).
    void Queue(EventKind kind, bool rightHand, int button)
    {
        ScriptedController& controller = rightHand ? *m_right : *m_left;
        if (button < VRController::kButtonCount && kind == Press)
            controller.buttons[static_cast<size_t>(button)] = VRController::kPressed | VRController::kTouched;
        else if (button < VRController::kButtonCount && kind == Unpress)
            controller.buttons[static_cast<size_t>(button)] = VRController::kTouched;
        m_events.push_back({kind, rightHand, button});
    }

    void PollEvents(VREventReceiver& receiver) override
    {
        const ControllerPtr left = m_hasLeft ? m_left : nullptr;
        const ControllerPtr right = m_hasRight ? m_right : nullptr;
        if (!m_reported) {
            m_reported = true;
            receiver.OnControllersChanged(m_devices, left, right);
        }
        std::vector<Event> events;
        events.swap(m_events);
        for (const Event& event : events) {
            const ControllerPtr own = event.rightHand ? right : left;
            const ControllerPtr other = event.rightHand ? left : right;
            switch (event.kind) {
            case Press: receiver.OnButtonPress(own, other, event.button); break;
            case Unpress: receiver.OnButtonUnpress(own, other, event.button); break;
            case Touch: receiver.OnButtonTouch(own, other, event.button); break;
            case Untouch: receiver.OnButtonUntouch(own, other, event.button); break;
            }
        }
    }
    const VREventReceiver::DeviceList& GetControllers() override { return m_devices; }
    int GetTrackingSpace() override { return Standing; }
    // The head in tracking space, as the application reads it every update.
    glm::vec3 GetHeadPosition() override { return m_head; }
    void SetHeadPosition(const glm::vec3& head) { m_head = head; }
    // The head's orientation in tracking space, as every eye reports it;
    // the null head set's (looking down its -z axis) until set.
    void SetHeadOrientation(const glm::mat4& orientation) { m_headOrientation = orientation; }
    void BeginEye(int eye, VREyeInfo& info) override
    {
        NullVR::BeginEye(eye, info);
        info.orientation = m_headOrientation;
    }

private:
    using ControllerPtr = VREventReceiver::ControllerPtr;
    struct Event {
        EventKind kind;
        bool rightHand;
        int button;
    };

    std::shared_ptr<ScriptedController> m_left;
    std::shared_ptr<ScriptedController> m_right;
    VREventReceiver::DeviceList m_devices;
    std::vector<Event> m_events;
    glm::vec3 m_head{0.0f};
    glm::mat4 m_headOrientation{1.0f};
    bool m_hasLeft = true;
    bool m_hasRight = true;
    bool m_reported = false;
};

} // namespace LumivoxTest
