// NarratorToolMenuHandler: the hand panel of the narrator tool
// ("NarratorToolMenu.xml"). It shows the narration player's state and the
// buttons that drive it (record, stop, play or pause, play all, trim, redub,
// restore, record video), a delete button that removes the selected
// recording when held for more than 2 s (its bar "delete_current_recording_
// progress" fills meanwhile), the narration volume, a check box that lists
// only what uses an opened project, a back button, and in the scroll window
// "recordings_scrollwindow" the list of the narration library's folders and
// recordings and of the presentations (RebuildList, rows cloned from
// "NarratorToolButtonTemplate.xml", 85 points apart).
//
// The controls follow the player's state every frame (the control table in
// Update). The handler keeps the selection, which the tool's radial menu
// (NarratorToolLogic) plays; the two reach each other only through the
// tool's component lookup.
//
// A deletion tells the other hand's panel through the event manager
// ("recording_deleted" with that panel's mask), which rebuilds its list.
//
// Settings: "narratorVolume" (the voice gain of the narration, saved when
// the slider moves).
//
// The row template is loaded with the first menu (the tool list is read
// before a GL context is current, and loading makes sprites).
//
// Ownership: owned by its tool; m_menu points into the last built panel,
// which the menu machine owns; the row template is owned.
// Thread safety: application thread only.
#pragma once

#include "tools/ToolMenuHandler.h"

#include "foundation/IFile.h"

#include <memory>
#include <string>

class Core;
class NarrationPlayer;

class NarratorToolMenuHandler : public ToolMenuHandler {
public:
    static constexpr const char* kLayout = "NarratorToolMenu.xml";
    static constexpr const char* kRowTemplateLayout = "NarratorToolButtonTemplate.xml";
    // The narration library's root folder.
    static constexpr const char* kRootFolder = "narration";
    // Seconds the delete button is held before the recording goes.
    static constexpr float kDeleteHoldSeconds = 2.0f;
    // Rows of the list, in points.
    static constexpr float kRowPitch = 85.0f;
    static constexpr float kListEndTrim = 30.0f;
    static constexpr float kListSnap = 75.0f;

    explicit NarratorToolMenuHandler(Tool* tool);
    ~NarratorToolMenuHandler() override;

    // Loads the panel, sets the filter box and the volume (also the voice
    // gain) and marks the list dirty.
    std::unique_ptr<GUIElement> CreateMenu() override;
    // A further, unconfigured tree of the panel; m_menu is not touched.
    std::unique_ptr<GUIElement> CreateMenuCopy() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
    // A press of "recording_delete_current" starts the hold.
    void EventReceiver_OnEvent(const GUIPressEvent& press) override;
    // Dirty flags, the controls by the player's state, the hold, the back
    // button, the volume, and the list when it is dirty.
    void Update(float seconds) override;

    // Throws the list away and builds it again from the libraries; may
    // choose a default selection (the last recording, else the last
    // presentation).
    void RebuildList();

    std::string GetSelection() const { return m_selection; }
    bool IsPresentationSelected() const { return m_presentationSelected; }
    void ClearSelection() { m_selection.clear(); }

    bool IsHolding() const { return m_holding; }
    float GetHoldTime() const { return m_holdTime; }
    bool IsListDirty() const { return m_listDirty; }
    const SB::Path& GetCurrentFolder() const { return m_currentFolder; }
    bool GetFilterOpenedProjects() const { return m_filterOpenedProjects; }
    bool GetNarrationsExpanded() const { return m_narrationsExpanded; }
    bool GetPresentationsExpanded() const { return m_presentationsExpanded; }

    // The state label's text for a player state; empty for an unknown one.
    static std::string StateText(int state);
    // The name a new recording gets: the teleprompter's current script
    // while it is shown with scripts, else the main project's name, else
    // the local time stamp.
    static std::string ChooseRecordingName(Core* core);

private:
    // The script the teleprompter shows, "" while it is hidden or has none.
    static std::string TeleprompterScriptName(Core& core);
    NarrationPlayer* Player() const;
    bool IsRight() const;
    void UpdateDirtyFlags(NarrationPlayer& player);
    void UpdateControls(NarrationPlayer& player);
    void UpdateHold(float seconds);
    void UpdateVolume(NarrationPlayer& player);
    // Deletes the selected recording after a finished hold.
    void DeleteSelection();
    void ShowVolume(float volume);
    void SetBackButtonVisible(bool visible);
    void ResetScroll();

    // The control setters: enabled state and colour variables.
    void SetStopButton(bool on);
    void SetCaptureButton(bool on);
    void SetTrimButton(bool on);
    void SetDeleteButton(bool on);
    void SetPlayControls(bool enabled, bool playing);
    void SetStateText(const std::string& text);
    // The bar and the hold start over.
    void ResetHold();
    // An element enabled (or not) and coloured with one of two variables.
    void SetControl(const char* name, bool on, const char* onColour, const char* offColour);
    void SetBackground(const char* name, bool on, const char* onColour, const char* offColour);

    void OnPausePlay(NarrationPlayer& player, int state);
    void OnCapture(NarrationPlayer& player, int state);
    void OnStop(NarrationPlayer& player, int state);
    void OnChangeVolume(const SB::BasicEvents::GUIAction& action);

    std::unique_ptr<GUIElement> m_rowTemplate;
    float m_holdTime = 0.0f;
    bool m_holding = false;
    std::string m_selection;
    bool m_listDirty = false;
    bool m_hadProject = false;
    bool m_filterOpenedProjects = false;
    bool m_narrationsExpanded = true;
    bool m_presentationsExpanded = true;
    bool m_presentationSelected = false;
    SB::Path m_currentFolder;
    int m_previousState = 0;
    int m_holdCursor = 0;
};
