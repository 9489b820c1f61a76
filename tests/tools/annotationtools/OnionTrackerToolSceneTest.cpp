// The onion tracker tool's scene: the key-frame touch it shares, the
// frame steps of its scroll wheel driven with a fake clock, its colour
// memory and the frame panel read back from its framebuffer.
#include "OnionTrackerTestSupport.h"

#include "annotations/AnnotationColors.h"
#include "render/FrameOps.h"
#include "render/UserGeometrySync.h"
#include "render/SceneNode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace LumivoxTest {
namespace {

constexpr float kOnionTick = 0.02f;

class OnionTrackerSceneTest : public OnionTrackerTest {
protected:
    // The finger on the pad at `degrees` (counter-clockwise from +x).
    void Finger(float degrees)
    {
        const float a = degrees * 3.14159265f / 180.0f;
        m_vr->Right()->SetThumb(0.9f * std::cos(a), 0.9f * std::sin(a), VRController::kTouched);
    }
    // Touches the pad at `degrees` and turns the finger by `turn` degrees in
    // steps of 15, one scene update of kOnionTick each, after the wheel has come
    // to rest in the middle of its item; the application's own frames do
    // not run meanwhile.
    void Turn(float degrees, float turn)
    {
        for (int i = 0; i < 50; ++i)
            Scene()->Update(kOnionTick);
        Finger(degrees);
        Scene()->OnButtonTouch(m_vr->Right(), nullptr, kTouchpad);
        const int steps = static_cast<int>(std::lround(std::fabs(turn) / 15.0f));
        for (int i = 1; i <= steps; ++i) {
            Finger(degrees + std::copysign(15.0f * static_cast<float>(i), turn));
            Scene()->Update(kOnionTick);
        }
        Scene()->OnButtonUntouch(m_vr->Right(), nullptr, kTouchpad);
        m_vr->Right()->SetThumb(0.0f, 0.0f, 0);
    }
};

TEST_F(OnionTrackerSceneTest, TouchStartsTheWheelAtTheFingersDirection)
{
    OnionTrackerToolScene& scene = *Scene();
    ASSERT_NE(scene.GetDisplayNode(), nullptr) << "the controller model's screen";
    EXPECT_FALSE(scene.GetDisplayNode()->m_visible) << "shown only while the panel is drawn on it";
    const struct {
        glm::vec2 thumb;
        glm::vec2 direction;
    } rows[] = {
        {{0.3f, 0.4f}, {0.6f, 0.8f}},
        {{-0.9f, 0.0f}, {-1.0f, 0.0f}},
        {{0.0005f, 0.0f}, {0.0005f, 0.0f}}, // too near the centre to normalise
    };
    for (const auto& row : rows) {
        m_vr->Right()->SetThumb(row.thumb.x, row.thumb.y, VRController::kTouched);
        EXPECT_FALSE(scene.OnButtonTouch(m_vr->Right(), nullptr, kTouchpad)) << "the touch travels on";
        EXPECT_TRUE(scene.GetWheel().touching);
        EXPECT_NEAR(scene.GetWheel().lastDirection.x, row.direction.x, 1e-5f);
        EXPECT_NEAR(scene.GetWheel().lastDirection.y, row.direction.y, 1e-5f);
        scene.OnButtonUntouch(m_vr->Right(), nullptr, kTouchpad);
        EXPECT_FALSE(scene.GetWheel().touching);
    }
    scene.OnButtonTouch(m_vr->Right(), nullptr, kTrigger);
    EXPECT_FALSE(scene.GetWheel().touching) << "only the touchpad turns the wheel";
}

TEST_F(OnionTrackerSceneTest, WheelStepsTheFrameByTheSkipAcrossTheWrap)
{
    const struct {
        int skip;
        int start;
        int afterClockwise;
        int afterBack;
    } rows[] = {
        {1, 4, 5, 4},
        {3, 4, 7, 4},
        {3, 8, 8, 5}, // 11 is past the last frame: ignored, and back from 8
        {2, 0, 2, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "skip " << row.skip << " from " << row.start);
        Scene()->SetFrameSkip(row.skip);
        m_project->LoadFrame(row.start, false);
        ASSERT_EQ(m_project->GetCurrentFrameId(), row.start);
        ASSERT_EQ(Scene()->GetWheel().index[0], 0);
        // A turn of 45 degrees is one item. Clockwise by one item: from item 0 across the wrap to item 7.
        Turn(90.0f, -45.0f);
        EXPECT_EQ(Scene()->GetWheel().index[0], 7);
        EXPECT_EQ(m_project->GetCurrentFrameId(), row.afterClockwise);
        // And back, from 7 to 0.
        Turn(90.0f, 45.0f);
        EXPECT_EQ(Scene()->GetWheel().index[0], 0);
        EXPECT_EQ(m_project->GetCurrentFrameId(), row.afterBack);
    }
    // Counter-clockwise from item 0 to 1 goes back: from the first frame to
    // frame -skip, which is ignored.
    m_project->LoadFrame(0, false);
    Turn(90.0f, 45.0f);
    EXPECT_EQ(Scene()->GetWheel().index[0], 1);
    EXPECT_EQ(m_project->GetCurrentFrameId(), 0);
}

TEST_F(OnionTrackerSceneTest, PanelShowsTheFrameAndTheSkip)
{
    m_project->LoadFrame(4, false);
    Scene()->SetFrameSkip(3);
    Frames(1);
    EXPECT_EQ(Scene()->GetFrameText(), "Frame: <c#a0a010ff>5</c><n>Frame Skip: <c#a0a010ff>3</c>");
    SB::FBO* panel = Scene()->GetPanel();
    ASSERT_NE(panel, nullptr);
    panel->BindColorTexture(0);
    const Raster picture = SB::FrameOps::ReadBoundTexture(
        glm::ivec2(OnionTrackerToolScene::kPanelWidth, OnionTrackerToolScene::kPanelHeight), true);
    ASSERT_TRUE(picture.Valid());
    int white = 0, yellow = 0;
    for (int y = 0; y < OnionTrackerToolScene::kPanelHeight; ++y)
        for (int x = 0; x < OnionTrackerToolScene::kPanelWidth; ++x) {
            const uint8_t* p = picture.GetScanLinePtr(y, 0) + static_cast<size_t>(x) * 4;
            white += p[0] > 150 && p[1] > 150 && p[2] > 150 ? 1 : 0;
            yellow += p[0] > 100 && p[1] > 100 && p[2] < 60 ? 1 : 0;
        }
    EXPECT_GT(white, 20) << "the captions";
    EXPECT_GT(yellow, 5) << "the numbers";

    m_app.GetCore()->SetProject(nullptr);
    Scene()->Update(kOnionTick);
    EXPECT_EQ(Scene()->GetFrameText(), "Frame: <c#a0a010ff>5</c><n>Frame Skip: <c#a0a010ff>3</c>")
        << "without a project the panel is left as it was";
}

// The cursor at the pointer tip, as the other users of a session get it:
// a point (a sphere in colour-series mode) in the onion colour, or the
// eraser's red cross of three line strips.
TEST_F(OnionTrackerSceneTest, CursorShowsTheColourTheModeOrTheEraser)
{
    UserGeometrySync& sync = *m_app.GetCore()->GetUserGeometrySync();
    ConfigManager::SetFloatVariable("radiusMultiplier", 2.0f);
    const auto record = [](const char* size, const glm::ivec3& colour, const char* tag) {
        return std::string(",") + size + "," + std::to_string(colour.r) + "," + std::to_string(colour.g) + "," +
               std::to_string(colour.b) + ",255;" + tag;
    };
    const struct {
        int colour;
        bool colourSeries;
        std::string geometry;
    } rows[] = {
        {3, false, record("0.002", GetOnionColorValue(3), "p:")},
        {2, true, record("0.006", GetOnionColorValue(2), "s:")},
        {7, false, record("0.001", glm::ivec3(255, 0, 0), "l:")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.colour);
        Scene()->SetColorIndex(row.colour);
        Logic()->SetColorSeriesMode(row.colourSeries);
        sync.ClearGeometryString();
        Scene()->Update(kOnionTick);
        const std::string& geometry = sync.GetGeometryString();
        ASSERT_GE(geometry.size(), row.geometry.size()) << geometry;
        EXPECT_EQ(geometry.substr(geometry.size() - row.geometry.size()), row.geometry) << geometry;
        const size_t strips = static_cast<size_t>(std::count(geometry.begin(), geometry.end(), ':'));
        EXPECT_EQ(strips, row.colour == 7 ? 3u : 1u) << geometry;
    }
    ConfigManager::SetFloatVariable("radiusMultiplier", 1.0f);
}

TEST_F(OnionTrackerSceneTest, EraserRemembersTheColourBeforeIt)
{
    OnionTrackerToolScene& scene = *Scene();
    EXPECT_EQ(scene.GetColorIndex(), 0);
    scene.SetColorIndex(3);
    scene.SetColorIndex(7);
    EXPECT_EQ(scene.GetPreviousColorIndex(), 3);
    scene.SetColorIndex(7);
    EXPECT_EQ(scene.GetPreviousColorIndex(), 3) << "the eraser never becomes the colour to return to";
    scene.SetColorIndex(1);
    EXPECT_EQ(scene.GetPreviousColorIndex(), 3);
    scene.SetColorIndex(2);
    EXPECT_EQ(scene.GetPreviousColorIndex(), 1);
}

} // namespace
} // namespace LumivoxTest
