// The cut plane tool's scene and what the user sees: touches that depend
// on slab clipping, the raw-data patch rendered off-screen with the
// caller's framebuffers kept, and pictures of the volume cut by the
// controller under the software renderer.
#include "CutPlaneToolTestSupport.h"

#include "RenderTestSupport.h"

#include "render/FBO.h"
#include "render/FrameOps.h"
#include "render/GL.h"
#include "render/Texture.h"
#include "foundation/Camera.h"
#include "foundation/Raster.h"
#include "volumerender/DataSliceRenderer.h"

#include <glm/matrix.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace LumivoxTest {
namespace {

constexpr int kPatchPixels = 512;
const glm::vec3 kSceneUp(0.0f, 0.0f, 1.0f);

class CutPlaneToolSceneTest : public CutPlaneToolTest {
protected:
    static constexpr int kPicture = 128;

    // A picture of the scene from 2.5 m in front of the data box, level
    // with its centre, the box's middle at the picture's middle row; the
    // controller is out of sight.
    Raster SideView()
    {
        MoveControllerTo(BoxCentreWorld() + glm::vec3(0.0f, 0.0f, -5.0f));
        SB::Camera& camera = *m_app.GetCore()->GetCamera();
        camera.SetPosition(BoxCentreWorld() - glm::vec3(0.0f, 2.5f, 0.0f));
        camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
        camera.LookAt(BoxCentreWorld());
        return m_app.OffScreenRender(glm::ivec2(kPicture), false, 60.0f);
    }
    // The summed brightness of the rows from `from` up to `to` (row 0 at
    // the bottom).
    static long Brightness(const Raster& picture, int from, int to)
    {
        long sum = 0;
        for (int y = from; y < to; ++y) {
            const uint8_t* row = picture.GetScanLinePtr(y, 0);
            for (int x = 0; x < kPicture * 3; ++x)
                sum += row[x];
        }
        return sum;
    }
    // Holds the trigger with the controller level in the box's middle.
    void CutThroughTheMiddle()
    {
        MoveControllerTo(BoxCentreWorld());
        Press(kTrigger);
        Frames(2);
        Release(kTrigger);
        Frames(1);
    }
};

TEST_F(CutPlaneToolSceneTest, TouchesGoToTheWheelOnlyWithSlabClipping)
{
    const auto right = std::static_pointer_cast<VRController>(m_vr->Right());
    const auto left = std::static_pointer_cast<VRController>(m_vr->Left());
    m_vr->Right()->SetThumb(0.0f, 0.5f, VRController::kTouched);
    EXPECT_FALSE(Scene()->OnButtonTouch(right, left, kTouchpad)) << "passed on to the radial menu";
    EXPECT_FALSE(Scene()->GetWheel().touching);

    SetSetting("useSlabClippingR", true);
    EXPECT_TRUE(Scene()->OnButtonTouch(right, left, kTouchpad));
    EXPECT_TRUE(Scene()->GetWheel().touching);
    EXPECT_EQ(Scene()->GetWheel().lastDirection, glm::vec2(0.0f, 1.0f));
    EXPECT_TRUE(Scene()->OnButtonTouch(right, left, kTrigger)) << "every touch of the hand";
    EXPECT_TRUE(Scene()->OnButtonUntouch(right, left, kTrigger));
    EXPECT_TRUE(Scene()->GetWheel().touching);

    // Switched off while touching: the untouch still ends the tracking.
    SetSetting("useSlabClippingR", false);
    EXPECT_FALSE(Scene()->OnButtonUntouch(right, left, kTouchpad));
    EXPECT_FALSE(Scene()->GetWheel().touching);
}

TEST_F(CutPlaneToolSceneTest, ThePatchIsRenderedOffScreenAndTheBindingsAreKept)
{
    SB::FBO draw, read;
    ASSERT_EQ(draw.Init(16, 16, false, false, true, false), 0);
    ASSERT_EQ(read.Init(16, 16, false, false, true, false), 0);
    draw.BindForDrawing();
    read.BindForReading();
    const SB::FrameOps::SavedBindings before = SB::FrameOps::SaveBindings();
    ASSERT_NE(before.drawFramebuffer, before.readFramebuffer);

    // A patch across the middle of the box, lying in the model's x-z plane.
    const Box box = Placement().GetBox();
    const glm::vec3 centre = 0.5f * (box.min + box.max);
    const float size = box.max.x - box.min.x;
    DataSliceRenderer& slices = *m_project->GetDataSliceRenderer();
    const size_t corners = slices.GetVertices().size();
    Scene()->DrawPatch(centre, glm::mat4(1.0f), size);

    const SB::FrameOps::SavedBindings after = SB::FrameOps::SaveBindings();
    EXPECT_EQ(after.drawFramebuffer, before.drawFramebuffer);
    EXPECT_EQ(after.readFramebuffer, before.readFramebuffer);

    // Three corners of the patch in the world, bound to the picture.
    ASSERT_EQ(slices.GetVertices().size(), corners + 3);
    const glm::vec3 first(slices.GetVertices()[corners].x, slices.GetVertices()[corners].y,
                          slices.GetVertices()[corners].z);
    EXPECT_LT(glm::distance(first, Placement().ModelToWorld(centre + size * glm::vec3(-0.5f, 0.0f, 0.5f))), 1e-4f);
    ASSERT_NE(Scene()->GetPatchFramebuffer().GetTexture(), nullptr);
    EXPECT_EQ(slices.GetEntries().back().texture, Scene()->GetPatchFramebuffer().GetTexture());

    // The picture shows the data of the slice.
    const_cast<SB::FBO&>(Scene()->GetPatchFramebuffer()).BindForReading();
    const std::vector<uint8_t> pixels = ReadPixels(kPatchPixels, kPatchPixels);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    int lit = 0;
    for (size_t i = 0; i < pixels.size(); i += 4)
        lit += pixels[i] + pixels[i + 1] + pixels[i + 2] > 0;
    EXPECT_GT(lit, kPatchPixels * kPatchPixels / 4);
}

TEST_F(CutPlaneToolSceneTest, HoldingTheTriggerLevelThroughTheMiddleLeavesTheLowerHalf)
{
    const int middle = kPicture / 2;
    const Raster whole = SideView();
    ASSERT_TRUE(whole.Valid());
    const long upper = Brightness(whole, middle + 3, kPicture);
    const long lower = Brightness(whole, 0, middle - 3);
    ASSERT_GT(upper, 0);
    ASSERT_GT(lower, 0);

    CutThroughTheMiddle();
    const Raster cut = SideView();
    EXPECT_LT(Brightness(cut, middle + 3, kPicture), upper / 10) << "nothing above the controller";
    EXPECT_GT(Brightness(cut, 0, middle - 3), lower * 8 / 10) << "the half below stays";
}

TEST_F(CutPlaneToolSceneTest, WithSlabClippingOnlyALayerOfTheSlabsWidthStays)
{
    SetSetting("useSlabClippingR", true);
    const int middle = kPicture / 2;
    const Raster whole = SideView();
    // The box is 1 m high and seen from 2.5 m: 0.1 m of it is
    // kPicture / 2 x 0.1 / (2.5 tan 30 degrees) rows.
    const int layer = static_cast<int>(kPicture / 2 * 0.1f / (2.5f * std::tan(glm::radians(30.0f))));
    CutThroughTheMiddle();
    const Raster slab = SideView();
    EXPECT_LT(Brightness(slab, middle + 3, kPicture), Brightness(whole, middle + 3, kPicture) / 10);
    EXPECT_LT(Brightness(slab, 0, middle - layer - 3), Brightness(whole, 0, middle - layer - 3) / 10);
    EXPECT_GT(Brightness(slab, middle - layer + 1, middle - 1), Brightness(whole, middle - layer + 1, middle - 1) * 8 / 10)
        << "the layer stays";
}

} // namespace
} // namespace LumivoxTest
