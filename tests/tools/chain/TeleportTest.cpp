// Teleporting: the timing of press, release and jump, the arc's landing
// point, chairs in table mode, the walking area, colours and haptic ticks.
#include "ChainTestSupport.h"

#include "tools/components/TeleportComponent.h"

#include "gui/GUILoader.h"
#include "render/GeometryRenderer.h"
#include "app/vrscene/RoomManager.h"
#include "app/vrscene/VRSelector.h"

#include <glm/gtc/matrix_transform.hpp>

namespace LumivoxTest {
namespace {

// The two colours differ in each of red, green and blue, so a test can tell which one the arc
// took.
const glm::vec4 kAccent(0.2f, 0.4f, 0.6f, 1.0f);
const glm::vec4 kGreen(0.1f, 0.8f, 0.2f, 1.0f);

// The cast cuts off the fraction instead of rounding: 0.1 gives 25.5 and so 25. The arc's colour
// is compared for equality, so both sides have to convert the same way.
glm::ivec3 Bytes(const glm::vec4& c)
{
    return glm::ivec3(static_cast<int>(c.r * 255.0f), static_cast<int>(c.g * 255.0f), static_cast<int>(c.b * 255.0f));
}

// Most tests here call the right hand's teleport component directly instead of sending events
// through the chain, because they depend on frame times exact to the millisecond.
class TeleportTest : public ChainTest {
protected:
    void SetUp() override
    {
        ChainTest::SetUp();
        GUILoader::GetInstance().SetColorVariable("Accent", kAccent);
        GUILoader::GetInstance().SetColorVariable("GreenTeleport", kGreen);
        // The chair test ends with this switched on, and the setting outlives the fixture.
        ConfigManager::SetBoolVariable("useColorBlindMode", false);
        Hands(true, true);
        m_teleport = ActiveComponent<TeleportComponent>(true);
        // A fatal failure in SetUp keeps googletest from running the test body, which uses the
        // pointer unchecked.
        ASSERT_NE(m_teleport, nullptr);
        // Pointing straight down from above (1, 2): the arc lands at (1, 2, 0).
        m_vr.Right()->SetPosition(glm::vec3(1.0f, 2.0f, 1.5f));
        World()->SetHeadPosition(m_head);
    }
    SB::VRWorldTransform* World() { return m_core.GetVRWorldTransform(); }
    // Holds the button for `ms`, releases it and lets `afterMs` pass.
    void Aim(int ms)
    {
        // Presses and runs a single update of `ms`; the button stays down and the caller releases
        // it.
        m_teleport->Press();
        m_teleport->Update(static_cast<float>(ms) / 1000.0f);
    }
    void FinishAnimation()
    {
        // Ten steps of a second each, which the tests count on to bring a started jump to its end.
        for (int i = 0; i < 10; ++i)
            World()->Update(1.0f);
    }
    static void ExpectNear(const glm::vec3& actual, const glm::vec3& expected)
    {
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(actual[i], expected[i], 1e-4f) << "component " << i;
    }

    TeleportComponent* m_teleport = nullptr;
    glm::vec3 m_head{0.5f, 0.5f, 1.7f};
};

TEST_F(TeleportTest, AHoldOfExactly100msDoesNotJumpAndOf101msJumps100msAfterTheRelease)
{
    // 100 ms is the longest hold that still counts as a tap, so the release ends the aim without a
    // pending jump.
    Aim(100);
    m_teleport->Unpress();
    EXPECT_FALSE(m_teleport->IsAiming());
    // Half a second is well past the delay of a jump, so one that had been scheduled would have
    // started.
    m_teleport->Update(0.5f);
    EXPECT_FALSE(World()->IsTranslationAnimating());

    Aim(101);
    ExpectNear(m_teleport->GetTarget(), glm::vec3(1.0f, 2.0f, 0.0f));
    m_teleport->Unpress();
    EXPECT_TRUE(m_teleport->IsJumpPending());
    // A pending jump waits too: exactly 100 ms after the release it has not started and the aim is
    // still on. The next millisecond sets it off.
    m_teleport->Update(0.1f);
    EXPECT_FALSE(World()->IsTranslationAnimating());
    EXPECT_TRUE(m_teleport->IsAiming());
    m_teleport->Update(0.001f);
    EXPECT_TRUE(World()->IsTranslationAnimating());
    EXPECT_FALSE(m_teleport->IsAiming());
    FinishAnimation();
    // The target minus the head in x and y; no chair, not Oculus: no height.
    ExpectNear(World()->GetTranslation(), glm::vec3(0.5f, 1.5f, 0.0f));
}

TEST_F(TeleportTest, ASecondPressWhileAimingChangesNothing)
{
    Aim(50);
    m_teleport->Press();
    // 50 ms and 60 ms add up to 110. A second press that restarted the count would leave 60.
    m_teleport->Update(0.06f);
    EXPECT_EQ(m_teleport->GetPressMs(), 110);
    EXPECT_TRUE(m_teleport->IsAiming());
}

TEST_F(TeleportTest, AnArcThatDoesNotComeDownKeepsThePreviousLandingPoint)
{
    Aim(20);
    ExpectNear(m_teleport->GetTarget(), glm::vec3(1.0f, 2.0f, 0.0f));
    // Straight up from 10 m: 30 dashes (1.8 s of flight) stay above the floor.
    m_vr.Right()->SetPosition(glm::vec3(4.0f, 4.0f, 10.0f));
    // Half a turn about x makes the controller's -z axis point along +z, straight up.
    m_vr.Right()->SetOrientation(glm::rotate(glm::mat4(1.0f), glm::pi<float>(), glm::vec3(1.0f, 0.0f, 0.0f)));
    m_teleport->Update(0.02f);
    ExpectNear(m_teleport->GetTarget(), glm::vec3(1.0f, 2.0f, 0.0f));
}

TEST_F(TeleportTest, TheFirstAimingFrameTicksAndOnlyAMovedTargetTicksAgain)
{
    Aim(10);
    EXPECT_EQ(m_vr.Right()->pulses, (std::vector<std::pair<float, int>>{{0.5f, 0}}));
    // The hand has not moved, so the landing point is the same and no second pulse may come.
    m_teleport->Update(0.01f);
    EXPECT_EQ(m_vr.Right()->pulses.size(), 1u);
    // Moving the hand 0.5 along x shifts the landing point with it, which earns one more tick.
    m_vr.Right()->SetPosition(glm::vec3(1.5f, 2.0f, 1.5f));
    m_teleport->Update(0.01f);
    EXPECT_EQ(m_vr.Right()->pulses.size(), 2u);
}

TEST_F(TeleportTest, ATargetNearAChairInTableModeSnapsToItAndTheJumpSeatsTheUser)
{
    struct Case {
        bool colorBlind;
        glm::vec4 expected;
    };
    for (const Case& c : {Case{false, kGreen}, Case{true, kAccent}}) {
        SCOPED_TRACE(c.colorBlind);
        // The previous pass ended with the user seated; going back to zero lets both passes start
        // from the same place.
        World()->SetTranslation(glm::vec3(0.0f));
        ConfigManager::SetBoolVariable("useColorBlindMode", c.colorBlind);
        RoomManager& room = *m_core.GetRoom();
        room.SetTableMode(true);
        // The nearer chair is second in the list, so taking simply the first would fail. It stands
        // (0.2, 0.1, 0.2) from the landing point (1, 2, 0), a distance of 0.3.
        const glm::mat4 far = glm::translate(glm::mat4(1.0f), glm::vec3(-2.0f, -2.0f, 0.0f));
        const glm::mat4 chair = glm::translate(glm::mat4(1.0f), glm::vec3(1.2f, 2.1f, 0.2f));
        room.SetChairTransforms({far, chair});
        Aim(200);
        ExpectNear(m_teleport->GetTarget(), glm::vec3(1.2f, 2.1f, 0.2f));
        EXPECT_TRUE(m_teleport->IsChairSelected());
        // back() on an empty vector is undefined, so the test stops here if no chair is
        // highlighted.
        ASSERT_FALSE(room.GetHighlightedChairs().empty());
        EXPECT_EQ(room.GetHighlightedChairs().back(), chair);
        // The arc drawn this frame had last frame's colour; the next one has this.
        EXPECT_EQ(m_teleport->GetArc().GetColor(), Bytes(c.expected));
        m_teleport->Unpress();
        m_teleport->Update(0.101f);
        EXPECT_TRUE(room.HasSelectedChair());
        EXPECT_EQ(room.GetSelectedChairTransform(), chair);
        // The jump's pulse has strength 1, while the ticks during aiming have 0.5.
        EXPECT_EQ(m_vr.Right()->pulses.back(), (std::pair<float, int>(1.0f, 0)));
        // With the chair at (1.2, 2.1, 0.2), the head at (0.5, 0.5, 1.7) and a seated height of
        // 1.2, the translation checked next is (0.7, 1.6, -0.3).
        FinishAnimation();
        // The head ends 1.2 above the chair.
        ExpectNear(World()->GetTranslation(),
                   glm::vec3(1.2f, 2.1f, 0.2f) - m_head + glm::vec3(0.0f, 0.0f, TeleportComponent::kSeatedHeadHeight));
        room.SetTableMode(false);
    }
}

TEST_F(TeleportTest, OnOculusAJumpWithoutAChairKeepsTheTargetsHeight)
{
    m_core.GetVRSelector()->SetCurrentState(TeleportComponent::kOculusSelectorState);
    // Starting 0.3 up makes the height visible in the result: the jump changes x and y, and z has
    // to stay at 0.3.
    World()->SetTranslation(glm::vec3(0.0f, 0.0f, 0.3f));
    Aim(200);
    m_teleport->Unpress();
    m_teleport->Update(0.101f);
    FinishAnimation();
    // The target is on the floor: the vertical offset is its height, 0.
    ExpectNear(World()->GetTranslation(), glm::vec3(0.5f, 1.5f, 0.3f));
    m_core.GetVRSelector()->SetCurrentState(0);
}

TEST_F(TeleportTest, ATargetOutsideTheWalkingAreaIsDarkRedAndNeverJumpedTo)
{
    // The area reaches only 0.5 from the origin, so the landing point (1, 2, 0) lies outside.
    m_core.GetRoom()->SetWalkingArea(glm::vec3(-0.5f, -0.5f, 0.0f), glm::vec3(0.5f, 0.5f, 0.0f));
    GeometryRenderer& renderer = *m_core.GetGeometryRenderer();
    // Remembers where this frame's vertices begin, so that the count below leaves out what was
    // there before.
    const size_t before = renderer.GetVertices().size();
    Aim(200);
    EXPECT_FALSE(m_teleport->IsTargetValid());
    EXPECT_EQ(m_teleport->GetArc().GetColor(), glm::ivec3(100, 10, 10));
    // The landing cross is drawn in that colour at alpha 200.
    int crossVertices = 0;
    for (size_t i = before; i < renderer.GetVertices().size(); ++i) {
        const GlowVertex& v = renderer.GetVertices()[i];
        if (v.r == 100 && v.g == 10 && v.b == 10 && v.a == 200)
            ++crossVertices;
    }
    EXPECT_EQ(crossVertices, 4);
    m_teleport->Unpress();
    // Both the hold and this wait are long enough for a jump, which leaves the walking area as the
    // reason that none starts.
    m_teleport->Update(0.2f);
    EXPECT_FALSE(World()->IsTranslationAnimating());
    m_core.GetRoom()->SetWalkingArea(glm::vec3(-2.5f, -2.5f, 0.0f), glm::vec3(2.5f, 2.5f, 0.0f));
}

TEST_F(TeleportTest, DemoModeIgnoresPressAndCancelForgetsTheAim)
{
    ConfigManager::SetBoolVariable("demoMode", true);
    m_teleport->Press();
    EXPECT_FALSE(m_teleport->IsAiming());
    ConfigManager::SetBoolVariable("demoMode", false);
    Aim(200);
    // The release leaves a jump pending, and Cancel has to drop it before the delay runs out.
    m_teleport->Unpress();
    m_teleport->Cancel();
    m_teleport->Update(0.2f);
    EXPECT_FALSE(World()->IsTranslationAnimating());
    EXPECT_FALSE(m_teleport->IsAiming());
}

TEST(TeleportArcTest, AStepThatCrossesTheFloorInterpolatesTheHitPoint)
{
    TeleportArc arc;
    glm::vec3 position(0.0f, 0.0f, 0.1f);
    glm::vec3 velocity(1.0f, 0.0f, -1.0f);
    // Changes position in place. Gravity acts on the velocity before the move, so the step ends
    // under the floor and the hit point lies between its two ends.
    arc.Step(position, velocity, 0.1f, 1);
    // One step: velocity.z -0.98 - 1 = -1.98; z 0.1 -> -0.098.
    EXPECT_NEAR(position.z, 0.1f - 0.198f, 1e-6f);
    EXPECT_NEAR(arc.GetHitPoint().z, 0.0f, 1e-6f);
    // The floor is reached after 0.1 / 0.198 of the step, about half. The step covers 0.1 in x, so
    // the hit is at about 0.0505.
    EXPECT_NEAR(arc.GetHitPoint().x, 0.1f * 0.1f / 0.198f, 1e-6f);
    // A step that starts on the floor leaves the hit point alone.
    const glm::vec3 hit = arc.GetHitPoint();
    // The height is exactly 0, so the step does not cross the floor from above.
    position = glm::vec3(5.0f, 0.0f, 0.0f);
    arc.Step(position, velocity, 0.1f, 5);
    EXPECT_EQ(arc.GetHitPoint(), hit);
}

} // namespace
} // namespace LumivoxTest
