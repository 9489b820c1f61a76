// The onion tracker tool's trigger, hover, drag and radial menu as a user
// works them with the scripted controller.
#include "OnionTrackerTestSupport.h"

#include "annotations/AnnotationColors.h"

#include <gtest/gtest.h>

#include <string>

namespace LumivoxTest {
namespace {

// Where the fixture's series has its point, and a place far from it.
const glm::vec3 kOnionSeriesPoint(0.3f, 0.1f, 0.0f);
const glm::vec3 kOnionEmpty(-0.5f, -0.2f, 0.1f);
// Colour 5 differs from the 2, 3 and 7 that the press rows put in the scene, so a recoloured or
// newly made series can't be mistaken for the untouched one.
constexpr int kOnionSeriesColour = 5;

// Builds a known project with one series and works the trigger in whole frames, so each test can
// look the series up under number 1.
class OnionTrackerLogicTest : public OnionTrackerTest {
protected:
    // A fresh project of kFrames frames on frame 2, with one series of
    // colour 5 at kOnionSeriesPoint in that frame.
    void FreshProjectWithSeries()
    {
        // A new project starts with no series, so the one created below gets number 1, the key the
        // tests search for.
        OpenProject(kFrames);
        m_project->LoadFrame(2, false);
        Onion().CreatePointSeries(2, kOnionSeriesPoint, GetOnionColorValue(kOnionSeriesColour));
    }
    // The trigger pressed in one frame with the tip at `model`, after a
    // frame that finds what is hovered there.
    void PressAt(const glm::vec3& model)
    {
        // The first frame lets the logic find what is under the tip. Entering a point gives a
        // pulse of 1.0 of its own, so the list is cleared before the press, and only pulses of the
        // press are counted afterwards.
        MoveTipToModel(model);
        Frames(1);
        Pulses().clear();
        Press(kTrigger);
        Frames(1);
    }
    void ReleaseTrigger()
    {
        Release(kTrigger);
        Frames(1);
    }
    // Compares positions in model space with a tolerance, because the tip was converted to world
    // space and back. The result points into the manager's own series and is null when none has a
    // point there in that frame.
    const OnionPointSeries* SeriesWithPointNear(const glm::vec3& model, int frame)
    {
        for (const auto& [number, series] : Onion().GetSeries()) {
            const auto found = series.m_framePositions.find(frame);
            if (found != series.m_framePositions.end() && glm::distance(found->second, model) < 1e-4f)
                return &series;
        }
        return nullptr;
    }
};

TEST_F(OnionTrackerLogicTest, DisabledOnlyOnASingleFrameVolume)
{
    const struct {
        int frames;
        bool disabled;
    } rows[] = {{1, true}, {2, false}, {kFrames, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.frames);
        OpenProject(row.frames);
        EXPECT_EQ(Logic()->IsDisabled(), row.disabled);
    }
    // The core owned the project, so from here on m_project, and with it Onion() and Placement(),
    // must not be used.
    m_app.GetCore()->SetProject(nullptr);
    EXPECT_FALSE(Logic()->IsDisabled()) << "without a project nothing is tracked, and nothing is disabled";
    Pulses().clear();
    Press(kTrigger);
    Frames(1);
    EXPECT_FALSE(Logic()->IsTriggerDown()) << "a press without a project is not taken";
    EXPECT_TRUE(Pulses().empty());
    Release(kTrigger);
    Frames(1);
}

// One press and its whole expected outcome, where each row runs on a fresh project that holds only
// the fixture's series.
struct OnionPressRow {
    const char* name;
    int colour;          // the scene's colour index
    bool colourSeries;   // the logic's colour-series mode
    bool onSeriesPoint;  // the tip on the series' point, else on empty space
    size_t seriesAfter;  // series after the press
    bool dragging;
    int strongPulses;    // pulses of 1.0 on the press
    int seriesColour;    // the fixture series' colour after the press, -1 when it is gone
    bool newSeriesAtTip; // a series of the scene's colour has its point at the tip
};

TEST_F(OnionTrackerLogicTest, TriggerPressCreatesGrabsRecoloursOrErases)
{
    // Index 7 is the eraser. The series count starts at 1, so a press on empty space gives 1 + 1 =
    // 2, a grab or recolour leaves 1, and erasing the only point of the series gives 0.
    const OnionPressRow rows[] = {
        {"empty space: a new series, dragged", 2, false, false, 2, true, 1, kOnionSeriesColour, true},
        {"on a point: grabbed and dragged", 2, false, true, 1, true, 1, kOnionSeriesColour, false},
        {"colour series on a point: recoloured, no drag, no pulse", 3, true, true, 1, false, 0, 3, false},
        {"colour series on empty space: still a new series", 3, true, false, 2, true, 1, kOnionSeriesColour, true},
        {"eraser on a point: the point and its one-point series go", 7, false, true, 0, false, 1, -1, false},
        {"eraser on empty space: only the trigger is down", 7, false, false, 1, false, 0, kOnionSeriesColour, false},
    };
    for (const OnionPressRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Rows add, recolour and erase series, so each needs its own project. Colour and mode are
        // both set every time, so that no row depends on what the one before left.
        FreshProjectWithSeries();
        Scene()->SetColorIndex(row.colour);
        Logic()->SetColorSeriesMode(row.colourSeries);
        const glm::vec3 tip = row.onSeriesPoint ? kOnionSeriesPoint : kOnionEmpty;
        PressAt(tip);
        EXPECT_TRUE(Logic()->IsTriggerDown());
        EXPECT_EQ(Onion().GetSeries().size(), row.seriesAfter);
        EXPECT_EQ(Logic()->IsDragging(), row.dragging);
        EXPECT_EQ(PulseCount(1.0f), row.strongPulses);
        // The fixture's series was created first and so has key 1. A row with -1 expects that key
        // to be gone.
        auto first = Onion().GetSeries().find(1);
        if (row.seriesColour < 0)
            EXPECT_EQ(first, Onion().GetSeries().end());
        else if (first != Onion().GetSeries().end())
            EXPECT_EQ(first->second.m_color, GetOnionColorValue(row.seriesColour));
        // The search is made only for a press on empty space. On the series' point it would find
        // the fixture's own series and report it as a new one.
        const OnionPointSeries* atTip = row.onSeriesPoint ? nullptr : SeriesWithPointNear(tip, 2);
        EXPECT_EQ(atTip != nullptr, row.newSeriesAtTip);
        if (atTip) {
            EXPECT_EQ(atTip->m_color, GetOnionColorValue(row.colour));
            ASSERT_TRUE(atTip->m_grabHandle);
            EXPECT_TRUE(atTip->m_grabHandle->m_activated) << "the new point is held";
        }
        // Cleared so that the count after the release holds only the pulse that ends a drag: 1 if
        // the row was dragging, otherwise 0.
        Pulses().clear();
        ReleaseTrigger();
        EXPECT_FALSE(Logic()->IsTriggerDown());
        EXPECT_FALSE(Logic()->IsDragging());
        EXPECT_EQ(PulseCount(1.0f), row.dragging ? 1 : 0) << "a drag ends with a pulse";
    }
}

TEST_F(OnionTrackerLogicTest, DraggingMovesThePointAndPulsesPerDistanceTravelled)
{
    FreshProjectWithSeries();
    // Dividing by the scale turns a world distance into model units, so the number of steps per
    // pulse doesn't depend on how the project is placed. The scale must be positive for that.
    const float scale = Placement().GetScale();
    ASSERT_GT(scale, 0.0f);
    PressAt(kOnionSeriesPoint);
    ASSERT_TRUE(Logic()->IsDragging());
    // A copy of the handle is kept, so the same point can be followed through the drag and checked
    // again after the release.
    const InteractivePointPtr handle = Onion().GetSeries().at(1).m_grabHandle;
    ASSERT_TRUE(handle);
    EXPECT_TRUE(handle->m_activated);

    // Ten steps of 0.01 / scale: a pulse after every 0.025 / scale, so at
    // steps 3, 6 and 9.
    Pulses().clear();
    glm::vec3 tip = kOnionSeriesPoint;
    for (int step = 1; step <= 10; ++step) {
        tip.x += 0.01f / scale;
        MoveTipToModel(tip);
        Frames(1);
        // The distance starts again from zero at each pulse: 0.03 passes 0.025 at step 3, then
        // again at 6 and 9. If the surplus were carried over, pulses would come at about steps 3,
        // 5, 8 and 10, and step / 3 would fail.
        EXPECT_EQ(PulseCount(0.5f), step / 3) << "step " << step;
        EXPECT_NEAR(glm::distance(handle->GetPosition(), tip), 0.0f, 1e-4f) << "the point follows the tip";
    }
    EXPECT_EQ(PulseCount(1.0f), 0) << "no hover pulses while dragging";

    ReleaseTrigger();
    EXPECT_FALSE(handle->m_activated) << "the point is let go";
    // After one more frame the position is read from the series and no longer from the handle,
    // which shows that the drag reached the stored data.
    Frames(1);
    const auto& positions = Onion().GetSeries().at(1).m_framePositions;
    ASSERT_EQ(positions.count(2), 1u);
    EXPECT_NEAR(glm::distance(positions.at(2), tip), 0.0f, 1e-4f) << "the series keeps the dragged point";
    EXPECT_FALSE(Onion().GetHash().empty());
}

TEST_F(OnionTrackerLogicTest, HoverChangesPulseOnlyWhileTheTriggerIsUp)
{
    FreshProjectWithSeries();
    const glm::vec3 second(-0.3f, 0.1f, 0.0f);
    Onion().CreatePointSeries(2, second, GetOnionColorValue(1));
    const InteractivePointPtr a = Onion().GetSeries().at(1).m_grabHandle;
    const InteractivePointPtr b = Onion().GetSeries().at(2).m_grabHandle;

    // Starting on empty space makes the next move a real entry. The three frames that follow then
    // separate the single entry pulse from the staying.
    MoveTipToModel(kOnionEmpty);
    Frames(1);
    Pulses().clear();
    MoveTipToModel(kOnionSeriesPoint);
    Frames(3);
    EXPECT_EQ(PulseCount(1.0f), 1) << "one pulse on entering, none while staying";
    EXPECT_EQ(Logic()->GetHoveredPoint(), a);
    EXPECT_EQ(Onion().GetHighlightedPoint(), a);
    // The list isn't cleared here, so the count goes from 1 to 2: moving straight from one point
    // to the other gives one pulse, with none for leaving.
    MoveTipToModel(second);
    Frames(1);
    EXPECT_EQ(PulseCount(1.0f), 2);
    EXPECT_EQ(Onion().GetHighlightedPoint(), b);

    // The eraser's trigger held over empty space: the hover follows without
    // a pulse, and the highlight stays.
    Scene()->SetColorIndex(7);
    // The eraser over empty space is the way to hold the trigger without starting a drag. PressAt
    // also empties the pulse list, so the count of 0 below covers just the move onto the point.
    PressAt(kOnionEmpty);
    ASSERT_TRUE(Logic()->IsTriggerDown());
    ASSERT_FALSE(Logic()->IsDragging());
    MoveTipToModel(kOnionSeriesPoint);
    Frames(1);
    EXPECT_EQ(Logic()->GetHoveredPoint(), a);
    EXPECT_EQ(PulseCount(1.0f), 0);
    EXPECT_EQ(Onion().GetHighlightedPoint(), nullptr) << "set to the empty hover at the press, then left";
    // With the trigger up again, the highlight catches up with the hover although the tip hasn't
    // moved.
    ReleaseTrigger();
    Frames(1);
    EXPECT_EQ(Onion().GetHighlightedPoint(), a);
}

TEST_F(OnionTrackerLogicTest, RadialMenuTogglesTheEraserStepsFramesAndHidesPoints)
{
    RadialMenuComponent& radial = *Radial();
    EXPECT_EQ(radial.GetLabel(RadialMenuComponent::kCenter), "Cancel");
    EXPECT_EQ(radial.GetLabel(RadialMenuComponent::kRight), "Next Frame");
    EXPECT_EQ(radial.GetLabel(RadialMenuComponent::kLeft), "Previous Frame");

    // Colour 4 isn't the scene's initial 0, so returning to it proves that the colour was
    // remembered and not reset.
    Scene()->SetColorIndex(4);
    RadialClick(0.0f, -0.9f);
    EXPECT_EQ(Scene()->GetColorIndex(), 7);
    // The label names what the next click will do, so it reads "Draw Mode" while the eraser is
    // active.
    EXPECT_EQ(radial.GetLabel(RadialMenuComponent::kDown), "Draw Mode");
    RadialClick(0.0f, -0.9f);
    EXPECT_EQ(Scene()->GetColorIndex(), 4) << "back to the colour chosen before the eraser";
    EXPECT_EQ(radial.GetLabel(RadialMenuComponent::kDown), "Erase Mode");

    // One step right and two left from frame 3 go 4, 3, 2, which ends on the other side of the
    // start and shows that both directions move by one frame.
    m_project->LoadFrame(3, false);
    RadialClick(0.9f, 0.0f);
    EXPECT_EQ(m_project->GetCurrentFrameId(), 4);
    RadialClick(-0.9f, 0.0f);
    RadialClick(-0.9f, 0.0f);
    EXPECT_EQ(m_project->GetCurrentFrameId(), 2);

    ASSERT_TRUE(Onion().GetShowPoints());
    RadialClick(0.0f, 0.9f);
    EXPECT_FALSE(Onion().GetShowPoints());
    EXPECT_EQ(radial.GetLabel(RadialMenuComponent::kUp), "Hide Points") << "the label of the press that hid them";
    RadialClick(0.0f, 0.9f);
    EXPECT_TRUE(Onion().GetShowPoints());
    EXPECT_EQ(radial.GetLabel(RadialMenuComponent::kUp), "Show Points");
}

} // namespace
} // namespace LumivoxTest
