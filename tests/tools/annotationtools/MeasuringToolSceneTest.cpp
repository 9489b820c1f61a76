// The measuring tool's screen, read back from its framebuffer and compared
// with the lines it should show drawn by the text engine, and the tool used
// as a user would: trigger clicks and the radial menu on the scripted
// controller.
#include "MeasuringToolTestSupport.h"

#include "foundation/Raster.h"
#include "render/FBO.h"
#include "render/FrameOps.h"
#include "render/TextEngine.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace LumivoxTest {
namespace {

constexpr int kScreenWidth = MeasuringToolScene::kDisplayWidth;
constexpr int kScreenHeight = MeasuringToolScene::kDisplayHeight;
const glm::ivec4 kScreenRed(255, 0, 0, 255);
const glm::ivec4 kScreenGreen(0, 255, 0, 255);
const glm::ivec4 kScreenWhite(255, 255, 255, 255);

struct MeasuringScreenLine {
    std::string text;
    glm::ivec4 colour;
    glm::vec2 position;
};

bool SameScreenPicture(const Raster& a, const Raster& b)
{
    if (!a.Valid() || !b.Valid())
        return false;
    for (int row = 0; row < kScreenHeight; ++row)
        if (std::memcmp(a.GetScanLinePtr(row, 0), b.GetScanLinePtr(row, 0), static_cast<size_t>(kScreenWidth) * 4) !=
            0)
            return false;
    return true;
}

// Pixels that are not the cleared background.
int ScreenInkCount(const Raster& picture)
{
    int ink = 0;
    for (int row = 0; row < kScreenHeight; ++row)
        for (int x = 0; x < kScreenWidth; ++x)
            ink += picture.GetScanLinePtr(row, 0)[x * 4 + 3] != 0;
    return ink;
}

class MeasuringToolSceneTest : public MeasuringToolTest {
protected:
    // The screen as the scene drew it two frames on: the tool's scene
    // draws before its logic updates the values in a frame.
    Raster Screen()
    {
        Frames(2);
        SB::FBO* display = Scene()->GetDisplay();
        if (!display)
            return {};
        display->BindColorTexture(0);
        return SB::FrameOps::ReadBoundTexture(glm::ivec2(kScreenWidth, kScreenHeight), true);
    }
    // `lines` drawn on a cleared screen of the same size by the text engine.
    static Raster Expected(const std::vector<MeasuringScreenLine>& lines)
    {
        SB::FBO target;
        target.Init(kScreenWidth, kScreenHeight, false, true, false, false);
        const SB::FrameOps::SavedTarget saved = SB::FrameOps::SaveTarget();
        target.BindWithViewport();
        SB::FrameOps::ClearColourTransparent();
        TextEngine& text = TextEngine::GetInstance();
        text.SetDPI(72, 72);
        text.SetViewportSize(glm::ivec2(kScreenWidth, kScreenHeight));
        const int style = text.GetStyleId("Regular");
        for (const MeasuringScreenLine& line : lines)
            text.DrawText(line.text, line.colour, style, line.position, 0, false);
        text.Flush();
        target.Unbind();
        SB::FrameOps::RestoreTarget(saved);
        target.BindColorTexture(0);
        return SB::FrameOps::ReadBoundTexture(glm::ivec2(kScreenWidth, kScreenHeight), true);
    }
    static std::vector<MeasuringScreenLine> Distances(const char* local, const char* total)
    {
        return {{"Distance Mode", kScreenGreen, {10, 20}},
                {std::string("Local: <c#a0a010ff>") + local + "</c>", kScreenWhite, {10, 45}},
                {std::string("Total: <c#a0a010ff>") + total + "</c>", kScreenWhite, {10, 65}}};
    }
};

TEST_F(MeasuringToolSceneTest, ScreenShowsTheModeAndItsValues)
{
    EXPECT_NE(Scene()->GetDisplayNode(), nullptr) << "the controller model's \"display\" node carries the screen";
    const struct {
        const char* name;
        bool angleMode;
        float angle, local, total;
        std::vector<MeasuringScreenLine> lines;
    } rows[] = {
        {"distances", false, 0.0f, 1.234f, 12.5f, Distances("1.23", "12.50")},
        {"angle", true, 47.256f, 1.0f, 2.0f, {{"Angle Mode", kScreenGreen, {10, 20}}, {"Angle: <c#a0a010ff>47.26</c>", kScreenWhite, {10, 45}}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Scene()->SetAngleMode(row.angleMode);
        Scene()->SetAngle(row.angle);
        Scene()->SetLocalDistance(row.local);
        Scene()->SetTotalDistance(row.total);
        const Raster screen = Screen();
        ASSERT_TRUE(screen.Valid());
        EXPECT_GT(ScreenInkCount(screen), 100);
        EXPECT_TRUE(SameScreenPicture(screen, Expected(row.lines)));
    }
    // Another value is another picture.
    EXPECT_FALSE(SameScreenPicture(Screen(), Expected({{"Angle Mode", kScreenGreen, {10, 20}},
                                                 {"Angle: <c#a0a010ff>47.25</c>", kScreenWhite, {10, 45}}})));
}

TEST_F(MeasuringToolSceneTest, WithoutAProjectTheScreenAsksForOne)
{
    m_app.GetCore()->SetProject(nullptr);
    const Raster screen = Screen();
    ASSERT_TRUE(screen.Valid());
    EXPECT_TRUE(SameScreenPicture(screen, Expected({{"Load Project", kScreenRed, {10, 30}}})));
}

// Three clicks at known tips, the screen read back between them, then
// "Finish Measurement" on the radial menu.
TEST_F(MeasuringToolSceneTest, AUserMeasuresAPolylineWithTheController)
{
    const glm::vec3 tips[] = {ToWorld({0, 0, 0}), ToWorld({3, 0, 0}), ToWorld({3, 4, 0})};
    const char* totals[] = {"0.00", "3.00", "7.00"};
    for (int i = 0; i < 3; ++i) {
        MoveTipTo(tips[i]);
        Frames(1);
        Click();
        EXPECT_TRUE(SameScreenPicture(Screen(), Expected(Distances("0.00", totals[i])))) << "after click " << i + 1;
    }
    // The segment in progress grows with the pointer.
    MoveTipTo(ToWorld({3, 4, 2}));
    EXPECT_TRUE(SameScreenPicture(Screen(), Expected(Distances("2.00", "9.00"))));
    EXPECT_TRUE(Manager().GetMeasurements().empty());

    RadialClick(0.9f, 0.0f);
    ASSERT_EQ(Manager().GetMeasurements().size(), 1u);
    const MeasuringToolManager::Measurement& stored = Manager().GetMeasurements()[0];
    ASSERT_EQ(stored.size(), 3u);
    for (int i = 1; i < 3; ++i)
        EXPECT_NEAR(stored[i].segmentLength, glm::distance(ToModel(tips[i]), ToModel(tips[i - 1])), 1e-3f) << i;
    EXPECT_NEAR(stored[2].totalLength, 7.0f, 1e-3f);
    EXPECT_TRUE(Logic()->GetDistancePoints().empty());
}

} // namespace
} // namespace LumivoxTest
