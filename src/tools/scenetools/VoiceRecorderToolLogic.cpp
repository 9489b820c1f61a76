/*
 * Polls the audio recorder and turns its state into drawing and a radial button. Init builds the
 * two actions and has to run before the first Update, which hands one of them to the radial menu.
 * Update reads the state, draws at the pointer tip if there is a controller, then sets the down
 * button. A click only changes the recorder, so the button follows at the next Update.
 */
#include "tools/scenetools/VoiceRecorderToolLogic.h"

#include "tools/Tool.h"
#include "tools/components/RadialMenuComponent.h"
#include "tools/scenetools/NarratorToolLogic.h"

#include "app/core/Core.h"
#include "foundation/Log.h"
#include "narration/AudioRecorder.h"
#include "narration/AudioScene.h"
#include "render/GeometryRenderer.h"
#include "render/TextureManager.h"
#include "vr/VRDevice.h"

#include <cmath>

namespace {

const glm::ivec4 kVoiceBarBase(255, 128, 0, 255);
const glm::ivec4 kVoiceBarTop(100, 0, 200, 255);
constexpr float kVoicePulseTurn = 6.28318530718f;

} // namespace

VoiceRecorderToolLogic::~VoiceRecorderToolLogic() = default;

AudioRecorder* VoiceRecorderToolLogic::Recorder() const
{
    return m_tool->m_core ? m_tool->m_core->GetAudioRecorder() : nullptr;
}

RadialMenuComponent* VoiceRecorderToolLogic::Radial() const
{
    return m_tool->GetComponent<RadialMenuComponent>();
}

// Maps the sine's -1..1 onto a red of 0..254, so the cast stays within a colour channel. Phase 0
// gives 127, a quarter turn 254 and three quarters of a turn 0.
glm::ivec4 VoiceRecorderToolLogic::LightColour(float phase)
{
    return glm::ivec4(static_cast<int>((std::sin(phase) + 1.0f) * 127.0f), 0, 0, 255);
}

void VoiceRecorderToolLogic::Init(const pugi::xml_node&)
{
    // Both lambdas hold a bare this, so they may be called only while this component lives.
    m_startAction = [this] { StartRecording(); };
    m_stopAction = [this] { StopRecording(); };
    if (RadialMenuComponent* radial = Radial())
        radial->SetLabel(RadialMenuComponent::kCenter, "Cancel");
}

void VoiceRecorderToolLogic::StartRecording()
{
    if (AudioRecorder* recorder = Recorder())
        recorder->StartRecording();
}

void VoiceRecorderToolLogic::StopRecording()
{
    // A second click, or one that comes after the panel has already stopped the recording, ends
    // here without marking the panels dirty.
    AudioRecorder* recorder = Recorder();
    if (!recorder || recorder->GetState() != AudioRecorder::Recording)
        return;
    recorder->StopRecording();
    recorder->SetAreMenusDirty({true, true});
}

void VoiceRecorderToolLogic::DrawMeter(const glm::vec3& tip, const glm::vec3& x, const glm::vec3& forward)
{
    // Used unchecked, as in DrawLight: Update gets this far only with a recorder, and Recorder()
    // gives none without a core.
    Core* core = m_tool->m_core;
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    if (!renderer)
        return;
    const AudioScene* audio = core->GetAudioScene();
    const int amplitude = audio ? audio->GetCaptureAmplitude() : 0;
    for (int bar = 0; bar < 5; ++bar) {
        // Centres the five bars on the tip: bar 0 lies 0.05 to one side, bar 2 on the tip and bar
        // 4 0.05 to the other side.
        const glm::vec3 base = tip + static_cast<float>(bar - 2) * kBarSpacing * x;
        renderer->AddVertex(base, kBarWidth, kVoiceBarBase);
        const float length = NarratorToolLogic::MeterBarLength(amplitude, bar);
        renderer->AddVertex(base + length * forward, kBarWidth, kVoiceBarTop);
        renderer->CommitLineStrip();
    }
}

void VoiceRecorderToolLogic::DrawLight(float seconds, const glm::vec3& tip, const glm::vec3& x,
                                       const glm::vec3& forward)
{
    // Kept within one turn: a phase that grew for hours would lose the
    // precision the pulse needs.
    m_pulsePhase = std::fmod(m_pulsePhase + kPulseRate * seconds, kVoicePulseTurn);
    // A NaN phase would survive every later addition and fmod, leaving the light broken for good;
    // starting again from 0 recovers.
    if (!std::isfinite(m_pulsePhase))
        m_pulsePhase = 0.0f;
    GeometryRenderer* renderer = m_tool->m_core->GetGeometryRenderer();
    if (!renderer)
        return;
    renderer->AddVertex(tip - kLightSide * x + kLightForward * forward, kLightSize, LightColour(m_pulsePhase));
    renderer->CommitPoints();
}

void VoiceRecorderToolLogic::SetDownButton(Icon icon, const char* label, const std::function<void()>& action)
{
    // Label and callback are set on every call, the icon only on a change. m_downIcon starts at
    // -1, which equals no Icon, so the first call always sets one.
    RadialMenuComponent* radial = Radial();
    if (!radial)
        return;
    // Setting an icon makes a material: only when it changes.
    if (m_downIcon != icon) {
        if (!m_icons[icon])
            m_icons[icon] = TextureManager::GetInstance().GetTexture(kIconFiles[icon], 1);
        radial->SetIcon(RadialMenuComponent::kDown, m_icons[icon]);
        m_downIcon = icon;
    }
    radial->SetLabel(RadialMenuComponent::kDown, label);
    radial->SetCallback(RadialMenuComponent::kDown, RadialMenuComponent::kClick, action);
}

void VoiceRecorderToolLogic::Update(float seconds)
{
    AudioRecorder* recorder = Recorder();
    if (!recorder)
        return;
    const int state = recorder->GetState();
    if (const ControllerPtr& controller = m_tool->m_controller) {
        Core* core = m_tool->m_core;
        const glm::vec3 tip = GetPointerTipInWorldSpace(controller);
        const glm::mat4 pose = ControllerWorldMatrix(*controller, core->GetVRWorldTransform());
        // The axes are not normalised, so any scale in the pose carries over to the bars' spacing
        // and length and to the light's offset.
        const glm::vec3 x(pose[0]);
        const glm::vec3 forward = -glm::vec3(pose[2]);
        DrawMeter(tip, x, forward);
        if (state == AudioRecorder::Recording)
            DrawLight(seconds, tip, x, forward);
    }
    ShowState(state);
}

void VoiceRecorderToolLogic::ShowState(int state)
{
    switch (state) {
    case AudioRecorder::Idle: SetDownButton(kCaptureIcon, "Record", m_startAction); break;
    case AudioRecorder::Recording: SetDownButton(kStopIcon, "Stop", m_stopAction); break;
    default: VXLOG_ERROR("Unhandled state in VoiceRecorderToolLogic::Update()"); break;
    }
}
