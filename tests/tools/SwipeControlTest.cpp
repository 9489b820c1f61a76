// Swipe control: the detector chosen for the head set, the thumbstick's and
// the touchpad's gestures, and the two actions they trigger.
#include "tools/Tool.h"
#include "tools/components/SwipeControlComponent.h"

#include "tools/ScriptedHeadSet.h"

#include "app/core/Core.h"
#include "foundation/ConfigManager.h"
#include "foundation/VRWorldTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

using namespace LumivoxTest;

namespace {

// One turn step: an eighth of a circle, 45 degrees in radians.
constexpr float kQuarterPi = 0.7853982f;

class SwipeControlTest : public ::testing::Test {
protected:
    // ConfigManager's values are static and outlive a test, so both switches are set here each
    // time. Gestures act only with swipeToRotate on and demoMode off; either one in the other
    // state silences every gesture, as the last test shows.
    void SetUp() override
    {
        ConfigManager::SetBoolVariable("swipeToRotate", true);
        ConfigManager::SetBoolVariable("demoMode", false);
        m_tool->m_isRight = true;
        m_tool->m_controller = m_controller;
        m_swipe = m_tool->AddComponent<SwipeControlComponent>();
        // The head stands off the origin, so a turn about the origin instead of the head would
        // move it and fail the pivot test.
        World().SetHeadPosition(glm::vec3(0.3f, 0.2f, 1.6f));
    }
    // Undoes the setting for tests that run later in the same process. demoMode is not reset here,
    // so a test that turns it on must turn it off itself.
    void TearDown() override { ConfigManager::SetBoolVariable("swipeToRotate", false); }

    SB::VRWorldTransform& World() { return *m_core.GetVRWorldTransform(); }
    // Runs the world's animations to their end.
    void Settle() { World().Update(10.0f); }
    // Must be asked before Settle, which ends whatever was started.
    bool Animating() { return World().IsRotationAnimating() || World().IsTranslationAnimating(); }

    // One touch of the pad from `from` to `to`, held for `seconds` (one
    // frame), with the pad in `padState` while it moves.
    void Stroke(glm::vec2 from, glm::vec2 to, float seconds, int padState = VRController::kTouched)
    {
        // The start position has to be in place before the touch is reported, and the end position
        // before Update. The single Update carries the whole duration of the stroke, so `seconds`
        // is both frame time and touch time. The pad state drops to 0 before the untouch, as with
        // a lifted finger.
        m_controller->SetThumb(from.x, from.y, VRController::kTouched);
        m_swipe->OnButtonTouch(m_controller, nullptr, VRController::TouchpadButton);
        m_controller->SetThumb(to.x, to.y, padState);
        m_swipe->Update(seconds);
        m_controller->SetThumb(to.x, to.y, 0);
        m_swipe->OnButtonUntouch(m_controller, nullptr, VRController::TouchpadButton);
    }

    // Declared before the tool, which receives its address: members are destroyed in reverse
    // order, so the tool goes first.
    Core m_core{glm::ivec2(Core::kDefaultDPI), true};
    std::shared_ptr<Tool> m_tool = std::make_shared<Tool>(&m_core, "swiper");
    std::shared_ptr<ScriptedController> m_controller = std::make_shared<ScriptedController>(true);
    // Points into m_tool, which owns the component.
    SwipeControlComponent* m_swipe = nullptr;
};

TEST_F(SwipeControlTest, TheDetectorFollowsTheHeadSetAndItsControllers)
{
    // Runs before UseHeadSet has been called, so there is no device to choose by.
    m_swipe->Update(0.016f);
    EXPECT_EQ(m_swipe->GetActiveDetector(), nullptr) << "no head set, no detector";

    // The choice is made when the vendor changes: consecutive rows differ in
    // vendor, until the last, which keeps the choice of the row before.
    const struct {
        int vendor;
        const char* model;
        // Whether the thumbstick detector is expected; false means the touchpad detector. Within
        // Windows Mixed Reality the model decides: 0x066A gives the thumbstick, 0x065B the
        // touchpad.
        bool thumbstick;
    } cases[] = {
        {VRBackend::Oculus, "", true},
        {VRBackend::HTC, "", false},
        {VRBackend::Oculus, "Vive. Controller MV", true},
        {VRBackend::WindowsMixedReality, "WindowsMR: 0x045E/0x066A/0/1", true},
        {VRBackend::HTC, "", false},
        {VRBackend::WindowsMixedReality, "WindowsMR: 0x045E/0x066A/0/2", true},
        {VRBackend::OtherVendor, "", false},
        {VRBackend::Oculus, "", true},
        {VRBackend::WindowsMixedReality, "WindowsMR: 0x045E/0x065B/0/1", false},
        {VRBackend::WindowsMixedReality, "WindowsMR: 0x045E/0x066A/0/1", false},
    };
    for (const auto& c : cases) {
        UseHeadSet(m_core, c.vendor, c.model);
        m_swipe->Update(0.016f);
        // The cast gives the conditional the base pointer type, to which the touchpad detector's
        // pointer then converts.
        const SwipeDetector* expected = c.thumbstick ? static_cast<SwipeDetector*>(m_swipe->GetThumbstickDetector())
                                                     : m_swipe->GetTouchpadDetector();
        EXPECT_EQ(m_swipe->GetActiveDetector(), expected) << c.vendor << " " << c.model;
    }
}

TEST_F(SwipeControlTest, TheThumbstickActsOncePerFlickAndTurnsBeforeItLifts)
{
    UseHeadSet(m_core, VRBackend::Oculus);
    // Turns are measured from this value, so the test does not depend on the world's initial
    // rotation.
    const float start = World().GetRotation();

    // Pushed before it ever rested in the dead zone: nothing.
    m_controller->SetThumb(0.95f, 0.0f, VRController::kTouched);
    m_swipe->Update(0.016f);
    // Shows that the stick was really being read in that frame, so the lack of movement comes from
    // the missing rest and not from a missing detector.
    ASSERT_EQ(m_swipe->GetActiveDetector(), m_swipe->GetThumbstickDetector());
    EXPECT_FALSE(Animating());

    // Resting near the centre arms the stick; the next push beyond the threshold may then act.
    m_controller->SetThumb(0.1f, 0.1f, VRController::kTouched);
    m_swipe->Update(0.016f);
    m_controller->SetThumb(0.9f, 0.9f, VRController::kTouched);
    m_swipe->Update(0.016f);
    // Finishes the turn, so that a later Animating() can only be true because of a new action.
    Settle();
    EXPECT_NEAR(World().GetRotation(), start - kQuarterPi, 1e-5f) << "both beyond 0.85: the turn wins";
    // The lift that lost to the turn is dropped, not carried out afterwards.
    EXPECT_FLOAT_EQ(World().GetTranslation().z, 0.0f);

    // Held out: no second action until the stick comes back.
    m_swipe->Update(0.016f);
    EXPECT_FALSE(Animating());
    // Back to the centre, which arms the stick for one more flick, this time upwards by 0.25.
    m_controller->SetThumb(0.0f, 0.0f, VRController::kTouched);
    m_swipe->Update(0.016f);
    m_controller->SetThumb(0.0f, 0.95f, VRController::kTouched);
    m_swipe->Update(0.016f);
    Settle();
    EXPECT_FLOAT_EQ(World().GetTranslation().z, 0.25f);

    // A cancelled stick stays deaf until the next untouch.
    m_swipe->CancelSwipe();
    // Rest and then a downward push, which would normally act. The same pair is repeated after the
    // untouch, so only the untouch can explain the different outcome.
    for (const glm::vec2 stick : {glm::vec2(0.0f), glm::vec2(0.0f, -0.95f)}) {
        m_controller->SetThumb(stick.x, stick.y, VRController::kTouched);
        m_swipe->Update(0.016f);
    }
    EXPECT_FALSE(Animating());
    m_swipe->OnButtonUntouch(m_controller, nullptr, VRController::TouchpadButton);
    for (const glm::vec2 stick : {glm::vec2(0.0f), glm::vec2(0.0f, -0.95f)}) {
        m_controller->SetThumb(stick.x, stick.y, VRController::kTouched);
        m_swipe->Update(0.016f);
    }
    Settle();
    // The downward step takes back the earlier upward one: 0.25 - 0.25 = 0.
    EXPECT_FLOAT_EQ(World().GetTranslation().z, 0.0f);
}

TEST_F(SwipeControlTest, TouchpadStrokesActOnlyWhenQuickLongStraightAndUnpressed)
{
    UseHeadSet(m_core, VRBackend::HTC);
    m_swipe->Update(0.016f);
    ASSERT_EQ(m_swipe->GetActiveDetector(), m_swipe->GetTouchpadDetector());

    enum Action { kNothing, kRight, kLeft, kUp, kDown };
    const struct {
        const char* name;
        // Straightness is relative: "right" rises 0.1 over a travel of 0.8 and still counts, while
        // "diagonal" moves 0.8 both ways and does not. The short stroke covers 0.38, just under
        // the 0.4 needed.
        glm::vec2 from, to;
        // Strokes of 0.1 and 0.2 seconds act; 0.05 is too quick and 0.35 too slow.
        float seconds;
        // Applies to the moving frame only; Stroke starts each touch unpressed.
        int padState;
        Action action;
    } cases[] = {
        {"right", {-0.4f, 0.0f}, {0.4f, 0.1f}, 0.2f, VRController::kTouched, kRight},
        {"left", {0.4f, 0.0f}, {-0.4f, 0.0f}, 0.2f, VRController::kTouched, kLeft},
        {"up", {0.0f, -0.3f}, {0.0f, 0.3f}, 0.1f, VRController::kTouched, kUp},
        {"down", {0.1f, 0.3f}, {0.0f, -0.3f}, 0.1f, VRController::kTouched, kDown},
        {"0.05 s", {-0.4f, 0.0f}, {0.4f, 0.0f}, 0.05f, VRController::kTouched, kNothing},
        {"0.35 s", {-0.4f, 0.0f}, {0.4f, 0.0f}, 0.35f, VRController::kTouched, kNothing},
        {"shorter than 0.4", {-0.19f, 0.0f}, {0.19f, 0.0f}, 0.2f, VRController::kTouched, kNothing},
        {"diagonal", {-0.4f, -0.4f}, {0.4f, 0.4f}, 0.2f, VRController::kTouched, kNothing},
        {"pressed", {-0.4f, 0.0f}, {0.4f, 0.0f}, 0.1f, VRController::kTouched | VRController::kPressed, kNothing},
    };
    for (const auto& c : cases) {
        // Read again for each row, because the rows share one world and their turns and lifts add
        // up.
        const float rotation = World().GetRotation();
        const float height = World().GetTranslation().z;
        Stroke(c.from, c.to, c.seconds, c.padState);
        EXPECT_EQ(Animating(), c.action != kNothing) << c.name;
        Settle();
        // A swipe to the right lowers the rotation angle and one to the left raises it.
        const float turn = c.action == kRight ? -kQuarterPi : c.action == kLeft ? kQuarterPi : 0.0f;
        const float lift = c.action == kUp ? 0.25f : c.action == kDown ? -0.25f : 0.0f;
        EXPECT_NEAR(World().GetRotation(), rotation + turn, 1e-5f) << c.name;
        EXPECT_NEAR(World().GetTranslation().z, height + lift, 1e-6f) << c.name;
    }

    // Cancelled, or over the hand's open radial menu: nothing.
    m_controller->SetThumb(-0.4f, 0.0f, VRController::kTouched);
    m_swipe->OnButtonTouch(m_controller, nullptr, VRController::TouchpadButton);
    m_swipe->CancelSwipe();
    // Without the cancel this would be a valid swipe: 0.8 long in 0.1 seconds.
    m_controller->SetThumb(0.4f, 0.0f, VRController::kTouched);
    m_swipe->Update(0.1f);
    m_swipe->OnButtonUntouch(m_controller, nullptr, VRController::TouchpadButton);
    EXPECT_FALSE(Animating());
    VirtualDisplay& display = *m_core.GetVirtualDisplay();
    display.SetControllers(m_controller, nullptr);
    display.SetViewVisible(5, true);
    // Had the view not opened, the check below would say nothing about the menu.
    ASSERT_TRUE(display.IsViewVisible(5));
    // Much the same stroke as the "right" row, which did turn the world.
    Stroke({-0.4f, 0.0f}, {0.4f, 0.0f}, 0.2f);
    EXPECT_FALSE(Animating());
}

TEST_F(SwipeControlTest, TheWorldRisesAndFallsWithinItsLimits)
{
    // The actions are called directly on the detector, so no head set or controller input is
    // needed.
    SwipeDetector& detector = *m_swipe->GetTouchpadDetector();
    float expected = 0.0f;
    // Twelve steps of 0.25 reach the upper limit of 3.0; the last two must leave the height there.
    for (int i = 0; i < 14; ++i) {
        detector.SwipeVertical(true);
        Settle();
        expected = std::fmin(expected + 0.25f, 3.0f);
        EXPECT_FLOAT_EQ(World().GetTranslation().z, expected) << i;
    }
    // From 3.0 down to -0.75 takes 15 steps; the remaining two press against the lower limit.
    for (int i = 0; i < 17; ++i) {
        detector.SwipeVertical(false);
        Settle();
        expected = std::fmax(expected - 0.25f, -0.75f);
        EXPECT_FLOAT_EQ(World().GetTranslation().z, expected) << i;
    }
    // Confirms that the loop was long enough to reach the lower limit.
    EXPECT_FLOAT_EQ(expected, -0.75f);
}

TEST_F(SwipeControlTest, EveryTurnPivotsAboutTheHeadAndEightMakeAFullCircle)
{
    // A shifted world makes the turn adjust the translation too, if the head is to stay in place.
    World().SetTranslation(glm::vec3(1.0f, -2.0f, 0.5f));
    SwipeDetector& detector = *m_swipe->GetThumbstickDetector();
    const float start = World().GetRotation();
    for (const bool right : {true, false}) {
        for (int i = 0; i < 8; ++i) {
            // Taken anew before each turn, so each one is judged alone and small rounding errors
            // do not add up.
            const glm::vec3 head = World().GetWorldHeadPosition();
            detector.SwipeRotate(right);
            Settle();
            const glm::vec3 after = World().GetWorldHeadPosition();
            EXPECT_NEAR(glm::distance(head, after), 0.0f, 1e-5f) << right << " " << i;
        }
        // Sine and cosine are compared because eight turns may leave the angle a whole circle away
        // from the start, which is the same direction but a different number.
        EXPECT_NEAR(std::sin(World().GetRotation()), std::sin(start), 1e-5f);
        EXPECT_NEAR(std::cos(World().GetRotation()), std::cos(start), 1e-5f);
    }
}

TEST_F(SwipeControlTest, SettingsSwitchEveryGestureOff)
{
    const struct {
        // Each row blocks the gestures by one cause alone: first the setting is off, then it is on
        // but demo mode overrides it.
        bool swipeToRotate;
        bool demoMode;
    } cases[] = {{false, false}, {true, true}};
    SwipeDetector& detector = *m_swipe->GetTouchpadDetector();
    for (const auto& c : cases) {
        ConfigManager::SetBoolVariable("swipeToRotate", c.swipeToRotate);
        ConfigManager::SetBoolVariable("demoMode", c.demoMode);
        detector.SwipeRotate(true);
        detector.SwipeVertical(true);
        // One check covers both calls, since Animating() looks at rotation and translation.
        EXPECT_FALSE(Animating()) << c.swipeToRotate << c.demoMode;
    }
    // TearDown leaves demoMode alone, so it is put back here.
    ConfigManager::SetBoolVariable("demoMode", false);
}

} // namespace
