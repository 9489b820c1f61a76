// Meshes and brute-force references for the collider and collision-model
// tests: a mesh with its Collision::Model of any tree kind, a cube, a cube
// whose faces are grids of shared vertices, random triangle soups, and the
// straightforward per-triangle tests the tree walks must agree with.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include "collision/CollisionModels.h"
#include "collision/MeshInterface.h"

namespace ColliderTest {

// The four tree kinds, as the model's two switches.
struct TreeKind {
    const char* name;
    bool noLeaf;
    bool quantized;
};
constexpr TreeKind TreeKinds[] = {
    {"QuantizedNoLeaf", true, true},
    {"NoLeaf", true, false},
    {"Quantized", false, true},
    {"Collision", false, false},
};

// Owns the arrays, the mesh description and the model over them.
struct MeshModel {
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
    Collision::MeshInterface mesh;
    Collision::Model model;

    uint32_t AddVertex(const glm::vec3& v)
    {
        vertices.insert(vertices.end(), {v.x, v.y, v.z});
        return uint32_t(vertices.size() / 3 - 1);
    }
    void AddTriangle(uint32_t a, uint32_t b, uint32_t c) { indices.insert(indices.end(), {a, b, c}); }
    void AddTriangle(const glm::vec3& a, const glm::vec3& b, const glm::vec3& c)
    {
        AddTriangle(AddVertex(a), AddVertex(b), AddVertex(c));
    }
    uint32_t NbTriangles() const { return uint32_t(indices.size() / 3); }
    glm::vec3 Vertex(uint32_t triangle, int k) const
    {
        const uint32_t v = indices[triangle * 3 + k];
        return glm::vec3(vertices[v * 3], vertices[v * 3 + 1], vertices[v * 3 + 2]);
    }
    // Call once, after the last triangle.
    bool Build(const TreeKind& kind = TreeKinds[0])
    {
        mesh.SetNbTriangles(NbTriangles());
        mesh.SetNbVertices(uint32_t(vertices.size() / 3));
        mesh.SetPointers(indices.data(), vertices.data());
        Collision::ModelBuildParams params;
        params.meshInterface = &mesh;
        params.noLeaf = kind.noLeaf;
        params.quantized = kind.quantized;
        return model.Build(params);
    }
};

// The cube [-1, 1]^3 as 12 triangles, normals (B - A) x (C - A) outwards.
inline void AddCube(std::vector<float>& vertices, std::vector<uint32_t>& indices, const glm::vec3& center = {},
                    float half = 1.0f)
{
    const uint32_t base = uint32_t(vertices.size() / 3);
    for (int i = 0; i < 8; ++i) {
        vertices.push_back(center.x + ((i & 1) ? half : -half));
        vertices.push_back(center.y + ((i & 2) ? half : -half));
        vertices.push_back(center.z + ((i & 4) ? half : -half));
    }
    // Corner i has x from bit 0, y from bit 1, z from bit 2.
    const uint32_t faces[12][3] = {
        {0, 2, 3}, {0, 3, 1},  // z = -1
        {4, 5, 7}, {4, 7, 6},  // z = +1
        {0, 1, 5}, {0, 5, 4},  // y = -1
        {2, 6, 7}, {2, 7, 3},  // y = +1
        {0, 4, 6}, {0, 6, 2},  // x = -1
        {1, 3, 7}, {1, 7, 5},  // x = +1
    };
    for (const auto& f : faces)
        indices.insert(indices.end(), {base + f[0], base + f[1], base + f[2]});
}

inline void AddCube(MeshModel& m, const glm::vec3& center = {}, float half = 1.0f)
{
    AddCube(m.vertices, m.indices, center, half);
}

// The cube [-1, 1]^3 with every face an n x n grid of shared vertices, cut
// into triangles along alternating diagonals; closed, outward normals.
inline void AddGridCube(MeshModel& m, int n)
{
    auto vertexAt = [&](int axis, float side, int i, int j) {
        glm::vec3 p;
        p[axis] = side;
        p[(axis + 1) % 3] = -1.0f + 2.0f * float(i) / float(n);
        p[(axis + 2) % 3] = -1.0f + 2.0f * float(j) / float(n);
        return p;
    };
    // Vertices are shared across faces by their coordinates.
    std::vector<std::pair<glm::vec3, uint32_t>> known;
    auto index = [&](const glm::vec3& p) {
        for (const auto& k : known)
            if (k.first == p)
                return k.second;
        const uint32_t i = m.AddVertex(p);
        known.emplace_back(p, i);
        return i;
    };
    for (int axis = 0; axis < 3; ++axis) {
        for (float side : {-1.0f, 1.0f}) {
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n; ++j) {
                    uint32_t a = index(vertexAt(axis, side, i, j)), b = index(vertexAt(axis, side, i + 1, j));
                    uint32_t c = index(vertexAt(axis, side, i + 1, j + 1)), d = index(vertexAt(axis, side, i, j + 1));
                    // (axis+1) x (axis+2) is +axis: keep that winding on the + side.
                    if (side < 0.0f) {
                        std::swap(b, d);
                    }
                    if ((i + j) % 2 == 0) {
                        m.AddTriangle(a, b, c);
                        m.AddTriangle(a, c, d);
                    } else {
                        m.AddTriangle(a, b, d);
                        m.AddTriangle(b, c, d);
                    }
                }
            }
        }
    }
}

// Triangles of random size and place in a box of `size` around the origin.
inline void AddSoup(MeshModel& m, uint32_t count, uint32_t seed, float size = 10.0f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-0.5f * size, 0.5f * size);
    std::uniform_real_distribution<float> off(-0.1f * size, 0.1f * size);
    for (uint32_t i = 0; i < count; ++i) {
        const glm::vec3 p(pos(rng), pos(rng), pos(rng));
        m.AddTriangle(p, p + glm::vec3(off(rng), off(rng), off(rng)), p + glm::vec3(off(rng), off(rng), off(rng)));
    }
}

// The plain Moller-Trumbore test with culling off and inclusive bounds, in
// double: the reference the tree walks are compared with.
inline bool BruteRayTriangle(const glm::vec3& origin, const glm::vec3& dir, const glm::vec3& a, const glm::vec3& b,
                             const glm::vec3& c, double& t)
{
    const glm::dvec3 o(origin), d(dir), A(a), B(b), C(c);
    const glm::dvec3 e1 = B - A, e2 = C - A, p = glm::cross(d, e2);
    const double det = glm::dot(e1, p);
    if (std::abs(det) < 1e-12)
        return false;
    const glm::dvec3 s = o - A;
    const double u = glm::dot(s, p) / det;
    if (u < 0.0 || u > 1.0)
        return false;
    const glm::dvec3 q = glm::cross(s, e1);
    const double v = glm::dot(d, q) / det;
    if (v < 0.0 || u + v > 1.0)
        return false;
    t = glm::dot(e2, q) / det;
    return t >= 0.0;
}

} // namespace ColliderTest
