// The drawing tool as a user works it: the right hand draws a stroke with
// the trigger across the space of the open project, the picture shows it,
// the radial menu's left and right buttons undo and redo it, and the eraser
// chosen on the panel wipes it so that undo brings nothing back.
#include "DrawingToolTestSupport.h"

#include "foundation/Camera.h"
#include "foundation/Raster.h"
#include "render/GeometryRenderer.h"

namespace LumivoxTest {
namespace {

constexpr int kDrawingPictureSize = 96;

class DrawingToolApplicationTest : public DrawingToolTest {
protected:
    // The tip from `from` to `to` (world) over `frames` frames, the
    // trigger held.
    void DrawAcross(const glm::vec3& from, const glm::vec3& to, int frames)
    {
        MoveTipTo(from);
        Frames(1);
        PressTrigger();
        for (int i = 1; i <= frames; ++i) {
            MoveTipTo(from + (to - from) * (static_cast<float>(i) / static_cast<float>(frames)));
            Frames(1);
        }
        ReleaseTrigger();
    }
    // Red-dominant pixels of the picture from above the path, in its left
    // and right halves; the tip is parked out of sight first.
    std::pair<int, int> RedPixels()
    {
        MoveTipTo(glm::vec3(0.0f, -3.0f, 0.0f));
        Frames(1);
        // What the application's drawing empties after every frame.
        Drawings().ClearRenderStrokes();
        TheCore().GetGeometryRenderer()->Clear(false);
        Frames(1);
        SB::Camera& camera = *TheCore().GetCamera();
        camera.SetPosition(kPathCentre + glm::vec3(0.0f, 0.0f, 0.3f));
        camera.SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
        camera.LookAt(kPathCentre);
        const Raster picture = m_app.OffScreenRender(glm::ivec2(kDrawingPictureSize), false, 60.0f);
        EXPECT_TRUE(picture.Valid());
        std::pair<int, int> red{0, 0};
        if (!picture.Valid())
            return red;
        for (int y = 0; y < kDrawingPictureSize; ++y)
            for (int x = 0; x < kDrawingPictureSize; ++x) {
                const uint8_t* p = picture.GetScanLinePtr(y, 0) + x * 3;
                if (p[0] > 100 && p[0] > p[1] + 60 && p[0] > p[2] + 60)
                    (x < kDrawingPictureSize / 2 ? red.first : red.second) += 1;
            }
        return red;
    }

    const glm::vec3 kPathCentre{0.0f, 0.3f, 1.2f};
};

TEST_F(DrawingToolApplicationTest, AStrokeIsDrawnUndoneRedoneAndErased)
{
    const std::pair<int, int> before = RedPixels();
    EXPECT_EQ(before.first + before.second, 0);

    // 0.2 m across the view in 20 frames: a point every 2 project units.
    const glm::vec3 left = kPathCentre - glm::vec3(0.1f, 0.0f, 0.0f);
    const glm::vec3 right = kPathCentre + glm::vec3(0.1f, 0.0f, 0.0f);
    DrawAcross(left, right, 20);
    ASSERT_EQ(Own().size(), 1u);
    EXPECT_GE(Own()[0].size(), 20u);
    const std::pair<int, int> drawn = RedPixels();
    EXPECT_GT(drawn.first, 20) << "the ribbon left of the centre";
    EXPECT_GT(drawn.second, 20) << "and right of it";

    RadialClick(-0.9f, 0.0f);
    EXPECT_TRUE(Own().empty()) << "Undo";
    const std::pair<int, int> undone = RedPixels();
    EXPECT_EQ(undone.first + undone.second, 0);

    RadialClick(0.9f, 0.0f);
    EXPECT_EQ(Own().size(), 1u) << "Redo";
    const std::pair<int, int> redone = RedPixels();
    EXPECT_GT(redone.first + redone.second, 40);

    // The eraser from the panel, dragged across the middle of the stroke.
    ASSERT_NE(BuildPanel(), nullptr);
    Act("select_count_color", "7");
    ASSERT_EQ(Drawings().GetColorIndex(), DrawingToolLogic::kEraserIndex);
    DrawAcross(kPathCentre - glm::vec3(0.0f, 0.1f, 0.0f), kPathCentre + glm::vec3(0.0f, 0.1f, 0.0f), 10);
    EXPECT_TRUE(Own().empty());
    RadialClick(-0.9f, 0.0f);
    EXPECT_TRUE(Own().empty()) << "an erased stroke does not come back with Undo";
    const std::pair<int, int> erased = RedPixels();
    EXPECT_EQ(erased.first + erased.second, 0);
}

} // namespace
} // namespace LumivoxTest
