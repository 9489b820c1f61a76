/*
 * Checks a transform made of a turn about Z and a translation: first its point and matrix
 * conversions, then the animations that move both values over time. An animation is started with a
 * target and advanced by calls to Update, which add frame time to one clock shared by rotation and
 * translation; the tests read the outcome through the getters. The expected numbers rest on a
 * duration of 100 ms, a linear path for the translation and frame times cut to whole milliseconds.
 * An animation that stands exactly on its target still counts as running until a later step passes
 * the end.
 */
#include "foundation/VRWorldTransform.h"
#include "support/GlmExpect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <glm/glm.hpp>
#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>

namespace {

constexpr float kPi = glm::pi<float>();

// Angles are compared as directions: animations report them in -pi..pi.
void ExpectSameAngle(float actual, float expected) {
    // Cosine alone cannot tell an angle from its negative, and sine alone cannot tell a from pi -
    // a, so both have to agree. Angles a full turn apart count as equal.
    EXPECT_NEAR(std::cos(actual), std::cos(expected), 1e-5f) << actual << " vs " << expected;
    EXPECT_NEAR(std::sin(actual), std::sin(expected), 1e-5f) << actual << " vs " << expected;
}

TEST(VRWorldTransformTest, NewTransformIsIdentity) {
    SB::VRWorldTransform transform;
    EXPECT_EQ(transform.GetRotation(), 0.0f);
    LumivoxTest::ExpectVecNear(transform.GetTranslation(), {0, 0, 0});
    LumivoxTest::ExpectMatNear(transform.GetTrackingMatrix(), glm::mat4(1.0f));
    LumivoxTest::ExpectVecNear(transform.ToWorldPoint({1, 2, 3}), {1, 2, 3});
    EXPECT_FALSE(transform.IsTranslationAnimating());
    EXPECT_FALSE(transform.IsRotationAnimating());
}

TEST(VRWorldTransformTest, QuarterTurnThenTranslation) {
    SB::VRWorldTransform transform;
    transform.SetRotation(kPi / 2);
    transform.SetTranslation({10, 20, 30});
    // The turn comes first: (1, 0, 0) becomes (0, 1, 0), and adding (10, 20, 30) gives (10, 21,
    // 30). In the reverse order (11, 20, 30) would be turned into (-20, 11, 30).
    LumivoxTest::ExpectVecNear(transform.ToWorldPoint({1, 0, 0}), {10, 21, 30});
    // Z is the axis of rotation.
    LumivoxTest::ExpectVecNear(transform.ToWorldPoint({0, 0, 1}), {10, 20, 31});
}

TEST(VRWorldTransformTest, PointsRoundTrip) {
    SB::VRWorldTransform transform;
    transform.SetRotation(2.3f);
    transform.SetTranslation({-4, 1.5f, 7});
    for (const glm::vec3 p : {glm::vec3(0), glm::vec3(1, 2, 3), glm::vec3(-5, 0.25f, 9)}) {
        // The inverse has to take off the offset before it turns back, so both orders of the pair
        // are tried. The stated tolerance leaves room for the rounding of two rotations.
        LumivoxTest::ExpectVecNear(transform.FromWorldPoint(transform.ToWorldPoint(p)), p, 1e-4f);
        LumivoxTest::ExpectVecNear(transform.ToWorldPoint(transform.FromWorldPoint(p)), p, 1e-4f);
    }
}

TEST(VRWorldTransformTest, MatrixConversionsRotateButDoNotOffset) {
    SB::VRWorldTransform transform;
    transform.SetRotation(kPi / 2);
    transform.SetTranslation({100, 200, 300});
    const glm::mat4 pose = glm::translate(glm::mat4(1.0f), {1, 0, 2});

    // Only the turn applies to a matrix: the pose's offset (1, 0, 2) goes to (0, 1, 2), with
    // nothing of (100, 200, 300) added. A caller that needs the full world position has to convert
    // a point or use ToWorldMatrixAt.
    const glm::mat4 world = transform.ToWorldMatrix(pose);
    LumivoxTest::ExpectVecNear(glm::vec3(world[3]), {0, 1, 2});
    // Column 0 is where the pose's X axis ends up, so this shows the axes turning along with the
    // offset.
    LumivoxTest::ExpectVecNear(glm::vec3(world[0]), {0, 1, 0});
    LumivoxTest::ExpectMatNear(transform.FromWorldMatrix(world), pose);

    transform.SetTrackingMatrix(pose);
    LumivoxTest::ExpectMatNear(transform.GetWorldTrackingMatrix(), world);
}

TEST(VRWorldTransformTest, OrientationHeldAtAPoint) {
    SB::VRWorldTransform transform;
    transform.SetRotation(kPi / 2);
    transform.SetTranslation({5, 0, 0});
    const glm::mat4 orientation = glm::rotate(glm::mat4(1.0f), 0.3f, glm::vec3(1, 0, 0));
    // The point gets the full conversion, (1, 0, 0) to (0, 1, 0) plus (5, 0, 0), and becomes the
    // last column, while the orientation is only turned. The casts through mat3 below drop that
    // column, so just the axes are compared.
    const glm::mat4 at = transform.ToWorldMatrixAt(orientation, {1, 0, 0});
    LumivoxTest::ExpectVecNear(glm::vec3(at[3]), {5, 1, 0});
    LumivoxTest::ExpectMatNear(glm::mat4(glm::mat3(at)), glm::mat4(glm::mat3(transform.ToWorldMatrix(orientation))));
}

TEST(VRWorldTransformTest, ViewerAndHeadPositionsInTheWorld) {
    SB::VRWorldTransform transform;
    transform.SetRotation(kPi);
    transform.SetTranslation({0, 0, 1});
    transform.SetViewerPosition({1, 0, 1.7f});
    transform.SetHeadPosition({0, 2, 1.6f});
    LumivoxTest::ExpectVecNear(transform.GetViewerPosition(), {1, 0, 1.7f});
    // A half turn negates X and Y and leaves Z alone: (1, 0, 1.7) becomes (-1, 0, 1.7), then the
    // offset lifts it to 2.7. The plain getter above still returns the position as it was set.
    LumivoxTest::ExpectVecNear(transform.GetWorldViewerPosition(), {-1, 0, 2.7f});
    LumivoxTest::ExpectVecNear(transform.GetWorldHeadPosition(), {0, -2, 2.6f});
}

TEST(VRWorldTransformTest, TranslationAnimationLandsOnTargetAndEnds) {
    SB::VRWorldTransform transform;
    transform.SetTranslation({0, 0, 0});
    transform.AnimateTranslationTo({10, 0, -5});
    EXPECT_TRUE(transform.IsTranslationAnimating());

    // 25 of 100 ms is a quarter of the way: 10 * 0.25 = 2.5 and -5 * 0.25 = -1.25.
    transform.Update(0.025f);
    LumivoxTest::ExpectVecNear(transform.GetTranslation(), {2.5f, 0, -1.25f});
    transform.Update(0.075f);  // 100 ms in all: exactly on the target
    LumivoxTest::ExpectVecNear(transform.GetTranslation(), {10, 0, -5});

    // Any further frame time ends it, still on the target.
    transform.Update(0.016f);
    EXPECT_FALSE(transform.IsTranslationAnimating());
    LumivoxTest::ExpectVecNear(transform.GetTranslation(), {10, 0, -5});

    // Once ended, the translation belongs to its setter again.
    transform.SetTranslation({1, 1, 1});
    transform.Update(0.016f);
    LumivoxTest::ExpectVecNear(transform.GetTranslation(), {1, 1, 1});
}

TEST(VRWorldTransformTest, AnimationAtSixtyFramesPerSecondEndsAfterAHundredMilliseconds) {
    SB::VRWorldTransform transform;
    transform.AnimateTranslationTo({0, 16, 0});
    for (int frame = 0; frame < 6; ++frame) {  // 16 ms each: 96 ms
        // The 0.6 ms cut from each frame is not carried over to the next. Six frames give Y = 16 *
        // 0.96 = 15.36; the seventh makes 112 ms, where the value is held at 16 instead of running
        // on to 17.92.
        transform.Update(0.0166f);
        EXPECT_TRUE(transform.IsTranslationAnimating());
    }
    LumivoxTest::ExpectVecNear(transform.GetTranslation(), {0, 16 * 0.96f, 0}, 1e-4f);
    transform.Update(0.0166f);
    EXPECT_FALSE(transform.IsTranslationAnimating());
    LumivoxTest::ExpectVecNear(transform.GetTranslation(), {0, 16, 0});
}

// A turn about a point moves the world too: the two animations share the
// clock and end on the same frame, on their targets.
TEST(VRWorldTransformTest, RotationAndTranslationStartedTogetherEndTogether) {
    SB::VRWorldTransform transform;
    transform.AnimateRotationTo(0.5f);
    transform.AnimateTranslationTo({1, 2, 3});
    // At exactly 100 ms the values are on their targets but both flags are still set, so code that
    // waits for the end needs one more step of at least 1 ms.
    transform.Update(0.1f);
    EXPECT_TRUE(transform.IsTranslationAnimating());
    EXPECT_TRUE(transform.IsRotationAnimating());
    transform.Update(0.016f);
    EXPECT_FALSE(transform.IsTranslationAnimating());
    EXPECT_FALSE(transform.IsRotationAnimating());
    EXPECT_NEAR(transform.GetRotation(), 0.5f, 1e-6f);
    LumivoxTest::ExpectVecNear(transform.GetTranslation(), {1, 2, 3});
}

// Each step counts whole milliseconds only.
TEST(VRWorldTransformTest, SubMillisecondStepsNeverAdvance) {
    SB::VRWorldTransform transform;
    transform.AnimateTranslationTo({1, 0, 0});
    // The steps add up to 400 ms, four times the duration, yet each one is cut to 0 ms by itself.
    for (int i = 0; i < 1000; ++i) transform.Update(0.0004f);
    EXPECT_TRUE(transform.IsTranslationAnimating());
    LumivoxTest::ExpectVecNear(transform.GetTranslation(), {0, 0, 0});
}

// A broken frame time must not overflow the clock or run an animation
// backwards.
TEST(VRWorldTransformTest, HugeNegativeOrNonFiniteFrameTimes) {
    SB::VRWorldTransform transform;
    transform.AnimateTranslationTo({1, 0, 0});
    // Neither a negative time nor NaN may move the clock: the animation stays at its start and
    // keeps running, ready for the next usable frame.
    transform.Update(-1.0f);
    transform.Update(std::nanf(""));
    EXPECT_TRUE(transform.IsTranslationAnimating());
    LumivoxTest::ExpectVecNear(transform.GetTranslation(), {0, 0, 0});
    transform.Update(1e30f);
    EXPECT_FALSE(transform.IsTranslationAnimating());
    LumivoxTest::ExpectVecNear(transform.GetTranslation(), {1, 0, 0});

    // The clock keeps counting between animations without wrapping around.
    for (int i = 0; i < 3; ++i) transform.Update(1e9f);
    // Three billion seconds have gone by here, more milliseconds than 32 bits can count. The new
    // animation must still measure its 50 ms from its own start: halfway from 1 to 2 is 1.5.
    transform.AnimateTranslationTo({2, 0, 0});
    transform.Update(0.05f);
    LumivoxTest::ExpectVecNear(transform.GetTranslation(), {1.5f, 0, 0});
}

TEST(VRWorldTransformTest, RotationAnimationTakesTheShorterArc) {
    SB::VRWorldTransform transform;
    transform.SetRotation(3.0f);
    // -3.0 is 0.28 rad away across pi, not 6 rad back through 0.
    transform.AnimateRotationTo(-3.0f);
    // Sines and cosines are blended, not the angles. Both cosines are about -0.99, while the sines
    // 0.14 and -0.14 cancel, which leaves the direction of pi; a blend of the plain angles would
    // give 0.
    transform.Update(0.05f);
    ExpectSameAngle(transform.GetRotation(), kPi);
    transform.Update(0.05f);
    ExpectSameAngle(transform.GetRotation(), -3.0f);
    // The matrices follow the animated angle.
    LumivoxTest::ExpectVecNear(transform.ToWorldPoint({1, 0, 0}), {std::cos(-3.0f), std::sin(-3.0f), 0});
    transform.Update(0.001f);
    EXPECT_FALSE(transform.IsRotationAnimating());
}

TEST(VRWorldTransformTest, HalfTurnPassesThroughTheDegenerateMidpoint) {
    SB::VRWorldTransform transform;
    transform.AnimateRotationTo(kPi);
    transform.Update(0.05f);
    // Sine and cosine both interpolate to (about) zero: the angle is that of
    // a tiny vector, but the matrices must stay a finite rotation.
    const float mid = transform.GetRotation();
    EXPECT_TRUE(std::isfinite(mid));
    // A matrix filled with the raw blended sine and cosine would shrink this point to almost
    // nothing, so its length shows that the matrix is still a proper rotation.
    EXPECT_NEAR(glm::length(transform.ToWorldPoint({1, 0, 0})), 1.0f, 1e-5f);
    transform.Update(0.05f);
    ExpectSameAngle(transform.GetRotation(), kPi);
}

// Starting either animation restarts the clock the other one runs on.
TEST(VRWorldTransformTest, AnimationsShareOneClock) {
    SB::VRWorldTransform transform;
    // Frame times carry half a millisecond so truncation lands on round counts.
    transform.AnimateTranslationTo({100, 0, 0});
    transform.Update(0.0605f);
    LumivoxTest::ExpectVecNear(transform.GetTranslation(), {60, 0, 0});

    transform.AnimateRotationTo(0.5f);
    // The translation keeps its first starting point as well: 20 % of the way from 0 is 20,
    // whereas a path begun afresh at 60 would stand at 68.
    transform.Update(0.0205f);
    // The translation's timing restarted too: at 20 ms it is back at 20 %.
    LumivoxTest::ExpectVecNear(transform.GetTranslation(), {20, 0, 0});
    transform.Update(0.0805f);
    LumivoxTest::ExpectVecNear(transform.GetTranslation(), {100, 0, 0});
    ExpectSameAngle(transform.GetRotation(), 0.5f);
}

TEST(VRWorldTransformTest, StopLeavesBothWhereTheyAre) {
    SB::VRWorldTransform transform;
    transform.AnimateTranslationTo({10, 0, 0});
    transform.AnimateRotationTo(1.0f);
    transform.Update(0.03f);
    transform.StopAnimations();
    EXPECT_FALSE(transform.IsTranslationAnimating());
    EXPECT_FALSE(transform.IsRotationAnimating());
    const glm::vec3 translation = transform.GetTranslation();
    const float angle = transform.GetRotation();
    // The stopped values are compared with themselves, so the check does not depend on how 30 ms
    // was rounded. Were the animations still running, this step would carry them on to about 80 %.
    transform.Update(0.05f);
    LumivoxTest::ExpectVecNear(transform.GetTranslation(), translation);
    EXPECT_EQ(transform.GetRotation(), angle);
}

TEST(VRWorldTransformTest, RunningAnimationOverwritesSetters) {
    SB::VRWorldTransform transform;
    transform.AnimateTranslationTo({10, 0, 0});
    transform.AnimateRotationTo(1.0f);
    transform.SetTranslation({-50, 0, 0});
    transform.SetRotation(-2.0f);
    // The step covers the whole duration, so both values land on the animation targets and nothing
    // of what the setters wrote remains. To take over a moving transform, call StopAnimations
    // before setting.
    transform.Update(0.1f);
    LumivoxTest::ExpectVecNear(transform.GetTranslation(), {10, 0, 0});
    ExpectSameAngle(transform.GetRotation(), 1.0f);
}

}  // namespace
