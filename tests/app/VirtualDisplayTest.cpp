// The virtual display: its views' sizes and states, the views drawn into a
// target read back under the software renderer, and the pointer (ray maths
// as tables, cursor events through a recording receiver of the core's own
// event manager).
#include "MenuTestSupport.h"

#include "support/AssertCapture.h"

#include "app/vrscene/VirtualDisplay.h"

#include "render/FBO.h"
#include "render/FrameOps.h"

#include "foundation/Camera.h"
#include "foundation/Raster.h"

#include <glm/gtc/matrix_transform.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace LumivoxTest {
namespace {

// Drives the display along the two paths a frame takes. For drawing, views are filled, the display
// draws them through the test camera into a small target, and single pixels are read back. For
// pointing, a ray becomes an intersection record, which is handed to the cursor calls, and the
// events they send land in a text log. Head set tests place the display first, since a requested
// reset is carried out by the next draw, and a menu picture is judged after its fade.
constexpr float kMiss = MenuViewIntersection::kMiss;

// Every cursor event of one mask, into a log shared between masks.
class CursorRecorder : public SB::EventReceiver<SB::BasicEvents::GUICursorButtonEvent>,
                       public SB::EventReceiver<SB::BasicEvents::GUICursorMoveEvent> {
public:
    // The log is held by reference, so it has to be declared before the recorders that write to
    // it. Two recorders on one log show the order of events across masks, which separate logs
    // would lose.
    CursorRecorder(SB::EventManager& events, uint8_t mask, std::vector<std::string>& log) : m_mask(mask), m_log(log)
    {
        events.Subscribe<SB::BasicEvents::GUICursorButtonEvent>(this, mask);
        events.Subscribe<SB::BasicEvents::GUICursorMoveEvent>(this, mask);
    }
    // "<mask> down|up <cursor>"
    void EventReceiver_OnEvent(SB::BasicEvents::GUICursorButtonEvent& e) override
    {
        // The mask is an 8-bit integer, which std::to_string takes as an int, so mask 1 is logged
        // as the digit 1 and not as a character code.
        m_log.push_back(std::to_string(m_mask) + (e.pressed ? " down " : " up ") + std::to_string(e.cursor));
    }
    // "<mask> move <cursor>"
    void EventReceiver_OnEvent(const SB::BasicEvents::GUICursorMoveEvent& e) override
    {
        m_log.push_back(std::to_string(m_mask) + " move " + std::to_string(e.cursor));
        // Positions are kept out of the log so that its lines can be compared exactly, while the
        // floats are checked with a tolerance.
        moves.push_back(glm::vec2(e.x, e.y));
    }
    std::vector<glm::vec2> moves;

private:
    uint8_t m_mask;
    std::vector<std::string>& m_log;
};

class VirtualDisplayTest : public MenuMachineTest {
protected:
    void SetUp() override
    {
        MenuMachineTest::SetUp();
        // A failed ASSERT in the base only returns from the base's own SetUp, so without this
        // check the fixture would go on to use what was not set up.
        if (HasFatalFailure())
            return;
        // The pixel checks expect nearly full channels, 250 and more out of 255, which holds only
        // if the menu is not dimmed.
        ConfigManager::SetFloatVariable("menuBrightness", 1.0f);
        // The eye at the origin looking along -z, a quarter turn wide.
        m_camera.SetMatrices(glm::mat4(1.0f), glm::perspective(glm::radians(90.0f), 1.0f, 0.05f, 20.0f));
        m_target.Init(kTarget, kTarget, false, false, true, false);
    }
    void TearDown() override
    {
        // Dropped here because members live until the fixture's destructor, which runs after
        // TearDown, and a framebuffer must be released while its context still exists.
        m_target = SB::FBO();
        MenuMachineTest::TearDown();
    }

    glm::ivec2 SizeOf(int view)
    {
        glm::ivec2 size(0);
        m_display->GetFrameBuffer(view)->GetSize(size.x, size.y);
        return size;
    }
    // A view's framebuffer filled with one colour.
    void Fill(int view, const glm::vec4& colour)
    {
        m_display->Bind(view);
        SB::FrameOps::ClearColourTo(colour);
        m_display->UnBind();
    }
    // The display drawn into the cleared target; its picture.
    Raster DrawIntoTarget(bool full)
    {
        // The caller's target is put back before the picture is read, which works because the
        // reading goes through the texture and not through the bound framebuffer.
        const SB::FrameOps::SavedTarget saved = SB::FrameOps::SaveTarget();
        m_target.BindWithViewport();
        // Pixels that no view covers stay 0 in all channels, which the checks for something not
        // being drawn rely on.
        SB::FrameOps::ClearColourTransparent();
        m_display->Draw(&m_camera, full);
        SB::FrameOps::RestoreTarget(saved);
        return ReadTexture(m_target);
    }
    static Raster ReadTexture(SB::FBO& framebuffer)
    {
        glm::ivec2 size(0);
        framebuffer.GetSize(size.x, size.y);
        framebuffer.BindColorTexture(0);
        return SB::FrameOps::ReadBoundTexture(size, true);
    }
    // Four bytes a pixel, row 0 at the bottom: in a picture 64 wide, (32, 32) starts at byte (32 *
    // 64 + 32) * 4 = 8320. Nothing checks the range, and the pointer is good only as long as the
    // raster lives.
    static const uint8_t* Pixel(const Raster& raster, int x, int y)
    {
        return raster.GetData() + (static_cast<size_t>(y) * static_cast<size_t>(raster.GetSize().x) + x) * 4;
    }
    // A world ray from the eye through the display's view 0 at an angle
    // (radians, right of -z) and a height on the cylinder.
    static glm::vec3 Towards(float angle, float height)
    {
        // Angle 0 is straight ahead and positive angles turn towards +x. The height is that of the
        // point on the cylinder, not of the normalised direction.
        return glm::normalize(glm::vec3(VirtualDisplay::kRadius * std::sin(angle), height,
                                        -VirtualDisplay::kRadius * std::cos(angle)));
    }
    // The centre of the first tool panel with the display at the origin:
    // below the menu, tilted towards the eye.
    static glm::vec3 ToolPanelCentre()
    {
        // The rightmost factor acts first: the point one radius ahead is tilted about the eye,
        // which already lowers it, and then shifted further down. Swapping the factors would give
        // another point.
        const glm::mat4 local =
            glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.2f - (0.135f + VirtualDisplay::kHalfHeight), 0.0f)) *
            glm::rotate(glm::mat4(1.0f), 0.2f, glm::vec3(-1, 0, 0));
        return glm::vec3(local * glm::vec4(0.0f, 0.0f, -VirtualDisplay::kRadius, 1.0f));
    }
    static void ExpectNear(const glm::mat4& actual, const glm::mat4& expected)
    {
        for (int column = 0; column < 4; ++column)
            for (int row = 0; row < 4; ++row)
                EXPECT_NEAR(actual[column][row], expected[column][row], 1e-5f) << column << "," << row;
    }
    // The display placed where the camera is (the origin, looking along -z).
    void Place()
    {
        // ResetPosition is given no camera, so the pose is taken in the draw that follows. Without
        // that draw the reset would still be pending and the rays would meet the display at its
        // old place.
        m_display->SetMode(VirtualDisplay::kHeadSetMode);
        m_display->ResetPosition();
        DrawIntoTarget(true);
    }

    static constexpr int kTarget = 64;
    SB::Camera m_camera;
    SB::FBO m_target;
};

// --- Sizes and states ---------------------------------------------------------

TEST_F(VirtualDisplayTest, InitAsTheCoreCallsItGivesTheViewSizes)
{
    const glm::ivec2 expected[] = {{1503, 1024}, {1608, 345}, {1521, 1295}, {175, 50}, {400, 400}, {400, 400}};
    for (int view = 0; view < VirtualDisplay::kSurfaceCount; ++view)
        EXPECT_EQ(SizeOf(view), expected[view]) << "view " << view;
    EXPECT_EQ(m_display->GetMode(), VirtualDisplay::kDesktopMode);
    // The surface the menu machine lays out with: 72 / DPI points per pixel.
    const GUIViewport surface = m_display->GetSurface(1);
    EXPECT_EQ(surface.width, 1608);
    EXPECT_FLOAT_EQ(surface.aspect, 1608.0f / 345.0f);
    EXPECT_FLOAT_EQ(surface.pointsPerPixelX, 72.0f / static_cast<float>(Core::kDefaultDPI));
    // The x scale is height over width, about 0.681, so the view's right edge lies at x = 1503 /
    // 1024, about 1.468.
    EXPECT_FLOAT_EQ(m_display->GetProjectionMatrix(0)[0][0], 1024.0f / 1503.0f);
    m_display->ChangeWristMenuWidthHeight(0.5f);
    // Half of 175 is 87.5, which is cut to 87. The height is left as it was.
    EXPECT_EQ(SizeOf(3), glm::ivec2(87, 50));
}

TEST_F(VirtualDisplayTest, ModeChangesResizeOnceAndSwitchTheDPI)
{
    // The desktop's menu view takes the window's size.
    m_display->SetScreenSize({800, 600, 800, 600});
    m_display->GetSurface(0);
    EXPECT_EQ(SizeOf(0), glm::ivec2(800, 600));
    m_display->SetMode(VirtualDisplay::kHeadSetMode);
    EXPECT_EQ(SizeOf(0), glm::ivec2(1503, 1024));
    EXPECT_EQ(m_display->GetDPI(), glm::ivec2(72, 72));
    // The same mode again leaves the framebuffers alone.
    m_display->GetFrameBuffer(0)->Init(16, 16, false, true, true, false);
    // No mode gives 16 by 16, so a needless resize would show as 1503 by 1024 again.
    m_display->SetMode(VirtualDisplay::kHeadSetMode);
    EXPECT_EQ(SizeOf(0), glm::ivec2(16, 16));
    m_display->SetMode(VirtualDisplay::kDesktopMode);
    EXPECT_EQ(m_display->GetDPI(), glm::ivec2(Core::kDefaultDPI));
}

TEST_F(VirtualDisplayTest, TransitionsTakeHalfASecondAndHideTheMenuInTheHeadSet)
{
    m_display->SetMode(VirtualDisplay::kHeadSetMode);
    m_display->StartTransitionToDedicatedMode();
    // The state is checked before each step, so it must still be under way after 0.4 seconds. The
    // fifth step completes the half second.
    for (int frame = 0; frame < 5; ++frame) {
        EXPECT_EQ(m_display->GetTransitionState(), VirtualDisplay::kToDedicated) << frame;
        m_display->Update(0.1f);
    }
    EXPECT_EQ(m_display->GetTransitionState(), VirtualDisplay::kDedicated);
    EXPECT_EQ(m_display->GetTransitionProgress(), 1.0f);
    // The dedicated layout: the second panel in front, 1024 high.
    EXPECT_EQ(SizeOf(2).y, 1024);
    // The menu is hidden by the dedicated state and the head set mode together. Going back to the
    // desktop shows it although the state is unchanged.
    EXPECT_FALSE(m_display->IsViewVisible(0));
    m_display->SetMode(VirtualDisplay::kDesktopMode);
    EXPECT_TRUE(m_display->IsViewVisible(0));

    m_display->StartTransitionToNormalMode();
    // 0.3 seconds fall short of the half second, and the further 0.2 complete it.
    m_display->Update(0.3f);
    EXPECT_EQ(m_display->GetTransitionState(), VirtualDisplay::kToNormal);
    m_display->Update(0.2f);
    EXPECT_EQ(m_display->GetTransitionState(), VirtualDisplay::kNormal);
    EXPECT_EQ(m_display->GetTransitionProgress(), 0.0f);
    EXPECT_EQ(SizeOf(2), glm::ivec2(1521, 1295));
}

TEST_F(VirtualDisplayTest, ALockedDisplayStaysWhereItWasOnReset)
{
    Place();
    const glm::mat4 placed = m_display->GetDisplayPose();
    ExpectNear(placed, glm::mat4(1.0f));
    EXPECT_FALSE(m_display->IsResetPending());

    const glm::mat4 turned = glm::rotate(glm::mat4(1.0f), 0.7f, glm::vec3(0, 1, 0));
    // The camera takes a view matrix, the inverse of the eye's pose, so the display placed from it
    // should end up at the turned pose itself.
    m_camera.SetMatrices(glm::inverse(turned), *m_camera.GetProjectionMatrix());
    m_display->SetIsLocationLocked(true);
    EXPECT_FALSE(m_display->ResetPosition());
    // Drawing is what would carry out a pending reset, so the pose is compared only after a draw
    // with the turned camera.
    DrawIntoTarget(true);
    ExpectNear(m_display->GetDisplayPose(), placed);

    m_display->SetIsLocationLocked(false);
    EXPECT_TRUE(m_display->ResetPosition());
    DrawIntoTarget(true);
    ExpectNear(m_display->GetDisplayPose(), turned);
}

// --- Views and fade -----------------------------------------------------------

TEST_F(VirtualDisplayTest, ViewsHangOnTheControllersThatAreSet)
{
    m_display->SetMode(VirtualDisplay::kHeadSetMode);
    // Shown explicitly, so that a false in the table below comes from the missing controller and
    // not from the view's own flag.
    for (int view = 3; view < VirtualDisplay::kViewCount; ++view)
        m_display->SetViewVisible(view, true);
    // Only the second controller is set. Views 4 and 6 hang on it and stay visible, while 3, 5 and
    // 7 need the first one and drop out.
    m_display->SetControllers(nullptr, std::make_shared<VRController>());
    const bool expected[] = {true, true, true, false, true, false, true, false};
    for (int view = 0; view < VirtualDisplay::kViewCount; ++view)
        EXPECT_EQ(m_display->IsViewVisible(view), expected[view]) << "view " << view;
    // The table has eight views, 0 to 7, so 8 is the first index out of range and must be answered
    // with false.
    EXPECT_FALSE(m_display->IsViewVisible(8));
    EXPECT_TRUE(m_display->HasHandleMenu());
    m_display->SetViewVisible(4, false);
    EXPECT_FALSE(m_display->HasHandleMenu());
}

TEST_F(VirtualDisplayTest, TheMenuViewIsDrawnInFrontOfTheEyeAndFadesIn)
{
    m_display->SetMode(VirtualDisplay::kHeadSetMode);
    // Each view gets a colour channel of its own, so one pixel tells which of them was drawn
    // there.
    Fill(0, glm::vec4(1.0f, 0.0f, 0.0f, 1.0f));
    Fill(1, glm::vec4(0.0f, 1.0f, 0.0f, 1.0f));
    m_display->ResetPosition();
    // Whatever the name suggests, the picture starts at alpha 0 after this call and rises to full.
    m_display->TrigerFadeOut();
    Raster picture = DrawIntoTarget(true);
    EXPECT_LE(Pixel(picture, kTarget / 2, kTarget / 2)[0], 8) << "alpha 0 right after the fade starts";

    // The fade runs on real time and not on Update's steps, so the test has to sleep, with 10 ms
    // to spare.
    std::this_thread::sleep_for(std::chrono::milliseconds(510));
    picture = DrawIntoTarget(true);
    const uint8_t* centre = Pixel(picture, kTarget / 2, kTarget / 2);
    EXPECT_GE(centre[0], 250) << "full alpha 500 ms later";
    EXPECT_EQ(centre[1], 0);
    // The first tool panel lies below the menu.
    const glm::vec3 panel = ToolPanelCentre();
    // With a quarter turn of view the picture's edge is where |y| equals the depth, so y / depth
    // runs from -1 to 1 over the rows. With a radius of 1.175 and a half height of 0.4 the panel's
    // centre is at y = -0.568 and depth 1.152, which gives row 16 of 64.
    const int row = static_cast<int>((1.0f + panel.y / -panel.z) * 0.5f * kTarget);
    const uint8_t* below = Pixel(picture, kTarget / 2, row);
    EXPECT_EQ(below[0], 0);
    EXPECT_GE(below[1], 250);
    // Without full drawing neither the menu nor the panels show.
    picture = DrawIntoTarget(false);
    EXPECT_EQ(Pixel(picture, kTarget / 2, kTarget / 2)[0], 0);
}

TEST_F(VirtualDisplayTest, OnTheDesktopTheMenuViewCoversTheTarget)
{
    m_display->SetScreenSize({kTarget, kTarget, kTarget, kTarget});
    m_display->GetSurface(0);
    Fill(0, glm::vec4(0.0f, 0.0f, 1.0f, 1.0f));
    std::this_thread::sleep_for(std::chrono::milliseconds(510));
    const Raster picture = DrawIntoTarget(true);
    for (const glm::ivec2 corner : {glm::ivec2(0, 0), glm::ivec2(kTarget - 1, kTarget - 1)})
        EXPECT_GE(Pixel(picture, corner.x, corner.y)[2], 250) << corner.x;
}

// --- Pointer -------------------------------------------------------------------

TEST(VirtualDisplayRay, AgainstOneCurvedView)
{
    // The cylinder's radius, half the view's height and half its angle. Hit positions are
    // fractions of the last two, from -1 to 1.
    const float r = 1.175f, h = 0.4f, a = 0.5f;
    const glm::mat4 identity(1.0f);
    const glm::mat4 lifted = glm::translate(identity, glm::vec3(0.0f, 1.0f, 0.0f));
    // Distances count in lengths of the direction, so a ray of length 2 halves them. From z = 0.5
    // the crossing ahead is 1.675 away and the other lies behind the origin. In the lifted view,
    // 0.8 becomes -0.2 locally, and -0.2 / 0.4 = -0.5.
    const struct {
        const char* name;
        glm::vec3 origin, direction;
        glm::mat4 world;
        float distance;
        glm::vec2 position;
    } rows[] = {
        {"straight ahead", {0, 0, 0}, {0, 0, -1}, identity, r, {0, 0}},
        {"along the axis", {0, 0, 0}, {0, 1, 0}, identity, kMiss, {0, 0}},
        {"half the angle right", {0, 0, 0}, {std::sin(0.25f), 0, -std::cos(0.25f)}, identity, r, {0.5f, 0}},
        {"beyond the angle", {0, 0, 0}, {std::sin(0.6f), 0, -std::cos(0.6f)}, identity, kMiss, {0, 0}},
        {"behind", {0, 0, 0}, {0, 0, 1}, identity, kMiss, {0, 0}},
        {"above the edge", {0, 0.5f, 0}, {0, 0, -1}, identity, kMiss, {0, 0}},
        {"a quarter up, longer ray", {0, 0.1f, 0}, {0, 0, -2}, identity, r / 2, {0, 0.25f}},
        {"from off centre, the far crossing", {0, 0, 0.5f}, {0, 0, -1}, identity, r + 0.5f, {0, 0}},
        {"view lifted by its world matrix", {0, 0.8f, 0}, {0, 0, -1}, lifted, r, {0, -0.5f}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const MenuViewIntersection hit =
            VirtualDisplay::IntersectView(row.origin, row.direction, row.world, r, h, a);
        // The miss value is a marker and is compared exactly. The position must be zero on a miss
        // too.
        if (row.distance == kMiss) {
            EXPECT_EQ(hit.distance, kMiss);
        } else {
            EXPECT_NEAR(hit.distance, row.distance, 1e-5f);
        }
        EXPECT_NEAR(hit.normalizedPosition.x, row.position.x, 1e-5f);
        EXPECT_NEAR(hit.normalizedPosition.y, row.position.y, 1e-5f);
    }
}

TEST(VirtualDisplayMasks, PerView)
{
    // The masks share no bit, so an event reaches one view's receivers only. 28 is 4 + 8 + 16,
    // three bits for one view, and the last four views have none.
    const int masks[] = {1, 2, 28, 32, 0, 0, 0, 0};
    for (int view = 0; view < VirtualDisplay::kViewCount; ++view)
        EXPECT_EQ(VirtualDisplay::GetMask(view), masks[view]) << view;
    EXPECT_EQ(VirtualDisplay::GetMask(-1), 0);
}

TEST_F(VirtualDisplayTest, TheFullTestPicksTheNearestViewOrReportsTheWristView)
{
    Place();
    MenuViewIntersection hit = m_display->GetIntersection(glm::vec3(0.0f), glm::vec3(0, 0, -1), 0);
    EXPECT_EQ(hit.view, 0);
    EXPECT_EQ(hit.id, 0);
    EXPECT_NEAR(hit.distance, VirtualDisplay::kRadius, 1e-5f);
    EXPECT_NEAR(hit.normalizedPosition.x, 0.0f, 1e-5f);
    EXPECT_FALSE(m_display->IsCursorHidden(0, 0));
    EXPECT_TRUE(m_display->IsCursorHidden(1, 0)) << "missed views hide their cursor";

    // A ray that hits nothing still names view 3, so a caller has to look at the distance to tell
    // a miss from a hit.
    hit = m_display->GetIntersection(glm::vec3(0.0f), glm::vec3(0, 1, 0), 1);
    EXPECT_EQ(hit.view, 3);
    EXPECT_EQ(hit.distance, kMiss);
    EXPECT_EQ(hit.id, 1);

    // The first tool panel, below the menu.
    hit = m_display->GetIntersection(glm::vec3(0.0f), glm::normalize(ToolPanelCentre()), 1);
    EXPECT_EQ(hit.view, 1);
    EXPECT_GT(hit.distance, 0.0f);

    // Past half the transition view 0 is not tested: its cursor flag stays.
    m_display->StartTransitionToDedicatedMode();
    // 0.3 of 0.5 seconds is a progress of 0.6. The upward ray misses view 0 and would hide its
    // cursor if that view were tested, but the flag is still the one left by controller 0's first
    // ray.
    m_display->Update(0.3f);
    hit = m_display->GetIntersection(glm::vec3(0.0f), glm::vec3(0, 1, 0), 0);
    EXPECT_FALSE(m_display->IsCursorHidden(0, 0));
}

TEST_F(VirtualDisplayTest, HeldButtonsAreReleasedOnTheirViewBeforeTheRayMovesOn)
{
    Place();
    std::vector<std::string> log;
    CursorRecorder menu(*m_core->GetEventManager(), 1, log);
    CursorRecorder panel(*m_core->GetEventManager(), 2, log);

    const MenuViewIntersection onMenu = m_display->GetIntersection(glm::vec3(0.0f), Towards(0.25f, 0.1f), 0);
    ASSERT_EQ(onMenu.view, 0);
    m_display->CursorMove(onMenu);
    m_display->CursorDown(onMenu);
    const MenuViewIntersection onPanel = m_display->GetIntersection(glm::vec3(0.0f), glm::normalize(ToolPanelCentre()), 0);
    ASSERT_EQ(onPanel.view, 1);
    m_display->CursorMove(onPanel);
    // No CursorUp is called here. The move onto the panel itself sends the release, under the old
    // view's mask and before the new view's move.
    EXPECT_EQ(log, (std::vector<std::string>{"1 move 0", "1 down 0", "1 up 0", "2 move 0"}));
    // Height-normalised GUI coordinates: x runs to the view's aspect.
    ASSERT_EQ(menu.moves.size(), 1u);
    // The ray at angle 0.25 of 0.5 is halfway out. The view's aspect is its half arc 1.175 * 0.5
    // over its half height 0.4, about 1.469, so x is about 0.734.
    EXPECT_NEAR(menu.moves[0].x, 0.5f * 1.175f * 0.5f / 0.4f, 1e-4f);
    EXPECT_NEAR(menu.moves[0].y, 0.25f, 1e-4f);
    EXPECT_EQ(m_display->GetPrevIntersection(0), 1);

    // A miss moves nothing and releases what is held.
    log.clear();
    m_display->CursorDown(onPanel);
    const MenuViewIntersection nothing = m_display->GetIntersection(glm::vec3(0.0f), glm::vec3(0, 1, 0), 0);
    m_display->CursorMove(nothing);
    EXPECT_EQ(log, (std::vector<std::string>{"2 down 0", "2 up 0"}));

    // ReleaseCursor lets go of everything and forgets the view.
    log.clear();
    m_display->CursorDown(onMenu);
    m_display->ReleaseCursor(0);
    EXPECT_EQ(log, (std::vector<std::string>{"1 down 0", "1 up 0"}));
    EXPECT_EQ(m_display->GetPrevIntersection(0), -1);
    m_display->HideCursor(0);
    EXPECT_TRUE(m_display->IsCursorHidden(0, 0));
}

TEST_F(VirtualDisplayTest, AnUnknownControllerAssertsAndLeavesNoState)
{
    Place();
    auto first = std::make_shared<VRController>();
    auto second = std::make_shared<VRController>();
    m_display->SetControllers(first, second);
    std::vector<std::string> log;
    // 255 has all mask bits set, so an empty log later means that no cursor event was sent under
    // any of them.
    CursorRecorder menu(*m_core->GetEventManager(), 255, log);

    // A known controller's ray: its position and -z axis in world space.
    MenuViewIntersection hit = m_display->GetIntersection(second, true);
    // The id is the controller's place in the SetControllers call, counted from 0.
    EXPECT_EQ(hit.id, 1);

    ThreadSafeAssertCapture asserts;
    hit = m_display->GetIntersection(std::make_shared<VRController>(), true);
    EXPECT_TRUE(asserts.Saw("[VirtualDisplay] Uknown controller")) << asserts.All();
    // The id -1 is passed on to the cursor calls below, which must ignore it and not use it as an
    // index.
    EXPECT_EQ(hit.id, -1);
    m_display->CursorMove(hit);
    m_display->CursorDown(hit);
    m_display->CursorUp(hit);
    m_display->ReleaseCursor(-1);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(m_display->IsCursorHidden(0, 0)) << "controller 0 never pointed";
}

TEST_F(VirtualDisplayTest, TheCursorIsDrawnAtTheHitInTheHeadSetOnly)
{
    Place();
    // One hit serves both modes, so only the mode can make the difference in what is drawn.
    m_display->GetIntersection(glm::vec3(0.0f), glm::vec3(0, 0, -1), 0);
    for (const int mode : {VirtualDisplay::kDesktopMode, VirtualDisplay::kHeadSetMode}) {
        m_display->SetMode(mode);
        m_display->Bind(0);
        m_display->DrawCursor(0);
        m_display->UnBind();
        const Raster view = ReadTexture(*m_display->GetFrameBuffer(0));
        // The sprite's corner sits on the hit at the view's centre.
        const uint8_t* atHit = Pixel(view, 1503 / 2 + 7, 1024 / 2 + 7);
        // The centre is (751, 512), so this pixel is (758, 519). Alpha is tested because it stays
        // 0 wherever the sprite was not drawn, whatever the sprite's colour.
        if (mode == VirtualDisplay::kDesktopMode)
            EXPECT_EQ(atHit[3], 0);
        else
            EXPECT_GT(atHit[3], 0);
        EXPECT_EQ(Pixel(view, 1503 / 2 - 3, 1024 / 2 - 3)[3], 0) << "nothing on the other side of the corner";
    }
}

} // namespace
} // namespace LumivoxTest
