// The point tracer as a user works it with the scripted controller: placing,
// replacing and erasing trace points, the previews, the radial menu, the
// hand menu's colour choice and when the tool is disabled.
#include "PointTracerTestSupport.h"

#include "gui/GUIElement.h"
#include "gui/RadioButton.h"
#include "render/GeometryRenderer.h"
#include "render/UserGeometrySync.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace LumivoxTest {
namespace {

using Radial = RadialMenuComponent;

// Compares each axis within 1e-4, which leaves room for rounding in the conversion to project
// space, and reports every axis that is off.
void ExpectNear(const glm::vec3& actual, const glm::vec3& expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-4f);
    EXPECT_NEAR(actual.y, expected.y, 1e-4f);
    EXPECT_NEAR(actual.z, expected.z, 1e-4f);
}

// Line strips in a recorded geometry string.
size_t Strips(const std::string& recorded)
{
    size_t n = 0;
    // The search resumes two characters on, past the tag just found, so each "l:" counts once.
    // Points, tagged "p:", aren't counted, and an empty string gives 0.
    for (size_t at = recorded.find("l:"); at != std::string::npos; at = recorded.find("l:", at + 2))
        ++n;
    return n;
}

class PointTracerLogicTest : public PointTracerTest {
protected:
    // Loads a frame and clears the project's busy mark before the next application frame runs. The
    // final assertion leaves only this helper, so a caller still continues after a failure.
    void GoToFrame(int frame)
    {
        m_frames->LoadFrame(frame, true);
        m_frames->SetBusy(false);
        Frames(1);
        ASSERT_EQ(m_frames->GetCurrentFrameId(), frame);
    }
    // The points of one trace in project space, keyed by frame number. The trace number is the
    // same as the colour index that draws it.
    const std::map<uint32_t, glm::vec3>& Marks(int id) { return Traces().GetTraces()[static_cast<size_t>(id)].pointMap; }
};

TEST_F(PointTracerLogicTest, TriggerReleasePlacesAtTheCurrentFrameAndReplacesItsPoint)
{
    // Press and release are queued in separate frames to show which one places the point. It is
    // the release, and the press and release together give exactly one pulse of 1.0.
    m_vr->Queue(ScriptedVR::Press, true, kTrigger);
    Frames(1);
    EXPECT_TRUE(Marks(0).empty()) << "the press only takes the trigger";
    m_vr->Queue(ScriptedVR::Unpress, true, kTrigger);
    Frames(1);
    ASSERT_EQ(Marks(0).size(), 1u);
    ExpectNear(Marks(0).at(0), ToProject(kTip));
    EXPECT_EQ(std::count(m_vr->Right()->pulses.begin(), m_vr->Right()->pulses.end(), std::make_pair(1.0f, 0)), 1);

    GoToFrame(3);
    // Choosing colour 2 directs the clicks to trace 2. The second click, 5 cm further along x,
    // lands on the same frame 3 and so overwrites the entry instead of adding one, while trace 0
    // keeps its point.
    Scene()->SetColorIndex(2);
    Click();
    const glm::vec3 moved = kTip + glm::vec3(0.05f, 0.0f, 0.0f);
    MoveTipTo(moved);
    Click();
    ASSERT_EQ(Marks(2).size(), 1u) << "one point per frame and trace";
    ExpectNear(Marks(2).at(3), ToProject(moved));
    EXPECT_EQ(Marks(0).size(), 1u);
}

TEST_F(PointTracerLogicTest, EraserRemovesTheNearestPointWithinOneCentimetreOnAnyFrame)
{
    // Just inside and just outside the centimetre.
    Traces().InsertPoint(1, 4, ToProject(kTip + glm::vec3(0.0095f, 0.0f, 0.0f)));
    // The offsets are added in world space before the conversion, so the limit is tested as a real
    // distance whatever the project's scale. The points are on frames 4 and 2 while frame 0 is
    // current.
    Traces().InsertPoint(3, 2, ToProject(kTip + glm::vec3(0.0105f, 0.0f, 0.0f)));
    Scene()->SetColorIndex(PointTracerToolScene::kEraserColour);
    Click();
    EXPECT_TRUE(Marks(1).empty()) << "a point of another frame, 9.5 mm away";
    // The nearer point is already gone, so this click finds only the one at 10.5 mm and must leave
    // it alone.
    Click();
    EXPECT_EQ(Marks(3).size(), 1u) << "10.5 mm away is too far";
    EXPECT_EQ(std::count(m_vr->Right()->pulses.begin(), m_vr->Right()->pulses.end(), std::make_pair(1.0f, 0)), 0)
        << "erasing gives no placing pulse";
}

TEST_F(PointTracerLogicTest, DashedLinksToTheNeighboursShowOnlyWhileTheTriggerIsPulled)
{
    // Frames 1 and 3 have points and frame 2 has none, so the current frame has a neighbour on
    // either side to link to.
    Traces().InsertPoint(0, 1, glm::vec3(0.0f));
    Traces().InsertPoint(0, 3, glm::vec3(1.0f));
    GoToFrame(2);
    GeometryRenderer& renderer = *m_app.GetCore()->GetGeometryRenderer();
    UserGeometrySync& sync = *m_app.GetCore()->GetUserGeometrySync();
    const struct {
        float trigger;
        bool links;
    } rows[] = {{0.0f, false}, {0.01f, false}, {0.02f, true}, {1.0f, true}};
    // The rows place the threshold above 0.01 and no higher than 0.02. The axis is set directly
    // with no button event, so no point is placed on frame 2 along the way.
    for (const auto& row : rows) {
        m_vr->Right()->axes[1].x = row.trigger;
        // Vertices and the recorded string are both emptied, and the logic is updated directly, so
        // the string holds only what this one update drew.
        renderer.Clear(false);
        sync.ClearGeometryString();
        Logic()->Update(kFrame);
        const std::string& recorded = sync.GetGeometryString();
        // Two links need at least one strip each, and dashes may make more, so the check is a
        // lower bound and not an exact count.
        EXPECT_EQ(Strips(recorded) >= 2, row.links) << row.trigger;
        ASSERT_GE(recorded.size(), 2u);
        EXPECT_EQ(recorded.substr(recorded.size() - 2), "p:") << "the tip's point comes last";
    }
}

TEST_F(PointTracerLogicTest, EraserPreviewMarksOnlyAPointItWouldErase)
{
    GeometryRenderer& renderer = *m_app.GetCore()->GetGeometryRenderer();
    UserGeometrySync& sync = *m_app.GetCore()->GetUserGeometrySync();
    Scene()->SetColorIndex(PointTracerToolScene::kEraserColour);
    // The offsets stand on both sides of the eraser's one centimetre, with 9.5 mm marked and 10.5
    // mm not, so the preview agrees with what a click would remove.
    const struct {
        float offset;
        size_t strips;
    } rows[] = {{0.005f, 3u}, {0.0095f, 3u}, {0.0105f, 0u}, {0.03f, 0u}};
    for (const auto& row : rows) {
        // Without this the point 5 mm away from the first row would still be in reach and would be
        // marked in the later rows too.
        Traces().ClearAllTrace();
        Traces().InsertPoint(5, 1, ToProject(kTip + glm::vec3(row.offset, 0.0f, 0.0f)));
        renderer.Clear(false);
        sync.ClearGeometryString();
        Logic()->Update(kFrame);
        const std::string& recorded = sync.GetGeometryString();
        EXPECT_EQ(Strips(recorded), row.strips) << "a cross of three segments, offset " << row.offset;
        // Must hold before front() is called, which is undefined on an empty list. The first
        // vertex is the tip's point, drawn even when nothing is in reach.
        ASSERT_FALSE(renderer.GetVertices().empty());
        const GlowVertex& tip = renderer.GetVertices().front();
        EXPECT_EQ(glm::ivec3(tip.r, tip.g, tip.b), glm::ivec3(255, 0, 0)) << "the red point at the tip";
    }
}

TEST_F(PointTracerLogicTest, RadialMenuTogglesPointsEraserAndFrames)
{
    // Reads the label afresh on each call, because the clicks below replace the labels.
    const auto label = [&](int direction) { return Radial()->GetLabel(direction); };
    EXPECT_EQ(label(Radial::kDown), "Erase Mode");
    EXPECT_EQ(label(Radial::kCenter), "Cancel");

    RadialClick(0.0f, 0.9f);
    EXPECT_FALSE(Traces().GetShowPoints()) << "up hides the traces";
    EXPECT_EQ(label(Radial::kUp), "Hide Points") << "as installed at that press";
    RadialClick(0.0f, 0.9f);
    EXPECT_TRUE(Traces().GetShowPoints());

    Scene()->SetColorIndex(4);
    RadialClick(0.0f, -0.9f);
    EXPECT_EQ(Scene()->GetColorIndex(), PointTracerToolScene::kEraserColour);
    EXPECT_EQ(label(Radial::kDown), "Draw Mode");
    RadialClick(0.0f, -0.9f);
    EXPECT_EQ(Scene()->GetColorIndex(), 4);
    EXPECT_EQ(label(Radial::kDown), "Erase Mode");

    RadialClick(0.9f, 0.0f);
    EXPECT_EQ(m_frames->GetCurrentFrameId(), 1);
    // The busy mark is cleared between the two steps, as GoToFrame does after loading a frame.
    m_frames->SetBusy(false);
    RadialClick(-0.9f, 0.0f);
    EXPECT_EQ(m_frames->GetCurrentFrameId(), 0);
}

TEST_F(PointTracerLogicTest, HandMenuChoosesTheColour)
{
    // Set before the menu is built, so the radio button has to take its selection from the scene.
    Scene()->SetColorIndex(2);
    const std::unique_ptr<GUIElement> menu = Menu()->CreateMenu();
    auto* radio = ToolMenuHandler::Find<RadioButton>(menu.get(), PointTracerToolMenuHandler::kColorRadio);
    ASSERT_NE(radio, nullptr);
    EXPECT_EQ(radio->GetItemCount(), 8);
    EXPECT_EQ(radio->GetSelectedIndex(), 2);
    SB::BasicEvents::GUIAction action;
    action.action = "select_tracer_color";
    action.argument = "5";
    Menu()->EventReceiver_OnEvent(action);
    EXPECT_EQ(Scene()->GetColorIndex(), 5);
    // The argument is a valid colour, so a scene that stays at 5 shows that the handler goes by
    // the name of the action.
    action.action = "another_action";
    action.argument = "1";
    Menu()->EventReceiver_OnEvent(action);
    EXPECT_EQ(Scene()->GetColorIndex(), 5);
}

TEST_F(PointTracerLogicTest, DisabledOnlyForASingleFrameProject)
{
    const struct {
        int frames;
        // Only a count of exactly one disables the tool, and a project with 0 frames leaves it
        // enabled.
        bool disabled;
    } rows[] = {{1, true}, {5, false}, {0, false}};
    for (const auto& row : rows) {
        OpenProject(row.frames);
        EXPECT_EQ(Logic()->IsDisabled(), row.disabled) << row.frames;
        // The list is brought up to date before it is read. The same chain serves all rows, so the
        // name added for one frame must disappear again for five.
        Chain()->UpdateDisabledToolNames();
        const std::vector<std::string>& names = Chain()->GetDisabledToolNames();
        EXPECT_EQ(std::count(names.begin(), names.end(), "Point Tracer Tool"), row.disabled ? 1 : 0) << row.frames;
    }
}

} // namespace
} // namespace LumivoxTest
