// MCMesh: the indexed triangle mesh that marching cubes assembles for one
// label (MarchingCubes::AssembleLabelMesh), optionally with the connected
// components found in it, and that smoothing, normals and the transform into
// physical units work on in place before the mesh is stored.
//
// Ownership: held by shared pointer (MakeMCMesh); the mesh owns all its
// arrays. Split components are new meshes.
//
// Thread safety: none; one job works on a mesh at a time.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <memory>
#include <vector>

// One vertex: position and the packed normal (bytes 0, 1, 2 the normal's x,
// y, z as signed bytes scaled by 127, byte 3 zero; 0 until ComputeNormals).
struct MCVertex {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    uint32_t normal = 0;
};
static_assert(sizeof(MCVertex) == 16, "a generated vertex is four words, as the surface mesh uploads it");

struct MCMesh {
    uint64_t vertexCount = 0;
    std::vector<MCVertex> vertices; // vertexCount entries
    uint64_t triangleCount = 0;
    std::vector<uint64_t> indices; // 3 x triangleCount vertex indices

    // Filled by the component analysis of the assembly; 0 and empty when
    // none ran. Retained components are listed by ascending root vertex.
    uint64_t componentCount = 0;
    std::vector<uint64_t> componentRoots;
    std::vector<uint64_t> componentVertexCounts;
    std::vector<uint64_t> componentTriangleCounts;
    std::vector<uint64_t> triangleRoots; // the root of each triangle's component

    // Empty bounds: any first position replaces both.
    glm::vec3 boundsMin{1.0e12f};
    glm::vec3 boundsMax{-1.0e24f};

    // Every position becomes matrix x (x, y, z, 1) (column-major, as glm
    // keeps it); the normal words stay. With growBounds each new position is
    // folded into the bounds. Nothing happens to a mesh without vertices.
    void Transform(const glm::mat4& matrix, bool growBounds);
    // Area-weighted vertex normals packed into each vertex's normal word; a
    // vertex without triangles gets (0, 0, 0).
    void ComputeNormals();
    // Folds one position into the bounds.
    void GrowBounds(const glm::vec3& position);
};

// A new empty mesh with empty bounds.
std::shared_ptr<MCMesh> MakeMCMesh();
