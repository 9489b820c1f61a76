// The desktop user's mouse and keys as the application wires them: the
// project controller's zoom steps, cut plane and arcball, how the frame
// blocks it, the room key, and the laser behind the mouse handlers. Events
// go through the application's handlers and event manager as the window's
// would.
#include "support/SharedWorldFields.h"
#include "support/TestMenuState.h"
#include "ApplicationTestSupport.h"

#include "render/GeometryRenderer.h"
#include "render/RenderTestSupport.h"

#include "volumerender/ITransformation.h"
#include "render/FBO.h"
#include "render/FrameOps.h"
#include "app/desktop/MonitorLaser.h"
#include "narration/KeyFrameManager.h"
#include "support/ViewResetCounter.h"
#include "projects/MultiplayerHost.h"

#include <glm/gtc/matrix_transform.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

using namespace SB::BasicEvents;

class DesktopControlTest : public LumivoxTest::InitialisedApplicationTest {
protected:
    void SetUp() override
    {
        InitialisedApplicationTest::SetUp();
        if (HasFatalFailure())
            return;
        m_app.SetScreenViewportSize({200, 100, 200, 100});
        m_core = m_app.GetCore();
        m_controller = m_app.GetDesktopProjectController();
        ASSERT_NE(m_controller, nullptr);
    }

    // A fresh volume project as the main project; its placement box spans
    // (-1, -1, -1) to (1, 1, 1).
    VoxelProject* OpenProject()
    {
        auto project = std::make_unique<VoxelProject>(m_core, false);
        project->Init();
        VoxelProject* raw = project.get();
        m_core->SetProject(std::move(project));
        return raw;
    }
    ITransformation& Placement() { return *m_core->GetCurrentProject()->GetTransformation(); }

    void Key(int key, int action) { m_app.OnKeyPressed(OnKeyEvent{key, 0, action, {0, 0, 0}}); }
    void Scroll(float amount)
    {
        OnScrollEvent scroll;
        scroll.amount = amount;
        m_app.OnScrollEvent(scroll);
    }
    void Button(int button, int action) { m_app.OnMousePressed(OnMouseButtonEvent{button, action}); }
    void Move(float x, float y) { m_app.OnMouseMove(OnMouseMoveEvent{x, y, 200, 100}); }

    Core* m_core = nullptr;
    DesktopProjectController* m_controller = nullptr;
};

}  // namespace

TEST_F(DesktopControlTest, TheRoomKeyTogglesTheRoomOnRelease)
{
    IRoomManager* room = m_core->GetRoomManager();
    const bool before = room->GetRoomVisibilityState();
    Key(vxApplication::kKeyN, KEY_PRESS);
    EXPECT_EQ(room->GetRoomVisibilityState(), before);
    Key(vxApplication::kKeyN, KEY_RELEASE);
    EXPECT_EQ(room->GetRoomVisibilityState(), !before);
    Key(vxApplication::kKeyN, KEY_RELEASE);
    EXPECT_EQ(room->GetRoomVisibilityState(), before);
}

// Backspace, on release, puts the project back in its place in the room and
// resets the camera transformation; without a project it still resets the
// camera.
TEST_F(DesktopControlTest, BackspaceResetsThePlacementAndTheCamera)
{
    const LumivoxTest::ViewResetCounter viewResets(*m_core);
    const int before = viewResets.Count();
    Key(vxApplication::kKeyBackspace, KEY_RELEASE);
    EXPECT_EQ(viewResets.Count(), before + 1);

    OpenProject();
    Key(vxApplication::kKeyBackspace, KEY_RELEASE);
    const glm::vec3 home = Placement().GetPosition();
    EXPECT_EQ(viewResets.Count(), before + 2);
    Placement().SetPosition(home + glm::vec3(0.5f, 0.0f, 0.0f));
    Key(vxApplication::kKeyBackspace, KEY_PRESS);
    EXPECT_NE(Placement().GetPosition(), home);
    EXPECT_EQ(viewResets.Count(), before + 2);
    Key(vxApplication::kKeyBackspace, KEY_RELEASE);
    EXPECT_EQ(Placement().GetPosition(), home);
    EXPECT_EQ(viewResets.Count(), before + 3);
}

TEST_F(DesktopControlTest, TwoHalfStepsOfTheWheelZoomOnceAtTheNextUpdate)
{
    OpenProject();
    for (const bool up : {true, false}) {
        const float scale = Placement().GetScale();
        const float half = up ? 0.5f : -0.5f;
        Scroll(half);
        EXPECT_FALSE(m_controller->IsZoomRequested());
        Scroll(half);
        EXPECT_TRUE(m_controller->IsZoomRequested());
        EXPECT_FLOAT_EQ(Placement().GetScale(), scale);
        m_core->GetCurrentProject()->SetIsTransformationDirty(false);
        m_controller->Update();
        EXPECT_FLOAT_EQ(Placement().GetScale(), scale * (up ? DesktopProjectController::kZoomInFactor
                                                                : DesktopProjectController::kZoomOutFactor));
        EXPECT_TRUE(m_core->GetCurrentProject()->GetIsTransformationDirty());
        m_controller->Update();
        EXPECT_FLOAT_EQ(Placement().GetScale(), scale * (up ? DesktopProjectController::kZoomInFactor
                                                                : DesktopProjectController::kZoomOutFactor));
    }
}

// Every click counts, however many arrive between two updates, and a click
// is a step the eye sees: ten clicks in double the size at least.
TEST_F(DesktopControlTest, EveryWheelClickBeforeAnUpdateZoomsAStep)
{
    OpenProject();
    const float scale = Placement().GetScale();
    for (int click = 0; click < 3; ++click)
        Scroll(1.0f);
    Scroll(2.0f);
    Scroll(-1.0f);
    m_controller->Update();
    EXPECT_NEAR(Placement().GetScale(), scale * std::pow(DesktopProjectController::kZoomInFactor, 4.0f), 1e-4f * scale);
    EXPECT_FALSE(m_controller->IsZoomRequested());
    EXPECT_GE(std::pow(DesktopProjectController::kZoomInFactor, 10.0f), 2.0f);
}

TEST_F(DesktopControlTest, ShiftShowsTheCutPlaneThatTheWheelMovesAndSpaceFlips)
{
    VoxelProject* project = OpenProject();
    Key(DesktopProjectController::kKeyLeftShift, KEY_PRESS);
    ASSERT_TRUE(m_controller->IsCutPlaneMode());
    GeometryRenderer& glow = *m_core->GetGeometryRenderer();
    glow.Clear(false);
    m_controller->Update();

    // The first update configures the project's plane: its box's largest
    // corner (1) times 1.733, facing -x through the box's centre.
    EXPECT_TRUE(project->HasOnScreenCutPlaneConfig());
    EXPECT_FLOAT_EQ(m_controller->GetCutPlaneExtent(), 1.733f);
    const glm::vec4 plane(-1.0f, 0.0f, 0.0f, 0.0f);
    ASSERT_FALSE(project->GetPlaneList().empty());
    EXPECT_NEAR(glm::distance(project->GetPlaneList()[0], plane), 0.0f, 1e-5f);
    EXPECT_EQ(LumivoxTest::SharedCutplanes(m_core->GetMultiplayerClient()->GetWorldState()),
              LumivoxTest::AsSharedPlanes(project->GetPlaneList()));

    // The handle: a stem from the plane to the knob, then the knob.
    const glm::mat4 model = Placement().GetCorrectedTransform();
    const glm::vec3 onPlane(model * glm::vec4(-glm::vec3(plane) * plane.w, 1.0f));
    const glm::vec3 knob = onPlane - 0.15f * glm::vec3(Placement().GetRotation() * glm::vec4(-1, 0, 0, 0));
    ASSERT_EQ(glow.GetVertices().size(), 3u);
    ASSERT_EQ(glow.GetCylinderIndices(), (std::vector<int32_t>{0, 1}));
    ASSERT_EQ(glow.GetSphereIndices(), (std::vector<int32_t>{2}));
    const auto at = [&](int i) {
        const GlowVertex& v = glow.GetVertices()[i];
        return glm::vec3(v.x, v.y, v.z);
    };
    EXPECT_NEAR(glm::distance(at(0), onPlane), 0.0f, 1e-5f);
    EXPECT_NEAR(glm::distance(at(1), knob), 0.0f, 1e-5f);
    EXPECT_FLOAT_EQ(glow.GetVertices()[0].size, 0.001f);
    EXPECT_FLOAT_EQ(glow.GetVertices()[2].size, 0.05f);
    EXPECT_EQ(glow.GetVertices()[1].b, 94);
    EXPECT_EQ(glow.GetVertices()[2].b, 189);

    // Sixty steps up from the centre stop at 1; a half step does nothing.
    for (int step = 0; step < 60; ++step)
        Scroll(1.0f);
    EXPECT_FLOAT_EQ(m_controller->GetCutPlaneFactor(), 1.0f);
    Scroll(-0.5f);
    EXPECT_FLOAT_EQ(m_controller->GetCutPlaneFactor(), 1.0f);
    Scroll(-0.5f);
    EXPECT_FLOAT_EQ(m_controller->GetCutPlaneFactor(), 0.98f);
    EXPECT_FALSE(m_controller->IsZoomRequested());

    // Space flips normal and factor; again flips them back; a repeat or a
    // release does nothing.
    Key(DesktopProjectController::kKeySpace, KEY_PRESS);
    EXPECT_EQ(m_controller->GetCutPlaneNormal(), glm::vec3(1, 0, 0));
    EXPECT_FLOAT_EQ(m_controller->GetCutPlaneFactor(), -0.98f);
    Key(DesktopProjectController::kKeySpace, KEY_REPEAT);
    Key(DesktopProjectController::kKeySpace, KEY_RELEASE);
    EXPECT_EQ(m_controller->GetCutPlaneNormal(), glm::vec3(1, 0, 0));
    Key(DesktopProjectController::kKeySpace, KEY_PRESS);
    EXPECT_EQ(m_controller->GetCutPlaneNormal(), glm::vec3(-1, 0, 0));
    EXPECT_FLOAT_EQ(m_controller->GetCutPlaneFactor(), 0.98f);

    // Shift's repeat keeps the mode, its release ends it.
    Key(DesktopProjectController::kKeyLeftShift, KEY_REPEAT);
    EXPECT_TRUE(m_controller->IsCutPlaneMode());
    Key(DesktopProjectController::kKeyLeftShift, KEY_RELEASE);
    EXPECT_FALSE(m_controller->IsCutPlaneMode());
    // Space outside cut-plane mode flips nothing.
    Key(DesktopProjectController::kKeySpace, KEY_PRESS);
    EXPECT_EQ(m_controller->GetCutPlaneNormal(), glm::vec3(-1, 0, 0));
}

TEST_F(DesktopControlTest, TheCutPlaneHandleIsDrawnWhereTheControllerPutsIt)
{
    OpenProject();
    Key(DesktopProjectController::kKeyLeftShift, KEY_PRESS);
    GeometryRenderer& glow = *m_core->GetGeometryRenderer();
    glow.Clear(false);
    m_controller->Update();
    ASSERT_EQ(glow.GetVertices().size(), 3u);
    const GlowVertex& k = glow.GetVertices()[2];
    const glm::vec3 knob(k.x, k.y, k.z);

    // Looking at the knob from 0.5 in front: it fills the centre pixels in
    // its blue, and the far corners stay clear.
    constexpr int kSize = 64;
    SB::FBO target;
    ASSERT_EQ(target.Init(kSize, kSize, true, false, true, false), 0);
    target.Bind();
    SB::FrameOps::BeginSceneTarget(glm::ivec2(kSize), false);
    SB::Camera camera;
    camera.SetPerspective(90.0f, 1.0f);
    camera.SetNearFar(0.05f, 10.0f);
    camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
    camera.SetPosition(knob - glm::vec3(0.0f, 0.5f, 0.0f));
    camera.SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
    camera.UpdateProjection();
    glow.Draw(&camera, glm::mat4(1.0f));
    const std::vector<uint8_t> pixels = LumivoxTest::ReadPixels(kSize, kSize);
    target.Unbind();
    const std::vector<uint8_t> centre = LumivoxTest::PixelAt(pixels, kSize, kSize / 2, kSize / 2);
    EXPECT_GT(centre[2], centre[0] + 20) << int(centre[0]) << " " << int(centre[1]) << " " << int(centre[2]);
    EXPECT_GT(centre[2], 40);
    const std::vector<uint8_t> corner = LumivoxTest::PixelAt(pixels, kSize, 2, 2);
    EXPECT_LT(corner[0] + corner[1] + corner[2], 8);
}

TEST_F(DesktopControlTest, RightDragTurnsTheProjectFromTheSecondMove)
{
    VoxelProject* project = OpenProject();
    const glm::mat4 start = Placement().GetRotation();
    // Left and middle drags change nothing.
    for (const int button : {MOUSE_LEFT, MOUSE_MIDDLE}) {
        Button(button, MOUSE_PRESS);
        Move(100, 50);
        Move(140, 50);
        Button(button, MOUSE_RELEASE);
    }
    EXPECT_FALSE(m_controller->IsRotating());
    EXPECT_EQ(Placement().GetRotation(), start);

    Button(MOUSE_RIGHT, MOUSE_PRESS);
    EXPECT_TRUE(m_controller->IsRotating());
    project->SetIsTransformationDirty(false);
    Move(100, 50);
    EXPECT_EQ(Placement().GetRotation(), start);
    EXPECT_FALSE(project->GetIsTransformationDirty());
    Move(130, 50);
    EXPECT_NE(Placement().GetRotation(), start);
    EXPECT_TRUE(project->GetIsTransformationDirty());
    // The turn is a rotation: its columns stay unit length.
    const glm::mat4 turned = Placement().GetRotation();
    EXPECT_NEAR(glm::length(glm::vec3(turned[0])), 1.0f, 1e-4f);

    // A menu opening mid-drag blocks the controller: moves are ignored.
    m_core->GetMenuStateMachine()->PushState<LumivoxTest::TestMenuState>()->menuOpen = true;
    m_app.Update(0.0f);
    EXPECT_TRUE(m_controller->IsBlocked());
    Move(160, 20);
    EXPECT_EQ(Placement().GetRotation(), turned);
    // The release during the block still ends the drag.
    Button(MOUSE_RIGHT, MOUSE_RELEASE);
    EXPECT_FALSE(m_controller->IsRotating());
    m_core->GetMenuStateMachine()->PopState();
    m_app.Update(0.0f);
    EXPECT_FALSE(m_controller->IsBlocked());
    Move(100, 50);
    EXPECT_EQ(Placement().GetRotation(), turned);
}

TEST_F(DesktopControlTest, BlockingAndClosingEndCutPlaneMode)
{
    // Without a main project the frame blocks the controller, and keys
    // clear cut-plane mode.
    m_app.Update(0.0f);
    EXPECT_TRUE(m_controller->IsBlocked());
    Key(DesktopProjectController::kKeyLeftShift, KEY_PRESS);
    EXPECT_FALSE(m_controller->IsCutPlaneMode());

    OpenProject();
    m_app.Update(0.0f);
    EXPECT_FALSE(m_controller->IsBlocked());
    Key(DesktopProjectController::kKeyLeftShift, KEY_PRESS);
    EXPECT_TRUE(m_controller->IsCutPlaneMode());
    // A menu opening ends the mode; while blocked the wheel does nothing.
    m_core->GetMenuStateMachine()->PushState<LumivoxTest::TestMenuState>()->menuOpen = true;
    m_app.Update(0.0f);
    EXPECT_FALSE(m_controller->IsCutPlaneMode());
    Scroll(1.0f);
    EXPECT_FALSE(m_controller->IsZoomRequested());
    m_core->GetMenuStateMachine()->PopState();
    m_app.Update(0.0f);

    // The virtual display blocks it too.
    m_core->SetUseVirtualDisplay(true);
    m_app.Update(0.0f);
    EXPECT_TRUE(m_controller->IsBlocked());
}

TEST(DesktopArcball, PointsOutsideTheCircleLieOnItsRim)
{
    // A 200 x 100 window: x is stretched by the aspect, so the circle spans
    // the window's height.
    const glm::vec4 centre = DesktopProjectController::ArcballPoint(100, 50, 200, 100);
    EXPECT_EQ(centre, glm::vec4(0, 0, -1, 1));
    const glm::vec4 rim = DesktopProjectController::ArcballPoint(200, 50, 200, 100);
    EXPECT_EQ(rim, glm::vec4(1, 0, 0, 1));
    const glm::vec4 corner = DesktopProjectController::ArcballPoint(200, 0, 200, 100);
    EXPECT_NEAR(corner.x, std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(corner.y, std::sqrt(0.5f), 1e-6f);
    EXPECT_EQ(corner.z, 0.0f);
    const glm::vec4 inside = DesktopProjectController::ArcballPoint(125, 50, 200, 100);
    EXPECT_NEAR(inside.x, 0.5f, 1e-6f);
    EXPECT_NEAR(inside.z, -std::sqrt(0.75f), 1e-6f);
}

TEST_F(DesktopControlTest, WithTheVirtualDisplayTheLeftButtonHoldsTheLaser)
{
    m_core->SetUseVirtualDisplay(true);
    MonitorLaser* laser = m_core->GetMonitorLaser();
    laser->SetFirstEyeProjection(glm::perspective(1.2f, 2.0f, 0.1f, 50.0f));
    Move(100, 50);
    Button(MOUSE_LEFT, MOUSE_PRESS);
    EXPECT_TRUE(laser->IsActive());
    EXPECT_FLOAT_EQ(laser->GetRemainingTime(), MonitorLaser::kFadeTime);
    // Moves re-aim the active laser.
    const glm::vec3 before = laser->GetDirection();
    Move(180, 20);
    EXPECT_NE(laser->GetDirection(), before);
    Button(MOUSE_LEFT, MOUSE_RELEASE);
    EXPECT_FALSE(laser->IsActive());

    // While key frames are captured a press does not start it.
    m_core->GetKeyFrameManager()->SetIsCapturing(true);
    Button(MOUSE_LEFT, MOUSE_PRESS);
    EXPECT_FALSE(laser->IsActive());
    m_core->GetKeyFrameManager()->SetIsCapturing(false);

    // The frame hands the eye's projection to the laser.
    m_app.DrawAll();
    EXPECT_EQ(laser->GetFirstEyeProjection(), *m_core->GetCamera()->GetProjectionMatrix());
}
