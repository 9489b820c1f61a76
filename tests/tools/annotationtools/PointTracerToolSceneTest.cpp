// The point tracer's scene: the frame wheel on the touchpad, driven update
// by update with a fixed time step as the clock, and the colour memory.
#include "PointTracerTestSupport.h"

#include "gui/GUIElement.h"
#include "gui/RadioButton.h"
#include "render/SceneNode.h"

#include <glm/gtc/matrix_transform.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace LumivoxTest {
namespace {

// Exercises the frame wheel by calling the scene's touch, untouch and update methods directly, so
// that wheel speed and load timing depend on the steps passed in and not on application frames.
// The fixture keeps the thumb's angle and writes it to the scripted controller, from which the
// scene's next update takes the wheel's motion. Short updates turn the wheel; a longer one
// afterwards passes the load interval, so that the project can follow the target frame. The tests
// set the project's busy and playing states by hand and read steps back as target frame, loaded
// frame and controller pulses.
constexpr float kTick = 0.02f;
// More than the 100 ms between two frame loads.
constexpr float kLoadTick = 0.11f;
constexpr float kDegree = 3.14159265f / 180.0f;

class PointTracerSceneTest : public PointTracerTest {
protected:
    // Puts the thumb on the pad at `degrees` and touches it.
    void Touch(float degrees)
    {
        // The angle outlives the touch, so a later Turn goes on from where the thumb last was.
        m_thumb = degrees;
        Thumb();
        Scene()->OnButtonTouch(m_vr->Right(), nullptr, kTouchpad);
    }
    // Circles the thumb by `degrees` (counter-clockwise positive) in 30
    // degree samples, one update each.
    void Turn(float degrees)
    {
        // Touching at the present angle first gives the wheel its starting point; without it the
        // first sample would be measured from wherever the thumb was before, such as the pad's
        // centre after a lift.
        Touch(m_thumb);
        // The angle is rounded to whole samples: 60 degrees gives 2 and 180 gives 6, while
        // anything below 15 gives none. At one sample per 0.02 s the wheel turns at about 26
        // radians per second.
        const int samples = static_cast<int>(std::lround(std::fabs(degrees) / 30.0f));
        for (int i = 0; i < samples; ++i) {
            m_thumb += degrees > 0.0f ? 30.0f : -30.0f;
            Thumb();
            Scene()->Update(kTick);
        }
    }
    // Lifts the thumb and lets the wheel come to rest, the project loading
    // each frame at once.
    void Lift(int updates = 400)
    {
        // The controller's thumb state is cleared before the untouch event, so the scene finds no
        // thumb on the pad in the updates that follow. m_thumb keeps its angle.
        m_vr->Right()->SetThumb(0.0f, 0.0f, 0);
        Scene()->OnButtonUntouch(m_vr->Right(), nullptr, kTouchpad);
        // The default of 400 updates is 8 s of wheel time.
        for (int i = 0; i < updates; ++i) {
            m_frames->SetBusy(false);
            Scene()->Update(kTick);
        }
    }
    void Thumb()
    {
        // The thumb runs on the unit circle, the pad's rim, and is touched but not pressed.
        m_vr->Right()->SetThumb(std::cos(m_thumb * kDegree), std::sin(m_thumb * kDegree), VRController::kTouched);
    }

    float m_thumb = 0.0f;
};

// A step takes 45 degrees, so a 60 degree turn makes one step and a 30 degree turn none. Wrapping
// works on the five frames of the fixture: at a rate of 3, three back from frame 1 is -2, which
// becomes 3.
TEST_F(PointTracerSceneTest, TurningStepsByTheFrameRateAndWraps)
{
    // Frame rate values by index: 0.5, 1, 3, 5, 10.
    const struct {
        int hzIndex, start;
        float degrees;
        int expected;
        const char* what;
    } rows[] = {
        {1, 2, 60.0f, 1, "counter-clockwise steps back"},
        {1, 2, -60.0f, 3, "clockwise steps forward"},
        {1, 0, 60.0f, 4, "back from the first frame wraps to the last"},
        {1, 4, -60.0f, 0, "forward from the last frame wraps to the first"},
        {2, 1, -60.0f, 4, "a rate of 3 steps three frames"},
        {2, 1, 60.0f, 3, "three back from 1 wraps"},
        {0, 2, -60.0f, 3, "a rate below 1 steps one frame"},
        {4, 2, -60.0f, 3, "a rate above the frame count steps one frame"},
        {1, 2, 30.0f, 2, "less than 45 degrees steps nothing"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Speed left over from the row before would add steps to this one, so the wheel is brought
        // to rest first.
        Lift();
        m_frames->SetFrameHzIndex(row.hzIndex, false);
        m_frames->LoadFrame(row.start, true);
        m_frames->SetBusy(false);
        Scene()->Update(kLoadTick);
        ASSERT_EQ(Scene()->GetTargetFrame(), row.start) << "the idle wheel follows the project";
        // Steps taken while the wheel came to rest may have pulsed; only those of the turn below
        // are to be counted.
        m_vr->Right()->pulses.clear();

        Turn(row.degrees);
        // The turn itself lasts just 0.04 s for two samples. This update of 0.11 s passes the 100
        // ms between loads, with the thumb still, so it loads the target without turning further.
        Scene()->Update(kLoadTick);
        EXPECT_EQ(Scene()->GetTargetFrame(), row.expected);
        EXPECT_EQ(m_frames->GetCurrentFrameId(), row.expected);
        EXPECT_FALSE(Scene()->IsFrameChangePending());
        if (row.expected != row.start) {
            ASSERT_EQ(m_vr->Right()->pulses.size(), 1u) << "one tick per step";
            EXPECT_EQ(m_vr->Right()->pulses[0], std::make_pair(0.5f, 0));
        }
    }
}

TEST_F(PointTracerSceneTest, QuickTurnCoastsThenStops)
{
    m_frames->SetFrameHzIndex(1, false);
    Turn(-180.0f);
    // Read before the thumb lifts, since the first update after it already slows the wheel.
    const float speed = Scene()->GetWheelSpeed();
    EXPECT_LT(speed, -5.0f) << "a quick clockwise turn";
    m_vr->Right()->SetThumb(0.0f, 0.0f, 0);
    Scene()->OnButtonUntouch(m_vr->Right(), nullptr, kTouchpad);
    const size_t pulsesWhileTurning = m_vr->Right()->pulses.size();
    Scene()->Update(kTick);
    // One coasting update multiplies the speed by the decay factor once.
    EXPECT_NEAR(Scene()->GetWheelSpeed(), speed * PointTracerToolScene::kCoastDecay, 1e-3f);
    for (int i = 0; i < 300; ++i)
        Scene()->Update(kTick);
    EXPECT_GT(m_vr->Right()->pulses.size(), pulsesWhileTurning) << "the coasting wheel took further steps";
    EXPECT_EQ(Scene()->GetWheelSpeed(), 0.0f) << "a slow wheel stops";
    const size_t stopped = m_vr->Right()->pulses.size();
    // Another 2 s without a pulse show that the wheel has really stopped and no step is still to
    // come.
    for (int i = 0; i < 100; ++i)
        Scene()->Update(kTick);
    EXPECT_EQ(m_vr->Right()->pulses.size(), stopped);
}

TEST_F(PointTracerSceneTest, BusyProjectLoadsTheLastTargetOnceIdleAndPlaybackOverrides)
{
    m_frames->SetFrameHzIndex(1, false);
    m_frames->SetBusy(true);
    // Each of the two turns adds one step, so the target goes from 0 over 1 to 2 while the project
    // stays on frame 0.
    Turn(-60.0f);
    Scene()->Update(kLoadTick);
    Turn(-60.0f);
    Scene()->Update(kLoadTick);
    EXPECT_EQ(Scene()->GetTargetFrame(), 2);
    EXPECT_TRUE(Scene()->IsFrameChangePending());
    EXPECT_EQ(m_frames->GetCurrentFrameId(), 0) << "nothing loads while busy";

    m_frames->SetBusy(false);
    // The project goes straight to frame 2: the target is a single value, not a queue, and frame 1
    // is skipped.
    Scene()->Update(kLoadTick);
    EXPECT_EQ(m_frames->GetCurrentFrameId(), 2);
    EXPECT_FALSE(Scene()->IsFrameChangePending());

    m_frames->SetBusy(false);
    m_frames->SetPlaying(true);
    Turn(-60.0f);
    // The turn still moves the target to 3. The longer update after it sets the target back to
    // frame 2, the one the project shows.
    EXPECT_EQ(Scene()->GetTargetFrame(), 3);
    Scene()->Update(kLoadTick);
    EXPECT_EQ(Scene()->GetTargetFrame(), 2) << "playback takes the wheel's target back";
    EXPECT_EQ(m_frames->GetCurrentFrameId(), 2);
}

TEST_F(PointTracerSceneTest, ProjectWithoutFramesStepsNothing)
{
    OpenProject(0);
    ASSERT_EQ(m_frames->GetFrameCount(), 0);
    Scene()->Update(kLoadTick);
    // Compared with itself later, so the test doesn't depend on which target a project without
    // frames has. The 120 degrees turned would otherwise be enough for two steps.
    const int target = Scene()->GetTargetFrame();
    Turn(-120.0f);
    Scene()->Update(kLoadTick);
    EXPECT_EQ(Scene()->GetTargetFrame(), target);
    EXPECT_TRUE(m_vr->Right()->pulses.empty());
}

TEST_F(PointTracerSceneTest, ThumbOffThePadTurnsNothingWhateverButtonIsTouched)
{
    m_frames->SetFrameHzIndex(1, false);
    // The trigger is touched, the thumb rests in the pad's centre.
    m_vr->Right()->SetThumb(0.0f, 0.0f, 0);
    // A touch of the trigger makes the scene active too, so being active doesn't mean that the
    // thumb is on the pad. A centred thumb has no angle, and the wheel must stay at exactly 0.
    EXPECT_TRUE(Scene()->OnButtonTouch(m_vr->Right(), nullptr, kTrigger));
    EXPECT_TRUE(Scene()->IsActive());
    for (int i = 0; i < 20; ++i)
        Scene()->Update(kTick);
    EXPECT_EQ(Scene()->GetWheelAngle(), 0.0f);
    EXPECT_TRUE(Scene()->OnButtonUntouch(m_vr->Right(), nullptr, kTrigger));
    EXPECT_FALSE(Scene()->IsActive());
}

TEST_F(PointTracerSceneTest, PadNodeShowsTheWheelAngle)
{
    SB::SceneNode* pad = Scene()->GetPadNode();
    ASSERT_NE(pad, nullptr) << "the model's pad node";
    m_app.OffScreenRender(glm::ivec2(32, 32), false, 60.0f);
    // Copied after a first render and before any turn, as the later render changes the node's
    // matrix in place.
    const glm::mat4 rest = pad->m_localMatrix.front();
    Turn(30.0f);
    const float angle = Scene()->GetWheelAngle();
    EXPECT_NEAR(angle, 30.0f * kDegree, 1e-3f);
    // The pad at rest again, so that only the wheel turns it.
    m_vr->Right()->SetThumb(0.0f, 0.0f, 0);
    m_app.OffScreenRender(glm::ivec2(32, 32), false, 60.0f);
    // The turn is multiplied on the right, so it happens about the pad's own z axis, before the
    // pad's rest placement.
    const glm::mat4 expected = rest * glm::rotate(glm::mat4(1.0f), angle, glm::vec3(0.0f, 0.0f, 1.0f));
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(pad->m_localMatrix.front()[c][r], expected[c][r], 1e-4f) << c << "," << r;
}

TEST_F(PointTracerSceneTest, ColourMemoryFollowsTheEraserAndTheMenu)
{
    PointTracerToolScene& scene = *Scene();
    EXPECT_EQ(scene.GetColorIndex(), 0);
    EXPECT_EQ(scene.GetColorName(), "Red");
    const std::unique_ptr<GUIElement> menu = Menu()->CreateMenu();
    ASSERT_NE(menu, nullptr);
    auto* radio = ToolMenuHandler::Find<RadioButton>(menu.get(), PointTracerToolMenuHandler::kColorRadio);
    ASSERT_NE(radio, nullptr);

    scene.SetColorIndex(3);
    scene.SetColorIndex(7);
    // Choosing the eraser again must not store the eraser itself as the colour to return to.
    scene.SetColorIndex(7);
    EXPECT_EQ(scene.GetColorName(), "Eraser");
    EXPECT_EQ(radio->GetSelectedIndex(), 7);
    scene.RestoreColor();
    EXPECT_EQ(scene.GetColorIndex(), 3) << "the eraser chosen twice still returns to the colour before it";
    EXPECT_EQ(radio->GetSelectedIndex(), 3);

    const struct {
        // The index is the C++ remainder by 8: 10 gives 2 and 15 gives 7. The remainder keeps the
        // sign, so -1 stays -1.
        int set, index;
    } modulo[] = {{10, 2}, {15, 7}, {-1, -1}};
    for (const auto& row : modulo) {
        scene.SetColorIndex(row.set);
        EXPECT_EQ(scene.GetColorIndex(), row.index) << row.set;
    }
}

} // namespace
} // namespace LumivoxTest
