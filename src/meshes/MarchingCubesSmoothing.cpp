// Uniform Laplacian smoothing of assembled label meshes.
#include "meshes/MarchingCubes.h"

#include <glm/vec4.hpp>

#include <algorithm>
#include <cstring>

namespace MarchingCubes {

// The list at index i holds the vertices that share a triangle with vertex i. Indices must be
// below vertexCount.
std::vector<std::vector<uint64_t>> BuildVertexNeighbours(const MCMesh& mesh)
{
    std::vector<std::vector<uint64_t>> neighbours(mesh.vertexCount);
    for (uint64_t t = 0; t < mesh.triangleCount; ++t) {
        const uint64_t a = mesh.indices[3 * t], b = mesh.indices[3 * t + 1], c = mesh.indices[3 * t + 2];
        neighbours[a].push_back(b);
        neighbours[a].push_back(c);
        neighbours[b].push_back(a);
        neighbours[b].push_back(c);
        neighbours[c].push_back(a);
        neighbours[c].push_back(b);
    }
    for (std::vector<uint64_t>& set : neighbours) {
        // An edge shared by two triangles enters each end twice. Without removing duplicates, such
        // neighbours would weigh more in the average than those on an open border.
        std::sort(set.begin(), set.end());
        set.erase(std::unique(set.begin(), set.end()), set.end());
    }
    return neighbours;
}

// The neighbour lists are built once, as smoothing moves vertices but leaves the triangles alone.
// vertexCount must match the size of `vertices`, since the lists are indexed by vertex.
void SmoothMesh(MCMesh& mesh, unsigned passes)
{
    if (passes == 0)
        return;
    const std::vector<std::vector<uint64_t>> neighbours = BuildVertexNeighbours(mesh);
    const size_t count = mesh.vertices.size();
    // Four floats per vertex: the position and the normal word read as a
    // float, so the word passes through unchanged (it is 0 before normals).
    std::vector<glm::vec4> source(count), destination(count);
    for (size_t i = 0; i < count; ++i) {
        const MCVertex& v = mesh.vertices[i];
        float word;
        std::memcpy(&word, &v.normal, sizeof(word));
        source[i] = glm::vec4(v.x, v.y, v.z, word);
    }
    for (unsigned pass = 0; pass < passes; ++pass) {
        for (size_t i = 0; i < count; ++i) {
            // The vertex counts as one of its own neighbours: at x = 0 with neighbours at 3 and 6
            // it moves to 9 / 3 = 3. A vertex without neighbours stays where it is.
            glm::vec4 sum = source[i];
            for (uint64_t j : neighbours[i])
                sum += source[j];
            destination[i] = sum * (1.0f / static_cast<float>(neighbours[i].size() + 1));
        }
        // A pass reads only the previous pass's positions, so vertex order does not matter. After
        // the swap the newest result is in `source`, which the write-back relies on.
        source.swap(destination);
    }
    for (size_t i = 0; i < count; ++i) {
        MCVertex& v = mesh.vertices[i];
        v.x = source[i].x;
        v.y = source[i].y;
        v.z = source[i].z;
        std::memcpy(&v.normal, &source[i].w, sizeof(v.normal));
    }
}

} // namespace MarchingCubes
