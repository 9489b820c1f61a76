// Assembly of a label's fragments into one indexed mesh, its connected
// components, and the split into one mesh per component.
#include "meshes/MarchingCubes.h"
#include "meshes/QuadricSimplifier.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

namespace MarchingCubes {

namespace {

// Union-find over the vertices of one assembly: union links the second root
// under the first, find halves the path it walks.
class VertexUnion {
public:
    explicit VertexUnion(uint64_t count) : m_parent(count), m_size(count, 1)
    {
        for (uint64_t v = 0; v < count; ++v)
            m_parent[v] = v;
    }

    uint64_t Find(uint64_t v)
    {
        while (m_parent[v] != v) {
            m_parent[v] = m_parent[m_parent[v]];
            v = m_parent[v];
        }
        return v;
    }

    void Unite(uint64_t a, uint64_t b)
    {
        const uint64_t ra = Find(a), rb = Find(b);
        if (ra == rb)
            return;
        m_parent[rb] = ra;
        m_size[ra] += m_size[rb];
    }

    void UniteTriangles(const MCMesh& mesh)
    {
        for (uint64_t t = 0; t < mesh.triangleCount; ++t) {
            const uint64_t* tri = &mesh.indices[3 * t];
            Unite(tri[0], tri[1]);
            Unite(tri[1], tri[2]);
            Unite(tri[2], tri[0]);
        }
    }

    // Records the components of the mesh with more than the minimum number
    // of vertices and triangles, by ascending root.
    void FindComponents(MCMesh& mesh)
    {
        const uint64_t count = m_parent.size();
        std::vector<uint64_t> roots;
        std::vector<uint64_t> triangles(count, 0);
        std::vector<char> met(count, 0);
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t root = Find(i);
            m_parent[i] = root;
            if (!met[root]) {
                met[root] = 1;
                roots.push_back(root);
            }
        }
        mesh.triangleRoots.assign(mesh.triangleCount, 0);
        for (uint64_t t = 0; t < mesh.triangleCount; ++t) {
            const uint64_t root = Find(mesh.indices[3 * t]);
            mesh.triangleRoots[t] = root;
            ++triangles[root];
        }
        // File names follow the component order, so it must not change from
        // run to run.
        std::sort(roots.begin(), roots.end());
        mesh.componentCount = 0;
        mesh.componentRoots.clear();
        mesh.componentVertexCounts.clear();
        mesh.componentTriangleCounts.clear();
        for (uint64_t root : roots) {
            if (m_size[root] > kMinimumComponentSize && triangles[root] > kMinimumComponentSize) {
                mesh.componentRoots.push_back(root);
                mesh.componentVertexCounts.push_back(m_size[root]);
                mesh.componentTriangleCounts.push_back(triangles[root]);
                ++mesh.componentCount;
            }
        }
    }

private:
    std::vector<uint64_t> m_parent;
    std::vector<uint64_t> m_size;
};

// Welds the label's fragments: vertices numbered by ascending key, the
// triangles of all fragments in filing order rewritten to those numbers.
// Each fragment's vertices are sorted, so one merge of all of them numbers
// every vertex: the fragment with the smallest next key hands over its whole
// run of keys up to the next fragment's, and a key met again (the faces two
// blocks share) keeps the number it was given first.
std::shared_ptr<MCMesh> WeldFragments(const MeshFragmentStore& store, uint32_t labelId)
{
    std::shared_ptr<MCMesh> mesh = MakeMCMesh();
    if (store.GetFragmentCount(labelId) < 1)
        return mesh;
    const std::vector<FragmentVertices>& maps = store.GetVertexMaps(labelId);
    const std::vector<FragmentTriangles>& lists = store.GetTriangleLists(labelId);

    // The number of every fragment's vertices, fragment after fragment.
    std::vector<size_t> firstOf(maps.size() + 1, 0);
    for (size_t f = 0; f < maps.size(); ++f)
        firstOf[f + 1] = firstOf[f] + maps[f].size();
    // Every entry is written by the merge before the triangles read it.
    const std::unique_ptr<uint64_t[]> numberOf(new uint64_t[firstOf.back()]);
    mesh->vertices.reserve(firstOf.back());

    struct Head {
        uint64_t key;
        size_t fragment;
    };
    // A min-heap by key; on equal keys the earlier fragment first.
    const auto later = [](const Head& a, const Head& b) {
        return a.key != b.key ? a.key > b.key : a.fragment > b.fragment;
    };
    std::vector<Head> heads;
    std::vector<size_t> next(maps.size(), 0);
    for (size_t f = 0; f < maps.size(); ++f)
        if (!maps[f].empty())
            heads.push_back({maps[f][0].key, f});
    std::make_heap(heads.begin(), heads.end(), later);
    uint64_t lastKey = 0;
    uint64_t count = 0;
    while (!heads.empty()) {
        std::pop_heap(heads.begin(), heads.end(), later);
        const size_t f = heads.back().fragment;
        heads.pop_back();
        const uint64_t limit = heads.empty() ? ~0ull : heads.front().key;
        const FragmentVertices& map = maps[f];
        size_t i = next[f];
        uint64_t* numbers = numberOf.get() + firstOf[f];
        for (; i < map.size() && map[i].key <= limit; ++i) {
            const FragmentVertex& vertex = map[i];
            if (count == 0 || vertex.key != lastKey) {
                mesh->vertices.push_back(MCVertex{vertex.position[0], vertex.position[1], vertex.position[2], 0u});
                lastKey = vertex.key;
                ++count;
            }
            numbers[i] = count - 1;
        }
        next[f] = i;
        if (i < map.size()) {
            heads.push_back({map[i].key, f});
            std::push_heap(heads.begin(), heads.end(), later);
        }
    }
    mesh->vertexCount = count;

    size_t indexCount = 0;
    for (const FragmentTriangles& list : lists)
        indexCount += list.size();
    mesh->triangleCount = indexCount / 3;
    mesh->indices.reserve(indexCount);
    for (size_t f = 0; f < lists.size(); ++f) {
        const uint64_t* numbers = numberOf.get() + firstOf[f];
        for (uint32_t local : lists[f])
            mesh->indices.push_back(numbers[local]);
    }
    return mesh;
}

} // namespace

int SimplificationTarget(uint64_t triangleCount)
{
    return static_cast<int32_t>(triangleCount) / 3;
}

std::shared_ptr<MCMesh> AssembleLabelMesh(const MeshFragmentStore& store, bool findComponents, uint32_t labelId)
{
    std::shared_ptr<MCMesh> mesh = WeldFragments(store, labelId);
    if (findComponents) {
        VertexUnion components(mesh->vertexCount);
        components.UniteTriangles(*mesh);
        components.FindComponents(*mesh);
    }
    return mesh;
}

std::shared_ptr<MCMesh> AssembleLabelMeshSimplified(const MeshFragmentStore& store, bool findComponents,
                                                    uint32_t labelId)
{
    std::shared_ptr<MCMesh> mesh = WeldFragments(store, labelId);

    QuadricSimplifier simplifier;
    std::vector<SimplifierTriangle>& triangles = simplifier.Triangles();
    triangles.resize(mesh->triangleCount);
    for (uint64_t t = 0; t < mesh->triangleCount; ++t)
        for (int j = 0; j < 3; ++j)
            triangles[t].v[j] = static_cast<int32_t>(mesh->indices[3 * t + static_cast<uint64_t>(j)]);
    std::vector<SimplifierVertex>& vertices = simplifier.Vertices();
    vertices.resize(mesh->vertexCount);
    for (uint64_t i = 0; i < mesh->vertexCount; ++i) {
        vertices[i].p[0] = mesh->vertices[i].x;
        vertices[i].p[1] = mesh->vertices[i].y;
        vertices[i].p[2] = mesh->vertices[i].z;
    }
    simplifier.Simplify(SimplificationTarget(mesh->triangleCount), 7.0, false);

    mesh->vertexCount = simplifier.Vertices().size();
    mesh->triangleCount = simplifier.Triangles().size();
    mesh->vertices.resize(mesh->vertexCount);
    mesh->indices.assign(3 * mesh->triangleCount, 0);
    simplifier.WriteBack(mesh->vertices, mesh->indices);
    if (findComponents) {
        VertexUnion components(mesh->vertexCount);
        components.UniteTriangles(*mesh);
        components.FindComponents(*mesh);
    }
    return mesh;
}

std::vector<std::shared_ptr<MCMesh>> SplitComponents(const MCMesh& mesh)
{
    std::vector<std::shared_ptr<MCMesh>> parts;
    std::unordered_map<uint64_t, size_t> componentOf;
    for (uint64_t k = 0; k < mesh.componentCount; ++k) {
        std::shared_ptr<MCMesh> part = MakeMCMesh();
        part->vertices.reserve(mesh.componentVertexCounts[k]);
        part->indices.reserve(3 * mesh.componentTriangleCounts[k]);
        parts.push_back(part);
        componentOf[mesh.componentRoots[k]] = static_cast<size_t>(k);
    }
    if (parts.empty())
        return parts;
    // The new number of each source vertex within its component (one
    // component per vertex, so one array serves all).
    constexpr uint64_t kUnset = ~0ull;
    std::vector<uint64_t> newIndex(mesh.vertexCount, kUnset);
    for (uint64_t t = 0; t < mesh.triangleCount; ++t) {
        const auto found = componentOf.find(mesh.triangleRoots[t]);
        if (found == componentOf.end())
            continue;
        MCMesh& part = *parts[found->second];
        for (int j = 0; j < 3; ++j) {
            const uint64_t v = mesh.indices[3 * t + static_cast<uint64_t>(j)];
            if (newIndex[v] == kUnset) {
                newIndex[v] = part.vertexCount++;
                const MCVertex& vertex = mesh.vertices[v];
                part.vertices.push_back(vertex);
                part.GrowBounds(glm::vec3(vertex.x, vertex.y, vertex.z));
            }
            part.indices.push_back(newIndex[v]);
        }
        ++part.triangleCount;
    }
    return parts;
}

} // namespace MarchingCubes
