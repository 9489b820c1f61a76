/*
 * Checks project handles against real files in a temporary folder: how copying, moving and closing
 * share or drop one implementation, and how values set through a handle read back. The tests take
 * a project from CreateProject, or from WriteSmallProject when finished blocks are needed, then
 * act through the handle or its DBAccessor, which reach the same entries. Blocks are added after
 * Init and waited for, and files are finished when the last handle goes.
 */
#include "ProjectTestSupport.h"

#include "projectstore/BlockFileTestSupport.h"
#include "projectstore/Project.h"
#include "projectstore/ProjectIO.h"
#include "projectstore/ProjectImplStandard.h"

#include "foundation/Sha256.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using LumivoxTest::ProjectFixture;

namespace {

// Google Test builds a new fixture for each test, so project names need to be unique only within
// one test.
class ProjectHandleTest : public ProjectFixture {};

TEST_F(ProjectHandleTest, DefaultHandleIsANativeProjectWithoutFiles)
{
    ProjectIO::Project project;
    ASSERT_NE(project.GetImplementation(), nullptr);
    EXPECT_EQ(project.GetStatus(), ProjectIO::PS_INVALID);
    EXPECT_EQ(project.GetImplementation()->Lock(), project.GetImplementation());
    EXPECT_GT(project.GetReserver().GetLimit(), 0u); // the memory budget was set up
    EXPECT_NE(dynamic_cast<ProjectIO::ProjectImplStandard*>(project.GetImplementation().get()), nullptr);
    EXPECT_NE(ProjectIO::Project::CreateTestProject().GetImplementation(), project.GetImplementation());
}

TEST_F(ProjectHandleTest, CopiesShareMovesTakeOverCloseEmptiesOnlyItsHandle)
{
    ProjectIO::Project copy;
    {
        // The inner scope destroys original at its closing brace, so what copy shows afterwards
        // comes from the implementation they shared.
        ProjectIO::Project original = LumivoxTest::WriteSmallProject(m_dir.Path(), "brain");
        copy = original;
        EXPECT_EQ(copy.GetImplementation(), original.GetImplementation());
    }
    // The copy keeps the project after the original went.
    EXPECT_EQ(copy.GetStatus(), ProjectIO::PS_CONVERSION_DONE);
    EXPECT_TRUE(copy.GetDBAccessor().IsOpen());

    ProjectIO::Project other = copy;
    ProjectIO::Project moved = std::move(other);
    EXPECT_EQ(other.GetImplementation(), nullptr);
    EXPECT_EQ(moved.GetImplementation(), copy.GetImplementation());

    copy.Close();
    EXPECT_EQ(copy.GetImplementation(), nullptr);
    ASSERT_NE(moved.GetImplementation(), nullptr);
    EXPECT_EQ(moved.GetStatus(), ProjectIO::PS_CONVERSION_DONE);
    // The files are finished only when the last handle goes.
    EXPECT_FALSE(fs::exists(m_dir / "brain" / "brain.vxm"));
    // The handle is built from a null pointer, not with Project(), which would bring an
    // implementation of its own. Assigning it drops the last reference, and brain.vxm exists by
    // the time the assignment returns.
    moved = ProjectIO::Project(std::shared_ptr<ProjectIO::ProjectImplInterface>());
    EXPECT_TRUE(fs::exists(m_dir / "brain" / "brain.vxm"));
}

TEST_F(ProjectHandleTest, DimensionsFollowBlockSizeHeightAndVoxelSize)
{
    ProjectIO::Project project = ProjectIO::CreateProject(m_dir.Path(), "dims");
    // With a tree of height 3 each axis doubles three times: 64 * 2^3 = 512 and 32 * 2^3 = 256
    // unit voxels.
    project.Init(ProjectIO::UINT16, ProjectIO::SingleChannel, glm::ivec3(64, 64, 32), 1, 3);
    EXPECT_EQ(project.GetProjectDimensionsInUnitVoxels(), glm::vec3(512, 512, 256));
    EXPECT_EQ(project.GetProjectDimensions(), glm::vec3(512, 512, 256)); // voxel size (1, 1, 1) by default
    project.SetVoxelSize(glm::vec3(0.5f, 2.0f, 3.0f));
    EXPECT_EQ(project.GetVoxelSize(), glm::vec3(0.5f, 2.0f, 3.0f));
    // Scaled per axis: 512 * 0.5 = 256, 512 * 2 = 1024, 256 * 3 = 768.
    EXPECT_EQ(project.GetProjectDimensions(), glm::vec3(256, 1024, 768));
    EXPECT_TRUE(project.DoesBlockExist(7, 3));
    EXPECT_EQ(project.GetTreeK(), 8);
    EXPECT_EQ(project.GetPyramidHeight(), 3);
    EXPECT_EQ(project.GetDataType(), ProjectIO::UINT16);
    EXPECT_EQ(project.GetChannelCount(), ProjectIO::SingleChannel);
    EXPECT_EQ(project.GetPathToVxgFile(), m_dir / "dims" / "dims.vxg");
    EXPECT_EQ(project.GetProjectName(), "dims");

    const uint64_t max = project.GetMaxCacheSize();
    project.SetMaxCacheSize(max / 2);
    EXPECT_EQ(project.GetMaxCacheSize(), max / 2);
}

TEST_F(ProjectHandleTest, VoxelUnitAndCreationTime)
{
    ProjectIO::Project project = ProjectIO::CreateProject(m_dir.Path(), "units");
    EXPECT_EQ(project.GetVoxelUnit(), "??");
    // The byte B5 is the micro sign in Latin-1 and not valid UTF-8 on its own. It reads back as CE
    // BC, the UTF-8 form of Greek mu; a unit already in that form passes unchanged.
    project.SetVoxelUnit(std::string("\xB5m", 2));
    EXPECT_EQ(project.GetVoxelUnit(), "\xCE\xBCm");
    project.SetVoxelUnit("\xCE\xBCm");
    EXPECT_EQ(project.GetVoxelUnit(), "\xCE\xBCm");
    project.SetVoxelUnit("nm");
    EXPECT_EQ(project.GetVoxelUnit(), "nm");

    EXPECT_EQ(project.GetProjectCreationTime(), "");
    project.SetProjectCreationTime();
    const std::string stamp = project.GetProjectCreationTime();
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << stamp;

    // Without a database the creation time is empty rather than an error.
    ProjectIO::Project bare;
    EXPECT_EQ(bare.GetProjectCreationTime(), "");
}

TEST_F(ProjectHandleTest, RoiIdsComeSortedFromTheCurrentExperiment)
{
    ProjectIO::Project project = ProjectIO::CreateProject(m_dir.Path(), "rois");
    EXPECT_TRUE(project.GetRoiIDList().empty());
    ProjectIO::DBAccessor db = project.GetDBAccessor();
    for (int id : {7, 2, 5, 2}) {
        RoiMetaRecord record;
        record.id = id;
        // The counter under "n" goes into the key because id 2 occurs twice; with the id alone the
        // second record would overwrite the first and the list would hold one 2.
        db.PutRoiMetaRecord("default::roiMeta::" + std::to_string(id) + "_" + std::to_string(db.GetInt32("n")), record);
        db.PutInt32("n", db.GetInt32("n") + 1);
    }
    db.PutRaw("default::roiMeta::empty", ""); // an empty value is skipped
    // Adding an experiment does not switch to it: the list below still comes from "default", so 99
    // stays out.
    project.AddExperiment("other");
    RoiMetaRecord elsewhere;
    elsewhere.id = 99;
    db.PutRoiMetaRecord("other::roiMeta::99", elsewhere);
    EXPECT_EQ(project.GetRoiIDList(), (std::vector<int>{2, 2, 5, 7}));
}

TEST_F(ProjectHandleTest, BlockHashIsTheRootBlocksDigest)
{
    ProjectIO::Project project = LumivoxTest::WriteSmallProject(m_dir.Path(), "hash");
    // Needed as a step of its own: in the next assignment OpenProject runs before the old value is
    // replaced, so the project would otherwise still be open at that moment.
    project = ProjectIO::Project(); // closed
    project = ProjectIO::OpenProject(m_dir / "hash");
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    project.CreateBlockHash();
    // WriteSmallProject makes node n from seed n, so seed 0 rebuilds the root's 8 * 8 * 8 = 512
    // bytes, which are what the digest covers.
    const Raster root = LumivoxTest::MakeBlock(Raster::R8, glm::ivec3(8), 0);
    EXPECT_EQ(project.GetBlockHash(), sha256(root.GetData(), root.GetDataSize()));
}

TEST_F(ProjectHandleTest, BlockHashGivesUpOnAnUnreadableRootAndSkipsEmptyProjects)
{
    // A conversion whose root block was never written.
    ProjectIO::Project project = ProjectIO::CreateProject(m_dir.Path(), "rootless");
    project.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(8), 1, 1);
    project.AddBlock(LumivoxTest::MakeBlock(Raster::R8, glm::ivec3(8), 1), 0, 1, MemoryReservation(), false);
    project.Wait();
    LumivoxTest::LogCapture log;
    project.CreateBlockHash(); // returns instead of waiting forever
    EXPECT_TRUE(log.Contains("cannot be read"));
    EXPECT_EQ(project.GetBlockHash(), "");

    ProjectIO::Project empty = ProjectIO::CreateProject(m_dir.Path(), "empty");
    empty.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(0), 1, 0);
    empty.CreateBlockHash();
    EXPECT_EQ(empty.GetBlockHash(), "");
}

TEST_F(ProjectHandleTest, CopiesShaderSettingsBetweenProjects)
{
    ProjectIO::Project source = ProjectIO::CreateProject(m_dir.Path(), "source");
    ProjectIO::Project target = ProjectIO::CreateProject(m_dir.Path(), "target");
    ProjectIO::DBAccessor s = source.GetDBAccessor();
    ProjectIO::DBAccessor t = target.GetDBAccessor();
    s.PutSerializedString("default::activeRenderer", "mip");
    s.PutRaw("default::renders::scheme1", "one");
    t.PutRaw("default::renders::stale", "old");
    t.PutRaw("default::palette", std::string("\x05\0\0\0", 4));

    target.CopyShaderSettingsFromProject(source);
    EXPECT_EQ(t.GetString("default::activeRenderer"), "mip");
    std::string raw;
    ASSERT_TRUE(t.GetRaw("default::palette", raw));
    EXPECT_EQ(raw, std::string(4, '\0')); // the source has no palette: 0
    EXPECT_TRUE(t.GetRaw("default::renders::scheme1", raw));
    EXPECT_EQ(raw, "one");
    // The renders entries are replaced as a set, not merged: "stale" exists only in the target and
    // is gone after the copy.
    EXPECT_FALSE(t.GetRaw("default::renders::stale", raw));

    // Of these five bytes the first four arrive; the trailing 09 is cut off.
    s.PutRaw("default::palette", std::string("\x07\0\0\0\x09", 5));
    target.CopyShaderSettingsFromProject(source);
    ASSERT_TRUE(t.GetRaw("default::palette", raw));
    EXPECT_EQ(raw, std::string("\x07\0\0\0", 4));
}

// Each setter is followed by its getter on the same open handle, so this covers the forwarding
// both ways, not whether the values survive reopening.
TEST_F(ProjectHandleTest, ForwardsToTheAnnotationSide)
{
    ProjectIO::Project project = ProjectIO::CreateProject(m_dir.Path(), "meta");
    project.AddExperiment("second");
    project.SetExperiment("second");
    EXPECT_EQ(project.GetCurrentExperiment(), "second");
    EXPECT_TRUE(project.CreateLabel("second", "axon"));
    EXPECT_EQ(project.GetLabels("second"), (std::vector<std::string>{"axon"}));
    project.SetCitation("cite me");
    EXPECT_EQ(project.GetCitation(), "cite me");
    project.SetLiveFilesPerImage(3);
    EXPECT_EQ(project.GetLiveFilesPerImage(), 3);
    project.SetLiveAcquisitionDirectory("/live");
    EXPECT_EQ(project.GetLiveAcquisitionDirectory(), "/live");
    project.SetSampleWeight(2.5f);
    EXPECT_EQ(project.GetSampleWeight(), 2.5f);
}

} // namespace
