// The drawing tool's hand panel against the drawing manager: the colour
// and brush groups as built, the actions they send, and the brush group
// following a swap made from the radial menu.
#include "DrawingToolTestSupport.h"

#include "gui/CheckBox.h"
#include "gui/Label.h"
#include "gui/RadioButton.h"

namespace LumivoxTest {
namespace {

class DrawingToolMenuTest : public DrawingToolTest {
protected:
    RadioButton* Group(const char* name) { return ToolMenuHandler::Find<RadioButton>(m_panel.get(), name); }
    static std::vector<std::string> Labels(const RadioButton& group)
    {
        std::vector<std::string> labels;
        for (size_t i = 0; i < group.GetChildCount(); ++i)
            if (const auto* label = dynamic_cast<const Label*>(group.GetChild(i)->FindElement("CheckBoxLabel")))
                labels.push_back(label->m_text);
        return labels;
    }
};

TEST_F(DrawingToolMenuTest, ThePanelShowsTheManagersColourAndBrush)
{
    Drawings().SetColorIndex(5);
    Drawings().SetBrushType(1);
    ASSERT_NE(BuildPanel(), nullptr);
    RadioButton* colours = Group(DrawingToolMenuHandler::kColorRadio);
    RadioButton* brushes = Group(DrawingToolMenuHandler::kBrushRadio);
    ASSERT_NE(colours, nullptr);
    ASSERT_NE(brushes, nullptr);
    EXPECT_EQ(Labels(*colours), Menu()->GetColorNames());
    EXPECT_EQ(colours->GetSelectedIndex(), 5);
    EXPECT_EQ(colours->GetItemCheckBox(7)->GetAction(), "select_count_color");
    EXPECT_EQ(colours->GetItemCheckBox(7)->GetArgument(), "7");
    EXPECT_EQ(Labels(*brushes), (std::vector<std::string>{"Plane", "Cube"}));
    EXPECT_EQ(brushes->GetSelectedIndex(), 1);
    EXPECT_EQ(brushes->GetItemCheckBox(1)->GetAction(), "select_brush_type");
}

// Each action against the manager's colour and brush afterwards; every
// row starts from colour 3 and the plane brush.
TEST_F(DrawingToolMenuTest, TheActionsSetTheManagersColourAndBrush)
{
    ASSERT_NE(BuildPanel(), nullptr);
    const struct {
        const char* action;
        const char* argument;
        int colour;
        int brush;
    } rows[] = {
        {"select_count_color", "6", 6, 0},
        {"select_count_color", "7", 7, 0},
        {"select_count_color", "8", 0, 0},  // past the palette: the first colour
        {"select_count_color", "-1", 7, 0}, // before it: the eraser
        {"select_count_color", "2x", 3, 0}, // not a whole number: ignored
        {"select_count_color", "", 3, 0},
        {"select_brush_type", "1", 3, 1},
        {"select_brush_type", "0", 3, 0},
        {"select_brush_type", "2", 3, 0}, // no such brush: ignored
        {"select_brush_type", "one", 3, 0},
        {"select_something_else", "1", 3, 0},
    };
    for (const auto& row : rows) {
        Drawings().SetColorIndex(3);
        Drawings().SetBrushType(0);
        Act(row.action, row.argument);
        EXPECT_EQ(Drawings().GetColorIndex(), row.colour) << row.action << " " << row.argument;
        EXPECT_EQ(Drawings().GetBrushType(), row.brush) << row.action << " " << row.argument;
    }
}

TEST_F(DrawingToolMenuTest, ARadialBrushSwapShowsInTheOpenPanelWithinAFrame)
{
    ASSERT_NE(BuildPanel(), nullptr);
    RadioButton* brushes = Group(DrawingToolMenuHandler::kBrushRadio);
    ASSERT_NE(brushes, nullptr);
    ASSERT_EQ(brushes->GetSelectedIndex(), 0);
    RadialClick(0.0f, 0.9f);
    ASSERT_EQ(Drawings().GetBrushType(), 1) << "up swaps the brush";
    Frames(1);
    EXPECT_EQ(brushes->GetSelectedIndex(), 1);
    EXPECT_EQ(Radial()->GetLabel(RadialMenuComponent::kUp), "Swap Brush");
    RadialClick(0.0f, 0.9f);
    Frames(1);
    EXPECT_EQ(Drawings().GetBrushType(), 0);
    EXPECT_EQ(brushes->GetSelectedIndex(), 0);

    // The colour group is not refreshed by the frame: it shows what was
    // current when the panel was built until the user picks.
    Drawings().SetColorIndex(4);
    Frames(1);
    EXPECT_EQ(Group(DrawingToolMenuHandler::kColorRadio)->GetSelectedIndex(), 0);

    // A deleted panel is not reached into.
    m_panel.reset();
    RadialClick(0.0f, 0.9f);
    Frames(1);
    EXPECT_EQ(Menu()->GetShownBrushType(), 1);
}

} // namespace
} // namespace LumivoxTest
