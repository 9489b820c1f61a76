/*
 * Pastes small images into a stored two-level project through ConversionDriver and checks each
 * block afterwards. The fixture writes the project to a temporary folder and keeps a copy of its
 * nine blocks in memory as the expected state. A test runs a fragment through a driver, applies
 * the same change to the expected leaves, recomputes the expected root from them, and then
 * compares with a freshly opened project. That order matters, because the root is derived from the
 * leaves. The driver lives in an inner scope, so it is gone before the project is opened again for
 * the comparison.
 */
#include "volumesources/ConversionDriver.h"

#include "projectstore/ProjectIO.h"

#include "ConversionTestSupport.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <cstdlib>
#include <functional>

using namespace ConversionTestSupport;

namespace {

// A project of 256 x 256 x 4 blocks with one level (leaves 1 to 8 covering
// 512 x 512 x 8 voxels of the generated volume) receives fragments.
class ImageFragmentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteReferenceProject(m_dir.Path().string(), "live", m_plan, ProjectIO::UINT8, 1);
        const ReferenceTree tree(m_plan, ProjectIO::UINT8, 0);
        // Path 0 is the root and paths 1 to 8 are its leaves, so a path doubles as the index into
        // m_expected.
        for (int path = 0; path < 9; ++path)
            m_expected.push_back(tree.Block(path));
    }

    ProjectIO::Project Open() { return ProjectIO::OpenProject(m_dir / "live"); }

    // Values run from 200 to 249 and so fit a byte. They change along all three axes, which
    // exposes swapped or shifted coordinates: voxel (1, 2, 0) holds 200 + 13 = 213.
    static Raster Fragment(const glm::ivec3& size)
    {
        Raster fragment = Raster::ConstructEmpty(Raster::R8, size);
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
                for (int x = 0; x < size.x; ++x)
                    fragment.GetScanLinePtr(y, z)[x] = static_cast<uint8_t>(200 + (x * 3 + y * 5 + z) % 50);
        return fragment;
    }

    // Sets voxel p (full resolution, inside the leaves) of the expected tree.
    void ExpectVoxel(const glm::ivec3& p, uint32_t value)
    {
        // Leaves are numbered with x fastest, then y, then z, after the root at 0. For p = (300,
        // 10, 5) the cell is (1, 0, 1), the leaf is 1 + 1 + 4 = 6 and the local voxel is (44, 10,
        // 1).
        const glm::ivec3 cell = p / m_plan.blockSize;
        const int leaf = 1 + cell.x + 2 * cell.y + 4 * cell.z;
        const glm::ivec3 local = p - cell * m_plan.blockSize;
        m_expected[static_cast<size_t>(leaf)].at(local.x, local.y, local.z) = value;
    }

    // The root of the expected leaves: plain 2x2x2 averages rounded half up.
    void RefreshExpectedRoot()
    {
        // Reads all eight leaves, so the changes to them must be complete before this runs. Block
        // sizes are even, so the eight voxels under one root voxel lie in the same leaf.
        const glm::ivec3 b = m_plan.blockSize;
        for (int z = 0; z < b.z; ++z)
            for (int y = 0; y < b.y; ++y)
                for (int x = 0; x < b.x; ++x) {
                    uint32_t sum = 0;
                    for (int i = 0; i < 8; ++i) {
                        const glm::ivec3 p = 2 * glm::ivec3(x, y, z) + Raster::GetMask(i);
                        const glm::ivec3 cell = p / b;
                        sum += m_expected[static_cast<size_t>(1 + cell.x + 2 * cell.y + 4 * cell.z)].at(
                            p.x % b.x, p.y % b.y, p.z % b.z);
                    }
                    // Adding 4 before dividing by 8 rounds half up: a sum of 12 gives 16 / 8 = 2,
                    // a sum of 11 gives 15 / 8 = 1.
                    m_expected[0].at(x, y, z) = (sum + 4) / 8;
                }
    }

    void ExpectProjectHoldsExpected()
    {
        // Opens the project anew, so the blocks compared do not come from a project object the
        // test wrote through.
        ProjectIO::Project project = Open();
        ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
        for (int path = 0; path < 9; ++path)
            EXPECT_EQ(Difference(project.GetBlockSynchronous(0, path, MemoryReservation(), false),
                                 m_expected[static_cast<size_t>(path)]),
                      "")
                << "block " << path;
    }

    // Members are built in this order: the folder must exist before its path goes into the
    // environment variable.
    LumivoxTest::TempDir m_home;
    LumivoxTest::ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};
    LumivoxTest::TempDir m_dir;
    // 512 x 512 x 8 voxels in blocks of 256 x 256 x 4 make two blocks along each axis, hence the
    // eight leaves that the index arithmetic above relies on.
    const ConversionPlan m_plan = SmallPlan({512, 512, 8}, {256, 256, 4}, 1);
    std::vector<RefBlock> m_expected;
};

} // namespace

TEST_F(ImageFragmentTest, ATranslatedFragmentRewritesTheLeafItFallsInAndRefreshesTheRoot)
{
    // Moved by 100, the fragment covers x 100 to 163, y 0 to 63 and z 0. That is inside leaf 1,
    // which ends at x 255.
    const Raster fragment = Fragment({64, 64, 1});
    LumivoxTest::LogCapture log;
    {
        ConversionDriver driver;
        driver.SetOutput(Open());
        driver.AddImageFragment(fragment, glm::translate(glm::mat4(1.0f), glm::vec3(100, 0, 0)), 0);
        EXPECT_EQ(driver.GetState(), ConversionState::Finished) << driver.GetErrorMessage();
        EXPECT_EQ(driver.GetPercentage(), 100.0f);
    }
    // One line per leaf, overlapping or not.
    const std::string text = log.Text();
    size_t lines = 0;
    // Searching on from one past the last hit counts each occurrence once and ends when find
    // returns npos.
    for (size_t at = text.find("offset for path"); at != std::string::npos; at = text.find("offset for path", at + 1))
        ++lines;
    EXPECT_EQ(lines, 8u);
    EXPECT_TRUE(log.Contains("offset for path 1 is 0.000000, 0.000000, 0.000000"));
    EXPECT_TRUE(log.Contains("offset for path 2 is 256.000000, 0.000000, 0.000000"));
    EXPECT_TRUE(log.Contains("offset for path 8 is 256.000000, 256.000000, 4.000000"));

    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            ExpectVoxel({100 + x, y, 0}, fragment.GetScanLinePtr(y, 0)[x]);
    // The root changes too: its slice 0 averages z 0, which was just rewritten, with z 1, which
    // was not.
    RefreshExpectedRoot();
    ExpectProjectHoldsExpected();
}

TEST_F(ImageFragmentTest, OtherTransformsResampleTheFragmentIntoItsClampedBox)
{
    // One placement of a fragment with the voxels it must reach. boxMin is inclusive and boxMax
    // exclusive: "scaled" starts at x 10 and covers 8 * 2 voxels, so its box ends at 26.
    struct Row {
        const char* name;
        glm::mat4 transform;
        glm::ivec3 size;
        glm::ivec3 boxMin, boxMax;
        // The fragment voxel that box voxel p shows.
        std::function<glm::ivec3(const glm::ivec3& p)> source;
    };
    const glm::mat4 identity(1.0f);
    const Row rows[] = {
        // Doubled: each fragment voxel fills two voxels along each axis.
        {"scaled", glm::scale(glm::translate(identity, glm::vec3(10, 20, 0)), glm::vec3(2.0f)), {8, 8, 1},
         {10, 20, 0}, {26, 36, 2},
         [](const glm::ivec3& p) { return glm::ivec3((p.x - 10) / 2, (p.y - 20) / 2, p.z / 2); }},
        // Corners before the volume are clamped to 0.
        {"clamped", glm::scale(glm::translate(identity, glm::vec3(-8, -8, 0)), glm::vec3(2, 2, 1)), {16, 16, 1},
         {0, 0, 0}, {24, 24, 1}, [](const glm::ivec3& p) { return glm::ivec3((p.x + 8) / 2, (p.y + 8) / 2, 0); }},
        // Across the boundary between leaves 1 and 2.
        {"across", glm::scale(glm::translate(identity, glm::vec3(250, 3, 1)), glm::vec3(2, 1, 1)), {4, 5, 2},
         {250, 3, 1}, {258, 8, 3}, [](const glm::ivec3& p) { return glm::ivec3((p.x - 250) / 2, p.y - 3, p.z - 1); }},
    };
    // The rows share one project and one expected tree, and neither is reset between them. The
    // boxes of "scaled" and "clamped" overlap at x 10 to 23, y 20 to 23, z 0, where the later row
    // must win in both, so the order of the rows counts.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Raster fragment = Fragment(row.size);
        {
            ConversionDriver driver;
            driver.SetOutput(Open());
            driver.AddImageFragment(fragment, row.transform, 0);
            EXPECT_EQ(driver.GetState(), ConversionState::Finished) << driver.GetErrorMessage();
        }
        for (int z = row.boxMin.z; z < row.boxMax.z; ++z)
            for (int y = row.boxMin.y; y < row.boxMax.y; ++y)
                for (int x = row.boxMin.x; x < row.boxMax.x; ++x) {
                    // Maps back from the box to the fragment. In "clamped", box voxel 0 shows
                    // fragment voxel (0 + 8) / 2 = 4, as the first four columns and rows fall
                    // before the volume. In "across", x 256 lies in leaf 2 and shows column 3.
                    const glm::ivec3 q = row.source({x, y, z});
                    ExpectVoxel({x, y, z}, fragment.GetScanLinePtr(q.y, q.z)[q.x]);
                }
        RefreshExpectedRoot();
        ExpectProjectHoldsExpected();
    }
}

TEST_F(ImageFragmentTest, FragmentsThatCannotLandChangeNothing)
{
    {
        // Beyond the volume: nothing to write, and still done.
        ConversionDriver driver;
        driver.SetOutput(Open());
        driver.AddImageFragment(Fragment({16, 16, 1}), glm::translate(glm::mat4(1.0f), glm::vec3(600, 0, 0)), 0);
        EXPECT_EQ(driver.GetState(), ConversionState::Finished);
        EXPECT_EQ(driver.GetPercentage(), 100.0f);
    }
    {
        // Of another voxel type than the project's.
        AssertionLog assertions;
        ConversionDriver driver;
        driver.SetOutput(Open());
        // The project holds 8-bit voxels, so a 16-bit fragment must end in the Failed state, short
        // of 100 percent.
        driver.AddImageFragment(Raster::ConstructEmpty(Raster::R16, {16, 16, 1}), glm::mat4(1.0f), 0);
        EXPECT_EQ(driver.GetState(), ConversionState::Failed);
        EXPECT_LT(driver.GetPercentage(), 100.0f);
        EXPECT_TRUE(assertions.Saw("Different datatypes!"));
    }
    {
        ConversionDriver driver;
        driver.SetOutput(Open());
        // The last argument is the time point; the project accepts 0 but has no 3.
        driver.AddImageFragment(Fragment({16, 16, 1}), glm::mat4(1.0f), 3);
        EXPECT_EQ(driver.GetState(), ConversionState::Failed);
        EXPECT_NE(driver.GetErrorMessage().find("no time point 3"), std::string::npos);
    }
    // m_expected is still as SetUp left it, so one comparison covers all three attempts.
    ExpectProjectHoldsExpected();
}
