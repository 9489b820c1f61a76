// The timeline's tick rule and its tick-mark elements (sprites with labels,
// built on the GL context).
#include "gui/GUITestSupport.h"

#include "gui/Label.h"
#include "gui/Timeline.h"

#include "render/Material.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using LumivoxTest::GUIFixture;

namespace {

// Expands a rule into the seconds it marks, so that a case can be compared as a plain list. The
// end is exclusive: first 25, step 25 and 100 seconds give 25, 50, 75 and no mark at 100. The step
// is tested in the loop condition because a step of 0 would otherwise never end.
std::vector<int> TickSeconds(const Timeline::TickRule& rule)
{
    std::vector<int> seconds;
    for (int t = rule.first; rule.step > 0 && t < rule.seconds; t += rule.step)
        seconds.push_back(t);
    return seconds;
}

// The duration is in milliseconds but the expected ticks are in seconds.
struct TickCase {
    int durationMs;
    float width;
    float zoom;
    std::vector<int> ticks;
};

class TimelineTest : public GUIFixture {
protected:
    // The name is set before the duration and the width, since the marks take their names from it.
    // The width anchor is the first one added, and later checks rely on finding it at index 0.
    std::unique_ptr<Timeline> Make(int durationMs, float width)
    {
        auto timeline = std::make_unique<Timeline>();
        timeline->SetNameAndActor("tl", nullptr);
        timeline->AddLayoutAnchor(kAnchorWidth, kUnitPt, width);
        timeline->SetDurationMs(durationMs);
        timeline->SetWidth(width);
        return timeline;
    }

    // Keeps the child order, so comparing the result checks the positions of the children as well
    // as their names.
    static std::vector<std::string> ChildNames(GUIElement& element)
    {
        std::vector<std::string> names;
        for (size_t i = 0; i < element.GetChildCount(); ++i)
            names.push_back(element.GetChild(i)->GetName());
        return names;
    }
};

} // namespace

TEST(TimelineTickRule, SpacingFollowsTheDensity)
{
    const TickCase cases[] = {
        {100000, 500, 1, {25, 50, 75}},
        {95000, 500, 1, {17, 48, 79}},
        {10000, 800, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {10000, 300, 1, {}},
        {100000, 500, 2, {20, 40, 60, 80}},
        {0, 500, 1, {}},      // no duration: no ticks, and no division by zero
        {999, 500, 1, {}},    // under a second
        {60000, 0, 1, {30}},  // no width yet: the widest spacing
        {5000, 1e30f, 1, {1, 2, 3, 4}}, // any density is defined
    };
    for (const TickCase& c : cases) {
        const Timeline::TickRule rule = Timeline::ComputeTickRule(c.durationMs, c.width, c.zoom);
        EXPECT_EQ(TickSeconds(rule), c.ticks) << c.durationMs << " ms, width " << c.width << ", zoom " << c.zoom;
        // Needed beside the list check: TickSeconds turns a step of 0 into an empty list, which
        // would pass in the cases that expect no ticks.
        EXPECT_GE(rule.step, 1);
    }
}

TEST_F(TimelineTest, TickMarksAreNamedAnchoredAndLabelled)
{
    std::unique_ptr<Timeline> timeline = Make(100000, 500);
    EXPECT_EQ(ChildNames(*timeline),
              (std::vector<std::string>{"tl_tickMark_25", "tl_tickMark_50", "tl_tickMark_75"}));
    EXPECT_EQ(timeline->GetTickStep(), 25);
    EXPECT_TRUE(timeline->GetTickMarksChanged());

    // Child 1 is the mark at 50 s.
    GUIElement& tick = *timeline->GetChild(1);
    const std::vector<LayoutAnchor>& anchors = tick.GetLayoutAnchors();
    ASSERT_EQ(anchors.size(), 4u);
    EXPECT_EQ(anchors[0].type, kAnchorWidth);
    EXPECT_EQ(anchors[0].unit, kUnitPt);
    EXPECT_EQ(anchors[0].value, 5);
    EXPECT_EQ(anchors[1].value, 80);
    EXPECT_EQ(anchors[2].type, kAnchorTop);
    EXPECT_EQ(anchors[2].value, -35);
    EXPECT_EQ(anchors[3].type, kAnchorLeft);
    EXPECT_EQ(anchors[3].unit, kUnitRel);
    // The relative unit counts in percent: 50 s of 100 s is 50, not 0.5.
    EXPECT_FLOAT_EQ(anchors[3].value, 50);
    ASSERT_NE(tick.GetRenderProxy().GetMaterial(), nullptr);
    EXPECT_EQ(tick.GetRenderProxy().GetMaterial()->GetName(), "tl_tickMark_50_material");
    // The colour is held in linear form: 121/255 is about 0.475, and raised to 2.2 it is about
    // 0.194.
    EXPECT_NEAR(tick.GetRenderProxy().GetColor().b, std::pow(121 / 255.0f, 2.2f), 1e-6f);

    ASSERT_EQ(tick.GetChildCount(), 1u);
    auto& label = dynamic_cast<Label&>(*tick.GetChild(0));
    EXPECT_EQ(label.GetName(), "tl_tickMark_50_label");
    EXPECT_EQ(label.m_text, " 50 ");
    EXPECT_EQ(label.m_style, 4);
    EXPECT_EQ(label.m_alignment, Label::kBottom);
    EXPECT_EQ(label.GetLayoutAnchors()[0].value, -20);
    EXPECT_EQ(label.GetLayoutAnchors()[1].value, -15);

    // Percent of the duration, not of whole seconds.
    std::unique_ptr<Timeline> uneven = Make(95000, 500);
    // The first mark stands at 17 s of 95 s, which is about 17.89 percent.
    EXPECT_FLOAT_EQ(uneven->GetChild(0)->GetLayoutAnchors()[3].value, 100000.0f / 95000.0f * 17.0f);
}

TEST_F(TimelineTest, RebuildsOnlyWhenTheStepOrTheDurationChanges)
{
    std::unique_ptr<Timeline> timeline = Make(100000, 500);
    // The owner's marker stays through every rebuild.
    auto marker = std::make_unique<GUIElement>();
    marker->SetNameAndActor("keyFrameMarker", nullptr);
    timeline->AddChild(std::move(marker));
    // Kept only to compare addresses: the same pointer at index 0 shows that the marks were not
    // replaced.
    GUIElement* firstTick = timeline->GetChild(0);
    // Make leaves the flag set, so it is cleared here; a later true can then come only from the
    // calls that follow.
    timeline->SetTickMarksChanged(false);

    timeline->SetWidth(500);
    timeline->SetWidth(510); // p = 5: still step 25
    EXPECT_FALSE(timeline->GetTickMarksChanged());
    EXPECT_EQ(timeline->GetChild(0), firstTick) << "not rebuilt";

    timeline->SetDurationMs(100000); // the same duration: not forced
    EXPECT_FALSE(timeline->GetTickMarksChanged());

    // Back to 500, so that zoom 2 gives the width of 1000 checked below.
    timeline->SetWidth(500);
    timeline->SetZoom(2.0f);
    EXPECT_TRUE(timeline->GetTickMarksChanged());
    EXPECT_EQ(timeline->GetTickStep(), 20);
    // The marker now comes first: the old marks before it were removed and the new ones were added
    // after it.
    EXPECT_EQ(ChildNames(*timeline), (std::vector<std::string>{"keyFrameMarker", "tl_tickMark_20", "tl_tickMark_40",
                                                              "tl_tickMark_60", "tl_tickMark_80"}));
    EXPECT_EQ(timeline->GetLayoutAnchors()[0].value, 1000) << "the width anchor follows the zoom";
    EXPECT_EQ(timeline->GetLayoutAnchors()[0].unit, kUnitPt);

    // A new duration always rebuilds, even with the same step; 0 leaves
    // only the marker.
    timeline->SetTickMarksChanged(false);
    timeline->SetDurationMs(100500);
    EXPECT_TRUE(timeline->GetTickMarksChanged());
    // The marker and four marks, at 20, 40, 60 and 80. The extra half second adds no mark at 100.
    EXPECT_EQ(timeline->GetChildCount(), 5u);
    timeline->SetDurationMs(0);
    EXPECT_EQ(ChildNames(*timeline), (std::vector<std::string>{"keyFrameMarker"}));

    // Negative settings leave the marks alone.
    timeline->SetDurationMs(100000);
    // Counted after the duration is restored, so there are marks that a wrong rebuild could
    // remove.
    const size_t count = timeline->GetChildCount();
    timeline->SetTickMarksChanged(false);
    timeline->SetZoom(-1.0f);
    EXPECT_FALSE(timeline->GetTickMarksChanged());
    EXPECT_EQ(timeline->GetChildCount(), count);
}

TEST_F(TimelineTest, ACloneKeepsItsSettingsAndTickMarks)
{
    std::unique_ptr<Timeline> timeline = Make(100000, 500);
    timeline->SetZoom(2.0f);
    std::unique_ptr<GUIElement> copy = timeline->CloneTree();
    auto& copied = dynamic_cast<Timeline&>(*copy);
    EXPECT_EQ(copied.GetDurationMs(), 100000);
    // The width stays as it was set; the zoom scales the width anchor, not this value.
    EXPECT_EQ(copied.GetWidth(), 500);
    EXPECT_EQ(copied.GetZoom(), 2.0f);
    EXPECT_EQ(copied.GetTickStep(), 20);
    // One child for each mark of step 20. It is an ASSERT because the next line reaches into child
    // 0.
    ASSERT_EQ(copied.GetChildCount(), 4u);
    EXPECT_NE(dynamic_cast<Label*>(copied.GetChild(0)->GetChild(0)), nullptr) << "labels are cloned as labels";
}
