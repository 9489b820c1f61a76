// A whole conversion and reopening through the public entry points: the
// handle, CreateProject and OpenProject over the native block file.
#include "ProjectTestSupport.h"

#include "projectstore/BlockFileFormat.h"
#include "projectstore/Project.h"
#include "projectstore/ProjectIO.h"

#include "foundation/Time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kVolume = 256;
constexpr int kBlockEdge = 64;
constexpr int kPyramidHeight = 2; // levels 0 (64^3), 1 (128^3) and 2 (256^3)

// A 16-bit volume with structure at every scale, so that the blocks differ
// and compress to different lengths.
Raster MakeVolume()
{
    Raster volume = Raster::ConstructEmpty(Raster::R16, glm::ivec3(kVolume));
    for (int z = 0; z < kVolume; ++z) {
        for (int y = 0; y < kVolume; ++y) {
            auto* row = reinterpret_cast<uint16_t*>(volume.GetScanLinePtr(y, z));
            for (int x = 0; x < kVolume; ++x) {
                uint32_t noise = static_cast<uint32_t>(x * 73856093u) ^ static_cast<uint32_t>(y * 19349663u) ^
                                 static_cast<uint32_t>(z * 83492791u);
                // The sum stays within 16 bits: at most 255 * 60 = 15300 from the slopes, 9000
                // from the checkerboard of 32-voxel cells and 31 from the top five bits of the
                // noise, 24331 in all.
                row[x] = static_cast<uint16_t>((x * 40 + y * 13 + z * 7) + ((x / 32 + y / 32 + z / 32) % 2) * 9000 +
                                               (noise >> 27));
            }
        }
    }
    return volume;
}

class ProjectEndToEndTest : public LumivoxTest::ProjectFixture {
protected:
    // The reference block of every node, cut from the levels made by halving.
    std::map<int, Raster> ReferenceBlocks()
    {
        std::vector<Raster> levels(kPyramidHeight + 1);
        levels[kPyramidHeight] = MakeVolume();
        // Works down from the full volume at level 2, because each coarser level is made from the
        // next finer one.
        for (int level = kPyramidHeight - 1; level >= 0; --level)
            levels[level] = levels[level + 1].DownSample2X();
        std::map<int, Raster> blocks;
        for (int level = 0; level <= kPyramidHeight; ++level) {
            const uint64_t first = BlockFile::FirstNodeOfLevel(level);
            // Each level has eight times the nodes of the one above it: 1, 8 and 64. Node numbers
            // run on from level to level, so first + count is where the next level starts.
            const uint64_t count = uint64_t(1) << (3 * level);
            for (uint64_t node = first; node < first + count; ++node) {
                // The block coordinate counts blocks within the node's level; times 64 it is the
                // voxel corner for the crop. Coordinate (1, 0, 2) gives (64, 0, 128).
                const glm::ivec3 position = BlockFile::BlockCoordinateOfNode(node) * kBlockEdge;
                blocks[static_cast<int>(node)] = levels[level].Crop(position, glm::ivec3(kBlockEdge));
            }
        }
        return blocks;
    }
};

TEST_F(ProjectEndToEndTest, ConvertCloseAndReopenKeepsEveryBlockAndTheAnnotations)
{
    const std::map<int, Raster> reference = ReferenceBlocks();
    ASSERT_EQ(reference.size(), 1u + 8u + 64u);
    const SB::Path blockFile = m_dir / "volume" / "volume.vxg";
    SB::Path databaseFolder;
    {
        // The handle lives in this block so that leaving it closes the project. The checks on the
        // archive and on the vanished working folder further down depend on that.
        ProjectIO::Project project = ProjectIO::CreateProject(m_dir.Path(), "volume");
        project.Init(ProjectIO::UINT16, ProjectIO::SingleChannel, glm::ivec3(kBlockEdge), 1, kPyramidHeight);
        ASSERT_EQ(project.GetStatus(), ProjectIO::PS_CONVERTING);
        for (const auto& [node, block] : reference)
            ASSERT_TRUE(project.AddBlock(block, 0, node, MemoryReservation(), false)) << node;
        // All blocks are added before the wait, and the wait comes before the conversion is
        // finished; the status goes from PS_CONVERTING after Init to PS_CONVERSION_DONE here.
        project.Wait();
        project.FinilizeConversion();
        ASSERT_EQ(project.GetStatus(), ProjectIO::PS_CONVERSION_DONE);

        // The unit holds bytes outside ASCII, which must come back unchanged from the archive. The
        // second hex escape ends before the m because m is not a hex digit.
        project.SetVoxelUnit("\xCE\xBCm");
        project.SetVoxelSize(glm::vec3(0.25f, 0.25f, 1.0f));
        project.AddExperiment("traced");
        ASSERT_TRUE(project.CreateLabel("traced", "soma"));
        // Kept outside the block, since the path can no longer be asked for once the handle is
        // gone.
        databaseFolder = project.GetImplementation()->GetDatabaseFolder();
        ASSERT_TRUE(fs::exists(databaseFolder));
    }

    // Closed: block file and archive in the project folder, no working copy.
    EXPECT_TRUE(fs::exists(m_dir / "volume" / "volume.vxm"));
    EXPECT_FALSE(fs::exists(databaseFolder));
    const std::vector<uint8_t> bytes = LumivoxTest::ReadAll(blockFile);
    // Also protects the iterator arithmetic below, which needs at least eight bytes at the front
    // and four at the back.
    ASSERT_GT(bytes.size(), 40u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8),
              (std::vector<uint8_t>{0x76, 0x78, 0x70, 0x6A, 0x02, 0x00, 0x00, 0x00}));
    EXPECT_EQ(std::string(bytes.end() - 4, bytes.end()), "INDX");

    ProjectIO::Project project = ProjectIO::OpenProject(blockFile);
    ProjectIO::Project same = ProjectIO::OpenProject(blockFile);
    // Two openings by the same path while the first handle is alive must give one shared
    // implementation, not two readers of the file.
    EXPECT_EQ(same.GetImplementation(), project.GetImplementation());
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    EXPECT_EQ(project.GetBlockSize(), glm::ivec3(kBlockEdge));
    EXPECT_EQ(project.GetPyramidHeight(), kPyramidHeight);
    EXPECT_EQ(project.GetProjectDimensionsInUnitVoxels(), glm::vec3(kVolume));

    // Every block, read on this thread.
    for (const auto& [node, block] : reference)
        EXPECT_TRUE(LumivoxTest::SameBytes(project.GetBlockSynchronous(0, node, MemoryReservation(), false), block))
            << "node " << node;

    // And every block again through the background reads.
    std::map<int, bool> arrived;
    // A block that never arrives ends the loop after 20 seconds, and the count check after it then
    // fails instead of the test hanging.
    const uint64_t deadline = GetTimeMilliseconds() + 20000;
    while (arrived.size() < reference.size() && GetTimeMilliseconds() < deadline) {
        for (const auto& [node, block] : reference) {
            if (arrived.count(node))
                continue;
            // GetBlock may return an invalid raster while the block is still being read, so the
            // node is asked for again on the next pass. Nodes already in arrived are skipped, so
            // each is compared once.
            Raster got = project.GetBlock(0, node, true);
            if (got.Valid()) {
                EXPECT_TRUE(LumivoxTest::SameBytes(got, block)) << "node " << node;
                arrived[node] = true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(arrived.size(), reference.size());

    // The annotations came back from the archive.
    EXPECT_EQ(project.GetVoxelUnit(), "\xCE\xBCm");
    EXPECT_EQ(project.GetVoxelSize(), glm::vec3(0.25f, 0.25f, 1.0f));
    EXPECT_EQ(project.GetLabels("traced"), (std::vector<std::string>{"soma"}));
    // The backup appears on reopening: it is a copy of the archive that the database was restored
    // from.
    EXPECT_TRUE(fs::exists(m_dir / "volume" / "volume.bak"));
}

} // namespace
