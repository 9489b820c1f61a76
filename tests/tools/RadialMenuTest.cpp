// The radial menu component: directions from the thumb, the events it fires,
// opening and clicking by touchpad and trigger, and what it tells others.
#include "tools/Tool.h"
#include "tools/components/RadialMenuComponent.h"

#include "tools/ScriptedHeadSet.h"

#include "app/core/Core.h"
#include "app/menus/MenuStateMachine.h"
#include "gui/GUIElement.h"
#include "gui/GUILoader.h"
#include "foundation/ConfigManager.h"
#include "multiplayer/MultiplayerClient.h"
#include "support/TestMultiplayerClient.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace LumivoxTest;

namespace {

// Drives one RadialMenuComponent by calling its Update and button handlers directly, with no
// application loop. The fixture gives a right-hand tool a scripted controller and registers
// callbacks that append names such as "enter0" to m_events, so a test can compare what fired and
// in which order. Whether the menu is open is read from view 5 of the core's virtual display;
// tests open it by a press or by setting that view. Behaviour also depends on two process-wide
// configuration flags, which are reset around each test.
const glm::vec4 kAccentSolid(0.9f, 0.5f, 0.1f, 1.0f);
const glm::vec4 kIdle(40.0f / 255.0f, 40.0f / 255.0f, 40.0f / 255.0f, 1.0f);

// A colour as a render proxy keeps it.
glm::vec4 AsStored(const glm::vec4& colour)
{
    // The expected colour takes the same path through SetColor and GetColor as a button's colour,
    // so exact comparison holds even if the proxy's storage rounds it.
    SB::RenderProxy proxy;
    proxy.SetColor(colour);
    return proxy.GetColor();
}

class RadialMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The flags are static state, so a value left by another test in the process would change
        // how the menu opens and clicks.
        ConfigManager::SetBoolVariable("demoMode", false);
        ConfigManager::SetBoolVariable("easierTouchpadControls", false);
        // Set before the component is added, so the colour is there whenever the component looks
        // it up.
        GUILoader::GetInstance().SetColorVariable("AccentSolid", kAccentSolid);
        // The hand's radial tree: five direction buttons of one icon part each.
        for (int i = 0; i < 5; ++i) {
            // A button's index is its direction's number: 0 up, 1 down, 2 left, 3 right, 4 centre.
            // The highlight checks rely on this order.
            auto button = std::make_unique<GUIElement>();
            button->AddChild(std::make_unique<GUIElement>());
            m_handTree.AddChild(std::move(button));
        }
        // The menu receives the address of a fixture member, so the tree stays owned by the
        // fixture.
        m_core.GetMenuStateMachine()->SetRadialMenu(&m_handTree, true);
        // Hand and controller are set before AddComponent, so the component finds a complete tool
        // from the start.
        m_tool->m_isRight = true;
        m_tool->m_controller = m_controller;
        m_radial = m_tool->AddComponent<RadialMenuComponent>();
        Display().SetControllers(m_controller, nullptr);
        for (int event = 0; event < 4; ++event) {
            for (int direction = 0; direction < 5; ++direction) {
                // The loop variables are captured by value because the callbacks run long after
                // the loops end. Event 3 with direction 0 records "hover0".
                m_radial->SetCallback(direction, event, [this, event, direction] {
                    static const char* const kNames[] = {"enter", "leave", "click", "hover"};
                    m_events.push_back(kNames[event] + std::to_string(direction));
                });
            }
        }
    }
    void TearDown() override
    {
        // Resets the flags even when a test that switched them on has failed.
        ConfigManager::SetBoolVariable("demoMode", false);
        ConfigManager::SetBoolVariable("easierTouchpadControls", false);
    }

    VirtualDisplay& Display() { return *m_core.GetVirtualDisplay(); }
    bool Open() { return Display().IsViewVisible(5); }
    void Frame(float x, float y, int padState = VRController::kTouched)
    {
        // The thumb is placed before Update, so the component sees the new position in this same
        // frame.
        m_controller->SetThumb(x, y, padState);
        m_radial->Update(0.016f);
    }
    // The result tells whether the component consumed the press; an opening press, for one, is not
    // consumed.
    bool Press(int button) { return m_radial->OnButtonPress(m_controller, nullptr, button); }
    bool Release(int button) { return m_radial->OnButtonRelease(m_controller, nullptr, button); }
    // Moving the vector out leaves m_events empty, so each call returns what fired since the
    // previous one. Calling it and dropping the result clears the record.
    std::vector<std::string> TakeEvents() { return std::move(m_events); }

    // Declared before m_tool, which keeps its address: members are destroyed in reverse order, so
    // the core outlives the fixture's hold on the tool.
    Core m_core{glm::ivec2(Core::kDefaultDPI), true};
    GUIElement m_handTree;
    std::shared_ptr<Tool> m_tool = std::make_shared<Tool>(&m_core, "radial");
    std::shared_ptr<ScriptedController> m_controller = std::make_shared<ScriptedController>(true);
    RadialMenuComponent* m_radial = nullptr;
    std::vector<std::string> m_events;
};

TEST_F(RadialMenuTest, DirectionsOfTheThumb)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A small deflection is central. On an exact diagonal the horizontal direction wins, so (0.9,
    // 0.9) is right and not up. NaN falls back to the centre.
    const struct {
        float x, y;
        int direction;
    } cases[] = {{0.2f, 0.2f, RadialMenuComponent::kCenter}, {0.0f, 0.9f, RadialMenuComponent::kUp},
                 {0.0f, -0.9f, RadialMenuComponent::kDown},  {-0.9f, 0.0f, RadialMenuComponent::kLeft},
                 {0.9f, 0.9f, RadialMenuComponent::kRight},  {-0.9f, 0.9f, RadialMenuComponent::kLeft},
                 {0.9f, -0.9f, RadialMenuComponent::kRight},  {nan, 0.5f, RadialMenuComponent::kCenter}};
    for (const auto& c : cases)
        EXPECT_EQ(m_radial->GetDirection(c.x, c.y), c.direction) << c.x << ", " << c.y;

    // With easier controls a small deflection keeps to the four directions
    // once one is active, and stays central before.
    ConfigManager::SetBoolVariable("easierTouchpadControls", true);
    EXPECT_EQ(m_radial->GetDirection(0.2f, 0.2f), RadialMenuComponent::kCenter);
    // The menu is opened first because the next step needs an active direction, which a frame on
    // the open menu sets.
    Display().SetViewVisible(5, true);
    Frame(0.0f, 0.9f);
    ASSERT_EQ(m_radial->GetCurrentDirection(), RadialMenuComponent::kUp);
    // The same point was central a moment ago. Now that up is active it resolves to a side, and
    // the tie between x and y goes to right.
    EXPECT_EQ(m_radial->GetDirection(0.2f, 0.2f), RadialMenuComponent::kRight);

    const struct {
        const char* suffix;
        int direction;
    } suffixes[] = {{"_up", 0}, {"_down", 1}, {"_left", 2}, {"_right", 3}, {"_center", 4},
                    {"_Up", 5}, {"up", 5},    {"", 5},      {"_up ", 5}};
    for (const auto& s : suffixes)
        EXPECT_EQ(ParseDirectionSuffix(s.suffix), s.direction) << s.suffix;
}

TEST_F(RadialMenuTest, EnterAndLeaveFireOncePerChangeAndHoverEveryFrame)
{
    Frame(0.0f, 0.9f);
    EXPECT_TRUE(TakeEvents().empty()) << "a closed menu fires nothing";

    EXPECT_FALSE(Press(VRController::TouchpadButton));
    EXPECT_TRUE(Open());
    for (int i = 0; i < 3; ++i)
        Frame(0.0f, 0.9f);
    Frame(0.9f, 0.1f);
    Frame(0.9f, 0.1f, VRController::kTouched | VRController::kPressed);
    // Frame one gives enter0 and hover0, the next two hover0 each. Moving to the right fires
    // leave0 before enter3, then hover3 in the same frame; the pressed pad in the last frame adds
    // just another hover3.
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"enter0", "hover0", "hover0", "hover0", "leave0", "enter3",
                                                     "hover3", "hover3"}));
    // The touched direction is highlighted, the others not.
    for (int i = 0; i < 5; ++i) {
        const GUIElement& button = *m_radial->GetRadialElement()->GetChild(i);
        EXPECT_EQ(button.GetRenderProxy().GetColor(), AsStored(i == 3 ? kAccentSolid : kIdle)) << i;
    }
    EXPECT_EQ(m_core.GetMenuStateMachine()->GetRadialMenu(false), m_radial->GetRadialElement())
        << "the menu shown for the right hand is this tool's own copy";
    EXPECT_NE(m_radial->GetRadialElement(), &m_handTree);

    // Releasing the pad clicks what is touched and closes the menu.
    EXPECT_TRUE(Release(VRController::TouchpadButton));
    // Closing by a click fires no leave3, although the current direction becomes kNone.
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"click3"});
    EXPECT_FALSE(Open());
    EXPECT_EQ(m_radial->GetCurrentDirection(), RadialMenuComponent::kNone);
    ASSERT_EQ(m_controller->pulses.size(), 1u);
    EXPECT_EQ(m_controller->pulses[0], std::make_pair(1.0f, 0));
    // With the menu closed the highlight rests on the centre button.
    EXPECT_EQ(m_radial->GetRadialElement()->GetChild(4)->GetRenderProxy().GetColor(), AsStored(kAccentSolid));

    // Lifting the thumb off an open menu leaves the direction.
    Press(VRController::TouchpadButton);
    Frame(-0.9f, 0.0f);
    m_radial->OnButtonUntouch(m_controller, nullptr, VRController::TouchpadButton);
    // No frame follows the untouch, so leave2 comes from the handler itself and does not wait for
    // Update.
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"enter2", "hover2", "leave2"}));
    EXPECT_EQ(m_radial->GetCurrentDirection(), RadialMenuComponent::kNone);
}

TEST_F(RadialMenuTest, DemoModeOpensNothingButReleasesStillClick)
{
    // The direction has to be picked while the menu is open and demo mode still off. The view is
    // then hidden directly, without a release, which would have cleared the direction.
    Display().SetViewVisible(5, true);
    Frame(0.0f, -0.9f);
    TakeEvents();
    ConfigManager::SetBoolVariable("demoMode", true);
    Display().SetViewVisible(5, false);
    EXPECT_FALSE(Press(VRController::TouchpadButton));
    EXPECT_FALSE(Open());
    EXPECT_EQ(m_radial->GetCurrentDirection(), RadialMenuComponent::kDown) << "the direction is kept";
    // The release clicks whatever direction is current, without asking whether the menu is open.
    EXPECT_TRUE(Release(VRController::TouchpadButton));
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"click1"});
    EXPECT_EQ(m_controller->pulses.size(), 1u);
}

TEST_F(RadialMenuTest, EasierControlsClickWithPressesThatBeganOnTheOpenMenu)
{
    ConfigManager::SetBoolVariable("easierTouchpadControls", true);
    // The first press opens the menu; its release is not a click.
    EXPECT_FALSE(Press(VRController::TouchpadButton));
    ASSERT_TRUE(Open());
    Frame(0.0f, 0.9f);
    // The release is consumed yet the menu stays open, since its press began while the menu was
    // closed.
    EXPECT_TRUE(Release(VRController::TouchpadButton));
    EXPECT_TRUE(Open());
    // A trigger release without a press on the open menu counts for nothing.
    EXPECT_FALSE(Release(VRController::TriggerButton));
    EXPECT_TRUE(m_controller->pulses.empty());

    // A trigger press on the open menu is consumed and clicks on release.
    EXPECT_TRUE(Press(VRController::TriggerButton));
    EXPECT_TRUE(Release(VRController::TriggerButton));
    EXPECT_FALSE(Open());
    EXPECT_EQ(m_controller->pulses.size(), 1u);
    EXPECT_FALSE(Press(VRController::TriggerButton)) << "a closed menu leaves the trigger alone";

    // A touchpad press on the open menu clicks on release.
    Display().SetViewVisible(5, true);
    Frame(0.9f, 0.0f);
    // Drops the events of the trigger click and of the frame just run, leaving the click below
    // alone in the record.
    TakeEvents();
    // Unlike the trigger press above, this one is reported as not consumed, though its release
    // still clicks.
    EXPECT_FALSE(Press(VRController::TouchpadButton));
    EXPECT_TRUE(Open());
    EXPECT_TRUE(Release(VRController::TouchpadButton));
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"click3"});
    EXPECT_FALSE(Open());
}

TEST_F(RadialMenuTest, CallbacksLabelsAndTheSessionsView)
{
    // Empty callbacks and unknown events are not stored.
    m_radial->SetCallback(0, RadialMenuComponent::kClick, {});
    int calls = 0;
    // SetUp uses events 0 to 3; 7 lies outside them, so the counter must stay at 0.
    m_radial->SetCallback(0, 7, [&calls] { ++calls; });
    Display().SetViewVisible(5, true);
    Frame(0.0f, 0.9f);
    Release(VRController::TouchpadButton);
    // The click0 entry shows that the empty callback did not replace the one from SetUp.
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"enter0", "hover0", "click0"}));
    EXPECT_EQ(calls, 0);

    EXPECT_EQ(m_radial->GetLabel(RadialMenuComponent::kLeft), "");
    m_radial->SetLabel(RadialMenuComponent::kLeft, "Undo");
    m_radial->SetLabel(RadialMenuComponent::kLeft, "Redo");
    EXPECT_EQ(m_radial->GetLabel(RadialMenuComponent::kLeft), "Redo");

    // Only a session hears whether the hand's menu is open.
    LumivoxTest::TestMultiplayerClient& client = LumivoxTest::InstallTestClient(m_core);
    Display().SetViewVisible(5, true);
    // The open state is reported from Update, so each change of view or session state needs a
    // frame before the client is asked.
    Frame(0.0f, 0.0f, 0);
    EXPECT_FALSE(client.GetAreRightRadialMenusOpen());
    client.SetState(2);
    Frame(0.0f, 0.0f, 0);
    EXPECT_TRUE(client.GetAreRightRadialMenusOpen());
    Display().SetViewVisible(5, false);
    Frame(0.0f, 0.0f, 0);
    EXPECT_FALSE(client.GetAreRightRadialMenusOpen());
    // The tool belongs to the right hand, so the left hand's flag stays untouched.
    EXPECT_FALSE(client.GetAreLeftRadialMenusOpen());
}

} // namespace
