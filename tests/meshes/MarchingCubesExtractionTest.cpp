#include "meshes/MarchingCubes.h"
#include "meshes/MeshFragmentStore.h"

#include "MarchingCubesTestSupport.h"
#include "support/AssertCapture.h"

#include <glm/geometric.hpp>
#include <glm/vector_relational.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <tuple>

namespace {

using LumivoxTest::MakeLabelRaster;
using LumivoxTest::WholeRange;

TEST(MarchingCubesExtractionTest, EdgeKeysAndVertexPositions)
{
    const glm::ivec3 grid(10, 20, 30);
    EXPECT_EQ(MarchingCubes::EdgeKey(glm::ivec3(3, 4, 5), 2, grid), ((20u * 5u + 4u) * 10u + 3u) * 3u + 2u);
    EXPECT_EQ(MarchingCubes::EdgeKey(glm::ivec3(0, 0, 0), 0, grid), 0u);
    // 64-bit keys: a grid of 4096^3 voxels needs more than 32 bits.
    const glm::ivec3 big(4096, 4096, 4096);
    EXPECT_EQ(MarchingCubes::EdgeKey(glm::ivec3(4095, 4095, 4095), 2, big), 4096ull * 4096ull * 4096ull * 3ull - 1ull);

    // Edge 3 of cell (7, 8, 9) runs along x from its lowest corner, edge 0
    // along y.
    EXPECT_EQ(MarchingCubes::EdgeVertexPosition(glm::ivec3(7, 8, 9), 0), glm::vec3(8.0f, 8.5f, 9.5f));
    EXPECT_EQ(MarchingCubes::EdgeVertexPosition(glm::ivec3(7, 8, 9), 1), glm::vec3(7.5f, 9.0f, 9.5f));
    EXPECT_EQ(MarchingCubes::EdgeVertexPosition(glm::ivec3(7, 8, 9), 2), glm::vec3(7.5f, 8.5f, 10.0f));
}

// Which edges a raster's fragment holds: every edge of its closed corner box
// whose ends differ, by ascending key, each once, with triangles naming
// them by number; the last corners' faces too, which the neighbouring
// block's fragment holds again.
TEST(MarchingCubesExtractionTest, FragmentsHoldTheEdgesOfTheirCornerBox)
{
    const glm::ivec3 grid(16, 16, 16);
    const glm::ivec3 offset(5, 6, 7);
    struct Case {
        const char* name;
        std::vector<glm::ivec3> inside; // raster voxels of label 1
        std::vector<std::pair<glm::ivec3, int>> edges; // raster corner and axis, by ascending key
        size_t triangles;
    };
    const Case cases[] = {
        {"corner 0 inside", {{0, 0, 0}}, {{{0, 0, 0}, 0}, {{0, 0, 0}, 1}, {{0, 0, 0}, 2}}, 1},
        {"the far corner inside", {{1, 1, 1}}, {{{1, 1, 0}, 2}, {{1, 0, 1}, 1}, {{0, 1, 1}, 0}}, 1},
        {"the near face inside",
         {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1}},
         {{{0, 0, 0}, 0}, {{0, 1, 0}, 0}, {{0, 0, 1}, 0}, {{0, 1, 1}, 0}},
         2},
        {"all inside", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}}, {}, 0},
    };
    for (const Case& c : cases) {
        const Raster raster = MakeLabelRaster(
            glm::ivec3(2),
            [&](int x, int y, int z) -> uint16_t {
                return std::find(c.inside.begin(), c.inside.end(), glm::ivec3(x, y, z)) != c.inside.end();
            },
            false);
        MeshFragmentStore store;
        MarchingCubes::ExtractRasterSurface(raster, WholeRange(glm::ivec3(2)), offset, grid, store, 0);
        if (c.triangles == 0) {
            EXPECT_EQ(store.GetFragmentCount(1), 0) << c.name;
            continue;
        }
        ASSERT_EQ(store.GetFragmentCount(1), 1) << c.name;
        const FragmentVertices& vertices = store.GetVertexMaps(1)[0];
        const FragmentTriangles& triangles = store.GetTriangleLists(1)[0];
        ASSERT_EQ(vertices.size(), c.edges.size()) << c.name;
        for (size_t i = 0; i < c.edges.size(); ++i) {
            const glm::ivec3 corner = offset + c.edges[i].first;
            EXPECT_EQ(vertices[i], MarchingCubes::EdgeKey(corner, c.edges[i].second, grid)) << c.name << " " << i;
        }
        EXPECT_EQ(store.GetGrid(), grid) << c.name;
        ASSERT_EQ(triangles.size(), 3 * c.triangles) << c.name;
        // Every vertex is used, and none that is not there.
        std::set<uint32_t> used(triangles.begin(), triangles.end());
        EXPECT_EQ(used.size(), vertices.size()) << c.name;
        EXPECT_LT(*used.rbegin(), vertices.size()) << c.name;
    }
}

TEST(MarchingCubesExtractionTest, OneInsideVoxelGivesAClosedOctahedron)
{
    // The voxel sits off the origin, and the raster sits in a larger grid.
    const glm::ivec3 size(4, 5, 4);
    const Raster raster =
        MakeLabelRaster(size, [](int x, int y, int z) { return x == 2 && y == 2 && z == 1 ? 1 : 0; }, false);
    MeshFragmentStore store;
    MarchingCubes::ExtractRasterSurface(raster, WholeRange(size), glm::ivec3(10, 20, 30), glm::ivec3(64), store, 0);
    ASSERT_EQ(store.GetFragmentCount(1), 1);
    const FragmentVertices& vertices = store.GetVertexMaps(1)[0];
    EXPECT_EQ(store.GetTriangleLists(1)[0].size(), 8u * 3u);
    ASSERT_EQ(vertices.size(), 6u);
    for (size_t i = 1; i < vertices.size(); ++i)
        EXPECT_LT(vertices[i - 1], vertices[i]) << "vertices are kept by ascending key";

    // The weld reads each position from its key: the voxel's six faces.
    const std::shared_ptr<MCMesh> mesh = MarchingCubes::AssembleLabelMesh(store, false, 1);
    ASSERT_EQ(mesh->vertexCount, 6u);
    const glm::vec3 centre(12.5f, 22.5f, 31.5f);
    std::set<std::tuple<float, float, float>> offsets;
    for (const MCVertex& v : mesh->vertices)
        offsets.insert({v.x - centre.x, v.y - centre.y, v.z - centre.z});
    const std::set<std::tuple<float, float, float>> axes = {{0.5f, 0, 0}, {-0.5f, 0, 0}, {0, 0.5f, 0},
                                                            {0, -0.5f, 0}, {0, 0, 0.5f}, {0, 0, -0.5f}};
    EXPECT_EQ(offsets, axes);
    EXPECT_TRUE(LumivoxTest::IsClosedAndConsistent(*mesh));
    EXPECT_GT(LumivoxTest::SignedVolume(*mesh), 0.0) << "wound outwards";
}

// A lone voxel on the first or last corner column of the range, in
// otherwise empty rows, is met by the cells beside it.
TEST(MarchingCubesExtractionTest, VoxelsOnTheRangesEdgeColumnsAreMet)
{
    const glm::ivec3 size(6, 3, 3);
    struct Case {
        int x;
        MarchingCubes::CellRange range;
        size_t triangles;
    };
    const Case cases[] = {
        {1, {1, 0, 0, 4, 2, 2}, 4}, {4, {1, 0, 0, 4, 2, 2}, 4}, {5, {1, 0, 0, 4, 2, 2}, 0}, {2, {1, 0, 0, 4, 2, 2}, 8},
    };
    for (const Case& c : cases) {
        const Raster raster =
            MakeLabelRaster(size, [&](int x, int y, int z) { return x == c.x && y == 1 && z == 1 ? 1 : 0; }, true);
        MeshFragmentStore store;
        store.Reset(true);
        MarchingCubes::ExtractRasterSurfacesByID(raster, c.range, {1}, glm::ivec3(0), size, store);
        const size_t triangles = store.GetFragmentCount(1) > 0 ? store.GetTriangleLists(1)[0].size() / 3 : 0;
        EXPECT_EQ(triangles, c.triangles) << "voxel at x " << c.x;
    }
}

TEST(MarchingCubesExtractionTest, NothingIsFiledForEmptyRangesOrUniformRasters)
{
    const glm::ivec3 size(4, 4, 4);
    const Raster empty = MakeLabelRaster(size, [](int, int, int) { return 0; }, false);
    const Raster full = MakeLabelRaster(size, [](int, int, int) { return 1; }, false);
    const Raster voxel = MakeLabelRaster(size, [](int x, int y, int z) { return x == 1 && y == 1 && z == 1; }, false);
    struct Case {
        const char* name;
        const Raster* raster;
        MarchingCubes::CellRange range;
    };
    const Raster invalid;
    const Case cases[] = {
        {"all outside", &empty, WholeRange(size)},
        {"all inside", &full, WholeRange(size)},
        {"x0 = x1", &voxel, {1, 0, 0, 1, 3, 3}},
        {"y0 > y1", &voxel, {0, 3, 0, 3, 2, 3}},
        {"z0 = z1 on a raster without voxels", &invalid, {0, 0, 2, 3, 3, 2}},
    };
    for (const Case& c : cases) {
        MeshFragmentStore store;
        store.Reset(true);
        MarchingCubes::ExtractRasterSurface(*c.raster, c.range, glm::ivec3(0), size, store, 0);
        MarchingCubes::ExtractRasterSurfacesByID(*c.raster, c.range, {1}, glm::ivec3(0), size, store);
        EXPECT_EQ(store.GetFragmentCount(1), 0) << c.name;
    }

    // A range whose corners leave the raster is a caller's error.
    LumivoxTest::ThreadSafeAssertCapture asserts;
    MeshFragmentStore store;
    MarchingCubes::ExtractRasterSurface(voxel, {0, 0, 0, 4, 3, 3}, glm::ivec3(0), size, store, 0);
    EXPECT_EQ(store.GetFragmentCount(1), 0);
    EXPECT_TRUE(asserts.Contains("ExtractRasterSurface")) << asserts.All();
}

TEST(MarchingCubesExtractionTest, LabelsAreWholeSixteenBitValuesAndBytesTestOneByte)
{
    const glm::ivec3 size(3, 3, 3);
    const Raster raster =
        MakeLabelRaster(size, [](int x, int y, int z) { return x == 1 && y == 1 && z == 1 ? 256 : 0; }, true);
    MeshFragmentStore store;
    store.Reset(true);
    MarchingCubes::ExtractRasterSurfacesByID(raster, WholeRange(size), {1, 256, 7}, glm::ivec3(0), size, store);
    EXPECT_EQ(store.GetFragmentCount(1), 0);
    EXPECT_EQ(store.GetFragmentCount(7), 0);
    ASSERT_EQ(store.GetFragmentCount(256), 1);
    EXPECT_EQ(store.GetTriangleLists(256)[0].size(), 24u);

    // The byte test sees only the byte it is pointed at: 256 has a low byte 0.
    MeshFragmentStore bytes;
    MarchingCubes::ExtractRasterSurface(raster, WholeRange(size), glm::ivec3(0), size, bytes, 0);
    EXPECT_EQ(bytes.GetFragmentCount(1), 0);
    MarchingCubes::ExtractRasterSurface(raster, WholeRange(size), glm::ivec3(0), size, bytes, 1);
    ASSERT_EQ(bytes.GetFragmentCount(1), 1);
    EXPECT_EQ(bytes.GetTriangleLists(1)[0].size(), 24u);
}

// Several labels in one raster: each is extracted as if alone.
TEST(MarchingCubesExtractionTest, EachLabelMatchesItsOwnByteExtraction)
{
    const glm::ivec3 size(12, 11, 10);
    auto label = [](int x, int y, int z) -> uint16_t {
        const glm::vec3 p(x, y, z);
        if (glm::distance(p, glm::vec3(3.5f, 4.0f, 4.5f)) < 3.0f)
            return 5;
        if (glm::distance(p, glm::vec3(7.5f, 6.0f, 5.0f)) < 3.2f)
            return 9;
        return 0;
    };
    const Raster raster = MakeLabelRaster(size, label, true);
    MeshFragmentStore store;
    store.Reset(true);
    MarchingCubes::ExtractRasterSurfacesByID(raster, WholeRange(size), {9, 5}, glm::ivec3(0), size, store);
    for (uint16_t id : {5, 9}) {
        const Raster alone = MakeLabelRaster(size, [&](int x, int y, int z) { return label(x, y, z) == id; }, false);
        MeshFragmentStore single;
        MarchingCubes::ExtractRasterSurface(alone, WholeRange(size), glm::ivec3(0), size, single, 0);
        ASSERT_EQ(store.GetFragmentCount(id), 1) << id;
        EXPECT_EQ(store.GetTriangleLists(id)[0], single.GetTriangleLists(1)[0]) << id;
        EXPECT_EQ(store.GetVertexMaps(id)[0], single.GetVertexMaps(1)[0]) << id;
    }
}

// The mask scans take rows of corners 64 at a time: on rows of several
// words, ranges starting anywhere in a word and bytes of any non-zero value,
// the byte and the 16-bit mask give the fragment of the label scan.
TEST(MarchingCubesExtractionTest, MaskScansMatchTheLabelScanOnWideRows)
{
    const glm::ivec3 size(150, 9, 7);
    auto inside = [](int x, int y, int z) {
        return (x * 7 + y * 13 + z * 29) % 11 < 4 || (x >= 60 && x <= 68 && y > 2) || (x >= 126 && x <= 129);
    };
    Raster bytes = Raster::ConstructEmpty(Raster::R8, size);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                bytes.GetScanLinePtr(y, z)[x] = inside(x, y, z) ? static_cast<uint8_t>(1 + (x * 31 + y) % 255) : 0;
    const Raster labels = MakeLabelRaster(size, [&](int x, int y, int z) { return inside(x, y, z) ? 1 : 0; }, true);
    const MarchingCubes::CellRange ranges[] = {WholeRange(size), {3, 1, 2, 140, 8, 6}, {63, 0, 0, 129, 8, 6}};
    for (const MarchingCubes::CellRange& range : ranges) {
        MeshFragmentStore reference, byteMask, wordMask;
        reference.Reset(true);
        MarchingCubes::ExtractRasterSurfacesByID(labels, range, {1}, glm::ivec3(5, 6, 7), glm::ivec3(200), reference);
        MarchingCubes::ExtractRasterSurface(bytes, range, glm::ivec3(5, 6, 7), glm::ivec3(200), byteMask, 0);
        MarchingCubes::ExtractRasterSurface(labels, range, glm::ivec3(5, 6, 7), glm::ivec3(200), wordMask, 0, 2);
        ASSERT_EQ(reference.GetFragmentCount(1), 1) << range[0];
        for (const MeshFragmentStore* mask : {&byteMask, &wordMask}) {
            ASSERT_EQ(mask->GetFragmentCount(1), 1) << range[0];
            EXPECT_EQ(mask->GetVertexMaps(1)[0], reference.GetVertexMaps(1)[0]) << range[0];
            EXPECT_EQ(mask->GetTriangleLists(1)[0], reference.GetTriangleLists(1)[0]) << range[0];
        }
    }
}

// A volume cut into blocks with their one-voxel borders welds to the mesh of
// the whole volume, and neighbours agree on the vertices of their common face.
TEST(MarchingCubesExtractionTest, BlocksWithBordersWeldToTheWholeVolume)
{
    const glm::ivec3 grid(24, 24, 24);
    auto label = [](int x, int y, int z) -> uint16_t {
        const glm::vec3 p(x, y, z);
        if (glm::distance(p, glm::vec3(10.0f, 11.0f, 12.0f)) < 8.3f)
            return 3;
        const glm::vec2 ring(glm::length(glm::vec2(p.x - 16.0f, p.y - 16.0f)) - 4.0f, p.z - 16.0f);
        return glm::length(ring) < 2.0f ? 4 : 0; // a torus across eight blocks
    };
    const Raster whole = MakeLabelRaster(grid, label, true);
    MeshFragmentStore reference;
    reference.Reset(true);
    MarchingCubes::ExtractRasterSurfacesByID(whole, WholeRange(grid), {3, 4}, glm::ivec3(0), grid, reference);

    MeshFragmentStore blocks;
    blocks.Reset(true);
    const int side = 8;
    for (int bz = 0; bz < grid.z; bz += side)
        for (int by = 0; by < grid.y; by += side)
            for (int bx = 0; bx < grid.x; bx += side) {
                // The block and its border; past the volume the border is outside.
                const Raster block = MakeLabelRaster(
                    glm::ivec3(side + 1),
                    [&](int x, int y, int z) -> uint16_t {
                        const glm::ivec3 g(bx + x, by + y, bz + z);
                        return g.x < grid.x && g.y < grid.y && g.z < grid.z ? label(g.x, g.y, g.z) : 0;
                    },
                    true);
                MarchingCubes::ExtractRasterSurfacesByID(block, {0, 0, 0, side, side, side}, {3, 4},
                                                         glm::ivec3(bx, by, bz), grid, blocks);
            }

    for (uint32_t id : {3u, 4u}) {
        const std::shared_ptr<MCMesh> expected = MarchingCubes::AssembleLabelMesh(reference, false, id);
        const std::shared_ptr<MCMesh> welded = MarchingCubes::AssembleLabelMesh(blocks, false, id);
        EXPECT_GT(blocks.GetFragmentCount(id), 1) << id;
        ASSERT_EQ(welded->vertexCount, expected->vertexCount) << id;
        for (uint64_t v = 0; v < expected->vertexCount; ++v)
            ASSERT_EQ(LumivoxTest::PositionOf(welded->vertices[v]), LumivoxTest::PositionOf(expected->vertices[v]))
                << id << " vertex " << v;
        // The triangles are the same, in another order.
        auto sortedTriangles = [](const MCMesh& mesh) {
            std::vector<std::array<uint64_t, 3>> triangles(mesh.triangleCount);
            for (uint64_t t = 0; t < mesh.triangleCount; ++t)
                triangles[t] = {mesh.indices[3 * t], mesh.indices[3 * t + 1], mesh.indices[3 * t + 2]};
            std::sort(triangles.begin(), triangles.end());
            return triangles;
        };
        EXPECT_EQ(sortedTriangles(*welded), sortedTriangles(*expected)) << id;
        EXPECT_TRUE(LumivoxTest::IsClosedAndConsistent(*welded)) << id;
        EXPECT_GT(LumivoxTest::SignedVolume(*welded), 0.0) << id;
    }
}

// A mask touching the volume's faces is meshed alike at its min and max
// faces: blocks cut with their borders (zero past the volume) and ranges kept
// within the volume leave both open, so the mask mirrored through the
// volume's centre gives the mirrored mesh, and no vertex lies beyond the
// centres of the outermost voxels.
TEST(MarchingCubesExtractionTest, MasksTouchingTheVolumesFacesAreOpenOnEveryFace)
{
    const glm::ivec3 grid(12, 12, 12);
    // A ball cut by the three min faces and a smaller one by the three max
    // faces; the mirrored mask swaps them.
    auto inside = [](int x, int y, int z) {
        const glm::vec3 p = glm::vec3(x, y, z) + 0.5f;
        return glm::distance(p, glm::vec3(1.0f, 2.0f, 1.5f)) < 4.2f || glm::distance(p, glm::vec3(11.5f)) < 3.1f;
    };
    auto mirrored = [&](int x, int y, int z) { return inside(grid.x - 1 - x, grid.y - 1 - y, grid.z - 1 - z); };
    auto mesh = [&](const auto& mask) {
        MeshFragmentStore store;
        const int side = 4;
        for (int bz = 0; bz < grid.z; bz += side)
            for (int by = 0; by < grid.y; by += side)
                for (int bx = 0; bx < grid.x; bx += side) {
                    const glm::ivec3 origin(bx, by, bz);
                    const Raster block = MakeLabelRaster(
                        glm::ivec3(side + 1),
                        [&](int x, int y, int z) -> uint16_t {
                            const glm::ivec3 g = origin + glm::ivec3(x, y, z);
                            return glm::all(glm::lessThan(g, grid)) && mask(g.x, g.y, g.z) ? 1 : 0;
                        },
                        false);
                    const MarchingCubes::CellRange range =
                        MarchingCubes::RangeWithinVolume({0, 0, 0, side, side, side}, origin, grid);
                    MarchingCubes::ExtractRasterSurface(block, range, origin, grid, store, 0);
                }
        return MarchingCubes::AssembleLabelMesh(store, false, 1);
    };
    const std::shared_ptr<MCMesh> a = mesh(inside), b = mesh(mirrored);
    ASSERT_GT(a->triangleCount, 0u);
    EXPECT_EQ(a->vertexCount, b->vertexCount);
    EXPECT_EQ(a->triangleCount, b->triangleCount);
    auto positions = [&](const MCMesh& m, bool mirror) {
        std::multiset<std::tuple<float, float, float>> out;
        for (const MCVertex& v : m.vertices) {
            const glm::vec3 p = mirror ? glm::vec3(grid) - LumivoxTest::PositionOf(v) : LumivoxTest::PositionOf(v);
            out.emplace(p.x, p.y, p.z);
            EXPECT_TRUE(glm::all(glm::greaterThanEqual(p, glm::vec3(0.5f))) &&
                        glm::all(glm::lessThanEqual(p, glm::vec3(grid) - 0.5f)))
                << p.x << " " << p.y << " " << p.z;
        }
        return out;
    };
    EXPECT_EQ(positions(*a, false), positions(*b, true));

    // The range only loses the cells past the volume's last voxels.
    EXPECT_EQ(MarchingCubes::RangeWithinVolume({1, 2, 3, 8, 8, 8}, glm::ivec3(0, 4, 8), grid),
              (MarchingCubes::CellRange{1, 2, 3, 8, 7, 3}));
}

TEST(MarchingCubesExtractionTest, TheStoreIsSizedPerModeAndEmptiedByReset)
{
    MeshFragmentStore store;
    EXPECT_EQ(store.GetSlotCount(), 1u);
    store.Reset(true);
    EXPECT_TRUE(store.GetSplitByID());
    EXPECT_EQ(store.GetSlotCount(), 65535u);
    const glm::ivec3 grid(4, 5, 6);
    EXPECT_EQ(store.GetGrid(), glm::ivec3(0));
    store.Add({5}, {0, 0, 0}, 65535, grid);
    store.Add({}, {}, 65535, grid);
    EXPECT_EQ(store.GetFragmentCount(65535), 2);
    EXPECT_EQ(store.GetVertexMaps(65535)[0][0], 5u);
    EXPECT_EQ(store.GetGrid(), grid);
    store.Reset(false);
    EXPECT_EQ(store.GetGrid(), glm::ivec3(0)) << "a new run takes the grid of its first fragment";
    EXPECT_FALSE(store.GetSplitByID());
    EXPECT_EQ(store.GetSlotCount(), 1u);
    EXPECT_EQ(store.GetFragmentCount(65535), 0);
    EXPECT_EQ(store.GetFragmentCount(1), 0);

    LumivoxTest::ThreadSafeAssertCapture asserts;
    store.Add({}, {}, 2, grid);
    store.Add({}, {}, 0, grid);
    // Fragments the assembly could not weld: keys out of order or repeated,
    // a number past the vertices, a triangle cut short, keys of no grid.
    const uint64_t a = 4, b = 9, c = 12;
    store.Add({b, a, c}, {0, 1, 2}, 1, grid);
    store.Add({a, a, c}, {0, 1, 2}, 1, grid);
    store.Add({a, b, c}, {0, 1, 3}, 1, grid);
    store.Add({a, b, c}, {0, 1}, 1, grid);
    store.Add({a, b, c}, {0, 1, 2}, 1, glm::ivec3(4, 0, 6));
    EXPECT_EQ(asserts.Count(), 7u);
    EXPECT_EQ(store.GetFragmentCount(1), 0);
    EXPECT_EQ(store.GetGrid(), glm::ivec3(0));
    // Keys of another grid than the run's would weld into the wrong places.
    store.Add({a, b, c}, {0, 1, 2}, 1, grid);
    store.Add({a, b, c}, {0, 1, 2}, 1, glm::ivec3(4, 5, 7));
    EXPECT_EQ(asserts.Count(), 8u);
    EXPECT_EQ(store.GetFragmentCount(1), 1);
    EXPECT_EQ(store.GetGrid(), grid);
}

// A run after Reset writes into the emptied arrays of the fragments the
// Reset dropped: the fragments are those a fresh store gets, whatever the
// arrays held before.
TEST(MarchingCubesExtractionTest, ARunAfterResetReusesTheDroppedArraysAndGetsTheSameFragments)
{
    const glm::ivec3 size(65);
    auto noise = [](uint32_t seed) {
        return [seed](int x, int y, int z) -> uint16_t {
            uint32_t h = (static_cast<uint32_t>(x) * 73856093u) ^ (static_cast<uint32_t>(y) * 19349663u) ^
                         (static_cast<uint32_t>(z) * 83492791u) ^ seed;
            h ^= h >> 13;
            h *= 0x5bd1e995u;
            h ^= h >> 15;
            return h % 100 < 60 ? 1 : 0;
        };
    };
    const Raster first = MakeLabelRaster(size, noise(1), false);
    const Raster second = MakeLabelRaster(size, noise(2), false);
    const MarchingCubes::CellRange range{0, 0, 0, 64, 64, 64};

    MeshFragmentStore fresh;
    MarchingCubes::ExtractRasterSurface(second, range, glm::ivec3(0), size, fresh, 0);
    ASSERT_EQ(fresh.GetFragmentCount(1), 1);
    // Large enough to be handed to the store as it was built.
    ASSERT_GE(fresh.GetTriangleLists(1)[0].size() * sizeof(uint32_t), MeshFragmentStore::kSpareBytes);

    MeshFragmentStore store;
    MarchingCubes::ExtractRasterSurface(first, range, glm::ivec3(0), size, store, 0);
    const size_t capacity = store.GetTriangleLists(1)[0].capacity();
    store.Reset(false);
    MarchingCubes::ExtractRasterSurface(second, range, glm::ivec3(0), size, store, 0);
    ASSERT_EQ(store.GetFragmentCount(1), 1);
    EXPECT_EQ(store.GetTriangleLists(1)[0].capacity(), capacity);
    EXPECT_EQ(store.GetTriangleLists(1)[0], fresh.GetTriangleLists(1)[0]);
    const FragmentVertices& vertices = store.GetVertexMaps(1)[0];
    const FragmentVertices& expected = fresh.GetVertexMaps(1)[0];
    ASSERT_EQ(vertices.size(), expected.size());
    EXPECT_TRUE(vertices == expected);

    // The spares are handed out emptied, each once, until they are released.
    const size_t vertexCapacity = vertices.capacity(); // Reset drops the fragment it is read from
    store.Reset(false);
    FragmentTriangles spare{7, 7, 7};
    ASSERT_TRUE(store.TakeSpare(spare, capacity));
    EXPECT_TRUE(spare.empty());
    EXPECT_GE(spare.capacity(), capacity);
    FragmentTriangles none{7};
    EXPECT_FALSE(store.TakeSpare(none, 1));
    EXPECT_EQ(none, FragmentTriangles{7});
    FragmentVertices tooSmall;
    EXPECT_FALSE(store.TakeSpare(tooSmall, vertexCapacity + 1));
    store.ReleaseSpares();
    FragmentVertices gone;
    EXPECT_FALSE(store.TakeSpare(gone, 1));
}

// A fragment too small to be handed over is filed as a copy; after a Reset
// the copy is made in the dropped array of about its size, the best fitting
// one, and holds the same fragment.
TEST(MarchingCubesExtractionTest, ACopiedFragmentTakesTheDroppedArrayOfItsSize)
{
    const glm::ivec3 size(65);
    const Raster ball = MakeLabelRaster(
        size, [](int x, int y, int z) -> uint16_t {
            return glm::distance(glm::vec3(x, y, z), glm::vec3(32.0f)) < 20.0f ? 1 : 0;
        },
        false);
    MeshFragmentStore store;
    MarchingCubes::ExtractRasterSurface(ball, WholeRange(size), glm::ivec3(0), size, store, 0);
    ASSERT_EQ(store.GetFragmentCount(1), 1);
    const FragmentTriangles triangles = store.GetTriangleLists(1)[0];
    const size_t bytes = triangles.size() * sizeof(uint32_t);
    ASSERT_GE(bytes, MeshFragmentStore::kSpareBytes);
    ASSERT_LT(bytes, size_t(1) << 20); // copied, not handed over
    const void* copy = store.GetTriangleLists(1)[0].data();

    store.Reset(false);
    MarchingCubes::ExtractRasterSurface(ball, WholeRange(size), glm::ivec3(0), size, store, 0);
    ASSERT_EQ(store.GetFragmentCount(1), 1);
    EXPECT_EQ(store.GetTriangleLists(1)[0].data(), copy);
    EXPECT_EQ(store.GetTriangleLists(1)[0], triangles);

    // A spare with more room than the most asked for is not handed out.
    store.Reset(false);
    FragmentTriangles tooLarge;
    EXPECT_FALSE(store.TakeSpare(tooLarge, triangles.size() / 4, triangles.size() / 2));
    FragmentTriangles fits;
    EXPECT_TRUE(store.TakeSpare(fits, triangles.size() / 4, triangles.size()));
    EXPECT_EQ(fits.data(), copy);
}

} // namespace
