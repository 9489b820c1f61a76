// Assembly of a label's fragments into one indexed mesh, its connected
// components, and the split into one mesh per component.
#include "meshes/MarchingCubes.h"
#include "meshes/QuadricSimplifier.h"

#include <algorithm>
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

// The entry of `key` among sorted vertices, searched outwards from `hint`
// in growing steps: a cell's triangles name keys close to the previous
// cell's. vertices.size() when the key is not there.
size_t FindKey(const FragmentVertices& vertices, uint64_t key, size_t hint)
{
    const size_t count = vertices.size();
    if (count == 0)
        return count;
    size_t low = 0, high = count; // the key, if present, lies in [low, high)
    if (vertices[hint].key < key) {
        size_t step = 1;
        low = hint + 1;
        while (low + step < count && vertices[low + step].key < key) {
            low += step;
            step *= 2;
        }
        high = std::min(low + step + 1, count);
    } else {
        size_t step = 1;
        high = hint + 1;
        while (high > step && vertices[high - 1 - step].key >= key) {
            high -= step;
            step *= 2;
        }
        low = high > step ? high - 1 - step : 0;
    }
    const auto it = std::lower_bound(vertices.begin() + static_cast<std::ptrdiff_t>(low),
                                     vertices.begin() + static_cast<std::ptrdiff_t>(high), key,
                                     [](const FragmentVertex& v, uint64_t k) { return v.key < k; });
    return it != vertices.end() && it->key == key ? static_cast<size_t>(it - vertices.begin()) : count;
}

// Welds the label's fragments: vertices numbered by ascending key, the
// triangles of all fragments in filing order rewritten to those numbers.
std::shared_ptr<MCMesh> WeldFragments(const MeshFragmentStore& store, uint32_t labelId)
{
    std::shared_ptr<MCMesh> mesh = MakeMCMesh();
    if (store.GetFragmentCount(labelId) < 1)
        return mesh;
    const std::vector<FragmentVertices>& maps = store.GetVertexMaps(labelId);
    const std::vector<FragmentTriangles>& lists = store.GetTriangleLists(labelId);

    size_t total = 0;
    for (const FragmentVertices& map : maps)
        total += map.size();
    FragmentVertices merged;
    merged.reserve(total);
    for (const FragmentVertices& map : maps)
        merged.insert(merged.end(), map.begin(), map.end());
    // Equal keys carry equal positions, so which copy survives is no matter.
    std::sort(merged.begin(), merged.end(),
              [](const FragmentVertex& a, const FragmentVertex& b) { return a.key < b.key; });
    merged.erase(std::unique(merged.begin(), merged.end(),
                             [](const FragmentVertex& a, const FragmentVertex& b) { return a.key == b.key; }),
                 merged.end());

    std::vector<uint64_t> keys(merged.size());
    mesh->vertexCount = merged.size();
    mesh->vertices.resize(merged.size());
    for (size_t i = 0; i < merged.size(); ++i) {
        keys[i] = merged[i].key;
        mesh->vertices[i] = MCVertex{merged[i].position[0], merged[i].position[1], merged[i].position[2], 0u};
    }

    size_t keyCount = 0;
    for (const FragmentTriangles& list : lists)
        keyCount += list.size();
    mesh->triangleCount = keyCount / 3;
    mesh->indices.resize(keyCount);
    uint64_t* out = mesh->indices.data();
    for (size_t f = 0; f < lists.size(); ++f) {
        // A fragment's triangles name its own vertices: each key is looked
        // up among the fragment's few vertices, whose global numbers are
        // found once.
        const FragmentVertices& local = maps[f];
        std::vector<uint64_t> globalOf(local.size());
        auto from = keys.begin();
        for (size_t i = 0; i < local.size(); ++i) {
            from = std::lower_bound(from, keys.end(), local[i].key);
            globalOf[i] = static_cast<uint64_t>(from - keys.begin());
        }
        size_t hint = 0;
        for (uint64_t key : lists[f]) {
            const size_t found = FindKey(local, key, hint);
            if (found < local.size()) {
                hint = found;
                *out++ = globalOf[found];
            } else {
                *out++ = static_cast<uint64_t>(std::lower_bound(keys.begin(), keys.end(), key) - keys.begin());
            }
        }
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
