// The measuring tool's logic: the trigger's press and release in every
// combination of mode, highlight, eraser and scale bar, the distance and
// angle measurements it stores, moving points, the cut planes and the
// radial menu's actions.
#include "MeasuringToolTestSupport.h"

#include "foundation/InteractivePointDualTransformation.h"
#include "render/GeometryRenderer.h"
#include "render/LabelTextureFactory.h"
#include "render/UserGeometrySync.h"
#include "volumerender/OctreeDriver.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <string>

namespace LumivoxTest {
namespace {

using MeasuringHighlight = MeasuringToolManager::MeasurementHighlight;

// --- Press and release --------------------------------------------------------------

struct MeasuringTriggerRow {
    // Also used as the suffix of the generated test name, so it must be unique in the table and
    // hold only characters that GoogleTest accepts there.
    const char* name;
    bool angleMode;
    bool highlight; // the tip on a stored distance point
    bool eraser;
    bool scaleBar; // the tip at the scale bar
    // After the press.
    bool moves;
    bool grabsScaleBar;
    // Pulses are counted separately for press and release, because a grab is felt at the press
    // while a placed point is felt at the release.
    int pressPulses;
    // After the release.
    int releasePulses;
    int distancePoints;
    int anglePoints;
    // One measurement is stored before the press, so 1 means it was left alone and 0 means it was
    // erased.
    size_t measurements; // of the one stored before
};

// The values are positional, in the order of the struct's fields. In MovesTheHighlightedPoint the
// tip is on a stored point, so the press starts a move with one pulse, and the release adds
// neither a pulse nor a point. When the scale bar and a stored point are both under the tip, the
// bar is grabbed.
constexpr MeasuringTriggerRow kMeasuringTriggerRows[] = {
    {"PlacesADistancePoint", false, false, false, false, false, false, 0, 1, 1, 0, 1},
    {"PlacesAnAnglePoint", true, false, false, false, false, false, 0, 1, 0, 1, 1},
    {"MovesTheHighlightedPoint", false, true, false, false, true, false, 1, 0, 0, 0, 1},
    {"MovesTheHighlightedPointInAngleMode", true, true, false, false, true, false, 1, 0, 0, 0, 1},
    {"ErasesTheHighlightedMeasurement", false, true, true, false, false, false, 0, 0, 0, 0, 0},
    {"ErasesNothingWithoutAHighlight", false, false, true, false, false, false, 0, 0, 0, 0, 1},
    {"DragsTheScaleBar", false, false, false, true, false, true, 1, 0, 0, 0, 1},
    {"TheScaleBarComesBeforeAPoint", false, true, false, true, false, true, 1, 0, 0, 0, 1},
    {"TheEraserKeepsTheScaleBarGrabOnlyUntilTheRelease", false, false, true, true, false, true, 1, 0, 0, 0, 1},
};

class MeasuringTriggerTest : public MeasuringToolTest, public testing::WithParamInterface<MeasuringTriggerRow> {};

TEST_P(MeasuringTriggerTest, PressAndRelease)
{
    const MeasuringTriggerRow& row = GetParam();
    // The stored point lies exactly at kTip and its partner 10 cm along x. When the row wants no
    // highlight, the tip goes 5 cm along z, which leaves it about 11 cm from the partner, so
    // neither point is picked.
    const glm::vec3 stored = ToModel(kTip);
    const glm::vec3 other = ToModel(kTip + glm::vec3(0.1f, 0.0f, 0.0f));
    Manager().AddMeasurement({stored, other}, {0.0f, glm::distance(stored, other)});
    Manager().SetAngleMode(row.angleMode);
    if (row.eraser)
        Logic()->ToggleEraser();
    if (row.scaleBar) {
        // The bar is centred on kTip even in rows where the tip is moved 5 cm away. Those rows
        // rely on the bar's reach being larger than that offset.
        Manager().InitScaleBar(glm::vec3(100.0f));
        Manager().SetScaleBarPosition(ToModel(kTip));
    }
    // Off the stored point by 5 cm, or on it.
    MoveTipTo(row.highlight ? kTip : kTip + glm::vec3(0.0f, 0.0f, 0.05f));
    Frames(1);
    // These two checks confirm that the geometry above produced the situation the row describes,
    // so a wrong setup is reported as such and not as a wrong reaction to the trigger.
    ASSERT_EQ(Manager().GetHighlight(0).kind != MeasuringHighlight::kNone, row.highlight);
    ASSERT_EQ(Manager().GetIsScaleBarHighlighted(), row.scaleBar);
    Pulses().clear();

    EXPECT_TRUE(PressTrigger());
    EXPECT_TRUE(Logic()->IsTriggerHeld());
    EXPECT_EQ(Logic()->IsMoving(), row.moves);
    EXPECT_EQ(Manager().GetFollowWorldState(), !row.moves) << "the session is ignored only while moving";
    EXPECT_EQ(Logic()->IsScaleBarGrabbed(), row.grabsScaleBar);
    EXPECT_EQ(Pulses().size(), static_cast<size_t>(row.pressPulses));
    Pulses().clear();

    EXPECT_TRUE(ReleaseTrigger());
    EXPECT_FALSE(Logic()->IsTriggerHeld());
    EXPECT_FALSE(Logic()->IsMoving());
    EXPECT_FALSE(Logic()->IsScaleBarGrabbed());
    EXPECT_TRUE(Manager().GetFollowWorldState());
    EXPECT_EQ(Pulses().size(), static_cast<size_t>(row.releasePulses));
    // Checks the strength of each release pulse. Rows without one pass through the loop zero
    // times.
    for (const auto& [strength, axis] : Pulses())
        EXPECT_EQ(strength, 2.0f);
    EXPECT_EQ(Logic()->GetDistancePoints().size(), static_cast<size_t>(row.distancePoints));
    EXPECT_EQ(Logic()->GetAnglePointCount(), row.anglePoints);
    EXPECT_EQ(Manager().GetMeasurements().size(), row.measurements);
    EXPECT_TRUE(Manager().GetAngles().empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, MeasuringTriggerTest, testing::ValuesIn(kMeasuringTriggerRows),
                         [](const testing::TestParamInfo<MeasuringTriggerRow>& info) { return info.param.name; });

TEST_F(MeasuringToolTest, WithoutAProjectNothingIsHandled)
{
    // The project is taken away while the tool stays active, so the handlers run with their tool
    // alive and nothing to work on.
    m_app.GetCore()->SetProject(nullptr);
    Frames(1);
    for (int button : {kTrigger, kTouchpad, static_cast<int>(VRController::GripButton)}) {
        EXPECT_FALSE(Logic()->OnButtonPress(m_vr->Right(), m_vr->Left(), button)) << button;
        EXPECT_FALSE(Logic()->OnButtonRelease(m_vr->Right(), m_vr->Left(), button)) << button;
    }
    EXPECT_FALSE(Logic()->IsTriggerHeld());
    // The toggle is refused too: without a project the eraser stays off.
    Logic()->ToggleEraser();
    EXPECT_FALSE(Logic()->IsEraser());
    EXPECT_TRUE(m_vr->Right()->pulses.empty());
}

// --- Distances ----------------------------------------------------------------------

TEST_F(MeasuringToolTest, ThreePointsMakeAPolylineOfTheirSegmentLengths)
{
    // The corner makes the path differ from the straight line: the segments are 0, 3 and 4 and the
    // total is 7, while the first and last points are only 5 apart. The first point always carries
    // length 0, so there are as many lengths as points.
    const glm::vec3 points[] = {{0, 0, 0}, {3, 0, 0}, {3, 4, 0}};
    for (const glm::vec3& p : points) {
        PointAt(p);
        Frames(1);
        Pull();
    }
    ASSERT_EQ(Logic()->GetDistancePoints().size(), 3u);
    EXPECT_NEAR(Logic()->GetSegmentLengths()[0], 0.0f, 1e-4f);
    EXPECT_NEAR(Logic()->GetSegmentLengths()[1], 3.0f, 1e-3f);
    EXPECT_NEAR(Logic()->GetSegmentLengths()[2], 4.0f, 1e-3f);
    EXPECT_NEAR(Logic()->GetTotalLength(), 7.0f, 1e-3f);
    EXPECT_NEAR(Scene()->GetTotalDistance(), 7.0f, 1e-3f);
    EXPECT_TRUE(Manager().GetMeasurements().empty()) << "nothing is stored before the polyline is finished";

    // Finishing moves the whole polyline into the manager, clears the points and the total, and
    // marks the trigger's release as consumed.
    Logic()->FinishMeasurement();
    ASSERT_EQ(Manager().GetMeasurements().size(), 1u);
    const MeasuringToolManager::Measurement& stored = Manager().GetMeasurements()[0];
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_NEAR(stored[2].totalLength, 7.0f, 1e-3f);
    EXPECT_TRUE(Logic()->GetDistancePoints().empty());
    EXPECT_EQ(Logic()->GetTotalLength(), 0.0f);
    EXPECT_TRUE(Logic()->IsReleaseConsumed());
}

TEST_F(MeasuringToolTest, FinishingWithOnePointStoresNothingAndDropsThePoint)
{
    Pull();
    ASSERT_EQ(Logic()->GetDistancePoints().size(), 1u);
    // Placing the point has already pulsed, so the list is emptied to leave only the pulse from
    // finishing.
    Pulses().clear();
    Logic()->FinishMeasurement();
    EXPECT_TRUE(Manager().GetMeasurements().empty());
    EXPECT_TRUE(Logic()->GetDistancePoints().empty());
    EXPECT_TRUE(Logic()->GetSegmentLengths().empty());
    ASSERT_EQ(Pulses().size(), 1u);
    EXPECT_EQ(Pulses()[0].first, 2.0f);
}

TEST_F(MeasuringToolTest, LineSegmentsPairThePointsWithoutJoiningThePairs)
{
    // In this mode the second pull of each pair stores a measurement by itself, so the test never
    // calls FinishMeasurement.
    ConfigManager::SetBoolVariable("measureLineSegments", true);
    const glm::vec3 points[] = {{0, 0, 0}, {1, 0, 0}, {5, 0, 0}, {5, 2, 0}};
    for (const glm::vec3& p : points) {
        PointAt(p);
        Frames(1);
        Pull();
    }
    const MeasuringToolManager::MeasurementList& stored = Manager().GetMeasurements();
    // Four points give two measurements with totals 1 and 2. The gap of 4 between x = 1 and x = 5
    // belongs to neither.
    ASSERT_EQ(stored.size(), 2u);
    ASSERT_EQ(stored[0].size(), 2u);
    ASSERT_EQ(stored[1].size(), 2u);
    EXPECT_NEAR(stored[0][1].totalLength, 1.0f, 1e-3f);
    EXPECT_NEAR(stored[1][0].position.x, 5.0f, 1e-3f) << "the second pair starts afresh at point 3";
    EXPECT_EQ(stored[1][0].segmentLength, 0.0f) << "no segment from point 2 to point 3";
    EXPECT_NEAR(stored[1][1].totalLength, 2.0f, 1e-3f);
    EXPECT_TRUE(Logic()->GetDistancePoints().empty());
}

TEST_F(MeasuringToolTest, HidingStoresThePolylineInProgressLabelledAtItsLastSegment)
{
    const glm::vec3 points[] = {{0, 0, 0}, {2, 0, 0}, {2, 6, 0}};
    for (const glm::vec3& p : points) {
        PointAt(p);
        Frames(1);
        Pull();
    }
    // Hiding finishes the polyline first: its three points end up as one stored measurement and
    // none stay in progress.
    Logic()->ToggleShowMeasurements();
    EXPECT_FALSE(Manager().GetShowMeasurements());
    EXPECT_EQ(Radial()->GetLabel(RadialMenuComponent::kUp), "Show Measurements");
    ASSERT_EQ(Manager().GetMeasurements().size(), 1u);
    EXPECT_EQ(Manager().GetMeasurements()[0].size(), 3u);
    EXPECT_TRUE(Logic()->GetDistancePoints().empty());
    ASSERT_EQ(Manager().GetLabels().size(), 1u);
    // The last segment runs from (2, 0, 0) to (2, 6, 0), so its midpoint is (2, 3, 0). The z
    // offset is added after the conversion to world space, so the project's placement does not
    // scale it.
    const glm::vec3 expected = ToWorld(glm::vec3(2, 3, 0)) + glm::vec3(0.0f, 0.0f, MeasuringToolManager::kLabelOffsetZ);
    const glm::vec3 label = Manager().GetLabels()[0]->GetPosition();
    EXPECT_NEAR(glm::distance(label, expected), 0.0f, 1e-4f);

    Logic()->ToggleShowMeasurements();
    EXPECT_TRUE(Manager().GetShowMeasurements());
    EXPECT_EQ(Radial()->GetLabel(RadialMenuComponent::kUp), "Hide Measurements");
    EXPECT_EQ(Manager().GetMeasurements().size(), 1u) << "nothing in progress, nothing more stored";
}

TEST_F(MeasuringToolTest, CutPlanesRefuseDistancePointsOnTheirCutAwaySide)
{
    // Keeps x >= 1 of model space.
    m_project->GetOctreeDriver()->SetCutPlaneObject(glm::vec4(1.0f, 0.0f, 0.0f, -1.0f), false);
    const struct {
        // The plane gives x - 1, so x = 0 yields -1 and is refused, while x = 2 yields 1 and is
        // accepted. With the setting off, the same x = 0 is accepted.
        bool setting;
        float x;
        size_t points;
    } rows[] = {{true, 0.0f, 0}, {true, 2.0f, 1}, {false, 0.0f, 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "setting " << row.setting << " at x " << row.x);
        ConfigManager::SetBoolVariable("measureWithinCutplanes", row.setting);
        // Drops the point a former row may have placed. A single point is never stored, so each
        // row starts from zero points.
        Logic()->FinishMeasurement();
        PointAt(glm::vec3(row.x, 0.0f, 0.0f));
        Frames(1);
        Pulses().clear();
        EXPECT_TRUE(PressTrigger());
        EXPECT_TRUE(ReleaseTrigger()) << "a refused point is still a handled release";
        EXPECT_EQ(Logic()->GetDistancePoints().size(), row.points);
        // A refused point pulses just like an accepted one, so the pulse does not tell the user
        // whether a point was placed.
        ASSERT_EQ(Pulses().size(), 1u);
        EXPECT_EQ(Pulses()[0].first, 2.0f);
    }
    // Angles are not held to the cut planes.
    ConfigManager::SetBoolVariable("measureWithinCutplanes", true);
    Manager().SetAngleMode(true);
    PointAt(glm::vec3(0.0f));
    Frames(1);
    Pull();
    EXPECT_EQ(Logic()->GetAnglePointCount(), 1);
}

// --- Angles -------------------------------------------------------------------------

TEST_F(MeasuringToolTest, TheThirdAnglePullStoresTheAngleAtTheSecondPoint)
{
    Manager().SetAngleMode(true);
    const glm::vec3 points[] = {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}};
    for (int i = 0; i < 3; ++i) {
        PointAt(points[i]);
        Frames(1);
        Pull();
        // The count runs 1, 2, 0: the third pull stores the angle and starts over, so a count of 3
        // is never seen from outside.
        EXPECT_EQ(Logic()->GetAnglePointCount(), (i + 1) % 3);
    }
    ASSERT_EQ(Manager().GetAngles().size(), 1u);
    const MeasuringToolManager::AngleAnchor& angle = Manager().GetAngles()[0];
    // The label has two decimals followed by the degree sign, written as its two UTF-8 bytes.
    EXPECT_EQ(MeasuringToolManager::AngleLabelText(angle.angle), "90.00\xC2\xB0");
    EXPECT_NEAR(glm::distance(angle.position, points[1]), 0.0f, 1e-3f) << "the vertex";
    EXPECT_NEAR(glm::distance(angle.ref1, points[0]), 0.0f, 1e-3f);
    EXPECT_NEAR(glm::distance(angle.ref2, points[2]), 0.0f, 1e-3f);
    EXPECT_TRUE(Manager().GetMeasurements().empty());
}

TEST_F(MeasuringToolTest, ThePreviewShowsTheAngleAtTheTipBeforeTheThirdPull)
{
    Manager().SetAngleMode(true);
    PointAt({1, 0, 0});
    Frames(1);
    Pull();
    PointAt({0, 0, 0});
    Frames(1);
    Pull();
    // Only the tip moves here, with no third pull. Seen from the vertex at the origin, (1, 0, 0)
    // and (-1, 1, 0) enclose 135 degrees, and that reaches the screen while the manager still
    // stores no angle.
    PointAt({-1, 1, 0});
    Frames(1);
    EXPECT_NEAR(Scene()->GetAngle(), 135.0f, 0.05f);
    EXPECT_TRUE(Manager().GetAngles().empty());
}

// --- The preview --------------------------------------------------------------------

size_t Records(const std::string& recorded, const char* tag)
{
    size_t count = 0;
    // Counts the tag wherever it occurs in the recorded text, without parsing the records.
    for (size_t at = recorded.find(tag); at != std::string::npos; at = recorded.find(tag, at + 1))
        ++count;
    return count;
}

// What the other users see: the pointer point or the eraser's cross, never
// the dashed lines of the measurement in progress.
TEST_F(MeasuringToolTest, OtherUsersSeeThePointerButNotThePreview)
{
    PointAt({0, 0, 0});
    Frames(1);
    Pull();
    PointAt({2, 0, 0});
    Frames(1);
    Pull();
    // No frame follows this move. The direct Update in the loop is what picks up the new tip, so
    // the recorded text holds the output of that call alone.
    PointAt({2, 2, 0});
    GeometryRenderer& renderer = *m_app.GetCore()->GetGeometryRenderer();
    UserGeometrySync& sync = *m_app.GetCore()->GetUserGeometrySync();
    const struct {
        bool eraser;
        // The pointer is recorded as one point and no strip, the eraser's cross as three strips
        // and no point. A dash of the preview in the recording would raise the strip count.
        size_t points, strips;
    } rows[] = {{false, 1, 0}, {true, 0, 3}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.eraser ? "eraser" : "pointer");
        // ToggleEraser only flips the state, so it is called just when the current state differs
        // from the one the row needs.
        if (Logic()->IsEraser() != row.eraser)
            Logic()->ToggleEraser();
        renderer.Clear(false);
        sync.ClearGeometryString();
        Logic()->Update(kFrame);
        const std::string& recorded = sync.GetGeometryString();
        EXPECT_EQ(Records(recorded, "p:"), row.points);
        EXPECT_EQ(Records(recorded, "l:"), row.strips);
        // Locally: dashes from the last point to the tip and back to the
        // first point, each dash a strip of two indices.
        EXPECT_GE(renderer.GetLineIndices().size(), 2 * row.strips + 4);
        bool pointerColoured = false;
        for (const GlowVertex& v : renderer.GetVertices())
            pointerColoured = pointerColoured || (v.r == 0 && v.g == 240 && v.b == 15);
        EXPECT_TRUE(pointerColoured);
    }
    // The last point is (2, 0, 0) and the tip (2, 2, 0), so the open segment is 2. The placed
    // segment of 2 brings the total to 4, although the last update ran with the eraser on.
    EXPECT_NEAR(Scene()->GetLocalDistance(), 2.0f, 1e-3f);
    EXPECT_NEAR(Scene()->GetTotalDistance(), 4.0f, 1e-3f);
}

TEST_F(MeasuringToolTest, TheAngleInProgressIsLabelledBelowTheVertex)
{
    Manager().SetAngleMode(true);
    PointAt({1, 0, 0});
    Frames(1);
    Pull();
    PointAt({0, 0, 0});
    Frames(1);
    Pull();
    PointAt({1, 1, 0});
    GeometryRenderer& renderer = *m_app.GetCore()->GetGeometryRenderer();
    renderer.Clear(false);
    Logic()->Update(kFrame);
    ASSERT_EQ(renderer.GetBillboards().size(), 1u);
    const TexturedPrimitive& label = renderer.GetBillboards()[0];
    // The first two numbers are the texture's width and height, the last two their halves in
    // integer division: 49 / 2 = 24 and 15 / 2 = 7. They depend on the rendered text, so another
    // font or label format changes them.
    EXPECT_EQ(label.textureTransform, glm::ivec4(49, 15, 24, 7));
    ASSERT_NE(label.texture, nullptr);
    // The billboard refers to its vertex by index, which keeps this check independent of how many
    // other vertices the preview draws.
    const GlowVertex& at = renderer.GetVertices()[static_cast<size_t>(label.vertexIndex)];
    // The centimetre is subtracted after the conversion, so the label hangs below the vertex along
    // the world's z axis whatever the project's placement is.
    const glm::vec3 expected = ToWorld({0, 0, 0}) - glm::vec3(0.0f, 0.0f, 0.01f);
    EXPECT_NEAR(glm::distance(glm::vec3(at.x, at.y, at.z), expected), 0.0f, 1e-4f);
    EXPECT_FLOAT_EQ(at.size, 0.0012f);
    EXPECT_NEAR(Scene()->GetAngle(), 45.0f, 0.05f);
    // The label's text is the angle's, as the factory keeps it.
    EXPECT_TRUE(m_app.GetCore()->GetLabelTextureFactory()->IsCached("45.00\xC2\xB0"));
}

// --- Moving -------------------------------------------------------------------------

TEST_F(MeasuringToolTest, AGrabbedPointFollowsTheTipAndTheLengthsFollowIt)
{
    Manager().AddMeasurement({{0, 0, 0}, {3, 0, 0}, {3, 4, 0}}, {0.0f, 3.0f, 4.0f});
    PointAt({3, 0, 0});
    Frames(1);
    ASSERT_EQ(Manager().GetHighlight(0).kind, MeasuringHighlight::kAnchor);
    PressTrigger();
    ASSERT_TRUE(Logic()->IsMoving());
    // Compared exactly because the stored length 3 is shown as it is; nothing has been measured
    // again yet.
    EXPECT_EQ(Scene()->GetLocalDistance(), 3.0f) << "the grabbed point's own segment";

    PointAt({0, 4, 0});
    Frames(1);
    // Two views are compared: StoredMeasurements() still has the old position, while the manager's
    // own list already follows the tip. Code that needs the live position during a move must read
    // the manager.
    EXPECT_NEAR(StoredMeasurements()[0][1].position.x, 3.0f, 1e-3f) << "stored again only at the release";
    const MeasuringToolManager::Measurement& moved = Manager().GetMeasurements()[0];
    EXPECT_NEAR(glm::distance(moved[1].position, glm::vec3(0, 4, 0)), 0.0f, 1e-3f);
    // Moving the corner to (0, 4, 0) changes both segments that meet there: 4 from the origin and
    // 3 on to (3, 4, 0). The total of the last point is therefore summed again as 7.
    EXPECT_NEAR(moved[1].segmentLength, 4.0f, 1e-3f);
    EXPECT_NEAR(moved[2].segmentLength, 3.0f, 1e-3f);
    EXPECT_NEAR(moved[2].totalLength, 7.0f, 1e-3f);
    EXPECT_NEAR(Scene()->GetLocalDistance(), 4.0f, 1e-3f);
    // The screen's total runs only as far as the grabbed point, so it shows 4 and not the
    // polyline's 7.
    EXPECT_NEAR(Scene()->GetTotalDistance(), 4.0f, 1e-3f);

    ReleaseTrigger();
    EXPECT_FALSE(Logic()->IsMoving());
    EXPECT_TRUE(Logic()->GetDistancePoints().empty()) << "the release places no point";
    ASSERT_EQ(Manager().GetMeasurements().size(), 1u);
    const MeasuringToolManager::MeasurementList stored = StoredMeasurements();
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_EQ(stored[0].size(), 3u);
    EXPECT_NEAR(glm::distance(stored[0][1].position, glm::vec3(0, 4, 0)), 0.0f, 1e-3f) << "saved where it was left";
    EXPECT_NEAR(stored[0][2].totalLength, 7.0f, 1e-3f);
    EXPECT_EQ(Scene()->GetTotalDistance(), 0.0f);
    // One more frame makes sure that the release does not place a point late.
    Frames(1);
    EXPECT_TRUE(Logic()->GetDistancePoints().empty());
}

TEST_F(MeasuringToolTest, AGrabbedAnglePointChangesTheAngle)
{
    Manager().AddAngle({1, 0, 0}, {0, 0, 0}, {0, 1, 0});
    const struct {
        // The rows build on each other and their order matters. The last one moves the vertex to
        // (1, 0, 0) when ref1 is at (1, 1, 0) and ref2 at (-1, 0, 0); the arms are then (0, 1, 0)
        // and (-2, 0, 0), which gives 90 degrees.
        glm::vec3 at, to;
        float degrees;
    } rows[] = {
        {{0, 1, 0}, {-1, 0, 0}, 180.0f}, // ref2
        {{1, 0, 0}, {1, 1, 0}, 135.0f},  // ref1 (ref2 is at (-1, 0, 0) now)
        {{0, 0, 0}, {1, 0, 0}, 90.0f},   // the vertex
    };
    for (const auto& row : rows) {
        PointAt(row.at);
        Frames(1);
        // Confirms that the tip picked up an angle's point before the press. Without a highlight
        // the pull would start a new point and the later checks would mislead.
        ASSERT_EQ(Manager().GetHighlight(0).kind, MeasuringHighlight::kAnglePoint);
        PressTrigger();
        ASSERT_TRUE(Logic()->IsMoving());
        EXPECT_TRUE(Scene()->GetAngleMode());
        PointAt(row.to);
        Frames(1);
        EXPECT_NEAR(Manager().GetAngles()[0].angle, row.degrees, 0.05f);
        EXPECT_NEAR(Scene()->GetAngle(), row.degrees, 0.05f);
        ReleaseTrigger();
        EXPECT_EQ(Logic()->GetAnglePointCount(), 0);
    }
    EXPECT_EQ(Manager().GetAngles().size(), 1u);
}

TEST_F(MeasuringToolTest, TheGripDropsTheHighlight)
{
    Manager().AddMeasurement({ToModel(kTip), {0, 0, 0}}, {0.0f, 1.0f});
    Frames(1);
    ASSERT_EQ(Manager().GetHighlight(0).kind, MeasuringHighlight::kAnchor);
    // The grip is held through the button state and not through a queued event. The tip stays on
    // the stored point, so the held grip alone makes the highlight go away.
    m_vr->Right()->buttons[VRController::GripButton] = VRController::kPressed;
    Frames(1);
    EXPECT_EQ(Manager().GetHighlight(0).kind, MeasuringHighlight::kNone);
    PressTrigger();
    EXPECT_FALSE(Logic()->IsMoving()) << "nothing to move";
    ReleaseTrigger();
    // With nothing highlighted, the same pull places a new point, even though the tip is still on
    // the stored one.
    EXPECT_EQ(Logic()->GetDistancePoints().size(), 1u);
}

// --- The scale bar ------------------------------------------------------------------

TEST_F(MeasuringToolTest, TheGrabbedScaleBarFollowsTheTip)
{
    Manager().InitScaleBar(glm::vec3(100.0f));
    const float length = Manager().GetScaleBarLength();
    ASSERT_GT(length, 0.0f);
    Manager().SetScaleBarPosition(glm::vec3(0.0f));
    // Just outside and just inside a fifth of its length.
    PointAt(glm::vec3(0.21f * length, 0.0f, 0.0f));
    Frames(1);
    EXPECT_FALSE(Manager().GetIsScaleBarHighlighted());
    PointAt(glm::vec3(0.19f * length, 0.0f, 0.0f));
    Frames(1);
    ASSERT_TRUE(Manager().GetIsScaleBarHighlighted());
    PressTrigger();
    // Farther in one frame than the bar's reach: the drag still ends
    // without a point.
    PointAt(glm::vec3(5.0f, 6.0f, 7.0f));
    Frames(1);
    EXPECT_NEAR(glm::distance(Manager().GetScaleBarPosition(), glm::vec3(5, 6, 7)), 0.0f, 1e-3f);
    ReleaseTrigger();
    // After the release the tip moves on by 4 along x while the bar stays at (5, 6, 7), which
    // shows that the drag has really ended.
    PointAt(glm::vec3(9.0f, 6.0f, 7.0f));
    Frames(1);
    EXPECT_NEAR(glm::distance(Manager().GetScaleBarPosition(), glm::vec3(5, 6, 7)), 0.0f, 1e-3f);
    EXPECT_TRUE(Logic()->GetDistancePoints().empty());
}

// --- The radial menu ----------------------------------------------------------------

TEST_F(MeasuringToolTest, RadialEntriesFollowTheirToggles)
{
    RadialMenuComponent& radial = *Radial();
    EXPECT_EQ(radial.GetLabel(RadialMenuComponent::kCenter), "Cancel");
    EXPECT_EQ(radial.GetLabel(RadialMenuComponent::kRight), "Finish Measurement");

    EXPECT_EQ(radial.GetLabel(RadialMenuComponent::kDown), "Erase Mode");
    // The entry names the mode a further toggle would bring, so it reads "Draw Mode" while the
    // eraser is on.
    Logic()->ToggleEraser();
    EXPECT_TRUE(Logic()->IsEraser());
    EXPECT_EQ(radial.GetLabel(RadialMenuComponent::kDown), "Draw Mode");
    Logic()->ToggleEraser();
    EXPECT_EQ(radial.GetLabel(RadialMenuComponent::kDown), "Erase Mode");

    EXPECT_EQ(radial.GetLabel(RadialMenuComponent::kLeft), "Angle Mode");
    // The panel is held in a local so that it exists while the mode is toggled and the screen's
    // values are checked.
    const std::unique_ptr<GUIElement> panel = Menu()->CreateMenu();
    // A total other than zero is set first; otherwise the check that the mode change clears it
    // would pass without any clearing.
    Scene()->SetTotalDistance(5.0f);
    Logic()->ToggleAngleMode();
    EXPECT_TRUE(Manager().GetAngleMode());
    EXPECT_EQ(radial.GetLabel(RadialMenuComponent::kLeft), "Distance Mode");
    EXPECT_TRUE(Scene()->GetAngleMode()) << "the screen follows the mode";
    EXPECT_EQ(Scene()->GetTotalDistance(), 0.0f);
    Logic()->ToggleAngleMode();
    EXPECT_FALSE(Manager().GetAngleMode());
    EXPECT_EQ(radial.GetLabel(RadialMenuComponent::kLeft), "Angle Mode");
}

TEST_F(MeasuringToolTest, HidingInAngleModeDropsTheAnglePoints)
{
    Manager().SetAngleMode(true);
    // Both pulls happen at the same spot, since only the count matters. A third would have stored
    // an angle and brought the count back to 0.
    Pull();
    Pull();
    ASSERT_EQ(Logic()->GetAnglePointCount(), 2);
    // Unlike a polyline in progress, which is stored when hiding, an unfinished angle is thrown
    // away.
    Logic()->ToggleShowMeasurements();
    EXPECT_EQ(Logic()->GetAnglePointCount(), 0);
    EXPECT_TRUE(Manager().GetAngles().empty());
    EXPECT_EQ(Radial()->GetLabel(RadialMenuComponent::kUp), "Show Measurements");
    PressTrigger();
    EXPECT_TRUE(Manager().GetShowMeasurements()) << "a pull shows the measurements again";
    // The press itself turns the measurements on, but the entry's text is read only after a frame.
    // After a direct ToggleShowMeasurements the new text can be read at once.
    Frames(1);
    EXPECT_EQ(Radial()->GetLabel(RadialMenuComponent::kUp), "Hide Measurements");
}

} // namespace
} // namespace LumivoxTest
