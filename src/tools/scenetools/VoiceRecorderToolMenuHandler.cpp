/*
 * Keeps one hand's panel in step with the audio recorder, which the other hand's panel and the
 * radial menus also use. Button events only drive the recorder and set dirty marks; the visible
 * change waits for Update. Update shows the state, takes over this hand's flag from the recorder
 * into m_listDirty and then rebuilds the list at most once. CreateMenu has to come first, as it
 * supplies both the panel and the row template that RebuildList clones.
 */
#include "tools/scenetools/VoiceRecorderToolMenuHandler.h"

#include "tools/Tool.h"

#include "app/core/Core.h"
#include "app/menus/MenuStateMachine.h"
#include "foundation/Assert.h"
#include "foundation/BasicEvents.h"
#include "foundation/EventManager.h"
#include "foundation/Log.h"
#include "gui/GUILayout.h"
#include "gui/GUILoader.h"
#include "gui/Label.h"
#include "gui/ScrollWindow.h"
#include "narration/AudioRecorder.h"
#include "vr/VRDevice.h"

#include <algorithm>

namespace {

constexpr const char* kVoiceCaptureButton = "recording_capture_button";
constexpr const char* kVoiceCaptureBackground = "capture_background";
constexpr const char* kVoiceStopButton = "recording_stop_button";
constexpr const char* kVoiceStopBackground = "recording_stop_background";
constexpr const char* kVoiceStateDescription = "state_description";
constexpr const char* kVoiceListWindow = "recordings_scrollwindow";
constexpr const char* kVoiceRowLabel = "ButtonLabel";
constexpr const char* kVoiceRowIcons[] = {"ButtonIconOpen", "ButtonIconClosed"};
constexpr int kVoiceRowTextStyle = 1;

} // namespace

VoiceRecorderToolMenuHandler::~VoiceRecorderToolMenuHandler() = default;

AudioRecorder* VoiceRecorderToolMenuHandler::Recorder() const
{
    return m_tool->m_core ? m_tool->m_core->GetAudioRecorder() : nullptr;
}

// The controller's own side wins; the side stored in the tool serves while no controller is
// attached.
bool VoiceRecorderToolMenuHandler::IsRight() const
{
    return m_tool->m_controller ? m_tool->m_controller->GetIsRight() : m_tool->m_isRight;
}

std::string VoiceRecorderToolMenuHandler::StateText(int state)
{
    switch (state) {
    case AudioRecorder::Idle: return "<b><c#FFFFFF88>IDLE</c></b>";
    case AudioRecorder::Recording: return "<b><c#FFFFFF88>RECORDING</c></b>";
    default: return std::string();
    }
}

std::unique_ptr<GUIElement> VoiceRecorderToolMenuHandler::CreateMenu()
{
    std::unique_ptr<GUIElement> root = LoadMenu(kLayout);
    // The template outlives the panels and is stripped once, so every clone comes without the
    // icons. If loading fails it stays null: RebuildList then does nothing, and the next
    // CreateMenu tries again.
    if (!m_rowTemplate) {
        m_rowTemplate = GUILoader::GetInstance().LoadDOC(kRowTemplateLayout);
        if (m_rowTemplate)
            for (const char* icon : kVoiceRowIcons)
                m_rowTemplate->RemoveElement(icon);
    }
    // A new panel needs its rows even when no recording has changed since the last one was filled.
    m_listDirty = true;
    return root;
}

void VoiceRecorderToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action)
{
    AudioRecorder* recorder = Recorder();
    if (!recorder)
        return;
    const bool recording = recorder->GetState() == AudioRecorder::Recording;
    if (action.action == "recording_capture") {
        if (!recording)
            recorder->StartRecording();
    } else if (action.action == "recording_stop") {
        VXASSERT(recording, "Cannot stop recording in current state.");
        if (!recording)
            return;
        recorder->StopRecording();
        // This hand's mark and the recorder's pair are both set, yet cost this panel a single
        // rebuild, since Update merges them first. The other hand's panel learns of the new file
        // only through the pair.
        m_listDirty = true;
        recorder->SetAreMenusDirty({true, true});
    }
}

void VoiceRecorderToolMenuHandler::SetButton(const char* button, const char* background, bool on)
{
    if (GUIElement* element = m_menu ? m_menu->FindElement(button) : nullptr) {
        element->SetEnabled(on);
        SetColourVariable(element, on ? "RedSolid" : "InactiveLightGray");
    }
    // Looked up apart from the button, so a layout without the button still gets its background
    // coloured.
    SetColourVariable(m_menu ? m_menu->FindElement(background) : nullptr, on ? "RedButton" : "TransparentGray");
}

void VoiceRecorderToolMenuHandler::ShowState(int state)
{
    if (state != AudioRecorder::Idle && state != AudioRecorder::Recording) {
        VXLOG_ERROR("Unhandled state in VoiceRecorderToolMenuHandler::Update()");
        return;
    }
    const bool recording = state == AudioRecorder::Recording;
    // The two calls get opposite values, so exactly one of the buttons is enabled in either known
    // state.
    SetButton(kVoiceStopButton, kVoiceStopBackground, recording);
    SetButton(kVoiceCaptureButton, kVoiceCaptureBackground, !recording);
    SetLabelText(m_menu, kVoiceStateDescription, StateText(state));
}

void VoiceRecorderToolMenuHandler::Update(float)
{
    AudioRecorder* recorder = Recorder();
    if (!recorder)
        return;
    ShowState(recorder->GetState());

    const AudioRecorder::MenuFlags dirty = recorder->GetAreMenusDirty();
    const bool right = IsRight();
    if (right ? dirty.first : dirty.second) {
        // Clears only this hand's half and writes the other back as read; clearing both would make
        // the other panel miss the recording. For the right hand, (true, true) becomes (false,
        // true).
        recorder->SetAreMenusDirty(right ? AudioRecorder::MenuFlags(false, dirty.second)
                                         : AudioRecorder::MenuFlags(dirty.first, false));
        m_listDirty = true;
    }
    if (m_listDirty) {
        RebuildList();
        m_listDirty = false;
    }
}

void VoiceRecorderToolMenuHandler::RebuildList()
{
    Core* core = m_tool->m_core;
    AudioRecorder* recorder = Recorder();
    auto* window = Find<ScrollWindow>(m_menu, kVoiceListWindow);
    if (!window || !recorder || !m_rowTemplate)
        return;
    // The files are named after their start: sorted, the oldest comes first.
    std::vector<std::string> names = recorder->GetRecordings();
    // Sorts a local copy, so the recorder's own order is left alone.
    std::sort(names.begin(), names.end());
    // Pairs with the Attach at the end: a return added between the two would leave the window
    // detached.
    window->Detach();
    window->DeleteChildren();
    float y = 0.0f;
    for (const std::string& name : names) {
        std::unique_ptr<GUIElement> row = m_rowTemplate->CloneTree();
        // The template's own anchors go first, so that only the four set here place the row: full
        // width, fixed height and a top that moves down by kRowPitch, giving 0, 85, 170 and so on.
        row->ClearLayoutAnchors();
        row->AddLayoutAnchor(kAnchorLeft, kUnitAbs, 0.0f);
        row->AddLayoutAnchor(kAnchorTop, kUnitPt, y);
        row->AddLayoutAnchor(kAnchorRight, kUnitAbs, 0.0f);
        row->AddLayoutAnchor(kAnchorHeight, kUnitAbs, kRowHeight);
        if (auto* label = dynamic_cast<Label*>(row->FindElement(kVoiceRowLabel))) {
            label->m_text = name;
            label->m_style = kVoiceRowTextStyle;
        }
        window->AddChild(std::move(row));
        y += kRowPitch;
    }
    // After the loop y is the number of rows times the pitch, so three rows give 255 and a length
    // of 225.
    window->SetInternalLength(y - kListEndTrim);
    window->SetSnapInterval(kListSnap);
    // The mask ties the list to the panel of the hand that holds this tool.
    if (SB::EventManager* events = core ? core->GetEventManager() : nullptr)
        window->Attach(events, IsRight() ? MenuStateMachine::kRightPanelMask : MenuStateMachine::kLeftPanelMask);
}
