// CountingToolMenuHandler: the hand menu of the counting tool. It loads
// "CountingToolMenu.xml" with its three tabs (0 Manual, 1 Automated,
// 2 Proofread), turns the panel's actions into settings (each saved at once)
// and calls on the current project's CountingPointManager and
// CountProofreader, and guards the far-reaching buttons with a
// hold-to-confirm countdown: pressing one makes it pending, and while the
// pressing controller's trigger stays down Update fills the button's bar;
// after 1 s (2 s for deleting all points) the operation runs, a release
// first cancels it.
//
// Settings: "autoCountChn", "autoCountUseLowRes", "autoCountVROff",
// "showLastCountResult", "showProofRegionOvelap", "showAllProofPoints", and
// through the point manager "autoCountKernel".
//
// Both hands' menus show the same points: a change marks the other hand's
// menu dirty in the point manager (first byte the right hand's, second the
// left hand's), and each menu refreshes itself in its Update when it finds
// its own byte set.
//
// Without a current project every action is ignored; a countdown still runs
// and cancels, but runs nothing.
//
// Ownership: owned by its tool; m_menu points into the last built panel,
// which the menu machine owns. Thread safety: application thread only.
#pragma once

#include "tools/ToolMenuHandler.h"

#include <array>
#include <string>

class CountingPointManager;
class CountProofreader;
class CountingToolScene;
class VoxelProject;
class VRController;

class CountingToolMenuHandler : public ToolMenuHandler {
public:
    static constexpr const char* kLayout = "CountingToolMenu.xml";
    enum Tab : int { kManualTab = 0, kAutomatedTab = 1, kProofreadTab = 2 };
    // The guarded operations, in the order their pending flags are checked.
    enum Pending : int {
        kRunTiled = 0,
        kDeleteAll,
        kStartProofread,
        kSetupProofread,
        kResumeSession,
        kSaveSession,
        kPendingCount
    };
    // Hold time after which an operation runs; deleting all points needs
    // twice as long.
    static constexpr float kConfirmSeconds = 1.0f;
    static constexpr float kDeleteAllSeconds = 2.0f;

    using ToolMenuHandler::ToolMenuHandler;

    std::unique_ptr<GUIElement> CreateMenu() override;
    // Released elements.
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
    // Pressed elements: the guarded buttons become pending.
    void EventReceiver_OnEvent(const GUIPressEvent& press) override;
    bool ListensToWristMenu() override { return true; }
    bool ListensToMainMenu() override { return false; }
    // Dirty-menu refresh and the countdown.
    void Update(float seconds) override;

    // The colour radio button shows `colour`.
    void SelectColour(int colour);
    // The outside-ROI check box shows `checked`; with a project both hands'
    // menus are marked dirty.
    void SetShowOutsideROIChecked(bool checked);

    int GetTab() const { return m_tab; }
    bool IsPending(Pending which) const { return m_pending[static_cast<size_t>(which)]; }
    float GetHoldSeconds() const { return m_holdSeconds; }

    // "%d of %d regions" for stride `stride` of maximum `maxStride`.
    static std::string RegionText(int stride, int maxStride);

private:
    VoxelProject* Project() const;
    CountingToolScene* Scene() const;
    bool IsRight() const;
    // Sets the other hand's byte, clears this hand's.
    void MarkOtherHandDirty(CountingPointManager& points) const;
    void ShowTabs();
    void LoadTabContents();
    void RefreshProofreadButtons();
    void ChangeStride(float sliderValue);
    void CreateRoiWithPoints(VoxelProject& project);
    void SetBarWidth(const char* bar, float percent);
    void ClearPending();
    void RunPending(Pending which, VoxelProject& project, VRController& controller);

    int m_tab = kManualTab;
    std::array<bool, kPendingCount> m_pending{};
    float m_holdSeconds = 0.0f;
    // The press event's pointer: set, the secondary controller's trigger is
    // watched, else the primary's.
    int m_pressDevice = 0;
};
