// The image arc over scripted drags: the slots it shows, scrolling forward
// and back, the ends of the list, the tap flag, hiding and showing, and the
// drags and removals that used to leave it unusable.
#include "app/core/Core.h"
#include "app/vrscene/ImageArc.h"
#include "app/vrscene/ImagePanel.h"
#include "app/vrscene/ImageRender.h"

#include "foundation/InteractiveObject.h"

#include <glm/trigonometric.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace ImageArcTests {

constexpr float kNoDrag = std::numeric_limits<float>::quiet_NaN();

class ImageArcTest : public ::testing::Test {
protected:
    ImageArc& Arc() { return *m_core.GetImageArc(); }
    ImageRender& Images() { return *m_core.GetImageRender(); }

    void AddSlides(int count)
    {
        for (int i = 0; i < count; ++i) {
            auto panel = std::make_shared<ImagePanel>();
            panel->SetType(ImagePanel::kSlide);
            panel->SetInteractive(true);
            panel->SetName(std::to_string(i));
            Images().AddImage(panel);
            m_slides.push_back(panel);
        }
        Arc().SetVisible(true);
    }
    // The arc's base with the identity frame under the slide preview: 0.6
    // behind the centre, 0.1 above it.
    static glm::vec3 Base() { return glm::vec3(0.0f, -0.6f, 0.1f); }
    static glm::vec3 OnArc(float degrees)
    {
        const float r = glm::radians(degrees);
        return Base() + 0.6f * glm::vec3(std::cos(r), std::sin(r), 0.0f);
    }
    // Takes `panel` with the right trigger, the hand at `degrees`.
    void Grab(size_t panel, float degrees)
    {
        m_slides[panel]->GetHandle()->m_activated = true;
        Arc().SetDragHand(true);
        Arc().SetRightHandPosition(OnArc(degrees));
        Arc().BeginDrag(OnArc(degrees));
        m_hand = degrees;
    }
    // One frame, the hand turned on by `degrees` (kNoDrag: no hand moved).
    void Frame(float degrees)
    {
        if (!std::isnan(degrees)) {
            m_hand += degrees;
            Arc().SetRightHandPosition(OnArc(m_hand));
        }
        Arc().Update(1.0f / 60.0f);
    }
    void Release()
    {
        for (const auto& slide : m_slides)
            slide->GetHandle()->m_activated = false;
    }
    // "visible index@angle ..." of the panels on show, angles from where they
    // stand around the base.
    std::string Shown() const
    {
        std::string shown;
        for (size_t i = 0; i < m_slides.size(); ++i) {
            if (!m_slides[i]->IsVisible())
                continue;
            const glm::vec3 offset = m_slides[i]->GetPosition() - Base();
            const long angle = std::lround(glm::degrees(std::atan2(offset.y, offset.x)));
            shown += (shown.empty() ? "" : " ") + std::to_string(i) + "@" + std::to_string(angle);
        }
        return shown;
    }
    std::vector<float> Angles() { return Arc().GetSlotAngles(); }

    Core m_core{glm::ivec2(96), false};
    std::vector<std::shared_ptr<ImagePanel>> m_slides;
    float m_hand = 90.0f;
};

void ExpectAngles(const std::vector<float>& actual, const std::vector<float>& expected)
{
    ASSERT_GE(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-3f) << "slot " << i;
}

TEST_F(ImageArcTest, ScriptedDragsScrollThroughTheSlides)
{
    struct Case {
        const char* name;
        int slides;
        int firstIndex;      // the remembered first index before the drag
        std::vector<float> drag; // the hand's turn per frame, panel `first` held
        int expectedFirst;
        std::vector<float> angles;
        const char* shown;
    };
    const Case cases[] = {
        {"three slides fill three slots", 3, 0, {kNoDrag}, 0, {130, 110, 90}, "0@130 1@110 2@90"},
        {"a drag turns every slot", 7, 0, {10}, 0, {140, 120, 100, 80, 60}, "0@140 1@120 2@100 3@80 4@60"},
        {"past 150 the next slide enters at 50", 7, 0, {25, 0}, 1, {135, 115, 95, 75, 50},
         "1@135 2@115 3@95 4@75 5@50"},
        {"at the end the first slot sticks at 150", 6, 1, {25, 0}, 1, {150, 130, 110, 90, 70},
         "1@150 2@130 3@110 4@90 5@70"},
        {"under 130 the previous slide enters at 150", 7, 2, {-5, 0}, 1, {150, 125, 105, 85, 65},
         "1@150 2@125 3@105 4@85 5@65"},
        {"at the start the arc snaps back", 7, 0, {-25, 0}, 0, {110, 90, 70, 50, 30},
         "0@110 1@90 2@70 3@50 4@30"},
        {"three slides snap to the last slot at 30", 3, 0, {-65, 0}, 0, {70, 50, 30}, "0@70 1@50 2@30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_slides.clear();
        for (const auto& panel : Images().GetImagesOfType(ImagePanel::kSlide))
            Images().RemoveImage(panel.get());
        Arc().ResetSlots();
        Arc().SetSlotCount(ImageArc::kSlotCount);
        Arc().SetFirstIndex(ImagePanel::kSlide, c.firstIndex);
        AddSlides(c.slides);
        Images().SetTypeVisible(ImagePanel::kSlide, true);
        Grab(static_cast<size_t>(c.firstIndex), 90.0f);
        for (const float step : c.drag)
            Frame(step);
        Release();
        EXPECT_EQ(Arc().GetFirstIndex(ImagePanel::kSlide), c.expectedFirst);
        ExpectAngles(Angles(), c.angles);
        EXPECT_EQ(Shown(), c.shown);
    }
}

TEST_F(ImageArcTest, OnlyADragUnderFiveDegreesInAllLeavesTheTap)
{
    AddSlides(3);
    Grab(1, 90.0f);
    Frame(2.0f);
    Frame(-4.0f); // 6 degrees of travel, 2 in all
    EXPECT_TRUE(m_slides[1]->IsTapped());
    Frame(4.0f);
    EXPECT_TRUE(m_slides[1]->IsTapped()) << "2 degrees in all";
    Frame(4.0f);
    EXPECT_FALSE(m_slides[1]->IsTapped()) << "6 degrees in all";
    Frame(-4.0f);
    EXPECT_TRUE(m_slides[1]->IsTapped()) << "back to 2 degrees in all";
    Grab(1, 40.0f);
    Frame(1.0f);
    EXPECT_TRUE(m_slides[1]->IsTapped()) << "a new drag starts its total afresh";
    EXPECT_NEAR(Arc().GetDragTotal(), 1.0f, 1e-3f);
}

TEST_F(ImageArcTest, HidingKeepsTheFirstIndexAndResetsTheSlots)
{
    AddSlides(7);
    auto feed = std::make_shared<ImagePanel>();
    feed->SetType(ImagePanel::kCameraFeed);
    Images().AddImage(feed);
    Grab(0, 90.0f);
    Frame(25.0f);
    Frame(0.0f);
    Release();
    ASSERT_EQ(Arc().GetFirstIndex(ImagePanel::kSlide), 1);

    Arc().SetVisible(false);
    Frame(kNoDrag);
    EXPECT_EQ(Shown(), "") << "every slide is hidden";
    EXPECT_TRUE(feed->IsVisible()) << "the camera feed is not the arc's";
    ExpectAngles(Angles(), {130, 110, 90, 70, 50});

    Arc().SetVisible(true);
    Frame(kNoDrag);
    EXPECT_EQ(Arc().GetFirstIndex(ImagePanel::kSlide), 1);
    EXPECT_EQ(Shown(), "1@130 2@110 3@90 4@70 5@50");
}

TEST_F(ImageArcTest, DragsWithoutADirectionOrWithRoundingLeaveTheArcUsable)
{
    // The sine of a quarter turn computed a hair past 1.
    EXPECT_FLOAT_EQ(ImageArc::TurnDegrees(glm::vec2(1.0f, 0.0f), glm::vec2(0.0f, 1.0000001f)), 90.0f);
    EXPECT_FLOAT_EQ(ImageArc::TurnDegrees(glm::vec2(0.0f, 1.0000001f), glm::vec2(1.0f, 0.0f)), -90.0f);

    AddSlides(7);
    // The drag starts with the hand straight above the base, then the hand
    // comes down onto the arc: no step is taken while a direction is missing.
    m_slides[0]->GetHandle()->m_activated = true;
    Arc().SetDragHand(true);
    Arc().BeginDrag(Base() + glm::vec3(0.0f, 0.0f, 0.4f));
    Arc().SetRightHandPosition(Base() + glm::vec3(0.0f, 0.0f, 0.2f));
    Frame(kNoDrag);
    Arc().SetRightHandPosition(OnArc(100.0f));
    Frame(kNoDrag);
    for (const float angle : Angles())
        EXPECT_TRUE(std::isfinite(angle));
    ExpectAngles(Angles(), {130, 110, 90, 70, 50});
    m_hand = 100.0f;
    Frame(10.0f);
    ExpectAngles(Angles(), {140, 120, 100, 80, 60});
    Frame(20.0f);
    Frame(0.0f);
    EXPECT_EQ(Arc().GetFirstIndex(ImagePanel::kSlide), 1) << "the arc still scrolls";
}

TEST_F(ImageArcTest, AFirstIndexBeyondThePanelsLeftComesBack)
{
    AddSlides(10);
    Arc().SetFirstIndex(ImagePanel::kSlide, 8);
    for (size_t i = 4; i < 10; ++i)
        Images().RemoveImage(m_slides[i].get());
    m_slides.resize(4);
    Frame(kNoDrag);
    EXPECT_EQ(Shown(), "0@130 1@110 2@90 3@70");
    EXPECT_EQ(Arc().GetFirstIndex(ImagePanel::kSlide), 0);
}

} // namespace ImageArcTests
