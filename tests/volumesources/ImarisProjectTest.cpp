/*
 * Opens Imaris files as projects and checks the block tree, the loading and caching of blocks, the
 * annotation database and the handling of bad files. Tests describe a file in a FixtureSpec, write
 * it to a temporary folder and open it through ProjectIO::OpenProject, which reaches the Imaris
 * implementation through a registered backend. Blocks load in the background: a request returns at
 * once, Wait lets the loads finish, and a second call fetches the result. Voxel values follow a
 * known pattern, so a block can be checked from its offset and resolution level alone. Backends
 * and annotation services are registered for the whole process, so tests that replace them put
 * them back.
 */
#include "volumesources/ProjectBackends.h"
#include "volumesources/ProjectImplImaris.h"

#include "projectstore/AnnotationServices.h"
#include "projectstore/Project.h"
#include "projectstore/ProjectIO.h"
#include "projectstore/SWCGraph.h"

#include "foundation/FileSystem.h"

#include "foundation/RasterTestSupport.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "volumesources/BlockTree.h"
#include "volumesources/ImarisTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

namespace {

using ImarisTestSupport::AssertLog;
using ImarisTestSupport::ExpectBlockMatches;
using ImarisTestSupport::FixtureSpec;
using ImarisTestSupport::LevelSize;
using ImarisTestSupport::PatternValue;
using ImarisTestSupport::WriteFixture;

namespace fs = std::filesystem;

class ImarisProjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Runs before each test, so none depends on what another left registered.
        VolumeSources::RegisterProjectBackends();
    }

    // The database folder and archive are named after the file, so a test that wants several
    // independent projects must pass different names.
    SB::Path Write(const FixtureSpec& spec, const std::string& name = "brain")
    {
        const SB::Path path = m_dir / (name + ".ims");
        WriteFixture(path.string(), spec);
        return path;
    }
    // Halving x and y three times takes 1000 x 800 to 125 x 100, the size of the coarsest level.
    // The extents give voxels of 500 / 1000 = 0.5, 400 / 800 = 0.5 and 20 / 10 = 2, which the
    // database test expects.
    static FixtureSpec MustHoldSpec()
    {
        FixtureSpec spec;
        spec.size = glm::ivec3(1000, 800, 10);
        spec.levels = 4;
        spec.bytes = 2;
        spec.extMax = glm::vec3(500.0f, 400.0f, 20.0f);
        return spec;
    }
    // Requests the block and waits for its load.
    static Raster Load(ProjectIO::Project& project, int frame, int node)
    {
        // The first call asks for the load and its result is ignored. The last one returns the
        // block, or an invalid raster if the load was refused or failed.
        project.GetBlock(frame, node, true);
        project.Wait();
        return project.GetBlock(frame, node, false);
    }
    // The voxel offset and resolution level of a node of the project's tree.
    static void Locate(ProjectIO::Project& project, int node, glm::ivec3& offset, int& level)
    {
        // Finds the deepest depth whose first node is not past this one. With k = 4 the depths
        // start at nodes 0, 1, 5 and 21, so node 7 is at depth 2. Depth counts down from the root
        // while level counts up from full resolution, so with a height of 3 node 7 is at level 1.
        const int k = project.GetTreeK();
        int depth = 0;
        while (GetFirstPathAtDepth(k, depth + 1) <= node)
            ++depth;
        offset = GetBlockOffsetInTree(k, project.GetBlockSize(), depth, node - GetFirstPathAtDepth(k, depth));
        level = project.GetPyramidHeight() - depth;
    }
    static SB::Path DatabaseFolder(ProjectIO::Project& project)
    {
        return project.GetImplementation()->GetDatabaseFolder();
    }

    // The folder must be declared before the environment variable that takes its path.
    LumivoxTest::TempDir m_home;
    LumivoxTest::ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};
    LumivoxTest::TempDir m_dir;
};

TEST_F(ImarisProjectTest, AFlatVolumeIsAQuadtreeWhoseBlocksEqualTheFile)
{
    const FixtureSpec spec = MustHoldSpec();
    const SB::Path path = Write(spec);
    ProjectIO::Project project = ProjectIO::OpenProject(path);
    ASSERT_TRUE(dynamic_cast<ProjectIO::ProjectImplImaris*>(project.GetImplementation().get()));
    EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    // 2 * 125 * 100 * 10 < 268,435,456 and 10 * 10 < 125 * 100.
    EXPECT_EQ(project.GetBlockSize(), glm::ivec3(125, 100, 10));
    // Only x and y are halved from level to level of the tree, so a node has four children and
    // blocks keep the full depth of 10.
    EXPECT_EQ(project.GetTreeK(), 4);
    // Height counts the steps between levels, so four levels give 3.
    EXPECT_EQ(project.GetPyramidHeight(), 3);
    EXPECT_EQ(project.GetFrameCount(), 1);
    EXPECT_EQ(project.GetDataType(), ProjectIO::UINT16);
    EXPECT_EQ(project.GetChannelCount(), ProjectIO::SingleChannel);
    EXPECT_EQ(project.GetPathToVxgFile(), path);
    EXPECT_EQ(project.GetProjectName(), "brain");
    EXPECT_EQ(project.GetProjectDimensionsInUnitVoxels(), glm::vec3(1000.0f, 800.0f, 10.0f));
    EXPECT_EQ(project.GetProjectHash(), "");

    // (4^4 - 1) / 3 = 85 nodes: 84 is the last.
    {
        // Takes in the assertion that a node past the end raises, and is scoped so that it covers
        // this one request.
        AssertLog asserts;
        EXPECT_FALSE(project.GetBlock(0, 85, true).Valid());
        EXPECT_TRUE(asserts.Contains("outside the tree"));
    }
    // All 85 requests are queued before the single Wait, so many loads are pending at once.
    for (int node = 0; node < 85; ++node)
        project.GetBlock(0, node, true);
    project.Wait();
    for (int node = 0; node < 85; ++node) {
        SCOPED_TRACE(node);
        glm::ivec3 offset;
        int level = 0;
        Locate(project, node, offset, level);
        Raster block = project.GetBlock(0, node, false);
        ASSERT_TRUE(block.Valid());
        EXPECT_EQ(block.GetSize(), glm::ivec3(125, 100, 10));
        ExpectBlockMatches<uint16_t>(block, spec, offset, level, 0, 0);
    }
    // The root is the coarsest level (125 x 100 x 1), the rest of its depth empty.
    Raster root = project.GetBlock(0, 0, false);
    // Depth halves in the file as well, 10 to 5 to 2 to 1, so the coarsest level has one slice.
    // The block is still 10 deep, and its slices from z 1 on must read as 0.
    EXPECT_EQ(RasterTestSupport::Get<uint16_t>(root, 124, 99, 0), PatternValue(124, 99, 0, 3, 0, 0, 2));
    EXPECT_EQ(RasterTestSupport::Get<uint16_t>(root, 124, 99, 1), 0);
}

TEST_F(ImarisProjectTest, VoxelsBeyondTheTruncatedLevelsBelongToNoBlock)
{
    FixtureSpec spec = MustHoldSpec();
    // 1001 halves to 500, 250 and 125, and eight blocks of 125 reach just 1000 voxels. The column
    // at x 1000 therefore lies outside the tree.
    spec.size.x = 1001;
    constexpr int64_t kMarker = 0xFFFF;
    // Marks that column at full resolution with a value the test can search for. Elsewhere -1
    // leaves the pattern in place; the 64-bit type keeps -1 distinct from 0xFFFF.
    spec.overrideValue = [](int x, int, int, int level) { return level == 0 && x == 1000 ? kMarker : -1; };
    ProjectIO::Project project = ProjectIO::OpenProject(Write(spec));
    EXPECT_EQ(project.GetBlockSize(), glm::ivec3(125, 100, 10));
    EXPECT_EQ(project.GetProjectDimensionsInUnitVoxels().x, 1000.0f);

    // The 64 leaves read full resolution; together they cover x 0 to 999.
    const int firstLeaf = int(GetFirstPathAtDepth(4, 3));
    for (int node = firstLeaf; node < firstLeaf + 64; ++node)
        project.GetBlock(0, node, true);
    project.Wait();
    int rightmost = 0;
    for (int node = firstLeaf; node < firstLeaf + 64; ++node) {
        Raster block = project.GetBlock(0, node, false);
        ASSERT_TRUE(block.Valid());
        glm::ivec3 offset;
        int level = 0;
        Locate(project, node, offset, level);
        ASSERT_EQ(level, 0);
        // The last blocks along x start at 875, so their local column 124 is column 999 of the
        // volume, the last one that belongs to a block.
        if (offset.x + 125 == 1000) {
            ++rightmost;
            EXPECT_EQ(RasterTestSupport::Get<uint16_t>(block, 124, 3, 2),
                      PatternValue(999, offset.y + 3, 2, 0, 0, 0, 2));
        }
        for (int z = 0; z < 10; ++z)
            for (int y = 0; y < 100; ++y)
                for (int x = 0; x < 125; ++x)
                    ASSERT_NE(RasterTestSupport::Get<uint16_t>(block, x, y, z), kMarker) << node;
    }
    // 800 / 100 gives eight rows of leaves, each with one block at the right edge. The count
    // proves that the check above really ran.
    EXPECT_EQ(rightmost, 8);
}

TEST_F(ImarisProjectTest, TreeShapes)
{
    // A file's size and level count with the tree they must give. The tree is a quadtree when the
    // full depth squared is below x times y of the coarsest level: in the second case 3 * 3 < 250
    // * 1, in the first 64 * 64 is not below 16 * 16.
    struct Case {
        glm::ivec3 size;
        int levels;
        int k;
        glm::ivec3 blockSize;
        glm::vec3 voxels; // GetProjectDimensionsInUnitVoxels
    };
    const Case cases[] = {
        {{64, 64, 64}, 3, 8, {16, 16, 16}, {64, 64, 64}},
        {{1001, 7, 3}, 3, 4, {250, 1, 3}, {1000, 4, 3}}, // odd sizes truncate at each halving
        {{40, 30, 5}, 1, 4, {40, 30, 5}, {40, 30, 5}},    // one level: one block
        {{64, 64, 64}, 1, 8, {64, 64, 64}, {64, 64, 64}}, // 64 * 64 is not below 64 * 64: an octree
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(i);
        FixtureSpec spec;
        spec.size = c.size;
        spec.levels = c.levels;
        spec.bytes = 1;
        ProjectIO::Project project = ProjectIO::OpenProject(Write(spec, "shape" + std::to_string(i++)));
        EXPECT_EQ(project.GetTreeK(), c.k);
        EXPECT_EQ(project.GetBlockSize(), c.blockSize);
        EXPECT_EQ(project.GetPyramidHeight(), c.levels - 1);
        // Block size times 2 to the height on the halved axes, not the size in the file: 250 * 4 =
        // 1000 and 1 * 4 = 4 in the second case, while depth stays 3.
        EXPECT_EQ(project.GetProjectDimensionsInUnitVoxels(), c.voxels);
        // Sum of the powers of k over the levels: (8^3 - 1) / 7 = 73 nodes for the first case, 1
        // node for a single level.
        const int nodes = int((std::pow(c.k, c.levels) - 1) / (c.k - 1));
        glm::ivec3 offset;
        int level = 0;
        // The last node is the leaf at the far corner, so a wrong block size or child order shows
        // up in its offset.
        Locate(project, nodes - 1, offset, level);
        ExpectBlockMatches<uint8_t>(Load(project, 0, nodes - 1), spec, offset, level, 0, 0);
    }
}

TEST_F(ImarisProjectTest, OneLoadPerBlockAndTheCallerNeverWaits)
{
    ProjectIO::Project project = ProjectIO::OpenProject(Write(MustHoldSpec()));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The counters are atomic because the callbacks run on the loading thread while the test goes
    // on.
    std::atomic<int> firstAsked{0};
    std::atomic<int> secondAsked{0};
    // The callback is asked before the read whether the block is still wanted. Blocking in it
    // keeps the load from finishing, so the second request is certain to meet one that is still
    // pending.
    EXPECT_FALSE(project.GetBlock(0, 3, true, [&] {
        ++firstAsked;
        released.wait(); // holds the loading thread
        return true;
    }).Valid());
    // Queued, not loaded: a second request queues nothing.
    EXPECT_FALSE(project.GetBlock(0, 3, true, [&] { return ++secondAsked > 0; }).Valid());
    // Must come before Wait, which would otherwise wait for a load that is itself waiting for this
    // promise. The callbacks refer to local variables, so Wait must also finish before the test
    // ends.
    release.set_value();
    project.Wait();
    EXPECT_EQ(firstAsked.load(), 1);
    // The second callback was dropped with its request, so it is not asked at all.
    EXPECT_EQ(secondAsked.load(), 0);
    EXPECT_TRUE(project.GetBlock(0, 3, false).Valid());
}

TEST_F(ImarisProjectTest, ABlockNoLongerWantedIsNotReadAndCanBeAskedForAgain)
{
    ProjectIO::Project project = ProjectIO::OpenProject(Write(MustHoldSpec()));
    // A callback that returns false cancels the load when its turn comes.
    project.GetBlock(0, 2, true, [] { return false; });
    project.Wait();
    EXPECT_FALSE(project.GetBlock(0, 2, false).Valid());
    // The cancelled request must not leave the block marked as pending, or this new request would
    // be taken for a duplicate and queue nothing.
    EXPECT_TRUE(Load(project, 0, 2).Valid());
}

TEST_F(ImarisProjectTest, EvictionGivesUpTheOldestLoadEvenWhenItWasJustUsed)
{
    ProjectIO::Project project = ProjectIO::OpenProject(Write(MustHoldSpec()));
    // Waiting for block 1 before asking for block 2 fixes the order of the loads, on which the
    // choice of the evicted block depends.
    ASSERT_TRUE(Load(project, 0, 1).Valid());
    ASSERT_TRUE(Load(project, 0, 2).Valid());
    EXPECT_TRUE(project.GetBlock(0, 1, false).Valid()); // used: the key is not renewed
    const uint64_t used = project.GetReserver().GetUsed();
    // Gives up one block. By last use it would be block 2, by load order it is block 1.
    project.GetImplementation()->FreeBlock();
    EXPECT_FALSE(project.GetBlock(0, 1, false).Valid());
    EXPECT_TRUE(project.GetBlock(0, 2, false).Valid());
    // The evicted block's bytes went back to the budget.
    EXPECT_EQ(project.GetReserver().GetUsed(), used - Raster::GetAlignedDataSize(Raster::R16, {125, 100, 10}));
}

TEST_F(ImarisProjectTest, TheFilesVoxelSizeSeedsTheDatabaseOnce)
{
    const SB::Path path = Write(MustHoldSpec());
    {
        ProjectIO::Project project = ProjectIO::OpenProject(path);
        ProjectIO::DBAccessor db = project.GetDBAccessor();
        ASSERT_TRUE(db.IsOpen());
        EXPECT_EQ(db.GetVec3("voxelSize"), glm::vec3(0.5f, 0.5f, 2.0f));
        EXPECT_EQ(project.GetVoxelUnit(), "\xCE\xBCm");
        EXPECT_EQ(project.GetVoxelSize(), glm::vec3(0.5f, 0.5f, 2.0f));
        // These differ from what the file gives, so a second seeding on reopening would show. The
        // project goes out of scope before the file is opened again.
        project.SetVoxelSize(glm::vec3(3.0f));
        project.SetVoxelUnit("mm");
    }
    ProjectIO::Project reopened = ProjectIO::OpenProject(path);
    EXPECT_EQ(reopened.GetDBAccessor().GetVec3("voxelSize"), glm::vec3(3.0f));
    EXPECT_EQ(reopened.GetVoxelUnit(), "mm");
}

TEST_F(ImarisProjectTest, ClosingPacksTheDatabaseBesideTheFileAndReopeningRestoresIt)
{
    FixtureSpec spec = MustHoldSpec();
    // Two points, so importing them again on top of the restored ones would give 4 instead of 2.
    spec.points = {{{1, 2, 3, 1}, {4, 5, 6, 1}}};
    const SB::Path path = Write(spec);
    // Declared outside the block because the folder is checked after the project has closed.
    SB::Path databaseFolder;
    {
        ProjectIO::Project project = ProjectIO::OpenProject(path);
        databaseFolder = DatabaseFolder(project);
        EXPECT_TRUE(fs::is_directory(databaseFolder));
        EXPECT_EQ(databaseFolder.filename(), ".brain_meta");
        // The working database lives in the local application data, not beside the file.
        EXPECT_NE(databaseFolder.parent_path(), m_dir.Path());
        EXPECT_EQ(project.GetNumberOfCounts(project.GetCurrentExperiment()), 2);
        project.SetCitation("Imaris brain");
        project.Close();
    }
    // After closing, the archive beside the file has taken the place of the working folder, which
    // must be gone.
    EXPECT_TRUE(fs::is_regular_file(m_dir / "brain.vxm"));
    EXPECT_FALSE(fs::exists(databaseFolder));

    ProjectIO::Project reopened = ProjectIO::OpenProject(path);
    EXPECT_EQ(reopened.GetCitation(), "Imaris brain");
    // The file's points came with the archive; they are not imported twice.
    EXPECT_EQ(reopened.GetNumberOfCounts(reopened.GetCurrentExperiment()), 2);
    // After the reopening, a .bak file stands beside the Imaris file as well.
    EXPECT_TRUE(fs::is_regular_file(m_dir / "brain.bak"));
}

namespace {

// Records the graphs handed to the skeleton manager.
class RecordingSWCManager : public ProjectIO::ISWCIO {
public:
    // Shared by all instances, because the service makes a new manager on request and the test
    // never holds one. It outlives a test, so it must be cleared before use.
    static std::vector<size_t>& Imported()
    {
        static std::vector<size_t> sizes;
        return sizes;
    }
    // The other operations do nothing or report failure; the test looks at the graph import alone.
    void InjectDB(ProjectIO::DBAccessor) override {}
    bool DumpSWC(const SB::Path&, const ProjectIO::CoordinateFrame&, const std::string&) override { return false; }
    bool DumpCSV(const SB::Path&, const ProjectIO::CoordinateFrame&) override { return false; }
    bool DumpHOC(const SB::Path&, const ProjectIO::CoordinateFrame&, const std::string&) override { return false; }
    bool DumpAdjListCSV(const SB::Path&) override { return false; }
    bool DumpPositionsCSV(const SB::Path&, const ProjectIO::CoordinateFrame&) override { return false; }
    bool IngestSWCs(const std::vector<SB::Path>&, const std::string&, const ProjectIO::CoordinateFrame&) override
    {
        return false;
    }
    bool IngestSWCFromVaa3D(const SB::Path&, const glm::vec3&, const std::string&) override { return false; }
    bool IngestHOCs(const std::vector<std::string>&, const std::string&, const ProjectIO::CoordinateFrame&) override
    {
        return false;
    }
    // Keeps the vertex count of each graph, so the list shows both how many imports ran and how
    // large they were.
    bool IngestSWCGraph(const SWCP::Graph& graph, const ProjectIO::CoordinateFrame&) override
    {
        Imported().push_back(graph.vertices.size());
        return true;
    }
};

} // namespace

TEST_F(ImarisProjectTest, TheFilesSkeletonIsImportedIntoANewDatabase)
{
    // A copy of the services in force, put back at the end of the test.
    const ProjectIO::AnnotationServices saved = ProjectIO::GetAnnotationServices();
    ProjectIO::RegisterAnnotationServices([](ProjectIO::AnnotationServices& services) {
        services.makeSWCManager = [] { return std::unique_ptr<ProjectIO::ISWCIO>(new RecordingSWCManager()); };
    });
    RecordingSWCManager::Imported().clear();

    FixtureSpec spec = MustHoldSpec();
    FixtureSpec::Filament filament;
    // Segments name vertices by index, so this is a chain of three vertices joined by two edges.
    filament.vertices = {{{1, 1, 1, 1, 0}}, {{2, 2, 2, 1, 0}}, {{3, 3, 3, 1, 0}}};
    filament.segments = {{{0, 1}}, {{1, 2}}};
    spec.filaments = {filament};
    const SB::Path path = Write(spec);
    {
        ProjectIO::Project project = ProjectIO::OpenProject(path);
        EXPECT_EQ(project.GetImplementation()->GetStatus(), ProjectIO::PS_VALID);
        auto* imaris = dynamic_cast<ProjectIO::ProjectImplImaris*>(project.GetImplementation().get());
        ASSERT_NE(imaris, nullptr);
        EXPECT_EQ(imaris->GetSWCGraph().edges.size(), 2u);
    }
    // The returned project is a temporary that closes at the end of this statement.
    ProjectIO::OpenProject(path); // restored from the archive: nothing imported
    // One entry with the value 3: a second import would make it {3, 3}.
    EXPECT_EQ(RecordingSWCManager::Imported(), std::vector<size_t>{3});
    // Without this, later tests in the same process would be given the recording manager.
    ProjectIO::RegisterAnnotationServices([&](ProjectIO::AnnotationServices& services) { services = saved; });
}

TEST_F(ImarisProjectTest, VoxelWritesAreRefused)
{
    ProjectIO::Project project = ProjectIO::OpenProject(Write(MustHoldSpec()));
    MemoryReservation reservation = project.GetReserver().MakeReservation(1000);
    // The raster has the right size and type for node 0, so it is not refused for its shape.
    EXPECT_FALSE(project.AddBlock(Raster::ConstructEmpty(Raster::R16, {125, 100, 10}), 0, 0, reservation, true));
    EXPECT_FALSE(project.GetBlockSynchronous(0, 0, reservation, true).Valid());
    // Asks for 4 x 4 x 4 blocks of 8-bit voxels. The checks below show that the call left the
    // block size and the status alone.
    project.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(4), 1, 0);
    project.FinilizeConversion();
    EXPECT_EQ(project.GetBlockSize(), glm::ivec3(125, 100, 10));
    EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    // Holds for a node of the tree that has not been loaded.
    EXPECT_TRUE(project.DoesBlockExist(0, 5));
    EXPECT_EQ(project.GetSWCTransform(), glm::mat4(1.0f));
}

TEST_F(ImarisProjectTest, AnUnreadableFileOpensAsAnInvalidProjectWithoutDatabase)
{
    const SB::Path path = m_dir / "broken.ims";
    // The stream is a temporary, so the text is written out and the file closed before the project
    // opens it.
    std::ofstream(path) << "not HDF5";
    AssertLog asserts;
    LumivoxTest::LogCapture log;
    {
        ProjectIO::Project project = ProjectIO::OpenProject(path);
        // A broken file is reported through the log, not as an assertion. This is checked before
        // the block request below.
        EXPECT_EQ(asserts.Count(), 0u) << asserts.All();
        EXPECT_TRUE(log.Contains(path.string() + " cannot be opened as an HDF5 file")) << log.Text();
        EXPECT_EQ(project.GetStatus(), ProjectIO::PS_INVALID);
        EXPECT_FALSE(project.GetDBAccessor().IsOpen());
        EXPECT_FALSE(project.GetBlock(0, 0, true).Valid());
        EXPECT_EQ(project.GetFrameCount(), 0);
    }
    // No database was opened, so closing the project leaves no archive beside the file.
    EXPECT_FALSE(fs::exists(m_dir / "broken.vxm"));
}

TEST_F(ImarisProjectTest, BlocksBeyondWhatTheDatasetsHoldAreRefused)
{
    // Data of 2 x 2 x 2 voxels of 8 bits under a stated size of one level:
    // the block would be the stated size. The first one's bytes (2^65 +
    // 2^20) once wrapped to 1 MiB, into which the data were read as if it
    // held the whole block; the second asks 8 GB of a file of a few KB.
    const glm::ivec3 stated[] = {{1 << 20, 18867, 1864863099}, {2000, 2000, 2000}};
    for (const glm::ivec3& size : stated) {
        SCOPED_TRACE(size.x);
        FixtureSpec spec;
        // size is what the datasets really hold, statedSize what the file claims; with one level
        // the claim becomes the block size.
        spec.size = glm::ivec3(2);
        spec.statedSize = size;
        spec.bytes = 1;
        const SB::Path path = Write(spec);
        LumivoxTest::LogCapture log;
        ProjectIO::Project project = ProjectIO::OpenProject(path);
        // The file is turned down on opening, before a block is requested, and the load at the end
        // of the loop must still yield nothing.
        EXPECT_EQ(project.GetStatus(), ProjectIO::PS_INVALID);
        EXPECT_TRUE(log.Contains(path.string() + ": blocks of " + std::to_string(size.x) + " x " +
                                 std::to_string(size.y) + " x " + std::to_string(size.z) +
                                 " voxels exceed the 2 x 2 x 2 voxels its datasets hold"))
            << log.Text();
        EXPECT_FALSE(Load(project, 0, 0).Valid());
    }
}

TEST_F(ImarisProjectTest, ABlockBeyondTheMemoryBudgetIsNotLoaded)
{
    const SB::Path path = Write(MustHoldSpec());
    ProjectIO::Project project = ProjectIO::OpenProject(path);
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    // A block needs 250,000 bytes, so a budget of 100,000 cannot hold even one, and there is
    // nothing loaded yet that could be evicted to make room.
    project.SetMaxCacheSize(100000);
    LumivoxTest::LogCapture log;
    EXPECT_FALSE(Load(project, 0, 0).Valid());
    EXPECT_TRUE(log.Contains(path.string() + ": block 0 of time point 0 does not fit in the memory budget of 100000 bytes"))
        << log.Text();
}

TEST_F(ImarisProjectTest, ANewImarisProjectIsValidBeforeItIsOpened)
{
    ProjectIO::Project project = ProjectIO::Project::CreateImaris();
    ASSERT_TRUE(dynamic_cast<ProjectIO::ProjectImplImaris*>(project.GetImplementation().get()));
    EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    // No file is attached yet, so a block request gives an invalid raster although the status is
    // valid.
    EXPECT_FALSE(project.GetBlock(0, 0, true).Valid());
}

TEST_F(ImarisProjectTest, WithoutTheBackendAnImarisFileHasNoProject)
{
    const SB::Path path = Write(MustHoldSpec());
    // An empty backend takes the place of the registered one. Both projects must be made before it
    // is restored, as each looks the backend up on creation.
    ProjectIO::RegisterProjectBackend(ProjectIO::kImarisBackend, ProjectIO::ProjectBackend());
    LumivoxTest::LogCapture log;
    ProjectIO::Project project = ProjectIO::OpenProject(path);
    ProjectIO::Project created = ProjectIO::Project::CreateImaris();
    VolumeSources::RegisterProjectBackends();
    EXPECT_TRUE(log.Contains("Imaris files cannot be read by this build"));
    EXPECT_EQ(project.GetStatus(), ProjectIO::PS_INVALID);
    // Creation still returns a project, but one with another implementation.
    EXPECT_FALSE(dynamic_cast<ProjectIO::ProjectImplImaris*>(created.GetImplementation().get()));
}

} // namespace
