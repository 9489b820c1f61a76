// The object mover: hovering, the one-hand grab, the two-handed move, turn
// and scale driven by the right hand, re-anchoring on release, deselecting.
#include "ChainTestSupport.h"

#include "support/LogCapture.h"

#include "tools/components/DefaultToolObjectMover.h"

#include "app/core/Tutorial.h"
#include "app/menus/MenuStateMachine.h"
#include "foundation/InteractiveObject.h"
#include "foundation/ObjectScene.h"

#include <glm/gtc/matrix_transform.hpp>

namespace LumivoxTest {
namespace {

// The pointer tip is 7 cm along the controller's -z axis.
constexpr float kTip = 0.07f;

// Both hands hold transformTool, and their pointer tips start 0.1 either side of the origin,
// inside the box. One chain update is therefore enough for both hands to hover over it.
class ObjectMoverTest : public ChainTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first, because the hands can only be reported to an initialised
        // chain.
        ChainTest::SetUp();
        Hands(true, true);
        // A unit box around the origin.
        m_box->SetSize(glm::vec3(1.0f));
        // The box's own origin is a corner: with size 1 and translation -0.5 it spans -0.5 to 0.5,
        // so GetPosition starts at (-0.5, -0.5, -0.5) and not at the centre.
        m_box->SetTransform(glm::vec3(-0.5f), glm::mat4(1.0f));
        // Counts the hover starts of both hands together; the flag passed in is ignored.
        m_box->SetOnHoverBegin([this](bool) { ++m_hoverBegins; });
        m_box->SetOnHoverEnd([](bool) {});
        m_core.GetObjectScene()->AddObject(m_box);
        PlaceTips(glm::vec3(0.1f, 0.0f, 0.0f), glm::vec3(-0.1f, 0.0f, 0.0f));
    }
    // Takes the wanted tip positions, right hand first, and sets the controllers behind them. A
    // tip at (0.1, 0, 0) needs its controller at (0.1, 0, 0.07). This holds only while the
    // controllers are not rotated.
    void PlaceTips(const glm::vec3& right, const glm::vec3& left)
    {
        m_vr.Right()->SetPosition(right + glm::vec3(0.0f, 0.0f, kTip));
        m_vr.Left()->SetPosition(left + glm::vec3(0.0f, 0.0f, kTip));
    }
    DefaultToolObjectMover* Mover(bool rightHand) { return ActiveComponent<DefaultToolObjectMover>(rightHand); }
    void Trigger(ScriptedVR::EventKind kind, bool rightHand) { Send(kind, rightHand, VRController::TriggerButton); }
    static void ExpectNear(const glm::vec3& actual, const glm::vec3& expected)
    {
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(actual[i], expected[i], 1e-5f) << "component " << i;
    }
    // Maps a point of the box's own frame to the world. With w = 1 the translation applies too:
    // local (0.5, 0.5, 0.5) starts out at the world origin.
    glm::vec3 BoxPoint(const glm::vec3& local) const { return glm::vec3(m_box->GetMatrix() * glm::vec4(local, 1.0f)); }

    std::shared_ptr<InteractiveBox> m_box = std::make_shared<InteractiveBox>();
    int m_hoverBegins = 0;
};

TEST_F(ObjectMoverTest, HoveringHighlightsPulsesOnceAndATriggerWithNothingThereIsNotConsumed)
{
    // Two frames with still hands, so a hover or pulse that started again in each frame would
    // raise the counts below.
    m_chain->Update(0.0f);
    m_chain->Update(0.0f);
    EXPECT_TRUE(SceneOf(Active(true))->IsBodyHighlighted());
    EXPECT_TRUE(m_box->IsHovered(true));
    EXPECT_TRUE(m_box->IsHovered(false));
    EXPECT_EQ(m_hoverBegins, 2); // once per hand
    EXPECT_EQ(m_vr.Right()->pulses, (std::vector<std::pair<float, int>>{{1.0f, 0}}));

    // Both tips go far outside the box, which has to end the hover and the highlight in the next
    // update.
    PlaceTips(glm::vec3(5.0f), glm::vec3(-5.0f));
    m_chain->Update(0.0f);
    EXPECT_FALSE(SceneOf(Active(true))->IsBodyHighlighted());
    EXPECT_FALSE(m_box->IsHovered(true));
    // The mover is called directly instead of through Send, because the test needs its return
    // value.
    EXPECT_FALSE(Mover(true)->OnButtonPress(m_vr.Right(), m_vr.Left(), VRController::TriggerButton));
    EXPECT_FALSE(Mover(true)->GetGrabState().grabbing);
}

TEST_F(ObjectMoverTest, OneHandCarriesTheObjectAndReleasingKeepsItThere)
{
    int grabs = 0, releases = 0, releaseCallbacks = 0;
    m_box->SetOnActivate([&] { ++grabs; });
    m_box->SetOnDeactivate([&] { ++releases; });
    // An image panel's tap hangs on this one.
    m_box->SetReleaseCallback([&] { ++releaseCallbacks; });
    // This update lets the hand hover over the box before the trigger is pressed.
    m_chain->Update(0.0f);
    Trigger(ScriptedVR::Press, true);
    EXPECT_TRUE(Mover(true)->GetGrabState().grabbing);
    EXPECT_TRUE(m_box->m_activated);
    EXPECT_TRUE(m_box->m_moved);
    // The right tip rises by 1 and the left stays, so the box's corner has to go from y -0.5 to
    // 0.5 with x and z unchanged.
    PlaceTips(glm::vec3(0.1f, 1.0f, 0.0f), glm::vec3(-0.1f, 0.0f, 0.0f));
    m_chain->Update(0.0f);
    ExpectNear(m_box->GetPosition(), glm::vec3(-0.5f, 0.5f, -0.5f));
    Trigger(ScriptedVR::Unpress, true);
    // The hand moves another 2 up after the release; a box still attached would follow to y 2.5.
    PlaceTips(glm::vec3(0.1f, 3.0f, 0.0f), glm::vec3(-0.1f, 0.0f, 0.0f));
    m_chain->Update(0.0f);
    ExpectNear(m_box->GetPosition(), glm::vec3(-0.5f, 0.5f, -0.5f));
    EXPECT_EQ(grabs, 1);
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(releaseCallbacks, 1);
    EXPECT_FALSE(m_box->m_activated);
}

// Starts each test with the box held by both hands. The tips are 0.2 apart along x with their
// midpoint at the origin, and the tests measure scale, turn and movement against that grab.
class TwoHandedTest : public ObjectMoverTest {
protected:
    void SetUp() override
    {
        ObjectMoverTest::SetUp();
        // The update comes before the presses so that both hands already hover over the box when
        // they grab it.
        m_chain->Update(0.0f);
        Trigger(ScriptedVR::Press, true);
        Trigger(ScriptedVR::Press, false);
        m_grabMidpoint = glm::vec3(0.5f); // the tips' midpoint, in the box's own frame
    }
    glm::vec3 m_grabMidpoint;
};

TEST_F(TwoHandedTest, EqualHandDistancesKeepTheScaleExactlyOne)
{
    // Both tips rise by 0.5 and stay 0.2 apart, so the ratio is 0.2 / 0.2. The comparison is
    // exact, without a tolerance, so that holding an object cannot slowly change its size.
    PlaceTips(glm::vec3(0.1f, 0.5f, 0.0f), glm::vec3(-0.1f, 0.5f, 0.0f));
    m_chain->Update(0.0f);
    EXPECT_EQ(m_box->GetScale(), 1.0f);
    ExpectNear(BoxPoint(m_grabMidpoint), glm::vec3(0.0f, 0.5f, 0.0f));
}

TEST_F(TwoHandedTest, TwiceTheDistanceDoublesTheObjectAboutTheCarriedMidpoint)
{
    // The tips are now 0.4 apart instead of 0.2, which gives scale 2. The point held between the
    // hands goes to (0, 0.5, 0) and the box grows around it, which puts its corner at (-1, -0.5,
    // -1).
    PlaceTips(glm::vec3(0.2f, 0.5f, 0.0f), glm::vec3(-0.2f, 0.5f, 0.0f));
    m_chain->Update(0.0f);
    EXPECT_NEAR(m_box->GetScale(), 2.0f, 1e-5f);
    ExpectNear(BoxPoint(m_grabMidpoint), glm::vec3(0.0f, 0.5f, 0.0f));
}

TEST_F(TwoHandedTest, TurningTheHandsTurnsTheObjectHalfWayOfTheUnnormalisedTurn)
{
    // The hands' vector turns from +x to +y (a quarter turn about z).
    PlaceTips(glm::vec3(0.0f, 0.1f, 0.0f), glm::vec3(0.0f, -0.1f, 0.0f));
    m_chain->Update(0.0f);
    // The first matrix column is the box's x axis, and normalising it takes the scale out. The
    // checks ask for a turn towards +y that stays in the xy plane, not for a certain angle.
    const glm::vec3 x = glm::normalize(glm::vec3(m_box->GetMatrix()[0]));
    EXPECT_GT(x.y, 0.0f);
    EXPECT_NEAR(x.z, 0.0f, 1e-6f);
    ExpectNear(BoxPoint(m_grabMidpoint), glm::vec3(0.0f));

    // Swapped hands (opposite vectors) keep the last turn instead of
    // dividing by zero.
    const glm::mat4 before = m_box->GetMatrix();
    // The vector from the left to the right tip is now (-10, 0, 0), exactly opposite to the one at
    // the grab. The distance has grown fiftyfold as well, so the axes are normalised before they
    // are compared.
    PlaceTips(glm::vec3(-5.1f, 0.0f, 0.0f), glm::vec3(4.9f, 0.0f, 0.0f));
    m_chain->Update(0.0f);
    const glm::vec3 turned = glm::normalize(glm::vec3(m_box->GetMatrix()[0]));
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(std::isnan(turned[i]));
        EXPECT_NEAR(turned[i], glm::normalize(glm::vec3(before[0]))[i], 1e-5f);
    }
}

TEST_F(TwoHandedTest, BothHandsAtOnePointScaleByOne)
{
    // Lets go of the grab made in SetUp, whose reference distance is 0.2, so that the next one can
    // start with both tips at the same point.
    Trigger(ScriptedVR::Unpress, true);
    Trigger(ScriptedVR::Unpress, false);
    PlaceTips(glm::vec3(0.0f), glm::vec3(0.0f));
    m_chain->Update(0.0f);
    Trigger(ScriptedVR::Press, true);
    Trigger(ScriptedVR::Press, false);
    // The reference distance is 0 and the new one 0.2, a ratio that cannot be formed; the object
    // has to keep its size.
    PlaceTips(glm::vec3(0.1f, 0.0f, 0.0f), glm::vec3(-0.1f, 0.0f, 0.0f));
    m_chain->Update(0.0f);
    EXPECT_NEAR(m_box->GetScale(), 1.0f, 1e-6f);
}

TEST_F(TwoHandedTest, ReleasingOneHandLeavesTheObjectAndTheOtherCarriesItOn)
{
    PlaceTips(glm::vec3(0.2f, 0.5f, 0.0f), glm::vec3(-0.2f, 0.5f, 0.0f));
    m_chain->Update(0.0f);
    // The pose under both hands is the reference: the release and an update with still hands must
    // not make the box jump.
    const glm::mat4 held = m_box->GetMatrix();
    Trigger(ScriptedVR::Unpress, true);
    m_chain->Update(0.0f);
    for (int c = 0; c < 4; ++c)
        ExpectNear(glm::vec3(m_box->GetMatrix()[c]), glm::vec3(held[c]));
    // Only the left tip moves, from y 0.5 to 1.5. The box has to follow by exactly 1, so the
    // remaining hand carries it from where the release left it.
    PlaceTips(glm::vec3(0.2f, 0.5f, 0.0f), glm::vec3(-0.2f, 1.5f, 0.0f));
    m_chain->Update(0.0f);
    ExpectNear(glm::vec3(m_box->GetMatrix()[3]), glm::vec3(held[3]) + glm::vec3(0.0f, 1.0f, 0.0f));
}

TEST_F(ObjectMoverTest, ReleasingObjectsWithoutADeselectCallbackRaisesNothing)
{
    // With the box gone, the two points are all this test adds for the hand to pick up.
    m_core.GetObjectScene()->RemoveObject(m_box);
    auto first = std::make_shared<InteractivePoint>();
    auto second = std::make_shared<InteractivePoint>();
    second->SetTransform(glm::vec3(0.0f, 2.0f, 0.0f), glm::mat4(1.0f));
    int deselected = 0;
    m_core.GetObjectScene()->AddObject(first);
    m_core.GetObjectScene()->AddObject(second);
    // Selection passes back and forth between the points. In the first round neither has a
    // callback; in the second, the first point has one while the other still has none.
    for (int round = 0; round < 2; ++round) {
        for (const glm::vec3& at : {glm::vec3(0.0f), glm::vec3(0.0f, 2.0f, 0.0f)}) {
            // The left tip stays far away, so only the right hand takes part.
            PlaceTips(at, glm::vec3(-5.0f));
            m_chain->Update(0.0f);
            EXPECT_NO_THROW(Trigger(ScriptedVR::Press, true));
            EXPECT_NO_THROW(Trigger(ScriptedVR::Unpress, true));
        }
        // From the second round on, the first object has a callback.
        first->SetOnUnselect([&] { ++deselected; });
    }
    // Releasing the second object deselects the first once per round that
    // had the callback.
    EXPECT_EQ(deselected, 1);
}

TEST_F(ObjectMoverTest, AMoverWithoutSceneOrDevicesDoesNothingAndSaysSoOnce)
{
    LogCapture log;
    // The log capture already exists here, so a message written during the switch would be caught
    // as well.
    m_core.GetMenuStateMachine()->SetHandTool(true, "MoverOnlyTool");
    ASSERT_EQ(m_chain->GetRightToolName(), "MoverOnlyTool");
    m_chain->Update(0.0f);
    // A second frame and the press below give the mover further chances to repeat its message.
    m_chain->Update(0.0f);
    EXPECT_FALSE(Mover(true)->OnButtonPress(m_vr.Right(), m_vr.Left(), VRController::TriggerButton));
    EXPECT_FALSE(Mover(true)->GetGrabState().object);
    const std::string text = log.Text();
    const std::string needle = "\"MoverOnlyTool\" has an object mover without its scene or devices";
    // Has to stop the test on failure, because the next check searches from one character past
    // this hit.
    ASSERT_NE(text.find(needle), std::string::npos);
    // Finding nothing after the first hit shows that the message was written once.
    EXPECT_EQ(text.find(needle, text.find(needle) + 1), std::string::npos);
    EXPECT_NE(text.find("W: "), std::string::npos);
}

TEST_F(ObjectMoverTest, WhileTheTutorialBlocksTheMoverNothingIsHoveredHighlightedOrGrabbed)
{
    Tutorial& tutorial = Tutorial::GetInstance();
    tutorial.Init(&m_core);
    tutorial.Start();
    // Confirms that the step from the fixture's Tutorial.xml is in force; without it the checks
    // below would prove nothing about blocking.
    ASSERT_TRUE(tutorial.IsActionBlocked("NoObjectMover"));
    m_chain->Update(0.0f);
    Trigger(ScriptedVR::Press, true);
    m_chain->Update(0.0f);
    // Read while the step still blocks the mover. The checks wait until the tutorial, a singleton
    // that outlives this test's core, is stopped and detached.
    const bool highlighted = SceneOf(Active(true))->IsBodyHighlighted();
    const bool grabbing = Mover(true)->GetGrabState().grabbing;
    tutorial.Stop();
    tutorial.Detach();
    EXPECT_FALSE(highlighted);
    EXPECT_FALSE(grabbing);
    EXPECT_EQ(m_hoverBegins, 0);
    EXPECT_FALSE(m_box->m_activated);
}

TEST_F(ObjectMoverTest, TheHandPosesReachThePodiumAndTheImageArc)
{
    m_chain->Update(0.0f);
    // The podium gets the controller's own position, not the pointer tip 7 cm in front of it.
    EXPECT_EQ(m_core.GetPodium()->GetRightHandPosition(), m_vr.Right()->GetPosition());
    EXPECT_EQ(m_core.GetImageArc()->GetLeftHandPosition(), m_vr.Left()->GetPosition());
    // The press also starts a drag on the image arc, which keeps the position the right controller
    // had at that moment.
    Trigger(ScriptedVR::Press, true);
    EXPECT_TRUE(m_core.GetImageArc()->GetDragHand());
    EXPECT_EQ(m_core.GetImageArc()->GetDragStart(), m_vr.Right()->GetPosition());
}

} // namespace
} // namespace LumivoxTest
