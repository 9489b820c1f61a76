// The mesh corrector's scene in the right hand of the scripted head set: the
// disc-radius wheel on the touchpad (its settings, armed only after 0.3 s
// of touch, cancelling a pending swipe, wrapping at its ends, never turned
// by a touchpad click) and the pad and arrow nodes of the controller model
// that show it.
#include "MenuProjectSupport.h"

#include "tools/HandToolTest.h"
#include "tools/meshtools/MeshCorrectorToolScene.h"

#include "foundation/ConfigManager.h"
#include "foundation/VRWorldTransform.h"
#include "render/SceneNode.h"

#include <glm/gtc/matrix_transform.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace LumivoxTest {
namespace {

constexpr float kDegree = 3.14159265f / 180.0f;
constexpr int kWheel = MeshCorrectorToolScene::kRadiusWheel;
// One item of the radius wheel, in degrees of thumb travel.
constexpr float kItemDegrees = 360.0f / MeshCorrectorToolScene::kRadiusItems;

class MeshCorrectorSceneTest : public HandToolTest {
protected:
    void SetUp() override
    {
        HandToolTest::SetUp();
        if (HasFatalFailure())
            return;
        MoveTipTo(glm::vec3(0.0f, 0.3f, 1.2f));
        auto project = std::make_unique<ChannelsProject>(m_app.GetCore(), 1);
        project->Init();
        HandToolTest::OpenProject(std::move(project));
        Chain()->SetRightTool("MeshCorrectorTool");
        Frames(20);
        ASSERT_NE(Scene(), nullptr);
    }
    void TearDown() override
    {
        ConfigManager::SetBoolVariable("swipeToRotate", m_swipeToRotate);
        HandToolTest::TearDown();
    }

    MeshCorrectorToolScene* Scene()
    {
        return dynamic_cast<MeshCorrectorToolScene*>(RightTool()->GetComponent<DefaultToolScene>());
    }
    const DualScrollWheel& Wheel() { return Scene()->GetWheel(); }

    // The thumb on the pad's rim at `degrees`, touching it (and pressing it
    // with `pressed`).
    void Thumb(bool pressed = false)
    {
        m_vr->Right()->SetThumb(0.9f * std::cos(m_thumb * kDegree), 0.9f * std::sin(m_thumb * kDegree),
                                VRController::kTouched | (pressed ? VRController::kPressed : 0));
    }
    void Touch(float degrees)
    {
        m_thumb = degrees;
        Thumb();
        m_vr->Queue(ScriptedVR::Touch, true, kTouchpad);
        Frames(1);
    }
    // Circles the thumb by `steps` steps of `degrees` each, one frame each.
    void Circle(int steps, float degrees, bool pressed = false)
    {
        for (int i = 0; i < steps; ++i) {
            m_thumb += degrees;
            Thumb(pressed);
            Frames(1);
        }
    }
    void Lift()
    {
        m_vr->Right()->SetThumb(0.0f, 0.0f, 0);
        m_vr->Queue(ScriptedVR::Untouch, true, kTouchpad);
        Frames(1);
    }
    // Touches and rests until the wheel is armed.
    void Arm()
    {
        Touch(0.0f);
        Frames(16);
        ASSERT_TRUE(Scene()->IsArmed());
    }
    // A straight stroke across the pad after `restFrames` of rest; whether
    // the world then turned.
    bool StrokeTurnsTheWorld(int restFrames)
    {
        SB::VRWorldTransform& world = *m_app.GetCore()->GetVRWorldTransform();
        const float before = world.GetRotation();
        Touch(180.0f);
        Frames(restFrames);
        m_vr->Right()->SetThumb(0.9f, 0.0f, VRController::kTouched);
        Frames(1);
        Lift();
        const bool turned = world.IsRotationAnimating() || world.GetRotation() != before;
        world.Update(10.0f);
        return turned;
    }

    float m_thumb = 0.0f;
    const bool m_swipeToRotate = ConfigManager::GetBoolVariable("swipeToRotate");
};

TEST_F(MeshCorrectorSceneTest, AFreshSceneShowsTheRadiusWheelAtItem25)
{
    const DualScrollWheel& wheel = Wheel();
    EXPECT_EQ(wheel.itemCount[0], 4);
    EXPECT_EQ(wheel.itemCount[kWheel], 50);
    EXPECT_TRUE(wheel.inertia[0]);
    EXPECT_FALSE(wheel.inertia[kWheel]);
    EXPECT_TRUE(wheel.wrap);
    EXPECT_EQ(wheel.targetWheel, kWheel);
    EXPECT_EQ(wheel.activeWheel, kWheel) << "flipped over within the set-up's frames";
    EXPECT_EQ(wheel.speed[kWheel], 0.0f);
    // Half-way into item 25, so no easing moved it (the snap's wrap may
    // round the last bit).
    const float start = 160.22124f / 50.0f;
    EXPECT_NEAR(wheel.angle[kWheel], start, 1e-6f);
    EXPECT_EQ(wheel.index[kWheel], 25);
    EXPECT_NEAR(Scene()->GetPlaneRadius(), 0.0208f, 1e-7f);
    EXPECT_TRUE(m_vr->Right()->pulses.size() <= 1u) << "at most the one tick of the first snap";
}

TEST_F(MeshCorrectorSceneTest, TheArmedWheelWrapsAroundItsEnds)
{
    // A short touch circling the pad: no wheel.
    Touch(0.0f);
    Circle(10, 30.0f);
    EXPECT_FALSE(Scene()->IsArmed());
    Lift();
    Frames(30);
    EXPECT_EQ(Wheel().index[kWheel], 25);

    Arm();
    const size_t pulsesBefore = m_vr->Right()->pulses.size();
    Circle(24, kItemDegrees);
    EXPECT_EQ(Wheel().index[kWheel], 49);
    EXPECT_NEAR(Scene()->GetPlaneRadius(), 0.04f, 1e-7f);
    EXPECT_EQ(m_vr->Right()->pulses.size(), pulsesBefore + 24) << "a tick for every item";
    Circle(1, kItemDegrees);
    EXPECT_EQ(Wheel().index[kWheel], 0);
    EXPECT_NEAR(Scene()->GetPlaneRadius(), 0.0008f, 1e-7f);
    Circle(1, -kItemDegrees);
    EXPECT_EQ(Wheel().index[kWheel], 49) << "and back the other way";
    Lift();
    Frames(30);
    EXPECT_EQ(Wheel().index[kWheel], 49) << "no inertia on the radius wheel";
}

TEST_F(MeshCorrectorSceneTest, ATouchpadPressDoesNotTurnTheWheel)
{
    Arm();
    const float angle = Wheel().angle[kWheel];
    Circle(3, 10.0f, true);
    EXPECT_EQ(Wheel().angle[kWheel], angle);
    EXPECT_EQ(Wheel().index[kWheel], 25);
    Circle(1, 10.0f);
    EXPECT_GT(Wheel().angle[kWheel], angle + 0.5f) << "released, the thumb turns it again";
}

TEST_F(MeshCorrectorSceneTest, ArmingTheWheelCancelsThePendingSwipe)
{
    ConfigManager::SetBoolVariable("swipeToRotate", true);
    ASSERT_TRUE(StrokeTurnsTheWorld(4)) << "a quick stroke is a swipe";
    EXPECT_EQ(Wheel().index[kWheel], 25) << "and no turn of the wheel";
    EXPECT_FALSE(StrokeTurnsTheWorld(15)) << "the armed wheel took the touch";
}

TEST_F(MeshCorrectorSceneTest, WithoutAProjectTheWheelStaysPut)
{
    m_app.GetCore()->SetProject(nullptr);
    Frames(1);
    const float angle = Wheel().angle[kWheel];
    Touch(0.0f);
    Frames(20);
    Circle(4, 30.0f);
    EXPECT_FALSE(Scene()->IsArmed());
    EXPECT_EQ(Wheel().angle[kWheel], angle);
}

TEST_F(MeshCorrectorSceneTest, ThePadTurnsWithTheWheelAndTheIndicatorArrowFlips)
{
    m_app.OffScreenRender(glm::ivec2(32, 32), false, 60.0f);
    std::shared_ptr<SB::SceneNode> model = Scene()->GetControllerModel();
    ASSERT_TRUE(model);
    SB::SceneNode* pad = model->FindNode("touchpad");
    SB::SceneNode* arrow = model->FindNode("arrow");
    ASSERT_NE(pad, nullptr);
    ASSERT_NE(arrow, nullptr) << "the tool's entry loads the indicator";
    Arm();
    EXPECT_NEAR(Wheel().flipAngle, 3.14159265f, 1e-5f) << "the flip has ended";
    const float before = Wheel().angle[kWheel];
    m_app.OffScreenRender(glm::ivec2(32, 32), false, 60.0f);
    const glm::mat4 first = pad->m_localMatrix.front();
    const glm::mat4 arrowFirst = arrow->m_localMatrix.front();
    Circle(2, 30.0f);
    const float after = Wheel().angle[kWheel];
    ASSERT_GT(after - before, 0.5f);
    m_app.OffScreenRender(glm::ivec2(32, 32), false, 60.0f);
    // On the second wheel the pad turns against the wheel's angle.
    const glm::mat4 change = glm::inverse(first) * pad->m_localMatrix.front();
    const glm::mat4 expected = glm::rotate(glm::mat4(1.0f), before - after, glm::vec3(0.0f, 0.0f, 1.0f));
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            EXPECT_NEAR(change[c][r], expected[c][r], 1e-4f) << c << "," << r;
            EXPECT_NEAR(arrow->m_localMatrix.front()[c][r], arrowFirst[c][r], 1e-6f) << "the arrow only flips";
        }
}

} // namespace
} // namespace LumivoxTest
