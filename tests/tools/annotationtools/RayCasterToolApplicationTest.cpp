// The ray caster tool as a user works it: over a volume holding a layer
// eight voxels thick, the scripted controller places the caster with a
// trigger release, the next render pass casts the rays on the GPU, and the
// hand menu shows the profile; the thresholds set at the layer's edges in
// the histogram read the layer's thickness.
#include "tools/HandToolTest.h"
#include "tools/annotationtools/RayCasterToolLogic.h"
#include "tools/annotationtools/RayCasterToolMenuHandler.h"

#include "app/core/Core.h"
#include "foundation/ConfigManager.h"
#include "foundation/TaskManager.h"
#include "gui/Histogram.h"
#include "gui/Label.h"
#include "projects/RayCaster.h"
#include "volumerender/OctreeDriver.h"
#include "volumerender/PhantomTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>
#include <filesystem>
#include <string>

namespace LumivoxTest {
namespace {

// A 64³ volume of voxels 1 large whose voxels z 28 to 35 are bright: in
// model space the layer spans z from -4 to 4.
class RayLayerStore : public PhantomProject {
public:
    explicit RayLayerStore(const std::filesystem::path& folder)
        : PhantomProject(0, 64, Phantom{glm::ivec3(0, 0, 28), glm::ivec3(64, 64, 36)}, "/nowhere/layer.vxg")
    {
        SetProjectPaths(folder, "layer", DatabasePlace::ProjectFolder);
        InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate());
        m_reserver.SetLimit(uint64_t(1) << 30);
    }
    MemoryReserver GetReserver() override { return m_reserver; }

private:
    MemoryReserver m_reserver;
};

// The volume project over the store, bound with its octree as an opening
// binds it.
class RayLayerProject : public VoxelProject {
public:
    RayLayerProject(IProjectCore* core, const std::shared_ptr<RayLayerStore>& store) : VoxelProject(core, false)
    {
        m_project = ProjectIO::Project(store);
    }
    void BindOctree(IVolumeRenderCore* core)
    {
        m_octree.Init(m_project, m_transformation.get(), m_renderSchemes.get(), m_denseVoxelRenderer.get(), core,
                      m_isAttached);
    }
};

class RayCasterApplicationTest : public HandToolTest {
protected:
    void SetUp() override
    {
        HandToolTest::SetUp();
        if (HasFatalFailure())
            return;
        ConfigManager::SetBoolVariable("rayCastOnLaunch", false);
        ConfigManager::SetIntVariable("maxLevel", 0);
        Core& core = *m_app.GetCore();
        std::filesystem::create_directories(m_home.Path() / "layer");
        auto store = std::make_shared<RayLayerStore>(m_home.Path() / "layer");
        store->SetPointer(store);
        auto project = std::make_unique<RayLayerProject>(&core, store);
        project->Init();
        project->BindOctree(core.GetVolumeRenderCore());
        project->GetTransformation()->SetBox(Box{glm::vec3(-32.0f), glm::vec3(32.0f)});
        project->SetFoveated(false);
        m_project = project.get();
        core.SetProject(std::move(project));
        m_project->LoadFirstFrame();
        RenderedFrames(1);
        Chain()->SetRightTool("RayCasterTool");
        RenderedFrames(1);
        ASSERT_NE(Logic(), nullptr);
        Caster().SetAutoSave(false);
    }
    void TearDown() override
    {
        TaskManager::GetInstance().WaitUntilIdle();
        HandToolTest::TearDown();
    }

    // Each frame updates and draws, so that the volume's passes run.
    void RenderedFrames(int count)
    {
        for (int i = 0; i < count; ++i) {
            m_app.Update(kFrame);
            m_app.OffScreenRender(glm::ivec2(64, 64), false, 60.0f);
        }
    }
    RayCasterToolLogic* Logic() { return RightTool()->GetComponent<RayCasterToolLogic>(); }
    RayCasterToolMenuHandler* Menu()
    {
        return dynamic_cast<RayCasterToolMenuHandler*>(RightTool()->GetComponent<ToolMenuHandler>());
    }
    RayCaster& Caster() { return *static_cast<BaseProject*>(m_project)->GetRayCaster(); }
    // The controller at a point of model space.
    void MoveControllerToModel(const glm::vec3& model)
    {
        m_vr->Right()->SetPosition(m_project->GetTransformation()->ModelToWorld(model));
    }
};

TEST_F(RayCasterApplicationTest, AReleasedCasterMeasuresTheLayerInTheNextRenderPass)
{
    const std::unique_ptr<GUIElement> panel = Menu()->CreateMenu();
    ASSERT_NE(panel, nullptr);
    // A box 16 voxels wide with its rays along the data's z axis, from 5
    // voxels on one side of the layer's middle to 5 on the other.
    Logic()->SetBoxWidth(0.25f);
    Logic()->SetLockMode(RayCasterToolLogic::kAxial);
    MoveControllerToModel(glm::vec3(0.0f));
    RenderedFrames(1);
    const float start = Logic()->IsFlipped() ? -5.12f : 5.12f;
    MoveControllerToModel(glm::vec3(0.0f, 0.0f, start));
    RenderedFrames(2);
    ASSERT_NEAR(glm::distance(glm::vec3(Logic()->GetPose()[3]), glm::vec3(0.0f, 0.0f, start)), 0.0f, 1e-3f);
    ASSERT_GT(m_project->GetOctree()->GetLoadedBlocks(), 0u) << "the layer's block is resident";

    m_vr->Queue(ScriptedVR::Press, true, kTrigger);
    m_app.Update(kFrame);
    m_vr->Queue(ScriptedVR::Unpress, true, kTrigger);
    m_app.Update(kFrame);
    ASSERT_TRUE(Caster().IsSitePending()) << "placed";
    ASSERT_TRUE(m_project->GetOctree()->GetCastRaysRequested());
    RenderedFrames(1);
    EXPECT_FALSE(m_project->GetOctree()->GetCastRaysRequested()) << "cast in the render pass";
    ASSERT_TRUE(Caster().HasResults());
    RenderedFrames(1);

    // The histogram holds the profile: bright across the layer's middle
    // part of the ray, dark at both ends.
    const auto* histogram = dynamic_cast<Histogram*>(panel->FindElement("IntensityVsDisHistogram"));
    ASSERT_NE(histogram, nullptr);
    const std::vector<glm::vec4>& bins = histogram->GetHistogram();
    ASSERT_EQ(bins.size(), static_cast<size_t>(RayCaster::kProfileSlots));
    EXPECT_EQ(bins, Caster().GetIntensityProfile());
    int first = -1, last = -1;
    for (int i = 0; i < static_cast<int>(bins.size()); ++i)
        if (bins[static_cast<size_t>(i)].x > 0.05f) {
            first = first < 0 ? i : first;
            last = i;
        }
    ASSERT_GE(first, 0) << "the layer shows";
    EXPECT_NEAR(first, 256 * 1.12 / 10.24, 16.0) << "the layer begins 1.12 voxels into the ray";
    EXPECT_NEAR(last, 256 * 9.12 / 10.24, 16.0) << "and ends 1.12 voxels before its end";

    // The user sets the thresholds at the layer's edges, half a sample
    // outside its first and last bright samples (the slider sends them in
    // either order): the thickness is the layer's.
    const float half = 0.5f * 255.0f / static_cast<float>(Caster().GetSamplesPerRay());
    SB::BasicEvents::GUIAction thresholds =
        MakeGUIAction("ray_distance_thresholds", "", (static_cast<float>(last) + half) / 255.0f, false);
    thresholds.secondValue = (static_cast<float>(first) - half) / 255.0f;
    Menu()->EventReceiver_OnEvent(thresholds);
    const auto* thickness = dynamic_cast<Label*>(panel->FindElement("ThicknessText"));
    ASSERT_NE(thickness, nullptr);
    const std::string prefix = "Thickness: ";
    ASSERT_EQ(thickness->m_text.rfind(prefix, 0), 0u) << thickness->m_text;
    // The pass shows the layer's edges about half a voxel inside: 7.1.
    EXPECT_NEAR(std::strtod(thickness->m_text.c_str() + prefix.size(), nullptr), 8.0, 1.25) << thickness->m_text;
}

} // namespace
} // namespace LumivoxTest
