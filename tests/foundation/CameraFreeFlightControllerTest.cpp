#include "foundation/CameraFreeFlightController.h"

#include "foundation/BasicEvents.h"
#include "foundation/Camera.h"
#include "foundation/EventManager.h"
#include "foundation/MessageBox.h"
#include "foundation/VRWorldTransform.h"
#include "support/GlmExpect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <glm/glm.hpp>
#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>

namespace {

using namespace SB::BasicEvents;

// Codes of the system's key enumeration.
constexpr int kW = 3, kA = 4, kS = 5, kD = 6, kQ = 7, kE = 8, kR = 9;
constexpr int kLeft = 32, kRight = 33, kUp = 34, kDown = 35;

// The controller as the application wires it: its four receivers on an event
// manager, a Z-up camera looking along +Y, speed 1.
class FreeFlightTest : public ::testing::Test {
protected:
    FreeFlightTest() {
        camera.SetUp({0, 0, 1});
        camera.SetDirection({0, 1, 0});
        controller = std::make_unique<SB::CameraFreeFlightController>(&world);
        controller->SetCamera(&camera);
        controller->SetSpeed(1.0f);
        events.Subscribe<OnMouseButtonEvent>(controller.get(), 255);
        events.Subscribe<OnMouseMoveEvent>(controller.get(), 255);
        events.Subscribe<OnKeyEvent>(controller.get(), 255);
        events.Subscribe<OnJoystickMoveEvent>(controller.get(), 255);
    }

    void Key(int key, int action) {
        OnKeyEvent e;
        e.key = key;
        e.action = action;
        events.Send(e, 255);
    }
    void Button(int button, int action) { events.Send(OnMouseButtonEvent{button, action}, 255); }
    void MoveMouse(float x, float y) { events.Send(OnMouseMoveEvent{x, y, 800, 600}, 255); }
    void Joystick(float a0, float a1, float a2, float a3) {
        OnJoystickMoveEvent e;
        e.axes[0] = a0;
        e.axes[1] = a1;
        e.axes[2] = a2;
        e.axes[3] = a3;
        events.Send(e, 255);
    }
    // Translation gained by one update of `dt` seconds.
    glm::vec3 MoveFor(float dt) {
        const glm::vec3 before = world.GetTranslation();
        controller->Update(dt, false);
        return world.GetTranslation() - before;
    }

    SB::EventManager events;  // outlives the controller
    SB::VRWorldTransform world;
    SB::Camera camera;
    std::unique_ptr<SB::CameraFreeFlightController> controller;
};

TEST_F(FreeFlightTest, HoldingForwardOneSecondMovesOneUnitAlongTheView) {
    Key(kW, KEY_PRESS);
    LumivoxTest::ExpectVecNear(MoveFor(1.0f), {0, 1, 0});
    // The camera follows the world position of the viewer point.
    LumivoxTest::ExpectVecNear(camera.GetPosition(), world.GetWorldViewerPosition());
    LumivoxTest::ExpectVecNear(camera.GetPosition(), {0, 1, 0});

    // Opposite keys cancel.
    Key(kS, KEY_PRESS);
    LumivoxTest::ExpectVecNear(MoveFor(1.0f), {0, 0, 0});
    Key(kW, KEY_RELEASE);
    Key(kS, KEY_RELEASE);
    LumivoxTest::ExpectVecNear(MoveFor(1.0f), {0, 0, 0});
}

TEST_F(FreeFlightTest, EveryBoundKeyMovesItsWay) {
    // A longer up vector: only vertical moves take its length.
    camera.SetUp({0, 0, 2});
    const struct {
        int key;
        glm::vec3 perSecond;
    } cases[] = {
        {kW, {0, 1, 0}},  {kUp, {0, 1, 0}},    {kS, {0, -1, 0}}, {kDown, {0, -1, 0}},
        {kA, {-1, 0, 0}}, {kLeft, {-1, 0, 0}}, {kD, {1, 0, 0}},  {kRight, {1, 0, 0}},
        {kQ, {0, 0, 2}},  {69, {0, 0, 2}},     {kE, {0, 0, -2}}, {70, {0, 0, -2}},
        {kR, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        Key(c.key, KEY_PRESS);
        LumivoxTest::ExpectVecNear(MoveFor(0.5f), c.perSecond * 0.5f);
        Key(c.key, KEY_RELEASE);
        LumivoxTest::ExpectVecNear(MoveFor(0.5f), {0, 0, 0});
    }
}

TEST_F(FreeFlightTest, SpeedScalesTheStep) {
    controller->SetSpeed(4.0f);
    Key(kD, KEY_PRESS);
    LumivoxTest::ExpectVecNear(MoveFor(0.25f), {1, 0, 0});
}

TEST_F(FreeFlightTest, RepeatsAndIgnoredInputLeaveFlagsAlone) {
    Key(kW, KEY_REPEAT);
    LumivoxTest::ExpectVecNear(MoveFor(1.0f), {0, 0, 0});
    Key(kW, KEY_PRESS);
    Key(kW, KEY_REPEAT);
    LumivoxTest::ExpectVecNear(MoveFor(1.0f), {0, 1, 0});

    // Ignoring input releases what is held and drops new presses.
    controller->SetInputIgnored(true);
    LumivoxTest::ExpectVecNear(MoveFor(1.0f), {0, 0, 0});
    Key(kA, KEY_PRESS);
    controller->SetInputIgnored(false);
    LumivoxTest::ExpectVecNear(MoveFor(1.0f), {0, 0, 0});
}

TEST_F(FreeFlightTest, MouseDragTurnsTheViewAndTheWorldAlike) {
    MoveMouse(50, 50);
    Button(MOUSE_LEFT, MOUSE_PRESS);
    MoveMouse(150, 50);  // 100 px to the right
    LumivoxTest::ExpectVecNear(camera.GetViewDirection(), {std::sin(0.2f), std::cos(0.2f), 0});
    EXPECT_NEAR(world.GetRotation(), -0.2f, 1e-5f);

    MoveMouse(150, 150);  // 100 px down: look down
    const glm::vec3 view = camera.GetViewDirection();
    EXPECT_NEAR(view.z, -std::sin(0.2f), 1e-5f);
    EXPECT_NEAR(world.GetRotation(), -0.2f, 1e-5f);

    // Without a drag the mouse only moves the pointer.
    Button(MOUSE_LEFT, MOUSE_RELEASE);
    MoveMouse(400, 400);
    LumivoxTest::ExpectVecNear(camera.GetViewDirection(), view);
}

TEST_F(FreeFlightTest, DragEndsWithTheRightButtonOrBusyPointer) {
    const glm::vec3 start = camera.GetViewDirection();
    float cursor = 0.0f;
    auto dragBy = [&](float dx) {
        cursor += dx;
        MoveMouse(cursor, 0);
    };
    MoveMouse(cursor, 0);

    Button(MOUSE_LEFT, MOUSE_PRESS);
    Button(MOUSE_RIGHT, MOUSE_PRESS);  // ends the drag
    dragBy(100);
    LumivoxTest::ExpectVecNear(camera.GetViewDirection(), start);

    Button(MOUSE_LEFT, MOUSE_PRESS);  // right still held: no drag
    dragBy(100);
    LumivoxTest::ExpectVecNear(camera.GetViewDirection(), start);

    Button(MOUSE_RIGHT, MOUSE_RELEASE);
    Button(MOUSE_LEFT, MOUSE_PRESS);
    controller->Update(0.0f, true);  // the pointer is busy elsewhere
    dragBy(100);
    LumivoxTest::ExpectVecNear(camera.GetViewDirection(), start);

    Button(MOUSE_LEFT, MOUSE_PRESS);
    controller->SetInputIgnored(true);
    controller->SetInputIgnored(false);
    dragBy(100);
    LumivoxTest::ExpectVecNear(camera.GetViewDirection(), start);

    // Other buttons change nothing; a plain drag still works afterwards.
    Button(MOUSE_LEFT, MOUSE_PRESS);
    Button(MOUSE_MIDDLE, MOUSE_PRESS);
    Button(MOUSE_OTHER, MOUSE_RELEASE);
    dragBy(100);
    EXPECT_GT(camera.GetViewDirection().x, 0.1f);
}

TEST_F(FreeFlightTest, PitchOverTheTopIsDroppedButTheYawKept) {
    camera.SetDirection({0, std::cos(1.5f), std::sin(1.5f)});
    controller->Rotate({0.1f, -0.2f});  // 0.2 up would pass straight up
    const glm::vec3 view = camera.GetViewDirection();
    EXPECT_NEAR(std::asin(view.z), 1.5f, 1e-4f);
    EXPECT_NEAR(std::atan2(view.y, view.x), glm::half_pi<float>() - 0.1f, 1e-4f);
    EXPECT_NEAR(world.GetRotation(), -0.1f, 1e-4f);

    // A pitch that stays short of straight up is kept.
    controller->Rotate({0.0f, -0.05f});
    EXPECT_NEAR(std::asin(camera.GetViewDirection().z), 1.55f, 1e-4f);
}

TEST_F(FreeFlightTest, JoystickDeadZone) {
    const struct {
        float axis;
        float forward;
    } cases[] = {{0.1f, 0.0f}, {-0.1f, 0.0f}, {0.05f, 0.0f}, {0.11f, 0.11f}, {-0.5f, -0.5f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.axis);
        Joystick(0, c.axis, 0, 0);
        LumivoxTest::ExpectVecNear(MoveFor(1.0f), {0, c.forward, 0});
    }
    // Axis 0 is inverted: a positive deflection moves right.
    Joystick(0.5f, 0, 0, 0);
    LumivoxTest::ExpectVecNear(MoveFor(1.0f), {0.5f, 0, 0});
    // The joystick is read even while other input is ignored.
    controller->SetInputIgnored(true);
    Joystick(0, 0.5f, 0, 0);
    LumivoxTest::ExpectVecNear(MoveFor(1.0f), {0, 0.5f, 0});
}

// A joystick turn is added to the world rotation once, as a mouse turn is.
TEST_F(FreeFlightTest, JoystickTurnChangesTheWorldHeadingOnce) {
    Joystick(0, 0, 0.5f, 0);
    controller->Update(1.0f, false);
    LumivoxTest::ExpectVecNear(camera.GetViewDirection(), {std::sin(0.5f), std::cos(0.5f), 0});
    EXPECT_NEAR(world.GetRotation(), -0.5f, 1e-5f);

    // Axis 3 is inverted: a positive deflection looks up.
    Joystick(0, 0, 0, 0.3f);
    controller->Update(1.0f, false);
    EXPECT_NEAR(camera.GetViewDirection().z, std::sin(0.3f), 1e-5f);
    EXPECT_NEAR(world.GetRotation(), -0.5f, 1e-5f);
}

TEST_F(FreeFlightTest, LookingStraightDownSkipsTheHeadingAndTheSideways) {
    camera.SetDirection({0, 0, -1});
    controller->Rotate({0.3f, 0.0f});
    EXPECT_EQ(world.GetRotation(), 0.0f);

    // No left/right exists; forward still moves along the view.
    Key(kA, KEY_PRESS);
    Key(kW, KEY_PRESS);
    LumivoxTest::ExpectVecNear(MoveFor(1.0f), {0, 0, -1});
    EXPECT_EQ(world.GetRotation(), 0.0f);
}

TEST_F(FreeFlightTest, LockedMovementStillFollowsTheViewer) {
    controller->SetMovementLocked(true);
    Key(kW, KEY_PRESS);
    Joystick(0, 0.9f, 0.9f, 0.9f);
    world.SetTranslation({5, 0, 0});
    world.SetViewerPosition({0, 1, 1.7f});
    world.SetRotation(glm::half_pi<float>());
    const glm::vec3 view = camera.GetViewDirection();

    LumivoxTest::ExpectVecNear(MoveFor(1.0f), {0, 0, 0});
    LumivoxTest::ExpectVecNear(camera.GetViewDirection(), view);
    LumivoxTest::ExpectVecNear(camera.GetPosition(), {4, 0, 1.7f});

    controller->SetMovementLocked(false);
    Joystick(0, 0, 0, 0);
    LumivoxTest::ExpectVecNear(MoveFor(1.0f), {0, 1, 0});
}

// In look-at mode following the viewer re-aims the camera; that turn reaches
// the world rotation too.
TEST_F(FreeFlightTest, LookAtReaimingCountsAsATurn) {
    camera.LookAt({0, 10, 0});
    camera.SetLookAtMode(true);
    Key(kD, KEY_PRESS);
    controller->Update(10.0f, false);
    LumivoxTest::ExpectVecNear(camera.GetPosition(), {10, 0, 0});
    LumivoxTest::ExpectVecNear(camera.GetViewDirection(), glm::normalize(glm::vec3(-1, 1, 0)));
    EXPECT_NEAR(world.GetRotation(), glm::quarter_pi<float>(), 1e-5f);
}

TEST_F(FreeFlightTest, UpdateCameraTakesTheEyePose) {
    // The eye is rolled onto its side and looks along tracking +X.
    glm::mat4 eye(1.0f);
    eye[0] = {0, 1, 0, 0};   // right
    eye[1] = {0, 0, -1, 0};  // up
    eye[2] = {-1, 0, 0, 0};  // back
    world.SetTrackingMatrix(eye);
    world.SetViewerPosition({1, 0, 0});
    world.SetRotation(glm::half_pi<float>());
    world.SetTranslation({0, 0, 2});

    controller->UpdateCamera();
    LumivoxTest::ExpectVecNear(camera.GetPosition(), {0, 1, 2});
    LumivoxTest::ExpectVecNear(camera.GetViewDirection(), {0, 1, 0});
    LumivoxTest::ExpectVecNear(camera.GetUp(), {0, 0, -1});
    // The view is rebuilt at once.
    const glm::mat4 expected = glm::lookAt(glm::vec3(0, 1, 2), glm::vec3(0, 2, 2), glm::vec3(0, 0, -1));
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) EXPECT_NEAR((*camera.GetViewMatrix())[c][r], expected[c][r], 1e-5f);
}

TEST(FreeFlightControllerTest, WithoutACameraItAssertsInsteadOfCrashing) {
    int dialogs = 0;
    SB::SetMessageBoxHandler([&](const SB::MessageBoxRequest&) {
        ++dialogs;
        return int(SB::MB_RESULT_CANCEL);
    });
    SB::VRWorldTransform world;
    SB::CameraFreeFlightController controller(&world);
    controller.Update(0.1f, false);
    controller.UpdateCamera();
    // A drag without a camera is simply not a turn.
    controller.EventReceiver_OnEvent(OnMouseButtonEvent{MOUSE_LEFT, MOUSE_PRESS});
    controller.EventReceiver_OnEvent(OnMouseMoveEvent{100, 0, 0, 0});
    SB::SetMessageBoxHandler({});
    EXPECT_EQ(dialogs, 2);
}

TEST(FreeFlightControllerTest, DestructionUnsubscribes) {
    SB::EventManager events;
    SB::VRWorldTransform world;
    {
        SB::CameraFreeFlightController controller(&world);
        events.Subscribe<OnKeyEvent>(&controller, 255);
        events.Subscribe<OnJoystickMoveEvent>(&controller, 255);
    }
    OnKeyEvent key;
    key.key = kW;
    key.action = KEY_PRESS;
    events.Send(key, 255);
    events.Send(OnJoystickMoveEvent{}, 255);
    EXPECT_EQ(events.GetChannel<OnKeyEvent>().GetReceiverCount(), 0u);
    EXPECT_EQ(events.GetChannel<OnJoystickMoveEvent>().GetReceiverCount(), 0u);
}

}  // namespace
