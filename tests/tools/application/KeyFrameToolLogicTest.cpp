// The key-frame tool's logic and scene in the application: capturing key
// frames with the trigger and the radial menu's copy, the time stepping of
// a held radial direction frame by frame, the radial's untouch reaching the
// menu through the scene, the scroll wheel's steps and the controller's
// screen text.
#include "KeyFrameToolTestSupport.h"

#include "foundation/ConfigManager.h"

#include <cmath>
#include <string>

namespace LumivoxTest {
namespace {

using Radial = RadialMenuComponent;

// The upper entry names what the next press will do, not the present state: while the indicators
// are shown it reads "Hide Frames". ToggleIndicators must therefore change the manager's flag and
// the label together, and two calls bring both back.
TEST_F(KeyFrameToolTest, RadialMenuOffersTheToolsActions)
{
    RadialMenuComponent& radial = *Radial();
    EXPECT_EQ(radial.GetLabel(Radial::kCenter), "Cancel");
    EXPECT_EQ(radial.GetLabel(Radial::kUp), "Hide Frames");
    EXPECT_EQ(radial.GetLabel(Radial::kDown), "Copy Previous Keyframe");
    EXPECT_EQ(radial.GetLabel(Radial::kRight), "Increase Place On Timeline");
    EXPECT_EQ(radial.GetLabel(Radial::kLeft), "Decrease Place On Timeline");

    Logic()->ToggleIndicators();
    EXPECT_FALSE(Manager().GetShowIndicators());
    EXPECT_EQ(radial.GetLabel(Radial::kUp), "Show Frames");
    Logic()->ToggleIndicators();
    EXPECT_TRUE(Manager().GetShowIndicators());
    EXPECT_EQ(radial.GetLabel(Radial::kUp), "Hide Frames");
}

// Spin, hidden indicators and clean menus are set up as the opposite of what a capture leaves
// behind, so each expectation shows an effect of the press. The spin has to be cleared before the
// state is stored; otherwise the session would stand still while the key frame at 1500 still held
// it.
TEST_F(KeyFrameToolTest, TriggerCapturesAFreshKeyFrameWithoutSpin)
{
    TheCore().GetMultiplayerClient()->UpdateRotationCount(2);
    TheCore().GetMultiplayerClient()->UpdateRotationDirection(glm::vec3(0.0f, 1.0f, 0.0f));
    Manager().SetShowIndicators(false);
    Manager().SetAreMenusDirty(false, false);
    Manager().SetTime(1500, false);

    // The refused button comes first, while the track is empty, so a capture by the touchpad would
    // show. The return value tells whether the press was used up.
    EXPECT_FALSE(Logic()->OnButtonPress(m_vr->Right(), nullptr, kTouchpad)) << "only the trigger captures";
    EXPECT_TRUE(Times().empty());
    EXPECT_TRUE(Logic()->OnButtonPress(m_vr->Right(), nullptr, kTrigger));
    EXPECT_EQ(Times(), (std::map<int, int>{{1500, 0}}));
    EXPECT_EQ(RotationCount(), 0);
    EXPECT_EQ(RotationDirection(), glm::vec3(0.0f));
    EXPECT_FALSE(Track().HasSpin(1500));
    EXPECT_TRUE(Manager().GetShowIndicators());
    EXPECT_EQ(Manager().GetAreMenusDirty(), std::make_pair(true, true));
}

// Two separate reasons for refusing a capture. The capturing flag is taken back before the project
// is closed, so the second half fails for the missing project alone.
TEST_F(KeyFrameToolTest, NothingIsCapturedWithoutProjectOrDuringAVideo)
{
    Manager().SetIsCapturing(true);
    EXPECT_FALSE(Logic()->OnButtonPress(m_vr->Right(), nullptr, kTrigger)) << "during a video capture";
    Manager().SetIsCapturing(false);
    EXPECT_TRUE(Times().empty());

    TheCore().CloseProjects();
    Frames(1);
    EXPECT_FALSE(Logic()->OnButtonPress(m_vr->Right(), nullptr, kTrigger)) << "the press is passed on";
    // Called directly as well, which shows that the refusal sits in the capture itself and not
    // just in the button handler.
    EXPECT_FALSE(Logic()->CaptureKeyFrame(true));
    EXPECT_TRUE(Times().empty());
}

// CaptureKeyFrame(true) returns true here although the track stays empty, so its result does not
// tell that a key frame was added. The side effects of a capture, shown indicators and cleared
// spin, happen all the same.
TEST_F(KeyFrameToolTest, CopyPreviousOnAnEmptyTrackStillShowsIndicatorsAndClearsSpin)
{
    TheCore().GetMultiplayerClient()->UpdateRotationCount(1);
    Manager().SetShowIndicators(false);
    EXPECT_TRUE(Logic()->CaptureKeyFrame(true));
    EXPECT_TRUE(Times().empty());
    EXPECT_TRUE(Manager().GetShowIndicators());
    EXPECT_EQ(RotationCount(), 0);
    EXPECT_FALSE(Manager().GetUsePrevCamera()) << "the track cleared the flag";
}

TEST_F(KeyFrameToolTest, CaptureInsideAHoldReplacesThatKeyFramesState)
{
    // This key frame starts at 1000 and holds for 2000, so it covers 1000 to 3000 and the later
    // capture at 2500 falls inside it.
    CaptureAt(1000, 2000);
    CaptureAt(5000);
    TheCore().GetMultiplayerClient()->UpdateRotationCount(3);
    // The capture clears the spin before the snapshot, so the replaced state
    // shows as the key frame losing a spin stored into it first.
    ASSERT_TRUE(Track().MoveKeyFrame(1000, 1000, 2000));
    Manager().SetTime(1000, false);
    // Adding to the track directly goes round the logic's clearing of the spin, so the count of 3
    // ends up in the key frame.
    Track().AddKeyFrame(1000, 0, true);
    ASSERT_TRUE(Track().HasSpin(1000));

    CaptureAt(2500);
    EXPECT_EQ(Times(), (std::map<int, int>{{1000, 2000}, {5000, 0}})) << "start and hold kept";
    EXPECT_FALSE(Track().HasSpin(1000)) << "the state was replaced";
}

// Time moves by twice the held seconds, in whole steps: 0.04 s gives nothing yet, and 0.2 s to the
// left takes 1000 down to 600. One long frame of 0.25 s must catch up on all its steps, 300 + 500
// = 800. Ninety frames of 1/90 s must still reach 2000 despite float rounding in the sum.
TEST_F(KeyFrameToolTest, HeldDirectionStepsTheTimeTwiceRealTime)
{
    const struct {
        const char* name;
        bool increase;
        int start;
        int frames;
        float seconds;
        int expected;
    } rows[] = {
        {"one second right", true, 0, 50, 0.02f, 2000},
        {"one second right at 90 Hz", true, 0, 90, 1.0f / 90.0f, 2000},
        {"under 50 ms", true, 0, 2, 0.02f, 0},
        {"one long frame", true, 300, 1, 0.25f, 800},
        {"0.2 s left", false, 1000, 10, 0.02f, 600},
        {"left stops at 0", false, 100, 10, 0.02f, 0},
    };
    KeyFrameToolLogic& logic = *Logic();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Manager().SetTime(row.start, false);
        HoldDirection(row.increase);
        ASSERT_TRUE(row.increase ? logic.IsIncreaseHeld() : logic.IsDecreaseHeld());
        // Update is called directly with the row's frame length, so the expected times do not
        // depend on the application's own clock.
        for (int i = 0; i < row.frames; ++i)
            logic.Update(row.seconds);
        EXPECT_EQ(Manager().GetTime(), row.expected);
        LiftThumb();
        EXPECT_FALSE(logic.IsIncreaseHeld() || logic.IsDecreaseHeld()) << "leave stops the stepping";
        // Half a second more would move the time by 1000 if the direction were still held.
        logic.Update(0.5f);
        EXPECT_EQ(Manager().GetTime(), row.expected);
    }
}

// Ten frames of 0.02 s are 0.2 s, which moves the time by 400. The key frame at 1000 goes along to
// 1400 and the one at 3000 keeps its distance, ending at 3400. The time is placed on the key frame
// before move mode is switched on.
TEST_F(KeyFrameToolTest, MoveModeCarriesTheKeyFrameWithTheTime)
{
    CaptureAt(1000);
    CaptureAt(3000);
    Manager().SetTime(1000, false);
    Logic()->SetMoveKeyFrame(true);
    HoldDirection(true);
    for (int i = 0; i < 10; ++i)
        Logic()->Update(0.02f);
    EXPECT_EQ(Manager().GetTime(), 1400);
    EXPECT_EQ(Times(), (std::map<int, int>{{1400, 0}, {3400, 0}})) << "later key frames move along";
}

TEST_F(KeyFrameToolTest, LiftingTheThumbFromTheOpenRadialStopsTheStepping)
{
    // Through the application's dispatch, with the radial menu left open by
    // a click in the easier mode: the scene sees the touch and the untouch
    // too and must pass them on to the radial menu.
    ConfigManager::SetBoolVariable("easierTouchpadControls", true);
    Click(kTouchpad);
    ASSERT_TRUE(TheCore().GetVirtualDisplay()->IsViewVisible(kRightRadialView));
    Manager().SetTime(0, false);
    m_vr->Right()->SetThumb(0.9f, 0.0f, VRController::kTouched);
    // The thumb is placed before the touch is queued, so the direction is already to the right
    // when the event is dispatched.
    m_vr->Queue(ScriptedVR::Touch, true, kTouchpad);
    Frames(1);
    ASSERT_TRUE(Logic()->IsIncreaseHeld());
    Frames(25);
    // The distance is not compared with a fixed number here; it serves as the mark for how far the
    // time may still run on.
    const int moved = Manager().GetTime();
    EXPECT_GT(moved, 0);
    m_vr->Right()->SetThumb(0.0f, 0.0f, 0);
    m_vr->Queue(ScriptedVR::Untouch, true, kTouchpad);
    Frames(1);
    EXPECT_FALSE(Logic()->IsIncreaseHeld()) << "the radial menu saw the untouch";
    const int lifted = Manager().GetTime();
    Frames(25);
    EXPECT_EQ(Manager().GetTime(), lifted);
    // The frame that delivers the untouch may still step the time, so a small overrun of up to 200
    // is allowed.
    EXPECT_LE(lifted - moved, 200);
    // The setting is static and outlives this test, so it is put back for the tests that follow.
    ConfigManager::SetBoolVariable("easierTouchpadControls", false);
}

// False means the event was not used up. If the scene kept a touch or an untouch for its wheel,
// the radial menu would miss it and a held direction would not stop.
TEST_F(KeyFrameToolTest, SceneTouchHandlersPassEveryEventOn)
{
    KeyFrameToolScene& scene = *Scene();
    for (int button : {kTouchpad, kTrigger, static_cast<int>(VRController::GripButton)}) {
        m_vr->Right()->SetThumb(0.3f, 0.4f, VRController::kTouched);
        EXPECT_FALSE(scene.OnButtonTouch(m_vr->Right(), nullptr, button)) << button;
        EXPECT_FALSE(scene.OnButtonUntouch(m_vr->Right(), nullptr, button)) << button;
    }
}

// Just the direction counts, not the distance: 5 to 1 is one step of 100, like 5 to 4. Items 0 and
// 11 are neighbours on the ring, so 0 to 11 counts as going down and gives 100, while 11 to 0
// gives -100.
TEST(KeyFrameToolSceneWheelTest, EachChangeOfItemIsOneStep)
{
    const struct {
        int previous;
        int current;
        int step;
    } rows[] = {
        {5, 5, 0},    {5, 4, 100},  {5, 6, -100}, {0, 11, 100}, {11, 0, -100},
        {5, 1, 100},  {1, 5, -100}, {11, 10, 100}, {0, 1, -100},
    };
    for (const auto& row : rows)
        EXPECT_EQ(KeyFrameToolScene::WheelStep(row.previous, row.current), row.step)
            << row.previous << " -> " << row.current;
}

TEST_F(KeyFrameToolTest, TurningTheWheelStepsAndAppliesTheTime)
{
    KeyFrameToolScene& scene = *Scene();
    Manager().SetTime(1000, false);
    // A second of frames lets the wheel settle before its item is noted as the starting point.
    for (int i = 0; i < 50; ++i)
        scene.Update(0.02f);
    const int start = scene.GetWheel().index[0];
    // A clockwise quarter turn of the finger, 15 degrees a frame.
    auto finger = [this](float degrees) {
        const float a = degrees * 3.14159265f / 180.0f;
        m_vr->Right()->SetThumb(0.9f * std::cos(a), 0.9f * std::sin(a), VRController::kTouched);
    };
    // The finger is at the top of the pad before the touch begins, so the turn is measured from
    // there.
    finger(90.0f);
    scene.OnButtonTouch(m_vr->Right(), nullptr, kTouchpad);
    int steps = 0;
    for (int i = 1; i <= 6; ++i) {
        finger(90.0f - 15.0f * static_cast<float>(i));
        const int before = Manager().GetTime();
        scene.Update(0.02f);
        const int change = Manager().GetTime() - before;
        // A frame may change the item or not, but it must not step backwards or by more than one
        // step.
        EXPECT_TRUE(change == 0 || change == 100) << change;
        steps += change != 0;
    }
    scene.OnButtonUntouch(m_vr->Right(), nullptr, kTouchpad);
    EXPECT_NE(scene.GetWheel().index[0], start);
    EXPECT_GE(steps, 2);
    // The number of steps is left open, but the final time must agree with those counted, so none
    // may be lost or applied twice.
    EXPECT_EQ(Manager().GetTime(), 1000 + 100 * steps);
}

// The second key frame holds from 2000 to 3000, so 2500 still reads " #2 " and 3500 lies in the
// gap before the third. Key frames without a hold count at their exact time: 5000 is " #3 " and
// 6000 is "None". The number is the position on the track, starting at 1.
TEST_F(KeyFrameToolTest, ScreenShowsTheTimeAndTheKeyFrameNumber)
{
    CaptureAt(0);
    CaptureAt(2000, 1000);
    CaptureAt(5000);
    const struct {
        int time;
        const char* label;
    } rows[] = {{0, " #1 "}, {2000, " #2 "}, {2500, " #2 "}, {3500, "None"}, {5000, " #3 "}, {6000, "None"}};
    for (const auto& row : rows) {
        Manager().SetTime(row.time, false);
        EXPECT_EQ(KeyFrameToolScene::FrameLabel(Manager()), row.label) << row.time;
    }
    EXPECT_EQ(KeyFrameToolScene::DisplayText(2500, " #2 "),
              "<b><c#60c060ff>Time (s):  </c></b>2.5\n<b><c#6060c0ff>Frame:  </c></b> #2 ");
    // The helpers above are static; this part shows that the scene's own Update puts the same text
    // on its display.
    Manager().SetTime(2000, false);
    Scene()->Update(0.02f);
    EXPECT_EQ(Scene()->GetDisplayText(), KeyFrameToolScene::DisplayText(2000, " #2 "));
}

} // namespace
} // namespace LumivoxTest
