// The analysis actions of a volume project: which statistics passes they ask
// of the octree driver and when, the mask id and its statistics row, meshing
// from masks and intensity classes, dilation, and automatic counting.
#include "support/TestMenuState.h"
#include "ProjectPassTestSupport.h"
#include "TestAutoCounter.h"
#include "VoxelProjectTestSupport.h"
#include "support/LogCapture.h"
#include "support/RecordingMultiplayerClient.h"

#include "volumerender/PhantomTestSupport.h"
#include "volumerender/SchemeTablesTestSupport.h"

#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/RenderSchemes.h"
#include "volumerender/StatisticsResults.h"
#include "meshes/MeshManager.h"
#include "meshes/MeshSet.h"
#include "annotations/CountingPointManager.h"
#include "annotations/ROIManager.h"
#include "analysis/MVDColumn.h"
#include "render/GL.h"
#include "render/Shader.h"
#include "foundation/ConfigManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace LumivoxTest;

namespace {

// A volume project whose driver and renderer are bound without opening a
// file.
class AnalysisProject : public TestVoxelProject {
public:
    using TestVoxelProject::TestVoxelProject;

    DenseVoxelRenderer& Renderer() { return *m_denseVoxelRenderer; }
    using VoxelProject::CreateMeshCallBack;

    // A counter that records how it was made instead of counting.
    std::shared_ptr<AutoCounter> CreateAutoCounter(float threshold, bool asynchronous) override
    {
        // The counter keeps plain pointers to this project and its task manager, so it must not be
        // used after them. The threshold and flag handed in here come back through its getters,
        // which is how the counting test sees what TiledConvolution chose.
        return std::make_shared<TestAutoCounter>(this, &GetTaskManager(), threshold, asynchronous);
    }
    std::shared_ptr<TestAutoCounter> GetTestCounter() const
    {
        return std::dynamic_pointer_cast<TestAutoCounter>(GetAutoCounter());
    }
};

// One core, with its menus and tablet, serves a whole test while projects come and go in it. Menu
// and tablet settings therefore carry over from one project to the next and have to be set again
// for each table row.
class VoxelProjectAnalysisTest : public ProjectPassTest {
protected:
    void SetUp() override
    {
        ProjectPassTest::SetUp();
        // Config variables are static state, so the channel is set here to keep the counting test,
        // which compares with the native threshold of channel 0, independent of what ran before.
        ConfigManager::SetIntVariable("autoCountChn", 0);
    }

    // The core owns the project; the next one made ends it.
    AnalysisProject* MakeProject(int channels)
    {
        auto owned = std::make_unique<AnalysisProject>(m_core.get(), false);
        // Taken before the move below leaves owned empty. The pointer does not own the project, so
        // it must not be used after the next MakeProject, nor must a driver or renderer reference
        // got through it.
        AnalysisProject* project = owned.get();
        project->Init();
        project->Bind(MakeGeneratedProject(1, channels, m_folder), m_core.get());
        project->MakeMeshSet();
        m_core->SetProject(std::move(owned));
        return project;
    }

    Tablet& TheTablet() { return *m_core->GetTablet(); }
};

} // namespace

// --- Statistics requests -----------------------------------------------------------

TEST_F(VoxelProjectAnalysisTest, HistogramsAreAskedForOnlyWhileOnView)
{
    struct Case {
        const char* name;
        int topState;
        bool tabletShown;
        int page;
        bool create; // CreateHistogram asks for one
        bool update; // UpdateHistogram asks for one
    };
    // Creating a histogram accepts two viewers, menu id 5 or the histogram page of the shown
    // tablet; updating accepts only the tablet. The second row shows the split: menu 5 with the
    // tablet hidden gives create true and update false. A topState of -1 means that no menu is
    // pushed.
    const Case cases[] = {
        {"nothing shows it", -1, false, 0, false, false},
        {"the transfer-function menu on top", 5, false, 0, true, false},
        {"another menu on top", 4, false, 0, false, false},
        {"the tablet on its histogram page", -1, true, 0, true, true},
        {"the tablet on its colocalisation page", -1, true, 1, false, false},
        {"the tablet's page while hidden", -1, false, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuStateMachine& menus = *m_core->GetMenuStateMachine();
        // The state machine outlives a row. Without this, menu 5 from the second row would still
        // lie under the menu of the third.
        menus.PopAllStates();
        if (c.topState >= 0)
            menus.PushState<LumivoxTest::TestMenuState>()->id = static_cast<uint8_t>(c.topState);
        TheTablet().SetShown(c.tabletShown);
        TheTablet().SelectTab(c.page == 0 ? "Histogram" : "Colocalization");
        // Each direction gets a fresh project, so a request left on the driver by one call cannot
        // pass for the result of the other.
        for (bool update : {false, true}) {
            auto project = MakeProject(1);
            if (update)
                project->UpdateHistogram();
            else
                project->CreateHistogram();
            OctreeDriver& driver = *project->GetOctree();
            EXPECT_EQ(driver.GetStatsRequested(), update ? c.update : c.create) << (update ? "update" : "create");
            if (driver.GetStatsRequested()) {
                // Mode 0 is the histogram pass. Other actions set the same request flag with
                // another mode, 1 for AutoWindow, 2 for AutoThreshold and 3 for
                // CreateMeshByIntensity, so the flag alone does not tell which pass was asked for.
                EXPECT_EQ(driver.GetStatsMode(), 0);
                EXPECT_FALSE(driver.GetStatsOption());
            }
        }
    }
}

TEST_F(VoxelProjectAnalysisTest, AutomaticWindowThresholdRaysAndColocalisationAskTheDriver)
{
    auto project = MakeProject(2);
    OctreeDriver& driver = *project->GetOctree();
    project->AutoWindow();
    EXPECT_TRUE(driver.GetStatsRequested());
    EXPECT_EQ(driver.GetStatsMode(), 1);
    EXPECT_EQ(driver.GetAutoWindowFractions(), StatisticsResults::kAutoWindowFractions);

    // The core lets go of the first project here, so driver must not be used from now on.
    auto second = MakeProject(2);
    second->AutoThreshold();
    EXPECT_EQ(second->GetOctree()->GetStatsMode(), 2);
    EXPECT_TRUE(second->GetOctree()->GetStatsRequested());
    second->CastRays();
    EXPECT_TRUE(second->GetOctree()->GetCastRaysRequested());

    struct Case {
        const char* name;
        int channels;
        bool shown;
        int page;
        bool requested;
    };
    // The first row is the one that asks for a pass. Each later row changes a single condition of
    // it, so two channels, a shown tablet and the colocalisation page are each proved necessary.
    const Case cases[] = {
        {"two channels, the colocalisation page", 2, true, 1, true},
        {"one channel", 1, true, 1, false},
        {"the histogram page", 2, true, 0, false},
        {"the tablet hidden", 2, false, 1, false},
    };
    for (const Case& c : cases) {
        TheTablet().SetShown(c.shown);
        TheTablet().SelectTab(c.page == 0 ? "Histogram" : "Colocalization");
        auto coloc = MakeProject(c.channels);
        coloc->CalculateColoc();
        EXPECT_EQ(coloc->GetOctree()->GetColocRequested(), c.requested) << c.name;
    }
}

TEST_F(VoxelProjectAnalysisTest, SetMaskIdMakesTheIdCurrentAndRefreshesItsStatistics)
{
    TheTablet().SetShown(true);
    TheTablet().SelectTab("Histogram");
    auto project = MakeProject(2);
    OctreeDriver& driver = *project->GetOctree();
    // In overlap mode a mask id stands for one bit, 1 << (id - 1), so id 3 gives 4. Id and mask
    // value then differ, and the checks can tell which of the two the driver and the renderer
    // hold.
    project->Renderer().SetOverlapMode(true);

    project->SetMaskID(3, true);
    EXPECT_EQ(project->GetROIManager()->GetMaskID(), 3);
    EXPECT_EQ(driver.GetMaskID(), 3);
    EXPECT_EQ(project->Renderer().GetCurrentMaskValue(), 4) << "id 3 is bit 2 in overlap mode";
    EXPECT_TRUE(driver.GetMaskVolumesRequested());
    EXPECT_TRUE(driver.GetStatsRequested());

    // An id without a recorded volume shows empty statistics at once.
    auto other = MakeProject(2);
    OctreeDriver& otherDriver = *other->GetOctree();
    other->SetMaskID(6, false);
    EXPECT_FALSE(otherDriver.GetStatsRequested()) << "no pass";
    EXPECT_FALSE(otherDriver.GetMaskVolumesRequested());
    EXPECT_TRUE(otherDriver.GetStatsReady());
    EXPECT_EQ(otherDriver.GetHistogram(), std::vector<glm::vec4>(256, glm::vec4(0.0f)));
    // One component per channel: the two channels of the project read 0 and the two it lacks read
    // -1.
    EXPECT_EQ(otherDriver.GetAverageIntensity(), glm::vec4(0.0f, 0.0f, -1.0f, -1.0f));
}

// --- Mask statistics -----------------------------------------------------------------

TEST_F(VoxelProjectAnalysisTest, UsedMaskIdsQueueOnlyForTheMaskStatisticsPlot)
{
    for (int source : {0, 1, 2}) {
        auto project = MakeProject(1);
        m_core->Client().World().Set(StateSync::GlobalBlock::MVDSource, uint8_t(source));
        EXPECT_EQ(static_cast<int>(project->GetCurrentMultivariateDataSource()), source);
        // One id is queued beforehand to tell the outcomes apart: a queue left alone still has
        // size 1, while one replaced by the empty list has size 0.
        project->QueueMaskStatistics(40);
        project->CreateStackForMaskMVD();
        // No mask has a volume yet: the source 2 queue is the (empty) list
        // of used ids; other sources leave the queue alone.
        EXPECT_EQ(project->GetMaskStatisticsQueue().size(), source == 2 ? 0u : 1u) << "source " << source;
    }
}

TEST_F(VoxelProjectAnalysisTest, AMaskStatisticsRowFromAHistogram)
{
    std::vector<glm::vec4> histogram(256, glm::vec4(0.0f));
    histogram[10] = glm::vec4(0.25f, 0.0f, 0.0f, 0.0f);
    histogram[30] = glm::vec4(0.75f, 0.0f, 0.0f, 0.0f);
    // Channel 0: S = 2 x (0.25 x 10 + 0.75 x 30) = 50, mean 25 (given),
    // V = 2 x (0.25 x 225 + 0.75 x 25) / 50 = 3, deviation sqrt(3).
    const std::vector<std::string> row =
        VoxelProject::MaskStatisticsRow(7, 12.5f, histogram, 2, 2.0, glm::vec4(25.0f, 0.0f, -1.0f, -1.0f));
    // Two leading cells, the id and the volume, are followed by five per channel: minimum,
    // maximum, sum, mean and standard deviation, 2 + 2 x 5 = 12 in all. The comparison is on text,
    // so the six decimals count too. The empty channel's range reads 255 to 0, minimum above
    // maximum.
    const std::vector<std::string> expected = {
        "7",          "12.500000", "10.000000", "30.000000", "50.000000", "25.000000", "1.732051",
        // Channel 1 has no voxels: the empty range and, with S = 0, no spread.
        "255.000000", "0.000000",  "0.000000",  "0.000000",  "0.000000",
    };
    EXPECT_EQ(row, expected);
}

TEST_F(VoxelProjectAnalysisTest, AMaskStatisticsRowReplacesItsPlotRowAndRebuildsWhenNoIdWaits)
{
    auto project = MakeProject(1);
    // Columns are shared by every copy of the data set.
    const auto minimum = std::make_shared<MVD::FloatColumn>("Ch. 1 Min Intensity");
    std::vector<std::shared_ptr<MVD::Column>> columns;
    // The empty name marks the place of the minimum column, so that the test keeps a handle on the
    // very object the plot uses. The order matches the cells of a row for one channel.
    for (const char* name : {"Mask ID", "Volume", "", "Ch. 1 Max Intensity", "Ch. 1 Sum Intensity",
                             "Ch. 1 Mean Intensity", "Ch. 1 Standard Deviation"})
        columns.push_back(*name ? std::make_shared<MVD::FloatColumn>(name) : minimum);
    auto plot = std::make_shared<MVD::Visualization>(project->GetPlotHost(), MVD::Dataset("Mask Statistics", columns));
    project->GetMultivariateDataMap()[MVD::DataSource::MaskStatistics] = plot;

    std::vector<glm::vec4> histogram(256, glm::vec4(0.0f));
    histogram[40].x = 1.0f;
    project->UpdateMaskMVD(5, histogram);
    // Rebuilt: one point for the one row.
    ASSERT_EQ(plot->GetPoints().size(), 1u);
    // Holding this shared pointer keeps the first point object alive. A new object can then not be
    // given the same address, so the later pointer comparison really tells whether a rebuild took
    // place.
    const std::shared_ptr<InteractivePoint> object = plot->GetPoints()[0].m_object;
    EXPECT_EQ(minimum->GetValues().at("5"), 40.0f);

    // While ids still wait for their statistics the plot is not rebuilt.
    project->QueueMaskStatistics(9);
    histogram[40].x = 0.0f;
    histogram[41].x = 1.0f;
    project->UpdateMaskMVD(5, histogram);
    ASSERT_EQ(plot->GetPoints().size(), 1u);
    EXPECT_EQ(plot->GetPoints()[0].m_object, object) << "a rebuild makes new point objects";
    EXPECT_EQ(minimum->GetValues().at("5"), 41.0f) << "the row keyed by the id is replaced";
    // The values are keyed by the id as text; a second entry would mean that the row had been
    // added rather than replaced.
    EXPECT_EQ(minimum->GetValues().size(), 1u);
}

// --- Meshing -------------------------------------------------------------------------

namespace {

// Reads the value back from the program object itself, so the program need not be in use. If the
// name has no valid location, GL leaves the variable untouched, and the -7 makes a comparison with
// 0 or 1 fail instead of passing by chance.
int IntUniform(const SB::Shader& shader, const char* name)
{
    GLint value = -7;
    glGetUniformiv(shader.GetProgram(), shader.GetUniform(name).location, &value);
    return value;
}

glm::vec2 Vec2Uniform(const SB::Shader& shader, const char* name)
{
    glm::vec2 value(-7.0f);
    glGetUniformfv(shader.GetProgram(), shader.GetUniform(name).location, &value.x);
    return value;
}

glm::vec4 Vec4Uniform(const SB::Shader& shader, const char* name)
{
    glm::vec4 value(-7.0f);
    glGetUniformfv(shader.GetProgram(), shader.GetUniform(name).location, &value.x);
    return value;
}

} // namespace

TEST_F(VoxelProjectAnalysisTest, MeshingSetsTheMaskUniformsAndQueuesTheUsedIds)
{
    struct Case {
        const char* name;
        int channels;
        bool colorMap;
        int meshingChannel;
    };
    const Case cases[] = {
        {"one channel without a colour map", 1, false, 0},
        {"one channel with a colour map", 1, true, 0},
        {"two channels with a colour map, channel 1", 2, true, 1},
    };
    // The projects hold no mask ids: with positive masks a run would not start.
    ConfigManager::SetBoolVariable("positiveMask", false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto project = MakeProject(c.channels);
        RenderSchemes::Render& render = *project->GetRenderSchemes()->GetCurrentRender();
        render.EnableOption("COLORMAP", c.colorMap, true);
        render.FindVec2Parameter("Threshold")->value =
            glm::vec2(StatisticsResults::SliderValueOfBin(51), StatisticsResults::SliderValueOfBin(231));
        render.FindVec4Parameter("RGBA Window High")->value = glm::vec4(StatisticsResults::SliderValueOfBin(151));
        MeshManager& meshes = *project->ShareMeshManager();
        meshes.SetMeshingChannel(c.meshingChannel);
        project->GetROIManager()->SetRoiBB(glm::vec3(-0.5f), glm::vec3(0.5f), true);
        SB::Shader& mask = *project->Renderer().GetMaskShader();
        // What a colour map would set stays as it was without one.
        SB::UseProgram(mask);
        // glUniform4f writes to the program in use, so UseProgram has to come first. The 0.125
        // serves as a marker: it must survive CreateMesh when there is no colour map and be
        // replaced when there is one.
        glUniform4f(mask.GetUniform("u_contrast").location, 0.125f, 0.125f, 0.125f, 0.125f);

        project->CreateMesh();
        ASSERT_EQ(meshes.GetMeshingRequests().size(), 1u);
        const MeshManager::MeshingRequest& request = meshes.GetMeshingRequests()[0];
        EXPECT_EQ(request.program, &mask);
        EXPECT_EQ(request.project, project);
        EXPECT_EQ(request.meshSet, project->GetMeshSetPtr());
        EXPECT_EQ(request.ids, project->GetOctree()->GetUsedMaskIDs());
        EXPECT_EQ(request.frame, project->GetCurrentFrameId());
        // The region is set in -1 to 1 coordinates and handed to marching cubes in 0 to 1: p x 0.5
        // + 0.5 turns -0.5 into 0.25 and 0.5 into 0.75.
        EXPECT_EQ(meshes.GetRoiForMarchingCubes(), std::make_pair(glm::vec3(0.25f), glm::vec3(0.75f)));
        EXPECT_EQ(SB::GetCurrentProgram(), static_cast<int>(mask.GetProgram()));

        const glm::vec2 native = glm::clamp(render.GetNativeThreshold(c.meshingChannel, c.channels > 1),
                                            glm::vec2(0.0f), glm::vec2(1.0f));
        EXPECT_EQ(IntUniform(mask, "u_overlapMask"), 0);
        EXPECT_EQ(IntUniform(mask, "u_useColorMap"), c.colorMap ? 1 : 0);
        EXPECT_EQ(Vec2Uniform(mask, "u_nativeThreshold"), native);
        EXPECT_EQ(IntUniform(mask, "u_cullPaint"), 0);
        // The program keeps contrast and intensity per channel; meshing puts
        // the meshed channel's value into every component.
        if (!c.colorMap) {
            EXPECT_EQ(Vec4Uniform(mask, "u_contrast"), glm::vec4(0.125f));
        } else {
            // The expected values are computed from the render's sliders rather than written as
            // numbers, so these checks cover the choice of channel and the copying into every
            // component, not the conversion itself.
            const StatisticsResults::SliderUniforms s = StatisticsResults::FromRender(render, c.channels > 1);
            const int ch = c.meshingChannel;
            EXPECT_EQ(Vec4Uniform(mask, "u_contrast"), glm::vec4(s.contrast[ch]));
            EXPECT_EQ(Vec4Uniform(mask, "u_intensity"), glm::vec4(s.intensity[ch]));
            EXPECT_EQ(Vec2Uniform(mask, "u_threshold"), glm::vec2(s.thresholdLow[ch], s.thresholdHigh[ch]));
            EXPECT_EQ(Vec2Uniform(mask, "u_window"), glm::vec2(s.windowLow[ch], s.windowHigh[ch]));
        }

        // A second job while the first waits is not started.
        LogCapture log;
        // Nothing here works off the first request, so it still waits and the second call has to
        // back out. The log capture starts after the first call, so the message cannot stem from
        // that one.
        project->CreateMesh();
        EXPECT_EQ(meshes.GetMeshingRequests().size(), 1u);
        EXPECT_TRUE(log.Contains("I: [[[[[[[[[[[[[[Waiting on previous tasks.]]]]]]]]]]]]]]")) << log.Text();
        render.EnableOption("COLORMAP", false, true);
    }

    // Only the current project meshes.
    auto project = MakeProject(1);
    // Positive masks are still off here, so the lack of mask ids cannot be what stops the run.
    project->SetIsCurrent(false);
    project->CreateMesh();
    EXPECT_TRUE(project->ShareMeshManager()->GetMeshingRequests().empty());
    ConfigManager::SetBoolVariable("positiveMask", true);
}

TEST_F(VoxelProjectAnalysisTest, MeshingByIntensityAsksForTheClassesThenMeshesThem)
{
    auto project = MakeProject(1);
    OctreeDriver& driver = *project->GetOctree();
    MeshManager& meshes = *project->ShareMeshManager();
    // Meshing by intensity takes two stages: the call below only asks for a statistics pass, and
    // the pass then calls back to queue the job. The flag spans the two and is found cleared once
    // the job is queued.
    meshes.SetIntensityMeshFlag(true);

    project->CreateMeshByIntensity();
    EXPECT_TRUE(driver.GetStatsRequested());
    EXPECT_EQ(driver.GetStatsMode(), 3);
    EXPECT_TRUE(meshes.GetMeshingRequests().empty());

    // The pass over a root holding the intensity classes 0, 1 and 2 of an
    // 8-bit project calls the project back.
    for (int i = 0; i < 3; ++i)
        driver.Update();
    Raster classes = Raster::ConstructEmpty(Raster::R8, glm::ivec3(8));
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                classes.GetScanLinePtr(y, z)[x] = static_cast<uint8_t>((x + y) % 3);
    // The pass is run by hand on prepared data: the classes go into block slot 0, and the draw
    // list is replaced by one entry whose box covers -1 to 1 on each axis.
    driver.GetBlockSlot(0)->Upload(classes);
    driver.GetDrawList() = {DrawListEntry{Box{glm::vec3(-1.0f), glm::vec3(1.0f)}, 0}};
    driver.RunStatisticsPass();

    ASSERT_EQ(meshes.GetMeshingRequests().size(), 1u);
    // A class becomes an id by a shift of eight bits: 1 x 256 = 256 and 2 x 256 = 512. Class 0
    // gets no mesh.
    EXPECT_EQ(meshes.GetMeshingRequests()[0].ids, (std::vector<uint16_t>{256, 512}));
    EXPECT_FALSE(driver.GetSegmentIDsReady());
    EXPECT_FALSE(meshes.GetIntensityMeshFlag());
    SB::Shader& mask = *project->Renderer().GetMaskShader();
    EXPECT_EQ(IntUniform(mask, "u_useColorMap"), 0);
    EXPECT_EQ(Vec2Uniform(mask, "u_nativeThreshold"), glm::vec2(0.0f, 1.0f));
}

TEST_F(VoxelProjectAnalysisTest, TheCallbackMeshesWithoutPositiveMasksUnlessOnTheDesktop)
{
    for (bool desktop : {true, false}) {
        ConfigManager::SetBoolVariable("positiveMask", true);
        m_core->SetUseVirtualDisplay(desktop);
        auto project = MakeProject(1);
        project->CreateMeshCallBack();
        // The setting is cleared in both rounds; only the queuing depends on the display. With the
        // virtual display the count stays 0, without it the cleared setting lets a project that
        // has no mask ids mesh.
        EXPECT_FALSE(ConfigManager::GetBoolVariable("positiveMask"));
        EXPECT_EQ(project->ShareMeshManager()->GetMeshingRequests().size(), desktop ? 0u : 1u);
    }
    ConfigManager::SetBoolVariable("positiveMask", true);
}

// --- Dilation and counting -------------------------------------------------------------

TEST_F(VoxelProjectAnalysisTest, DilationStartsOnlyOnAMaskAndWhileIdle)
{
    auto project = MakeProject(2);
    DenseVoxelRenderer& renderer = project->Renderer();
    project->GetROIManager()->SetMaskDilateChannel(1);
    RenderSchemes::Render& render = *project->GetRenderSchemes()->GetCurrentRender();
    render.EnableOption("COLORRGB", true, true);
    render.FindVec4Parameter("RGBA Threshold Low")->value = glm::vec4(StatisticsResults::SliderValueOfBin(81));

    project->DilateMasks(true);
    EXPECT_EQ(renderer.GetDilateState(), 0) << "no mask to grow";

    // No mask has been painted, so the renderer is told that it has one; the call above shows that
    // DilateMasks otherwise stays at state 0.
    renderer.SetHasRoiMask(true);
    project->AllowMaskDilation(true);
    project->DilateMasks(true);
    EXPECT_EQ(renderer.GetDilateState(), 1);
    renderer.SetAllowDilation(true);
    renderer.RunMaskPass(); // one step: state 2
    ASSERT_EQ(renderer.GetDilateState(), 2);
    // A restart would put the state back to 1, so staying at 2 shows that the call was ignored.
    // This is why state 2 is asserted first: from state 1 the two outcomes would look the same.
    project->DilateMasks(true);
    EXPECT_EQ(renderer.GetDilateState(), 2) << "a running dilation is left alone";
    project->DilateMasks(false);
    EXPECT_EQ(renderer.GetDilateState(), 0);

    // Not allowed: the next step ends it.
    project->AllowMaskDilation(false);
    project->DilateMasks(true);
    // Permission takes effect in the mask pass: without it the pass brings the state to 0, where
    // the permitted run above went on to 2.
    renderer.RunMaskPass();
    EXPECT_EQ(renderer.GetDilateState(), 0);
    render.EnableOption("COLORRGB", false, true);
}

TEST_F(VoxelProjectAnalysisTest, AutomaticCountingStartsOnceWithTheNativeThreshold)
{
    auto project = MakeProject(1);
    EXPECT_TRUE(project->AreClimbersDone()) << "no count runs";
    RenderSchemes::Render& render = *project->GetRenderSchemes()->GetCurrentRender();
    render.FindVec2Parameter("Threshold")->value = glm::vec2(-4.0f, 0.0f); // native threshold 0

    project->TiledConvolution(true);
    const std::shared_ptr<TestAutoCounter> counter = project->GetTestCounter();
    ASSERT_TRUE(counter);
    EXPECT_TRUE(counter->GetIsStarted());
    // The native threshold of 0 is raised to a floor of 1/255 = 0.003921569, one step of an 8-bit
    // intensity.
    EXPECT_FLOAT_EQ(counter->GetThreshold(), 0.003921569f);
    EXPECT_TRUE(counter->GetFlag());
    EXPECT_EQ(counter->GetProject(), project);
    EXPECT_EQ(counter->GetPool(), &project->GetTaskManager());
    EXPECT_FALSE(project->AreClimbersDone());
    // The counter's progress is still 0, so the change to done comes from the temporary points
    // being drawn and not from the count.
    project->GetCountingPointManager()->SetDrawTempPoints(true);
    EXPECT_TRUE(project->AreClimbersDone());

    LogCapture log;
    project->TiledConvolution(false);
    EXPECT_EQ(project->GetAutoCounter(), counter);
    EXPECT_TRUE(log.Contains("I: ========== Auto counter running. ==========")) << log.Text();

    project->ResetAutoCounter();
    EXPECT_FALSE(project->GetAutoCounter());
    // A higher threshold is taken as it is.
    render.FindVec2Parameter("Threshold")->value = glm::vec2(StatisticsResults::SliderValueOfBin(128), 0.0f);
    project->TiledConvolution(false);
    EXPECT_NEAR(project->GetTestCounter()->GetThreshold(), render.GetNativeThreshold(0, false).x, 1e-6f);
    // Backs up the comparison above, which would also hold if both values were tiny: 0.4 lies far
    // above the 1/255 floor, so the slider value must have got through.
    EXPECT_GT(project->GetTestCounter()->GetThreshold(), 0.4f);
}
