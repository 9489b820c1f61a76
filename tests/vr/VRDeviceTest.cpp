/*
 * Checks three layers in turn: the axis change from tracking space to world space, the smoothing
 * arithmetic, and the VRDevice and VRController setters that store poses. The first two run static
 * functions over tables of inputs and expected results. The setter tests go through the shared
 * "controllerSmoothing" setting, which they set before building a device, then feed it samples and
 * read the stored pose back. Because a smoothed result depends on the pose already stored, the
 * order of the samples matters.
 */
#include "vr/TrackingToWorld.h"
#include "vr/VRDevice.h"

#include "foundation/ConfigManager.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

constexpr float kPi = 3.14159265f;

glm::mat4 RotationX(float radians)
{
    return glm::rotate(glm::mat4(1.0f), radians, glm::vec3(1.0f, 0.0f, 0.0f));
}

glm::mat4 RotationZ(float radians)
{
    return glm::rotate(glm::mat4(1.0f), radians, glm::vec3(0.0f, 0.0f, 1.0f));
}

// Compares element by element. glm indexes a matrix by column first, so index 3 is the translation
// column, and a failure message names the column before the row.
void ExpectMatrixNear(const glm::mat4& actual, const glm::mat4& expected, float tolerance)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(actual[c][r], expected[c][r], tolerance) << "column " << c << " row " << r;
}

// The setting outlives a single test, so TearDown puts it back to 1, where samples are taken
// whole. gtest runs TearDown after a failed assertion too, so a smoothing of 4 does not leak into
// the next test.
class SmoothingSetting : public ::testing::Test {
protected:
    void Use(float smoothing) { ConfigManager::SetFloatVariable("controllerSmoothing", smoothing); }
    void TearDown() override { Use(1.0f); }
};

TEST(TrackingToWorldTest, RuntimeYUpBecomesWorldZUp)
{
    struct Row {
        glm::vec3 runtime, world;
    };
    // The change maps (x, y, z) to (x, -z, y), so (1, 2, 3) becomes (1, -3, 2). It only swaps and
    // negates components, which is why the checks can ask for exact equality.
    const Row rows[] = {
        {{0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}},
        {{0.0f, 0.0f, 1.0f}, {0.0f, -1.0f, 0.0f}},
        {{1.0f, 2.0f, 3.0f}, {1.0f, -3.0f, 2.0f}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(VRTracking::TrackingToWorldPoint(row.runtime), row.world);
        // The matrix and the point function agree.
        EXPECT_EQ(glm::vec3(VRTracking::TrackingToWorldMatrix() * glm::vec4(row.runtime, 1.0f)), row.world);
    }
    // A runtime rotation turns world vectors as it turned runtime ones.
    const glm::mat4 runtimeRotation = glm::rotate(glm::mat4(1.0f), 0.7f, glm::vec3(0.0f, 1.0f, 0.0f));
    const glm::mat4 world = VRTracking::TrackingToWorldRotation(runtimeRotation);
    // The x axis is the one the change leaves alone, so the same vector serves as its runtime form
    // and its world form. Turned by 0.7 about runtime y it becomes about (0.765, 0, -0.644), which
    // in world space is (0.765, 0.644, 0).
    const glm::vec3 runtimeAxis(1.0f, 0.0f, 0.0f);
    const glm::vec3 turned = VRTracking::TrackingToWorldPoint(glm::vec3(runtimeRotation * glm::vec4(runtimeAxis, 0.0f)));
    const glm::vec3 viaMatrix(world * glm::vec4(runtimeAxis, 0.0f));
    EXPECT_NEAR(glm::distance(turned, viaMatrix), 0.0f, 1e-6f);
}

TEST(SmoothingMathsTest, FactorIsTheInverseOfAUsableSmoothing)
{
    struct Row {
        float smoothing, factor;
    };
    // A smoothing of 4 gives 1/4. NaN has a row of its own because it compares false with every
    // number, so a plain "below 1" test would not catch it. The smallest denormal has one because
    // its inverse overflows to infinity.
    const Row rows[] = {
        {4.0f, 0.25f},
        {1.0f, 1.0f},
        // Below 1 the pose would overshoot every sample: taken whole.
        {0.5f, 1.0f},
        {0.999f, 1.0f},
        // No meaning: every sample is taken whole.
        {0.0f, 1.0f},
        {-3.0f, 1.0f},
        {std::numeric_limits<float>::quiet_NaN(), 1.0f},
        {std::numeric_limits<float>::denorm_min(), 1.0f},
    };
    for (const Row& row : rows)
        EXPECT_EQ(VRDevice::SmoothingFactor(row.smoothing), row.factor) << "smoothing " << row.smoothing;
}

TEST(SmoothingMathsTest, PositionMovesItsShareOfTheRemainingWay)
{
    struct Row {
        const char* name;
        glm::vec3 stored, sample;
        float factor;
        glm::vec3 expected;
    };
    // The result is stored + (sample - stored) * factor: 1 + (2 - 1) * 0.25 = 1.25. The blending
    // factors are a quarter and a half, which floats hold exactly, so the results are compared
    // without a tolerance.
    const Row rows[] = {
        {"quarter way", {1.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}, 0.25f, {1.25f, 0.0f, 0.0f}},
        {"never set takes the sample", {0.0f, 0.0f, 0.0f}, {1.0f, -2.0f, 3.0f}, 0.25f, {1.0f, -2.0f, 3.0f}},
        {"factor one", {5.0f, 5.0f, 5.0f}, {1.0f, 2.0f, 3.0f}, 1.0f, {1.0f, 2.0f, 3.0f}},
        {"every axis", {0.0f, 4.0f, -4.0f}, {4.0f, 0.0f, 4.0f}, 0.5f, {2.0f, 2.0f, 0.0f}},
        // A stored point at the origin is taken for never set, even when it
        // was reached by smoothing; the next sample lands whole.
        {"origin counts as unset", {0.0f, 0.0f, 0.0f}, {0.0f, 8.0f, 0.0f}, 0.5f, {0.0f, 8.0f, 0.0f}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(VRDevice::SmoothPosition(row.stored, row.sample, row.factor), row.expected) << row.name;
}

TEST(SmoothingMathsTest, OrientationTurnsAlongTheShorterArc)
{
    struct Row {
        const char* name;
        glm::mat4 stored, sample;
        float factor;
        glm::mat4 expected;
    };
    // Angles blend as positions do: 0.2 + (1.6 - 0.2) * 0.25 = 0.55. A stored identity counts as
    // never set, so that row expects 1.5 and not 0.375. In the "nearly equal" row the cosine
    // between the quaternions rounds to 1 in float, which would leave a zero sine to divide by.
    const Row rows[] = {
        {"quarter of 80 degrees", RotationZ(0.2f), RotationZ(1.6f), 0.25f, RotationZ(0.55f)},
        {"identity takes the sample whole", glm::mat4(1.0f), RotationZ(1.5f), 0.25f, RotationZ(1.5f)},
        {"factor one", RotationZ(0.3f), RotationZ(-2.0f), 1.0f, RotationZ(-2.0f)},
        // From 170 to -170 degrees is 20 degrees through 180, not 340 back
        // through 0.
        {"shorter arc", RotationZ(kPi * 170.0f / 180.0f), RotationZ(-kPi * 170.0f / 180.0f), 0.5f, RotationZ(kPi)},
        // The two quaternions the matrices give have opposite signs; the
        // shorter arc is the half-way turn glm's own slerp finds.
        {"shorter arc across signs", RotationX(0.35f), RotationZ(-1.75f), 0.5f,
         glm::mat4_cast(glm::slerp(glm::quat_cast(RotationX(0.35f)), glm::quat_cast(RotationZ(-1.75f)), 0.5f))},
        // Rotations too close for the sine formula still blend.
        {"nearly equal", RotationZ(1e-4f), RotationZ(3e-4f), 0.5f, RotationZ(2e-4f)},
        {"other axis", glm::rotate(glm::mat4(1.0f), 0.4f, glm::vec3(1.0f, 0.0f, 0.0f)),
         glm::rotate(glm::mat4(1.0f), 1.2f, glm::vec3(1.0f, 0.0f, 0.0f)), 0.5f,
         glm::rotate(glm::mat4(1.0f), 0.8f, glm::vec3(1.0f, 0.0f, 0.0f))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const glm::mat4 result = VRDevice::SmoothOrientation(row.stored, row.sample, row.factor);
        ExpectMatrixNear(result, row.expected, 2e-6f);
        // The translation column has to be exact, not merely near: an orientation carries no
        // offset.
        EXPECT_EQ(result[3], glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    }
}

TEST_F(SmoothingSetting, SmoothedSetterTakesTheFirstSampleWholeThenMovesAQuarter)
{
    Use(4.0f);
    VRDevice device("tracker", 3, VRDevice::TrackingReference);
    device.SetPosition(glm::vec3(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(device.GetTrackedPosition(), glm::vec3(1.0f, 0.0f, 0.0f));
    // Repeating the sample leaves no way to go, so the position stays put.
    device.SetPosition(glm::vec3(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(device.GetTrackedPosition(), glm::vec3(1.0f, 0.0f, 0.0f));
    device.SetPosition(glm::vec3(2.0f, 0.0f, 0.0f));
    EXPECT_FLOAT_EQ(device.GetTrackedPosition().x, 1.25f);
    // The next step starts from the smoothed position, not from the last sample: 1.25 + (2 - 1.25)
    // * 0.25 = 1.4375.
    device.SetPosition(glm::vec3(2.0f, 0.0f, 0.0f));
    EXPECT_FLOAT_EQ(device.GetTrackedPosition().x, 1.4375f);

    device.SetOrientation(RotationZ(0.4f));
    ExpectMatrixNear(device.GetOrientation(), RotationZ(0.4f), 1e-6f);
    // The first orientation replaced the initial identity whole; this one moves a quarter of the
    // way, 0.4 + 0.8 * 0.25 = 0.6.
    device.SetOrientation(RotationZ(1.2f));
    ExpectMatrixNear(device.GetOrientation(), RotationZ(0.6f), 2e-6f);
}

TEST_F(SmoothingSetting, SmoothingOfOneOrUnusableTakesEverySampleAsItComes)
{
    for (float smoothing : {1.0f, 0.0f, -1.0f}) {
        SCOPED_TRACE(smoothing);
        Use(smoothing);
        VRDevice device;
        // The first sample would land whole under any smoothing, so it is the second and third
        // that show the setting at work.
        for (const glm::vec3& sample : {glm::vec3(1.0f, 0.0f, 0.0f), glm::vec3(2.0f, -1.0f, 0.5f), glm::vec3(0.0f)}) {
            device.SetPosition(sample);
            EXPECT_EQ(device.GetTrackedPosition(), sample);
        }
        // Moves the device off the identity, so that the next orientation cannot be taken whole
        // merely for being the first.
        device.SetOrientation(RotationZ(0.3f));
        device.SetOrientation(RotationZ(2.5f));
        EXPECT_EQ(device.GetOrientation(), RotationZ(2.5f));
    }
}

TEST_F(SmoothingSetting, PlainControllerIsAnotherUsersHandSetDirectly)
{
    // Smoothing is on here so that direct setting shows: blended, x would stop at 1.25 and the
    // angle at 0.75.
    Use(4.0f);
    auto controller = std::make_shared<VRController>("left", 0);
    EXPECT_EQ(controller->GetDeviceType(), VRDevice::HandController);
    EXPECT_EQ(controller->GetName(), "left");
    EXPECT_FALSE(controller->GetIsRight());

    controller->SetPosition(glm::vec3(1.0f, 2.0f, 3.0f));
    controller->SetPosition(glm::vec3(2.0f, 2.0f, 3.0f));
    controller->SetOrientation(RotationZ(0.5f));
    controller->SetOrientation(RotationZ(1.5f));
    EXPECT_EQ(controller->GetTrackedPosition(), glm::vec3(2.0f, 2.0f, 3.0f));
    EXPECT_EQ(controller->GetOrientation(), RotationZ(1.5f));
    // Its pointer is its pose.
    EXPECT_EQ(controller->GetPosition(), glm::vec3(2.0f, 2.0f, 3.0f));
    // Equal to the bare rotation although the position is (2, 2, 3), so the matrix carries no
    // translation.
    EXPECT_EQ(controller->GetMatrix(), RotationZ(1.5f));

    controller->Vibrate(1.0f, 0);
    controller->Vibrate(1.0f, 9);
    // No input has been fed to this controller, yet both lists have their full size, two axes and
    // five buttons, all at zero.
    EXPECT_EQ(controller->GetAxes(), std::vector<glm::vec2>(2, glm::vec2(0.0f)));
    EXPECT_EQ(controller->GetButtonStates(), std::vector<int32_t>(5, 0));
    EXPECT_EQ(VRDevice().GetDeviceType(), VRDevice::Generic);
}

} // namespace
