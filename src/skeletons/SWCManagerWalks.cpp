// The walks and queries of SWCManager: component repainting, reachability,
// component colours, nearest vertices, vertex lookups and the rotation
// between two directions.
#include "skeletons/SWCManager.h"

#include "skeletons/detail/SkeletonWalk.h"

#include "foundation/Palette.h"

#include <glm/geometric.hpp>
#include <glm/vec4.hpp>

#include <cmath>
#include <limits>

using namespace Skeletons::detail;

void SWCManager::DfsComponentPainter(const SWCP::Vertex& start, VisitedSet& visited, int64_t component,
                                     int64_t excluded)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const size_t at = m_vertexIndex.Find(start.id);
    if (at != VertexIndex::kNone)
        PaintComponent(at, component, m_vertexIndex.Find(excluded), 0, &visited);
    else
        m_components[component]; // listed, empty, as after a walk that reached nothing
}

// Adds the ids it reaches to visited, so marks carry over between calls that share the set. The
// walk itself runs on indices, and ids are translated at the edges. An unknown start leaves the
// set as it was.
void SWCManager::Dfs(const SWCP::Vertex& start, VisitedSet& visited, int64_t excluded) const
{
    const size_t at = m_vertexIndex.Find(start.id);
    if (at == VertexIndex::kNone)
        return;
    WalkDepthFirst(
        at, m_vertexIndex.Find(excluded), [this](size_t n) { return m_links.Neighbours(n); },
        [this, &visited](size_t n) {
            // The reference lets one lookup both read and set the mark; the result is true only
            // the first time a vertex is met.
            bool& marked = visited[m_links[n].id];
            const bool fresh = !marked;
            marked = true;
            return fresh;
        },
        [](size_t, size_t) {});
}

glm::ivec3 SWCManager::GetColorByComponent(int64_t id) const
{
    // The remainder keeps the palette index below 255, so components 1 and 256 share a colour.
    return GetPaletteColorInt(static_cast<int32_t>(ComponentOf(id) % 255));
}

// Overwrites position with its skeleton space coordinates, while the returned point is transformed
// back by m_transform. With no vertices the result has id 0, radius 0 and the transformed origin.
SkeletonPoint SWCManager::GetNearestPoint(glm::vec3& position) const
{
    position = ToSkeletonSpace(position);
    const glm::vec3 p = position;
    float best = std::numeric_limits<float>::max();
    const SWCP::Vertex* nearest = nullptr;
    for (const SWCP::Vertex& vertex : m_graph.vertices) {
        const glm::vec3 v(static_cast<float>(vertex.x), static_cast<float>(vertex.y), static_cast<float>(vertex.z));
        const float distance = glm::length(v - p);
        // The strict comparison keeps the first of several equally near vertices.
        if (distance < best) {
            best = distance;
            nearest = &vertex;
        }
    }
    if (!nearest)
        return {0, 0.0f, glm::vec3(m_transform * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f))};
    return GetVertex(nearest->id);
}

// Searches only roots, leaves and branch points, so it finds nothing until BuildContractedGraph
// has filled m_contracted. Like GetNearestPoint, it changes position.
SkeletonPoint SWCManager::GetNearestNode(glm::vec3& position) const
{
    position = ToSkeletonSpace(position);
    const glm::vec3 p = position;
    float best = std::numeric_limits<float>::max();
    int64_t nearest = 0;
    bool found = false;
    for (const auto& [id, node] : m_contracted) {
        const size_t index = m_vertexIndex.Find(id);
        if (index == VertexIndex::kNone)
            continue;
        const SWCP::Vertex& vertex = m_graph.vertices[index];
        const glm::vec3 v(static_cast<float>(vertex.x), static_cast<float>(vertex.y), static_cast<float>(vertex.z));
        const float distance = glm::length(v - p);
        if (distance < best) {
            best = distance;
            nearest = id;
            found = true;
        }
    }
    if (!found)
        return {0, 0.0f, glm::vec3(m_transform * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f))};
    return GetVertex(nearest);
}

// An unknown id comes back unchanged with a tiny radius at the plain origin, so the returned id
// does not tell a caller whether the vertex exists.
SkeletonPoint SWCManager::GetVertex(int64_t id) const
{
    const size_t index = m_vertexIndex.Find(id);
    if (index == VertexIndex::kNone)
        return {id, 0.000001f, glm::vec3(0.0f)};
    const SWCP::Vertex& vertex = m_graph.vertices[index];
    const glm::vec4 position(static_cast<float>(vertex.x), static_cast<float>(vertex.y), static_cast<float>(vertex.z),
                             1.0f);
    return {id, vertex.radius, glm::vec3(m_transform * position)};
}

// Gives the shortest turn that takes u onto v. Both need a length above zero, which
// TeleportToNextNode checks for its branch direction before calling.
glm::quat SWCManager::RotationBetweenVectors(glm::vec3 u, glm::vec3 v)
{
    u = glm::normalize(u);
    v = glm::normalize(v);
    const float cosine = glm::dot(u, v);
    // Near opposite directions s approaches zero and the division below would blow up, so they are
    // handled apart.
    if (!(cosine > -1.0f + 1e-6f)) {
        // Opposite directions: half a turn about any axis perpendicular to
        // u; the one nearest to the x axis, or to y when u lies along x.
        glm::vec3 axis = glm::cross(u, glm::vec3(1.0f, 0.0f, 0.0f));
        if (glm::dot(axis, axis) < 1e-6f)
            axis = glm::cross(u, glm::vec3(0.0f, 1.0f, 0.0f));
        axis = glm::normalize(axis);
        // A half turn has a w of cos 90° = 0 and the unit axis itself as its vector part.
        return glm::quat(0.0f, axis.x, axis.y, axis.z);
    }
    // Here s is twice the cosine of half the angle, and dividing the cross product by it leaves
    // the axis times the sine of that half. From x to y the cosine is 0, s is about 1.414, and w
    // and z are both about 0.707, a quarter turn about z.
    const float s = std::sqrt(2.0f * cosine + 2.0f);
    const glm::vec3 axis = glm::cross(u, v) / s;
    return glm::quat(s / 2.0f, axis.x, axis.y, axis.z);
}
