// Test support of the multivariate data tool: the application with its tool
// chain, a one-channel volume project whose scatter plots the tests fill
// with small datasets, and the tool in the right hand of the scripted head
// set with its panel built.
#pragma once

#include "MenuProjectSupport.h"

#include "tools/HandToolTest.h"
#include "tools/analysistools/MultivariateDataToolLogic.h"
#include "tools/analysistools/MultivariateDataToolMenuHandler.h"
#include "tools/components/RadialMenuComponent.h"

#include "analysis/MVDColumn.h"
#include "analysis/MVDVisualization.h"
#include "gui/CheckBox.h"
#include "gui/Label.h"
#include "gui/ScrollWindow.h"
#include "multiplayer/MultiplayerClient.h"

#include <memory>
#include <string>
#include <vector>

namespace LumivoxTest {

class MultivariateDataToolTest : public HandToolTest {
protected:
    static constexpr const char* kTool = "MultivariateDataTool";

    void SetUp() override
    {
        HandToolTest::SetUp();
        if (HasFatalFailure())
            return;
        Core& core = *m_app.GetCore();
        auto project = std::make_unique<ChannelsProject>(&core, 1);
        project->Init();
        OpenProject(std::move(project));
        TakeRightTool(kTool);
        ASSERT_NE(Logic(), nullptr);
        ASSERT_NE(Menu(), nullptr);
    }
    void TearDown() override
    {
        if (m_panel)
            m_panel->Detach();
        m_panel.reset();
        HandToolTest::TearDown();
    }

    // A dataset of columns named `names`, three rows of numbers.
    static MVD::Dataset MakeDataset(const std::vector<std::string>& names)
    {
        std::vector<std::shared_ptr<MVD::Column>> columns;
        for (const std::string& name : names)
            columns.push_back(std::make_shared<MVD::FloatColumn>(name));
        MVD::Dataset dataset("table", columns);
        for (int row = 0; row < 3; ++row)
            dataset.AddRow(std::to_string(row), std::vector<std::string>(names.size(), std::to_string(row) + ".5"));
        return dataset;
    }
    MVD::Visualization& Plot(int source)
    {
        return *m_project->GetMultivariateDataMap().at(static_cast<MVD::DataSource>(source));
    }
    // Gives the source's plot the columns and the slots, and makes it the
    // current source.
    MVD::Visualization& UsePlot(int source, const std::vector<std::string>& names, const glm::ivec4& axes)
    {
        MVD::Visualization& plot = Plot(source);
        plot.SetDataset(MakeDataset(names));
        for (int slot = 0; slot < 4; ++slot)
            plot.SetAxisColumn(axes[slot], slot);
        Client().UpdateMVDSource(source);
        return plot;
    }
    MultiplayerClient& Client() { return *m_app.GetCore()->GetMultiplayerClient(); }

    Tool* LeftTool() { return Chain()->GetActiveTool(m_vr->Left()).get(); }
    MultivariateDataToolLogic* Logic() { return RightTool()->GetComponent<MultivariateDataToolLogic>(); }
    static MultivariateDataToolMenuHandler* MenuOf(Tool* tool)
    {
        return tool ? dynamic_cast<MultivariateDataToolMenuHandler*>(tool->GetComponent<ToolMenuHandler>()) : nullptr;
    }
    MultivariateDataToolMenuHandler* Menu() { return MenuOf(RightTool()); }
    RadialMenuComponent* Radial() { return RightTool()->GetComponent<RadialMenuComponent>(); }

    // Builds the right hand's panel; the test keeps the tree.
    GUIElement* OpenPanel()
    {
        m_panel = Menu()->CreateMenu();
        return m_panel.get();
    }
    static ScrollWindow* ListOf(GUIElement* panel)
    {
        return dynamic_cast<ScrollWindow*>(panel->FindElement("variables_scrollwindow"));
    }
    static std::string SourceLabel(GUIElement* panel)
    {
        const auto* label = dynamic_cast<Label*>(panel->FindElement("label_source"));
        return label ? label->m_text : "<none>";
    }
    // Row `row`'s box of `slot` in `panel`.
    static CheckBox* BoxOf(GUIElement* panel, int row, int slot)
    {
        ScrollWindow* list = ListOf(panel);
        if (!list || static_cast<size_t>(row) >= list->GetChildCount())
            return nullptr;
        return dynamic_cast<CheckBox*>(
            list->GetChild(static_cast<size_t>(row))->FindElement(MultivariateDataToolMenuHandler::kBoxNames[slot]));
    }
    // The slots the boxes of `panel` show: for each slot the row whose box
    // is ticked, -1 for none, -2 when more than one is.
    static glm::ivec4 TickedRows(GUIElement* panel)
    {
        glm::ivec4 ticked(-1);
        const int rows = static_cast<int>(ListOf(panel)->GetChildCount());
        for (int slot = 0; slot < 4; ++slot)
            for (int row = 0; row < rows; ++row)
                if (BoxOf(panel, row, slot)->IsChecked())
                    ticked[slot] = ticked[slot] == -1 ? row : -2;
        return ticked;
    }
    // What the panel sends when the user clicks row `row`'s box of `slot`:
    // the box changes first, then the action goes out.
    static void ClickBox(GUIElement* panel, MultivariateDataToolMenuHandler& menu, int row, int slot)
    {
        CheckBox* box = BoxOf(panel, row, slot);
        box->SetChecked(!box->IsChecked());
        SB::BasicEvents::GUIAction action;
        action.action = box->GetAction();
        action.argument = box->GetArgument();
        action.checked = box->IsChecked();
        menu.EventReceiver_OnEvent(action);
    }
    static void Send(MultivariateDataToolMenuHandler& menu, const std::string& name)
    {
        SB::BasicEvents::GUIAction action;
        action.action = name;
        menu.EventReceiver_OnEvent(action);
    }

    std::unique_ptr<GUIElement> m_panel;
};

} // namespace LumivoxTest
