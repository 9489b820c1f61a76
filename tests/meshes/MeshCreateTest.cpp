// Meshing runs from request to meshes in the set, on in-memory projects whose
// labels are boxes: the level and blocks a request picks, the names and the
// physical placement of the meshes, connected components, and the requests
// that are refused or cannot read a block.
#include "MeshCreateTestSupport.h"

#include "meshes/MarchingCubes.h"

#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/OctreeDriver.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>

namespace MeshCreateTest {
namespace {

using LumivoxTest::LogCapture;

bool Near(const glm::vec3& a, const glm::vec3& b)
{
    return glm::all(glm::lessThan(glm::abs(a - b), glm::vec3(1e-4f)));
}

std::string Text(const glm::vec3& v)
{
    return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ")";
}

// A closed surface of genus 0 welded across blocks: V - E + F = 2 with
// E = 3F / 2.
void ExpectClosedSphere(const SurfaceMesh& mesh)
{
    const int64_t triangles = mesh.GetIndexCount() / 3;
    EXPECT_GT(triangles, 0);
    EXPECT_EQ(int64_t(mesh.GetVertexCount()), triangles / 2 + 2) << mesh.GetName();
}

TEST_F(MeshCreateGLTest, TheLevelAndTheBlocksFollowTheRegion)
{
    struct Case {
        const char* name;
        int height;
        int blockEdge;
        glm::vec3 min, max;
        int depth;
        bool highestRes;
        std::vector<int32_t> blocks;
        float nodeScale;
        int level;
    };
    const Case cases[] = {
        // The deepest node holding the region is node 17 (level 2).
        {"inside one octant, depth 0", 2, 32, {0.55f, 0.05f, 0.05f}, {0.7f, 0.2f, 0.2f}, 0, false, {17}, 0.25f, 2},
        // Below node 17 only its children 137 (x low) and 138 (x high) of
        // 137 ... 144 meet the region.
        {"depth 1 under node 17", 3, 8, {0.6f, 0.1f, 0.1f}, {0.65f, 0.12f, 0.12f}, 1, false, {137, 138}, 0.125f, 3},
        {"depth past the pyramid", 2, 8, {0.55f, 0.05f, 0.05f}, {0.7f, 0.2f, 0.2f}, 4, false, {17}, 0.25f, 2},
        {"highest resolution", 1, 8, {0.0f, 0.0f, 0.0f}, {0.4f, 0.4f, 1.0f}, 0, true, {1, 5}, 0.5f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LabelProject::Layout layout;
        layout.height = c.height;
        layout.blockSize = glm::ivec3(c.blockEdge);
        UseProject(layout, Boxes({}));
        SetRegion(c.min, c.max);
        m_manager->SetMeshingDepth(c.depth);
        ConfigManager::SetBoolVariable("mcHighestRes", c.highestRes);
        LogCapture log;
        ASSERT_TRUE(Mesh({1}));
        EXPECT_EQ(m_manager->GetQueuedRasters(), c.blocks);
        EXPECT_EQ(m_manager->GetNodeScale(), c.nodeScale);
        EXPECT_EQ(m_manager->GetMeshingLevel(), c.level);
        // Nothing is labelled: the run ends without a mesh.
        EXPECT_TRUE(log.Contains("No mesh was found.")) << log.Text();
        EXPECT_FALSE(log.Contains("All new meshes loaded.")) << log.Text();
        EXPECT_TRUE(m_set->CopyMeshOrder().empty());
        EXPECT_EQ(m_manager->GetPendingTasks(), 0);
    }
}

// With masks per block, the level is the deepest the octree driver loads,
// whatever the region's node and the depth.
TEST_F(MeshCreateGLTest, PerBlockMasksMeshTheDriversDeepestLevel)
{
    const int maxLevel = ConfigManager::GetIntVariable("maxLevel");
    ConfigManager::SetIntVariable("maxLevel", 2); // the driver stops at level 1
    LabelProject::Layout layout;
    layout.blockSize = glm::ivec3(8);
    UseProject(layout, Boxes({}));
    auto dense = std::make_shared<DenseVoxelRenderer>();
    dense->SetUseBlockMasks(true);
    OctreeDriver driver;
    driver.Init(m_core.source.project, nullptr, nullptr, dense.get(), nullptr, false);
    ASSERT_EQ(driver.GetMaxLevel(), 1);
    m_core.source.dense = dense;
    m_core.source.octree = &driver;
    SetRegion(glm::vec3(0.55f, 0.05f, 0.05f), glm::vec3(0.7f, 0.2f, 0.2f));
    m_manager->SetMeshingDepth(3);
    ASSERT_TRUE(Mesh({1}));
    EXPECT_EQ(m_manager->GetMeshingLevel(), 1);
    EXPECT_EQ(m_manager->GetQueuedRasters(), std::vector<int32_t>{2});
    EXPECT_EQ(m_manager->GetNodeScale(), 0.5f);
    m_core.source = MeshingSource();
    ConfigManager::SetIntVariable("maxLevel", maxLevel);
}

TEST_F(MeshCreateGLTest, LabelMeshesAreNamedByIdAndPlacedInPhysicalUnits)
{
    // The finest level is 128^3 voxels; the boxes' bounds are multiples of
    // 4, so they sit on voxel borders at every level.
    const glm::vec3 voxel(0.5f, 1.0f, 2.0f);
    const std::vector<LabelBox> boxes = {
        {{20, 20, 20}, {52, 52, 52}, 3},
        {{72, 12, 60}, {108, 40, 100}, 7},
    };
    struct Case {
        const char* name;
        bool highestRes;
        size_t blocks;
    };
    // The root block (2^2 finest voxels per voxel), and the 64 finest blocks
    // whose borders cut both boxes.
    const Case cases[] = {{"level 0", false, 1}, {"level 2", true, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewSet();
        LabelProject::Layout layout;
        layout.name = "cells:a";
        layout.voxelSize = voxel;
        UseProject(layout, Boxes(boxes));
        SetRegion(glm::vec3(0.0f), glm::vec3(1.0f));
        m_manager->SetMeshingDepth(0);
        ConfigManager::SetBoolVariable("mcHighestRes", c.highestRes);
        LogCapture log;
        ASSERT_TRUE(Mesh({3, 7, 9}));
        EXPECT_EQ(m_manager->GetQueuedRasters().size(), c.blocks);
        EXPECT_TRUE(log.Contains("All new meshes loaded.")) << log.Text();

        const std::vector<std::string> names = MeshNames();
        ASSERT_EQ(names.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(names[i]);
            // The project name with ':' made '_', the date-time, the id.
            EXPECT_EQ(names[i].rfind("cells_a_", 0), 0u);
            EXPECT_EQ(NameTail(names[i], "cells_a"), i == 0 ? "_3.obj" : "_7.obj");
            const LabelBox& box = boxes[i];
            const std::shared_ptr<SurfaceMesh> mesh = m_set->FindMesh(names[i]);
            ASSERT_TRUE(mesh);
            const auto bounds = mesh->GetBoundingBox();
            EXPECT_TRUE(Near(bounds.first, glm::vec3(box.min) * voxel)) << Text(bounds.first);
            EXPECT_TRUE(Near(bounds.second, glm::vec3(box.max) * voxel)) << Text(bounds.second);
            ExpectClosedSphere(*mesh);
        }
        EXPECT_EQ(m_set->GetPendingCount(), 2u);
        EXPECT_TRUE(m_set->GetMeshes().empty());
    }
}

// Labels touching the volume's min faces and its max faces are meshed alike:
// open on every face of the volume, no vertex past its outermost voxels'
// centres, the two mirrored boxes giving meshes of the same size.
TEST_F(MeshCreateGLTest, LabelsTouchingTheVolumesFacesAreOpenOnEveryFace)
{
    const std::vector<LabelBox> boxes = {
        {{0, 0, 0}, {28, 28, 28}, 3},
        {{100, 100, 100}, {128, 128, 128}, 7},
    };
    NewSet();
    LabelProject::Layout layout;
    layout.name = "faces";
    UseProject(layout, Boxes(boxes));
    SetRegion(glm::vec3(0.0f), glm::vec3(1.0f));
    m_manager->SetMeshingDepth(0);
    ConfigManager::SetBoolVariable("mcHighestRes", true);
    ASSERT_TRUE(Mesh({3, 7}));
    const std::vector<std::string> names = MeshNames();
    ASSERT_EQ(names.size(), 2u);
    const std::shared_ptr<SurfaceMesh> low = m_set->FindMesh(names[0]), high = m_set->FindMesh(names[1]);
    ASSERT_TRUE(low && high);
    const glm::vec3 voxel = layout.voxelSize;
    EXPECT_TRUE(Near(low->GetBoundingBox().first, glm::vec3(0.5f) * voxel)) << Text(low->GetBoundingBox().first);
    EXPECT_TRUE(Near(low->GetBoundingBox().second, glm::vec3(28.0f) * voxel)) << Text(low->GetBoundingBox().second);
    EXPECT_TRUE(Near(high->GetBoundingBox().first, glm::vec3(100.0f) * voxel)) << Text(high->GetBoundingBox().first);
    EXPECT_TRUE(Near(high->GetBoundingBox().second, glm::vec3(127.5f) * voxel)) << Text(high->GetBoundingBox().second);
    EXPECT_EQ(low->GetVertexCount(), high->GetVertexCount());
    EXPECT_EQ(low->GetIndexCount(), high->GetIndexCount());
    ConfigManager::SetBoolVariable("mcHighestRes", false);
}

// Segments with connected components: every non-zero label is one surface,
// split into parts numbered from 0. An 8-bit block must become 16-bit labels
// for the classification, and label 256 (low byte 0) must count as inside.
TEST_F(MeshCreateGLTest, ComponentsOfSegmentsAreNumberedFromZero)
{
    struct Case {
        const char* name;
        ProjectIO::DataType type;
        uint16_t label;
        std::vector<uint16_t> ids;
    };
    const Case cases[] = {
        {"8-bit data", ProjectIO::UINT8, 200, {200}},
        {"16-bit label 256", ProjectIO::UINT16, 256, {256}},
        {"no ids", ProjectIO::UINT16, 256, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewSet();
        LabelProject::Layout layout;
        layout.height = 1;
        layout.type = c.type;
        UseProject(layout, Boxes({{{4, 4, 4}, {28, 28, 28}, c.label}, {{36, 36, 36}, {60, 60, 60}, c.label}}));
        SetRegion(glm::vec3(0.0f), glm::vec3(1.0f));
        m_manager->SetMeshingDepth(0);
        ConfigManager::SetBoolVariable("mcConnectedComponents", true);
        ASSERT_TRUE(Mesh(c.ids));
        const std::vector<std::string> names = MeshNames();
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(NameTail(names[0], "labels"), "_0.obj");
        EXPECT_EQ(NameTail(names[1], "labels"), "_1.obj");
        for (const std::string& name : names)
            ExpectClosedSphere(*m_set->FindMesh(name));
    }
}

TEST_F(MeshCreateGLTest, PositiveMasksMeshTheDenseMasksIds)
{
    ConfigManager::SetBoolVariable("positiveMask", true);
    m_manager->SetUseSegmentation(false);
    auto dense = std::make_shared<DenseVoxelRenderer>();
    dense->SetMaskSize(glm::ivec3(32));
    dense->ResetMask(false);
    Raster& mask = *dense->GetMaskRaster();
    const LabelFunction ids = Boxes({{{2, 2, 2}, {12, 12, 12}, 1}, {{16, 4, 4}, {30, 14, 20}, 2}});
    for (int z = 0; z < 32; ++z)
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const uint16_t id = ids(x, y, z);
                std::memcpy(mask.GetScanLinePtr(y, z) + 2 * x, &id, 2);
            }
    dense->ResetMask(true);
    m_core.source.dense = dense;
    LabelProject::Layout layout;
    layout.height = 1;
    layout.type = ProjectIO::UINT8;
    UseProject(layout, Boxes({}));
    SetRegion(glm::vec3(0.0f), glm::vec3(1.0f));
    m_manager->SetMeshingDepth(0);

    ASSERT_TRUE(Mesh({1, 2}));
    const std::vector<std::string> names = MeshNames();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(NameTail(names[0], "labels"), "_1.obj");
    EXPECT_EQ(NameTail(names[1], "labels"), "_2.obj");
    // One mask texel per root voxel, two finest voxels each.
    const auto bounds = m_set->FindMesh(names[1])->GetBoundingBox();
    EXPECT_TRUE(Near(bounds.first, glm::vec3(32, 8, 8))) << Text(bounds.first);
    EXPECT_TRUE(Near(bounds.second, glm::vec3(60, 28, 40))) << Text(bounds.second);

    // No ids with positive masks: nothing at all happens.
    m_set->SetTransform(glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)));
    LogCapture log;
    m_manager->CreateMeshes(m_set, nullptr, m_program.get(), {}, 0);
    EXPECT_FALSE(m_manager->GetHasRunningTasks());
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(m_manager->GetMeshingRequests().size(), 1u);
    EXPECT_EQ(m_set->GetTransform(), glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)));
}

// A two-dimensional project: one block at level 0, z in voxel sizes alone.
TEST_F(MeshCreateGLTest, AQuadtreeProjectMeshesItsRootBlock)
{
    LabelProject::Layout layout;
    layout.k = 4;
    layout.blockSize = glm::ivec3(32, 32, 4);
    layout.voxelSize = glm::vec3(0.5f, 0.5f, 3.0f);
    UseProject(layout, Boxes({{{16, 16, 0}, {48, 48, 2}, 1}}));
    SetRegion(glm::vec3(0.0f), glm::vec3(1.0f));
    m_manager->SetMeshingDepth(2);
    ConfigManager::SetBoolVariable("mcHighestRes", true);
    ASSERT_TRUE(Mesh({1}));
    EXPECT_EQ(m_manager->GetQueuedRasters(), std::vector<int32_t>{0});
    ASSERT_EQ(m_set->CopyMeshOrder().size(), 1u);
    // x and y 4 finest voxels per root voxel; z open below (the label starts
    // at the first layer) and closed at layer 2.
    const auto bounds = m_set->CopyMeshOrder()[0]->GetBoundingBox();
    EXPECT_TRUE(Near(bounds.first, glm::vec3(8.0f, 8.0f, 1.5f))) << Text(bounds.first);
    EXPECT_TRUE(Near(bounds.second, glm::vec3(24.0f, 24.0f, 6.0f))) << Text(bounds.second);
}

// A block that cannot be read fails the run: no mesh cut where the data are
// missing is made, and the error names the block; the next run that reads
// every block meshes again and clears the error.
TEST_F(MeshCreateGLTest, ABlockThatCannotBeReadFailsTheRun)
{
    LabelProject::Layout layout;
    layout.height = 1;
    layout.blockSize = glm::ivec3(16);
    auto project = UseProject(layout, Boxes({{{4, 4, 4}, {28, 28, 28}, 5}}));
    project->SetUnreadable(1);
    SetRegion(glm::vec3(0.0f), glm::vec3(1.0f));
    ConfigManager::SetBoolVariable("mcHighestRes", true);
    LogCapture log;
    ASSERT_TRUE(Mesh({5}));
    EXPECT_TRUE(log.Contains("E: Meshing: block 1 of time point 0 could not be read.")) << log.Text();
    EXPECT_EQ(m_manager->GetMeshingError(),
              "Meshing failed: 1 block of the project could not be read (the first: block 1 of time point 0); no "
              "mesh is made");
    EXPECT_TRUE(log.Contains("E: " + m_manager->GetMeshingError() + ".")) << log.Text();
    EXPECT_TRUE(m_set->CopyMeshOrder().empty());
    EXPECT_FALSE(m_manager->GetHasRunningTasks());
    // Asked once, then read at once, both times for the block and as the
    // neighbour of none (block 1 has no lower neighbours).
    const std::vector<int> reads = project->Reads();
    EXPECT_EQ(std::count(reads.begin(), reads.end(), 1), 2);

    project->SetReadable(1);
    ASSERT_TRUE(Mesh({5}));
    EXPECT_EQ(m_manager->GetMeshingError(), "");
    ASSERT_EQ(m_set->CopyMeshOrder().size(), 1u);
    const auto bounds = m_set->CopyMeshOrder()[0]->GetBoundingBox();
    EXPECT_TRUE(Near(bounds.second, glm::vec3(28.0f))) << Text(bounds.second);
}

TEST_F(MeshCreateGLTest, RefusedRequestsCountNothing)
{
    UseProject(LabelProject::Layout(), Boxes({}));
    struct Case {
        const char* name;
        glm::vec3 min, max;
        bool program;
        const char* message;
    };
    const Case cases[] = {
        {"region beyond the volume", {1.5f, 0.0f, 0.0f}, {2.0f, 1.0f, 1.0f}, true, "lies wholly outside the volume"},
        {"region below the volume", {0.0f, -2.0f, 0.0f}, {1.0f, -1.0f, 1.0f}, true, "lies wholly outside the volume"},
        {"no program", {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, false, "the mask program is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetRegion(c.min, c.max);
        LogCapture log;
        m_manager->CreateMeshes(m_set, nullptr, c.program ? m_program.get() : nullptr, {1}, 0);
        EXPECT_TRUE(log.Contains(c.message)) << log.Text();
        EXPECT_FALSE(m_manager->GetHasRunningTasks());
        EXPECT_TRUE(m_manager->GetMeshingRequests().empty());
    }
}

TEST_F(MeshCreateGLTest, RunsInTheSameSecondGetNamesOfTheirOwn)
{
    const std::string time = "2026-01-01_00-00-00";
    EXPECT_EQ(m_manager->MakeMeshBaseName("a:b", time, m_set.get()), "a_b_" + time);
    m_set->AddPendingName("a_b_" + time + "_3.obj");
    EXPECT_EQ(m_manager->MakeMeshBaseName("a:b", time, m_set.get()), "a_b_" + time + "-2");
    m_set->AddPendingName("a_b_" + time + "-2_0.obj");
    EXPECT_EQ(m_manager->MakeMeshBaseName("a:b", time, m_set.get()), "a_b_" + time + "-3");

    // Two runs one after the other never share a name.
    LabelProject::Layout layout;
    layout.height = 0;
    UseProject(layout, Boxes({{{4, 4, 4}, {20, 20, 20}, 1}}));
    SetRegion(glm::vec3(0.0f), glm::vec3(1.0f));
    ASSERT_TRUE(Mesh({1}));
    ASSERT_TRUE(Mesh({1}));
    const std::vector<std::string> names = MeshNames();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(names[0], names[1]);
}

// The new meshes are saved as they are named; a name stored in the project
// keeps the next run's base name away from it too.
TEST_F(MeshCreateGLTest, NewMeshesAreSavedUnderTheirNames)
{
    LumivoxTest::TempProjectDatabase db;
    m_manager->InjectDB(db.Get());
    LabelProject::Layout layout;
    layout.height = 0;
    UseProject(layout, Boxes({{{4, 4, 4}, {20, 20, 20}, 2}, {{22, 4, 4}, {30, 12, 12}, 4}}));
    SetRegion(glm::vec3(0.0f), glm::vec3(1.0f));
    ASSERT_TRUE(Mesh({2, 4}));
    const std::vector<std::string> names = MeshNames();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(m_set->GetPendingCount(), 2u);

    m_manager->SaveMeshSet(m_set);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(m_set->GetPendingCount(), 0u);
    for (const std::string& name : names) {
        std::string bytes;
        EXPECT_TRUE(db.Get().GetRaw(db.Key(ProjectIO::MeshKey(ProjectIO::Keys::kMeshes, name)), bytes)) << name;
        EXPECT_FALSE(bytes.empty()) << name;
    }

    // Only the database knows the name now.
    const std::string base = names[0].substr(0, names[0].size() - std::string("_2.obj").size());
    const std::string time = base.substr(std::string("labels_").size());
    NewSet();
    EXPECT_EQ(m_manager->MakeMeshBaseName("labels", time, m_set.get()), base + "-2");
}

} // namespace
} // namespace MeshCreateTest
