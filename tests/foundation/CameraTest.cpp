/*
 * Checks the camera's view and projection matrices against glm's own functions and hand-worked
 * values. Setters change only the stored pose and frustum; UpdateView rebuilds the view, and
 * UpdateProjection rebuilds both, so each matrix test sets its values first and then updates.
 * Directions are compared as unit vectors, and degenerate input must leave a finite, usable
 * orientation. AssertionCounter replaces the message box handler where a failed assertion is
 * expected, so the test can go on.
 */
#include "foundation/Camera.h"

#include "foundation/MessageBox.h"
#include "support/GlmExpect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

namespace {

bool AllFinite(const glm::mat4& m) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!std::isfinite(m[c][r])) return false;
    return true;
}

// The division by w turns clip space into the cube from -1 to 1; eye points must lie in front of
// the camera, at negative z, for w to be positive.
glm::vec3 ToNdc(const glm::mat4& projection, const glm::vec3& eyePoint) {
    const glm::vec4 clip = projection * glm::vec4(eyePoint, 1.0f);
    return glm::vec3(clip) / clip.w;
}

// Counts assertion dialogs and lets execution continue.
class AssertionCounter {
public:
    AssertionCounter() {
        // The handler captures this object's address, so the counter must stay in place for as
        // long as the handler is installed.
        SB::SetMessageBoxHandler([this](const SB::MessageBoxRequest&) {
            ++count;
            return int(SB::MB_RESULT_CANCEL);
        });
    }
    // Removing the handler here keeps it from writing to a counter that no longer exists.
    ~AssertionCounter() { SB::SetMessageBoxHandler({}); }
    int count = 0;
};

TEST(CameraTest, NewCameraLooksAlongPlusYWithIdentityMatrices) {
    SB::Camera camera;
    LumivoxTest::ExpectVecNear(camera.GetViewDirection(), {0, 1, 0});
    LumivoxTest::ExpectVecNear(camera.GetPosition(), {0, 0, 0});
    LumivoxTest::ExpectVecNear(camera.GetTarget(), {0, 1, 0});
    LumivoxTest::ExpectVecNear(camera.GetUp(), {0, 0, 0});
    LumivoxTest::ExpectMatNear(*camera.GetProjectionMatrix(), glm::mat4(1.0f));
    // The view is still the identity although the direction is +Y: nothing is derived from the
    // pose before the first update.
    LumivoxTest::ExpectMatNear(*camera.GetViewMatrix(), glm::mat4(1.0f));
    LumivoxTest::ExpectMatNear(*camera.GetInverseViewMatrix(), glm::mat4(1.0f));
}

TEST(CameraTest, NinetyDegreesSquareGivesUnitScaleAndNoOffAxisTerms) {
    SB::Camera camera;
    // Half of 90 degrees has the tangent 1, so with a square aspect both scales are 1 / 1.
    camera.SetPerspective(90.0f, 1.0f);
    camera.SetNearFar(0.07f, 100.0f);
    camera.SetUp({0, 0, 1});
    camera.UpdateProjection();

    const glm::mat4& p = *camera.GetProjectionMatrix();
    EXPECT_NEAR(p[0][0], 1.0f, 1e-6f);
    EXPECT_NEAR(p[1][1], 1.0f, 1e-6f);
    EXPECT_EQ(p[2][0], 0.0f);
    EXPECT_EQ(p[2][1], 0.0f);
    EXPECT_FLOAT_EQ(camera.GetAspect(), 1.0f);
    // The same frustum as the usual symmetric perspective.
    LumivoxTest::ExpectMatNear(p, glm::perspective(glm::radians(90.0f), 1.0f, 0.07f, 100.0f), 1e-4f);
}

TEST(CameraTest, PerspectiveAspectWidensOnlyTheHorizontalTangents) {
    SB::Camera camera;
    camera.SetPerspective(60.0f, 2.0f);
    camera.SetNearFar(0.1f, 50.0f);
    camera.SetUp({0, 0, 1});
    camera.UpdateProjection();
    // The angle is the full vertical one, so its half counts: t is about 0.577, giving a vertical
    // scale of 1.732 and, at aspect 2, a horizontal scale of 0.866.
    const float t = std::tan(glm::radians(30.0f));
    EXPECT_NEAR((*camera.GetProjectionMatrix())[1][1], 1.0f / t, 1e-5f);
    EXPECT_NEAR((*camera.GetProjectionMatrix())[0][0], 1.0f / (2.0f * t), 1e-5f);
    LumivoxTest::ExpectMatNear(*camera.GetProjectionMatrix(), glm::perspective(glm::radians(60.0f), 2.0f, 0.1f, 50.0f), 1e-4f);
}

// A head-set eye: the frustum leans towards the larger tangents.
TEST(CameraTest, AsymmetricTangentsLeanTheFrustum) {
    // All four tangents are positive sizes measured outwards from the view axis; left and down get
    // their minus sign only when the window corners are formed below.
    const float left = 1.0f, right = 0.5f, up = 0.8f, down = 1.2f, n = 0.5f, f = 20.0f;
    SB::Camera camera;
    camera.SetFrustumTangents(left, right, up, down);
    camera.SetNearFar(n, f);
    camera.SetUp({0, 0, 1});
    camera.UpdateProjection();

    // Width over height in tangents: (1.0 + 0.5) / (0.8 + 1.2) = 0.75.
    EXPECT_FLOAT_EQ(camera.GetAspect(), 1.5f / 2.0f);
    const glm::mat4& p = *camera.GetProjectionMatrix();
    // The horizontal lean is (right - left) / (right + left) = -0.5 / 1.5; the vertical one is
    // (0.8 - 1.2) / 2.0 = -0.2.
    EXPECT_NEAR(p[2][0], -1.0f / 3.0f, 1e-6f);
    EXPECT_NEAR(p[2][1], -0.2f, 1e-6f);
    // This entry copies -z into w, which makes the later division a perspective one.
    EXPECT_EQ(p[2][3], -1.0f);
    EXPECT_EQ(p[3][3], 0.0f);

    // The near-plane window's corners land on the corners of the unit cube,
    // and the far plane at depth 1.
    LumivoxTest::ExpectVecNear(ToNdc(p, {-left * n, -down * n, -n}), {-1, -1, -1}, 1e-5f);
    LumivoxTest::ExpectVecNear(ToNdc(p, {right * n, up * n, -n}), {1, 1, -1}, 1e-5f);
    // The window grows with distance, so the far corner uses the same tangents multiplied by f.
    LumivoxTest::ExpectVecNear(ToNdc(p, {right * f, -down * f, -f}), {1, -1, 1}, 1e-4f);
    LumivoxTest::ExpectMatNear(p, glm::frustum(-left * n, right * n, -down * n, up * n, n, f), 1e-5f);
}

TEST(CameraTest, SetDirectionNormalisesTheViewButNotTheTarget) {
    SB::Camera camera;
    camera.SetPosition({1, 2, 3});
    camera.SetDirection({2, 0, 0});
    LumivoxTest::ExpectVecNear(camera.GetViewDirection(), {1, 0, 0});
    // The target is the position plus the direction as given: (1, 2, 3) + (2, 0, 0).
    LumivoxTest::ExpectVecNear(camera.GetTarget(), {3, 2, 3});
}

TEST(CameraTest, LookAtModeKeepsAimingWhileMoving) {
    SB::Camera camera;
    camera.LookAt({0, 10, 0});
    camera.SetLookAtMode(true);
    // From (10, 10, 0) the remembered target (0, 10, 0) lies along -X, so the move alone must turn
    // the camera.
    camera.SetPosition({10, 10, 0});
    LumivoxTest::ExpectVecNear(camera.GetViewDirection(), {-1, 0, 0});

    // Without look-at mode a move keeps the direction.
    camera.SetLookAtMode(false);
    camera.SetPosition({0, 0, 5});
    LumivoxTest::ExpectVecNear(camera.GetViewDirection(), {-1, 0, 0});
}

// Looking nowhere (a zero direction, a target at the eye) would fill the
// matrices with NaN; the camera keeps its orientation instead.
TEST(CameraTest, ZeroDirectionKeepsTheOrientation) {
    SB::Camera camera;
    camera.SetDirection({0, 0, -1});
    camera.SetDirection({0, 0, 0});
    LumivoxTest::ExpectVecNear(camera.GetViewDirection(), {0, 0, -1});
    camera.LookAt(camera.GetPosition());
    LumivoxTest::ExpectVecNear(camera.GetViewDirection(), {0, 0, -1});
    camera.SetLookAtMode(true);
    // Moving the eye onto the target in look-at mode leaves no direction to aim along, this time
    // through SetPosition.
    camera.SetPosition(camera.GetTarget());
    LumivoxTest::ExpectVecNear(camera.GetViewDirection(), {0, 0, -1});
}

TEST(CameraTest, ViewMatrixIsTheRightHandedLookAt) {
    SB::Camera camera;
    const glm::vec3 eye(1, -2, 3), target(4, 5, -1), up(0, 0, 1);
    camera.SetUp(up);
    camera.SetPosition(eye);
    camera.LookAt(target);
    camera.UpdateView();

    LumivoxTest::ExpectMatNear(*camera.GetViewMatrix(), glm::lookAt(eye, target, up));
    // The inverse is stored as a matrix of its own, so the product shows that both were rebuilt
    // from the same pose.
    LumivoxTest::ExpectMatNear(*camera.GetInverseViewMatrix() * *camera.GetViewMatrix(), glm::mat4(1.0f));
    // The eye sits at the camera's origin.
    LumivoxTest::ExpectVecNear(glm::vec3(*camera.GetViewMatrix() * glm::vec4(eye, 1.0f)), {0, 0, 0});
}

TEST(CameraTest, UpVectorIsStoredAsGivenAndOnlyItsDirectionMatters) {
    SB::Camera camera;
    camera.SetUp({0, 0, 5});
    LumivoxTest::ExpectVecNear(camera.GetUp(), {0, 0, 5});
    camera.SetDirection({1, 1, 0});
    camera.UpdateView();
    // The reference uses a unit up vector: the length 5 must cancel out when the axes are built.
    LumivoxTest::ExpectMatNear(*camera.GetViewMatrix(), glm::lookAt(glm::vec3(0), glm::vec3(1, 1, 0), glm::vec3(0, 0, 1)));
}

TEST(CameraTest, SettersLeaveTheMatricesUntilUpdate) {
    SB::Camera camera;
    camera.SetUp({0, 0, 1});
    camera.SetPosition({5, 0, 0});
    camera.SetPerspective(90.0f, 1.0f);
    camera.SetNearFar(1.0f, 10.0f);
    LumivoxTest::ExpectMatNear(*camera.GetViewMatrix(), glm::mat4(1.0f));
    LumivoxTest::ExpectMatNear(*camera.GetProjectionMatrix(), glm::mat4(1.0f));
    // UpdateProjection also rebuilds the view.
    camera.UpdateProjection();
    // The fourth column of the inverse view is the eye's place in the world, so it shows the
    // rebuild without a call to UpdateView.
    LumivoxTest::ExpectVecNear(glm::vec3((*camera.GetInverseViewMatrix())[3]), {5, 0, 0});
}

// A new camera has no up vector, and an up vector along the view leaves the
// right axis undefined; the matrices must still be a finite rotation.
TEST(CameraTest, DegenerateUpVectorStillGivesARotation) {
    const struct {
        const char* name;
        glm::vec3 up;
        glm::vec3 direction;
    } cases[] = {
        {"zero up", {0, 0, 0}, {0, 1, 0}},
        {"looking straight down", {0, 0, 1}, {0, 0, -1}},
        {"looking straight up", {0, 0, 2}, {0, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SB::Camera camera;
        camera.SetUp(c.up);
        camera.SetDirection(c.direction);
        camera.SetPosition({1, 2, 3});
        camera.UpdateView();
        const glm::mat4& view = *camera.GetViewMatrix();
        // Stops here on NaN or infinity, since the comparisons below would only repeat the failure
        // element by element.
        ASSERT_TRUE(AllFinite(view));
        LumivoxTest::ExpectMatNear(*camera.GetInverseViewMatrix() * view, glm::mat4(1.0f));
        // The camera still looks along its direction (down its local -Z).
        LumivoxTest::ExpectVecNear(glm::vec3(view * glm::vec4(glm::vec3(1, 2, 3) + glm::normalize(c.direction), 1.0f)), {0, 0, -1});
    }
}

TEST(CameraTest, ProjectionWithoutAFrustumAssertsAndKeepsTheOldMatrix) {
    AssertionCounter dialogs;
    SB::Camera camera;
    camera.SetUp({0, 0, 1});
    camera.SetPosition({0, 0, 7});
    // Neither a perspective nor tangents were set, so there is no window to project; that must
    // raise exactly one assertion.
    camera.UpdateProjection();
    EXPECT_EQ(dialogs.count, 1);
    LumivoxTest::ExpectMatNear(*camera.GetProjectionMatrix(), glm::mat4(1.0f));
    // The view is rebuilt regardless.
    LumivoxTest::ExpectVecNear(glm::vec3((*camera.GetInverseViewMatrix())[3]), {0, 0, 7});
}

TEST(CameraTest, ProjectionScaleIsStored) {
    SB::Camera camera;
    camera.SetProjectionScale(1080.0f * 0.95492965f);
    EXPECT_FLOAT_EQ(camera.GetProjectionScale(), 1080.0f * 0.95492965f);
}

}  // namespace
