/*
 * Checks how a project is opened from a folder tree of raw block files that a JSON description
 * sits on top of. The fixture writes transform.json and the node files, a test opens the tree
 * through OpenProject or OpenMouselight, and the blocks that come back are compared with blocks
 * rebuilt from their node numbers. The root's block has to be on disk before opening, because the
 * block size and voxel type are taken from it. Loads run in the background, so a request is
 * queued, waited for with Wait, and then read from the cache. The later tests follow the
 * annotation database, which is a folder while the project is open and an archive once it is
 * closed.
 */
#include "projectstore/ProjectImplMouselight.h"

#include "projectstore/Project.h"
#include "projectstore/ProjectIO.h"

#include "projectstore/ProjectTestSupport.h"
#include "foundation/FileSystem.h"
#include "foundation/MessageBox.h"
#include "foundation/ZipReader.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using LumivoxTest::MakeBlock;
using LumivoxTest::SameBytes;
using LumivoxTest::ThreadSafeAssertCapture;
using ProjectIO::ProjectImplMouselight;

class MouselightTest : public LumivoxTest::ProjectFixture {
protected:
    // The tree's folder.
    SB::Path Tree() const { return m_dir.Path() / "tree"; }
    // The stem of this file name becomes the project name and also names the database files:
    // transform.json leads to .transform_meta, transform.vxm and transform.bak in the same folder.
    SB::Path Description() const { return Tree() / "transform.json"; }

    // Replaces an earlier description. The stream is a temporary that closes at the end of its
    // statement, so the text is on disk before a test opens the project.
    void WriteDescription(const std::string& json)
    {
        fs::create_directories(Tree());
        std::ofstream(Description()) << json;
    }
    // The text carries a // comment, so each test that opens it also needs a parser that accepts
    // comments. The extra text goes straight after the last member and must therefore bring its
    // own leading comma, as in ",\n \"swc\": ...".
    static std::string DescriptionText(int levels, const std::string& blockFile = "default.0.raw",
                                       const std::string& extra = "")
    {
        return "{\n  // written by the acquisition\n  \"levels\": " + std::to_string(levels) +
               ",\n  \"block_filename\": \"" + blockFile + "\",\n" +
               "  \"voxelsize_used_um\": [0.5, 0.25, 2],\n  \"origin_um\": [10, 20, 30],\n" +
               "  \"swc_offset_um\": [1, 2, 3]" + extra + "\n}\n";
    }
    // The block file of a node, made from the node number.
    void WriteBlock(int node, Raster block, const std::string& blockFile = "default.0.raw")
    {
        // NodeFolder(0) is empty, so the root's file lands in the tree folder itself, while node 9
        // goes to 1/1/ below it.
        const SB::Path folder = Tree() / ProjectImplMouselight::NodeFolder(node);
        fs::create_directories(folder);
        // A failed ASSERT in a helper leaves the helper but not the test that called it, so a
        // block that could not be written shows up again as later failures there.
        ASSERT_TRUE(block.Export((folder / blockFile).string()));
    }
    // Using the node number as the seed lets a test rebuild the expected block at any time instead
    // of keeping it. The default size of 10 is not a multiple of four, which brings row padding
    // into the comparison.
    static Raster BlockOf(int node, glm::ivec3 size = glm::ivec3(10, 8, 8))
    {
        return MakeBlock(Raster::R8, size, static_cast<uint32_t>(node));
    }
    // The first call queues the load and its result is ignored, Wait lets the queue run empty, and
    // the last call passes false so that it reads what is there without queueing again. An invalid
    // raster from here means the load failed or was refused.
    static Raster Load(ProjectIO::Project& project, int node)
    {
        project.GetBlock(0, node, true);
        project.Wait();
        return project.GetBlock(0, node, false);
    }
    // The cast is unchecked, so use it only on a project opened from a Mouselight tree. The
    // reference points into the project's implementation and must not outlive it.
    static ProjectImplMouselight& Impl(ProjectIO::Project& project)
    {
        return *static_cast<ProjectImplMouselight*>(project.GetImplementation().get());
    }
};

TEST(MouselightNodeFolder, NamesTheChildDigitsFromTheRoot)
{
    // The children of node n are 8n+1 to 8n+8, and a folder digit is the child's place from 1 to
    // 8. Node 584 is 8*72+8 and 72 is 8*8+8, which gives 8/8/8/. The cases take the first and last
    // node of levels one to three, where an off-by-one would show.
    const std::pair<int, const char*> cases[] = {{0, ""},    {1, "1/"},     {8, "8/"},        {9, "1/1/"},
                                                 {16, "1/8/"}, {72, "8/8/"}, {73, "1/1/1/"}, {584, "8/8/8/"}};
    for (const auto& c : cases)
        EXPECT_EQ(ProjectImplMouselight::NodeFolder(c.first), c.second) << c.first;
}

TEST_F(MouselightTest, MapsNodesToTheirFoldersAndReadsTheirBlocks)
{
    WriteDescription(DescriptionText(3));
    for (int node : {0, 1, 9, 73})
        WriteBlock(node, BlockOf(node));
    ProjectIO::Project project = ProjectIO::OpenProject(Description());
    ASSERT_TRUE(dynamic_cast<ProjectImplMouselight*>(project.GetImplementation().get()));
    EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    EXPECT_EQ(project.GetBlockSize(), glm::ivec3(10, 8, 8));
    EXPECT_EQ(project.GetDataType(), ProjectIO::UINT8);
    EXPECT_EQ(project.GetChannelCount(), ProjectIO::SingleChannel);
    EXPECT_EQ(project.GetPyramidHeight(), 3);
    EXPECT_EQ(project.GetTreeK(), 8);
    EXPECT_EQ(project.GetFrameCount(), 1);
    EXPECT_EQ(project.GetProjectName(), "transform");
    EXPECT_EQ(project.GetPathToVxgFile(), SB::Path());
    // Three levels below the root double each axis three times: 10*8 = 80 and 8*8 = 64.
    EXPECT_EQ(project.GetProjectDimensionsInUnitVoxels(), glm::vec3(80.0f, 64.0f, 64.0f));
    EXPECT_EQ(project.GetVoxelSize(), glm::vec3(0.5f, 0.25f, 2.0f));
    // A row of 10 one-byte voxels takes 12 bytes in memory, so a block counts as 12*8*8 = 768
    // bytes and not 640.
    EXPECT_EQ(Impl(project).GetBlockByteSize(), 12u * 8u * 8u);

    for (int node : {0, 1, 9, 73}) {
        EXPECT_FALSE(project.GetBlock(0, node, true).Valid()) << "the first request only queues a load";
        project.Wait();
        EXPECT_TRUE(SameBytes(project.GetBlock(0, node, false), BlockOf(node))) << node;
        EXPECT_TRUE(project.DoesBlockExist(0, node));
    }
}

TEST_F(MouselightTest, AMissingBlockReadsAsAbsentAndIsNotRetried)
{
    WriteDescription(DescriptionText(1));
    WriteBlock(0, BlockOf(0));
    ProjectIO::Project project = ProjectIO::OpenProject(Description());
    // Before a load has been tried the answer is an optimistic true. Only the failed load below
    // turns it to false, so callers cannot use it to test for the file.
    EXPECT_TRUE(project.DoesBlockExist(0, 2));
    EXPECT_FALSE(Load(project, 2).Valid());
    EXPECT_FALSE(project.DoesBlockExist(0, 2));
    // Once found missing, the block is not asked for again, even after its file appears.
    WriteBlock(2, BlockOf(2));
    EXPECT_FALSE(Load(project, 2).Valid());
    EXPECT_FALSE(project.DoesBlockExist(0, 2));
    // Its siblings are not affected.
    WriteBlock(3, BlockOf(3));
    EXPECT_TRUE(SameBytes(Load(project, 3), BlockOf(3)));
}

TEST_F(MouselightTest, ABlockOfTheWrongSizeOrTypeIsRejected)
{
    WriteDescription(DescriptionText(1));
    WriteBlock(0, BlockOf(0));
    WriteBlock(1, BlockOf(1, glm::ivec3(10, 8, 9)));              // one plane too many
    WriteBlock(2, BlockOf(2, glm::ivec3(4, 4, 4)));               // too small to fill a block
    WriteBlock(3, MakeBlock(Raster::R16, glm::ivec3(10, 8, 8), 3)); // another voxel type
    WriteBlock(4, BlockOf(4));
    {
        // A file whose header is right but whose voxels are cut short.
        const SB::Path path = Tree() / "4" / "default.0.raw";
        fs::resize_file(path, 30);
    }
    // The root is intact, so the project opens even though four of its children are bad. Those are
    // found out one by one as they are loaded.
    ProjectIO::Project project = ProjectIO::OpenProject(Description());
    LumivoxTest::LogCapture log;
    for (int node : {1, 2, 3, 4}) {
        SCOPED_TRACE(node);
        EXPECT_FALSE(Load(project, node).Valid());
        EXPECT_FALSE(project.DoesBlockExist(0, node));
    }
    // The size in the message is that of the root block, which the other blocks are measured
    // against.
    EXPECT_TRUE(log.Contains("not the tree's 10 x 8 x 8"));
}

TEST_F(MouselightTest, NamesFromTheDescriptionStayInsideTheTree)
{
    fs::create_directories(m_dir.Path() / "outside");
    ASSERT_TRUE(BlockOf(0).Export((m_dir.Path() / "outside" / "root.raw").string()));
    struct Case {
        const char* blockFile;
        const char* swc;
    };
    // Each row pairs a bad block name with a bad skeleton path, and both messages are expected
    // from one opening. The block name may hold no folder at all, so even sub/root.raw is refused.
    // The skeleton path may hold folders but must not climb out: a/../../b.swc goes down one and
    // up two. After C++ and JSON unescaping the last path reads sub\..\..\c.swc, so backslashes
    // have to count as separators too.
    const Case cases[] = {
        {"../outside/root.raw", "../outside/a.swc"},
        {"/etc/passwd", "/etc/passwd"},
        {"sub/root.raw", "a/../../b.swc"},
        {"..", "sub\\\\..\\\\..\\\\c.swc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blockFile);
        WriteDescription(DescriptionText(0, c.blockFile, std::string(",\n  \"swc\": \"") + c.swc + "\""));
        LumivoxTest::LogCapture log;
        ProjectIO::Project project = ProjectIO::OpenProject(Description());
        EXPECT_TRUE(log.Contains("is not a plain file name")) << log.Text();
        EXPECT_TRUE(log.Contains("lies outside the project's folder")) << log.Text();
        EXPECT_EQ(Impl(project).GetDescription().blockFileName, "");
        EXPECT_EQ(Impl(project).GetSWCPath(), SB::Path());
        // Nothing outside the tree was read: there is no block size and nothing to serve.
        EXPECT_EQ(project.GetBlockSize(), glm::ivec3(0));
        EXPECT_EQ(project.GetStatus(), ProjectIO::PS_INVALID);
        project.Close();
    }

    WriteDescription(DescriptionText(0, "root.raw", ",\n  \"swc\": \"skeletons/./neuron.swc\""));
    WriteBlock(0, BlockOf(0), "root.raw");
    ProjectIO::Project project = ProjectIO::OpenProject(Description());
    EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    // Folders and a "." are accepted in the skeleton path, and the path is joined to the tree as
    // written, without being normalised.
    EXPECT_EQ(Impl(project).GetSWCPath(), Tree() / "skeletons/./neuron.swc");
}

TEST_F(MouselightTest, AMissingDescriptionGivesAProjectThatWasNeverOpened)
{
    LumivoxTest::LogCapture log;
    ThreadSafeAssertCapture asserts;
    // OpenMouselight is called directly, so the description handling is reached without
    // OpenProject first choosing an implementation.
    ProjectIO::Project project = ProjectIO::OpenMouselight(m_dir.Path() / "nothing.json");
    EXPECT_TRUE(log.Contains("Reading projectFile: "));
    EXPECT_TRUE(log.Contains("Missing file: "));
    EXPECT_EQ(project.GetStatus(), ProjectIO::PS_INVALID);
    EXPECT_FALSE(project.GetDBAccessor().IsOpen());
    EXPECT_FALSE(project.GetBlock(0, 0, true).Valid());
    EXPECT_TRUE(asserts.Contains("Project is not in correct state for getting block"));
    // A folder is not a description either.
    EXPECT_EQ(ProjectIO::OpenMouselight(m_dir.Path()).GetStatus(), ProjectIO::PS_INVALID);
}

TEST_F(MouselightTest, AnUnparsableDescriptionOpensWithWhatWasRead)
{
    // The closing brace is missing. The three members before the error are kept, and they are
    // enough to find the root block and reach PS_VALID.
    WriteDescription("{ \"levels\": 1, \"block_filename\": \"default.0.raw\", \"voxelsize_used_um\": [1, 2, 3] ");
    WriteBlock(0, BlockOf(0));
    LumivoxTest::LogCapture log;
    ProjectIO::Project project = ProjectIO::OpenMouselight(Description());
    EXPECT_TRUE(log.Contains("Error parsing json file"));
    EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    EXPECT_EQ(project.GetPyramidHeight(), 1);
    EXPECT_EQ(project.GetVoxelSize(), glm::vec3(1.0f, 2.0f, 3.0f));
}

TEST_F(MouselightTest, MembersOfTheWrongTypeReadAsMissing)
{
    ProjectImplMouselight::Description description;
    LumivoxTest::LogCapture log;
    // Wrong types do not make parsing fail: it still returns true, and the bad members keep their
    // empty values. One bad element voids a whole vector, so [1, "x", 3] becomes 0, 0, 0, while a
    // short vector keeps what it has.
    EXPECT_TRUE(ProjectImplMouselight::ParseDescription(
        R"({"levels": "two", "block_filename": 7, "voxelsize_used_um": [1, "x", 3], "origin_um": 5,
            "swc_offset_um": [1, 2], "swc": ["a"]})",
        "d.json", description));
    EXPECT_EQ(description.levels, 0);
    EXPECT_EQ(description.blockFileName, "");
    EXPECT_EQ(description.voxelSize, glm::vec3(0.0f));
    EXPECT_EQ(description.origin, glm::vec3(0.0f));
    EXPECT_EQ(description.swcOffset, glm::vec3(1.0f, 2.0f, 0.0f)); // a missing element reads as 0
    EXPECT_EQ(description.swc, "");
    EXPECT_TRUE(log.Contains("\"levels\" is not an integer"));
    // Not an object at all.
    EXPECT_TRUE(ProjectImplMouselight::ParseDescription("[1, 2]", "d.json", description));
    EXPECT_EQ(description.levels, 0);
}

TEST_F(MouselightTest, ADescriptionWithoutVoxelSizeKeepsTheDefault)
{
    WriteDescription("{\"levels\": 0, \"block_filename\": \"b.raw\"}");
    WriteBlock(0, BlockOf(0), "b.raw");
    ProjectIO::Project project = ProjectIO::OpenProject(Description());
    EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    // The description's voxel size reads as zero when the member is missing. The project must not
    // take that over, or its dimensions would collapse to zero.
    EXPECT_EQ(project.GetVoxelSize(), glm::vec3(1.0f));
    // One level: the root alone.
    EXPECT_TRUE(SameBytes(Load(project, 0), BlockOf(0)));
    ThreadSafeAssertCapture asserts;
    EXPECT_FALSE(project.GetBlock(0, 1, true).Valid());
    EXPECT_TRUE(asserts.Contains("outside the tree"));
}

TEST_F(MouselightTest, SkeletonsAreMovedIntoTheTreesFrame)
{
    WriteDescription("{\"levels\": 2, \"block_filename\": \"b.raw\", \"voxelsize_used_um\": [0.5, 0.5, 1]}");
    WriteBlock(0, BlockOf(0, glm::ivec3(100, 100, 50)), "b.raw");
    {
        ProjectIO::Project project = ProjectIO::OpenProject(Description());
        // The tree is centred on the origin. On x, 100 voxels doubled twice are 400, at 0.5 that
        // is 200, and half of it is 100. On z, 50*4*1 = 200 gives the same 100.
        EXPECT_EQ(project.GetSWCTransform(), glm::translate(glm::mat4(1.0f), glm::vec3(-100.0f)));
    }
    WriteDescription("{\"levels\": 2, \"block_filename\": \"b.raw\", \"voxelsize_used_um\": [0.5, 0.5, 1],"
                     " \"origin_um\": [10, 20, 30], \"swc_offset_um\": [1, 2, 3]}");
    ProjectIO::Project project = ProjectIO::OpenProject(Description());
    // The origin is subtracted and the offset added on top of the centring: -100-10+1 = -109,
    // -100-20+2 = -118 and -100-30+3 = -127.
    EXPECT_EQ(project.GetSWCTransform(), glm::translate(glm::mat4(1.0f), glm::vec3(-109.0f, -118.0f, -127.0f)));
}

TEST_F(MouselightTest, TheArchiveIsTheBackupWhileOpenAndIsWrittenOnClosing)
{
    WriteDescription(DescriptionText(1));
    WriteBlock(0, BlockOf(0));
    const SB::Path database = Tree() / ".transform_meta";
    const SB::Path archive = Tree() / "transform.vxm";
    const SB::Path backup = Tree() / "transform.bak";
    {
        ProjectIO::Project project = ProjectIO::OpenProject(Description());
        EXPECT_EQ(project.GetImplementation()->GetDatabaseFolder(), database);
        EXPECT_TRUE(fs::is_directory(database));
        project.SetCitation("tree");
        project.AddExperiment("second");
        // Loading a block while annotations are pending shows that the two do not get in each
        // other's way. The archive appears when the scope ends and the project closes.
        EXPECT_TRUE(Load(project, 0).Valid());
    }
    EXPECT_TRUE(fs::is_regular_file(archive));
    EXPECT_FALSE(fs::exists(database));
    {
        ProjectIO::Project project = ProjectIO::OpenProject(Description());
        EXPECT_EQ(project.GetCitation(), "tree");
        // While open, the archive waits as the backup.
        EXPECT_FALSE(fs::exists(archive));
        EXPECT_TRUE(fs::is_regular_file(backup));
    }
    EXPECT_TRUE(fs::is_regular_file(archive));

    // A lost archive is restored from the backup.
    fs::rename(archive, backup);
    ProjectIO::Project project = ProjectIO::OpenProject(Description());
    EXPECT_EQ(project.GetCitation(), "tree");
}

TEST_F(MouselightTest, AWorkingDatabaseLeftBesideTheTreeIsTakenUp)
{
    WriteDescription(DescriptionText(0));
    WriteBlock(0, BlockOf(0));
    const SB::Path archive = Tree() / "transform.vxm";
    for (const char* citation : {"older", "newest"}) {
        ProjectIO::Project project = ProjectIO::OpenProject(Description());
        project.SetCitation(citation);
        if (std::string(citation) == "older") {
            // The archive has to be complete before it is copied, and while the project is open it
            // does not lie under this name. The second round closes at the end of the loop body
            // instead.
            project.Close();
            fs::copy_file(archive, m_dir.Path() / "older.vxm");
        }
    }
    // A process that ended without closing leaves its working folder (here
    // the newest annotations) beside an older archive.
    {
        SB::FileHandle file = SB::FileSystem::OpenFile(archive, SB::IFile::FILE_READ, SB::Location::WorkingDir);
        SB::ZipReader reader(file);
        ASSERT_TRUE(reader.UnzipTo(Tree() / ".transform_meta"));
    }
    // The older archive is put back only after the newest one was unpacked to the working folder.
    // The two now disagree, so the citation read below tells which of them was used.
    fs::copy_file(m_dir.Path() / "older.vxm", archive, fs::copy_options::overwrite_existing);
    ProjectIO::Project project = ProjectIO::OpenProject(Description());
    EXPECT_EQ(project.GetCitation(), "newest");
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_TRUE(fs::is_regular_file(Tree() / "transform.bak"));
}

TEST_F(MouselightTest, EvictionGivesUpTheOldestLoad)
{
    WriteDescription(DescriptionText(1));
    for (int node = 0; node < 9; ++node)
        WriteBlock(node, BlockOf(node));
    ProjectIO::Project project = ProjectIO::OpenProject(Description());
    ASSERT_TRUE(Load(project, 4).Valid());
    ASSERT_TRUE(Load(project, 2).Valid());
    // Reading block 4 again does not make it younger. FreeBlock goes by the order of loading, so 4
    // is dropped although 2 was read less recently.
    EXPECT_TRUE(project.GetBlock(0, 4, false).Valid());
    project.GetImplementation()->FreeBlock();
    EXPECT_FALSE(project.GetBlock(0, 4, false).Valid());
    EXPECT_TRUE(project.GetBlock(0, 2, false).Valid());
    // An evicted block can be loaded again.
    EXPECT_TRUE(SameBytes(Load(project, 4), BlockOf(4)));
}

TEST_F(MouselightTest, ManyLoadsInParallel)
{
    WriteDescription(DescriptionText(2));
    for (int node = 0; node < 73; ++node)
        WriteBlock(node, BlockOf(node));
    ProjectIO::Project project = ProjectIO::OpenProject(Description());
    std::atomic<int> asked{0};
    // Levels 0 to 2 hold 1+8+64 = 73 nodes. The predicate agrees each time and counts its calls,
    // so a total of 73 means that each request was asked about exactly once.
    for (int node = 0; node < 73; ++node)
        project.GetBlock(0, node, true, [&] { return ++asked > 0; });
    // The queued predicates refer to the local counter, so the queue has to be empty before the
    // counter is read or goes out of scope.
    project.Wait();
    EXPECT_EQ(asked.load(), 73);
    for (int node = 0; node < 73; ++node)
        EXPECT_TRUE(SameBytes(project.GetBlock(0, node, false), BlockOf(node))) << node;
}

TEST_F(MouselightTest, CacheBoundsAndRefusedWrites)
{
    WriteDescription(DescriptionText(0));
    WriteBlock(0, BlockOf(0));
    ProjectIO::Project project = ProjectIO::OpenProject(Description());
    project.SetMaxCacheSize(4096);
    EXPECT_EQ(project.GetMaxCacheSize(), 4096u);
    EXPECT_EQ(project.GetCacheSize(), 4096u);
    project.SetMinCacheSize(8192);
    // When the two bounds cross, the minimum wins: with a maximum of 4096 and a minimum of 8192
    // the cache size is 8192.
    EXPECT_EQ(project.GetCacheSize(), 8192u);
    // The tree is read-only for this implementation, and synchronous reading is refused as well,
    // even for the root block that does exist. Blocks come only through GetBlock.
    EXPECT_FALSE(project.AddBlock(BlockOf(0), 0, 0, MemoryReservation(), true));
    EXPECT_FALSE(project.GetBlockSynchronous(0, 0, MemoryReservation(), true).Valid());
    // A predicate that no longer wants the block: it is not read and can be asked for again.
    project.GetBlock(0, 0, true, [] { return false; });
    project.Wait();
    EXPECT_FALSE(project.GetBlock(0, 0, false).Valid());
    EXPECT_TRUE(project.DoesBlockExist(0, 0));
    EXPECT_TRUE(Load(project, 0).Valid());
}

} // namespace
