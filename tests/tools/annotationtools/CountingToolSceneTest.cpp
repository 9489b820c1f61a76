// The counting tool's scene: its colour memory and the picture on the
// controller's screen, read back from the screen's framebuffer.
#include "CountingToolTestSupport.h"

#include "render/FrameOps.h"
#include "render/SceneNode.h"
#include "render/Shader.h"
#include "render/ShaderManager.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace LumivoxTest {
namespace {

// The screen's rows, top first, split between the colour line (drawn at 30)
// and the count line (drawn at 60).
constexpr int kLineSplit = 46;

struct Picture {
    Raster raster;
    // Pixel (x, y) counted from the top-left corner, RGBA.
    const uint8_t* At(int x, int y) const
    {
        const int row = CountingToolScene::kDisplayHeight - 1 - y;
        return raster.GetScanLinePtr(row, 0) + static_cast<size_t>(x) * 4;
    }
    bool SameRows(const Picture& other, int firstRow, int endRow) const
    {
        for (int y = firstRow; y < endRow; ++y)
            for (int x = 0; x < CountingToolScene::kDisplayWidth; ++x)
                for (int c = 0; c < 3; ++c)
                    if (At(x, y)[c] != other.At(x, y)[c])
                        return false;
        return true;
    }
    // Pixels of the rows where `lit` holds.
    template <class F>
    int Count(int firstRow, int endRow, F lit) const
    {
        int n = 0;
        for (int y = firstRow; y < endRow; ++y)
            for (int x = 0; x < CountingToolScene::kDisplayWidth; ++x)
                n += lit(At(x, y)) ? 1 : 0;
        return n;
    }
};

bool Bright(const uint8_t* p)
{
    return p[0] > 150 && p[1] > 150 && p[2] > 150;
}
bool Reddish(const uint8_t* p)
{
    return p[0] > 80 && p[0] > p[1] + 40 && p[0] > p[2] + 40;
}

class CountingToolSceneTest : public CountingToolTest {
protected:
    Picture Screen()
    {
        Frames(1);
        SB::FBO* display = Scene()->GetDisplay();
        if (!display)
            return {};
        display->BindColorTexture(0);
        return {SB::FrameOps::ReadBoundTexture(
            glm::ivec2(CountingToolScene::kDisplayWidth, CountingToolScene::kDisplayHeight), true)};
    }
};

TEST_F(CountingToolSceneTest, ScreenShowsColourAndCountOrTheEraser)
{
    EXPECT_EQ(Scene()->GetColourName(), "Red") << "a fresh tool counts in red";
    const Picture red = Screen();
    ASSERT_TRUE(red.raster.Valid());
    const int h = CountingToolScene::kDisplayHeight;
    EXPECT_GT(red.Count(0, kLineSplit, Bright), 10) << "the colour line";
    EXPECT_GT(red.Count(kLineSplit, h, Bright), 10) << "the count line";

    // More red points: only the count line changes.
    for (int i = 0; i < 12; ++i)
        Points().InsertPoint(glm::vec3(static_cast<float>(i)), 0);
    const Picture twelve = Screen();
    EXPECT_TRUE(twelve.SameRows(red, 0, kLineSplit));
    EXPECT_FALSE(twelve.SameRows(red, kLineSplit, h));

    // A colour without points: another name, and the count of none, as the
    // empty project showed.
    Scene()->SetColour(1);
    EXPECT_EQ(Scene()->GetColourName(), "Orange");
    const Picture orange = Screen();
    EXPECT_FALSE(orange.SameRows(red, 0, kLineSplit));
    EXPECT_TRUE(orange.SameRows(red, kLineSplit, h));

    // The eraser: red words, no white ones.
    Scene()->SetColour(7);
    const Picture eraser = Screen();
    EXPECT_GT(eraser.Count(0, h, Reddish), 10);
    EXPECT_EQ(eraser.Count(0, h, Bright), 0);
}

TEST_F(CountingToolSceneTest, ColourMemory)
{
    CountingToolScene& scene = *Scene();
    EXPECT_EQ(scene.GetColour(), 0);
    scene.SetColour(3);
    scene.SetColour(7);
    scene.RestorePreviousColour();
    EXPECT_EQ(scene.GetColour(), 3) << "the colour chosen before the eraser";
    scene.SetColour(7);
    scene.SetColour(7);
    scene.RestorePreviousColour();
    EXPECT_EQ(scene.GetColour(), 7) << "the eraser set twice remembers the eraser";
    EXPECT_EQ(scene.GetColourName(), "Eraser");
    const struct {
        int set, colour;
    } modulo[] = {{10, 2}, {15, 7}, {-1, -1}};
    for (const auto& row : modulo) {
        scene.SetColour(row.set);
        EXPECT_EQ(scene.GetColour(), row.colour) << row.set;
    }
}

TEST_F(CountingToolSceneTest, ScreenNodeIsShownOnlyInItsOwnPass)
{
    SB::SceneNode* display = Scene()->GetDisplayNode();
    ASSERT_NE(display, nullptr) << "the model's \"display\" node";
    EXPECT_FALSE(display->m_visible);
    m_app.OffScreenRender(glm::ivec2(32, 32), false, 60.0f);
    EXPECT_FALSE(display->m_visible);
    SB::Shader* program = ShaderManager::GetInstance().GetShader("TabletScreenShader.fs", "TabletScreenShader.vs", "");
    ASSERT_NE(program, nullptr);
    EXPECT_NE(program->u_texture.location, -1) << "the picture is sampled through the texture uniform";
    EXPECT_NE(program->u_WVP.location, -1);
}

} // namespace
} // namespace LumivoxTest
