/*
 * Works in place on an assembled mesh: moves its positions, widens its bounds and derives packed
 * normals from its triangles. Transform leaves the normals alone, so after a rotation they fit
 * only if ComputeNormals runs later.
 */
#include "meshes/MCMesh.h"

#include <glm/geometric.hpp>

#include <cmath>

namespace {

// floor(c x 127) as a signed byte in the low 8 bits; a component that is
// not a number (the normal of a vertex without area) packs as 0.
uint32_t PackNormalComponent(float c)
{
    // Converting NaN to int is undefined, so it is caught first.
    if (std::isnan(c))
        return 0u;
    // Floor rounds negatives away from zero: -0.5 gives -63.5, then -64, stored as 0xC0.
    const int value = static_cast<int>(std::floor(c * 127.0f));
    return static_cast<uint32_t>(value) & 0xFFu;
}

} // namespace

std::shared_ptr<MCMesh> MakeMCMesh()
{
    return std::make_shared<MCMesh>();
}

void MCMesh::GrowBounds(const glm::vec3& position)
{
    boundsMin = glm::min(boundsMin, position);
    boundsMax = glm::max(boundsMax, position);
}

void MCMesh::Transform(const glm::mat4& matrix, bool growBounds)
{
    if (vertexCount == 0)
        return;
    for (MCVertex& vertex : vertices) {
        const glm::vec4 moved = matrix * glm::vec4(vertex.x, vertex.y, vertex.z, 1.0f);
        vertex.x = moved.x;
        vertex.y = moved.y;
        vertex.z = moved.z;
        // Bounds only widen, so positions folded in before the move still count.
        if (growBounds)
            GrowBounds(glm::vec3(moved));
    }
}

void MCMesh::ComputeNormals()
{
    std::vector<glm::vec3> sums(vertices.size(), glm::vec3(0.0f));
    for (uint64_t t = 0; t < triangleCount; ++t) {
        // Indices are used unchecked and must lie below vertices.size().
        const uint64_t a = indices[3 * t], b = indices[3 * t + 1], c = indices[3 * t + 2];
        const glm::vec3 p0(vertices[a].x, vertices[a].y, vertices[a].z);
        const glm::vec3 p1(vertices[b].x, vertices[b].y, vertices[b].z);
        const glm::vec3 p2(vertices[c].x, vertices[c].y, vertices[c].z);
        // Twice the triangle's area long: larger triangles weigh more.
        const glm::vec3 n = glm::cross(p0 - p2, p1 - p2);
        sums[a] += n;
        sums[b] += n;
        sums[c] += n;
    }
    for (size_t i = 0; i < vertices.size(); ++i) {
        const glm::vec3& n = sums[i];
        // A zero sum makes the scale infinite and each product NaN, which packs as 0.
        const float scale = 1.0f / std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        vertices[i].normal = PackNormalComponent(n.x * scale) | (PackNormalComponent(n.y * scale) << 8) |
                             (PackNormalComponent(n.z * scale) << 16);
    }
}
