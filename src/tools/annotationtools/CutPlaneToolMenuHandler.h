// CutPlaneToolMenuHandler: the hand menu of the cut plane tool, loaded from
// "CutPlaneToolMenu.xml" with two tabs. Settings (0): slab clipping, slab
// width, raw-data patch, orthogonal patches, patch size, snapping and the
// head slab. Cuts (1): the current project's cut planes, one row of
// "CutPlaneItemTemplate.xml" per used slot, placed 90 points per slot
// number and coloured from the project's cut-plane colours; a row selects
// its cut, and holding its delete button with the trigger pressed deletes
// the cut after half a second (the bar fills at twice the frame time).
//
// Both hands' menus show the same cuts: a change sets the other hand's
// flag of the project's cut-list pair (first the right hand's, second the
// left hand's) and each menu rebuilds when it finds its own flag set.
//
// Settings are the hand's ("R" or "L", see CutPlane.h) plus "showAllPlanes"
// and "snapToAxis"; every change is saved at once. Actions that need the
// project leave it alone while none is open.
//
// Ownership: owned by its tool; m_menu points into the last built panel,
// which the menu machine owns and may delete when it replaces it (m_menu
// is null then, see ToolMenuHandler). The row template is the handler's.
// Thread safety: application thread only.
#pragma once

#include "tools/ToolMenuHandler.h"

#include <memory>

class CutPlane;
class VoxelProject;

class CutPlaneToolMenuHandler : public ToolMenuHandler {
public:
    static constexpr const char* kLayout = "CutPlaneToolMenu.xml";
    static constexpr const char* kItemLayout = "CutPlaneItemTemplate.xml";
    enum Tab : int { kSettingsTab = 0, kCutsTab = 1 };
    static constexpr float kRowPoints = 90.0f;
    // Hold time after which a held cut is deleted; the hold counts double.
    static constexpr float kDeleteSeconds = 1.0f;

    explicit CutPlaneToolMenuHandler(Tool* tool);
    ~CutPlaneToolMenuHandler() override;

    // Loads the panel, shows the Settings tab and fills it.
    std::unique_ptr<GUIElement> CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
    // A press of a row's delete button starts holding that cut.
    void EventReceiver_OnEvent(const GUIPressEvent& press) override;
    // A trigger release on the Cuts tab cancels the hold; never consumed.
    bool OnButtonRelease(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    void Update(float seconds) override;

    void SetSlabWidth(float width);
    void SetSlabClippingCheckbox(bool checked);
    void SetShowPatchCheckbox(bool checked);
    // Rebuild in the next Update; with a project both hands' lists too.
    void RequestRefresh(bool refresh);
    // Empties the hold of cut `n` (nothing for -1).
    void CancelDelete(int n);

    int GetTab() const { return m_currentTab; }
    int GetHeldItem() const { return m_heldItem; }
    int GetHeldByOtherHand() const { return m_heldByOtherHand; }
    float GetDeleteProgress() const { return m_deleteProgress; }
    bool GetRefreshRequested() const { return m_refreshRequested; }

private:
    // The panel, or null while it is being replaced.
    GUIElement* Panel() const;
    VoxelProject* Project() const;
    CutPlane* Logic() const;
    bool IsRight() const;
    void MarkOtherHandDirty();
    void ResetTabs();
    void ShowTab(int tab);
    void RefreshContents();
    void FillCutRows();
    void FillSettings();
    void DeleteCut(VoxelProject& project, int n);
    void SetChecked(const char* name, bool checked);

    std::unique_ptr<GUIElement> m_itemTemplate;
    bool m_refreshRequested = false;
    int m_heldItem = -1;
    int m_heldByOtherHand = 0;
    float m_deleteProgress = 0.0f;
    int m_currentTab = kSettingsTab;
    bool m_builtWithoutProject = false;
};
