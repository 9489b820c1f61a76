// A sphere mesh for the mesh tools' tests.
#pragma once

#include "meshes/MCMesh.h"
#include "meshes/SurfaceMesh.h"

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace LumivoxTest {

// A closed sphere of 1280 triangles around `centre`, its vertices on the
// sphere of `radius`, outward-facing.
inline std::shared_ptr<SurfaceMesh> MakeSphere(const std::string& name, const glm::vec3& centre, float radius)
{
    // The golden ratio: (±1, ±t, 0) and its cyclic shifts are the twelve corners of a regular
    // icosahedron.
    const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
    std::vector<glm::vec3> points = {{-1, t, 0}, {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                                     {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
    std::vector<glm::uvec3> faces = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                     {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                     {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                     {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
    // The corners start about 1.9 from the origin; at unit length they can be scaled by the radius
    // later.
    for (glm::vec3& p : points)
        p = glm::normalize(p);
    // Each level splits every triangle into four: 20, 80, 320, then 1280 faces, while the points
    // grow from 12 to 42, 162 and 642.
    for (int level = 0; level < 3; ++level) {
        std::map<std::pair<unsigned, unsigned>, unsigned> middles;
        const auto middle = [&](unsigned a, unsigned b) {
            // Neighbouring triangles walk their shared edge in opposite directions, so ordering
            // the pair gives both the same key, and one shared vertex keeps the surface closed.
            const auto key = std::make_pair(std::min(a, b), std::max(a, b));
            const auto found = middles.find(key);
            if (found != middles.end())
                return found->second;
            // The sum needs no halving, since normalising discards its length and pushes the
            // midpoint out onto the unit sphere.
            points.push_back(glm::normalize(points[a] + points[b]));
            return middles[key] = static_cast<unsigned>(points.size() - 1);
        };
        std::vector<glm::uvec3> finer;
        for (const glm::uvec3& f : faces) {
            const unsigned ab = middle(f.x, f.y), bc = middle(f.y, f.z), ca = middle(f.z, f.x);
            // Three corner triangles and the central one, each listed in the winding of the parent
            // so that they still face outward.
            finer.insert(finer.end(), {{f.x, ab, ca}, {f.y, bc, ab}, {f.z, ca, bc}, {ab, bc, ca}});
        }
        faces = std::move(finer);
    }
    MCMesh geometry;
    for (const glm::vec3& p : points) {
        const glm::vec3 at = centre + radius * p;
        MCVertex vertex;
        vertex.x = at.x;
        vertex.y = at.y;
        vertex.z = at.z;
        geometry.vertices.push_back(vertex);
        geometry.GrowBounds(at);
    }
    // The indices stay valid because the vertices were added in the order of the points.
    for (const glm::uvec3& f : faces)
        geometry.indices.insert(geometry.indices.end(), {f.x, f.y, f.z});
    geometry.vertexCount = static_cast<uint32_t>(points.size());
    geometry.triangleCount = static_cast<uint32_t>(faces.size());
    geometry.ComputeNormals();
    // Const and static, so the flag stays false and outlives the call.
    static const std::atomic<bool> noStop{false};
    auto mesh = std::make_shared<SurfaceMesh>(name);
    mesh->SetGeometry(geometry, noStop);
    mesh->SetOpacity(1.0f);
    mesh->Upload(false);
    return mesh;
}

} // namespace LumivoxTest
