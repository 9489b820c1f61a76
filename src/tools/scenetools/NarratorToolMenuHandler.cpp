/*
 * Drives the narrator tool's menu panel: it lists narrations and presentations, starts and stops
 * playback and recording, deletes recordings and sets the narration volume. GUI events change the
 * selection, folder and filter or call the narration player and presentation manager directly.
 * Update then polls the player's state each frame and sets the buttons, colours and state text
 * from it, so handlers need not refresh the buttons themselves. List changes only raise
 * m_listDirty, and Update rebuilds the rows once at its end. Each hand can have its own handler,
 * so flags the player keeps as a right and left pair are cleared for this hand only.
 */
#include "tools/scenetools/NarratorToolMenuHandler.h"

#include "tools/Tool.h"
#include "tools/components/DefaultToolDevices.h"

#include "app/core/Core.h"
#include "app/menus/MenuStateMachine.h"
#include "foundation/Assert.h"
#include "foundation/ConfigManager.h"
#include "foundation/EventManager.h"
#include "foundation/FileHandle.h"
#include "foundation/Log.h"
#include "gui/Button.h"
#include "gui/CheckBox.h"
#include "gui/GUILayout.h"
#include "gui/GUILoader.h"
#include "gui/Label.h"
#include "gui/ScrollWindow.h"
#include "gui/Slider.h"
#include "libraries/NarrationLibrary.h"
#include "multiplayer/MultiplayerClient.h"
#include "narration/AudioScene.h"
#include "narration/CaptureManager.h"
#include "narration/KeyFrameManager.h"
#include "narration/NarrationPlayer.h"
#include "narration/PresentationManager.h"
#include "narration/SupplementalFileManager.h"
#include "narration/Teleprompter.h"
#include "projects/BaseProject.h"
#include "vr/VRDevice.h"

#include <cstdio>
#include <strings.h>
#include <utility>

namespace {

// Element names looked up in the menu layout. SetControl skips a name that is not found without
// any message, so renaming an element in the layout alone leaves its button unmanaged.
constexpr const char* kStateDescription = "state_description";
constexpr const char* kPausePlayCheckBox = "recording_pause_play_checkbox";
constexpr const char* kPlayAllButton = "play_all_button";
constexpr const char* kRecordAudioButton = "record_audio_button";
constexpr const char* kRestoreStateButton = "restore_state_button";
constexpr const char* kRecordVideoButton = "record_video_button";
constexpr const char* kRecordingCaptureButton = "recording_capture_button";
constexpr const char* kStopButton = "recording_stop_button";
constexpr const char* kTrimButton = "trim_remaining_button";
constexpr const char* kDeleteButton = "delete_current_recording_button";
constexpr const char* kPausePlayBackground = "recording_pause_play_background";
constexpr const char* kPlayAllBackground = "play_all_background";
constexpr const char* kRecordAudioBackground = "record_audio_background";
constexpr const char* kRestoreStateBackground = "restore_state_background";
constexpr const char* kRecordVideoBackground = "record_video_background";
constexpr const char* kCaptureBackground = "capture_background";
constexpr const char* kStopBackground = "recording_stop_background";
constexpr const char* kTrimBackground = "trim_remaining_background";
constexpr const char* kDeleteProgress = "delete_current_recording_progress";
constexpr const char* kVolumeSlider = "volume_slider";
constexpr const char* kVolumeValue = "volume_value";
constexpr const char* kFilterCheckBox = "filter_opened_projects_checkbox";
constexpr const char* kBackButton = "BackButton";
constexpr const char* kRecordingsWindow = "recordings_scrollwindow";
// Config variable that carries the volume between sessions: CreateMenu reads it and OnChangeVolume
// writes it.
constexpr const char* kVolumeSetting = "narratorVolume";
// Selections hold the bare recording name; DeleteSelection appends this to get the file name the
// library looks up.
constexpr const char* kNarrationExtension = ".vxn";

// The colour variables of the controls.
constexpr const char* kRedSolid = "RedSolid";
constexpr const char* kRedButton = "RedButton";
constexpr const char* kAccentSolid = "AccentSolid";
constexpr const char* kAccentDarker = "AccentDarker";
constexpr const char* kInactive = "InactiveLightGray";
constexpr const char* kTransparentGray = "TransparentGray";

// The progress bar's relative width per second held: 2 s fill it.
constexpr float kProgressPercentPerSecond = 100.0f / NarratorToolMenuHandler::kDeleteHoldSeconds;
constexpr float kDeletedPulse = 1.0f;

// One decimal and an x, so 1.46 reads 1.5x. The text is for display only; the gain itself is not
// rounded.
std::string VolumeText(float volume)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.1fx", volume);
    return text;
}

// A missing controller counts as not pressed, which is what lets UpdateHold end a hold when the
// hand disappears.
bool TriggerPressed(const std::shared_ptr<VRController>& controller)
{
    if (!controller)
        return false;
    // The size is checked before indexing because a controller may report fewer buttons. The state
    // is tested as a bit mask, so other bits set beside kPressed do not matter.
    const std::vector<int32_t>& buttons = controller->GetButtonStates();
    return buttons.size() > static_cast<size_t>(VRController::TriggerButton) &&
           (buttons[VRController::TriggerButton] & VRController::kPressed) != 0;
}

// Check boxes go through their own setter, which also refreshes them; other elements take the
// plain one. The element must not be null, which SetControl has checked.
void SetElementEnabled(GUIElement* element, bool enabled)
{
    if (auto* box = dynamic_cast<CheckBox*>(element))
        box->SetEnabledAndRefresh(enabled);
    else
        element->SetEnabled(enabled);
}

} // namespace

NarratorToolMenuHandler::NarratorToolMenuHandler(Tool* tool) : ToolMenuHandler(tool), m_currentFolder(kRootFolder) {}

NarratorToolMenuHandler::~NarratorToolMenuHandler() = default;

// Null without a core. Update and the GUIAction receiver both test for that and do nothing.
NarrationPlayer* NarratorToolMenuHandler::Player() const
{
    return m_tool->m_core ? m_tool->m_core->GetNarrationPlayer() : nullptr;
}

// A connected controller decides the hand; without one the tool's stored side is used. This choice
// also picks which half of the player's paired flags belongs to this menu.
bool NarratorToolMenuHandler::IsRight() const
{
    return m_tool->m_controller ? m_tool->m_controller->GetIsRight() : m_tool->m_isRight;
}

// The state number indexes the table directly, so the texts must stay in the order of the player's
// state values. State 2 gives PLAYING inside bold and colour tags; anything outside 0 to 4 gives
// an empty string instead of reading past the table.
std::string NarratorToolMenuHandler::StateText(int state)
{
    static const char* const kTexts[] = {"IDLE", "RECORDING", "PLAYING", "PAUSED", "CONFIRM"};
    if (state < 0 || state > 4)
        return std::string();
    return std::string("<b><c#FFFFFF88>") + kTexts[state] + "</c></b>";
}

// Empty unless the teleprompter is active and has at least one script; ChooseRecordingName takes
// empty as a sign to try its next source.
std::string NarratorToolMenuHandler::TeleprompterScriptName(Core& core)
{
    const Teleprompter* teleprompter = core.GetTeleprompter();
    if (!teleprompter || !teleprompter->IsActive() || teleprompter->GetScriptNames().empty())
        return std::string();
    return teleprompter->GetScriptName();
}

// The first source that applies wins: the active teleprompter script, then the open project, then
// a time stamp. With both a script and a project open, the recording is named after the script.
std::string NarratorToolMenuHandler::ChooseRecordingName(Core* core)
{
    if (!core)
        return NarrationPlayer::GetTimeStampFilename();
    const std::string script = TeleprompterScriptName(*core);
    if (!script.empty())
        return script;
    if (const BaseProject* project = core->GetProject())
        return project->GetProjectName();
    return NarrationPlayer::GetTimeStampFilename();
}

std::unique_ptr<GUIElement> NarratorToolMenuHandler::CreateMenu()
{
    // The fresh layout knows nothing of earlier choices, so the filter and volume are put back
    // into it below.
    std::unique_ptr<GUIElement> root = LoadMenu(kLayout);
    // Loaded once and kept, so recreating the menu does not load the row layout again.
    if (!m_rowTemplate)
        m_rowTemplate = GUILoader::GetInstance().LoadDOC(kRowTemplateLayout);
    if (auto* filter = Find<CheckBox>(m_menu, kFilterCheckBox))
        filter->SetChecked(m_filterOpenedProjects);
    const float volume = ConfigManager::GetFloatVariable(kVolumeSetting);
    // The stored volume is applied to the audio scene as well as shown, so slider and sound agree
    // from the start.
    if (AudioScene* audio = m_tool->m_core ? m_tool->m_core->GetAudioScene() : nullptr)
        audio->SetUserGain(0, volume);
    ShowVolume(volume);
    // New menus start without rows of their own state; the next Update that finds a player fills
    // the list.
    m_listDirty = true;
    return root;
}

// A bare second instance of the layout: no volume, filter or list state is applied to it and the
// handler's own members stay as they are.
std::unique_ptr<GUIElement> NarratorToolMenuHandler::CreateMenuCopy()
{
    return GUILoader::GetInstance().LoadDOC(kLayout);
}

// Changes the display only. Callers set the gain and the config themselves, which lets
// UpdateVolume show a value without writing it back.
void NarratorToolMenuHandler::ShowVolume(float volume)
{
    if (auto* slider = Find<Slider>(m_menu, kVolumeSlider))
        slider->SetValue(volume);
    SetLabelText(m_menu, kVolumeValue, VolumeText(volume));
}

void NarratorToolMenuHandler::SetBackButtonVisible(bool visible)
{
    if (GUIElement* back = m_menu ? m_menu->FindElement(kBackButton) : nullptr)
        back->SetVisible(visible);
}

void NarratorToolMenuHandler::ResetScroll()
{
    if (auto* window = Find<ScrollWindow>(m_menu, kRecordingsWindow))
        window->SetScrollPosition(0.0f);
}

// --- The controls -------------------------------------------------------------

void NarratorToolMenuHandler::SetControl(const char* name, bool on, const char* onColour, const char* offColour)
{
    GUIElement* element = m_menu ? m_menu->FindElement(name) : nullptr;
    if (!element)
        return;
    // Enabling and colouring go together, so a button never looks active while it refuses presses,
    // or the reverse.
    SetElementEnabled(element, on);
    SetColourVariable(element, on ? onColour : offColour);
}

// Backgrounds only change colour and are not enabled or disabled; pass the same condition as for
// the matching control to keep the two in step.
void NarratorToolMenuHandler::SetBackground(const char* name, bool on, const char* onColour, const char* offColour)
{
    SetColourVariable(m_menu ? m_menu->FindElement(name) : nullptr, on ? onColour : offColour);
}

void NarratorToolMenuHandler::SetStopButton(bool on)
{
    SetControl(kStopButton, on, kRedSolid, kInactive);
    SetBackground(kStopBackground, on, kRedButton, kTransparentGray);
}

void NarratorToolMenuHandler::SetCaptureButton(bool on)
{
    SetControl(kRecordingCaptureButton, on, kRedSolid, kInactive);
    SetBackground(kCaptureBackground, on, kRedButton, kTransparentGray);
}

void NarratorToolMenuHandler::SetTrimButton(bool on)
{
    SetControl(kTrimButton, on, kRedSolid, kInactive);
    SetBackground(kTrimBackground, on, kRedButton, kTransparentGray);
}

// Only narrations can be deleted from here, so a selected presentation keeps the button off even
// when the caller asks for it on.
void NarratorToolMenuHandler::SetDeleteButton(bool on)
{
    SetControl(kDeleteButton, on && !m_presentationSelected, kRedButton, kTransparentGray);
}

// Example: idle with a presentation selected (enabled, not playing) leaves only pause/play and
// record video on. While playing, only pause/play is on. A pause passes playing as false, so it
// opens the same buttons as idle with a selection.
void NarratorToolMenuHandler::SetPlayControls(bool enabled, bool playing)
{
    const bool narrationOnly = enabled && !playing && !m_presentationSelected;
    const bool notPlaying = enabled && !playing;
    SetControl(kPausePlayCheckBox, enabled, kAccentSolid, kInactive);
    // The check mark is written from the player's state every frame, overriding whatever a press
    // left in the box.
    if (auto* box = Find<CheckBox>(m_menu, kPausePlayCheckBox))
        box->SetChecked(playing);
    SetControl(kPlayAllButton, narrationOnly, kAccentSolid, kInactive);
    SetControl(kRecordAudioButton, narrationOnly, kRedSolid, kInactive);
    SetControl(kRestoreStateButton, narrationOnly, kAccentSolid, kInactive);
    SetControl(kRecordVideoButton, notPlaying, kRedSolid, kInactive);
    SetBackground(kPausePlayBackground, enabled, kAccentDarker, kTransparentGray);
    SetBackground(kPlayAllBackground, narrationOnly, kAccentDarker, kTransparentGray);
    SetBackground(kRecordAudioBackground, narrationOnly, kRedButton, kTransparentGray);
    SetBackground(kRestoreStateBackground, narrationOnly, kAccentDarker, kTransparentGray);
    SetBackground(kRecordVideoBackground, notPlaying, kRedButton, kTransparentGray);
}

void NarratorToolMenuHandler::SetStateText(const std::string& text)
{
    SetLabelText(m_menu, kStateDescription, text);
}

// Each way a hold ends, by release, lost hand or completed deletion, comes through here, so the
// next press starts from zero time and an empty bar.
void NarratorToolMenuHandler::ResetHold()
{
    m_holding = false;
    m_holdTime = 0.0f;
    if (GUIElement* bar = m_menu ? m_menu->FindElement(kDeleteProgress) : nullptr)
        bar->SetLayoutAnchor(kAnchorWidth, kUnitRel, 0.0f);
}

// --- Update -------------------------------------------------------------------

void NarratorToolMenuHandler::UpdateDirtyFlags(NarrationPlayer& player)
{
    const bool hasProject = m_tool->m_core && m_tool->m_core->GetProject();
    // Closing a project forces a rebuild whatever the player's flags say. They are left untouched
    // in this frame and looked at in the next one, when m_hadProject is already false.
    if (m_hadProject && !hasProject) {
        m_listDirty = true;
    } else {
        const std::pair<bool, bool> dirty = player.GetAreMenusDirty();
        const bool right = IsRight();
        // The pair is right hand first, left hand second.
        if (right ? dirty.first : dirty.second) {
            if (player.GetState() == NarrationPlayer::kIdle)
                m_listDirty = true;
            // Only this hand's half is cleared; clearing both would take the notice away from the
            // other hand's menu before it had seen it.
            player.SetAreMenusDirty(right ? std::make_pair(false, dirty.second) : std::make_pair(dirty.first, false));
        }
    }
    m_hadProject = hasProject;
}

// Sets every button group in each known state, since nothing else switches them off when the state
// changes. A new player state needs its own case with all five setters.
void NarratorToolMenuHandler::UpdateControls(NarrationPlayer& player)
{
    Core* core = m_tool->m_core;
    const int state = player.GetState();
    switch (state) {
    case NarrationPlayer::kIdle: {
        const MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
        // Without a client the state counts as 0, which leaves capture enabled; client states 2
        // and 4 turn it off.
        const int clientState = client ? client->GetState() : 0;
        const bool hasSelection = !m_selection.empty();
        SetStopButton(false);
        SetPlayControls(hasSelection, false);
        SetCaptureButton(clientState != 2 && clientState != 4);
        SetDeleteButton(hasSelection);
        SetTrimButton(false);
        // m_previousState still holds the last frame's state here, as it is updated at the end. A
        // direct step from recording to idle therefore marks the list exactly once.
        if (m_previousState == NarrationPlayer::kRecording)
            m_listDirty = true;
        break;
    }
    case NarrationPlayer::kRecording:
        // The selection follows the running recording, so the new narration is already selected
        // when it ends. The presentation flag has to go with it, or the name would be treated as a
        // presentation.
        m_selection = player.GetCurrentRecordingName();
        m_presentationSelected = false;
        SetStopButton(true);
        SetPlayControls(false, false);
        SetCaptureButton(false);
        SetDeleteButton(false);
        SetTrimButton(false);
        break;
    case NarrationPlayer::kPlaying:
        SetStopButton(true);
        SetPlayControls(true, true);
        SetCaptureButton(false);
        SetDeleteButton(false);
        SetTrimButton(false);
        break;
    case NarrationPlayer::kPaused: {
        const PresentationManager* presentations = core ? core->GetPresentationManager() : nullptr;
        SetStopButton(true);
        SetPlayControls(true, false);
        SetCaptureButton(false);
        SetDeleteButton(false);
        // Trimming is off while a presentation runs (state 1, the same test as in OnStop); without
        // a presentation manager it stays on.
        SetTrimButton(!(presentations && presentations->GetState() == 1));
        break;
    }
    case NarrationPlayer::kAwaitingSave:
        SetStopButton(false);
        SetPlayControls(false, false);
        SetCaptureButton(false);
        SetDeleteButton(false);
        SetTrimButton(false);
        break;
    default:
        VXLOG_ERROR("Unhandled state in NarratorToolMenuHandler::Update()");
        // The state is remembered, but the early return keeps the old state text and buttons.
        m_previousState = state;
        return;
    }
    SetStateText(StateText(state));
    m_previousState = state;
}

// Advances a press on the delete button that the press event began. It needs the trigger held on
// the same hand throughout.
void NarratorToolMenuHandler::UpdateHold(float seconds)
{
    if (!m_holding)
        return;
    DefaultToolDevices* devices = GetDevices();
    // The cursor stored at the press picks the hand: 0 is the primary controller, any other value
    // the secondary one.
    const ControllerPtr controller = !devices            ? nullptr
                                     : m_holdCursor == 0 ? devices->GetPrimaryController()
                                                         : devices->GetSecondaryController();
    // A hand that is gone (or lets go) holds nothing: the hold ends and
    // nothing is deleted.
    if (!TriggerPressed(controller)) {
        ResetHold();
        return;
    }
    m_holdTime += seconds;
    // Strictly greater, so the deletion comes in the first frame past the limit. The controller
    // cannot be null here because TriggerPressed has already refused that.
    if (m_holdTime > kDeleteHoldSeconds) {
        // Ending the hold before deleting makes one press delete one recording, even if the
        // trigger stays down.
        ResetHold();
        controller->Vibrate(kDeletedPulse, 0);
        DeleteSelection();
        return;
    }
    // Relative width in percent: 0.5 s held at 50 per second gives 25.
    if (GUIElement* bar = m_menu ? m_menu->FindElement(kDeleteProgress) : nullptr)
        bar->SetLayoutAnchor(kAnchorWidth, kUnitRel, m_holdTime * kProgressPercentPerSecond);
}

// Selection and list change only after the file has really been removed; an unknown path or a
// failed removal leaves everything as it was.
void NarratorToolMenuHandler::DeleteSelection()
{
    Core* core = m_tool->m_core;
    NarrationLibrary* library = core ? core->GetNarrationLibrary() : nullptr;
    if (!library || m_selection.empty())
        return;
    const SB::Path path = library->GetPathFromFilename(m_selection + kNarrationExtension);
    if (path.empty() || !library->RemoveFile(path))
        return;
    m_listDirty = true;
    m_selection.clear();
    SB::BasicEvents::GUIAction deleted;
    deleted.action = "recording_deleted";
    deleted.inProgress = false;
    // Addressed to the opposite hand's panel, so a menu there rebuilds its list too. This handler
    // has already marked its own.
    if (SB::EventManager* events = core->GetEventManager())
        events->Send(deleted, IsRight() ? MenuStateMachine::kLeftPanelMask : MenuStateMachine::kRightPanelMask);
    library->NarrationDeletedFromVR();
}

void NarratorToolMenuHandler::UpdateVolume(NarrationPlayer& player)
{
    // Right hand first, as with the dirty flags. Either flag refreshes this display, but only this
    // hand's is cleared below, so the other menu still gets its turn.
    const std::pair<bool, bool> update = player.GetShouldUpdateVolumeSlider();
    if (!update.first && !update.second)
        return;
    const AudioScene* audio = m_tool->m_core ? m_tool->m_core->GetAudioScene() : nullptr;
    // The live gain is preferred; the stored setting stands in when there is no audio scene.
    ShowVolume(audio ? audio->GetUserGain(0) : ConfigManager::GetFloatVariable(kVolumeSetting));
    if (IsRight())
        player.SetShouldUpdateVolumeSlider(false, update.second);
    else
        player.SetShouldUpdateVolumeSlider(update.first, false);
}

// The order matters: the dirty flags, the controls and the hold can each mark the list, so the
// rebuild comes last and one pass covers them all in the same frame.
void NarratorToolMenuHandler::Update(float seconds)
{
    NarrationPlayer* player = Player();
    if (!player)
        return;
    UpdateDirtyFlags(*player);
    UpdateControls(*player);
    UpdateHold(seconds);
    // Compared without regard to case, so a root path spelled with other capitals still hides the
    // button.
    SetBackButtonVisible(strcasecmp(m_currentFolder.string().c_str(), kRootFolder) != 0);
    UpdateVolume(*player);
    if (m_listDirty) {
        RebuildList();
        m_listDirty = false;
    }
}

// --- Events -------------------------------------------------------------------

void NarratorToolMenuHandler::EventReceiver_OnEvent(const GUIPressEvent& press)
{
    // Only the delete button needs the press itself, because it acts on a hold; the other buttons
    // are served by their GUIAction.
    if (press.action != "recording_delete_current")
        return;
    m_holding = true;
    m_holdCursor = press.cursor;
}

// One button with three meanings: start the selection when idle, pause when playing, resume when
// paused. While recording or awaiting confirmation a press does nothing.
void NarratorToolMenuHandler::OnPausePlay(NarrationPlayer& player, int state)
{
    Core* core = m_tool->m_core;
    if (state == NarrationPlayer::kIdle) {
        if (m_selection.empty())
            return;
        if (m_presentationSelected) {
            if (PresentationManager* presentations = core ? core->GetPresentationManager() : nullptr)
                presentations->PlayPresentation(m_selection, 0);
        } else {
            player.Play(m_selection);
        }
    } else if (state == NarrationPlayer::kPlaying) {
        player.PausePlaying();
    } else if (state == NarrationPlayer::kPaused) {
        player.ResumePlaying();
    }
}

void NarratorToolMenuHandler::OnCapture(NarrationPlayer& player, int state)
{
    if (state == NarrationPlayer::kIdle) {
        player.RecordWithCountdown(ChooseRecordingName(m_tool->m_core));
        return;
    }
    // A press while a take waits for confirmation is dropped quietly; recording, playing and
    // paused reach the assertion below.
    if (state == NarrationPlayer::kAwaitingSave)
        return;
    VXASSERT(false, "Cannot start recording in current state.");
}

void NarratorToolMenuHandler::OnStop(NarrationPlayer& player, int state)
{
    Core* core = m_tool->m_core;
    PresentationManager* presentations = core ? core->GetPresentationManager() : nullptr;
    // Read before the player is stopped, so the choice to stop the presentation too rests on the
    // state at the press.
    const bool presenting = presentations && presentations->GetState() == 1;
    switch (state) {
    case NarrationPlayer::kIdle: VXASSERT(false, "Cannot stop recording while idle."); break;
    case NarrationPlayer::kRecording:
        // The name is taken while the recording still runs, so the finished narration stays
        // selected.
        m_selection = player.GetCurrentRecordingName();
        player.StopRecording();
        m_listDirty = true;
        break;
    case NarrationPlayer::kPlaying: {
        player.StopPlaying();
        // A presentation plays through the narration player, so both have to be stopped; a plain
        // narration needs only the player.
        if (presenting)
            presentations->StopPlaying();
        KeyFrameManager* keyFrames = core ? core->GetKeyFrameManager() : nullptr;
        if (keyFrames && keyFrames->GetIsCapturing()) {
            // The video being made of the narration ends here.
            if (CaptureManager* capture = core->GetCaptureManager())
                if (const std::shared_ptr<ICaptureReceiver> receiver = capture->GetCaptureReceiver())
                    receiver->SetEndTime(0);
            if (SupplementalFileManager* files = core->GetSupplementalFileManager())
                files->SetDisplayImage(SB::Path());
        }
        break;
    }
    case NarrationPlayer::kPaused:
        player.StopPlaying();
        if (presenting)
            presentations->StopPlaying();
        break;
    default: break;
    }
}

// Runs for every step of a drag: gain, display and saved config follow at once, and only the
// callback waits for the end.
void NarratorToolMenuHandler::OnChangeVolume(const SB::BasicEvents::GUIAction& action)
{
    Core* core = m_tool->m_core;
    const float volume = action.value;
    if (AudioScene* audio = core ? core->GetAudioScene() : nullptr)
        audio->SetUserGain(0, volume);
    ShowVolume(volume);
    ConfigManager::SetFloatVariable(kVolumeSetting, volume);
    ConfigManager::SaveConfig();
    // The host hears of the final value only, not of every step of a drag.
    if (!action.inProgress)
        if (NarrationPlayer* player = Player())
            player->PerformVolumeCallback();
}

// Dispatches on the action's name; names not listed here fall through without effect. Most
// branches change state only and leave the visible result to the next Update.
void NarratorToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action)
{
    NarrationPlayer* player = Player();
    if (!player)
        return;
    Core* core = m_tool->m_core;
    PresentationManager* presentations = core ? core->GetPresentationManager() : nullptr;
    const int state = player->GetState();
    const std::string& name = action.action;
    // Guards the actions that work on narrations alone: play all, redub and restore state.
    const bool narrationSelected = !m_selection.empty() && !m_presentationSelected;

    if (name == "recording_pause_play") {
        OnPausePlay(*player, state);
    } else if (name == "play_all") {
        if (!narrationSelected)
            return;
        player->SetIsPlayingAll(true);
        // Playback starts with the first name in the player's list, not with the selection, which
        // only has to exist.
        const std::vector<std::string> names = player->GetRecordingNames();
        if (!names.empty())
            player->Play(names.front());
    } else if (name == "recording_capture") {
        OnCapture(*player, state);
    } else if (name == "recording_stop") {
        OnStop(*player, state);
    } else if (name == "trim_remaining") {
        if (!m_presentationSelected)
            player->TrimRemaining();
    } else if (name == "redub_audio") {
        if (!narrationSelected)
            return;
        player->Play(m_selection);
        player->SetIsRedubbingAudio(true);
    } else if (name == "recording_delete_current") {
        // The button let go before the hold was over.
        if (action.cursor == m_holdCursor)
            ResetHold();
    } else if (name == "selected_recording") {
        m_selection = action.argument;
        m_presentationSelected = false;
        m_listDirty = true;
    } else if (name == "selected_presentation") {
        m_selection = action.argument;
        m_presentationSelected = true;
        m_listDirty = true;
        if (presentations)
            presentations->CheckProjects(action.argument);
    } else if (name == "recording_deleted") {
        // Sent by the other hand's DeleteSelection after it removed a file.
        m_listDirty = true;
    } else if (name == "record_video") {
        if (m_selection.empty())
            return;
        if (m_presentationSelected) {
            if (presentations) {
                // Playback is started first and the video recording is then requested on it; the
                // narration branch keeps the same order.
                presentations->PlayPresentation(m_selection, 0);
                presentations->RecordVideo();
            }
        } else {
            player->Play(m_selection);
            player->RecordVideo();
        }
    } else if (name == "narration_rootfolder") {
        m_narrationsExpanded = !m_narrationsExpanded;
        m_listDirty = true;
    } else if (name == "narration_subfolder") {
        // The argument replaces the current folder and is not appended to it, so rows must carry a
        // path that stands on its own.
        m_currentFolder = SB::Path(action.argument);
        SetBackButtonVisible(true);
        ResetScroll();
        m_listDirty = true;
    } else if (name == "previous_dir") {
        // Stops at the root; without this, parent_path would climb out of the narration folders.
        if (m_currentFolder == SB::Path(kRootFolder))
            return;
        m_currentFolder = m_currentFolder.parent_path();
        m_listDirty = true;
        if (m_currentFolder == SB::Path(kRootFolder))
            SetBackButtonVisible(false);
        ResetScroll();
    } else if (name == "presentation_folder") {
        m_presentationsExpanded = !m_presentationsExpanded;
        m_listDirty = true;
    } else if (name == "filter_opened_projects") {
        const auto* filter = Find<CheckBox>(m_menu, kFilterCheckBox);
        // The check box is the source of truth; the action's own value is used only if the box
        // cannot be found.
        m_filterOpenedProjects = filter ? filter->IsChecked() : action.checked;
        m_listDirty = true;
        m_presentationSelected = false;
        // The selected entry may not pass the new filter, so the selection is dropped rather than
        // left pointing at a row that is not listed.
        m_selection.clear();
    } else if (name == "change_volume") {
        OnChangeVolume(action);
    } else if (name == "restore_state") {
        if (narrationSelected)
            player->RestoreState(m_selection);
    }
}
