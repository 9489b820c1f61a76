// Assembly of a label's fragments into one indexed mesh, its connected
// components, and the split into one mesh per component.
#include "meshes/MarchingCubes.h"
#include "meshes/MCArrayCache.h"
#include "meshes/QuadricSimplifier.h"

#include "foundation/SystemInfo.h"
#include "foundation/UninitialisedAllocator.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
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

// Large welds run on every CPU the process may use; below this many
// fragment vertices and triangle corners together, starting threads costs
// more than it saves.
constexpr size_t kParallelWeld = size_t(1) << 18;
// Triangle corners rewritten per task of the parallel pass.
constexpr size_t kCornersPerTask = size_t(1) << 20;

// Runs work(i) for every i below count, each once, on `threads` threads (the
// caller's among them), each thread taking the next i in turn. The caller
// returns once every i is done, without waiting for helpers that have not
// started: on a busy machine the scheduler may start a new thread
// milliseconds late, after the others have taken every i, and such a helper
// then ends by itself without touching work.
template <typename Work>
void ForEachTask(size_t count, unsigned threads, const Work& work)
{
    struct Shared {
        std::atomic<size_t> next{0};
        std::mutex mutex;
        std::condition_variable finished;
        size_t done = 0; // guarded by mutex
    };
    const auto shared = std::make_shared<Shared>();
    // `work` is reached only through an i below count, which no helper takes
    // once the caller has returned.
    const auto run = [shared, count, &work] {
        for (size_t i = shared->next++; i < count; i = shared->next++) {
            work(i);
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (++shared->done == count)
                shared->finished.notify_all();
        }
    };
    for (unsigned t = 1; t < threads && t < count; ++t)
        std::thread(run).detach();
    run();
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->finished.wait(lock, [&] { return shared->done == count; });
}

// Gives a new array's memory its pages, a stretch per thread, before it is
// first written: a mesh of millions of triangles otherwise spends much of
// its weld in page faults taken one after another.
void PrefaultInParallel(void* memory, size_t bytes, unsigned threads)
{
    if (threads < 2)
        return;
    constexpr size_t kStretch = size_t(8) << 20;
    ForEachTask((bytes + kStretch - 1) / kStretch, threads, [&](size_t s) {
        const size_t first = s * kStretch;
        SB::PrefaultBytes(static_cast<char*>(memory) + first, std::min(kStretch, bytes - first));
    });
}

// Sizes an empty array of the mesher's kept memory to `count` entries, left
// unwritten, and gives its memory its pages unless it is memory an earlier
// run's array had, whose pages are in already (faulting in pages that are
// present still walks them all).
template <typename Array>
void SizeFaultedIn(Array& array, size_t count, unsigned threads)
{
    array.resize(count);
    if (count > 0 && !MCArrayCache::LastAllocationWasKept())
        PrefaultInParallel(array.data(), count * sizeof(typename Array::value_type), threads);
}

// Division by a fixed divisor as a multiplication by its reciprocal, made
// exact by one step either way: the weld reads millions of vertex positions
// out of their keys, and a division instruction would cost more than the
// rest of it. Exact for every dividend (those of 2^52 and above, beyond any
// grid's keys, are divided plainly).
class FixedDivisor {
public:
    explicit FixedDivisor(uint64_t divisor) : m_divisor(divisor), m_inverse(1.0 / static_cast<double>(divisor)) {}

    uint64_t Divide(uint64_t n) const
    {
        if (n >= (uint64_t(1) << 52))
            return n / m_divisor;
        // Within one of the quotient: n and the reciprocal are each off by
        // less than a part in 2^52.
        uint64_t q = static_cast<uint64_t>(static_cast<double>(n) * m_inverse);
        if (q * m_divisor > n)
            --q;
        else if (n - q * m_divisor >= m_divisor)
            ++q;
        return q;
    }

private:
    uint64_t m_divisor;
    double m_inverse;
};

// The vertex of an edge key in a grid of `grid` voxels (EdgeKey's inverse
// followed by EdgeVertexPosition, to the same bits).
class KeyPositions {
public:
    explicit KeyPositions(const glm::ivec3& grid)
        : m_width(static_cast<uint64_t>(std::max(grid.x, 1))), m_height(static_cast<uint64_t>(std::max(grid.y, 1))),
          m_rowOf(m_width), m_sliceOf(m_height)
    {
    }

    MCVertex VertexOf(uint64_t key) const
    {
        const uint64_t corner = key / 3;
        const uint64_t axis = key - 3 * corner;
        const uint64_t row = m_rowOf.Divide(corner);
        const uint64_t z = m_sliceOf.Divide(row);
        const uint64_t x = corner - row * m_width, y = row - z * m_height;
        return MCVertex{static_cast<float>(x) + (axis == 0 ? 1.0f : 0.5f),
                        static_cast<float>(y) + (axis == 1 ? 1.0f : 0.5f),
                        static_cast<float>(z) + (axis == 2 ? 1.0f : 0.5f), 0u};
    }

private:
    uint64_t m_width, m_height;
    FixedDivisor m_rowOf, m_sliceOf;
};

// Welds the label's fragments: vertices numbered by ascending key, the
// triangles of all fragments in filing order rewritten to those numbers.
//
// Each fragment's vertices are sorted, so a merge of all of them numbers
// every vertex. The key space is cut into parts at keys sampled from the
// fragments, and the parts are merged side by side: each numbers its own
// distinct keys from 0 (a key met again, on the faces two blocks share,
// keeps the number it was given first), the counts of the parts before it
// then move its numbers into place while its vertices are written, and last
// the triangles are rewritten a stretch at a time. One part, on one thread,
// for a small mesh; the result is the same whatever the parts.
//
// Number: the type of the mesh numbers kept per fragment vertex while the
// triangles are rewritten; 32 bits whenever the fragments hold fewer
// vertices than that counts (always, in practice), which halves the memory
// the weld takes fresh beside the mesh and the bytes the rewrite reads.
template <typename Number>
class FragmentWeld {
public:
    FragmentWeld(const std::vector<FragmentVertices>& maps, const std::vector<FragmentTriangles>& lists,
                 const glm::ivec3& grid)
        : m_maps(maps), m_lists(lists), m_positions(grid), m_firstOf(maps.size() + 1, 0),
          m_cornerOf(lists.size() + 1, 0)
    {
        for (size_t f = 0; f < maps.size(); ++f)
            m_firstOf[f + 1] = m_firstOf[f] + maps[f].size();
        for (size_t f = 0; f < lists.size(); ++f)
            m_cornerOf[f + 1] = m_cornerOf[f] + lists[f].size();
        if (m_firstOf.back() + m_cornerOf.back() >= kParallelWeld)
            m_threads = static_cast<unsigned>(std::clamp(GetUsableCpuCount(), 1, 256));
    }

    std::shared_ptr<MCMesh> Run()
    {
        std::shared_ptr<MCMesh> mesh = MakeMCMesh();
        CutKeySpace();
        // Every entry is written by the merge before anything reads it.
        const size_t entries = m_firstOf.back();
        SizeFaultedIn(m_numberOf, entries, m_threads);

        const size_t parts = m_splitters.size() + 1;
        std::vector<uint64_t> firstNumber(parts + 1, 0);
        ForEachTask(parts, m_threads, [&](size_t part) { firstNumber[part + 1] = NumberPart(part); });
        for (size_t part = 0; part < parts; ++part)
            firstNumber[part + 1] += firstNumber[part];

        mesh->vertexCount = firstNumber.back();
        // Left unwritten by the sizing; the parts below write every vertex.
        SizeFaultedIn(mesh->vertices, mesh->vertexCount, m_threads);
        ForEachTask(parts, m_threads,
                    [&](size_t part) { PlacePart(part, firstNumber[part], mesh->vertices.data()); });

        const size_t corners = m_cornerOf.back();
        mesh->triangleCount = corners / 3;
        // Left unwritten by the sizing; the stretches below fill every entry.
        SizeFaultedIn(mesh->indices, corners, m_threads);
        std::vector<std::array<size_t, 3>> stretches; // fragment, first corner, end
        for (size_t f = 0; f < m_lists.size(); ++f)
            for (size_t first = 0; first < m_lists[f].size(); first += kCornersPerTask)
                stretches.push_back({f, first, std::min(m_lists[f].size(), first + kCornersPerTask)});
        ForEachTask(stretches.size(), m_threads, [&](size_t s) {
            const auto [f, first, end] = stretches[s];
            const Number* numbers = m_numberOf.data() + m_firstOf[f];
            const uint32_t* local = m_lists[f].data();
            uint64_t* out = mesh->indices.data() + m_cornerOf[f];
            for (size_t i = first; i < end; ++i)
                out[i] = numbers[local[i]];
        });
        return mesh;
    }

private:
    // The splitting keys (ascending, distinct) and, per part boundary and
    // fragment, the first vertex at or above it.
    void CutKeySpace()
    {
        const size_t fragments = m_maps.size();
        const size_t entries = m_firstOf.back();
        if (m_threads > 1 && entries > 0) {
            // Some parts more than threads, so that an uneven part does not
            // leave the others idle.
            const size_t wanted = 8 * static_cast<size_t>(m_threads);
            std::vector<uint64_t> samples;
            for (const FragmentVertices& map : m_maps) {
                const size_t count = (map.size() * 32 * wanted + entries - 1) / entries;
                for (size_t k = 0; k < count; ++k)
                    samples.push_back(map[k * map.size() / count]);
            }
            std::sort(samples.begin(), samples.end());
            for (size_t k = 1; k < wanted; ++k) {
                const uint64_t key = samples[k * samples.size() / wanted];
                if (key > 0 && (m_splitters.empty() || key > m_splitters.back()))
                    m_splitters.push_back(key);
            }
        }
        const size_t parts = m_splitters.size() + 1;
        m_cuts.assign((parts + 1) * fragments, 0);
        for (size_t f = 0; f < fragments; ++f) {
            const FragmentVertices& map = m_maps[f];
            for (size_t k = 0; k < m_splitters.size(); ++k)
                m_cuts[(k + 1) * fragments + f] =
                    static_cast<size_t>(std::lower_bound(map.begin(), map.end(), m_splitters[k]) - map.begin());
            m_cuts[parts * fragments + f] = map.size();
        }
    }

    size_t Cut(size_t boundary, size_t fragment) const { return m_cuts[boundary * m_maps.size() + fragment]; }

    // Numbers the distinct keys of one part from 0 in ascending order: the
    // fragment with the smallest next key hands over its whole run of keys
    // up to the next fragment's. Gives the part's count.
    uint64_t NumberPart(size_t part)
    {
        struct Head {
            uint64_t key;
            size_t fragment;
        };
        // A min-heap by key; on equal keys the earlier fragment first.
        const auto later = [](const Head& a, const Head& b) {
            return a.key != b.key ? a.key > b.key : a.fragment > b.fragment;
        };
        std::vector<Head> heads;
        std::vector<size_t> next(m_maps.size()), end(m_maps.size());
        for (size_t f = 0; f < m_maps.size(); ++f) {
            next[f] = Cut(part, f);
            end[f] = Cut(part + 1, f);
            if (next[f] < end[f])
                heads.push_back({m_maps[f][next[f]], f});
        }
        std::make_heap(heads.begin(), heads.end(), later);
        uint64_t lastKey = 0;
        uint64_t count = 0;
        while (!heads.empty()) {
            std::pop_heap(heads.begin(), heads.end(), later);
            const size_t f = heads.back().fragment;
            heads.pop_back();
            const uint64_t limit = heads.empty() ? ~0ull : heads.front().key;
            const uint64_t* map = m_maps[f].data();
            Number* numbers = m_numberOf.data() + m_firstOf[f];
            size_t i = next[f];
            for (; i < end[f] && map[i] <= limit; ++i) {
                if (count == 0 || map[i] != lastKey) {
                    lastKey = map[i];
                    ++count;
                }
                numbers[i] = static_cast<Number>(count - 1);
            }
            next[f] = i;
            if (i < end[f]) {
                heads.push_back({map[i], f});
                std::push_heap(heads.begin(), heads.end(), later);
            }
        }
        return count;
    }

    // Moves the part's numbers past those of the parts before it and writes
    // its vertices, their positions read from their keys (a shared key is
    // written once per fragment holding it, always with the same position,
    // by this part only).
    void PlacePart(size_t part, uint64_t firstNumber, MCVertex* vertices)
    {
        for (size_t f = 0; f < m_maps.size(); ++f) {
            const uint64_t* map = m_maps[f].data();
            Number* numbers = m_numberOf.data() + m_firstOf[f];
            for (size_t i = Cut(part, f), end = Cut(part + 1, f); i < end; ++i) {
                const uint64_t number = numbers[i] + firstNumber;
                numbers[i] = static_cast<Number>(number);
                vertices[number] = m_positions.VertexOf(map[i]);
            }
        }
    }

    const std::vector<FragmentVertices>& m_maps;
    const std::vector<FragmentTriangles>& m_lists;
    const KeyPositions m_positions;
    // Where each fragment's vertices and triangle corners start in the
    // concatenation of all fragments'.
    std::vector<size_t> m_firstOf;
    std::vector<size_t> m_cornerOf;
    unsigned m_threads = 1;
    std::vector<uint64_t> m_splitters;
    std::vector<size_t> m_cuts;
    // The mesh's number of every fragment vertex, fragment after fragment
    // (in memory the next run may take again, as the mesh's arrays).
    std::vector<Number, MCArrayAllocator<Number>> m_numberOf;
};

std::shared_ptr<MCMesh> WeldFragments(const MeshFragmentStore& store, uint32_t labelId)
{
    if (store.GetFragmentCount(labelId) < 1)
        return MakeMCMesh();
    const std::vector<FragmentVertices>& maps = store.GetVertexMaps(labelId);
    const std::vector<FragmentTriangles>& lists = store.GetTriangleLists(labelId);
    // The mesh has no more vertices than the fragments together.
    uint64_t entries = 0;
    for (const FragmentVertices& map : maps)
        entries += map.size();
    const glm::ivec3 grid = store.GetGrid();
    if (entries <= std::numeric_limits<uint32_t>::max())
        return FragmentWeld<uint32_t>(maps, lists, grid).Run();
    return FragmentWeld<uint64_t>(maps, lists, grid).Run();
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
