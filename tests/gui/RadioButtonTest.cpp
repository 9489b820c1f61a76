// Radio buttons with items from the shipped "CheckBoxTemplate.xml": the grid,
// clicks on items through a real event manager, re-checking, hiding, and the
// choices for indices outside the items and empty grids.
#include "gui/GUIEventTestSupport.h"
#include "gui/GUITestSupport.h"

#include "gui/CheckBox.h"
#include "gui/GUILoader.h"
#include "gui/Label.h"
#include "gui/RadioButton.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using LumivoxTest::GUIFixture;
using LumivoxTest::Layout;
using LumivoxTest::PointerRig;

namespace {

const std::vector<std::string> kFiveLabels = {"a", "b", "c", "d", "e"};
const glm::vec4 kItemColour(0.2f, 0.4f, 0.6f, 1.0f);

// A radio button filling a square surface of 1000 pixels, attached to the
// rig's event manager; items are 160 by 24 points, their boxes 20 points.
class RadioButtonTest : public GUIFixture {
protected:
    void SetUp() override
    {
        GUIFixture::SetUp();
        if (HasFatalFailure())
            return;
        GUILoader::GetInstance().SetGUIFolder("Menus/");
        m_rig.root = GUILoader::GetInstance().LoadFromText(
            Layout(R"(<element name="radio" class="RadioButton" action="pick">
                        <position left.abs="0" right.abs="0" top.abs="0" bottom.abs="0"/></element>)"),
            "radio test");
        ASSERT_NE(m_rig.root, nullptr);
        m_radio = dynamic_cast<RadioButton*>(m_rig.root->FindElement("radio"));
        ASSERT_NE(m_radio, nullptr);
    }

    void Click(int item)
    {
        m_rig.Update();
        const glm::vec2 centre = m_radio->GetItemCheckBox(item)->GetCentre();
        m_rig.Move(centre.x, centre.y);
        m_rig.Press();
        m_rig.Release();
    }

    // The indices of the checked boxes.
    std::vector<int> Checked() const
    {
        std::vector<int> checked;
        for (int i = 0; i < m_radio->GetItemCount(); ++i) {
            if (m_radio->GetItemCheckBox(i)->IsChecked())
                checked.push_back(i);
        }
        return checked;
    }

    std::string LabelOf(int item) const
    {
        return dynamic_cast<Label&>(*m_radio->GetChild(static_cast<size_t>(item))->FindElement("CheckBoxLabel")).m_text;
    }

    PointerRig m_rig;
    RadioButton* m_radio = nullptr;
};

TEST_F(RadioButtonTest, ItemsFillColumnsFromTopToBottom)
{
    m_radio->SetItems(3, 2, 1, kFiveLabels, kItemColour);
    m_rig.AttachAndUpdate();
    ASSERT_EQ(m_radio->GetItemCount(), 5);
    ASSERT_EQ(m_radio->GetChildCount(), 5u);
    const std::vector<LayoutAnchor>& anchors = m_radio->GetChild(4)->GetLayoutAnchors();
    ASSERT_GE(anchors.size(), 2u);
    const LayoutAnchor& left = anchors[anchors.size() - 2];
    const LayoutAnchor& top = anchors.back();
    EXPECT_EQ(left.type, kAnchorLeft);
    EXPECT_EQ(left.unit, kUnitRel);
    EXPECT_FLOAT_EQ(left.value, 50.0f);
    EXPECT_EQ(top.type, kAnchorTop);
    EXPECT_NEAR(top.value, 33.333f, 1e-3f);
    // In the surface from -1 to 1: column 1 starts at 0, row 1 at 1/3.
    const LayoutRect rect = m_radio->GetChild(4)->GetRect();
    EXPECT_NEAR(rect.left, 0.0f, 1e-5f);
    EXPECT_NEAR(rect.top, 1.0f / 3.0f, 1e-5f);
    EXPECT_NEAR(m_radio->GetChild(2)->GetRect().top, -1.0f / 3.0f, 1e-5f);

    SB::RenderProxy coloured;
    coloured.SetColor(kItemColour);
    for (int i = 0; i < 5; ++i) {
        const CheckBox& box = *m_radio->GetItemCheckBox(i);
        EXPECT_EQ(box.GetAction(), "pick") << i;
        EXPECT_EQ(box.GetArgument(), std::to_string(i));
        EXPECT_EQ(box.GetRenderProxy().GetColor(), coloured.GetColor()) << i;
        EXPECT_EQ(LabelOf(i), kFiveLabels[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(Checked(), std::vector<int>{1});
}

// The item's check box reports the click; the radio button then moves the
// selection, or keeps it when the selected item was clicked (whose box
// reported checked false).
TEST_F(RadioButtonTest, ClicksMoveOrKeepTheSelection)
{
    m_radio->SetItems(3, 2, 0, kFiveLabels, kItemColour);
    m_rig.AttachAndUpdate();
    Click(3);
    ASSERT_EQ(m_rig.recorder.actions.size(), 1u);
    EXPECT_EQ(m_rig.recorder.actions[0].action, "pick");
    EXPECT_EQ(m_rig.recorder.actions[0].argument, "3");
    EXPECT_TRUE(m_rig.recorder.actions[0].checked);
    EXPECT_EQ(m_radio->GetSelectedIndex(), 3);
    EXPECT_EQ(Checked(), std::vector<int>{3});

    Click(3);
    ASSERT_EQ(m_rig.recorder.actions.size(), 2u);
    EXPECT_EQ(m_rig.recorder.actions[1].argument, "3");
    EXPECT_FALSE(m_rig.recorder.actions[1].checked);
    EXPECT_EQ(m_radio->GetSelectedIndex(), 3);
    EXPECT_EQ(Checked(), std::vector<int>{3});

    // A release over an item without a press changes nothing.
    const glm::vec2 centre = m_radio->GetItemCheckBox(1)->GetCentre();
    m_rig.Move(centre.x, centre.y);
    m_rig.Release();
    EXPECT_EQ(m_rig.recorder.actions.size(), 2u);
    EXPECT_EQ(Checked(), std::vector<int>{3});
}

TEST_F(RadioButtonTest, SetItemsKeepsOrRebuildsTheItems)
{
    m_radio->SetItems(3, 2, 0, kFiveLabels, kItemColour);
    m_rig.AttachAndUpdate();
    const GUIElement* first = m_radio->GetChild(0);
    m_radio->SetItems(3, 2, 2, {"v", "w", "x", "y", "z"}, kItemColour);
    EXPECT_EQ(m_radio->GetChild(0), first);
    EXPECT_EQ(LabelOf(0), "a") << "the same number of labels keeps the shown ones";
    EXPECT_EQ(Checked(), std::vector<int>{2});

    // Rebuilt while attached: the new boxes take clicks ahead of the radio
    // button.
    m_radio->SetItemsWithColors(2, 1, 1, {"p", "q"}, {glm::vec4(1.0f, 0.0f, 0.0f, 1.0f)});
    ASSERT_EQ(m_radio->GetChildCount(), 2u);
    EXPECT_EQ(LabelOf(1), "q");
    EXPECT_EQ(Checked(), std::vector<int>{1});
    SB::RenderProxy red;
    red.SetColor(glm::vec4(1.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(m_radio->GetItemCheckBox(0)->GetRenderProxy().GetColor(), red.GetColor());
    EXPECT_NE(m_radio->GetItemCheckBox(1)->GetRenderProxy().GetColor(), red.GetColor()) << "no colour given";
    Click(0);
    EXPECT_EQ(m_radio->GetSelectedIndex(), 0);
    EXPECT_EQ(Checked(), std::vector<int>{0});
}

TEST_F(RadioButtonTest, SelectedIndexAndHiddenItems)
{
    m_radio->SetItems(3, 2, 0, kFiveLabels, kItemColour);
    m_rig.AttachAndUpdate();
    m_radio->GetItemCheckBox(4)->SetChecked(true); // a stray check SetSelectedIndex (0) leaves
    m_radio->SetSelectedIndex(0);
    EXPECT_EQ(Checked(), (std::vector<int>{0, 4}));
    m_radio->SetSelectedIndex(2);
    EXPECT_EQ(Checked(), (std::vector<int>{2, 4}));
    m_radio->GetItemCheckBox(4)->SetChecked(false);
    // Outside the items: ignored.
    for (int index : {-1, 5, 99})
        m_radio->SetSelectedIndex(index);
    EXPECT_EQ(m_radio->GetSelectedIndex(), 2);
    EXPECT_EQ(Checked(), std::vector<int>{2});

    m_radio->SetHiddenItemCount(2);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(m_radio->GetChild(static_cast<size_t>(i))->IsVisible(), i < 3) << i;
        EXPECT_EQ(m_radio->GetItemCheckBox(i)->IsInputEnabled(), i < 3) << i;
    }
    m_radio->SetHiddenItemCount(5);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(m_radio->GetChild(static_cast<size_t>(i))->IsVisible()) << i;
    m_radio->SetHiddenItemCount(0);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(m_radio->GetChild(static_cast<size_t>(i))->IsVisible()) << i;
}

TEST_F(RadioButtonTest, EmptyGridsAndIndicesOutsideTheItems)
{
    m_radio->SetItems(0, 2, 0, kFiveLabels, kItemColour);
    EXPECT_EQ(m_radio->GetChildCount(), 0u);
    EXPECT_EQ(m_radio->GetItemCount(), 0);
    m_radio->SetItems(3, 0, 0, kFiveLabels, kItemColour);
    EXPECT_EQ(m_radio->GetChildCount(), 0u);
    m_radio->SetSelectedIndex(1);
    m_radio->SetHiddenItemCount(3);
    EXPECT_EQ(m_radio->GetSelectedIndex(), 0);

    // A selected index outside the new items is ignored: the selection stays.
    m_radio->SetItems(3, 2, 7, kFiveLabels, kItemColour);
    EXPECT_EQ(m_radio->GetSelectedIndex(), 0);
    EXPECT_EQ(Checked(), std::vector<int>{0});
}

} // namespace
