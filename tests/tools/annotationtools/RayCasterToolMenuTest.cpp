// The ray caster tool's hand menu: the caster's results and options shown
// and set, and both hands' panels kept alike through the caster's dirty
// pair.
#include "RayCasterTestSupport.h"

#include "support/LogCapture.h"

#include "gui/Button.h"
#include "gui/CheckBox.h"
#include "gui/DoubleSlider.h"
#include "gui/Histogram.h"
#include "gui/Label.h"
#include "gui/RadioButton.h"
#include "gui/Slider.h"
#include "gui/SliderBase.h"

#include <glm/gtc/matrix_transform.hpp>

#include <gtest/gtest.h>

#include <string>

namespace LumivoxTest {
namespace {

// Sends GUI actions straight to the ray caster's menu handler and checks what arrives in the
// caster, the tool's logic, the settings and the panel's elements. SetUp builds one panel, which
// the tests search by element name; building it again shows which values the handler reads back
// from their owners. The caster's two dirty flags are the state both hands share: an action in one
// menu raises the flag of the other, whose next frame refreshes its panel and clears the flag.
// Tests that look at the flags therefore lower both before acting.
class RayCasterMenuTest : public RayCasterToolTest {
protected:
    void SetUp() override
    {
        RayCasterToolTest::SetUp();
        // A fatal failure in the base SetUp only leaves that function, so without this check
        // Menu() would be used on a half-built fixture.
        if (HasFatalFailure())
            return;
        m_panel = Menu()->CreateMenu();
        ASSERT_NE(m_panel, nullptr);
    }
    // Gives null both for an unknown name and for an element of another type. Callers that
    // dereference the result directly rely on the layout holding that element.
    template <class T>
    T* Element(GUIElement* panel, const char* name)
    {
        return dynamic_cast<T*>(panel->FindElement(name));
    }
    // A missing label becomes a readable text, so a comparison fails with a message instead of
    // dereferencing null.
    std::string Text(const char* name)
    {
        const Label* label = Element<Label>(m_panel.get(), name);
        return label ? label->m_text : "<missing>";
    }
    // Bypasses the controls: the event goes to the handler alone, so a label that changes
    // afterwards was changed by the handler. The second value has no parameter in MakeGUIAction
    // and is set on the event afterwards.
    void Act(RayCasterToolMenuHandler& menu, const std::string& action, float value = 0.0f,
             const std::string& argument = "", bool checked = false, float second = 0.0f)
    {
        SB::BasicEvents::GUIAction event = MakeGUIAction(action, argument, value, checked);
        event.secondValue = second;
        menu.EventReceiver_OnEvent(event);
    }

    std::unique_ptr<GUIElement> m_panel;
};

// What the handler reads and what the panel's controls send.
TEST_F(RayCasterMenuTest, LayoutHoldsTheElementsAndActions)
{
    // Reduces any control to one comparable string. Buttons join action and argument with a space,
    // so a button without an argument ends in a space, as in "export ". An element of another kind
    // and a missing element give different texts.
    const auto action = [this](const char* name) -> std::string {
        GUIElement* element = m_panel->FindElement(name);
        if (auto* check = dynamic_cast<CheckBox*>(element))
            return check->GetAction();
        if (auto* slider = dynamic_cast<SliderBase*>(element))
            return slider->GetAction();
        if (auto* button = dynamic_cast<Button*>(element))
            return button->GetAction() + " " + button->GetArgument();
        if (auto* radio = dynamic_cast<RadioButton*>(element))
            return radio->GetAction();
        return element ? "(no action)" : "(missing)";
    };
    EXPECT_NE(dynamic_cast<DoubleSlider*>(m_panel->FindElement("RayThresholdsSlider")), nullptr);
    EXPECT_EQ(action("RayThresholdsSlider"), "ray_distance_thresholds");
    EXPECT_EQ(action("ray_lock_radio_button"), "select_ray_lock_mode");
    EXPECT_EQ(action("show_ray_checkbox"), "show_rays");
    EXPECT_EQ(action("skip_preview_checkbox"), "skip_preview");
    EXPECT_EQ(action("auto_ray_cast_checkbox"), "cast_ray_on_launching");
    EXPECT_EQ(action("boxScaleSlider"), "boxScale");
    EXPECT_EQ(action("export"), "export ");
    EXPECT_EQ(action("deleteSavedSites"), "deleteSavedSites ");
    // Each mode button carries its own number as argument: "ray_map_mode_2" must send
    // "select_ray_map_mode" with "2".
    for (int mode = 0; mode < 4; ++mode)
        EXPECT_EQ(action(("ray_map_mode_" + std::to_string(mode)).c_str()),
                  "select_ray_map_mode " + std::to_string(mode));
    EXPECT_NE(Element<Histogram>(m_panel.get(), "IntensityVsDisHistogram"), nullptr);
    for (const char* label : {"ThicknessText", "VolumeText", "boxScaleValue"})
        EXPECT_NE(Element<Label>(m_panel.get(), label), nullptr) << label;
}

TEST_F(RayCasterMenuTest, ThresholdsAreStoredInOrderAndShownWithTheirThicknessAndVolume)
{
    // A box with the extents (2, 4, 3).
    Caster().SetTransform(glm::scale(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 1.5f)));
    // Lowered first, so that the pair checked below can only come from this action.
    Caster().SetDirtyFlags(false, false);
    // The larger value comes first on purpose: 0.75 and 0.25 must be stored as (0.25, 0.75). The
    // range covers half the box, so the thickness is 0.5 x 4 = 2 along y and the volume 0.5 x 24 =
    // 12.
    Act(*Menu(), "ray_distance_thresholds", 0.75f, "", false, 0.25f);
    EXPECT_EQ(Caster().GetDistanceThresholds(), glm::vec2(0.25f, 0.75f));
    EXPECT_EQ(Text("ThicknessText"), "Thickness: 2.00 units") << "a project without a unit";
    EXPECT_EQ(Text("VolumeText"), "Volume: 12.00 cubic units");
    EXPECT_EQ(Element<Histogram>(m_panel.get(), "IntensityVsDisHistogram")->GetThresholds(), glm::vec2(0.25f, 0.75f));
    EXPECT_EQ(Caster().GetDirtyFlags(), (std::array<bool, 2>{false, true})) << "the left hand's menu";

    // The new range is again 0.5 wide, so the numbers stay the same and only the unit in the texts
    // changes.
    static_cast<FramesProject*>(m_project)->SetUnit("mm");
    Act(*Menu(), "ray_distance_thresholds", 0.7f, "", false, 0.2f);
    EXPECT_EQ(Caster().GetDistanceThresholds(), glm::vec2(0.2f, 0.7f));
    EXPECT_EQ(Text("ThicknessText"), "Thickness: 2.00 mm");
    EXPECT_EQ(Text("VolumeText"), "Volume: 12.00 cubic mm");

    // The slider follows the caster when the panel is built again.
    m_panel = Menu()->CreateMenu();
    const auto* slider = Element<DoubleSlider>(m_panel.get(), "RayThresholdsSlider");
    ASSERT_NE(slider, nullptr);
    EXPECT_FLOAT_EQ(slider->GetLowerValue(), 0.2f);
    EXPECT_FLOAT_EQ(slider->GetUpperValue(), 0.7f);
}

TEST_F(RayCasterMenuTest, BoxScaleShowsTheAreaBeforeTheWidthIsSnapped)
{
    Act(*Menu(), "boxScale", 0.015f);
    EXPECT_EQ(Text("boxScaleValue"), "9.00 units2") << "(2 x 0.015 x 100) squared";
    EXPECT_EQ(Element<Label>(m_panel.get(), "boxScaleValue")->m_style, RayCasterToolMenuHandler::kAreaStyle);
    EXPECT_NEAR(Logic()->GetBoxWidth(), 0.015f, 1e-6f);
    // The label uses the raw value, (2 x 0.0124 x 100) squared = 6.1504, while the logic keeps
    // 0.01. The two disagree until a panel is built from the logic's width, which gives (2 x 0.01
    // x 100) squared = 4.
    Act(*Menu(), "boxScale", 0.0124f);
    EXPECT_EQ(Text("boxScaleValue"), "6.15 units2") << "the value the user chose";
    EXPECT_NEAR(Logic()->GetBoxWidth(), 0.01f, 1e-6f);
    m_panel = Menu()->CreateMenu();
    EXPECT_EQ(Text("boxScaleValue"), "4.00 units2") << "a new panel shows the snapped width";
    EXPECT_FLOAT_EQ(Element<Slider>(m_panel.get(), "boxScaleSlider")->GetValue(), 0.01f);
}

TEST_F(RayCasterMenuTest, OptionsReachTheCasterTheLogicAndTheSettings)
{
    // The lock mode travels as a number in the argument text, not in the event's value.
    Act(*Menu(), "select_ray_lock_mode", 0.0f, "2");
    EXPECT_EQ(Logic()->GetLockMode(), RayCasterToolLogic::kSagittal);
    {
        // Text that is no number must leave the mode as it was and be logged, not thrown out of
        // the handler. The block limits the capture to this one action.
        LogCapture log;
        Act(*Menu(), "select_ray_lock_mode", 0.0f, "axial");
        EXPECT_EQ(Logic()->GetLockMode(), RayCasterToolLogic::kSagittal);
        EXPECT_TRUE(log.Contains("invalid stoi argument")) << log.Text();
    }
    // The radio button of a new panel takes its selection from the logic, so index 2 matches the
    // mode set above.
    m_panel = Menu()->CreateMenu();
    const auto* lock = Element<RadioButton>(m_panel.get(), "ray_lock_radio_button");
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->GetItemCount(), 4);
    EXPECT_EQ(lock->GetSelectedIndex(), 2);

    Act(*Menu(), "show_rays", 0.0f, "", false);
    EXPECT_FALSE(Caster().GetShowRays());
    // The check box's "skip preview" is held by the caster as its auto-save option.
    Act(*Menu(), "skip_preview", 0.0f, "", true);
    EXPECT_TRUE(Caster().GetAutoSave());
    m_panel = Menu()->CreateMenu();
    EXPECT_FALSE(Element<CheckBox>(m_panel.get(), "show_ray_checkbox")->IsChecked());
    EXPECT_TRUE(Element<CheckBox>(m_panel.get(), "skip_preview_checkbox")->IsChecked());

    // Starts from false, so the true read below must have been written by the action.
    ConfigManager::SetBoolVariable("rayCastOnLaunch", false);
    Act(*Menu(), "cast_ray_on_launching", 0.0f, "", true);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("rayCastOnLaunch"));
    // The setting is changed behind the menu's back and the panel is not rebuilt, so only the
    // handler's frame update can clear the check box.
    ConfigManager::SetBoolVariable("rayCastOnLaunch", false);
    Frames(1);
    EXPECT_FALSE(Element<CheckBox>(m_panel.get(), "auto_ray_cast_checkbox")->IsChecked())
        << "the check box follows the setting every frame";

    Act(*Menu(), "export");
    // The action only leaves a request on the caster; no frame runs here to carry it out.
    EXPECT_TRUE(Caster().IsExportPending());
}

TEST_F(RayCasterMenuTest, AChangeInTheRightMenuRefreshesTheLeftPanelInTheNextFrame)
{
    Chain()->SetLeftTool("RayCasterTool");
    // The left tool is looked up only after a frame has run with the new choice.
    Frames(1);
    const std::shared_ptr<Tool> left = Chain()->GetActiveTool(m_vr->Left());
    ASSERT_TRUE(left);
    auto* leftMenu = dynamic_cast<RayCasterToolMenuHandler*>(left->GetComponent<ToolMenuHandler>());
    ASSERT_NE(leftMenu, nullptr);
    // Each hand must have its own handler, or the refresh checked below would prove nothing about
    // passing changes between them.
    ASSERT_NE(leftMenu, Menu());
    const std::unique_ptr<GUIElement> leftPanel = leftMenu->CreateMenu();
    ASSERT_NE(leftPanel, nullptr);
    Caster().SetDirtyFlags(false, false);

    Act(*Menu(), "skip_preview", 0.0f, "", true);
    // The action does not touch the other hand's panel directly. It raises flag 1, and the left
    // handler acts on it in the next frame.
    EXPECT_FALSE(Element<CheckBox>(leftPanel.get(), "skip_preview_checkbox")->IsChecked());
    Frames(1);
    EXPECT_TRUE(Element<CheckBox>(leftPanel.get(), "skip_preview_checkbox")->IsChecked());
    EXPECT_EQ(Caster().GetDirtyFlags(), (std::array<bool, 2>{false, false})) << "the left flag is taken";

    // The left menu's change reaches the right panel the same way.
    Act(*leftMenu, "show_rays", 0.0f, "", false);
    // Index 0 stands for the right hand and index 1 for the left, so a left change raises only the
    // first flag.
    EXPECT_EQ(Caster().GetDirtyFlags(), (std::array<bool, 2>{true, false}));
    Frames(1);
    EXPECT_FALSE(Element<CheckBox>(m_panel.get(), "show_ray_checkbox")->IsChecked());
}

} // namespace
} // namespace LumivoxTest
