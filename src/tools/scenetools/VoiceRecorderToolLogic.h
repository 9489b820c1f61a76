// VoiceRecorderToolLogic: the controller side of the voice recorder tool.
// The radial menu's down button starts a voice note ("Record") while the
// application's AudioRecorder is idle and stops it ("Stop") while it
// records; the centre cancels. At the pointer tip it draws the microphone's
// level meter (five glowing bars side by side across the controller,
// growing along the pointing direction) and, while recording, a pulsing red
// light beside it.
//
// Stopping marks both hands' voice recorder panels dirty, so that each
// lists the new recording at its next update.
//
// The icons are loaded when the down button first shows them: the tool list
// is read before a GL context is current.
//
// Ownership: owned by its tool; the recorder and the audio scene are the
// core's.
// Thread safety: application thread only.
#pragma once

#include "tools/ToolComponent.h"

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <functional>
#include <memory>

namespace SB {
class Texture;
}

class AudioRecorder;
class RadialMenuComponent;

class VoiceRecorderToolLogic : public ToolComponent {
public:
    enum Icon : int { kCaptureIcon, kStopIcon, kIconCount };
    static constexpr const char* kIconFiles[kIconCount] = {"captureIcon.pvr", "stopIcon.pvr"};
    static constexpr float kBarSpacing = 0.025f;
    static constexpr float kBarWidth = 0.01f;
    // The light: its size, and its place left of the tip and ahead of it.
    static constexpr float kLightSize = 0.01f;
    static constexpr float kLightSide = 0.1f;
    static constexpr float kLightForward = 0.005f;
    // Radians of pulse phase per second of recording.
    static constexpr float kPulseRate = 2.0f;

    using ToolComponent::ToolComponent;
    ~VoiceRecorderToolLogic() override;

    // The start and stop actions and the centre's "Cancel".
    void Init(const pugi::xml_node& element) override;
    // The meter, the light and the down button by the recorder's state.
    void Update(float seconds) override;
    bool IsHidden() override { return true; }
    bool IsDisabled() override { return false; }

    // What the radial callbacks run: start a recording; stop one that runs
    // (nothing while idle) and tell both hands' panels.
    void StartRecording();
    void StopRecording();

    // The down button for a recorder state (what Update does with the
    // recorder's); an unknown state is logged and changes nothing.
    void ShowState(int state);

    // The light's colour at a pulse phase.
    static glm::ivec4 LightColour(float phase);
    float GetPulsePhase() const { return m_pulsePhase; }
    // The icon the down button shows, -1 before the first update.
    int GetDownIcon() const { return m_downIcon; }

private:
    AudioRecorder* Recorder() const;
    RadialMenuComponent* Radial() const;
    void DrawMeter(const glm::vec3& tip, const glm::vec3& x, const glm::vec3& forward);
    void DrawLight(float seconds, const glm::vec3& tip, const glm::vec3& x, const glm::vec3& forward);
    void SetDownButton(Icon icon, const char* label, const std::function<void()>& action);

    float m_pulsePhase = 0.0f;
    std::shared_ptr<SB::Texture> m_icons[kIconCount];
    std::function<void()> m_startAction;
    std::function<void()> m_stopAction;
    int m_downIcon = -1;
};
