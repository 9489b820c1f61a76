/*
 * Checks mesh smoothing and packed normals on small hand-made meshes and on labelled spheres. The
 * fan has a known neighbourhood for its vertices, so the results of BuildVertexNeighbours and of
 * one SmoothMesh pass can be written down directly. Smoothing moves positions, while
 * ComputeNormals fills the packed normal word from the triangles; the last test therefore smooths
 * first and computes normals afterwards. NormalByte unpacks that word for the comparisons.
 */
#include "meshes/MarchingCubes.h"

#include "MarchingCubesTestSupport.h"

#include <glm/geometric.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using LumivoxTest::PositionOf;

// A hexagon fan: vertex 0 in the middle of six ring vertices in the plane
// z = 0, counter-clockwise seen from +z, and vertex 7 in no triangle.
std::shared_ptr<MCMesh> Fan(const glm::vec3& centre)
{
    const std::shared_ptr<MCMesh> mesh = MakeMCMesh();
    const glm::vec3 ring[6] = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 0, 0}, {-1, -1, 0}, {0, -1, 0}};
    mesh->vertices.push_back({centre.x, centre.y, centre.z, 0});
    for (const glm::vec3& p : ring)
        mesh->vertices.push_back({p.x, p.y, p.z, 0});
    mesh->vertices.push_back({5, 5, 5, 0});
    // The mesh carries its counts beside the vectors, so a mesh built by hand has to set both.
    mesh->vertexCount = mesh->vertices.size();
    // Triangle i joins the centre to ring vertex 1 + i and the next one; the modulo closes the
    // fan, so i = 5 gives 0, 6, 1.
    for (uint64_t i = 0; i < 6; ++i)
        for (uint64_t v : {uint64_t(0), 1 + i, 1 + (i + 1) % 6})
            mesh->indices.push_back(v);
    mesh->triangleCount = 6;
    return mesh;
}

TEST(MarchingCubesSmoothingTest, NeighbourSetsAreSortedAndDistinct)
{
    const std::shared_ptr<MCMesh> mesh = Fan(glm::vec3(0.0f));
    const std::vector<std::vector<uint64_t>> neighbours = MarchingCubes::BuildVertexNeighbours(*mesh);
    ASSERT_EQ(neighbours.size(), 8u);
    EXPECT_EQ(neighbours[0], (std::vector<uint64_t>{1, 2, 3, 4, 5, 6}));
    // Ring vertex 1 shares triangles with the centre, with 2 and, across the closing triangle,
    // with 6. A vertex does not list itself.
    EXPECT_EQ(neighbours[1], (std::vector<uint64_t>{0, 2, 6}));
    EXPECT_TRUE(neighbours[7].empty());
}

TEST(MarchingCubesSmoothingTest, EachPassMovesVerticesToTheMeanOfTheirNeighbourhood)
{
    // No pass: not a bit changes.
    const std::shared_ptr<MCMesh> sphere = LumivoxTest::MeshWhole(glm::ivec3(12), [](int x, int y, int z) -> uint16_t {
        return glm::distance(glm::vec3(x, y, z), glm::vec3(5.5f)) < 4.0f;
    });
    const MCVertices before = sphere->vertices;
    MarchingCubes::SmoothMesh(*sphere, 0);
    // Comparing bytes also covers the normal word and would notice a changed sign of zero, which
    // == on floats would miss.
    EXPECT_EQ(std::memcmp(before.data(), sphere->vertices.data(), before.size() * sizeof(MCVertex)), 0);

    // The symmetric neighbourhood keeps the centre where it is; off the
    // centre it moves to the mean of seven positions.
    struct Case {
        glm::vec3 centre;
        glm::vec3 after;
    };
    // The ring positions sum to zero, so the centre moves to its own position divided by 7: (0.7,
    // 0, 1.4) becomes (0.1, 0, 0.2).
    const Case cases[] = {
        {glm::vec3(0.0f), glm::vec3(0.0f)},
        {glm::vec3(0.7f, 0.0f, 1.4f), glm::vec3(0.1f, 0.0f, 0.2f)},
    };
    for (const Case& c : cases) {
        const std::shared_ptr<MCMesh> mesh = Fan(c.centre);
        MarchingCubes::SmoothMesh(*mesh, 1);
        EXPECT_NEAR(glm::distance(PositionOf(mesh->vertices[0]), c.after), 0.0f, 1e-6f);
        // A ring vertex averages itself, the centre and its two ring
        // neighbours, all from before the pass.
        const glm::vec3 expected = (glm::vec3(1, 0, 0) + c.centre + glm::vec3(1, 1, 0) + glm::vec3(0, -1, 0)) / 4.0f;
        // For the second case this is (0.675, 0, 0.35). A pass that wrote in place would use the
        // moved centre and give (0.525, 0, 0.05).
        EXPECT_NEAR(glm::distance(PositionOf(mesh->vertices[1]), expected), 0.0f, 1e-6f);
        EXPECT_EQ(PositionOf(mesh->vertices[7]), glm::vec3(5.0f)) << "a vertex without neighbours stays";
        EXPECT_EQ(mesh->vertices[0].normal, 0u);
    }

    // Two passes are two applications of one.
    const std::shared_ptr<MCMesh> twice = Fan(glm::vec3(0.7f, 0.0f, 1.4f));
    const std::shared_ptr<MCMesh> stepwise = Fan(glm::vec3(0.7f, 0.0f, 1.4f));
    MarchingCubes::SmoothMesh(*twice, 2);
    MarchingCubes::SmoothMesh(*stepwise, 1);
    MarchingCubes::SmoothMesh(*stepwise, 1);
    // The comparison is exact, because both meshes must go through the same arithmetic in the same
    // order.
    for (size_t i = 0; i < twice->vertices.size(); ++i)
        EXPECT_EQ(PositionOf(twice->vertices[i]), PositionOf(stepwise->vertices[i])) << i;
}

int8_t NormalByte(const MCVertex& v, int byte)
{
    // The cast to a signed byte brings back negative components: 0x81 reads as -127.
    return static_cast<int8_t>((v.normal >> (8 * byte)) & 0xFFu);
}

TEST(MarchingCubesSmoothingTest, NormalsPackTheUnitNormalScaledBy127)
{
    const float h = 1.0f / std::sqrt(2.0f);
    struct Case {
        const char* name;
        glm::vec3 p[3];
        int8_t x, y, z;
    };
    // Components are rounded down, not towards zero: 127 / sqrt(2) is 89.8, which packs as 89,
    // while -89.8 packs as -90.
    const Case cases[] = {
        {"counter-clockwise from +z", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 0, 0, 127},
        {"clockwise from +z", {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, 0, 0, -127},
        {"between +x and +z", {{0, 0, 0}, {h, 0, -h}, {0, 1, 0}}, 89, 0, 89},
        {"between -x and +z", {{0, 0, 0}, {h, 0, h}, {0, 1, 0}}, -90, 0, 89},
    };
    for (const Case& c : cases) {
        const std::shared_ptr<MCMesh> mesh = MakeMCMesh();
        // The normals start with their bits set, so the zero top byte and the zero word of the
        // isolated vertex must come from ComputeNormals.
        for (const glm::vec3& p : c.p)
            mesh->vertices.push_back({p.x, p.y, p.z, 0xFFFFFFFFu});
        mesh->vertices.push_back({3, 3, 3, 0xFFFFFFFFu}); // in no triangle
        mesh->vertexCount = 4;
        mesh->indices = {0, 1, 2};
        mesh->triangleCount = 1;
        mesh->ComputeNormals();
        for (int v = 0; v < 3; ++v) {
            EXPECT_EQ(NormalByte(mesh->vertices[v], 0), c.x) << c.name;
            EXPECT_EQ(NormalByte(mesh->vertices[v], 1), c.y) << c.name;
            EXPECT_EQ(NormalByte(mesh->vertices[v], 2), c.z) << c.name;
            EXPECT_EQ(NormalByte(mesh->vertices[v], 3), 0) << c.name;
        }
        EXPECT_EQ(mesh->vertices[3].normal, 0u) << c.name << ": an isolated vertex";
    }
    const std::shared_ptr<MCMesh> down = MakeMCMesh();
    down->vertices = {{0, 0, 0, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}};
    down->vertexCount = 3;
    down->indices = {0, 1, 2};
    down->triangleCount = 1;
    down->ComputeNormals();
    // The whole word at once: z = -127 is 0x81 in the third byte, and x and y are zero.
    EXPECT_EQ(down->vertices[0].normal, 0x810000u);
}

TEST(MarchingCubesSmoothingTest, SmoothedSphereNormalsPointOutwards)
{
    // A voxel's centre lies half a unit past its index, so a sphere around index 7.5 is centred at
    // 8 in the mesh.
    const glm::vec3 centre(8.0f);
    const std::shared_ptr<MCMesh> mesh = LumivoxTest::MeshWhole(glm::ivec3(16), [](int x, int y, int z) -> uint16_t {
        return glm::distance(glm::vec3(x, y, z), glm::vec3(7.5f)) < 6.0f;
    });
    MarchingCubes::SmoothMesh(*mesh, 3);
    mesh->ComputeNormals();
    for (const MCVertex& v : mesh->vertices) {
        const glm::vec3 n(NormalByte(v, 0), NormalByte(v, 1), NormalByte(v, 2));
        // Rounding down takes less than 1 from a component, so the length is off by less than
        // sqrt(3), within the tolerance of 2.
        EXPECT_NEAR(glm::length(n), 127.0f, 2.0f);
        // A cosine above 0.8 allows about 37 degrees between the normal and the direction from the
        // centre.
        EXPECT_GT(glm::dot(glm::normalize(n), glm::normalize(PositionOf(v) - centre)), 0.8f);
    }
}

} // namespace
