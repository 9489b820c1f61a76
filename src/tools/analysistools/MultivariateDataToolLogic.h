// MultivariateDataToolLogic: the logic of the multivariate data tool. Its
// touchpad radial menu offers, up, to show or hide the scatter plot of the
// current data source; the centre cancels. The tool is available while the
// current volume project has a plot (None, Annotation or Mask Statistics)
// whose dataset has at least one column.
//
// Ownership: owned by its tool; the radial menu and the project are looked
// up on each use. Each radial callback holds its own reference to the plot
// it acts on, so a callback that outlives a source switch still reaches a
// live plot.
//
// Thread safety: application thread only.
#pragma once

#include "tools/ToolComponent.h"

#include <memory>

namespace SB {
class Texture;
}

namespace MVD {
class Visualization;
}

class RadialMenuComponent;
class VoxelProject;

class MultivariateDataToolLogic : public ToolComponent {
public:
    static constexpr const char* kShowIcon = "show.pvr";
    static constexpr const char* kHideIcon = "hide.pvr";
    static constexpr const char* kBlankIcon = "blank.pvr";

    using ToolComponent::ToolComponent;

    // Labels the radial menu's centre "Cancel" (the radial component comes
    // before the logic in the tool list).
    void Init(const pugi::xml_node& element) override;
    // The touchpad rebuilds the radial menu's up direction; no press is
    // consumed.
    bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    bool IsDisabled() override;

    // The plot of the project's current data source; null without one.
    static std::shared_ptr<MVD::Visualization> CurrentPlot(VoxelProject* project);

private:
    VoxelProject* Project() const;
    RadialMenuComponent* Radial() const;
    // The three icons from the texture cache, fetched on first use: the
    // tool list is read before a GL context is current.
    void LoadIcons();
    void RefreshUpDirection();

    std::shared_ptr<SB::Texture> m_showIcon;
    std::shared_ptr<SB::Texture> m_hideIcon;
    std::shared_ptr<SB::Texture> m_blankIcon;
};
