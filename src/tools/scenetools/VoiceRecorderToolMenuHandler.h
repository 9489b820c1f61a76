// VoiceRecorderToolMenuHandler: the hand panel of the voice recorder tool
// ("VoiceRecorderToolMenu.xml"). It repeats the radial menu's record and
// stop buttons ("recording_capture", "recording_stop"), shows the
// recorder's state in "state_description" and lists the voice notes of this
// run in the scroll window "recordings_scrollwindow": one row per file,
// cloned from "NarratorToolButtonTemplate.xml" without its two folder icons,
// 85 points apart, oldest first. Rows carry no action of their own.
//
// The list is rebuilt when the panel is built, when this panel stopped a
// recording, and when the recorder's menus-dirty flag of this hand is set
// (the right hand's tool reads the first flag, the left hand's the second).
//
// Stopping from the panel while the recorder is idle is a caller's error
// (the button is disabled then): reported by an assertion, nothing changes.
//
// The row template is loaded with the first menu (the tool list is read
// before a GL context is current, and loading makes sprites).
//
// Ownership: owned by its tool; m_menu points into the last built panel,
// which the menu machine owns; the row template is owned.
// Thread safety: application thread only.
#pragma once

#include "tools/ToolMenuHandler.h"

#include <memory>
#include <string>
#include <vector>

class AudioRecorder;

class VoiceRecorderToolMenuHandler : public ToolMenuHandler {
public:
    static constexpr const char* kLayout = "VoiceRecorderToolMenu.xml";
    static constexpr const char* kRowTemplateLayout = "NarratorToolButtonTemplate.xml";
    // Rows of the list, in points.
    static constexpr float kRowPitch = 85.0f;
    static constexpr float kListEndTrim = 30.0f;
    static constexpr float kListSnap = 75.0f;
    // The height of a row, in layout units.
    static constexpr float kRowHeight = 0.15f;

    using ToolMenuHandler::ToolMenuHandler;
    ~VoiceRecorderToolMenuHandler() override;

    // Loads the panel (and the row template the first time) and marks the
    // list dirty.
    std::unique_ptr<GUIElement> CreateMenu() override;
    // "recording_capture" starts a recording while idle; "recording_stop"
    // stops one that runs and marks the lists dirty. Others are ignored.
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
    // Presses do nothing here.
    using ToolMenuHandler::EventReceiver_OnEvent;
    // The buttons and the state by the recorder's state, the dirty flags,
    // and the list when it is dirty.
    void Update(float seconds) override;

    // The buttons and the state label for a recorder state (what Update
    // does with the recorder's); an unknown state is logged.
    void ShowState(int state);
    // Throws the list away and builds it again from the recorder's files.
    void RebuildList();
    bool IsListDirty() const { return m_listDirty; }

    // The state label's text for a recorder state; empty for an unknown one.
    static std::string StateText(int state);

private:
    AudioRecorder* Recorder() const;
    bool IsRight() const;
    // A button enabled (or not), coloured with its background.
    void SetButton(const char* button, const char* background, bool on);

    std::unique_ptr<GUIElement> m_rowTemplate;
    bool m_listDirty = false;
};
