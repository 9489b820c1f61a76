// KeyFrameToolLogic: the controller side of the key-frame tool. The trigger
// captures a key frame of the shared world state at the key-frame manager's
// current time on its world-state track; the radial menu shows or hides the
// key-frame indicators (up), copies the previous key frame's camera into a
// new key frame (down) and steps the time while the thumb rests on the
// right (forward) or left (backward) direction: 100 ms for every 50 ms
// held. While the move flag is set (the tool's menu switches it) every
// frame also moves the key frame under the cursor with the time.
//
// Capturing needs an open main project and no running video capture; it
// first shares both projects' render settings with the world state and
// clears the session's rotation, so a fresh key frame carries none.
//
// The icons are loaded by the first update (the tool list is read before a
// GL context is current).
//
// Ownership: owned by its tool; the key-frame manager is the core's.
// Thread safety: application thread only.
#pragma once

#include "tools/ToolComponent.h"

#include <memory>

namespace SB {
class Texture;
}

class KeyFrameManager;
class RadialMenuComponent;

class KeyFrameToolLogic : public ToolComponent {
public:
    static constexpr int kTrack = 1;
    // Each 50 ms held on a radial direction moves the time by 100 ms.
    static constexpr float kStepSeconds = 0.05f;
    static constexpr int kStepMs = 100;
    // Seconds by which the held time may fall short of a step (rounding).
    static constexpr float kStepTolerance = 1e-4f;

    using ToolComponent::ToolComponent;
    ~KeyFrameToolLogic() override;

    // The trigger captures a key frame; false (passed on) for other buttons
    // and when nothing could be captured.
    bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    void Init(const pugi::xml_node& element) override;
    // Steps the time while a radial direction is held.
    void Update(float seconds) override;
    bool IsDisabled() override { return false; }

    // Captures a key frame at the current time; `previousCamera` takes the
    // camera of the key frame before it. False when no capture is possible.
    bool CaptureKeyFrame(bool previousCamera);
    // Shows or hides the key-frame indicators and sets the up button.
    void ToggleIndicators();

    bool GetMoveKeyFrame() const { return m_moveKeyFrame; }
    void SetMoveKeyFrame(bool move) { m_moveKeyFrame = move; }
    bool IsIncreaseHeld() const { return m_increaseHeld; }
    bool IsDecreaseHeld() const { return m_decreaseHeld; }
    float GetStepAccumulator() const { return m_stepAccumulator; }

private:
    KeyFrameManager* Manager() const;
    RadialMenuComponent* Radial() const;
    void RefreshMenuTimeline() const;
    void LoadIcons();
    // The up button's icon and label for the indicators' state.
    void ShowIndicatorButton(bool shown);
    void StopStepping();

    bool m_moveKeyFrame = false;
    bool m_increaseHeld = false;
    bool m_decreaseHeld = false;
    float m_stepAccumulator = 0.0f;
    bool m_iconsLoaded = false;
    std::shared_ptr<SB::Texture> m_showIcon;
    std::shared_ptr<SB::Texture> m_hideIcon;
    std::shared_ptr<SB::Texture> m_nextIcon;
    std::shared_ptr<SB::Texture> m_previousIcon;
    std::shared_ptr<SB::Texture> m_captureIcon;
};
