// MultivariateDataToolMenuHandler: the hand panel of the multivariate data
// tool. It shows the current data source ("None", "Annotation", "Mask
// Statistics"), steps through them with "next_source" and
// "previous_source", and lists one row per column of the source's dataset
// with four check boxes that put the column on the plot's x, y, z or colour
// slot ("var_x", "var_y", "var_z", "var_color").
//
// A row's boxes carry the row's index as their argument: the row and the
// column are found by it, never by name, since columns may share a name or
// have none. The names are the rows' labels only.
//
// Both hands' panels show the same plot: a change from a panel sets both of
// the plot's menu-refresh flags (first the right hand's, second the left
// hand's), and each panel's Update redraws its rows when it finds its own
// flag set and clears that flag only.
//
// Without a current volume project every action is ignored and Update
// empties the list.
//
// Ownership: owned by its tool; m_menu points into the last built panel,
// which the menu machine owns. Thread safety: application thread only.
#pragma once

#include "tools/ToolMenuHandler.h"

#include <memory>
#include <string>

namespace MVD {
class Visualization;
}

class CheckBox;
class ScrollWindow;
class VoxelProject;

class MultivariateDataToolMenuHandler : public ToolMenuHandler {
public:
    static constexpr const char* kLayout = "MultivariateDataToolMenu.xml";
    static constexpr const char* kItemLayout = "MultivariateDataItemTemplate.xml";
    // Height of one row of the list.
    static constexpr float kRowPoints = 175.0f;
    // The boxes of a row, in slot order x, y, z, colour.
    static constexpr const char* kBoxNames[4] = {"x_checkbox", "y_checkbox", "z_checkbox", "color_checkbox"};

    using ToolMenuHandler::ToolMenuHandler;

    std::unique_ptr<GUIElement> CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
    void Update(float seconds) override;

    // The panel's name of a data source; "" for an unknown value.
    static std::string SourceName(int source);
    // The slot of an axis word ("x" 0, "y" 1, "z" 2, "color" 3); -1 else.
    static int SlotOf(const std::string& axis);

    int GetLastSource() const { return m_lastSource; }
    bool NeedsRebuild() const { return m_needsRebuild; }

private:
    VoxelProject* Project() const;
    bool IsRight() const;
    ScrollWindow* List() const;
    void SetSourceLabel(const std::string& text);
    // Detaches and deletes every row.
    void ClearList();
    void BuildList(VoxelProject& project);
    // Row `row`'s box of `slot`; null when there is none.
    CheckBox* Box(int row, int slot) const;
    void OnVariable(MVD::Visualization& plot, int slot, const SB::BasicEvents::GUIAction& action);
    std::shared_ptr<MVD::Visualization> SwitchSource(VoxelProject& project, int step);
    // Every box of every row checked exactly when its slot holds that row.
    void RefreshRows(const MVD::Visualization& plot);

    int m_lastSource = 0;
    bool m_needsRebuild = false;
};
