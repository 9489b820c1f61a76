// The image renderer's panel list: the visible types, the highlight of the
// panel on show at an index, and hidden panels that cannot be picked.
#include "app/vrscene/ImagePanel.h"
#include "app/vrscene/ImageRender.h"

#include "foundation/InteractiveObject.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace ImageRenderTests {

std::shared_ptr<ImagePanel> MakePanel(int type)
{
    auto panel = std::make_shared<ImagePanel>();
    panel->SetType(type);
    panel->SetInteractive(true);
    panel->SetVisible(true);
    return panel;
}

TEST(ImageRenderTest, TheHighlightFollowsThePanelsOnShowAndThePositionAfterThemClearsIt)
{
    ImageRender images;
    std::vector<std::shared_ptr<ImagePanel>> slides;
    images.AddImage(MakePanel(ImagePanel::kCameraFeed));
    images.AddImage(MakePanel(ImagePanel::kScene));
    for (int i = 0; i < 3; ++i) {
        slides.push_back(MakePanel(ImagePanel::kSlide));
        images.AddImage(slides.back());
    }
    ASSERT_EQ(images.GetImages(), (ImageRender::Panels{slides[0], slides[1], slides[2]}));
    EXPECT_EQ(images.GetImages(true).size(), 4u);
    EXPECT_FALSE(images.GetImagesOfType(ImagePanel::kScene)[0]->IsVisible());
    EXPECT_FALSE(images.GetImagesOfType(ImagePanel::kScene)[0]->GetHandle()->m_enabled);

    struct Row {
        int index;
        int highlighted; // -1: none
    };
    const Row rows[] = {{1, 1}, {0, 0}, {3, -1}, {2, 2}, {-1, -1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        images.SetHighlightedIndex(row.index);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(slides[static_cast<size_t>(i)]->IsHighlighted(), i == row.highlighted) << i;
    }
    images.ClearHighlights();
    for (const auto& slide : slides)
        EXPECT_FALSE(slide->IsHighlighted());

    EXPECT_TRUE(images.RemoveImage(slides[1].get()));
    EXPECT_FALSE(images.RemoveImage(slides[1].get()));
    EXPECT_EQ(images.GetImages().size(), 2u);
}

} // namespace ImageRenderTests
