// The decorator tool's scene and hand menu: the colour table and the
// eraser in the colour radio, the thickness wheel on the touchpad (armed
// after 0.3 s, clamped at its ends, cancelling a swipe, turning the pad
// node), and the previews and cursors drawn into the project's front
// renderer and the user-geometry stream.
#include "DecoratorToolTestSupport.h"

#include "foundation/ConfigManager.h"
#include "foundation/VRWorldTransform.h"
#include "gui/GUIElement.h"
#include "gui/RadioButton.h"
#include "render/GeometryRenderer.h"
#include "render/RenderQueue.h"
#include "render/SceneNode.h"
#include "render/UserGeometrySync.h"

#include <glm/gtc/matrix_transform.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace LumivoxTest {
namespace {

using Mode = DecoratorToolLogic::Mode;
// Turns degrees into radians for std::cos and std::sin; 90 degrees becomes about 1.571.
constexpr float kDecoratorDegree = 3.14159265f / 180.0f;

// Counts the places where the tag occurs. The search resumes two characters after a hit, which
// fits the two-character tags used here ("c:", "l:", "s:"); a one-character tag could be
// undercounted, since the character after a hit is skipped.
size_t CountTags(const std::string& recorded, const char* tag)
{
    size_t n = 0;
    for (size_t at = recorded.find(tag); at != std::string::npos; at = recorded.find(tag, at + 2))
        ++n;
    return n;
}

// The thumb helpers share one pattern: set the controller's pad state, queue an event if one is
// needed, then run a frame so the application takes it in. m_thumb carries the angle from Touch
// into Circle, so a Circle continues from wherever the last call left the thumb.
class DecoratorSceneTest : public DecoratorToolTest {
protected:
    void TearDown() override
    {
        // ConfigManager's value outlives a single test, so a test that changes it would otherwise
        // affect those that run after it.
        ConfigManager::SetBoolVariable("swipeToRotate", m_swipeToRotate);
        DecoratorToolTest::TearDown();
    }

    // The thumb on the pad's rim at `degrees`, touching it.
    void Touch(float degrees)
    {
        // The position is set before the touch is queued, so the frame that handles the touch
        // already sees the thumb on the rim and not at its old place.
        m_thumb = degrees;
        Thumb();
        m_vr->Queue(ScriptedVR::Touch, true, kTouchpad);
        Frames(1);
    }
    // Circles the thumb by `degrees` (counter-clockwise positive) in 30
    // degree steps, one frame each.
    void Circle(float degrees)
    {
        // Rounds to whole 30 degree steps: 300 gives 10 frames, while 100 would give 3 and turn
        // only 90. The sign is dropped here and picks the direction in the loop.
        const int steps = static_cast<int>(std::lround(std::fabs(degrees) / 30.0f));
        for (int i = 0; i < steps; ++i) {
            // The angle is left unwrapped, which sine and cosine tolerate. Steps far below half a
            // turn keep the direction of turning unambiguous from one frame to the next.
            m_thumb += degrees > 0.0f ? 30.0f : -30.0f;
            Thumb();
            Frames(1);
        }
    }
    void Lift()
    {
        // Clears the touched flag together with the position, so the polled state agrees with the
        // queued untouch in the same frame.
        m_vr->Right()->SetThumb(0.0f, 0.0f, 0);
        m_vr->Queue(ScriptedVR::Untouch, true, kTouchpad);
        Frames(1);
    }
    void Thumb()
    {
        // Zero degrees is the right of the pad at (0.9, 0), 90 the top at (0, 0.9) and 180 the
        // left.
        m_vr->Right()->SetThumb(0.9f * std::cos(m_thumb * kDecoratorDegree), 0.9f * std::sin(m_thumb * kDecoratorDegree),
                                VRController::kTouched);
    }
    // A straight stroke across the pad, left to right, in the frame after
    // `restFrames` of rest; whether the world then turned. The whole touch
    // lasts (restFrames + 2) frames, within a swipe's 0.35 s for up to 15.
    bool StrokeTurnsTheWorld(int restFrames)
    {
        SB::VRWorldTransform& world = *m_app.GetCore()->GetVRWorldTransform();
        const float before = world.GetRotation();
        // Starts at the left rim, (-0.9, 0); the stroke below then jumps to (0.9, 0) in a single
        // frame.
        Touch(180.0f);
        Frames(restFrames);
        m_vr->Right()->SetThumb(0.9f, 0.0f, VRController::kTouched);
        Frames(1);
        Lift();
        // A turn may still be running or may already have changed the angle, so either one counts.
        const bool turned = world.IsRotationAnimating() || world.GetRotation() != before;
        // One large time step lets a started turn run out, so that it is not mistaken for a new
        // one when the next stroke is measured.
        world.Update(10.0f);
        return turned;
    }
    // The scene's drawing of one frame, from empty renderers.
    void DrawOnce()
    {
        // Both outputs are emptied first because the frames run before may have drawn into them;
        // what the tests count then comes from this one update.
        m_project->GetGrFront()->Clear(false);
        m_app.GetCore()->GetUserGeometrySync()->ClearGeometryString();
        Scene()->Update(kFrame);
    }
    GeometryRenderer& Front() { return *m_project->GetGrFront(); }
    const std::string& Recorded() { return m_app.GetCore()->GetUserGeometrySync()->GetGeometryString(); }

    float m_thumb = 0.0f;
    // Read when the fixture is constructed, which googletest does anew for each test and before
    // its body runs, so this holds the value from before any change the test makes.
    const bool m_swipeToRotate = ConfigManager::GetBoolVariable("swipeToRotate");
};

TEST_F(DecoratorSceneTest, ColourTable)
{
    // The order of the rows matters. Index 0 comes right before 7 and 9 so that the colour they
    // must keep is known: 7 leaves both red and index 0 in place, while 9 replaces the index but
    // still draws in red.
    const struct {
        int index;
        glm::ivec3 rgb;
        int storedIndex;
    } rows[] = {
        {1, {255, 127, 0}, 1},   {2, {255, 240, 15}, 2}, {3, {0, 240, 15}, 3},    {4, {0, 255, 255}, 4},
        {5, {0, 0, 255}, 5},     {6, {139, 0, 139}, 6},  {0, {240, 0, 15}, 0},
        {7, {240, 0, 15}, 0},    // the eraser keeps colour and index
        {9, {240, 0, 15}, 9},    // stored, colours kept
    };
    DecoratorToolScene& scene = *Scene();
    EXPECT_EQ(scene.GetColorIndex(), 0);
    EXPECT_EQ(scene.GetColor(), glm::ivec4(240, 0, 15, 255)) << "a fresh tool draws in red";
    for (const auto& row : rows) {
        scene.SetColorIndex(row.index);
        EXPECT_EQ(scene.GetColorIndex(), row.storedIndex) << row.index;
        EXPECT_EQ(scene.GetColor(), glm::ivec4(row.rgb, 255)) << row.index;
        EXPECT_EQ(scene.GetAlternativeColor(), glm::ivec4(row.rgb, 100)) << row.index;
    }
}

TEST_F(DecoratorSceneTest, EraserInTheColourRadioSwitchesTheLogicAndKeepsTheColour)
{
    // The menu is held to the end of the test because the radio pointers found in it are read
    // after each action.
    const std::unique_ptr<GUIElement> menu = Menu()->CreateMenu();
    auto* colours = ToolMenuHandler::Find<RadioButton>(menu.get(), DecoratorToolMenuHandler::kColorRadio);
    auto* shapes = ToolMenuHandler::Find<RadioButton>(menu.get(), DecoratorToolMenuHandler::kModeRadio);
    ASSERT_TRUE(colours && shapes);
    // Seven colours, 0 to 6, and the eraser as item 7.
    EXPECT_EQ(colours->GetItemCount(), 8);
    EXPECT_EQ(shapes->GetItemCount(), 2);
    EXPECT_EQ(colours->GetSelectedIndex(), 0);
    EXPECT_EQ(shapes->GetSelectedIndex(), 0);

    MenuAction("select_decorator_color", "2");
    EXPECT_EQ(Scene()->GetColor(), glm::ivec4(255, 240, 15, 255));
    EXPECT_EQ(Logic()->GetMode(), Mode::kArrowIdle);
    MenuAction("select_decorator_color", "7");
    EXPECT_EQ(Logic()->GetMode(), Mode::kEraseArrow);
    EXPECT_EQ(colours->GetSelectedIndex(), 7);
    EXPECT_EQ(Scene()->GetColorIndex(), 2) << "the last colour is kept";
    EXPECT_EQ(Scene()->GetColor(), glm::ivec4(255, 240, 15, 255));
    EXPECT_TRUE(Scene()->IsEraseCursor());
    // Picking a colour while erasing does two things at once: it leaves the eraser and sets the
    // new colour.
    MenuAction("select_decorator_color", "3");
    EXPECT_EQ(Logic()->GetMode(), Mode::kArrowIdle);
    EXPECT_EQ(Scene()->GetColor(), glm::ivec4(0, 240, 15, 255));
    EXPECT_FALSE(Scene()->IsEraseCursor());
    // A colour to a colour leaves the state alone.
    MenuAction("select_decorator_color", "5");
    EXPECT_EQ(Logic()->GetMode(), Mode::kArrowIdle);

    // The clear buttons.
    Decorations().PushArrow(glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), glm::vec4(1.0f), 0.01f, glm::ivec4(255));
    // One arrow and one box are present together, so each clear action is also shown to spare the
    // other kind.
    Decorations().PushBox(glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), glm::vec4(1.0f), 0.01f, glm::ivec4(255));
    MenuAction("arrows_clear", "");
    EXPECT_TRUE(Decorations().GetArrowContainer().empty());
    EXPECT_EQ(Decorations().GetBoxContainer().size(), 1u);
    MenuAction("boxes_clear", "");
    EXPECT_TRUE(Decorations().GetBoxContainer().empty());
}

TEST_F(DecoratorSceneTest, ColourRadioShowsTheEraserWheneverTheLogicErases)
{
    const std::unique_ptr<GUIElement> menu = Menu()->CreateMenu();
    auto* colours = ToolMenuHandler::Find<RadioButton>(menu.get(), DecoratorToolMenuHandler::kColorRadio);
    auto* shapes = ToolMenuHandler::Find<RadioButton>(menu.get(), DecoratorToolMenuHandler::kModeRadio);
    ASSERT_TRUE(colours && shapes);
    MenuAction("select_decorator_color", "4");

    RadialDown();
    ASSERT_EQ(Logic()->GetMode(), Mode::kEraseArrow);
    EXPECT_EQ(colours->GetSelectedIndex(), 7) << "erasing by the radial menu";
    EXPECT_EQ(Menu()->GetColorIndex(), 7);
    // Changing the shape while erasing keeps the eraser on and only changes what it erases, from
    // arrows to boxes.
    MenuAction("select_decorator_mode", "1");
    Frames(1);
    ASSERT_EQ(Logic()->GetMode(), Mode::kEraseBox);
    EXPECT_EQ(colours->GetSelectedIndex(), 7) << "erasing boxes";
    EXPECT_EQ(shapes->GetSelectedIndex(), 1);
    // The second press of the same radial button ends erasing. The shape stays the box chosen
    // meanwhile, and the radio returns to colour 4, picked before the eraser came on.
    RadialDown();
    ASSERT_EQ(Logic()->GetMode(), Mode::kBoxIdle);
    EXPECT_EQ(colours->GetSelectedIndex(), 4) << "back to the colour";
    EXPECT_EQ(shapes->GetSelectedIndex(), 1);
    RadialLeft();
    EXPECT_EQ(shapes->GetSelectedIndex(), 0);

    // Erasing entered while no menu followed: a menu built then shows it.
    Logic()->SwitchEraser();
    ASSERT_TRUE(Logic()->IsErasing());
    const std::unique_ptr<GUIElement> later = Menu()->CreateMenu();
    auto* laterColours = ToolMenuHandler::Find<RadioButton>(later.get(), DecoratorToolMenuHandler::kColorRadio);
    ASSERT_NE(laterColours, nullptr);
    EXPECT_EQ(laterColours->GetSelectedIndex(), 7);
    // Leaves the eraser, so that the click below starts an arrow.
    MenuAction("select_decorator_color", "1");
    EXPECT_FALSE(Logic()->IsErasing());

    // The wrist menu's project selection resets the tool.
    Click();
    ASSERT_EQ(Logic()->GetMode(), Mode::kArrowStarted);
    MenuAction("wrist_selection_action", "0");
    EXPECT_EQ(Logic()->GetMode(), Mode::kArrowIdle);
    EXPECT_FALSE(Scene()->IsArrowPreview());
}

TEST_F(DecoratorSceneTest, ThicknessWheelArmsAfterAThirdOfASecondAndHoldsAtItsEnds)
{
    EXPECT_EQ(Scene()->GetThicknessItem(), DecoratorToolScene::kStartThicknessItem);
    // The radius is (item + 1) * 0.0004, so 0.0104 belongs to item 25.
    EXPECT_NEAR(Scene()->GetRadius(), 0.0104f, 1e-7f);

    // 0.2 s of circling: a swipe or a radial touch, not the wheel.
    Touch(0.0f);
    Circle(300.0f);
    EXPECT_FALSE(Scene()->IsWheelEngaged());
    Lift();
    Frames(30);
    EXPECT_EQ(Scene()->GetThicknessItem(), DecoratorToolScene::kStartThicknessItem);

    // Resting 0.3 s arms the wheel; then it follows the thumb.
    Touch(0.0f);
    // At 0.02 s a frame, 14 frames after the touch make 0.28 s, just short of arming; the two that
    // follow make 0.32 s.
    Frames(14);
    EXPECT_FALSE(Scene()->IsWheelEngaged());
    Frames(2);
    EXPECT_TRUE(Scene()->IsWheelEngaged());
    Circle(60.0f);
    const int turned = Scene()->GetThicknessItem();
    EXPECT_GT(turned, DecoratorToolScene::kStartThicknessItem) << "counter-clockwise thickens";
    EXPECT_NEAR(Scene()->GetRadius(), (turned + 1) * 0.0004f, 1e-7f);
    // Three full turns, 36 steps, are more than enough to reach the last item, so the further 120
    // degrees push against the end.
    Circle(1080.0f);
    EXPECT_EQ(Scene()->GetThicknessItem(), DecoratorToolScene::kThicknessItems - 1);
    Circle(120.0f);
    EXPECT_EQ(Scene()->GetThicknessItem(), DecoratorToolScene::kThicknessItems - 1) << "no wrapping past the end";
    Circle(-1440.0f);
    EXPECT_EQ(Scene()->GetThicknessItem(), 0);
    Circle(-120.0f);
    EXPECT_EQ(Scene()->GetThicknessItem(), 0) << "no wrapping below the start";
    Lift();
    Frames(30);
    EXPECT_EQ(Scene()->GetThicknessItem(), 0);
    // The lowest item still has one step of thickness, so the radius does not reach zero.
    EXPECT_NEAR(Scene()->GetRadius(), 0.0004f, 1e-7f);
}

TEST_F(DecoratorSceneTest, ArmingTheWheelCancelsThePendingSwipe)
{
    // Set explicitly so the result does not depend on the stored setting; TearDown puts the old
    // value back.
    ConfigManager::SetBoolVariable("swipeToRotate", true);
    // This stroke has to turn the world first; without it, the check below would also pass if
    // swipes did not work at all.
    ASSERT_TRUE(StrokeTurnsTheWorld(4)) << "a quick stroke is a swipe";
    // The wheel arms in the stroke's frame, 0.32 s after the touch.
    EXPECT_FALSE(StrokeTurnsTheWorld(15)) << "the armed wheel took the touch";
}

TEST_F(DecoratorSceneTest, ThePadNodeTurnsWithTheThicknessWheel)
{
    m_app.OffScreenRender(glm::ivec2(32, 32), false, 60.0f);
    std::shared_ptr<SB::SceneNode> model = Scene()->GetControllerModel();
    ASSERT_TRUE(model);
    SB::SceneNode* pad = model->FindNode("touchpad");
    ASSERT_NE(pad, nullptr);
    Touch(0.0f);
    Frames(16);
    // Read only after 16 frames of rest have armed the wheel, so the difference taken later comes
    // from the circling alone.
    const float before = Scene()->GetWheel().angle[DecoratorToolScene::kThicknessWheel];
    m_app.OffScreenRender(glm::ivec2(32, 32), false, 60.0f);
    const glm::mat4 first = pad->m_localMatrix.front();
    Circle(60.0f);
    const float after = Scene()->GetWheel().angle[DecoratorToolScene::kThicknessWheel];
    // 60 degrees are about 1.05 radians. Requiring a clear turn keeps the matrix comparison from
    // passing with a pad that never moved.
    ASSERT_GT(after - before, 0.5f);
    m_app.OffScreenRender(glm::ivec2(32, 32), false, 60.0f);
    // Flipped to the odd face, the pad turns against the wheel's angle.
    const glm::mat4 change = glm::inverse(first) * pad->m_localMatrix.front();
    const glm::mat4 expected = glm::rotate(glm::mat4(1.0f), before - after, glm::vec3(0.0f, 0.0f, 1.0f));
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(change[c][r], expected[c][r], 1e-4f) << c << "," << r;
}

TEST_F(DecoratorSceneTest, PreviewsAndCursorsGoToTheFrontRendererAndTheUserGeometry)
{
    enum Shown { kArrow, kBox, kIdle, kEraser };
    // The line counts are minimums for the arrow and the box, whose dashes may add more, and exact
    // for the two cursors.
    const struct {
        Shown shown;
        size_t cylinderTags, lineTags, sphereTags;
        int alpha;
    } rows[] = {
        {kArrow, 1, 1, 0, 100},
        {kBox, 0, 12, 0, 100},
        {kIdle, 0, 0, 1, 100},
        {kEraser, 0, 3, 0, 100},
    };
    // Taken before the tip moves, so the arrow and box previews span the 0.01 between this point
    // and the new tip and are not empty.
    const glm::vec4 start(ToProject(kTip), 1.0f);
    MoveTipTo(kTip + glm::vec3(0.01f, 0.0f, 0.0f));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shown);
        DecoratorToolScene& scene = *Scene();
        // The scene is reused from row to row, so the previous preview and both cursors are reset
        // to leave just one thing to draw.
        scene.ClearPreview();
        scene.SetIdleCursor(row.shown == kIdle);
        scene.SetEraseCursor(row.shown == kEraser);
        if (row.shown == kArrow)
            scene.StartArrowPreview(start);
        if (row.shown == kBox)
            scene.StartBoxPreview(start);
        DrawOnce();
        EXPECT_EQ(CountTags(Recorded(), "c:"), row.cylinderTags);
        EXPECT_EQ(CountTags(Recorded(), "s:"), row.sphereTags);
        if (row.shown == kBox)
            EXPECT_GE(CountTags(Recorded(), "l:"), row.lineTags) << "twelve edges, dashed";
        else if (row.shown == kArrow)
            EXPECT_GE(CountTags(Recorded(), "l:"), row.lineTags) << "the dashed shaft";
        else
            EXPECT_EQ(CountTags(Recorded(), "l:"), row.lineTags);
        EXPECT_EQ(Front().GetCylinderIndices().empty(), row.cylinderTags == 0);
        EXPECT_EQ(Front().GetSphereIndices().size(), row.sphereTags);
        ASSERT_FALSE(Front().GetVertices().empty());
        EXPECT_EQ(Front().GetVertices().back().a, row.alpha);
        if (row.shown == kEraser) {
            const GlowVertex& v = Front().GetVertices().back();
            EXPECT_EQ(glm::ivec3(v.r, v.g, v.b), glm::ivec3(255, 0, 0));
            // Two vertices for each segment, 3 * 2 = 6.
            EXPECT_EQ(Front().GetVertices().size(), 6u) << "three segments through the tip";
        }
    }
}

TEST_F(DecoratorSceneTest, ThePreviewsThicknessFollowsTheProjectsScale)
{
    Click();
    ASSERT_TRUE(Scene()->IsArrowPreview());
    // Moves away from the clicked start so the arrow has a length and its head a direction.
    MoveTipTo(kTip + glm::vec3(0.1f, 0.0f, 0.0f));
    ITransformation& placement = *m_project->GetTransformation();
    const float s = placement.GetScale();
    // The head's strip: start, head base (wide), head base, tip.
    const auto strip = [&] {
        // Redraws, then hands back copies of the last four vertices, because the next call clears
        // the renderer they came from.
        DrawOnce();
        const std::vector<GlowVertex>& v = Front().GetVertices();
        EXPECT_GE(v.size(), 4u);
        return std::vector<GlowVertex>(v.end() - 4, v.end());
    };
    const std::vector<GlowVertex> before = strip();
    // Started at this scale: the world thickness as it is.
    const float u = Scene()->GetRadius();
    EXPECT_NEAR(before[0].size, 0.001f * s, 1e-7f);
    // The head's base is 1.75 times the shaft: with the starting radius of 0.0104 that is 0.0182.
    EXPECT_NEAR(before[1].size, 1.75f * u, 1e-6f);
    EXPECT_NEAR(before[2].size, u, 1e-6f);
    EXPECT_NEAR(before[3].size, u, 1e-6f);
    const glm::vec3 a(before[0].x, before[0].y, before[0].z);
    const glm::vec3 end(before[3].x, before[3].y, before[3].z);
    const glm::vec3 head(before[1].x, before[1].y, before[1].z);
    EXPECT_NEAR(glm::distance(head, a + 0.33f * (end - a)), 0.0f, 1e-5f) << "the head points at the start";

    // The scale changes while the preview is under way. The thickness was fixed relative to the
    // scale at the click, so doubling the scale doubles the drawn sizes, 0.0104 to 0.0208 for the
    // shaft, though the wheel was not touched.
    placement.SetScale(2.0f * s);
    const std::vector<GlowVertex> after = strip();
    EXPECT_NEAR(after[2].size, 2.0f * before[2].size, 1e-6f);
    EXPECT_NEAR(after[1].size, 2.0f * before[1].size, 1e-6f);
}

} // namespace
} // namespace LumivoxTest
