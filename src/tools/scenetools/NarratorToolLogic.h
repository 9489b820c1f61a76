// NarratorToolLogic: the controller side of the narrator tool. Every frame
// it sets the four directions of the tool's radial menu to the controls
// that fit the narration player's state:
//   idle:      up Play (blank without a selection), down Record, left and
//              right Previous and Next Slide;
//   recording: down Stop, left and right the slides;
//   playing:   up Pause, down Stop, right Fast Forward while the thumb rests
//              on it;
//   paused:    up Play, down Stop, the slides;
//   awaiting confirmation: up Save, down Delete; the first frame in that
//              state brings this hand's radial menu up.
// The radial menu keeps one callback per direction and event and each
// assignment replaces only that pair, so the fast-forward hover of a
// playback stays on the right direction in later states (its click is
// reassigned by the slide buttons).
//
// At the controller it draws, while no key-frame video is captured, the
// microphone's level meter (five bars; not while the session client is
// muted), the elapsed and total time of a playback beside the radial view
// when the view is mirrored to the virtual display, and a blinking red
// light while recording.
//
// What is played comes from the tool's menu handler (the selection of
// NarratorToolMenuHandler), reached through the tool's component lookup.
//
// Ownership: owned by its tool; the narration player, the presentation
// manager and the podium are the core's.
// Thread safety: application thread only.
#pragma once

#include "tools/Tool.h"
#include "tools/ToolComponent.h"

#include <functional>
#include <glm/vec3.hpp>
#include <memory>
#include <string>

namespace SB {
class Texture;
}

class Core;
class NarrationPlayer;
class NarratorToolMenuHandler;
class RadialMenuComponent;

class NarratorToolLogic : public ToolComponent {
public:
    // The icons, in the order they are loaded.
    enum Icon : int { kBlank, kPlay, kPause, kCapture, kStop, kNext, kPrevious, kCheckMark, kCross, kIconCount };
    // The actions the radial menu's callbacks run.
    enum Action : int {
        kNothing,
        kPlayAction,
        kPauseAction,
        kRecordAction,
        kStopAction,
        kFastForwardAction,
        kNextSlideAction,
        kPreviousSlideAction,
        kSaveAction,
        kDeleteAction,
        kActionCount
    };
    static constexpr const char* kIconFiles[kIconCount] = {
        "blank.pvr",    "playIcon.pvr",      "pauseIcon.pvr", "captureIcon.pvr", "stopIcon.pvr",
        "next_icon.pvr", "previous_icon.pvr", "checkMark.pvr", "x.pvr"};
    // The level meter: bar weights, the bar length's floor and cap, the
    // spacing of the bars and their width.
    static constexpr float kMeterWeights[5] = {0.000005f, 0.00003f, 0.00005f, 0.00004f, 0.00001f};
    static constexpr float kMeterFloor = 0.001f;
    static constexpr float kMeterCap = 0.1f;
    static constexpr float kFastForwardMultiplier = 3.0f;

    using ToolComponent::ToolComponent;
    ~NarratorToolLogic() override;

    // Builds the actions and labels the radial menu. The icons are loaded
    // when a direction first shows them (the tool list is read before a GL
    // context is current).
    void Init(const pugi::xml_node& element) override;
    // The aids at the controller, the hide request and the radial menu.
    void Update(float seconds) override;
    bool IsHidden() override { return false; }
    bool IsDisabled() override { return false; }

    // Runs one of the actions (what a radial callback does).
    void RunAction(int action);

    // The length of meter bar `bar` (0 to 4) for a capture amplitude; an
    // amplitude below 1 counts as 1.
    static float MeterBarLength(int amplitude, int bar);
    // The time label of a playback: elapsed and total seconds.
    static std::string TimeText(unsigned elapsedSeconds, unsigned totalSeconds);
    // The light's red (0-255) at a blink phase.
    static int LightRed(float phase);

    float GetBlinkPhase() const { return m_blinkPhase; }
    int GetPreviousState() const { return m_previousState; }

private:
    Core* TheCore() const;
    NarrationPlayer* Player() const;
    RadialMenuComponent* Radial() const;
    NarratorToolMenuHandler* Menu() const;
    bool IsRight() const;
    int RadialView() const { return IsRight() ? 5 : 4; }

    // The button setters: icon, label and callback of their directions.
    void SetPlayButton(bool enabled, bool play);
    void SetRecordButton(bool record);
    void SetSlideButtons();
    void SetPlaybackButtons();
    void SetConfirmButtons();
    // One direction's icon, label and the callback of one event.
    void Assign(int direction, Icon icon, const std::string& label, int event, Action action);

    void DrawAids(float seconds);
    void DrawMeter(const glm::vec3& tip, const glm::vec3& x, const glm::vec3& forward);
    void DrawTimeLabel(const glm::vec3& tip, const glm::vec3& y, const glm::vec3& forward);
    void DrawLight(float seconds, const glm::vec3& tip, const glm::vec3& x, const glm::vec3& forward);
    void UpdateHideRequest();
    void UpdateRadial(int state);

    void Play();
    void Record();
    void Stop();
    void FastForward();
    // The podium shows the slides, and the preview steps one slide.
    void StepSlide(bool next);
    void Save();
    void Delete();
    // The seconds of a narration, read once per name.
    int NarrationSeconds(NarrationPlayer& player, const std::string& name);

    float m_blinkPhase = 0.0f;
    int m_previousState = 0;
    std::shared_ptr<SB::Texture> m_icons[kIconCount];
    std::function<void()> m_actions[kActionCount];
    // The icon each direction shows, so that an unchanged icon is not set
    // again every frame (setting one makes a material).
    int m_shownIcons[5] = {-1, -1, -1, -1, -1};
    std::string m_durationName;
    int m_durationSeconds = 0;
};
