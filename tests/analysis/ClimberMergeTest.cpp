// The climbers on the CPU and the merge of their end points: counted equal
// points, overlap links and their bounds, the greedy clusters and their
// count-weighted centres, the progress stages, and the climb's windows, end
// value and step limit on small fields.
#include "analysis/Climber.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// A climber of kernel 4 (r = 4 project units with unit voxels).
Climber MakeClimber(float kernel = 4.0f, const glm::vec3& voxelSize = glm::vec3(1.0f))
{
    return Climber(voxelSize, glm::vec3(kernel));
}

TEST(ClimberMerge, SphereOverlapAtItsBounds)
{
    EXPECT_EQ(Climber::SphereIoU(0.0f, 4.0f), 1.0f);
    EXPECT_EQ(Climber::SphereIoU(8.0f, 4.0f), 0.0f);
    EXPECT_EQ(Climber::SphereIoU(9.0f, 4.0f), 0.0f);
    EXPECT_NEAR(Climber::SphereIoU(0.4f, 4.0f), 0.8606f, 1e-3f);
    EXPECT_GT(Climber::SphereIoU(7.9f, 4.0f), 0.0f);
    EXPECT_LT(Climber::SphereIoU(7.9f, 4.0f), 0.1f);
}

TEST(ClimberMerge, MergesByCountsOverlapAndClusters)
{
    const glm::vec3 a(1.0f, 2.0f, 3.0f);
    struct Case {
        const char* name;
        std::vector<glm::vec3> points;
        std::vector<glm::vec3> centres;
    };
    const Case cases[] = {
        {"eight equal end points give one centre exactly there", std::vector<glm::vec3>(8, a), {a}},
        // The count-1 point scores 1 + 6w against 3 + 2w and seeds the
        // cluster; the centre lies three quarters of the way to the other.
        {"counts 3 and 1 at 0.1 r form one cluster seeded by the single point",
         {a + glm::vec3(0.4f, 0, 0), a, a + glm::vec3(0.4f, 0, 0), a + glm::vec3(0.4f, 0, 0)},
         {a + glm::vec3(0.3f, 0, 0)}},
        {"points exactly D apart are found but not linked", {a, a + glm::vec3(0, 8.0f, 0)},
         {a, a + glm::vec3(0, 8.0f, 0)}},
        {"points farther than D stay apart", {a, a + glm::vec3(0, 0, 20.0f)}, {a, a + glm::vec3(0, 0, 20.0f)}},
        {"no point, no centre", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Climber climber = MakeClimber();
        std::vector<glm::vec3> centres = climber.MergePoints(c.points);
        ASSERT_EQ(centres.size(), c.centres.size());
        for (const glm::vec3& expected : c.centres) {
            bool found = false;
            for (const glm::vec3& centre : centres)
                found = found || glm::distance(centre, expected) < 1e-5f;
            EXPECT_TRUE(found) << expected.x << " " << expected.y << " " << expected.z;
        }
        EXPECT_EQ(climber.GetProgress(), 1.0f);
    }
    // The first case's centre is the point itself, not a sum that rounds.
    Climber climber = MakeClimber();
    EXPECT_EQ(climber.MergePoints(std::vector<glm::vec3>(8, a)), std::vector<glm::vec3>{a});
}

// Which point seeds a cluster decides which points share a centre. Three
// points in a row 3 apart (r 4): neighbours link (w about 0.3), the ends do
// not. A point's score is its own count plus its linked neighbours' counts
// times the overlap, each link counted from both of its ends.
TEST(ClimberMerge, SeedsAreThePointsWithTheBestOwnAndNeighbourCounts)
{
    const glm::vec3 step(0.0f, 3.0f, 0.0f);
    struct Case {
        const char* name;
        int counts[3]; // of the points at 0, 3 and 6 along y
        std::vector<float> centres; // y of the centres
    };
    const Case cases[] = {
        // Middle 1 + 4w + 2w beats the left end's 2 + 2w: one cluster of all
        // three.
        {"the neighbours' counts lift the middle point above a heavier end", {2, 1, 1}, {9.0f / 4.0f}},
        // The left end's 5 + 2w beats the middle's 1 + 10w + 2w: it takes the
        // middle, and the right end, still free, seeds a second cluster.
        {"a point's own count outweighs its neighbours'", {5, 1, 1}, {3.0f / 6.0f, 4.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<glm::vec3> points;
        for (int i = 0; i < 3; ++i)
            points.insert(points.end(), static_cast<size_t>(c.counts[i]), step * static_cast<float>(i));
        Climber climber = MakeClimber();
        std::vector<glm::vec3> centres = climber.MergePoints(points);
        std::sort(centres.begin(), centres.end(),
                  [](const glm::vec3& a, const glm::vec3& b) { return a.y < b.y; });
        ASSERT_EQ(centres.size(), c.centres.size());
        for (size_t i = 0; i < centres.size(); ++i)
            EXPECT_NEAR(glm::distance(centres[i], glm::vec3(0.0f, c.centres[i], 0.0f)), 0.0f, 1e-5f) << i;
    }
}

TEST(ClimberMerge, TakenPointsJoinLaterClustersButSeedNone)
{
    // Three points in a row 3 apart (r 4): the middle one, best supported,
    // takes all three; the outer two are taken and seed nothing.
    Climber climber = MakeClimber();
    const std::vector<glm::vec3> centres =
        climber.MergePoints({glm::vec3(0.0f), glm::vec3(3.0f, 0, 0), glm::vec3(6.0f, 0, 0)});
    ASSERT_EQ(centres.size(), 1u);
    EXPECT_NEAR(centres[0].x, 3.0f, 1e-5f);
}

TEST(ClimberMerge, ProgressStepsThroughTheStagesToExactlyOne)
{
    Climber climber = MakeClimber();
    EXPECT_EQ(climber.GetProgress(), 0.0f) << "stage 0, item 0 of 1";
    // The stage seen by each point of each stage: a merge reads the stages
    // in order while a second thread would watch; here the totals suffice.
    std::vector<glm::vec3> points;
    for (int i = 0; i < 50; ++i)
        points.emplace_back(static_cast<float>(i * 20), 0.0f, 0.0f);
    climber.MergePoints(points);
    EXPECT_EQ(climber.GetProgress(), 1.0f);
    Climber empty = MakeClimber();
    EXPECT_TRUE(empty.MergePoints({}).empty());
    EXPECT_EQ(empty.GetProgress(), 1.0f);
}

// An R8 field of `size` with a single cone peaking (value `peak`) at `top`.
Raster Cone(const glm::ivec3& size, const glm::ivec3& top, int peak)
{
    Raster raster = Raster::ConstructEmpty(Raster::R8, size);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x) {
                const float d = glm::distance(glm::vec3(x, y, z), glm::vec3(top));
                raster.GetScanLinePtr(y, z)[x] = static_cast<uint8_t>(std::max(0.0f, peak - 4.0f * d));
            }
    return raster;
}

TEST(ClimberCPU, ClimbersEndOnThePeakWhenItIsHighEnough)
{
    struct Case {
        const char* name;
        glm::ivec3 size;
        glm::ivec3 top;
        int peak;
        float kernel;
        glm::vec3 scale;
        size_t ends; // every seed's climber reaches the peak, or none counts
    };
    const Case cases[] = {
        {"odd-sized tile, kernel 3", {13, 10, 7}, {6, 4, 3}, 200, 3.0f, glm::vec3(1.0f), 5 * 4 * 3},
        {"peak of 127 does not count", {12, 12, 12}, {5, 6, 7}, 127, 4.0f, glm::vec3(1.0f), 0},
        {"peak of exactly 128 counts", {12, 12, 12}, {5, 6, 7}, 128, 4.0f, glm::vec3(1.0f), 27},
        // A scale of 2 halves the spacing of kernel 4: seeds every 2 voxels.
        {"coarser tile", {8, 8, 8}, {3, 3, 3}, 255, 4.0f, glm::vec3(2.0f), 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const glm::vec3 voxelSize(0.5f, 1.0f, 2.0f);
        const glm::vec3 centre(10.0f, -3.0f, 1.0f);
        const Climber climber(voxelSize, glm::vec3(c.kernel));
        const std::vector<glm::vec3> ends = climber.ClimbCPU(Cone(c.size, c.top, c.peak), centre, c.scale);
        ASSERT_EQ(ends.size(), c.ends);
        const glm::vec3 expected =
            (glm::vec3(c.top) + 0.5f - glm::vec3(c.size) * 0.5f) * voxelSize * c.scale + centre;
        for (const glm::vec3& end : ends)
            EXPECT_LT(glm::distance(end, expected), 1e-4f);
    }
}

TEST(ClimberCPU, AClimberStopsAfterItsLastWindow)
{
    // A ramp rising by one per voxel: with spacing 1 each window moves the
    // climber one voxel up, so from voxel k it would climb to the top (255);
    // it stops after 201 windows, at k + 201, and counts there.
    Raster ramp = Raster::ConstructEmpty(Raster::R8, glm::ivec3(256, 1, 1));
    for (int x = 0; x < 256; ++x)
        ramp.GetScanLinePtr(0, 0)[x] = static_cast<uint8_t>(x);
    const Climber climber(glm::vec3(1.0f), glm::vec3(1.0f));
    const std::vector<glm::vec3> ends = climber.ClimbCPU(ramp, glm::vec3(0.0f), glm::vec3(1.0f));
    ASSERT_EQ(ends.size(), 256u);
    for (const int seed : {0, 1, 20, 54, 55, 200, 255}) {
        const int end = std::min(seed + Climber::kMaxWindows, 255);
        EXPECT_EQ(ends[static_cast<size_t>(seed)].x, end + 0.5f - 128.0f) << "seed " << seed;
    }
}

} // namespace
