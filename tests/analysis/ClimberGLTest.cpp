// The GPU climb ("Climber.cs") against the CPU climb on the same tiles, and
// the three stages of a tile together: after the convolution and the
// distance field each ball of about the kernel's size peaks in its middle
// at 128 or more, and the climbers find it.
#include "CountingGLTestSupport.h"

#include "analysis/Climber.h"
#include "analysis/ConvolutionFilter.h"
#include "analysis/DistanceFieldFilter.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <algorithm>
#include <tuple>
#include <vector>

using namespace LumivoxTest;

namespace {

class ClimberGLTest : public CountingGLTest {};

std::vector<std::tuple<float, float, float>> Sorted(const std::vector<glm::vec3>& points, const glm::vec3& shift)
{
    std::vector<std::tuple<float, float, float>> sorted;
    for (const glm::vec3& p : points)
        sorted.emplace_back(p.x + shift.x, p.y + shift.y, p.z + shift.z);
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

TEST_F(ClimberGLTest, TheGpuClimbEndsWhereTheCpuClimbEnds)
{
    struct Case {
        const char* name;
        glm::ivec3 size;
        float kernel;
        glm::vec3 scale;
    };
    const Case cases[] = {
        {"cubic tile, kernel 4", {16, 16, 16}, 4.0f, glm::vec3(1.0f)},
        {"flat tile, kernel 3", {24, 12, 9}, 3.0f, glm::vec3(1.0f)},
        {"coarser tile", {16, 16, 8}, 4.0f, glm::vec3(2.0f, 2.0f, 1.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two cones of different heights, one too low to count, and a
        // plateau whose climbers meet half-way values.
        const Raster field = MakeField(Raster::R8, c.size, [](int x, int y, int z, int) -> uint8_t {
            const float a = 220.0f - 12.0f * glm::distance(glm::vec3(x, y, z), glm::vec3(4, 5, 3));
            const float b = 120.0f - 10.0f * glm::distance(glm::vec3(x, y, z), glm::vec3(12, 9, 6));
            const float plateau = (x >= 18 && y < 4) ? 150.0f : 0.0f;
            return static_cast<uint8_t>(std::max({a, b, plateau, 0.0f}));
        });
        const glm::vec3 voxelSize(0.5f, 1.0f, 2.0f);
        const glm::vec3 centre(3.0f, -2.0f, 7.0f);
        Climber climber(voxelSize, glm::vec3(c.kernel));
        climber.SetInputs(Upload(field), std::make_shared<Raster>(field), centre, c.scale);
        const std::vector<glm::vec3> gpu = climber.ClimbGPU();
        const std::vector<glm::vec3> cpu = climber.ClimbCPU(field, centre, c.scale);
        ASSERT_FALSE(cpu.empty());
        // The GPU counts from the integer half of the tile, the CPU from the
        // exact half to the voxel's middle: half a voxel apart on even axes.
        const glm::vec3 shift = 0.5f + glm::vec3(c.size / 2) - glm::vec3(c.size) * 0.5f;
        EXPECT_EQ(Sorted(gpu, shift * voxelSize * c.scale), Sorted(cpu, glm::vec3(0.0f)));
    }
}

TEST_F(ClimberGLTest, FilteredBallsPeakInTheirMiddleAndAreClimbedTo)
{
    // Three balls of radius 5 in a 32 x 32 x 24 tile, faint noise around.
    const glm::ivec3 size(32, 32, 24);
    const std::vector<glm::vec3> balls = {{8.5f, 9.5f, 7.5f}, {22.5f, 10.5f, 12.5f}, {14.5f, 23.5f, 15.5f}};
    const Raster data = MakeField(Raster::R8, size, [&](int x, int y, int z, int) -> uint8_t {
        for (const glm::vec3& b : balls)
            if (glm::distance(glm::vec3(x, y, z) + 0.5f, b) < 5.0f)
                return 230;
        return (x * 7 + y * 3 + z) % 5 == 0 ? 30 : 0;
    });
    const std::shared_ptr<VolumeTexture> block = Upload(data);
    const float kernel = 5.0f;
    ConvolutionFilter convolution(glm::vec3(1.0f), 0.35f);
    DistanceFieldFilter distanceField(glm::vec3(1.0f), 0.35f);
    convolution.SetKernelSize(glm::vec3(kernel));
    convolution.SetRegion(glm::ivec3(0), size, glm::vec3(1.0f));
    convolution.SetInput(*block);
    auto output = std::make_shared<VolumeTexture>();
    output->Reset();
    convolution.SetOutput(output);
    const std::shared_ptr<Raster> tile = convolution.Run();
    distanceField.SetInput(output);
    distanceField.SetInputRaster(tile);
    distanceField.Run();

    for (const glm::vec3& b : balls) {
        const glm::ivec3 middle(b);
        const int top = At(*tile, middle.x, middle.y, middle.z);
        EXPECT_GE(top, 128) << b.x;
        // Rising towards the middle along each axis.
        for (int axis = 0; axis < 3; ++axis)
            for (int step = 1; step <= 4; ++step)
                for (const int sign : {-1, 1}) {
                    glm::ivec3 p = middle;
                    p[axis] += sign * step;
                    glm::ivec3 q = middle;
                    q[axis] += sign * (step - 1);
                    EXPECT_LE(At(*tile, p.x, p.y, p.z), At(*tile, q.x, q.y, q.z)) << b.x << " axis " << axis;
                }
    }

    // Tile centre at the origin, unit voxels: voxel v lies at v + 0.5 - size / 2.
    Climber climber(glm::vec3(1.0f), glm::vec3(kernel));
    climber.SetInputs(output, tile, glm::vec3(0.0f), glm::vec3(1.0f));
    for (const bool gpu : {true, false}) {
        SCOPED_TRACE(gpu ? "GPU" : "CPU");
        Climber merger(glm::vec3(1.0f), glm::vec3(kernel));
        const std::vector<glm::vec3> centres =
            gpu ? climber.RunGPU() : merger.MergePoints(climber.ClimbCPU(*tile, glm::vec3(0.0f), glm::vec3(1.0f)));
        ASSERT_EQ(centres.size(), balls.size());
        for (const glm::vec3& b : balls) {
            float nearest = 1e9f;
            for (const glm::vec3& centre : centres)
                nearest = std::min(nearest, glm::distance(centre + glm::vec3(size) * 0.5f, b));
            EXPECT_LT(nearest, 1.5f) << b.x << " " << b.y << " " << b.z;
        }
    }
}

} // namespace
