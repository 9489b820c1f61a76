// The multivariate data tool's panel: the variable list a dataset gives,
// the boxes that move columns between the plot's slots, stepping through the
// data sources, and two hands' panels kept in step over one plot.
#include "MultivariateDataToolTestSupport.h"

#include "app/menus/MenuStateMachine.h"
#include "foundation/ObjectScene.h"
#include "gui/GUILayout.h"
#include "volumerender/OctreeDriver.h"

#include <algorithm>

namespace LumivoxTest {
namespace {

constexpr int kX = 0, kY = 1, kZ = 2, kColour = 3;

// The top anchor of a row's "item_root" (its one child, named after the
// column), in points; NaN without one.
float RowTop(GUIElement* row)
{
    GUIElement* root = row->GetChildCount() == 1 ? row->GetChild(0) : nullptr;
    for (const LayoutAnchor& anchor : root ? root->GetLayoutAnchors() : std::vector<LayoutAnchor>())
        if (anchor.type == kAnchorTop && anchor.unit == kUnitPt)
            return anchor.value;
    return std::nanf("");
}

std::string LabelText(GUIElement* row, const char* name)
{
    const auto* label = dynamic_cast<Label*>(row->FindElement(name));
    return label ? label->m_text : "<none>";
}

TEST_F(MultivariateDataToolTest, TheListHasOneRowPerColumnSpacedAndNumbered)
{
    struct Case {
        std::vector<std::string> names;
    };
    const Case cases[] = {{{}}, {{"volume"}}, {{"id", "volume", "intensity", "score", "area"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names.size());
        UsePlot(1, c.names, glm::ivec4(-1));
        GUIElement* panel = OpenPanel();
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(SourceLabel(panel), "Annotation");
        ScrollWindow* list = ListOf(panel);
        ASSERT_NE(list, nullptr);
        const size_t n = c.names.size();
        ASSERT_EQ(list->GetChildCount(), n);
        for (size_t i = 0; i < n; ++i) {
            GUIElement* row = list->GetChild(i);
            EXPECT_EQ(LabelText(row, "var_name"), c.names[i]);
            EXPECT_EQ(LabelText(row, "var_number"), std::to_string(i + 1) + "/" + std::to_string(n));
            EXPECT_FLOAT_EQ(RowTop(row), 175.0f * static_cast<float>(i));
            // The right hand's panel mask.
            EXPECT_EQ(BoxOf(panel, static_cast<int>(i), kZ)->GetAttachMask(), MenuStateMachine::kRightPanelMask);
        }
        if (n > 0) {
            EXPECT_FLOAT_EQ(list->GetInternalLength(), 175.0f * static_cast<float>(n));
            EXPECT_FLOAT_EQ(list->GetSnapInterval(), 175.0f);
        }
        m_panel->Detach();
    }
}

TEST_F(MultivariateDataToolTest, TheBoxesShowThePlotsSlotsAndTheSourcesName)
{
    UsePlot(2, {"a", "b", "c", "d", "e"}, glm::ivec4(4, -1, 0, 2));
    GUIElement* panel = OpenPanel();
    EXPECT_EQ(SourceLabel(panel), "Mask Statistics");
    EXPECT_EQ(TickedRows(panel), glm::ivec4(4, -1, 0, 2));

    for (const auto& [source, name] : {std::pair<int, const char*>{0, "None"}, {7, ""}}) {
        Client().UpdateMVDSource(source);
        // An unknown source reads as none in the project, whose name shows.
        const int shown = static_cast<int>(m_project->GetCurrentMultivariateDataSource());
        EXPECT_EQ(MultivariateDataToolMenuHandler::SourceName(shown), "None");
        EXPECT_EQ(MultivariateDataToolMenuHandler::SourceName(source), name);
    }
}

// Every case starts from the same three rows: two columns named alike and
// one without a name, as a short CSV header leaves them. Rows are found by
// their index, whatever their names.
TEST_F(MultivariateDataToolTest, TickingAndUntickingMovesColumnsBetweenSlots)
{
    struct Case {
        const char* what;
        glm::ivec4 before;
        int row;
        int slot;
        glm::ivec4 after;
    };
    const Case cases[] = {
        {"y on the row holding x moves it", {0, -1, -1, -1}, 0, kY, {-1, 0, -1, -1}},
        {"x on a row takes x from another row", {0, 1, -1, -1}, 2, kX, {2, 1, -1, -1}},
        {"x on the second of two like-named rows", {0, -1, -1, -1}, 1, kX, {1, -1, -1, -1}},
        {"colour on a row holding y and x elsewhere", {0, 1, 2, -1}, 1, kColour, {0, -1, 2, 1}},
        {"z on a row holding z and colour", {-1, -1, 2, 2}, 2, kZ, {-1, -1, -1, 2}},
        {"unticking y clears y only", {0, 1, 2, 1}, 1, kY, {0, -1, 2, 1}},
        {"unticking x of the unnamed row", {2, 0, 1, -1}, 2, kX, {-1, 0, 1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MVD::Visualization& plot = UsePlot(1, {"size", "size", ""}, c.before);
        GUIElement* panel = OpenPanel();
        plot.SetMenuRefreshFlags({false, false});

        ClickBox(panel, *Menu(), c.row, c.slot);

        EXPECT_EQ(plot.GetAxisIndex(), c.after);
        EXPECT_EQ(Client().GetWorldState().Get<glm::ivec4>(StateSync::GlobalBlock::MVDAxisIndex), c.after);
        EXPECT_EQ(plot.GetMenuRefreshFlags(), std::make_pair(true, true));
        m_panel->Detach();
    }
}

// The boxes of this panel follow a tick at once: only the clicked box of
// its row stays ticked, and the slot's former row loses its box.
TEST_F(MultivariateDataToolTest, ATickLeavesOneBoxPerSlotAndRow)
{
    MVD::Visualization& plot = UsePlot(1, {"size", "size", ""}, glm::ivec4(0, 1, -1, -1));
    GUIElement* panel = OpenPanel();
    ClickBox(panel, *Menu(), 0, kY);
    EXPECT_EQ(plot.GetAxisIndex(), glm::ivec4(-1, 0, -1, -1));
    EXPECT_EQ(TickedRows(panel), glm::ivec4(-1, 0, -1, -1));
    ClickBox(panel, *Menu(), 2, kY);
    EXPECT_EQ(TickedRows(panel), glm::ivec4(-1, 2, -1, -1));
    EXPECT_EQ(plot.GetAxisIndex(), glm::ivec4(-1, 2, -1, -1));
}

TEST_F(MultivariateDataToolTest, TheSourceButtonsStepAndWrap)
{
    struct Case {
        int from;
        const char* action;
        int to;
        const char* name;
    };
    const Case cases[] = {
        {2, "next_source", 0, "None"},
        {0, "previous_source", 2, "Mask Statistics"},
        {0, "next_source", 1, "Annotation"},
        {1, "next_source", 2, "Mask Statistics"},
        {1, "previous_source", 0, "None"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " from " + std::to_string(c.from));
        UsePlot(c.from, {"a", "b"}, glm::ivec4(0, 1, -1, -1));
        MVD::Visualization& target = Plot(c.to);
        target.SetDataset(MakeDataset({"p", "q", "r"}));
        target.SetMenuRefreshFlags({false, false});
        OctreeDriver& octree = *m_project->GetOctree();
        octree.RequestMaskVolumes(false);
        GUIElement* panel = OpenPanel();

        Send(*Menu(), c.action);

        EXPECT_EQ(Client().GetWorldState().Get<uint8_t>(StateSync::GlobalBlock::MVDSource), c.to);
        EXPECT_EQ(static_cast<int>(m_project->GetCurrentMultivariateDataSource()), c.to);
        EXPECT_EQ(SourceLabel(panel), c.name);
        EXPECT_EQ(octree.GetMaskVolumesRequested(), c.to == 2);
        EXPECT_TRUE(Menu()->NeedsRebuild());
        EXPECT_EQ(target.GetMenuRefreshFlags(), std::make_pair(true, true));
        const auto& objects = m_app.GetCore()->GetObjectScene()->GetObjects();
        EXPECT_NE(std::find(objects.begin(), objects.end(), target.GetHandle()), objects.end());

        // The next frame lists the new source's columns.
        Frames(1);
        EXPECT_FALSE(Menu()->NeedsRebuild());
        EXPECT_EQ(Menu()->GetLastSource(), c.to);
        EXPECT_EQ(ListOf(panel)->GetChildCount(), 3u);
        m_panel->Detach();
    }
}

TEST_F(MultivariateDataToolTest, ActionsWithoutAProjectChangeNothing)
{
    UsePlot(0, {"a", "b"}, glm::ivec4(0, 1, -1, -1));
    GUIElement* panel = OpenPanel();
    m_app.GetCore()->SetProject(nullptr);
    m_project = nullptr;
    Send(*Menu(), "next_source");
    EXPECT_EQ(Client().GetWorldState().Get<uint8_t>(StateSync::GlobalBlock::MVDSource), 0);
    // The frame empties the list and the label.
    Frames(1);
    EXPECT_EQ(ListOf(panel)->GetChildCount(), 0u);
    EXPECT_EQ(SourceLabel(panel), "");
}

// A change on the right hand's panel reaches the left hand's in its next
// frame, and each panel takes its own flag only.
TEST_F(MultivariateDataToolTest, BothHandsPanelsFollowOnePlot)
{
    Chain()->SetLeftTool(kTool);
    Frames(1);
    ASSERT_NE(MenuOf(LeftTool()), nullptr);
    MultivariateDataToolMenuHandler& left = *MenuOf(LeftTool());
    MVD::Visualization& plot = UsePlot(1, {"a", "b", "c"}, glm::ivec4(0, 1, 2, -1));
    GUIElement* rightPanel = OpenPanel();
    std::unique_ptr<GUIElement> leftPanel = left.CreateMenu();
    ASSERT_NE(leftPanel, nullptr);
    EXPECT_EQ(BoxOf(leftPanel.get(), 0, kX)->GetAttachMask(), MenuStateMachine::kLeftPanelMask);
    // Both panels have listed the annotation source once.
    plot.SetMenuRefreshFlags({true, true});
    Frames(1);

    ClickBox(rightPanel, *Menu(), 2, kColour);
    EXPECT_EQ(plot.GetMenuRefreshFlags(), std::make_pair(true, true));
    EXPECT_EQ(TickedRows(leftPanel.get()), glm::ivec4(0, 1, 2, -1));

    Frames(1);
    EXPECT_EQ(TickedRows(leftPanel.get()), glm::ivec4(0, 1, -1, 2));
    EXPECT_EQ(TickedRows(rightPanel), glm::ivec4(0, 1, -1, 2));
    EXPECT_EQ(plot.GetMenuRefreshFlags(), std::make_pair(false, false));

    // Each hand clears its own flag only.
    plot.SetMenuRefreshFlags({true, true});
    Menu()->Update(0.0f);
    EXPECT_EQ(plot.GetMenuRefreshFlags(), std::make_pair(false, true));
    left.Update(0.0f);
    EXPECT_EQ(plot.GetMenuRefreshFlags(), std::make_pair(false, false));
    leftPanel->Detach();
}

} // namespace
} // namespace LumivoxTest
