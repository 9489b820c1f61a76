/*
 * Builds surface meshes from small, known inputs and checks the weld that joins fragments into one
 * mesh, along with the steps after it. Fragments, listed by hand or extracted from label rasters,
 * go into a store, AssembleLabelMesh merges them by edge key, and the result is split into
 * components, transformed or simplified. The exact indices and roots expected below rest on one
 * rule: welded vertices are numbered by ascending key. A store starts with one slot, for label 1,
 * so tests using other labels call Reset(true) before filing anything. Each test fills its own
 * stores; the thread's CPU mask is the one outside state changed, and it is put back.
 */
#include "meshes/MarchingCubes.h"

#include "MarchingCubesTestSupport.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

using LumivoxTest::PositionOf;


// Asking for a label that has nothing filed is valid: the assembly returns a mesh with zero
// counts, not a null pointer, with or without components, and the split and the simplification
// accept it too.
TEST(MarchingCubesAssemblyTest, ALabelWithoutFragmentsGivesAnEmptyMesh)
{
    MeshFragmentStore store;
    // By label the store has a slot for label 12; in its starting mode it would hold label 1
    // alone.
    store.Reset(true);
    for (bool components : {false, true}) {
        const std::shared_ptr<MCMesh> mesh = MarchingCubes::AssembleLabelMesh(store, components, 12);
        EXPECT_EQ(mesh->vertexCount, 0u);
        EXPECT_EQ(mesh->triangleCount, 0u);
        EXPECT_EQ(mesh->componentCount, 0u);
        EXPECT_TRUE(MarchingCubes::SplitComponents(*mesh).empty());
        EXPECT_EQ(MarchingCubes::AssembleLabelMeshSimplified(store, components, 12)->triangleCount, 0u);
    }
    // A new mesh has its bounds inside out, the minimum far above the maximum, so the first vertex
    // that grows them sets both.
    const std::shared_ptr<MCMesh> fresh = MakeMCMesh();
    EXPECT_EQ(fresh->boundsMin, glm::vec3(1.0e12f));
    EXPECT_EQ(fresh->boundsMax, glm::vec3(-1.0e24f));
}

// Fragments share keys on their common faces: one vertex per key, numbered
// by ascending key, each at the place its key names in the run's grid,
// triangles in filing order.
TEST(MarchingCubesAssemblyTest, FragmentsWeldByKeyInKeyOrder)
{
    const glm::ivec3 grid(7, 5, 9);
    struct Edge {
        glm::ivec3 corner;
        int axis;
    };
    // By ascending key: the first and last corners of the grid among them.
    const Edge edges[5] = {{{0, 0, 0}, 1}, {{3, 1, 0}, 0}, {{6, 4, 2}, 2}, {{2, 0, 3}, 1}, {{6, 4, 8}, 2}};
    // A key is ((grid.y * z + y) * grid.x + x) * 3 + axis. Here that gives 1, 30, 314, 322 and
    // 944, the last being the highest key of the grid, 7 * 5 * 9 * 3 - 1. The array index of an
    // edge is therefore also its number in the welded mesh.
    uint64_t keys[5];
    for (int i = 0; i < 5; ++i)
        keys[i] = MarchingCubes::EdgeKey(edges[i].corner, edges[i].axis, grid);
    MeshFragmentStore store;
    // Triangles name vertices by their place in their own fragment, so the same number means
    // different keys in the two calls. Both fragments hold keys[2], which must become a single
    // vertex.
    store.Add({keys[1], keys[2], keys[3]}, {1, 0, 2}, 1, grid);
    store.Add({keys[0], keys[2], keys[4]}, {0, 2, 1, 2, 1, 0}, 1, grid);
    const std::shared_ptr<MCMesh> mesh = MarchingCubes::AssembleLabelMesh(store, false, 1);
    ASSERT_EQ(mesh->vertexCount, 5u);
    ASSERT_EQ(mesh->vertices.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(PositionOf(mesh->vertices[i]), MarchingCubes::EdgeVertexPosition(edges[i].corner, edges[i].axis))
            << i;
        // The weld sets no normals; they stay zero.
        EXPECT_EQ(mesh->vertices[i].normal, 0u);
    }
    EXPECT_EQ(mesh->triangleCount, 3u);
    // The first fragment's places 0, 1, 2 become 1, 2, 3, so its triangle 1 0 2 turns into 2 1 3.
    // The second's become 0, 2, 4, so 0 2 1 turns into 0 4 2, and 2 1 0 into 4 2 0. Corner order
    // is kept, as it carries the winding.
    EXPECT_EQ(mesh->indices, (MCIndices{2, 1, 3, 0, 4, 2, 4, 2, 0}));
    // Components were not asked for, so neither their count nor the root of each triangle is
    // filled in.
    EXPECT_EQ(mesh->componentCount, 0u);
    EXPECT_TRUE(mesh->triangleRoots.empty());
}

// The weld reads each vertex's position from its key: exactly the edge's
// vertex, in grids of every shape, from one voxel wide to keys beyond 2^52.
TEST(MarchingCubesAssemblyTest, PositionsAreReadFromTheKeysInGridsOfAnyShape)
{
    // The last grid has 2^52 voxels and three keys to each, so its highest keys pass 2^53 and
    // could not all be held exactly in a double. The positions are multiples of a half up to about
    // 2^20, which a float holds exactly, so they can be compared for equality.
    const glm::ivec3 grids[] = {{1, 1, 1}, {7, 5, 9}, {3, 4096, 2}, {4096, 4096, 4096}, {1 << 20, 1 << 20, 1 << 12}};
    for (const glm::ivec3& grid : grids) {
        std::vector<std::pair<uint64_t, glm::vec3>> vertices;
        const glm::ivec3 last = grid - 1;
        // The first and last corners, then mixed ones. 1 % grid.z is layer 1, or layer 0 where the
        // grid has a single layer, so the corner stays inside the grid.
        for (const glm::ivec3& corner : {glm::ivec3(0), last, glm::ivec3(last.x, 0, last.z), glm::ivec3(0, last.y, 0),
                                         last / 2, glm::ivec3(last.x, last.y / 3, 1 % grid.z)})
            for (int axis = 0; axis < 3; ++axis)
                vertices.push_back({MarchingCubes::EdgeKey(corner, axis, grid),
                                    MarchingCubes::EdgeVertexPosition(corner, axis)});
        // The store refuses a fragment whose keys are out of order or repeated, so both have to be
        // put right before Add.
        std::sort(vertices.begin(), vertices.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        // In narrow grids several of the corners coincide. In the 1 x 1 x 1 grid all six are the
        // origin, which leaves three keys, just enough for the triangle 0 1 2 below. Vertices that
        // no triangle uses are still expected in the mesh.
        vertices.erase(std::unique(vertices.begin(), vertices.end(),
                                   [](const auto& a, const auto& b) { return a.first == b.first; }),
                       vertices.end());
        FragmentVertices keys;
        for (const auto& vertex : vertices)
            keys.push_back(vertex.first);
        MeshFragmentStore store;
        store.Add(keys, {0, 1, 2}, 1, grid);
        const std::shared_ptr<MCMesh> mesh = MarchingCubes::AssembleLabelMesh(store, false, 1);
        ASSERT_EQ(mesh->vertexCount, vertices.size()) << grid.x << " " << grid.y << " " << grid.z;
        for (size_t v = 0; v < vertices.size(); ++v)
            EXPECT_EQ(PositionOf(mesh->vertices[v]), vertices[v].second)
                << grid.x << " " << grid.y << " " << grid.z << ", key " << vertices[v].first;
    }
}

// A mesh large enough to be welded on several threads: its key space is cut
// into parts merged side by side, with the faces the blocks share (the same
// keys in several fragments) falling anywhere among them. The result is the
// weld on one CPU, entry for entry.
TEST(MarchingCubesAssemblyTest, AWeldOnEveryCpuEqualsTheWeldOnOne)
{
    const glm::ivec3 grid(64);
    const int side = 16;
    // A fixed hash of the position marks about 45 in 100 voxels as inside, giving a ragged surface
    // throughout the volume. It depends on volume coordinates alone, so neighbouring blocks agree
    // on the voxels they share.
    auto noise = [](int x, int y, int z) -> uint16_t {
        uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
                     static_cast<uint32_t>(z) * 83492791u;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        return h % 100 < 45 ? 1 : 0;
    };
    MeshFragmentStore store;
    for (int bz = 0; bz < grid.z; bz += side)
        for (int by = 0; by < grid.y; by += side)
            for (int bx = 0; bx < grid.x; bx += side) {
                const glm::ivec3 origin(bx, by, bz);
                // Each block carries one more voxel layer at its high sides, since a cell needs
                // the voxels at both of its ends. That layer is the first one of the next block.
                const Raster block = LumivoxTest::MakeLabelRaster(
                    glm::ivec3(side + 1),
                    [&](int x, int y, int z) -> uint16_t {
                        const glm::ivec3 g = origin + glm::ivec3(x, y, z);
                        return glm::all(glm::lessThan(g, grid)) ? noise(g.x, g.y, g.z) : 0;
                    },
                    false);
                // The range stops at the volume's last voxels: a block starting at 48 ends at cell
                // 15 instead of 16, because 64 - 1 - 48 = 15. The zeros filled in past the volume
                // thus form no wall there.
                MarchingCubes::ExtractRasterSurface(
                    block, MarchingCubes::RangeWithinVolume({0, 0, 0, side, side, side}, origin, grid), origin, grid,
                    store, 0);
            }
    ASSERT_EQ(store.GetFragmentCount(1), 64);

    // The weld sizes its threads by the CPUs the calling thread may use.
    cpu_set_t all;
    // The mask is saved first, as it is needed both to pick a CPU this thread is allowed to use
    // and to restore the thread afterwards.
    ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
    int first = 0;
    while (!CPU_ISSET(first, &all))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    const std::shared_ptr<MCMesh> alone = MarchingCubes::AssembleLabelMesh(store, false, 1);
    // The mask must be restored before the second weld, or that one would run on a single CPU as
    // well and the comparison would show nothing. Later tests in this process depend on it too.
    ASSERT_EQ(sched_setaffinity(0, sizeof(all), &all), 0);
    const std::shared_ptr<MCMesh> shared = MarchingCubes::AssembleLabelMesh(store, false, 1);

    // Guards the test itself: a small mesh might not be shared out among threads at all.
    ASSERT_GT(alone->triangleCount, 200000u);
    ASSERT_EQ(shared->vertexCount, alone->vertexCount);
    ASSERT_EQ(shared->vertices.size(), alone->vertices.size());
    for (uint64_t v = 0; v < alone->vertexCount; ++v)
        ASSERT_EQ(PositionOf(shared->vertices[v]), PositionOf(alone->vertices[v])) << v;
    ASSERT_EQ(shared->triangleCount, alone->triangleCount);
    EXPECT_TRUE(shared->indices == alone->indices);
}

// Components of exactly 100 vertices and 100 triangles are kept, one less
// of either drops them.
TEST(MarchingCubesAssemblyTest, ComponentsAboveTheMinimumSizeAreKeptByAscendingRoot)
{
    struct Component {
        uint64_t vertices, triangles;
        bool kept;
    };
    // Filed so that the component of the largest keys comes first. Vertex v
    // of component c is the x edge of corner (0, v, c), at (1, v + 0.5,
    // c + 0.5).
    const Component components[] = {{100, 100, true}, {99, 100, false}, {100, 99, false}, {130, 150, true}};
    const glm::ivec3 grid(1, 1000, 4);
    MeshFragmentStore store;
    for (int c = 3; c >= 0; --c) {
        const Component& component = components[c];
        FragmentVertices vertices;
        FragmentTriangles triangles;
        for (int v = 0; v < static_cast<int>(component.vertices); ++v)
            vertices.push_back(MarchingCubes::EdgeKey(glm::ivec3(0, v, c), 0, grid));
        for (uint64_t t = 0; t < component.triangles; ++t) {
            // A strip over neighbouring vertices joins the component into one piece. It wraps
            // round once its places are used up: 100 vertices give 98 different triangles, so
            // triangles 98 and 99 repeat the first two. Repeats count towards the triangle total.
            const uint64_t first = t % (component.vertices - 2);
            for (uint64_t k : {first, first + 1, first + 2})
                triangles.push_back(static_cast<uint32_t>(k));
        }
        store.Add(vertices, triangles, 1, grid);
    }
    // By ascending key the components start at vertices 0, 100, 199 and 299, whatever order they
    // were filed in. The second kept root is 299 = 100 + 99 + 100, so dropped components still
    // take up vertex numbers.
    const std::shared_ptr<MCMesh> mesh = MarchingCubes::AssembleLabelMesh(store, true, 1);
    ASSERT_EQ(mesh->componentCount, 2u);
    ASSERT_EQ(mesh->triangleRoots.size(), mesh->triangleCount);
    // Roots are the first vertex of each component (unions link the second
    // root under the first); the kept ones come by ascending root.
    EXPECT_EQ(mesh->componentRoots, (std::vector<uint64_t>{0, 299}));
    EXPECT_EQ(mesh->componentVertexCounts, (std::vector<uint64_t>{100, 130}));
    EXPECT_EQ(mesh->componentTriangleCounts, (std::vector<uint64_t>{100, 150}));

    const std::vector<std::shared_ptr<MCMesh>> parts = MarchingCubes::SplitComponents(*mesh);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0]->vertexCount, 100u);
    EXPECT_EQ(parts[0]->triangleCount, 100u);
    EXPECT_EQ(parts[1]->vertexCount, 130u);
    EXPECT_EQ(parts[1]->triangleCount, 150u);
    EXPECT_EQ(parts[1]->boundsMin, glm::vec3(1.0f, 0.5f, 3.5f)) << "bounds of its own vertices only";
    EXPECT_EQ(parts[1]->boundsMax, glm::vec3(1.0f, 129.5f, 3.5f));
    // Split vertices are numbered by their first use in the source's
    // triangle order.
    EXPECT_EQ(parts[0]->vertices[0].y, 0.5f);
    // The first two triangles of the strip, 0 1 2 and 1 2 3, meet their vertices in ascending
    // order, so here the new numbers equal the old.
    EXPECT_EQ((std::vector<uint64_t>(parts[0]->indices.begin(), parts[0]->indices.begin() + 6)),
              (std::vector<uint64_t>{0, 1, 2, 1, 2, 3}));
}

// The mesh is filled in by hand, so the split is tested on its own, with an order of use that
// differs from the vertex order.
TEST(MarchingCubesAssemblyTest, SplitNumbersVerticesByFirstUseAndKeepsTheirNormals)
{
    const std::shared_ptr<MCMesh> mesh = MakeMCMesh();
    mesh->vertexCount = 4;
    mesh->vertices = {{0, 0, 0, 11}, {1, 0, 0, 12}, {0, 1, 0, 13}, {5, 5, 5, 14}};
    mesh->triangleCount = 2;
    // The first triangle uses vertices 2, 0, 1 in that order, so they become 0, 1, 2 of the part.
    mesh->indices = {2, 0, 1, 3, 3, 3};
    mesh->componentCount = 1;
    mesh->componentRoots = {0};
    mesh->componentVertexCounts = {3};
    mesh->componentTriangleCounts = {1};
    // The second triangle has root 3, which is not among the component roots, as for a component
    // dropped for its size. It must give no part, and its vertex at (5, 5, 5) must not widen the
    // bounds.
    mesh->triangleRoots = {0, 3};
    const std::vector<std::shared_ptr<MCMesh>> parts = MarchingCubes::SplitComponents(*mesh);
    ASSERT_EQ(parts.size(), 1u);
    const MCMesh& part = *parts[0];
    EXPECT_EQ(part.vertexCount, 3u);
    EXPECT_EQ(part.indices, (MCIndices{0, 1, 2}));
    EXPECT_EQ(part.vertices[0].normal, 13u);
    EXPECT_EQ(part.vertices[2].normal, 12u);
    EXPECT_EQ(part.boundsMin, glm::vec3(0.0f));
    EXPECT_EQ(part.boundsMax, glm::vec3(1.0f, 1.0f, 0.0f));
}

// Transform changes the vertices in place. The packed normal is expected back unchanged, even
// under uneven scaling.
TEST(MarchingCubesAssemblyTest, TransformMovesPositionsAndGrowsBoundsOnlyWhenAsked)
{
    // The scale applies first, then the shift: (1, 1, 1) becomes (2, 3, 4) and then (12, 23, 34).
    const glm::mat4 matrix = glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(10.0f, 20.0f, 30.0f)),
                                        glm::vec3(2.0f, 3.0f, 4.0f));
    for (bool grow : {false, true}) {
        const std::shared_ptr<MCMesh> mesh = MakeMCMesh();
        mesh->vertexCount = 2;
        mesh->vertices = {{1, 1, 1, 0x7F}, {-1, 0, 2, 0}};
        mesh->Transform(matrix, grow);
        EXPECT_EQ(PositionOf(mesh->vertices[0]), glm::vec3(12.0f, 23.0f, 34.0f));
        EXPECT_EQ(PositionOf(mesh->vertices[1]), glm::vec3(8.0f, 20.0f, 38.0f));
        EXPECT_EQ(mesh->vertices[0].normal, 0x7Fu);
        EXPECT_EQ(mesh->boundsMin, grow ? glm::vec3(8.0f, 20.0f, 34.0f) : glm::vec3(1.0e12f));
        EXPECT_EQ(mesh->boundsMax, grow ? glm::vec3(12.0f, 23.0f, 38.0f) : glm::vec3(-1.0e24f));
    }
    // Without vertices there is nothing to grow the bounds by, so they keep their starting values
    // even when growth is asked for.
    const std::shared_ptr<MCMesh> empty = MakeMCMesh();
    empty->Transform(matrix, true);
    EXPECT_EQ(empty->boundsMin, glm::vec3(1.0e12f));
}

// Closed objects give closed, outward-wound surfaces; two cubes that touch
// by a face are one component in byte mode and two surfaces by label.
TEST(MarchingCubesAssemblyTest, ClosedObjectsGiveWatertightOutwardSurfaces)
{
    struct Case {
        const char* name;
        glm::ivec3 size;
        LumivoxTest::VoxelLabel label;
        uint64_t components;
    };
    // Every object leaves outside voxels between itself and the raster's faces; a surface reaching
    // those faces would be left open and fail the closed check.
    const Case cases[] = {
        {"sphere", glm::ivec3(20), [](int x, int y, int z) -> uint16_t {
             return glm::distance(glm::vec3(x, y, z), glm::vec3(9.5f, 10.0f, 9.0f)) < 7.0f;
         }, 1},
        {"torus", glm::ivec3(24, 24, 12), [](int x, int y, int z) -> uint16_t {
             const glm::vec2 ring(glm::length(glm::vec2(x - 11.5f, y - 11.5f)) - 7.0f, z - 5.5f);
             return glm::length(ring) < 3.0f;
         }, 1},
        {"hollow ball", glm::ivec3(16), [](int x, int y, int z) -> uint16_t {
             // A shell has an outer and an inner surface with no vertex in common, hence two
             // components from one solid.
             const float d = glm::distance(glm::vec3(x, y, z), glm::vec3(7.5f));
             return d > 4.6f && d < 6.4f;
         }, 2},
        {"two touching cubes", glm::ivec3(16), [](int x, int y, int z) -> uint16_t {
             return x >= 2 && x < 14 && y >= 2 && y < 8 && z >= 2 && z < 8;
         }, 1},
    };
    for (const Case& c : cases) {
        const std::shared_ptr<MCMesh> mesh = LumivoxTest::MeshWhole(c.size, c.label, true);
        EXPECT_GT(mesh->triangleCount, 100u) << c.name;
        EXPECT_TRUE(LumivoxTest::IsClosedAndConsistent(*mesh)) << c.name;
        EXPECT_EQ(mesh->componentCount, c.components) << c.name;
        uint64_t vertices = 0, triangles = 0;
        // The sums match the whole mesh only if no component was dropped for its size, so each
        // piece must reach 100 vertices and 100 triangles.
        for (uint64_t k = 0; k < mesh->componentCount; ++k) {
            vertices += mesh->componentVertexCounts[k];
            triangles += mesh->componentTriangleCounts[k];
        }
        EXPECT_EQ(vertices, mesh->vertexCount) << c.name;
        EXPECT_EQ(triangles, mesh->triangleCount) << c.name;
        // Each component on its own encloses a volume, the shell's inner
        // one wound inwards, so that the volumes sum to the solid's.
        const std::vector<std::shared_ptr<MCMesh>> parts = MarchingCubes::SplitComponents(*mesh);
        double volume = 0.0;
        for (const std::shared_ptr<MCMesh>& part : parts) {
            EXPECT_TRUE(LumivoxTest::IsClosedAndConsistent(*part)) << c.name;
            volume += LumivoxTest::SignedVolume(*part);
        }
        // The inner surface of the shell counts as negative volume, so the sum is the material
        // alone. The small tolerance is for rounding, as the parts add up their triangles
        // separately.
        EXPECT_NEAR(volume, LumivoxTest::SignedVolume(*mesh), 1e-3) << c.name;
        EXPECT_GT(volume, 0.0) << c.name;
    }

    // The two cubes as two labels side by side: each is closed on its own.
    const glm::ivec3 size(16);
    const Raster labels = LumivoxTest::MakeLabelRaster(
        size,
        [](int x, int y, int z) -> uint16_t {
            if (y < 2 || y >= 8 || z < 2 || z >= 8 || x < 2 || x >= 14)
                return 0;
            return x < 8 ? 1 : 2;
        },
        true);
    MeshFragmentStore store;
    // Label 2 has no slot until the store is switched to one slot per label.
    store.Reset(true);
    MarchingCubes::ExtractRasterSurfacesByID(labels, LumivoxTest::WholeRange(size), {1, 2}, glm::ivec3(0), size,
                                             store);
    for (uint32_t id : {1u, 2u}) {
        const std::shared_ptr<MCMesh> cube = MarchingCubes::AssembleLabelMesh(store, true, id);
        EXPECT_TRUE(LumivoxTest::IsClosedAndConsistent(*cube)) << id;
        // Vertices sit at the centres of voxel faces, so the surface cuts off the cube's edges and
        // corners. That takes about 8 from the 216, well within the tolerance.
        EXPECT_NEAR(LumivoxTest::SignedVolume(*cube), 6.0 * 6.0 * 6.0, 20.0) << id;
        EXPECT_EQ(cube->componentCount, 1u) << id;
    }
}

// The simplified mesh has other vertices and triangles than the full one, so it is judged by its
// count, closedness, volume and distance from the sphere.
TEST(MarchingCubesAssemblyTest, SimplifiedAssemblyKeepsAClosedSurfaceWithAThirdOfTheTriangles)
{
    // The target is a third of the triangles, rounded down, so two triangles give a target of
    // zero.
    EXPECT_EQ(MarchingCubes::SimplificationTarget(100), 33);
    EXPECT_EQ(MarchingCubes::SimplificationTarget(2), 0);
    EXPECT_EQ(MarchingCubes::SimplificationTarget(3), 1);

    const glm::ivec3 size(32);
    auto sphere = [](int x, int y, int z) -> uint16_t {
        return glm::distance(glm::vec3(x, y, z), glm::vec3(15.5f, 15.0f, 16.0f)) < 12.0f;
    };
    const Raster raster = LumivoxTest::MakeLabelRaster(size, sphere, false);
    MeshFragmentStore store;
    MarchingCubes::ExtractRasterSurface(raster, LumivoxTest::WholeRange(size), glm::ivec3(0), size, store, 0);
    const std::shared_ptr<MCMesh> full = MarchingCubes::AssembleLabelMesh(store, false, 1);
    const std::shared_ptr<MCMesh> reduced = MarchingCubes::AssembleLabelMeshSimplified(store, true, 1);
    EXPECT_LE(reduced->triangleCount, static_cast<uint64_t>(MarchingCubes::SimplificationTarget(full->triangleCount)));
    // The lower bound catches a simplification that goes far beyond its target.
    EXPECT_GT(reduced->triangleCount, full->triangleCount / 5);
    EXPECT_EQ(reduced->vertices.size(), reduced->vertexCount);
    EXPECT_EQ(reduced->indices.size(), 3 * reduced->triangleCount);
    EXPECT_TRUE(LumivoxTest::IsClosedAndConsistent(*reduced));
    EXPECT_NEAR(LumivoxTest::SignedVolume(*reduced), LumivoxTest::SignedVolume(*full),
                0.03 * LumivoxTest::SignedVolume(*full));
    EXPECT_EQ(reduced->componentCount, 1u);
    // Voxel centres lie half a unit above their indices, so the sphere round voxel position (15.5,
    // 15, 16) is centred at (16, 15.5, 16.5) in the mesh.
    for (const MCVertex& v : reduced->vertices)
        EXPECT_NEAR(glm::distance(PositionOf(v), glm::vec3(16.0f, 15.5f, 16.5f)), 12.0f, 1.0f);
}

} // namespace
