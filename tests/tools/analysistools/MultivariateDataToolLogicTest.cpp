// The multivariate data tool's logic: the radial menu's show/hide button
// for the current source's plot, and when the tool is available.
#include "MultivariateDataToolTestSupport.h"

namespace LumivoxTest {
namespace {

using Radial = RadialMenuComponent;

class MultivariateDataToolLogicTest : public MultivariateDataToolTest {
protected:
    // A touchpad click with the thumb towards the up button.
    void ClickUp()
    {
        m_vr->Right()->SetThumb(0.0f, 0.9f, VRController::kTouched);
        Frames(1);
        Click(kTouchpad);
        m_vr->Right()->SetThumb(0.0f, 0.0f, 0);
        Frames(1);
    }
    bool PressPad() { return Logic()->OnButtonPress(m_vr->Right(), nullptr, kTouchpad); }
};

TEST_F(MultivariateDataToolLogicTest, TheCentreCancels)
{
    EXPECT_EQ(Radial()->GetLabel(Radial::kCenter), "Cancel");
}

TEST_F(MultivariateDataToolLogicTest, TheUpButtonHidesAndShowsTheCurrentPlot)
{
    MVD::Visualization& plot = UsePlot(1, {"a", "b"}, glm::ivec4(0, 1, -1, -1));
    plot.SetVisible(true);
    EXPECT_FALSE(PressPad());
    EXPECT_EQ(Radial()->GetLabel(Radial::kUp), "Hide Scatter Plot");

    ClickUp();
    EXPECT_FALSE(plot.IsVisible());
    // The next press offers to show it again.
    ClickUp();
    EXPECT_TRUE(plot.IsVisible());
    EXPECT_EQ(Radial()->GetLabel(Radial::kUp), "Show Scatter Plot");

    // Other buttons leave the radial menu as it was, and are not taken.
    EXPECT_FALSE(Logic()->OnButtonPress(m_vr->Right(), nullptr, kTrigger));
    EXPECT_EQ(Radial()->GetLabel(Radial::kUp), "Show Scatter Plot");
}

TEST_F(MultivariateDataToolLogicTest, WithoutAProjectTheUpButtonIsBlank)
{
    MVD::Visualization& plot = UsePlot(0, {"a"}, glm::ivec4(0, -1, -1, -1));
    plot.SetVisible(true);
    ASSERT_FALSE(PressPad());
    ASSERT_EQ(Radial()->GetLabel(Radial::kUp), "Hide Scatter Plot");
    m_app.GetCore()->SetProject(nullptr);
    m_project = nullptr;

    EXPECT_FALSE(PressPad());
    EXPECT_EQ(Radial()->GetLabel(Radial::kUp), "");
}

TEST_F(MultivariateDataToolLogicTest, TheToolNeedsAPlotWithColumns)
{
    struct Case {
        const char* what;
        std::vector<int> filled; // sources whose plots have columns
        bool disabled;
    };
    const Case cases[] = {
        {"all plots empty", {}, true},
        {"only mask statistics", {2}, false},
        {"only none", {0}, false},
        {"annotation and mask statistics", {1, 2}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int source = 0; source < 3; ++source)
            Plot(source).SetDataset(MVD::Dataset());
        for (const int source : c.filled)
            Plot(source).SetDataset(MakeDataset({"a"}));
        // The current source does not matter.
        Client().UpdateMVDSource(1);
        EXPECT_EQ(Logic()->IsDisabled(), c.disabled);
    }
    m_app.GetCore()->SetProject(nullptr);
    m_project = nullptr;
    EXPECT_TRUE(Logic()->IsDisabled());
}

} // namespace
} // namespace LumivoxTest
