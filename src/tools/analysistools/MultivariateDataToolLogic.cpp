/*
 * Keeps the up direction of the tool's radial menu in step with the current scatter plot and tells
 * whether the tool has data to work on. A touchpad press looks up the project's current plot and
 * rewrites icon, label and click action for that direction; the click then flips the visibility
 * read at that press. Between presses the logic keeps nothing but the icons.
 */
#include "tools/analysistools/MultivariateDataToolLogic.h"

#include "tools/Tool.h"
#include "tools/components/RadialMenuComponent.h"

#include "analysis/MVDVisualization.h"
#include "app/core/Core.h"
#include "projects/VoxelProject.h"
#include "render/TextureManager.h"
#include "vr/VRDevice.h"

#include <string>
#include <utility>

std::shared_ptr<MVD::Visualization> MultivariateDataToolLogic::CurrentPlot(VoxelProject* project)
{
    if (!project)
        return nullptr;
    auto& plots = project->GetMultivariateDataMap();
    const auto found = plots.find(project->GetCurrentMultivariateDataSource());
    // A source without an entry and an entry that holds null both come out as null, so callers
    // need a single test.
    return found == plots.end() ? nullptr : found->second;
}

VoxelProject* MultivariateDataToolLogic::Project() const
{
    return m_tool->m_core ? m_tool->m_core->GetCurrentProject() : nullptr;
}

RadialMenuComponent* MultivariateDataToolLogic::Radial() const
{
    return m_tool->GetComponent<RadialMenuComponent>();
}

void MultivariateDataToolLogic::Init(const pugi::xml_node&)
{
    if (RadialMenuComponent* radial = Radial())
        radial->SetLabel(RadialMenuComponent::kCenter, "Cancel");
}

void MultivariateDataToolLogic::LoadIcons()
{
    // If one icon is still null, all three are requested again on the next touchpad press.
    if (m_showIcon && m_hideIcon && m_blankIcon)
        return;
    TextureManager& textures = TextureManager::GetInstance();
    m_showIcon = textures.GetTexture(kShowIcon, 1);
    m_hideIcon = textures.GetTexture(kHideIcon, 1);
    m_blankIcon = textures.GetTexture(kBlankIcon, 1);
}

bool MultivariateDataToolLogic::OnButtonPress(const ControllerPtr&, const ControllerPtr&, int button)
{
    if (button == VRController::TouchpadButton)
        RefreshUpDirection();
    // The radial menu opens on the same press: it is never taken here.
    return false;
}

void MultivariateDataToolLogic::RefreshUpDirection()
{
    RadialMenuComponent* radial = Radial();
    if (!radial)
        return;
    LoadIcons();
    const std::shared_ptr<MVD::Visualization> plot = CurrentPlot(Project());
    // These defaults serve the case without a plot, so that an entry left from an earlier plot is
    // overwritten.
    std::shared_ptr<SB::Texture> icon = m_blankIcon;
    std::string label;
    std::function<void()> click = [] {};
    if (plot && plot->IsVisible()) {
        icon = m_hideIcon;
        label = "Hide Scatter Plot";
        click = [plot] { plot->SetVisible(false); };
    } else if (plot) {
        icon = m_showIcon;
        label = "Show Scatter Plot";
        click = [plot] { plot->SetVisible(true); };
    }
    radial->SetIcon(RadialMenuComponent::kUp, std::move(icon));
    radial->SetLabel(RadialMenuComponent::kUp, label);
    radial->SetCallback(RadialMenuComponent::kUp, RadialMenuComponent::kClick, std::move(click));
}

bool MultivariateDataToolLogic::IsDisabled()
{
    VoxelProject* project = Project();
    if (!project)
        return true;
    auto& plots = project->GetMultivariateDataMap();
    for (const MVD::DataSource source :
         {MVD::DataSource::None, MVD::DataSource::Annotation, MVD::DataSource::MaskStatistics}) {
        // One source with columns is enough, even if it is not the current one: Mask Statistics
        // with data enables the tool while an empty Annotation is selected.
        const auto found = plots.find(source);
        if (found != plots.end() && found->second && !found->second->GetDataset().GetColumns().empty())
            return false;
    }
    return true;
}
