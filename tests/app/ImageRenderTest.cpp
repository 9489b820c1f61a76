// The image render: which panels the visible types show, the active type,
// the highlight of entry i + 1, and the drawing of the panels on show (the
// picture's corners and the outline) with the head set in use.
#include "ApplicationTestSupport.h"

#include "app/core/Core.h"
#include "app/vrscene/ImagePanel.h"
#include "app/vrscene/ImageRender.h"

#include "render/GeometryRenderer.h"
#include "render/Texture.h"

#include "foundation/InteractiveObject.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/trigonometric.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ImageRenderTests {

// Checks an ImageRender from two sides. The list tests fill a plain RenderList and read panel
// flags back as strings of plus and minus signs, in entry order. The drawing tests run inside an
// initialised application, where Update writes triangles and lines into the core's
// GeometryRenderer and the tests read the corners back from there. The step tables run on one
// shared list, so each row starts from the state the row before it left, and reordering rows
// changes what they test.
std::shared_ptr<ImagePanel> MakeRenderPanel(int type, const std::string& name)
{
    auto panel = std::make_shared<ImagePanel>();
    panel->SetType(type);
    panel->SetInteractive(true);
    panel->SetName(name);
    return panel;
}

// A feed, two slides and two scenes, in the order the application adds them.
struct RenderList {
    ImageRender images;
    std::shared_ptr<ImagePanel> feed = MakeRenderPanel(ImagePanel::kCameraFeed, "feed");
    std::vector<std::shared_ptr<ImagePanel>> slides{MakeRenderPanel(ImagePanel::kSlide, "s0"),
                                                    MakeRenderPanel(ImagePanel::kSlide, "s1")};
    std::vector<std::shared_ptr<ImagePanel>> scenes{MakeRenderPanel(ImagePanel::kScene, "n0"),
                                                    MakeRenderPanel(ImagePanel::kScene, "n1")};
    RenderList()
    {
        // The feed has to go in first: the expected strings and the highlight rows count
        // positions, with the feed at 0, the slides at 1 and 2 and the scenes at 3 and 4.
        images.AddImage(feed);
        for (const auto& panels : {slides, scenes})
            for (const auto& panel : panels)
                images.AddImage(panel);
    }
    // "fss--": feed, slides, scenes, each '+' shown and '-' hidden (the
    // handle enabled with it).
    std::string Shown() const
    {
        std::string shown;
        for (const ImageRender::Entry& entry : images.GetEntries()) {
            EXPECT_EQ(entry.panel->GetHandle()->m_enabled, entry.panel->IsVisible()) << entry.panel->GetName();
            shown += entry.panel->IsVisible() ? '+' : '-';
        }
        return shown;
    }
};

TEST(ImageRenderTest, TheTypeSwitchesShowTheirPanelsAndNeverHideTheFeed)
{
    RenderList list;
    EXPECT_EQ(list.images.GetVisibleTypes(), std::vector<int>{ImagePanel::kCameraFeed});
    EXPECT_EQ(list.images.GetActiveType(), ImagePanel::kCameraFeed);
    EXPECT_EQ(list.Shown(), "+----") << "panels of a type not on show are hidden as they are added";
    EXPECT_EQ(list.images.GetImageNames(), (std::vector<std::string>{"feed", "s0", "s1", "n0", "n1"}));

    struct Step {
        int type;
        bool visible;
        std::vector<int> types;
        int active;
        const char* shown;
    };
    // Newly shown types are appended, and showing a listed type again adds no duplicate but brings
    // its panels back after kHideAll. Showing the scenes hides the slides, yet the active type
    // stays 0 until the slides are switched off; then {2, 1} gives 1. In these rows the active
    // type is the first listed one other than the feed's. kHideAll hides the panels whether it is
    // passed true or false, and leaves the list of types alone.
    const Step steps[] = {
        {ImagePanel::kSlide, true, {2, 0}, 0, "+++--"},
        {ImagePanel::kHideAll, true, {2, 0}, 0, "+----"},
        {ImagePanel::kSlide, true, {2, 0}, 0, "+++--"},
        {ImagePanel::kScene, false, {2, 0}, 0, "+++--"}, // not listed: nothing
        {ImagePanel::kScene, true, {2, 0, 1}, 0, "+--++"},
        {ImagePanel::kSlide, false, {2, 1}, 1, "+--++"},
        {ImagePanel::kHideAll, false, {2, 1}, 1, "+----"},
        {ImagePanel::kCameraFeed, false, {1}, 1, "-----"}, // only by its own type
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.type) + (step.visible ? " on" : " off"));
        list.images.SetTypeVisible(step.type, step.visible);
        EXPECT_EQ(list.images.GetVisibleTypes(), step.types);
        EXPECT_EQ(list.images.GetActiveType(), step.active);
        EXPECT_EQ(list.Shown(), step.shown);
    }
    list.images.SetTypeVisible(ImagePanel::kScene, true);
    EXPECT_EQ(list.images.GetImages(), (ImageRender::Panels{list.scenes[0], list.scenes[1]}));
    EXPECT_EQ(list.images.GetImages(true), list.scenes) << "the feed's type is no longer on show";
    list.images.SetTypeVisible(ImagePanel::kCameraFeed, true);
    // The feed comes first although its type was switched on last: the result follows entry order,
    // not the order of the visible types.
    EXPECT_EQ(list.images.GetImages(true), (ImageRender::Panels{list.feed, list.scenes[0], list.scenes[1]}));
    // The slides are hidden at this point, so this lookup goes by type alone.
    EXPECT_EQ(list.images.GetImagesOfType(ImagePanel::kSlide), list.slides);

    EXPECT_TRUE(list.images.RemoveImage(list.scenes[0].get()));
    // The pointer is still valid, because list.scenes shares ownership of the removed panel; a
    // second removal finds nothing and returns false.
    EXPECT_FALSE(list.images.RemoveImage(list.scenes[0].get()));
    // The feed is on show again here, yet the call without the argument leaves it out.
    EXPECT_EQ(list.images.GetImages(), ImageRender::Panels{list.scenes[1]});
}

TEST(ImageRenderTest, TheHighlightTakesTheEntryBehindTheIndex)
{
    RenderList list;
    struct Row {
        int index;
        const char* highlighted; // per entry; "=" leaves the flags as they were
    };
    // Index i selects entry i + 1 of five, so 4 means position 5, one past the end, which clears
    // every flag, while 5 and -2 fall outside and are ignored. Those two rows can only show this
    // because the row for 2 before them left a flag set.
    const Row rows[] = {
        {0, "-+---"},  // the first slide, behind the feed
        {1, "--+--"},
        {3, "----+"},
        {4, "-----"},  // the blank position after the last entry
        {2, "---+-"},
        {5, "---+-"},  // further out: nothing changes
        {-2, "---+-"},
        {-1, "+----"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        list.images.SetHighlightedIndex(row.index);
        std::string flags;
        for (const ImageRender::Entry& entry : list.images.GetEntries())
            flags += entry.panel->IsHighlighted() ? '+' : '-';
        EXPECT_EQ(flags, row.highlighted);
    }
    list.images.ClearHighlights();
    for (const ImageRender::Entry& entry : list.images.GetEntries())
        EXPECT_FALSE(entry.panel->IsHighlighted());
}

// The renderer under test output is the core's own, so whatever the application has already drawn
// there must be cleared before counting.
class ImageRenderDrawTest : public LumivoxTest::InitialisedApplicationTest {
protected:
    Core& TheCore() { return *m_app.GetCore(); }
    GeometryRenderer& Renderer() { return *TheCore().GetGeometryRenderer(); }
    glm::vec3 VertexOf(int index) const
    {
        const GlowVertex& v = m_app.GetCore()->GetGeometryRenderer()->GetVertices()[static_cast<size_t>(index)];
        return {v.x, v.y, v.z};
    }
};

// The tolerance absorbs the float rounding of the quarter turn, whose cosine is not exactly zero.
void ExpectNear(const glm::vec3& actual, const glm::vec3& expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-5f);
    EXPECT_NEAR(actual.y, expected.y, 1e-5f);
    EXPECT_NEAR(actual.z, expected.z, 1e-5f);
}

TEST_F(ImageRenderDrawTest, APanelIsARectangleUnderItsAnchorWithItsHandleAndOutline)
{
    ImageRender images(&TheCore());
    // The type is switched on before the panel is added, since a panel of a type not on show is
    // hidden on adding.
    images.SetTypeVisible(ImagePanel::kSlide, true);
    auto panel = MakeRenderPanel(ImagePanel::kSlide, "wide");
    // 200 x 100 pixels at scale 2: 0.2 wide, 0.1 high; the frame turned a
    // quarter about Z (X along world Y, Y along world -X) and offset.
    panel->SetTexture(SB::Texture::Create(), glm::ivec2(200, 100));
    panel->SetScale(2.0f);
    panel->SetPosition(glm::vec3(1.0f, 2.0f, 3.0f));
    glm::mat4 transform = glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0.0f, 0.0f, 1.0f));
    // Only the translation column is replaced; the rotation in the first three columns stays.
    transform[3] = glm::vec4(0.0f, 0.0f, 0.5f, 1.0f);
    panel->SetTransform(transform);
    images.AddImage(panel);
    auto hidden = MakeRenderPanel(ImagePanel::kSlide, "hidden");
    hidden->SetTexture(SB::Texture::Create(), glm::ivec2(10, 10));
    // Its type is on show, so only its own flag keeps this panel out of the drawing.
    hidden->SetVisible(false);
    images.AddImage(hidden);

    Renderer().Clear(false);
    images.Update(0.0f);
    EXPECT_TRUE(Renderer().GetTriangles().empty()) << "nothing is drawn on the desktop";

    TheCore().SetUseVirtualDisplay(true);
    // No clear is needed in between, as the desktop update added nothing; the three corners
    // counted below all come from this call.
    images.Update(0.0f);
    const std::vector<TexturedPrimitive>& corners = Renderer().GetTriangles();
    ASSERT_EQ(corners.size(), 3u) << "one rectangle: the hidden panel is not drawn";
    // The anchor: P + T + 0.1 Y = (1, 2, 3.5) + 0.1 (-1, 0, 0).
    const glm::vec3 anchor(0.9f, 2.0f, 3.5f);
    const glm::vec3 across(0.0f, 0.1f, 0.0f); // half the width along X
    ExpectNear(VertexOf(corners[0].vertexIndex), anchor - glm::vec3(0, 0, 0.2f) - across); // bottom left
    ExpectNear(VertexOf(corners[1].vertexIndex), anchor - glm::vec3(0, 0, 0.2f) + across); // bottom right
    ExpectNear(VertexOf(corners[2].vertexIndex), anchor - glm::vec3(0, 0, 0.1f) - across); // top left
    EXPECT_EQ(corners[0].texture, panel->GetTexture());
    EXPECT_TRUE(Renderer().GetLineIndices().empty()) << "no outline without the highlight";

    const InteractiveBox& handle = *panel->GetHandle();
    // Update also places the handle, with its position at the picture's bottom left corner, here
    // (0.9, 1.9, 3.3), rather than at the centre.
    ExpectNear(handle.GetPosition(), anchor - glm::vec3(0, 0, 0.2f) - across);
    ExpectNear(glm::vec3(handle.GetRotation()[0]), glm::vec3(transform[0]));
    ExpectNear(handle.GetSize(), glm::vec3(0.1f, -0.05f + 0.02f, 0.1f));

    Renderer().Clear(false);
    panel->SetHighlighted(true);
    images.Update(0.0f);
    const std::vector<int32_t>& lines = Renderer().GetLineIndices();
    // Each edge stores both of its end indices, so four edges give eight.
    ASSERT_EQ(lines.size(), 8u) << "four edges";
    for (const int32_t index : lines) {
        const GlowVertex& v = Renderer().GetVertices()[static_cast<size_t>(index)];
        EXPECT_EQ(glm::ivec3(v.r, v.g, v.b), glm::ivec3(255, 153, 5));
        EXPECT_FLOAT_EQ(v.size, 0.005f);
    }
}

TEST_F(ImageRenderDrawTest, ThePreviewsHighlightTheirPanelOnShowWhateverStandsInFront)
{
    Core& core = TheCore();
    // This must be fatal, because front() on an empty list is undefined.
    ASSERT_EQ(core.GetImageRender()->GetImagesOfType(ImagePanel::kCameraFeed).size(), 1u);
    EXPECT_EQ(core.GetImageRender()->GetEntries().front().type, ImagePanel::kCameraFeed)
        << "the studio camera's feed is the first entry";
    // Slides the application already holds would take the first preview indices, so they go before
    // the test adds its own.
    core.RemovePreviewPanelsOfType(ImagePanel::kSlide);
    const auto add = [&core](int type, const char* name) {
        // The cast is unchecked and relies on AddPreviewPanel creating an ImagePanel.
        return std::static_pointer_cast<ImagePanel>(
            core.AddPreviewPanel(type, nullptr, glm::vec2(16.0f, 9.0f), name, nullptr));
    };
    const auto scene = add(ImagePanel::kScene, "scene"); // hidden in front of the slides
    const auto first = add(ImagePanel::kSlide, "first");
    const auto second = add(ImagePanel::kSlide, "second");
    // The preview index counts the slides on show, not raw entries. With feed, scene, first and
    // second as entries, index 1 passed straight to SetHighlightedIndex would pick entry 2, which
    // is the first slide.
    core.SetHighlightedPreviewIndex(1);
    EXPECT_FALSE(scene->IsHighlighted());
    EXPECT_FALSE(first->IsHighlighted());
    EXPECT_TRUE(second->IsHighlighted());
    core.SetHighlightedPreviewIndex(0);
    EXPECT_TRUE(first->IsHighlighted());
    EXPECT_FALSE(second->IsHighlighted());
    core.SetHighlightedPreviewIndex(2); // the blank position after the last slide
    EXPECT_FALSE(first->IsHighlighted() || second->IsHighlighted() || scene->IsHighlighted());
}

} // namespace ImageRenderTests
