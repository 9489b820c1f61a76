// A volume project as the volume renderer reaches it: the application core
// holds it, and what the renderer asks of the core's current project lands
// on that project's own objects.
#include "VoxelProjectTestSupport.h"

#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/OctreeDriver.h"
#include "annotations/ROIManager.h"
#include "foundation/MessageBox.h"

#include <gtest/gtest.h>

using namespace LumivoxTest;

namespace {

class VoxelProjectHostTest : public ProjectGLTest {
protected:
    void TearDown() override
    {
        m_core->CloseProjects();
        ProjectGLTest::TearDown();
    }

    TempDir m_folder;
};

} // namespace

TEST_F(VoxelProjectHostTest, TheRendererReachesTheProjectThroughTheCore)
{
    auto owned = std::make_unique<TestVoxelProject>(m_core.get(), false);
    TestVoxelProject& project = *owned;
    m_core->SetProject(std::move(owned));
    IVolumeRenderCore* core = m_core.get();
    IVolumeRenderProject* seen = core->GetCurrentProject();
    ASSERT_EQ(seen, static_cast<IVolumeRenderProject*>(&project));
    EXPECT_EQ(seen->GetRenderSchemes(), nullptr);
    EXPECT_EQ(seen->GetTransformation(), nullptr);
    EXPECT_EQ(seen->GetOctreeDriver(), project.GetOctree());
    ASSERT_EQ(seen->GetROIManager(), project.GetROIManager());
    EXPECT_EQ(project.GetROIManager()->GetCore(), core);

    project.Init();
    EXPECT_EQ(seen->GetRenderSchemes(), project.GetRenderSchemes());
    EXPECT_EQ(seen->GetTransformation(), project.GetTransformation());
    EXPECT_EQ(m_core->GetMainProjectTransformation(), project.GetTransformation());
    // The renderer drawn this frame, also after an update swapped the pair.
    EXPECT_EQ(seen->GetGeometryRenderer(), project.GetGrFront());
    GeometryRenderer* before = project.GetGrFront();
    project.BaseProject::Update(0.0f);
    EXPECT_NE(project.GetGrFront(), before);
    EXPECT_EQ(seen->GetGeometryRenderer(), project.GetGrFront());

    // The colour matrix is the one the volume renderer draws with, once the
    // driver is bound to it: switched-off channels are zero there.
    EXPECT_EQ(seen->GetVolumeColorMatrix(), glm::mat4(1.0f));
    ProjectIO::Project handle = MakeGeneratedProject(1, 2, m_folder);
    project.BindProject(handle);
    project.GetOctree()->Init(handle, project.GetTransformation(), project.GetRenderSchemes(),
                              project.GetDVR().lock().get(), core, false);
    project.SetChannelSwitches(true, false, false, false);
    project.SetColorIdForChannel(0, VoxelProject::Orange);
    const glm::mat4 matrix = seen->GetVolumeColorMatrix();
    EXPECT_EQ(matrix, project.GetSwitchedColorMatrix());
    EXPECT_EQ(matrix[0], glm::vec4(1.0f, 0.4f, 0.0f, 1.0f));
    EXPECT_EQ(matrix[1], glm::vec4(0.0f));
}

TEST_F(VoxelProjectHostTest, EachROIManagerReachesItsOwnProjectsDriver)
{
    // A node without a mask record is reported as corrupted metadata.
    int reports = 0;
    SB::SetMessageBoxHandler([&reports](const SB::MessageBoxRequest&) {
        ++reports;
        return int(SB::MB_RESULT_CANCEL);
    });
    auto ownedMain = std::make_unique<TestVoxelProject>(m_core.get(), false);
    auto ownedAttached = std::make_unique<TestVoxelProject>(m_core.get(), true);
    TestVoxelProject& main = *ownedMain;
    TestVoxelProject& attached = *ownedAttached;
    m_core->SetProject(std::move(ownedMain));
    m_core->SetAttachedProject(std::move(ownedAttached));
    attached.SetIsCurrent(true);
    EXPECT_EQ(m_core->GetCurrentProject()->GetROIManager(), attached.GetROIManager());

    // A save with nothing to write clears the busy flag of its own
    // project's driver at once, and only that one.
    main.GetOctree()->SetMaskSaveBusy(true);
    attached.GetOctree()->SetMaskSaveBusy(true);
    attached.GetROIManager()->SaveMaskBlock(3, glm::ivec3(8));
    EXPECT_FALSE(attached.GetOctree()->GetMaskSaveBusy());
    EXPECT_TRUE(main.GetOctree()->GetMaskSaveBusy());
    main.GetROIManager()->SaveMaskBlock(3, glm::ivec3(8));
    EXPECT_FALSE(main.GetOctree()->GetMaskSaveBusy());
    EXPECT_EQ(reports, 2);
    SB::SetMessageBoxHandler({});
}
