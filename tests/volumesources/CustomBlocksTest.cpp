/*
 * Checks reading boxes of voxels out of a project stored as an octree of blocks. Tests write a
 * small project into a temporary directory, finish it, reopen it and then read through the block
 * functions. Most of them get their project from WriteTree, which also fills m_volume; Expected
 * cuts the same box from that volume, so the two can be compared byte for byte. Blocks filled with
 * their path + 1 show which node a read really came from.
 */
#include "volumesources/BlockTree.h"
#include "volumesources/CustomBlocks.h"
#include "projectstore/ProjectIO.h"
#include "foundation/RasterTestSupport.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <tuple>

using RasterTestSupport::AllBytes;
using RasterTestSupport::FillPattern;

namespace {

// Every test here creates projects, whose working databases live in the
// local application data: it is redirected into a temporary home.
class CustomBlocksTest : public ::testing::Test {
protected:
    // A block of the type and size with every byte set to marker.
    static Raster Marked(Raster::DataType type, const glm::ivec3& size, uint8_t marker)
    {
        Raster r = Raster::ConstructEmpty(type, size);
        std::fill(r.GetData(), r.GetData() + r.GetDataSize(), marker);
        return r;
    }

    // A finished octree of height 2 with RG16 blocks of (8, 8, 4): its leaves
    // are cut from m_volume (32 x 32 x 16 voxels), every inner block is filled
    // with its path + 1. The leaf at `missingLeaf` is never stored. Returns
    // the project reopened for reading.
    ProjectIO::Project WriteTree(int missingLeaf = -1)
    {
        // The leaf grid is 4 x 4 x 4 blocks (32 / 8, 32 / 8, 16 / 4), so the tree has 1 + 8 + 64 =
        // 73 nodes: paths 0 to 8 are the inner blocks and 9 to 72 the leaves.
        m_volume = Raster::ConstructEmpty(Raster::RG16, glm::ivec3(32, 32, 16));
        FillPattern(m_volume, 3);
        {
            ProjectIO::Project project = ProjectIO::CreateProject(m_dir.Path(), "tree");
            project.Init(ProjectIO::UINT16, ProjectIO::TwoChannels, kBlock, 1, 2);
            std::map<glm::ivec3, int32_t, comparator> leaves;
            FillTable(8, leaves, 0, 0, glm::ivec3(0), 73, 4);
            // Each entry pairs a grid cell with its path. The cell times the block size is where
            // the leaf starts in the volume: cell (1, 0, 0) is cut at voxel (8, 0, 0).
            for (const auto& [cell, path] : leaves)
                if (path != missingLeaf)
                    project.AddBlock(m_volume.Crop(cell * kBlock, kBlock), 0, path, MemoryReservation(), false);
            for (int path = 0; path < 9; ++path)
                project.AddBlock(Marked(Raster::RG16, kBlock, uint8_t(path + 1)), 0, path, MemoryReservation(), false);
            // The order matters: the blocks are handed over, waited for and the conversion
            // finished before the scope drops the writing project and the directory is opened
            // again.
            project.Wait();
            project.FinilizeConversion();
        }
        ProjectIO::Project reopened = ProjectIO::OpenProject(m_dir / "tree");
        // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
        EXPECT_EQ(reopened.GetStatus(), ProjectIO::PS_VALID);
        return reopened;
    }

    // The box cut from m_volume, zero where it leaves the volume.
    Raster Expected(const glm::ivec3& offset, const glm::ivec3& size) const
    {
        // The requested box is clamped to the volume and pasted back at its shifted place. Offset
        // (-5, -3, -2) with size (12, 12, 8) gives lo (0, 0, 0) and hi (7, 9, 6), placed at (5, 3,
        // 2). For a box wholly outside, such as x from 40 to 44, hi.x is 32 and below lo.x, so
        // nothing is cropped.
        Raster box = Raster::ConstructEmpty(m_volume.GetDataType(), size);
        const glm::ivec3 lo = glm::max(offset, glm::ivec3(0));
        const glm::ivec3 hi = glm::min(offset + size, m_volume.GetSize());
        if (glm::all(glm::lessThan(lo, hi)))
            box.Place(m_volume.Crop(lo, hi - lo), lo - offset);
        return box;
    }

    static constexpr int kLeafDepth = 2;
    const glm::ivec3 kBlock{8, 8, 4};
    LumivoxTest::TempDir m_home;
    // Must stay below m_home: members are initialised in the order of declaration, and this one
    // reads the path of m_home.
    LumivoxTest::ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};
    LumivoxTest::TempDir m_dir;
    // Filled by WriteTree, so a test has to call that before Expected.
    Raster m_volume;
};

} // namespace

TEST_F(CustomBlocksTest, AddressingFollowsTheTreeOfTheProject)
{
    // Blocks of (64, 64, 32), the root and depth 1 stored, each filled with
    // its path + 1.
    {
        ProjectIO::Project project = ProjectIO::CreateProject(m_dir.Path(), "addressing");
        project.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(64, 64, 32), 1, 1);
        for (int path = 0; path < 9; ++path)
            project.AddBlock(Marked(Raster::R8, glm::ivec3(64, 64, 32), uint8_t(path + 1)), 0, path,
                             MemoryReservation(), false);
        project.Wait();
        project.FinilizeConversion();
    }
    ProjectIO::Project project = ProjectIO::OpenProject(m_dir / "addressing");
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);

    // The last argument counts within the depth, not from the root, and each octal digit picks a
    // child with x as its lowest bit. 9 is 1 * 8 + 1: two blocks along x, then one more, so 3 * 64
    // = 192. Depth 2 holds no blocks here; the offset does not depend on stored data.
    EXPECT_EQ(GetBlockOffset(project, 0, 2, 9), glm::vec3(192, 0, 0));
    EXPECT_EQ(GetBlockOffset(project, 3, 2, 63), glm::vec3(192, 192, 96)); // the frame plays no part
    EXPECT_EQ(GetBlockOffset(project, 0, 1, 5), glm::vec3(64, 0, 32));
    EXPECT_EQ(GetBlockOffset(project, 0, 0, 0), glm::vec3(0));

    for (bool synchronous : {true, false}) {
        // Depth 0 has a single block, so the root is expected even though x = 100 lies past its 64
        // voxels.
        const Block root = GetBlockAtPosition(project, 0, 0, glm::vec3(100, 7, 31), synchronous);
        ASSERT_TRUE(root.raster.Valid());
        EXPECT_EQ(root.raster.GetData()[0], 1); // path 0
        EXPECT_EQ(root.offset, glm::vec3(0));

        // A position exactly on a border belongs to the block that starts there: (64, 0, 32) is
        // cell (1, 0, 1), which is child 1 + 4 = 5.
        const Block child = GetBlockAtPosition(project, 0, 1, glm::vec3(64, 0, 32), synchronous);
        ASSERT_TRUE(child.raster.Valid());
        EXPECT_EQ(child.raster.GetData()[0], 7); // path 1 + 5
        EXPECT_EQ(child.offset, glm::vec3(64, 0, 32));
    }
}

TEST_F(CustomBlocksTest, BoxesAcrossBlockBordersEqualTheSameBoxOfTheVolume)
{
    ProjectIO::Project project = WriteTree();
    const std::tuple<glm::ivec3, glm::ivec3> boxes[] = {
        {{4, 4, 2}, {16, 9, 5}},   // meets blocks on all three axes
        {{0, 0, 0}, {32, 32, 16}}, // the whole volume
        {{9, 17, 5}, {1, 1, 1}},   // one voxel
        {{7, 7, 3}, {2, 2, 2}},    // one voxel from each of eight blocks
    };
    // Both ways of reading have to give the same bytes.
    for (bool synchronous : {true, false})
        for (const auto& [offset, size] : boxes) {
            const Raster box =
                GetCustomBlock(project, 0, kLeafDepth, glm::vec3(offset), glm::vec3(size), synchronous);
            ASSERT_TRUE(box.Valid());
            EXPECT_EQ(box.GetDataType(), Raster::RG16);
            EXPECT_EQ(box.GetSize(), size);
            EXPECT_EQ(AllBytes(box), AllBytes(Expected(offset, size)))
                << "offset " << offset.x << "," << offset.y << "," << offset.z << " synchronous " << synchronous;
        }
}

TEST_F(CustomBlocksTest, EachBlockMeetingTheBoxIsVisitedOnceWithItsPiece)
{
    ProjectIO::Project project = WriteTree();
    // Half a block into the volume, three blocks long: four blocks along x.
    const glm::vec3 offset(4, 0, 0), size(24, 8, 4);
    std::vector<std::tuple<glm::vec3, glm::vec3, glm::vec3>> visits;
    EXPECT_TRUE(OperateOnCustomBlocks(project, 0, kLeafDepth, offset, size, true,
                                      [&](const Block& block, const Raster& piece, const glm::vec3& lower,
                                          const glm::vec3& upper) {
                                          // lower and upper are voxel positions inside the visited
                                          // block, upper being exclusive, so their difference is
                                          // the size of the piece.
                                          EXPECT_EQ(piece.GetSize(), glm::ivec3(upper - lower));
                                          visits.emplace_back(block.offset, lower, upper);
                                          return true;
                                      }));
    ASSERT_EQ(visits.size(), 4u);
    // The box spans x from 4 to 28. It takes the last 4 voxels of the first block, 8 from each of
    // the next two and the first 4 of the last: 4 + 8 + 8 + 4 = 24.
    EXPECT_EQ(visits[0], std::make_tuple(glm::vec3(0, 0, 0), glm::vec3(4, 0, 0), glm::vec3(8, 8, 4)));
    EXPECT_EQ(visits[1], std::make_tuple(glm::vec3(8, 0, 0), glm::vec3(0, 0, 0), glm::vec3(8, 8, 4)));
    EXPECT_EQ(visits[3], std::make_tuple(glm::vec3(24, 0, 0), glm::vec3(0, 0, 0), glm::vec3(4, 8, 4)));

    // A callback that returns false ends the walk at once, and the function passes that on as its
    // own result.
    int calls = 0;
    EXPECT_FALSE(OperateOnCustomBlocks(project, 0, kLeafDepth, offset, size, true,
                                       [&](const Block&, const Raster&, const glm::vec3&, const glm::vec3&) {
                                           ++calls;
                                           return false;
                                       }));
    EXPECT_EQ(calls, 1);
}

TEST_F(CustomBlocksTest, PartsOutsideTheTreeReadAsZeros)
{
    ProjectIO::Project project = WriteTree();
    const std::tuple<glm::ivec3, glm::ivec3> boxes[] = {
        {{24, 28, 12}, {16, 16, 8}}, // past the extent on every axis
        {{-5, -3, -2}, {12, 12, 8}}, // before the tree
        {{40, 0, 0}, {4, 4, 4}},     // wholly outside
    };
    for (const auto& [offset, size] : boxes) {
        // The offsets are kept as tuples because a set needs an ordering, which glm vectors do not
        // bring along. If a position outside the tree were answered with a border block, that
        // block would turn up repeatedly and calls would exceed the size of the set.
        std::set<std::tuple<float, float, float>> visited;
        int calls = 0;
        OperateOnCustomBlocks(project, 0, kLeafDepth, glm::vec3(offset), glm::vec3(size), true,
                              [&](const Block& block, const Raster&, const glm::vec3&, const glm::vec3&) {
                                  visited.insert({block.offset.x, block.offset.y, block.offset.z});
                                  ++calls;
                                  return true;
                              });
        EXPECT_EQ(static_cast<size_t>(calls), visited.size()) << "a block was visited twice";

        const Raster box = GetCustomBlock(project, 0, kLeafDepth, glm::vec3(offset), glm::vec3(size), true);
        EXPECT_EQ(box.GetSize(), size);
        EXPECT_EQ(AllBytes(box), AllBytes(Expected(offset, size)))
            << "offset " << offset.x << "," << offset.y << "," << offset.z;
    }
}

TEST_F(CustomBlocksTest, ABlockThatWasNeverStoredReadsAsZeros)
{
    // The leaf at grid cell (1, 0, 0) is path 10.
    ProjectIO::Project project = WriteTree(10);
    // Along x the box runs from 4 to 16. Its first 4 voxels come from the stored block at 0 and
    // the other 8 from the missing one at 8, hence the cleared part starts at x = 4 of the box and
    // is 8 long.
    const glm::ivec3 offset(4, 2, 1), size(12, 4, 2);
    Raster expected = Expected(offset, size);
    expected.Clear(glm::ivec3(4, 0, 0), glm::ivec3(8, 4, 2)); // the missing block's part
    for (bool synchronous : {true, false}) {
        const Raster box = GetCustomBlock(project, 0, kLeafDepth, glm::vec3(offset), glm::vec3(size), synchronous);
        EXPECT_EQ(AllBytes(box), AllBytes(expected)) << "synchronous " << synchronous;
    }
}

TEST_F(CustomBlocksTest, InnerDepthsReadTheirOwnBlocks)
{
    ProjectIO::Project project = WriteTree();
    // At depth 1 the tree is 16 x 16 x 8 voxels of eight blocks marked 2 to 9.
    const Raster box = GetCustomBlock(project, 0, 1, glm::vec3(4, 4, 2), glm::vec3(8, 8, 4));
    ASSERT_TRUE(box.Valid());
    for (int i = 0; i < 8; ++i) {
        // The box is centred on the point where the eight blocks meet, so each octant of (4, 4, 2)
        // voxels comes from another block. For i = 7 the corner is (4, 4, 2), and the block there
        // has path 8 and marker 9.
        const glm::ivec3 corner = Raster::GetMask(i) * glm::ivec3(4, 4, 2);
        // The pointer steps in bytes, so x is scaled by the voxel size. Any byte of the voxel
        // would do, since a marked block repeats its marker in all of them.
        const uint8_t* voxel = box.GetScanLinePtr(corner.y, corner.z) + corner.x * box.GetBytesPerVoxel();
        EXPECT_EQ(voxel[0], i + 2) << "child " << i;
    }
}
