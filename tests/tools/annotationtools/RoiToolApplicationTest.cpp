// The ROI tool as a user works it: the application with its tool chain, a
// volume project whose ROIs go to a database of the test, and the scripted
// controllers drawing a box, saving it on the radial menu and painting a
// mask that is then stored and drawn.
#include "RoiToolTestSupport.h"

#include "tools/ScriptedHeadSet.h"

#include "tools/Toolchain.h"
#include "tools/annotationtools/RoiToolLogic.h"
#include "tools/components/RadialMenuComponent.h"

#include "annotations/ROIManager.h"
#include "app/core/vxApplication.h"
#include "foundation/ConfigManager.h"
#include "foundation/TaskManager.h"
#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"
#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/ITransformation.h"

#include <cmath>
#include <cstdlib>

namespace LumivoxTest {
namespace {

constexpr float kRoiFrame = 0.02f;

class RoiToolApplicationTest : public InitialisedApplicationTest {
protected:
    void SetUp() override
    {
        Tools::RegisterServices();
        InitialisedApplicationTest::SetUp();
        if (HasFatalFailure())
            return;
        ConfigManager::SetIntVariable("ROIBrushType", 0);
        ConfigManager::SetBoolVariable("eraseCurrentMask", false);
        ConfigManager::SetBoolVariable("demoMode", false);
        ConfigManager::SetBoolVariable("easierTouchpadControls", false);
        m_vr = std::make_shared<ScriptedVR>();
        Core& core = *m_app.GetCore();
        UseScriptedHeadSet(core, m_vr);
        MoveTipTo(glm::vec3(0.0f, -2.0f, 0.0f));
        TakeTrackingSpace(m_app, 0.02f);

        auto project = std::make_unique<ChannelsProject>(&core, 1);
        project->Init();
        project->LoadBlocks();
        m_project = project.get();
        core.SetProject(std::move(project));
        m_db.SetPath(m_home.Path() / "db");
        ASSERT_TRUE(m_db.InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate()));
        Roi().InjectDB(m_db);

        Frames(1);
        Chain()->SetRightTool("RoiTool");
        Frames(1);
        ASSERT_NE(Logic(), nullptr);
    }
    void TearDown() override
    {
        InitialisedApplicationTest::TearDown();
        m_db.CloseDB();
    }

    Toolchain* Chain() { return static_cast<Toolchain*>(m_app.GetToolchain().get()); }
    RoiToolLogic* Logic(bool right = true)
    {
        const std::shared_ptr<Tool> tool = Chain()->GetActiveTool(right ? m_vr->Right() : m_vr->Left());
        return tool ? tool->GetComponent<RoiToolLogic>() : nullptr;
    }
    ROIManager& Roi() { return *m_project->GetROIManager(); }
    glm::vec3 ToModel(const glm::vec3& world) { return m_project->GetTransformation()->WorldToModel(world); }

    // Each frame updates and draws, so that the renderer's mask passes run.
    void Frames(int count)
    {
        for (int i = 0; i < count; ++i) {
            m_app.Update(kRoiFrame);
            m_app.OffScreenRender(glm::ivec2(32, 32), false, 60.0f);
        }
    }
    void MoveTipTo(const glm::vec3& world, bool right = true)
    {
        (right ? m_vr->Right() : m_vr->Left())->SetPosition(world - glm::vec3(0.0f, 0.07f, 0.0f));
    }
    void Queue(ScriptedVR::EventKind kind, int button)
    {
        m_vr->Queue(kind, true, button);
        Frames(2);
    }
    // A radial click: touch-press the pad, lean to `x`, `y`, release.
    void ClickRadial(float x, float y)
    {
        m_vr->Right()->SetThumb(0.0f, 0.0f, VRController::kTouched);
        Queue(ScriptedVR::Press, kRoiTouchpad);
        m_vr->Right()->SetThumb(x, y, VRController::kTouched | VRController::kPressed);
        Frames(2);
        Queue(ScriptedVR::Unpress, kRoiTouchpad);
        m_vr->Right()->SetThumb(0.0f, 0.0f, 0);
    }

    std::shared_ptr<ScriptedVR> m_vr;
    VoxelProject* m_project = nullptr;
    ProjectIO::DBAccessor m_db;
};

TEST_F(RoiToolApplicationTest, ABoxIsDrawnSavedAndPaintedIntoTheStoredMask)
{
    // Draw the box from p1 to p2 inside the volume.
    const glm::vec3 p1 = m_project->GetTransformation()->ModelToWorld(glm::vec3(-0.8f));
    const glm::vec3 p2 = m_project->GetTransformation()->ModelToWorld(glm::vec3(0.8f));
    MoveTipTo(p1);
    Frames(1);
    Queue(ScriptedVR::Press, kRoiTrigger);
    EXPECT_TRUE(Logic()->GetDrawingRoi());
    MoveTipTo(p2);
    Frames(1);
    Queue(ScriptedVR::Unpress, kRoiTrigger);
    ASSERT_TRUE(Roi().GetIsRoiDrawn());
    EXPECT_LT(glm::length(Roi().GetMin() - glm::vec3(-0.8f)), 1e-3f);
    EXPECT_LT(glm::length(Roi().GetMax() - glm::vec3(0.8f)), 1e-3f);

    // "Save ROI" is the right button.
    ClickRadial(0.9f, 0.0f);
    ASSERT_TRUE(Roi().GetLocked());
    ASSERT_EQ(Roi().GetSelectedRoiID(), 1);
    ASSERT_EQ(Roi().GetMaskEditMode(), kRoiPaint);

    // The pictures are taken with the brush's preview out of sight.
    const glm::vec3 away(0.0f, -2.0f, 0.0f);
    MoveTipTo(away);
    Frames(1);
    const Raster before = m_app.OffScreenRender(glm::ivec2(96, 96), false, 60.0f);
    // A brush of 0.2 m (the scene's wheel sets it): the voxels of this small
    // volume's mask are 0.2 m wide.
    Logic()->SetBrushSize(50);
    // Hold the trigger for ten frames along a stroke through the middle.
    const glm::vec3 from = m_project->GetTransformation()->ModelToWorld(glm::vec3(-0.3f, 0.0f, 0.0f));
    const glm::vec3 to = m_project->GetTransformation()->ModelToWorld(glm::vec3(0.3f, 0.0f, 0.0f));
    MoveTipTo(from);
    Frames(1);
    m_vr->Queue(ScriptedVR::Press, true, kRoiTrigger);
    for (int i = 0; i < 10; ++i) {
        MoveTipTo(from + (to - from) * (static_cast<float>(i) / 9.0f));
        Frames(1);
    }
    Queue(ScriptedVR::Unpress, kRoiTrigger);
    EXPECT_FALSE(Logic()->GetTriggerDown());
    Roi().GetTaskManager().WaitUntilIdle();
    Frames(1);

    std::string key;
    ASSERT_TRUE(m_db.ExperimentKey(ProjectIO::RoiMaskKey(1), key));
    const Raster mask = m_db.GetRaster(key, Raster());
    ASSERT_TRUE(mask.Valid()) << "the mask record of ROI 1";
    ASSERT_EQ(mask.GetDataType(), Raster::R16);
    // The painted voxels lie along the stroke: about the box's middle in y
    // and z, spread in x.
    const glm::ivec3 size = mask.GetSize();
    int painted = 0;
    glm::vec3 low(1e9f), high(-1e9f);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y) {
            const uint16_t* row = reinterpret_cast<const uint16_t*>(mask.GetScanLinePtr(y, z));
            for (int x = 0; x < size.x; ++x) {
                if (row[x] == 0)
                    continue;
                EXPECT_EQ(row[x], 1);
                ++painted;
                // The voxel's centre in model space (the box is -0.8 to 0.8).
                const glm::vec3 at = glm::vec3(-0.8f) + 1.6f * (glm::vec3(x, y, z) + 0.5f) / glm::vec3(size);
                low = glm::min(low, at);
                high = glm::max(high, at);
            }
        }
    ASSERT_GT(painted, 0);
    EXPECT_LT(low.x, -0.2f);
    EXPECT_GT(high.x, 0.2f);
    EXPECT_LT(std::abs(low.y), 0.4f);
    EXPECT_LT(std::abs(high.z), 0.4f);

    MoveTipTo(away);
    Frames(1);
    const Raster after = m_app.OffScreenRender(glm::ivec2(96, 96), false, 60.0f);
    ASSERT_TRUE(before.Valid() && after.Valid());
    int changed = 0;
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 96; ++x) {
            const uint8_t* now = after.GetScanLinePtr(y, 0) + x * 3;
            const uint8_t* was = before.GetScanLinePtr(y, 0) + x * 3;
            changed += std::abs(now[0] - was[0]) + std::abs(now[1] - was[1]) + std::abs(now[2] - was[2]) > 30;
        }
    EXPECT_GT(changed, 10) << "the painted mask shows";
}

TEST_F(RoiToolApplicationTest, WhileTheOtherHandDrawsAPressChangesNothing)
{
    Chain()->SetLeftTool("RoiTool");
    Frames(1);
    RoiToolLogic* left = Logic(false);
    ASSERT_NE(left, nullptr);
    ASSERT_NE(left, Logic());
    const glm::vec3 a = m_project->GetTransformation()->ModelToWorld(glm::vec3(-0.5f));
    MoveTipTo(a, false);
    Frames(1);
    m_vr->Queue(ScriptedVR::Press, false, kRoiTrigger);
    Frames(2);
    ASSERT_TRUE(left->GetDrawingRoi());

    MoveTipTo(m_project->GetTransformation()->ModelToWorld(glm::vec3(0.5f)));
    Queue(ScriptedVR::Press, kRoiTrigger);
    EXPECT_FALSE(Logic()->GetDrawingRoi());
    EXPECT_FALSE(Logic()->GetDraggingCorner() || Logic()->GetDraggingEdge());
    EXPECT_TRUE(left->GetDrawingRoi());
}

} // namespace
} // namespace LumivoxTest
