/*
 * Runs the narration tool of one hand as a function of the narration player's state. Init fills a
 * table of actions; each Update then draws the aids at the controller tip, answers a pending
 * request to hide the prompt, and assigns icons, labels and actions to the radial menu for the
 * current state. The chosen action calls back into the player, the presentation manager or the
 * slide preview, and the next Update shows the result. The player is shared by the tools of both
 * hands, so the hide request is a pair with one element per hand. Init has to run before the first
 * Update, because Assign takes its callbacks from the table.
 */
#include "tools/scenetools/NarratorToolLogic.h"

#include "tools/Tool.h"
#include "tools/components/RadialMenuComponent.h"
#include "tools/scenetools/NarratorToolMenuHandler.h"

#include "app/core/Core.h"
#include "app/vrscene/Podium.h"
#include "app/vrscene/VRSelector.h"
#include "app/vrscene/VirtualDisplay.h"
#include "foundation/Log.h"
#include "multiplayer/MultiplayerClient.h"
#include "narration/AudioScene.h"
#include "narration/KeyFrameManager.h"
#include "narration/NarrationPlayer.h"
#include "narration/PresentationManager.h"
#include "narration/Preview.h"
#include "render/GeometryRenderer.h"
#include "render/LabelTextureFactory.h"
#include "render/TextEngine.h"
#include "render/TextureManager.h"
#include "vr/VRDevice.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {

using Radial = RadialMenuComponent;

// Five bars at this spacing reach 0.05 to either side of the tip. The recording light sits at
// kLightSide = 0.1 and so stays clear of them.
constexpr float kBarSpacing = 0.025f;
constexpr float kBarWidth = 0.01f;
const glm::ivec4 kBarBase(200, 0, 0, 255);
const glm::ivec4 kBarTop(0, 200, 0, 255);
constexpr float kTimeLabelVertexSize = 0.00025f;
constexpr float kLabelUp = 0.075f;
constexpr float kLabelBack = 0.01f;
constexpr const char* kLabelStyle = "Large";
constexpr float kLightSize = 0.01f;
constexpr float kLightSide = 0.1f;
constexpr float kLightForward = 0.005f;

} // namespace

NarratorToolLogic::~NarratorToolLogic() = default;

Core* NarratorToolLogic::TheCore() const
{
    return m_tool->m_core;
}

NarrationPlayer* NarratorToolLogic::Player() const
{
    return TheCore() ? TheCore()->GetNarrationPlayer() : nullptr;
}

RadialMenuComponent* NarratorToolLogic::Radial() const
{
    return m_tool->GetComponent<RadialMenuComponent>();
}

NarratorToolMenuHandler* NarratorToolLogic::Menu() const
{
    // Null when the tool has no menu handler or one of another type, so callers test the result.
    return dynamic_cast<NarratorToolMenuHandler*>(m_tool->GetComponent<ToolMenuHandler>());
}

bool NarratorToolLogic::IsRight() const
{
    // The controller's own answer takes precedence; the tool's flag serves only while no
    // controller is assigned.
    return m_tool->m_controller ? m_tool->m_controller->GetIsRight() : m_tool->m_isRight;
}

float NarratorToolLogic::MeterBarLength(int amplitude, int bar)
{
    // Silence counts as amplitude 1, so a bar keeps a small length, and the cap limits loud input.
    // `bar` indexes the weight table and must be a valid position in it; DrawMeter passes 0 to 4.
    const float a = static_cast<float>(std::max(amplitude, 1));
    return std::min(a * kMeterWeights[bar] + kMeterFloor, kMeterCap);
}

std::string NarratorToolLogic::TimeText(unsigned elapsedSeconds, unsigned totalSeconds)
{
    char text[96];
    // 75 of 600 seconds reads "1:15 / 10:00" inside the colour and bold tags. Minutes are not
    // split into hours, so 3725 seconds reads "62:05". Even the largest unsigned values fit the
    // buffer.
    std::snprintf(text, sizeof(text), "<c#aaaaaaff>%u:%02u</c> <b>/ %u:%02u</b>", elapsedSeconds / 60,
                  elapsedSeconds % 60, totalSeconds / 60, totalSeconds % 60);
    return text;
}

int NarratorToolLogic::LightRed(float phase)
{
    // The absolute value makes the light swell twice per sine period, so a phase counted in
    // seconds peaks about every 3.14 seconds. Phase 0 gives 0, phase 1 gives 214 and pi/2 gives
    // the full 255.
    return static_cast<int>(std::fabs(std::sin(phase)) * 255.0f);
}

// --- Init and the actions ----------------------------------------------------

void NarratorToolLogic::Init(const pugi::xml_node&)
{
    // An action that does nothing, rather than an empty entry, lets Assign bind a blank direction
    // in the same way as any other and replace what was bound there.
    m_actions[kNothing] = [] {};
    m_actions[kPlayAction] = [this] { Play(); };
    m_actions[kPauseAction] = [this] {
        if (NarrationPlayer* player = Player())
            player->PausePlaying();
    };
    m_actions[kRecordAction] = [this] { Record(); };
    m_actions[kStopAction] = [this] { Stop(); };
    m_actions[kFastForwardAction] = [this] { FastForward(); };
    m_actions[kNextSlideAction] = [this] { StepSlide(true); };
    m_actions[kPreviousSlideAction] = [this] { StepSlide(false); };
    m_actions[kSaveAction] = [this] { Save(); };
    m_actions[kDeleteAction] = [this] { Delete(); };

    // The table is complete at this point, so RunAction works even for a tool without a radial
    // menu.
    RadialMenuComponent* radial = Radial();
    if (!radial)
        return;
    radial->SetLabel(Radial::kCenter, "Cancel");
    radial->SetLabel(Radial::kRight, "Next Slide");
    radial->SetCallback(Radial::kRight, Radial::kClick, m_actions[kNextSlideAction]);
    radial->SetLabel(Radial::kLeft, "Previous Slide");
    radial->SetCallback(Radial::kLeft, Radial::kClick, m_actions[kPreviousSlideAction]);
}

void NarratorToolLogic::RunAction(int action)
{
    // Numbers outside the table and entries not yet filled by Init are ignored.
    if (action >= 0 && action < kActionCount && m_actions[action])
        m_actions[action]();
}

void NarratorToolLogic::Play()
{
    NarrationPlayer* player = Player();
    if (!player)
        return;
    // Resuming comes before the selection is looked at: a paused narration continues even if
    // something else, or nothing, is selected by now.
    if (player->GetState() == NarrationPlayer::kPaused) {
        player->ResumePlaying();
        return;
    }
    const NarratorToolMenuHandler* menu = Menu();
    if (!menu)
        return;
    const std::string selection = menu->GetSelection();
    // A presentation is started through its manager, a single narration directly on the player.
    if (menu->IsPresentationSelected()) {
        if (PresentationManager* presentations = TheCore()->GetPresentationManager())
            presentations->PlayPresentation(selection);
    } else {
        player->Play(selection);
    }
}

void NarratorToolLogic::Record()
{
    NarrationPlayer* player = Player();
    if (!player)
        return;
    const MultiplayerClient* client = TheCore()->GetMultiplayerClient();
    // No client counts as state 0, so recording works without multiplayer.
    const int clientState = client ? client->GetState() : 0;
    // In a session (or its pause) the session's own narrator records.
    if (clientState == 2 || clientState == 4)
        return;
    player->RecordWithCountdown(NarratorToolMenuHandler::ChooseRecordingName(TheCore()));
}

void NarratorToolLogic::Stop()
{
    NarrationPlayer* player = Player();
    if (!player)
        return;
    // Read once before anything is stopped, because the calls below may change it. Idle and
    // awaiting-save match neither branch, so Stop does nothing there.
    const int state = player->GetState();
    if (state == NarrationPlayer::kRecording) {
        player->StopRecording();
    } else if (state == NarrationPlayer::kPlaying || state == NarrationPlayer::kPaused) {
        player->StopPlaying();
        PresentationManager* presentations = TheCore()->GetPresentationManager();
        // A narration may be playing as part of a presentation. Then the presentation is stopped
        // as well, after the player. DrawTimeLabel uses the same state value to choose the
        // presentation's times.
        if (presentations && presentations->GetState() == 1)
            presentations->StopPlaying();
    }
}

void NarratorToolLogic::FastForward()
{
    NarrationPlayer* player = Player();
    KeyFrameManager* keyFrames = TheCore() ? TheCore()->GetKeyFrameManager() : nullptr;
    // Fast forward is refused while key frames are captured. A missing key frame manager counts as
    // not capturing.
    if (!player || (keyFrames && keyFrames->GetIsCapturing()))
        return;
    player->SetNextTimeMultiplier(kFastForwardMultiplier);
    player->SetFastForwardPressed(true);
}

void NarratorToolLogic::StepSlide(bool next)
{
    NarrationPlayer* player = Player();
    // Slides can be stepped while idle, recording or paused, but not during playback.
    if (!player || player->GetState() == NarrationPlayer::kPlaying)
        return;
    Core* core = TheCore();
    // The podium is put into mode 1 before the preview moves. The test avoids setting a mode that
    // is already active, and without a podium the step still takes place.
    if (Podium* podium = core->GetPodium())
        if (podium->GetMode() != 1)
            podium->SetMode(1);
    Preview* preview = core->GetPreview();
    if (!preview)
        return;
    if (next)
        preview->Next();
    else
        preview->Previous();
}

void NarratorToolLogic::Save()
{
    if (NarrationPlayer* player = Player()) {
        player->SaveRecording();
        // Asks both hands to hide the prompt. Each hand's UpdateHideRequest takes back only its
        // own element, so the tool of the other hand gets the request too.
        player->SetHidePrompt({true, true});
    }
}

void NarratorToolLogic::Delete()
{
    if (NarrationPlayer* player = Player()) {
        player->DiscardRecording();
        player->SetHidePrompt({true, true});
    }
    // Done without a player as well. With an empty selection the idle menu then shows no Play
    // button.
    if (NarratorToolMenuHandler* menu = Menu())
        menu->ClearSelection();
}

// --- The radial menu ----------------------------------------------------------

void NarratorToolLogic::Assign(int direction, Icon icon, const std::string& label, int event, Action action)
{
    // Checked before m_shownIcons is touched, so an icon is recorded as shown only after it was
    // really handed to a radial menu.
    RadialMenuComponent* radial = Radial();
    if (!radial)
        return;
    // Update leads here every frame for each direction, so the icon is set only when it differs
    // from the one shown. Textures are fetched on first use and kept in m_icons.
    if (m_shownIcons[direction] != icon) {
        if (!m_icons[icon])
            m_icons[icon] = TextureManager::GetInstance().GetTexture(kIconFiles[icon], 1);
        radial->SetIcon(direction, m_icons[icon]);
        m_shownIcons[direction] = icon;
    }
    // Label and callback are set on every call, because the same icon can stand for different
    // actions: kBlank and kNext both appear with more than one label or event.
    radial->SetLabel(direction, label);
    radial->SetCallback(direction, event, m_actions[action]);
}

void NarratorToolLogic::SetPlayButton(bool enabled, bool play)
{
    // When not enabled the direction goes blank and `play` has no influence.
    if (!enabled)
        Assign(Radial::kUp, kBlank, "", Radial::kClick, kNothing);
    else if (play)
        Assign(Radial::kUp, kPlay, "Play", Radial::kClick, kPlayAction);
    else
        Assign(Radial::kUp, kPause, "Pause", Radial::kClick, kPauseAction);
}

void NarratorToolLogic::SetRecordButton(bool record)
{
    if (record)
        Assign(Radial::kDown, kCapture, "Record", Radial::kClick, kRecordAction);
    else
        Assign(Radial::kDown, kStop, "Stop", Radial::kClick, kStopAction);
}

void NarratorToolLogic::SetSlideButtons()
{
    Assign(Radial::kLeft, kPrevious, "Previous Slide", Radial::kClick, kPreviousSlideAction);
    Assign(Radial::kRight, kNext, "Next Slide", Radial::kClick, kNextSlideAction);
}

void NarratorToolLogic::SetPlaybackButtons()
{
    Assign(Radial::kLeft, kBlank, "", Radial::kHover, kNothing);
    // Fast forward is bound to hovering, not to a click as the other actions are. The same icon as
    // for "Next Slide" is used, so between these two only label and callback change.
    Assign(Radial::kRight, kNext, "Fast Forward", Radial::kHover, kFastForwardAction);
}

void NarratorToolLogic::SetConfirmButtons()
{
    Assign(Radial::kRight, kBlank, "", Radial::kClick, kNothing);
    Assign(Radial::kLeft, kBlank, "", Radial::kClick, kNothing);
    Assign(Radial::kUp, kCheckMark, "Save", Radial::kClick, kSaveAction);
    Assign(Radial::kDown, kCross, "Delete", Radial::kClick, kDeleteAction);
    // Makes the prompt visible on every update in this state. Update handles hide requests before
    // it reads the state, so a request takes lasting effect only once the player has left
    // awaiting-save.
    if (m_tool->m_controller)
        if (VirtualDisplay* display = TheCore()->GetVirtualDisplay())
            display->SetViewVisible(RadialView(), true);
}

void NarratorToolLogic::UpdateRadial(int state)
{
    switch (state) {
    case NarrationPlayer::kIdle: {
        const NarratorToolMenuHandler* menu = Menu();
        SetRecordButton(true);
        // Play is offered only with something selected; without a menu handler it stays blank.
        SetPlayButton(menu && !menu->GetSelection().empty(), true);
        SetSlideButtons();
        break;
    }
    case NarrationPlayer::kRecording:
        SetRecordButton(false);
        // Playback cannot be started during a recording, so Up is blank; the slide buttons stay,
        // so that slides can be changed while narrating.
        SetPlayButton(false, true);
        SetSlideButtons();
        break;
    case NarrationPlayer::kPlaying:
        SetRecordButton(false);
        SetPlayButton(true, false);
        SetPlaybackButtons();
        break;
    case NarrationPlayer::kPaused:
        SetRecordButton(false);
        SetPlayButton(true, true);
        SetSlideButtons();
        break;
    case NarrationPlayer::kAwaitingSave:
        // The menu is opened only on entering the state. m_previousState still holds the state of
        // the last Update here, which is why Update stores the new one after this call.
        if (m_previousState != NarrationPlayer::kAwaitingSave)
            if (RadialMenuComponent* radial = Radial())
                radial->ActivateForHand(m_tool->m_isRight);
        SetConfirmButtons();
        break;
    // An unknown state leaves the previous assignments in place and logs on every update.
    default: VXLOG_ERROR("Unhandled state in NarrationToolLogic::Update()"); break;
    }
}

// --- The aids -----------------------------------------------------------------

void NarratorToolLogic::DrawMeter(const glm::vec3& tip, const glm::vec3& x, const glm::vec3& forward)
{
    Core* core = TheCore();
    const MultiplayerClient* client = core->GetMultiplayerClient();
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    // A muted client shows no meter; without a client the meter is drawn.
    if (!renderer || (client && client->GetIsMuted()))
        return;
    const AudioScene* audio = core->GetAudioScene();
    const int amplitude = audio ? audio->GetCaptureAmplitude() : 0;
    for (int bar = 0; bar < 5; ++bar) {
        // Bars 0 to 4 are offset by -2 to +2 spacings, that is -0.05, -0.025, 0, 0.025 and 0.05
        // along x, which centres the middle one on the tip.
        const glm::vec3 base = tip + static_cast<float>(bar - 2) * kBarSpacing * x;
        renderer->AddVertex(base, kBarWidth, kBarBase);
        renderer->AddVertex(base + MeterBarLength(amplitude, bar) * forward, kBarWidth, kBarTop);
        // Committed per bar: a single commit after the loop would join the five bars into one
        // zigzag line.
        renderer->CommitLineStrip();
    }
}

int NarratorToolLogic::NarrationSeconds(NarrationPlayer& player, const std::string& name)
{
    // Reading a narration's duration reads its file: once per narration,
    // not once per frame.
    if (name != m_durationName || name.empty()) {
        // An empty name gives 0 without asking the player and also clears the remembered name, so
        // the next narration is read afresh. While the name stays the same the stored duration is
        // returned, even if the recording has changed meanwhile.
        m_durationName = name;
        m_durationSeconds = name.empty() ? 0 : player.GetRecordingDurationSeconds(name);
    }
    return m_durationSeconds;
}

void NarratorToolLogic::DrawTimeLabel(const glm::vec3& tip, const glm::vec3& y, const glm::vec3& forward)
{
    Core* core = TheCore();
    NarrationPlayer* player = Player();
    const VRSelector* selector = core->GetVRSelector();
    const VirtualDisplay* display = core->GetVirtualDisplay();
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    LabelTextureFactory* labels = core->GetLabelTextureFactory();
    // The label belongs to the radial view: it is drawn only while the virtual display is in use
    // and that view is visible.
    if (!player || !selector || !display || !renderer || !labels || !selector->ShouldUseVirtualDisplay() ||
        !display->IsViewVisible(RadialView()))
        return;
    const int state = player->GetState();
    if (state != NarrationPlayer::kPlaying && state != NarrationPlayer::kPaused)
        return;
    double elapsed = 0.0;
    int total = 0;
    const PresentationManager* presentations = core->GetPresentationManager();
    const std::string narration = player->GetPlayingNarrationName();
    if (presentations && presentations->GetState() == 1) {
        // In a presentation the time is the manager's value for this narration plus the player's
        // own, so 40 and 5 show as 45 seconds. With no narration playing it is 0.
        elapsed = narration.empty()
                      ? 0.0
                      : presentations->GetElapsedPresentationTime(narration) + player->GetElapsedSeconds();
        total = presentations->GetCurrentPlayingPresentationDuration();
    } else {
        elapsed = player->GetElapsedSeconds();
        total = NarrationSeconds(*player, narration);
    }
    // Negative values are raised to 0 before the conversion, since -1 as unsigned would show as a
    // time of millions of minutes. Cutting to whole seconds also means the text, and with it the
    // requested texture, changes only once per second.
    const std::string text =
        TimeText(static_cast<unsigned>(std::max(elapsed, 0.0)), static_cast<unsigned>(std::max(total, 0)));
    TextEngine& engine = TextEngine::GetInstance();
    const int style = engine.GetStyleId(kLabelStyle);
    // Measured with the same style as the texture below, because the size is used both for the
    // texture and for the billboard.
    const glm::ivec2 size = engine.GetTextSize(text, glm::ivec4(255), style);
    const std::shared_ptr<SB::Texture> texture =
        labels->GetTexture(text, glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), style, size, true);
    // Placed 0.075 along the controller's y axis from the tip and slightly back, so that it does
    // not cover the tip itself.
    renderer->AddVertex(tip + kLabelUp * y - kLabelBack * forward, kTimeLabelVertexSize, glm::ivec4(0, 0, 0, 255));
    renderer->SetBillboardTexture(texture, glm::ivec4(size.x, size.y, size.x / 2, size.y / 2));
    renderer->CommitBillboards();
}

void NarratorToolLogic::DrawLight(float seconds, const glm::vec3& tip, const glm::vec3& x, const glm::vec3& forward)
{
    NarrationPlayer* player = Player();
    GeometryRenderer* renderer = TheCore()->GetGeometryRenderer();
    // The phase advances only while recording and is not reset in between, so the next recording
    // continues the blink where the last one ended.
    if (!player || !renderer || player->GetState() != NarrationPlayer::kRecording)
        return;
    m_blinkPhase += seconds;
    // NaN or infinity would survive every further addition, and converting the resulting NaN
    // colour to an integer is undefined, so the phase restarts at 0.
    if (m_blinkPhase == FLT_MAX || std::isnan(m_blinkPhase) || std::isinf(m_blinkPhase))
        m_blinkPhase = 0.0f;
    renderer->AddVertex(tip - kLightSide * x + kLightForward * forward, kLightSize,
                        glm::ivec4(LightRed(m_blinkPhase), 0, 0, 255));
    renderer->CommitPoints();
}

void NarratorToolLogic::DrawAids(float seconds)
{
    Core* core = TheCore();
    const ControllerPtr& controller = m_tool->m_controller;
    KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    // During key frame capture none of the aids is drawn, and the blink phase stands still as
    // well.
    if (!controller || (keyFrames && keyFrames->GetIsCapturing()))
        return;
    const glm::vec3 tip = GetPointerTipInWorldSpace(controller);
    const glm::mat4 pose = ControllerWorldMatrix(*controller, core->GetVRWorldTransform());
    const glm::vec3 x(pose[0]);
    const glm::vec3 y(pose[1]);
    // The controller points along its negative z axis, so the third column is negated.
    const glm::vec3 forward = -glm::vec3(pose[2]);
    DrawMeter(tip, x, forward);
    DrawTimeLabel(tip, y, forward);
    DrawLight(seconds, tip, x, forward);
}

void NarratorToolLogic::UpdateHideRequest()
{
    NarrationPlayer* player = Player();
    // Without a controller the request stays set and is answered once there is one.
    if (!player || !m_tool->m_controller)
        return;
    const std::pair<bool, bool> hide = player->GetHidePrompt();
    // The first element belongs to the right hand, the second to the left.
    const bool right = IsRight();
    if (right ? hide.first : hide.second)
        if (VirtualDisplay* display = TheCore()->GetVirtualDisplay())
            display->SetViewVisible(RadialView(), false);
    // Only this hand's element is cleared and the other is written back as read. Starting from
    // {true, true}, the right hand leaves {false, true} and the left then {false, false}.
    player->SetHidePrompt(right ? std::make_pair(false, hide.second) : std::make_pair(hide.first, false));
}

void NarratorToolLogic::Update(float seconds)
{
    // A non-null player implies a non-null core, which the drawing methods use without a test of
    // their own.
    NarrationPlayer* player = Player();
    if (!player)
        return;
    DrawAids(seconds);
    UpdateHideRequest();
    // Read after the hide request was handled, and kept in a local so that UpdateRadial and
    // m_previousState see the same state.
    const int state = player->GetState();
    UpdateRadial(state);
    m_previousState = state;
}
