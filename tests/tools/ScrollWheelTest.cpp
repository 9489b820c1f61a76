// Touchpad scroll wheels driven by a scripted controller's axes.
#include "support/ScriptedVR.h"

#include "tools/components/ScrollWheel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace LumivoxTest {
namespace {

// Drives ScrollWheel and DualScrollWheel update by update from finger positions set on a scripted
// pad. A wheel's angle, in radians, spreads its items evenly over a full turn; an update adds the
// finger's turn since the last direction, wraps or clamps the angle, derives the item index and
// pulses when it changes. An untouched wheel eases toward the middle of its item. StartTouch has
// to come before circling, as it sets the direction the first turn is measured from.
constexpr float kPi = 3.14159265358979f;

std::shared_ptr<ScriptedController> Pad()
{
    return std::make_shared<ScriptedController>(true);
}

ScrollWheel Wheel(int items, bool wrap)
{
    ScrollWheel wheel;
    wheel.itemCount[0] = items;
    wheel.wrap = wrap;
    return wheel;
}

// Puts the finger on the pad at `radius`, `degrees` from +x.
void Finger(ScriptedController& pad, float radius, float degrees)
{
    const float a = degrees * kPi / 180.0f;
    pad.SetThumb(radius * std::cos(a), radius * std::sin(a), VRController::kTouched);
}

TEST(ScrollWheelTest, AFreshWheelEasesTowardTheMiddleOfItemZeroWithoutPulses)
{
    auto pad = Pad();
    ScrollWheel wheel = Wheel(25, true);
    const float step = 2.0f * kPi / 25.0f;
    for (int i = 1; i <= 5; ++i) {
        wheel.Update(pad, 0.01f);
        // Easing runs at 2 rad/s, 0.02 per update. The middle lies at about 0.126, so five updates
        // reach 0.1 without arriving.
        EXPECT_NEAR(wheel.angle[0], 0.02f * i, 1e-5f);
    }
    // At rest about the middle: within the 0.49 .. 0.51 band widened by one
    // easing step.
    for (int i = 0; i < 200; ++i)
        wheel.Update(pad, 0.01f);
    EXPECT_NEAR(wheel.angle[0] / step, 0.5f, 0.011f + 0.02f / step);
    EXPECT_EQ(wheel.index[0], 0);
    EXPECT_TRUE(pad->pulses.empty());
}

TEST(ScrollWheelTest, ANegativeAngleWrapsToTheLastItemAndEasesBackToItsMiddle)
{
    auto pad = Pad();
    ScrollWheel wheel = Wheel(25, true);
    // Just below zero, -0.1 wraps to about 6.183, which is 24.6 items of 0.2513 each.
    wheel.angle[0] = -0.1f;
    const float step = 2.0f * kPi / 25.0f;
    wheel.Update(pad, 0.001f);
    EXPECT_EQ(wheel.index[0], 24);
    // 24.60 before easing subtracted 2 ms of 2 rad/s.
    EXPECT_NEAR((wheel.angle[0] + 0.002f) / step, 24.602f, 1e-3f);
    // The middle is about 0.026 rad away, some 13 updates of 0.002; the rest show that it stays
    // there.
    for (int i = 0; i < 100; ++i)
        wheel.Update(pad, 0.001f);
    EXPECT_NEAR(wheel.angle[0] / step, 24.5f, 0.011f);
    EXPECT_EQ(wheel.index[0], 24);
    // The jump from item 0 to 24 pulses once; easing within an item adds none.
    ASSERT_EQ(pad->pulses.size(), 1u);
    EXPECT_EQ(pad->pulses[0], std::make_pair(0.5f, 0));
}

TEST(ScrollWheelTest, WithoutAControllerTheIndexIsNotTaken)
{
    ScrollWheel wheel = Wheel(25, true);
    wheel.angle[0] = -0.1f;
    wheel.Update(nullptr, 0.01f);
    EXPECT_EQ(wheel.index[0], 0);
    EXPECT_GT(wheel.angle[0], 6.0f) << "the angle still wraps";
}

// Counter-clockwise circling of the finger turns the wheel forward, one
// pulse per item passed; a clockwise circle brings it back.
TEST(ScrollWheelTest, CirclingTheFingerTurnsTheWheelWithOnePulsePerItem)
{
    auto pad = Pad();
    ScrollWheel wheel = Wheel(8, true);
    Finger(*pad, 0.9f, 0.0f);
    // The touch starts at 0 degrees, so the first step to 10 degrees already counts as a full
    // 10-degree turn.
    wheel.StartTouch(pad->axes[0]);
    // A quarter turn in 10-degree steps: two items of 45 degrees.
    int changes = 0, last = wheel.index[0];
    for (int deg = 10; deg <= 90; deg += 10) {
        Finger(*pad, 0.9f, static_cast<float>(deg));
        wheel.Update(pad, 0.01f);
        EXPECT_TRUE(wheel.moved);
        EXPECT_NEAR(wheel.delta, 10.0f * kPi / 180.0f, 1e-4f);
        changes += wheel.index[0] != last;
        last = wheel.index[0];
    }
    EXPECT_NEAR(wheel.angle[0], kPi / 2.0f, 1e-4f);
    EXPECT_EQ(wheel.index[0], 2);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(pad->pulses.size(), 2u);
    for (int deg = 80; deg >= -30; deg -= 10) {
        Finger(*pad, 0.9f, static_cast<float>(deg));
        wheel.Update(pad, 0.01f);
    }
    // The finger goes from 90 back to -30 degrees, which wraps to 330; 330 / 45 is 7.3, hence item
    // 7.
    EXPECT_EQ(wheel.index[0], 7) << "wrapped past item 0";
    // Three more pulses for the way back: 2 to 1, 1 to 0 and 0 to 7.
    EXPECT_EQ(pad->pulses.size(), 5u);
}

// A quarter turn in one update from these unit directions puts
// d.y * l.x - d.x * l.y one rounding step past 1; the angle must stay a
// number and the item valid.
TEST(ScrollWheelTest, AQuarterTurnInOneUpdateKeepsTheAngleFinite)
{
    auto pad = Pad();
    ScrollWheel wheel = Wheel(25, true);
    // The fields are set directly instead of through StartTouch, so that the last direction has
    // exactly these bits.
    wheel.touching = true;
    wheel.lastDirection = glm::vec2(1.0f, 0.000250000012f);
    pad->SetThumb(-0.000225000011f, 0.899999976f, VRController::kTouched);
    wheel.Update(pad, 0.01f);
    // An arcsine of a value above 1 is NaN, which would carry over into angle, index and speed.
    ASSERT_TRUE(std::isfinite(wheel.angle[0]));
    EXPECT_NEAR(wheel.delta, kPi / 2.0f, 1e-6f);
    // 90 degrees over items of 14.4 degrees is 6.25, so item 6.
    EXPECT_EQ(wheel.index[0], 6);
    EXPECT_TRUE(std::isfinite(wheel.speed[0]));
}

TEST(ScrollWheelTest, ATouchNearTheCentreNeverTurnsTheWheel)
{
    struct Row {
        const char* name;
        float radius;
        bool directionChanges;
    };
    // Inside 0.3 the direction is still followed, though it turns nothing. Inside 0.01 even the
    // direction is ignored.
    constexpr Row kRows[] = {{"within 0.3", 0.25f, true}, {"within 0.01", 0.005f, false}};
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        auto pad = Pad();
        ScrollWheel wheel = Wheel(10, true);
        wheel.inertia[0] = true;
        // A wheel already spinning makes braking visible: the first row loses an extra tenth, 1 *
        // 0.9 * 0.99 = 0.891, the second just the inertia's hundredth.
        wheel.speed[0] = 1.0f;
        Finger(*pad, 0.9f, 0.0f);
        wheel.StartTouch(pad->axes[0]);
        Finger(*pad, row.radius, 90.0f);
        wheel.Update(pad, 0.01f);
        EXPECT_FALSE(wheel.moved);
        EXPECT_EQ(wheel.delta, 0.0f);
        if (row.directionChanges) {
            EXPECT_NEAR(wheel.lastDirection.y, 1.0f, 1e-6f);
            EXPECT_NEAR(wheel.speed[0], 0.9f * 0.99f, 1e-6f) << "braked, then decayed by inertia";
        } else {
            EXPECT_EQ(wheel.lastDirection, glm::vec2(1.0f, 0.0f));
            EXPECT_NEAR(wheel.speed[0], 0.99f, 1e-6f);
        }
    }
}

TEST(ScrollWheelTest, WithoutWrapTurningPastTheLastItemHoldsItsStart)
{
    auto pad = Pad();
    ScrollWheel wheel = Wheel(4, false);
    const float step = 2.0f * kPi / 4.0f;
    Finger(*pad, 0.9f, 0.0f);
    wheel.StartTouch(pad->axes[0]);
    for (int deg = 20; deg <= 720; deg += 20) {
        Finger(*pad, 0.9f, static_cast<float>(deg));
        wheel.Update(pad, 0.01f);
    }
    // Two full turns stop at 270 degrees, the start of the last of four items, not its middle or
    // end.
    EXPECT_FLOAT_EQ(wheel.angle[0], 3.0f * step);
    EXPECT_EQ(wheel.index[0], 3);
    wheel.EndTouch();
    for (int i = 0; i < 300; ++i)
        wheel.Update(pad, 0.01f);
    EXPECT_EQ(wheel.index[0], 3);
    // Each update eases 0.02 rad toward the middle, about 0.013 items, before the clamp returns
    // it; the tolerance covers that.
    EXPECT_NEAR(wheel.angle[0] / step, 3.0f, 0.02f) << "eases up, clamped back";
    // Turning back below the first item holds at 0.
    wheel.StartTouch(glm::vec2(0.9f, 0.0f));
    // 1440 degrees back is far more than the 270 needed, so the lower limit is really met.
    for (int deg = -20; deg >= -1440; deg -= 20) {
        Finger(*pad, 0.9f, static_cast<float>(deg));
        wheel.Update(pad, 0.01f);
    }
    EXPECT_EQ(wheel.angle[0], 0.0f);
    EXPECT_EQ(wheel.index[0], 0);
}

TEST(ScrollWheelTest, AQuickSpinWithInertiaKeepsTurningWithDecayingSpeed)
{
    auto pad = Pad();
    ScrollWheel wheel = Wheel(20, true);
    wheel.inertia[0] = true;
    Finger(*pad, 0.9f, 0.0f);
    wheel.StartTouch(pad->axes[0]);
    // 30 degrees in 0.01 s is about 52 rad/s, well above the 10 checked below.
    for (int deg = 30; deg <= 180; deg += 30) {
        Finger(*pad, 0.9f, static_cast<float>(deg));
        wheel.Update(pad, 0.01f);
    }
    wheel.EndTouch();
    // The finger is taken off the pad as well, so that later updates turn the wheel by inertia
    // alone.
    pad->SetThumb(0.0f, 0.0f, 0);
    const float speed = wheel.speed[0];
    EXPECT_GT(speed, 10.0f);
    const size_t pulses = pad->pulses.size();
    const float before = wheel.angle[0];
    wheel.Update(pad, 0.01f);
    EXPECT_NEAR(wheel.speed[0], speed * 0.99f, 1e-3f);
    wheel.Update(pad, 0.01f);
    EXPECT_NEAR(wheel.speed[0], speed * 0.99f * 0.99f, 1e-3f);
    // Adding a full turn before fmod keeps the difference positive if the angle wrapped in
    // between. Two updates above 10 rad/s cover about 0.2 rad.
    EXPECT_GT(std::fmod(wheel.angle[0] - before + 2.0f * kPi, 2.0f * kPi), 0.15f);
    for (int i = 0; i < 20; ++i)
        wheel.Update(pad, 0.01f);
    EXPECT_GT(pad->pulses.size(), pulses) << "items passed by inertia pulse too";
}

TEST(ScrollWheelTest, TheDualWheelFlipsToWheelOneOnTheSixteenthUpdate)
{
    auto pad = Pad();
    DualScrollWheel wheel;
    wheel.itemCount[0] = 4;
    wheel.itemCount[1] = 50;
    // The target is a request; activeWheel follows once the flip is past halfway.
    wheel.targetWheel = 1;
    for (int update = 1; update <= 40; ++update) {
        wheel.Update(pad, 0.01f);
        // The flip advances 0.1 per update, and half of the half turn is 1.571: update 15 stands
        // at 1.5, update 16 at 1.6.
        EXPECT_EQ(wheel.activeWheel, update >= 16 ? 1 : 0) << "update " << update;
        EXPECT_NEAR(wheel.flipAngle, std::min(0.1f * update, kPi), 1e-4f);
    }
    // The touch now turns wheel 1 only.
    const float first = wheel.angle[0];
    const float second = wheel.angle[1];
    Finger(*pad, 0.9f, 0.0f);
    wheel.StartTouch(pad->axes[0]);
    Finger(*pad, 0.9f, 30.0f);
    wheel.Update(pad, 0.01f);
    EXPECT_EQ(wheel.angle[0], first);
    EXPECT_NEAR(wheel.angle[1] - second, 30.0f * kPi / 180.0f, 1e-4f);
    // And back.
    wheel.targetWheel = 0;
    // From the full flip, 16 updates back give 3.142 - 1.6 = 1.542, just under halfway again.
    for (int update = 1; update <= 16; ++update)
        wheel.Update(pad, 0.01f);
    EXPECT_EQ(wheel.activeWheel, 0);
}

} // namespace
} // namespace LumivoxTest
