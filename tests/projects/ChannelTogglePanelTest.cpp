// The wrist menu's channel panel over an open volume: a user's click on a
// channel's box switches the channel in the current render and tells the
// volume menu once; the volume menu's echo only sets the box.
#include "DisplaySettingsTestSupport.h"
#include "gui/GUIEventRecorder.h"

#include "app/menus/MenuStateMachine.h"

#include "gui/CheckBox.h"
#include "gui/GUILoader.h"

#include <gtest/gtest.h>

using namespace LumivoxTest;

namespace {

class ChannelTogglePanelTest : public DisplaySettingsTest {
protected:
    // A three-channel volume as the core's main project and its wrist menu.
    DisplayProject& OpenVolume()
    {
        DisplayProject& project = MakeProject(false, 3);
        std::unique_ptr<BaseProject> owned = std::move(m_projects.back());
        m_projects.pop_back();
        m_core->SetProject(std::move(owned));
        GUILoader::GetInstance().SetGUIFolder("Menus/");
        m_core->GetVirtualDisplay()->Init(m_core.get(), m_core->GetMaterialFactory(), VirtualDisplay::kColumns,
                                          VirtualDisplay::kRows,
                                          glm::vec2(VirtualDisplay::kRadius, VirtualDisplay::kHalfHeight),
                                          VirtualDisplay::kHalfAngle, glm::ivec2(96));
        m_core->GetMenuStateMachine()->BuildWristMenu(3, false);
        return project;
    }
    CheckBox& Box(int channel)
    {
        return dynamic_cast<CheckBox&>(
            *m_core->GetMenuStateMachine()->GetWristMenu()->FindElement("Checkbox" + std::to_string(channel)));
    }
    void ClickBox(int channel)
    {
        GUIElement& wrist = *m_core->GetMenuStateMachine()->GetWristMenu();
        wrist.Update(m_core->GetVirtualDisplay()->GetSurface(3), 0.0f, true);
        const glm::vec2 centre = Box(channel).GetCentre();
        SB::EventManager& events = *m_core->GetEventManager();
        events.Send(SB::BasicEvents::GUICursorMoveEvent{centre.x, centre.y, 0}, MenuStateMachine::kWristMask);
        events.Send(SB::BasicEvents::GUICursorButtonEvent{true, false, 0}, MenuStateMachine::kWristMask);
        events.Send(SB::BasicEvents::GUICursorButtonEvent{false, false, 0}, MenuStateMachine::kWristMask);
    }
    // The last action of that name (sent nested inside the box's own, so it
    // arrives before it).
    static const SB::BasicEvents::GUIAction& Last(const GUIEventRecorder& recorder, const std::string& action)
    {
        for (auto sent = recorder.actions.rbegin(); sent != recorder.actions.rend(); ++sent) {
            if (sent->action == action)
                return *sent;
        }
        static const SB::BasicEvents::GUIAction kNone;
        return kNone;
    }
    static int Count(const GUIEventRecorder& recorder, const std::string& action)
    {
        int count = 0;
        for (const SB::BasicEvents::GUIAction& sent : recorder.actions)
            count += sent.action == action ? 1 : 0;
        return count;
    }
};

} // namespace

TEST_F(ChannelTogglePanelTest, AClickSwitchesTheChannelAndTellsTheVolumeMenuOnce)
{
    DisplayProject& project = OpenVolume();
    ASSERT_TRUE(Box(1).IsChecked());
    GUIEventRecorder wrist(*m_core->GetEventManager(), MenuStateMachine::kWristMask);

    ClickBox(1);
    EXPECT_FALSE(Box(1).IsChecked());
    ASSERT_EQ(Count(wrist, "checkbox_channel_select"), 1);
    const SB::BasicEvents::GUIAction off = Last(wrist, "checkbox_channel_select");
    EXPECT_EQ(off.action, "checkbox_channel_select");
    EXPECT_EQ(off.argument, "1");
    EXPECT_FALSE(off.checked);
    EXPECT_EQ(off.value, -19.0f);
    EXPECT_EQ(off.secondValue, SB::BasicEvents::GUIActionNoValue);
    EXPECT_FALSE(off.inProgress);

    ClickBox(1);
    ASSERT_EQ(Count(wrist, "checkbox_channel_select"), 2);
    const SB::BasicEvents::GUIAction on = Last(wrist, "checkbox_channel_select");
    EXPECT_TRUE(on.checked);
    EXPECT_EQ(on.value, Current(project).GetSliderValues()[1]);

    // The volume menu's echo sets the box and sends nothing more.
    SB::BasicEvents::GUIAction echo;
    echo.action = "ToggleChn";
    echo.argument = "2";
    echo.checked = false;
    echo.value = SB::BasicEvents::GUIActionNoValue;
    m_core->GetEventManager()->Send(echo, MenuStateMachine::kWristMask);
    EXPECT_FALSE(Box(2).IsChecked());
    EXPECT_EQ(Count(wrist, "checkbox_channel_select"), 2);

    // Hiding a channel from the volume menu clears its box.
    m_core->GetMenuStateMachine()->GetChannelTogglePanel()->SetChannelHidden(0, true);
    EXPECT_FALSE(Box(0).IsChecked());
    EXPECT_EQ(Current(project).GetSliderValues()[0], 3.0f);
}
