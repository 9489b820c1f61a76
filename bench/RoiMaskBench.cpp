// The ROI manager's mesh-to-mask work, which the user waits for: a closed
// mesh of 100,000 triangles rasterised into a 128^3 mask, one ray per mask
// voxel (ROIManager::RasteriseMesh), beside the bare ray casts of
// SB::CollisionModel::RayCastCrossings along the same rays in the same run.
// Goal: at least 0.8 of the bare casts' voxels per second, with memory flat
// during the run (no allocation per voxel, the resident size unchanged).
//
// Usage: roi_mask_bench [edge]
#include "AllocationCounter.h"
#include "BenchSupport.h"

#include "annotations/ROIManager.h"

#include "collision/CollisionModel.h"

#include "foundation/Raster.h"

#include <glm/gtc/matrix_transform.hpp>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kTriangles = 100000;
constexpr double kGoal = 0.8;

// The resident set size in kB (Linux), 0 when unknown.
long ResidentKB()
{
    return static_cast<long>(LumivoxBench::ProcessStatusBytes("VmRSS:") / 1024);
}

// A cube's six faces as n x n grids pushed out onto a bumpy sphere of radius
// about 1: closed, 12 n^2 triangles, at least `triangles`.
void BuildBumpySphere(SB::CollisionModel& model, uint32_t triangles)
{
    const int n = std::max(1, static_cast<int>(std::ceil(std::sqrt(triangles / 12.0))));
    std::vector<float> vertices;
    std::vector<int32_t> indices;
    for (int axis = 0; axis < 3; ++axis)
        for (float side : {-1.0f, 1.0f}) {
            const int32_t base = static_cast<int32_t>(vertices.size() / 3);
            for (int i = 0; i <= n; ++i)
                for (int j = 0; j <= n; ++j) {
                    glm::vec3 p;
                    p[axis] = side;
                    p[(axis + 1) % 3] = -1.0f + 2.0f * static_cast<float>(i) / static_cast<float>(n);
                    p[(axis + 2) % 3] = -1.0f + 2.0f * static_cast<float>(j) / static_cast<float>(n);
                    p = glm::normalize(p);
                    p *= 1.0f + 0.05f * std::sin(7.0f * p.x) * std::sin(5.0f * p.y) * std::sin(6.0f * p.z);
                    vertices.insert(vertices.end(), {p.x, p.y, p.z});
                }
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    const int32_t a = base + i * (n + 1) + j, b = a + (n + 1), c = b + 1, d = a + 1;
                    // Outward-facing for either side; the parity test does not care.
                    indices.insert(indices.end(), {a, b, c, a, c, d});
                }
        }
    std::printf("mesh: %zu triangles\n", indices.size() / 3);
    model.Build(vertices, indices);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace LumivoxBench;
    const int edge = argc > 1 ? std::atoi(argv[1]) : 128;
    if (edge < 4) {
        std::fprintf(stderr, "usage: roi_mask_bench [edge >= 4]\n");
        return 2;
    }
    SB::CollisionModel mesh;
    BuildBumpySphere(mesh, kTriangles);
    // Voxel (0..edge-1)^3 onto [-1.2, 1.2]^3, so the sphere fills most of it.
    const float step = 2.4f / static_cast<float>(edge - 1);
    const glm::mat4 voxelToMesh =
        glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(-1.2f)), glm::vec3(step));
    const double voxels = static_cast<double>(edge) * edge * edge;

    // The bare casts along the same rays, in the same order.
    const glm::vec3 direction(voxelToMesh[0]);
    uint64_t inside = 0;
    Clock::time_point start = Clock::now();
    for (int x = 0; x < edge; ++x)
        for (int y = 0; y < edge; ++y)
            for (int z = 0; z < edge; ++z) {
                const glm::vec3 point(voxelToMesh * glm::vec4(x, y, z, 1.0f));
                float distance = 0.0f;
                uint32_t crossings = 0;
                if (mesh.RayCastCrossings(point, direction, distance, crossings) && crossings % 2 == 1)
                    ++inside;
            }
    const double bare = voxels / Seconds(start);

    Raster mask = Raster::ConstructEmpty(Raster::R16, glm::ivec3(edge));
    const std::atomic<bool> abort{false};
    // Reading the resident size allocates: it stays outside the count.
    const long residentBefore = ResidentKB();
    const long allocationsBefore = g_allocations.load();
    start = Clock::now();
    ROIManager::RasteriseMesh(mask, voxelToMesh, mesh, 1, abort);
    const double work = voxels / Seconds(start);
    const long allocations = g_allocations.load() - allocationsBefore;
    const long residentGrowth = ResidentKB() - residentBefore;

    uint64_t marked = 0;
    for (int z = 0; z < edge; ++z)
        for (int y = 0; y < edge; ++y) {
            const uint8_t* row = mask.GetScanLinePtr(y, z);
            for (int x = 0; x < edge; ++x)
                marked += row[2 * x] != 0;
        }

    const double ratio = work / bare;
    std::printf("mask %d^3 (%.0f voxels), %llu inside (bare casts found %llu)\n", edge, voxels,
                static_cast<unsigned long long>(marked), static_cast<unsigned long long>(inside));
    std::printf("bare RayCastCrossings: %.3g voxels/s\n", bare);
    std::printf("mesh to mask:          %.3g voxels/s  (%.2f of the bare casts, goal >= %.1f: %s)\n", work, ratio,
                kGoal, Verdict(ratio >= kGoal));
    std::printf("memory during the work: %ld allocations, resident size %+ld kB (%s)\n", allocations,
                residentGrowth, Verdict(allocations == 0 && residentGrowth <= 64));
    return marked == inside ? 0 : 1;
}
