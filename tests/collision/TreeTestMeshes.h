// Small generated meshes for the tree and model tests: owned arrays plus a
// Collision::MeshInterface over them (which must not outlive the mesh).
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include <glm/vec3.hpp>

#include "collision/MeshInterface.h"

namespace CollisionTest {

struct TestMesh {
    std::vector<float> vertices;    // x, y, z per vertex
    std::vector<uint32_t> indices;  // three per triangle
    Collision::MeshInterface mesh;

    TestMesh() = default;
    TestMesh(const TestMesh&) = delete;
    TestMesh& operator=(const TestMesh&) = delete;

    uint32_t AddVertex(const glm::vec3& v) {
        vertices.insert(vertices.end(), {v.x, v.y, v.z});
        return uint32_t(vertices.size() / 3 - 1);
    }
    void AddTriangle(const glm::vec3& a, const glm::vec3& b, const glm::vec3& c) {
        const uint32_t ia = AddVertex(a), ib = AddVertex(b), ic = AddVertex(c);
        indices.insert(indices.end(), {ia, ib, ic});
    }
    uint32_t TriangleCount() const { return uint32_t(indices.size() / 3); }
    glm::vec3 Vertex(uint32_t triangle, int k) const {
        const uint32_t v = indices[triangle * 3 + k];
        return glm::vec3(vertices[v * 3], vertices[v * 3 + 1], vertices[v * 3 + 2]);
    }
    // Points the description at the arrays; call after the last change.
    Collision::MeshInterface& Finish() {
        mesh.SetNbTriangles(TriangleCount());
        mesh.SetNbVertices(uint32_t(vertices.size() / 3));
        mesh.SetPointers(indices.empty() ? nullptr : indices.data(), vertices.empty() ? nullptr : vertices.data());
        return mesh;
    }
};

// Triangles of random size and place inside a box of `size` around `center`.
inline void MakeSoup(TestMesh& m, uint32_t count, uint32_t seed, const glm::vec3& center = glm::vec3(0.0f),
                     float size = 10.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-0.5f * size, 0.5f * size);
    std::uniform_real_distribution<float> off(-0.05f * size, 0.05f * size);
    for (uint32_t i = 0; i < count; ++i) {
        const glm::vec3 p = center + glm::vec3(pos(rng), pos(rng), pos(rng));
        m.AddTriangle(p, p + glm::vec3(off(rng), off(rng), off(rng)), p + glm::vec3(off(rng), off(rng), off(rng)));
    }
}

// A grid of shared vertices in the plane z = `z`, two triangles per cell.
inline void MakeGrid(TestMesh& m, uint32_t cells, float z, float spacing = 1.0f) {
    for (uint32_t y = 0; y <= cells; ++y)
        for (uint32_t x = 0; x <= cells; ++x)
            m.AddVertex(glm::vec3(x * spacing, y * spacing, z));
    const uint32_t row = cells + 1;
    for (uint32_t y = 0; y < cells; ++y) {
        for (uint32_t x = 0; x < cells; ++x) {
            const uint32_t a = y * row + x, b = a + 1, c = a + row, d = c + 1;
            m.indices.insert(m.indices.end(), {a, b, d, a, d, c});
        }
    }
}

} // namespace CollisionTest
