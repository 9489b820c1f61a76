// Sliders driven by pointer and wheel records through a real event manager:
// the drag geometry, clicks, the wheel steps, scrubbing factors, the double
// slider's wheel zones and crossing thumbs, multi slider anchors, and the
// choices for degenerate ranges and thumbs.
#include "gui/GUIEventTestSupport.h"

#include "gui/DoubleSlider.h"
#include "gui/MultiSlider.h"
#include "gui/Slider.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using LumivoxTest::MakeWidget;
using LumivoxTest::PointerRig;
using SB::BasicEvents::GUIAction;

namespace {

// The track runs from x -0.5 to 0.5 and y -0.1 to 0.1 of the square surface
// (half width 0.5, half height 0.1); a thumb is 0.1 wide, so offsets along
// the track are x + 0.5 and a thumb's centre runs from offset 0.05 to 0.95.
// On the range 0 to 90 a thumb centre at offset o stands for (o - 0.05) * 100.
constexpr float kTrackHeight = 0.2f;

template <class SliderClass>
SliderClass* AddSlider(PointerRig& rig, int thumbs, float thumbWidth = 0.1f)
{
    auto slider = MakeWidget<SliderClass>(
        {{kAnchorLeft, kUnitAbs, 0.5f}, {kAnchorWidth, kUnitAbs, 1.0f}, {kAnchorTop, kUnitAbs, 0.9f},
         {kAnchorHeight, kUnitAbs, kTrackHeight}});
    slider->SetAction("slide");
    slider->SetArgument("arg");
    for (int i = 0; i < thumbs; ++i)
        slider->AddChild(MakeWidget({{kAnchorLeft, kUnitAbs, 0.0f}, {kAnchorTop, kUnitAbs, 0.0f},
                                     {kAnchorWidth, kUnitAbs, thumbWidth}, {kAnchorHeight, kUnitAbs, kTrackHeight},
                                     {kAnchorConstAspect, kUnitAbs, SliderScrub::kThumbAspect}}));
    return rig.Add(std::move(slider));
}

// A multi slider's anchors, which the owning menu adds at run time.
std::unique_ptr<GUIElement> MakeAnchor()
{
    return MakeWidget({{kAnchorLeft, kUnitAbs, 0.0f}, {kAnchorTop, kUnitAbs, 0.0f}, {kAnchorWidth, kUnitAbs, 0.1f},
                       {kAnchorHeight, kUnitAbs, kTrackHeight}, {kAnchorConstAspect, kUnitAbs, 0.6f}});
}

float FirstAnchor(const GUIElement& element)
{
    return element.GetLayoutAnchors().front().value;
}

float AspectAnchor(const GUIElement& element)
{
    for (const LayoutAnchor& anchor : element.GetLayoutAnchors()) {
        if (anchor.type == kAnchorConstAspect)
            return anchor.value;
    }
    return -1.0f;
}

::testing::AssertionResult IsAction(const GUIAction& action, float value, float secondValue, bool inProgress,
                                    int cursor, const std::string& argument = "arg")
{
    if (action.action != "slide" || action.argument != argument || action.checked ||
        std::abs(action.value - value) > 1e-3f || std::abs(action.secondValue - secondValue) > 1e-3f ||
        action.inProgress != inProgress || action.cursor != cursor)
        return ::testing::AssertionFailure()
               << "action " << action.action << " (" << action.argument << ") value " << action.value << ", "
               << action.secondValue << " in progress " << action.inProgress << " cursor " << action.cursor;
    return ::testing::AssertionSuccess();
}

template <class SliderClass>
class SliderClickTest : public ::testing::Test {};
using SingleSliders = ::testing::Types<Slider, ScrubbingSlider>;
TYPED_TEST_SUITE(SliderClickTest, SingleSliders);

// A click sets the value to the clicked point: the release runs the drag
// step (in progress, no cursor) and then sends the final value with the
// releasing pointer.
TYPED_TEST(SliderClickTest, ClickSendsDragThenReleaseWithTheClickedValue)
{
    PointerRig rig;
    auto* slider = AddSlider<TypeParam>(rig, 1);
    slider->SetRange(0.0f, 90.0f);
    rig.AttachAndUpdate();

    rig.Move(0.1f, 0.0f, 1);
    EXPECT_TRUE(slider->IsSliderHovered(1));
    rig.Press(1);
    EXPECT_TRUE(slider->IsDragging());
    rig.Release(1);

    ASSERT_EQ(rig.recorder.actions.size(), 2u);
    EXPECT_TRUE(IsAction(rig.recorder.actions[0], 55.0f, 0.0f, true, 0));
    EXPECT_TRUE(IsAction(rig.recorder.actions[1], 55.0f, 0.0f, false, 1));
    EXPECT_NEAR(slider->GetValue(), 55.0f, 1e-3f);
    EXPECT_FALSE(slider->IsDragging());
}

TEST(SliderTest, DraggingPastTheEndsStopsAtTheRange)
{
    PointerRig rig;
    auto* slider = AddSlider<Slider>(rig, 1);
    slider->SetRange(0.0f, 90.0f);
    rig.AttachAndUpdate();
    rig.Move(0.0f, 0.0f);
    rig.Press();
    // The first move after the press brings the thumb to the pointer.
    rig.Move(-0.2f, 0.05f);
    EXPECT_NEAR(slider->GetValue(), 25.0f, 1e-3f);
    rig.Move(3.0f, 0.5f);
    EXPECT_FLOAT_EQ(slider->GetValue(), 90.0f);
    EXPECT_NEAR(FirstAnchor(*slider->GetChild(0)), 0.9f, 1e-5f);
    rig.Move(-3.0f, 0.0f);
    EXPECT_FLOAT_EQ(slider->GetValue(), 0.0f);
    EXPECT_FLOAT_EQ(FirstAnchor(*slider->GetChild(0)), 0.0f);
    EXPECT_TRUE(IsAction(rig.recorder.actions.back(), 0.0f, 0.0f, true, 0));
}

struct WheelCase {
    const char* name;
    float increment;
    float start;
    float amount;
    float expected;
};

constexpr WheelCase kWheelCases[] = {
    {"one percent of the range", -1.0f, 100.0f, 1.0f, 102.0f},
    {"the increment", 5.0f, 100.0f, 1.0f, 105.0f},
    {"amount 0 is a notch down", -1.0f, 100.0f, 0.0f, 98.0f},
    {"clamped to the maximum", 5.0f, 198.0f, 1.0f, 200.0f},
    {"clamped to the minimum", -1.0f, 1.0f, -3.0f, 0.0f},
};

TEST(SliderTest, WheelSteps)
{
    for (const WheelCase& row : kWheelCases) {
        PointerRig rig;
        auto* slider = AddSlider<ScrubbingSlider>(rig, 1);
        slider->SetRange(0.0f, 200.0f);
        slider->SetIncrement(row.increment);
        slider->SetValue(row.start);
        rig.AttachAndUpdate();
        rig.Wheel(row.amount, false, 1);
        EXPECT_NEAR(slider->GetValue(), row.expected, 1e-3f) << row.name;
        ASSERT_EQ(rig.recorder.actions.size(), 1u) << row.name;
        EXPECT_TRUE(IsAction(rig.recorder.actions[0], row.expected, 0.0f, false, 1)) << row.name;
        // The thumb follows at the next update.
        rig.Update();
        EXPECT_NEAR(FirstAnchor(*slider->GetChild(0)), row.expected / 200.0f * 0.9f, 1e-5f) << row.name;
    }
}

// With its flag set the wheel acts only where its pointer hovers; with the
// flag clear on every attached slider.
TEST(SliderTest, HoveredOnlyWheelActsWhereThePointerIs)
{
    PointerRig rig;
    auto* upper = AddSlider<Slider>(rig, 1);
    auto* lower = AddSlider<Slider>(rig, 1);
    lower->AddLayoutAnchor(kAnchorTop, kUnitAbs, 1.5f); // replaces the first top: y -0.5 to -0.7
    for (Slider* slider : {upper, lower}) {
        slider->SetRange(0.0f, 10.0f);
        slider->SetIncrement(1.0f);
    }
    rig.AttachAndUpdate();
    rig.Move(0.0f, 0.0f);
    rig.Wheel(1.0f, true);
    EXPECT_FLOAT_EQ(upper->GetValue(), 1.0f);
    EXPECT_FLOAT_EQ(lower->GetValue(), 0.0f);
    rig.Wheel(1.0f, false);
    EXPECT_FLOAT_EQ(upper->GetValue(), 2.0f);
    EXPECT_FLOAT_EQ(lower->GetValue(), 1.0f);
}

// A disabled slider ignores pointer moves but still takes presses, releases
// and the wheel.
TEST(SliderTest, DisabledSliderIgnoresMovesOnly)
{
    PointerRig rig;
    auto* slider = AddSlider<Slider>(rig, 1);
    slider->SetRange(0.0f, 90.0f);
    slider->SetIncrement(1.0f);
    slider->SetValue(30.0f);
    rig.AttachAndUpdate();
    rig.Move(0.0f, 0.0f);
    slider->SetEnabled(false);

    rig.Move(0.4f, 0.0f);
    rig.Move(5.0f, 5.0f);
    EXPECT_TRUE(slider->IsSliderHovered(0)); // left from before
    EXPECT_TRUE(rig.recorder.actions.empty());
    rig.Press();
    rig.Move(0.4f, 0.0f);
    EXPECT_TRUE(rig.recorder.actions.empty());
    rig.Release();
    ASSERT_FALSE(rig.recorder.actions.empty());
    // The release's drag step uses the offset of the last move it took.
    EXPECT_TRUE(IsAction(rig.recorder.actions.back(), 45.0f, 0.0f, false, 0));
    rig.Wheel(1.0f);
    EXPECT_FLOAT_EQ(slider->GetValue(), 46.0f);
}

TEST(SliderTest, ReleaseWithoutPressSendsOnlyTheReleaseAndOtherPointersAreIgnored)
{
    PointerRig rig;
    auto* slider = AddSlider<Slider>(rig, 1);
    slider->SetRange(0.0f, 90.0f);
    slider->SetValue(10.0f);
    rig.AttachAndUpdate();
    // Cursor indices other than 0 and 1 have no state: ignored.
    rig.Move(0.0f, 0.0f, 2);
    rig.Press(2);
    rig.Release(2);
    rig.Wheel(1.0f, false, -1);
    EXPECT_TRUE(rig.recorder.actions.empty());

    rig.Move(0.0f, 0.0f);
    rig.Release();
    ASSERT_EQ(rig.recorder.actions.size(), 1u);
    EXPECT_TRUE(IsAction(rig.recorder.actions[0], 10.0f, 0.0f, false, 0));
}

struct ScrubCase {
    const char* name;
    float trackHeightsFromCentre; // the pointer's distance from the track's centre line
    float factor;
};

constexpr ScrubCase kScrubCases[] = {
    {"on the track", 0.0f, 1.0f},
    {"two track heights above", 2.0f, 0.90625f},
    {"14.9 track heights above", 14.9f, 0.1f},
    {"far below", -40.0f, 0.1f},
};

// A scrubbing thumb starts from the press point and follows the pointer's
// horizontal movement by the follow factor; on the track it follows the
// pointer's position. The thumb's aspect anchor shows 0.6 times the factor.
TEST(SliderTest, ScrubbingFollowFactors)
{
    for (const ScrubCase& row : kScrubCases) {
        PointerRig rig;
        auto* slider = AddSlider<ScrubbingSlider>(rig, 1);
        slider->SetRange(0.0f, 90.0f);
        rig.AttachAndUpdate();
        rig.Move(0.0f, 0.0f);
        rig.Press();
        rig.Move(0.1f, row.trackHeightsFromCentre * kTrackHeight);
        const bool onTrack = row.trackHeightsFromCentre == 0.0f;
        // From the press point (offset 0.5), or from the pointer on the track.
        const float scrub = (onTrack ? 0.6f : 0.5f) + row.factor * 0.1f;
        EXPECT_NEAR(slider->GetValue(), (scrub - 0.05f) * 100.0f, 1e-3f) << row.name;
        EXPECT_NEAR(FirstAnchor(*slider->GetChild(0)), scrub - 0.05f, 1e-5f) << row.name;
        EXPECT_NEAR(AspectAnchor(*slider->GetChild(0)), 0.6f * row.factor, 1e-5f) << row.name;

        // The release lands where the pointer is and restores the thumb.
        rig.Move(0.1f, 0.0f);
        rig.Release();
        EXPECT_NEAR(slider->GetValue(), 55.0f, 1e-3f) << row.name;
        EXPECT_FLOAT_EQ(AspectAnchor(*slider->GetChild(0)), 0.6f) << row.name;
    }
}

struct DegenerateCase {
    const char* name;
    float minimum;
    float maximum;
    float thumbWidth;
};

constexpr DegenerateCase kDegenerateCases[] = {
    {"equal minimum and maximum", 5.0f, 5.0f, 0.1f},
    {"thumb as wide as the track", 5.0f, 95.0f, 1.0f},
    {"thumb wider than the track", 5.0f, 95.0f, 1.4f},
};

// The mappings would divide by zero: the value stays at the minimum and the
// thumb at the left end.
TEST(SliderTest, DegenerateRangesAndThumbsKeepTheMinimum)
{
    for (const DegenerateCase& row : kDegenerateCases) {
        PointerRig rig;
        auto* slider = AddSlider<Slider>(rig, 1, row.thumbWidth);
        auto* both = AddSlider<DoubleSlider>(rig, 2, row.thumbWidth);
        slider->SetRange(row.minimum, row.maximum);
        both->SetRange(row.minimum, row.maximum);
        slider->SetValue(50.0f);
        rig.AttachAndUpdate();
        EXPECT_FLOAT_EQ(FirstAnchor(*slider->GetChild(0)), 0.0f) << row.name;
        EXPECT_FLOAT_EQ(FirstAnchor(*both->GetChild(1)), 0.0f) << row.name;
        rig.Move(0.2f, 0.0f);
        rig.Press();
        rig.Move(0.3f, 0.0f);
        rig.Release();
        rig.Update();
        EXPECT_FLOAT_EQ(slider->GetValue(), row.minimum) << row.name;
        EXPECT_FLOAT_EQ(FirstAnchor(*slider->GetChild(0)), 0.0f) << row.name;
        EXPECT_FLOAT_EQ(both->GetUpperValue(), row.minimum) << row.name;
        for (const GUIAction& action : rig.recorder.actions)
            EXPECT_TRUE(std::isfinite(action.value) && std::isfinite(action.secondValue)) << row.name;
    }
}

// Layout files may give a knob's position in points; the slider's offsets
// are layout units, and the knob must stand where they say, whether its value
// was set or dragged.
TEST(SliderTest, AKnobLaidOutInPointsStandsAtItsValue)
{
    PointerRig rig;
    auto* slider = AddSlider<Slider>(rig, 0);
    slider->AddChild(MakeWidget({{kAnchorLeft, kUnitPt, 0.0f}, {kAnchorTop, kUnitAbs, 0.0f},
                                 {kAnchorWidth, kUnitAbs, 0.1f}, {kAnchorHeight, kUnitAbs, kTrackHeight}}));
    slider->SetRange(0.0f, 90.0f);
    slider->SetValue(45.0f);
    rig.AttachAndUpdate();
    const GUIElement& knob = *slider->GetChild(0);
    // The knob's left edge runs from the track's (-0.5) to 0.9 further.
    EXPECT_NEAR(knob.GetRect().left, -0.05f, 1e-4f);
    EXPECT_EQ(knob.GetLayoutAnchors().front().unit, kUnitAbs);

    rig.Move(0.3f, 0.0f);
    rig.Press();
    rig.Move(0.3f, 0.0f);
    rig.Release();
    rig.Update();
    EXPECT_NEAR(slider->GetValue(), 75.0f, 1e-3f);
    EXPECT_NEAR(knob.GetRect().left, 0.25f, 1e-4f) << "the knob is centred under the pointer";
}

// Before their owner sets them: the minimum, and a double slider's upper
// value the maximum.
TEST(SliderTest, UnsetValuesStartAtTheEndsOfTheRange)
{
    PointerRig rig;
    auto* slider = AddSlider<Slider>(rig, 1);
    auto* both = AddSlider<DoubleScrubbingSlider>(rig, 2);
    slider->SetRange(10.0f, 20.0f);
    both->SetRange(10.0f, 20.0f);
    rig.AttachAndUpdate();
    EXPECT_FLOAT_EQ(slider->GetValue(), 10.0f);
    EXPECT_FLOAT_EQ(both->GetLowerValue(), 10.0f);
    EXPECT_FLOAT_EQ(both->GetUpperValue(), 20.0f);
    EXPECT_FLOAT_EQ(FirstAnchor(*both->GetChild(0)), 0.0f);
    EXPECT_NEAR(FirstAnchor(*both->GetChild(1)), 0.9f, 1e-5f);
    // A value set before the range is kept.
    Slider early;
    early.SetValue(15.0f);
    early.SetRange(10.0f, 20.0f);
    EXPECT_FLOAT_EQ(early.GetValue(), 15.0f);
}

TEST(SliderTest, CloneKeepsTheStateButIsNotSubscribed)
{
    PointerRig rig;
    auto* slider = AddSlider<ScrubbingSlider>(rig, 1);
    slider->SetRange(0.0f, 90.0f);
    slider->SetValue(42.0f);
    rig.AttachAndUpdate();
    std::unique_ptr<GUIElement> copy = slider->CloneTree();
    auto* clone = dynamic_cast<ScrubbingSlider*>(copy.get());
    ASSERT_NE(clone, nullptr);
    EXPECT_FLOAT_EQ(clone->GetValue(), 42.0f);
    EXPECT_EQ(clone->GetAction(), "slide");
    EXPECT_EQ(clone->GetChildCount(), 1u);
    rig.Wheel(1.0f);
    EXPECT_FLOAT_EQ(clone->GetValue(), 42.0f);
    EXPECT_EQ(rig.recorder.actions.size(), 1u);
}

struct DoubleWheelCase {
    const char* name;
    float x;
    float amount;
    float minIncrement, minDecrement, maxIncrement, maxDecrement;
    float lower, upper; // before
    float expectedLower, expectedUpper;
};

// Lower value 20 and upper 70 on the range 0 to 90 unless the row says
// otherwise; the middle of the track is x 0, its 5% zone x -0.025 to 0.025.
constexpr DoubleWheelCase kDoubleWheelCases[] = {
    {"left: lower up by 1%", -0.3f, 1.0f, -1, -1, -1, -1, 20, 70, 20.9f, 70},
    {"left: down by minIncrement without minDecrement", -0.3f, -1.0f, 3, -1, -1, -1, 20, 70, 17, 70},
    {"left: down by minDecrement", -0.3f, -1.0f, 3, 4, -1, -1, 20, 70, 16, 70},
    {"left: never above the upper value", -0.3f, 1.0f, 3, -1, -1, -1, 69, 70, 70, 70},
    {"left: never below the minimum", -0.3f, -1.0f, -1, 50, -1, -1, 20, 70, 0, 70},
    {"right: upper down by maxDecrement", 0.3f, -1.0f, -1, -1, -1, 5, 20, 70, 20, 65},
    {"right: amount 0 steps down by minIncrement", 0.3f, 0.0f, 2, -1, 7, 7, 20, 70, 20, 68},
    {"right: never below the lower value", 0.3f, -1.0f, -1, -1, -1, 60, 20, 70, 20, 20},
    {"right: never above the maximum", 0.3f, 1.0f, -1, -1, 30, -1, 20, 70, 20, 90},
    {"middle: nothing moves", 0.02f, 1.0f, 5, 5, 5, 5, 20, 70, 20, 70},
    {"middle: nothing moves left of it either", -0.02f, -1.0f, 5, 5, 5, 5, 20, 70, 20, 70},
    // Just outside the zone on either side the thumbs move.
    {"just right of the zone: upper", 0.03f, 1.0f, 5, 5, 5, 5, 20, 70, 20, 75},
    {"just left of the zone: lower", -0.03f, -1.0f, 5, 5, 5, 5, 20, 70, 15, 70},
};

TEST(DoubleSliderTest, WheelZones)
{
    for (const DoubleWheelCase& row : kDoubleWheelCases) {
        PointerRig rig;
        auto* slider = AddSlider<DoubleSlider>(rig, 2);
        slider->SetRange(0.0f, 90.0f);
        slider->SetMinIncrement(row.minIncrement);
        slider->SetMinDecrement(row.minDecrement);
        slider->SetMaxIncrement(row.maxIncrement);
        slider->SetMaxDecrement(row.maxDecrement);
        slider->SetLowerValue(row.lower);
        slider->SetUpperValue(row.upper);
        rig.AttachAndUpdate();
        rig.Move(row.x, 0.0f, 1);
        rig.Wheel(row.amount, true, 1);
        EXPECT_NEAR(slider->GetLowerValue(), row.expectedLower, 1e-3f) << row.name;
        EXPECT_NEAR(slider->GetUpperValue(), row.expectedUpper, 1e-3f) << row.name;
        ASSERT_EQ(rig.recorder.actions.size(), 1u) << row.name;
        EXPECT_TRUE(IsAction(rig.recorder.actions[0], row.expectedLower, row.expectedUpper, false, 1)) << row.name;
    }
}

// A press takes the nearer thumb, which may be dragged past the other.
TEST(DoubleSliderTest, NearerThumbDragsAndMayCrossTheOther)
{
    PointerRig rig;
    auto* slider = AddSlider<DoubleSlider>(rig, 2);
    slider->SetRange(0.0f, 90.0f);
    slider->SetLowerValue(20.0f);
    slider->SetUpperValue(70.0f);
    rig.AttachAndUpdate();
    rig.Move(0.3f, 0.0f); // offset 0.8: nearer the upper thumb (centre 0.75)
    rig.Press();
    EXPECT_TRUE(slider->IsDraggingUpper());
    EXPECT_FALSE(slider->IsDraggingLower());
    rig.Move(-0.4f, 0.0f);
    EXPECT_NEAR(slider->GetUpperValue(), 5.0f, 1e-3f);
    EXPECT_TRUE(IsAction(rig.recorder.actions.back(), 20.0f, 5.0f, true, 0));
    rig.Release(); // the upper thumb now lies left of the lower one
    EXPECT_TRUE(IsAction(rig.recorder.actions.back(), 20.0f, 5.0f, false, 0));
    EXPECT_FALSE(slider->IsDraggingUpper());
}

TEST(DoubleSliderTest, ScrubbingClickMovesTheNearerThumbToThePointer)
{
    PointerRig rig;
    auto* slider = AddSlider<DoubleScrubbingSlider>(rig, 2);
    slider->SetRange(0.0f, 90.0f);
    slider->SetLowerValue(20.0f);
    slider->SetUpperValue(70.0f);
    rig.AttachAndUpdate();
    rig.Move(-0.2f, 0.0f);
    rig.Press();
    rig.Release();
    EXPECT_NEAR(slider->GetLowerValue(), 25.0f, 1e-3f);
    EXPECT_FLOAT_EQ(slider->GetUpperValue(), 70.0f);
    EXPECT_TRUE(IsAction(rig.recorder.actions.back(), 25.0f, 70.0f, false, 0));
}

// Anchors at 10, 50 and 80 on the range 0 to 90: their centres lie at
// offsets 0.15, 0.55 and 0.85 (x -0.35, 0.05 and 0.35).
template <class SliderClass>
SliderClass* AddMultiSlider(PointerRig& rig)
{
    auto* slider = AddSlider<SliderClass>(rig, 0);
    slider->SetRange(0.0f, 90.0f);
    for (float value : {10.0f, 50.0f, 80.0f})
        slider->AddAnchor(MakeAnchor(), value);
    rig.AttachAndUpdate();
    return slider;
}

TEST(MultiSliderTest, DragSendsTheFirstTwoValues)
{
    PointerRig rig;
    auto* slider = AddMultiSlider<MultiSlider>(rig);
    EXPECT_NEAR(FirstAnchor(*slider->GetChild(2)), 0.8f, 1e-5f);
    rig.Move(0.06f, 0.0f, 1);
    rig.Press(1);
    EXPECT_TRUE(slider->IsDragging(1));
    rig.Move(0.15f, 0.0f, 1);
    EXPECT_NEAR(slider->GetValue(1), 60.0f, 1e-3f);
    EXPECT_TRUE(IsAction(rig.recorder.actions.back(), 10.0f, 60.0f, true, 0));
    rig.Release(1);
    EXPECT_TRUE(IsAction(rig.recorder.actions.back(), 10.0f, 60.0f, false, 1));
    EXPECT_FALSE(slider->IsDragging(1));

    // Only anchors 0 and 1 compete for a press: next to anchor 2 the
    // press takes anchor 1.
    rig.Move(0.34f, 0.0f);
    rig.Press();
    EXPECT_TRUE(slider->IsDragging(1));
    EXPECT_FALSE(slider->IsDragging(2));
}

TEST(MultiSliderTest, RemoveAnchorKeepsItsChild)
{
    PointerRig rig;
    auto* slider = AddMultiSlider<MultiSlider>(rig);
    slider->RemoveAnchor(0);
    slider->RemoveAnchor(7);
    EXPECT_EQ(slider->GetAnchorCount(), 2);
    EXPECT_EQ(slider->GetChildCount(), 3u);
    EXPECT_FLOAT_EQ(slider->GetValue(0), 50.0f);
    EXPECT_FLOAT_EQ(slider->GetValue(1), 80.0f);
}

// A multi scrubbing slider takes the nearest anchor of all and names it in
// decimal as the argument of its actions.
TEST(MultiSliderTest, ScrubbingSendsTheAnchorIndexAsArgument)
{
    PointerRig rig;
    auto* slider = AddMultiSlider<MultiScrubbingSlider>(rig);
    rig.Move(0.36f, 0.0f);
    rig.Press();
    EXPECT_TRUE(slider->IsDragging(2));
    EXPECT_FALSE(slider->IsDragging(1));
    rig.Move(0.37f, 0.0f); // on the track: the pointer's offset plus its movement
    EXPECT_NEAR(slider->GetValue(2), 83.0f, 1e-3f);
    EXPECT_TRUE(IsAction(rig.recorder.actions.back(), 83.0f, 0.0f, true, 0, "2"));
    rig.Release();
    EXPECT_TRUE(IsAction(rig.recorder.actions.back(), 82.0f, 0.0f, false, 0, "2"));
    EXPECT_FLOAT_EQ(slider->GetValue(0), 10.0f);
    EXPECT_FLOAT_EQ(slider->GetValue(1), 50.0f);

    // Without anchors a press or release only clears the press.
    PointerRig empty;
    auto* bare = AddSlider<MultiScrubbingSlider>(empty, 0);
    empty.AttachAndUpdate();
    empty.Move(0.0f, 0.0f);
    empty.Press();
    empty.Release();
    EXPECT_FALSE(bare->IsPressed());
    EXPECT_TRUE(empty.recorder.actions.empty());
}

} // namespace
