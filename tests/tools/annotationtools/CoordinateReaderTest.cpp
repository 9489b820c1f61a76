// The coordinate reader with the scripted controller: the frame switch and
// the unit, the screen read back from its framebuffer, the tip point shared
// with the session and held back during a key-frame capture, and the
// crosshair moved by the trigger.
#include "MenuProjectSupport.h"

#include "tools/HandToolTest.h"
#include "tools/annotationtools/CoordinateReaderScene.h"
#include "tools/annotationtools/CoordinateToolMenuHandler.h"

#include "gui/GUIElement.h"
#include "narration/KeyFrameManager.h"
#include "projects/Crosshair.h"
#include "render/FrameOps.h"
#include "render/GeometryRenderer.h"
#include "render/UserGeometrySync.h"

#include <gtest/gtest.h>

#include <string>

namespace LumivoxTest {
namespace {

// A project measured in micrometres.
class MicronProject : public ChannelsProject {
public:
    // The unit is an inherited member, so it is set in the body once the one-channel base is
    // built. The object frame is expected to report this "um", while the world frame reports "m".
    explicit MicronProject(IProjectCore* core) : ChannelsProject(core, 1) { m_projectUnit = "um"; }
};

// Compares axis by axis, so a failure names the component that is off. The tolerance is absolute,
// 0.0001 in the unit of whichever frame is being compared.
void ExpectNearReading(const glm::vec3& actual, const glm::vec3& expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-4f);
    EXPECT_NEAR(actual.y, expected.y, 1e-4f);
    EXPECT_NEAR(actual.z, expected.z, 1e-4f);
}

// The screen's rows, top first, split between the frame line (drawn at 20)
// and the coordinate lines (from 40).
constexpr int kReaderLineSplit = 30;
// Both sizes come from the scene itself, so the read-back in Screen() and the pixel loops follow a
// change of the display's size.
constexpr int kReaderWidth = CoordinateReaderScene::kDisplayWidth;
constexpr int kReaderHeight = CoordinateReaderScene::kDisplayHeight;

// A default-constructed value stands for "no display"; its raster has to be checked with Valid()
// before pixels are read.
struct ReaderScreen {
    Raster raster;
    // Callers count rows from the top, while the raster's scan lines are taken in the opposite
    // order: y = 0 reads line kReaderHeight - 1. A pixel is four bytes wide, and neither x nor y
    // is range-checked.
    const uint8_t* At(int x, int y) const
    {
        return raster.GetScanLinePtr(kReaderHeight - 1 - y, 0) + static_cast<size_t>(x) * 4;
    }
    // Demands exact equality of the first three bytes of each pixel and ignores the fourth. endRow
    // is exclusive, so (0, 30) and (30, kReaderHeight) split the screen without sharing a row.
    bool SameRows(const ReaderScreen& other, int firstRow, int endRow) const
    {
        for (int y = firstRow; y < endRow; ++y)
            for (int x = 0; x < kReaderWidth; ++x)
                for (int c = 0; c < 3; ++c)
                    if (At(x, y)[c] != other.At(x, y)[c])
                        return false;
        return true;
    }
    // Counts pixels whose first or second byte is above 100; the third byte is not looked at. A
    // pixel (101, 0, 0) counts, (100, 100, 255) does not. The conditional applies to the whole
    // "or", so a pixel adds one at most.
    int Lit(int firstRow, int endRow) const
    {
        int n = 0;
        for (int y = firstRow; y < endRow; ++y)
            for (int x = 0; x < kReaderWidth; ++x)
                n += At(x, y)[0] > 100 || At(x, y)[1] > 100 ? 1 : 0;
        return n;
    }
};

class CoordinateReaderTest : public HandToolTest {
protected:
    static constexpr glm::vec3 kTip{0.0f, 0.3f, 1.2f};

    void SetUp() override
    {
        HandToolTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this check
        // the code below would go on with a half-built fixture.
        if (HasFatalFailure())
            return;
        MoveTipTo(kTip);
        Core& core = *m_app.GetCore();
        auto project = std::make_unique<MicronProject>(&core);
        project->Init();
        // The plain pointer has to be taken before the move, which leaves the local unique_ptr
        // empty. The core owns the project from then on, so m_project must not be used after the
        // projects are closed.
        m_project = project.get();
        core.SetProject(std::move(project));
        Frames(1);
        Chain()->SetRightTool("CoordinateTool");
        Frames(1);
        // The tests dereference Scene() without checking it; a fatal failure here keeps their
        // bodies from running with a null scene.
        ASSERT_NE(Scene(), nullptr);
    }
    void TearDown() override
    {
        // The capture test ends with capturing switched on, and a failed ASSERT can leave it so as
        // well. It is switched off while the base fixture is still standing.
        KeyFrames().SetIsCapturing(false);
        HandToolTest::TearDown();
    }

    CoordinateReaderScene* Scene()
    {
        // Looked up afresh on each call, and null when the right tool's scene is of another type.
        return dynamic_cast<CoordinateReaderScene*>(RightTool()->GetComponent<DefaultToolScene>());
    }
    KeyFrameManager& KeyFrames() { return *m_app.GetCore()->GetKeyFrameManager(); }
    // Calls the scene's handler directly, past the tool chain, so that a test can see whether the
    // release was taken.
    bool ReleaseOnScene(int button) { return Scene()->OnButtonRelease(m_vr->Right(), nullptr, button); }
    ReaderScreen Screen()
    {
        // One frame has to run first, so that a tip, scale or frame changed just before the call
        // is on the screen when it is read.
        Frames(1);
        SB::FBO* display = Scene()->GetDisplay();
        if (!display)
            return {};
        // The read-back takes whichever texture is bound, so the display's colour texture is bound
        // immediately before it.
        display->BindColorTexture(0);
        return {SB::FrameOps::ReadBoundTexture(glm::ivec2(kReaderWidth, kReaderHeight), true)};
    }
};

TEST_F(CoordinateReaderTest, TouchpadSwitchesTheFrameAndTheUnit)
{
    const ITransformation& placement = *m_project->GetTransformation();
    // The switch starts in World, so the rows go to Object, back to World and to Object again,
    // which shows that it toggles. The click after the loop therefore has to end in World.
    const struct {
        const char* frame;
        const char* unit;
        bool object;
    } rows[] = {{"Object", "um", true}, {"World", "m", false}, {"Object", "um", true}};
    EXPECT_EQ(Scene()->GetFrameName(), "World");
    EXPECT_EQ(Scene()->GetUnit(), "m");
    for (const auto& row : rows) {
        EXPECT_TRUE(ReleaseOnScene(kTouchpad)) << "the touchpad release is taken";
        Frames(1);
        EXPECT_EQ(Scene()->GetFrameName(), row.frame);
        EXPECT_EQ(Scene()->GetUnit(), row.unit);
        ExpectNearReading(Scene()->GetCoordinates(), row.object ? placement.WorldToModel(kTip) : kTip);
    }
    // A click through the tool chain switches it too.
    Click(kTouchpad);
    EXPECT_EQ(Scene()->GetFrameName(), "World");
}

TEST_F(CoordinateReaderTest, ScreenShowsTheFrameAndTheCoordinates)
{
    const ReaderScreen world = Screen();
    ASSERT_TRUE(world.raster.Valid());
    EXPECT_GT(world.Lit(0, kReaderLineSplit), 20) << "the frame line";
    EXPECT_GT(world.Lit(kReaderLineSplit, kReaderHeight), 20) << "the coordinate lines";

    // Another tip: only the coordinates change.
    MoveTipTo(kTip + glm::vec3(0.25f, 0.0f, 0.0f));
    const ReaderScreen moved = Screen();
    EXPECT_TRUE(moved.SameRows(world, 0, kReaderLineSplit));
    EXPECT_FALSE(moved.SameRows(world, kReaderLineSplit, kReaderHeight));

    // Object space, of a project placed at half size: the frame line
    // changes too.
    m_project->GetTransformation()->SetScale(0.5f);
    ReleaseOnScene(kTouchpad);
    const ReaderScreen object = Screen();
    EXPECT_FALSE(object.SameRows(moved, 0, kReaderLineSplit));
    EXPECT_FALSE(object.SameRows(moved, kReaderLineSplit, kReaderHeight));
}

TEST_F(CoordinateReaderTest, TipPointIsSharedExceptDuringACapture)
{
    GeometryRenderer& renderer = *m_app.GetCore()->GetGeometryRenderer();
    UserGeometrySync& sync = *m_app.GetCore()->GetUserGeometrySync();
    for (const bool capturing : {false, true}) {
        SCOPED_TRACE(capturing);
        KeyFrames().SetIsCapturing(capturing);
        // Points and text left by earlier frames would spoil the counts below, so both the
        // renderer and the recorded string are emptied for each pass.
        renderer.Clear(false);
        sync.ClearGeometryString();
        const int painted = Scene()->GetPaintCount();
        // The scene is updated directly instead of through a whole frame, so exactly one paint and
        // at most one point can be expected.
        Scene()->Update(kFrame);
        EXPECT_EQ(Scene()->GetPaintCount(), painted + 1) << "the screen is painted either way";
        const std::string& recorded = sync.GetGeometryString();
        EXPECT_EQ(recorded.find("p:") != std::string::npos, !capturing);
        // This has to be fatal: back() on an empty vertex list would be undefined.
        ASSERT_EQ(renderer.GetPointIndices().size(), capturing ? 0u : 1u);
        if (!capturing) {
            const GlowVertex& tip = renderer.GetVertices().back();
            ExpectNearReading(glm::vec3(tip.x, tip.y, tip.z), kTip);
            EXPECT_NEAR(tip.size, 0.0025f, 1e-7f);
            EXPECT_EQ(glm::ivec4(tip.r, tip.g, tip.b, tip.a), glm::ivec4(255, 0, 0, 255));
        }
    }
}

TEST_F(CoordinateReaderTest, TriggerMovesTheCrosshairToTheTip)
{
    const glm::vec3 there = kTip + glm::vec3(-0.1f, 0.05f, 0.02f);
    MoveTipTo(there);
    Frames(1);
    EXPECT_FALSE(ReleaseOnScene(kTrigger)) << "the trigger is left to the other components";
    const std::shared_ptr<Crosshair> crosshair = m_project->GetCrosshair();
    ASSERT_TRUE(crosshair);
    // The crosshair keeps its position in the project's model space, so it is brought back to
    // world space before it is compared with the tip.
    ExpectNearReading(m_project->GetTransformation()->ModelToWorld(crosshair->GetPosition()), there);

    // Without a project nothing is painted and the trigger is not taken.
    m_app.GetCore()->CloseProjects();
    // One frame passes after the closing before the paint count is noted, so the three frames that
    // follow are measured without a project from start to end.
    Frames(1);
    const int painted = Scene()->GetPaintCount();
    Frames(3);
    EXPECT_EQ(Scene()->GetPaintCount(), painted);
    EXPECT_FALSE(ReleaseOnScene(kTrigger));
}

TEST_F(CoordinateReaderTest, MenuIsAPanelWithoutActions)
{
    auto* menu = dynamic_cast<CoordinateToolMenuHandler*>(RightTool()->GetComponent<ToolMenuHandler>());
    ASSERT_NE(menu, nullptr);
    // The test owns this panel and deletes it at the end of its scope, before the fixture is torn
    // down.
    const std::unique_ptr<GUIElement> root = menu->CreateMenu();
    ASSERT_TRUE(root);
    EXPECT_GT(root->GetChildCount(), 0u) << "the panel explains the tool";
}

} // namespace
} // namespace LumivoxTest
