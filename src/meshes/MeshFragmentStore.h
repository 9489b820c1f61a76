// MeshFragmentStore: the partial surfaces of one meshing run, per label. Each
// raster job extracts one fragment per label it meets (MarchingCubes::
// ExtractRasterSurface and ExtractRasterSurfacesByID) and files it here; the
// assembly of a label later welds all its fragments by their edge keys.
//
// A fragment is two flat arrays: its vertices as their edge keys, ascending
// without repeats, and its triangles as three numbers of its own vertices
// each, in the order the cells emitted them. A vertex's position follows from
// its key and the grid the keys count edges of (MarchingCubes::EdgeKey), which
// the store keeps for the run: fragments keep no positions, which takes two
// thirds off the memory a dense surface's fragments fill.
//
// Ownership: the mesh manager owns the store; Add takes the fragment's arrays
// over.
//
// Thread safety: Add and Reset may be called from any thread; m_mutex guards
// every slot. The read accessors are for the assembly, which runs after the
// last Add of a run.
#pragma once

#include <glm/vec3.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

// The edge keys of a fragment's vertices, ascending, each key once.
using FragmentVertices = std::vector<uint64_t>;
// Three vertex numbers per triangle, each naming an entry of its fragment's
// vertices.
using FragmentTriangles = std::vector<uint32_t>;

class MeshFragmentStore {
public:
    // Slots of split-by-ID mode: one per 16-bit label id 1..65535.
    static constexpr uint32_t kLabelSlots = 65535;

    MeshFragmentStore() { Reset(false); }
    MeshFragmentStore(const MeshFragmentStore&) = delete;
    MeshFragmentStore& operator=(const MeshFragmentStore&) = delete;

    // Drops every fragment and sizes the store for a new run: 65535 slots
    // when splitting by id, else one. The run's grid is that of its first
    // fragment. The arrays of the dropped fragments of
    // at least kSpareBytes are kept, emptied, for the new run's extraction
    // (TakeSpare), so that it writes into memory already faulted in rather
    // than into fresh pages, until ReleaseSpares or the next Reset.
    void Reset(bool splitByID);
    // The emptied array of a fragment dropped by the last Reset with the
    // least room of those with room for minCapacity to maxCapacity entries,
    // moved into `array` (whose own storage is given back); false, with
    // `array` unchanged, when none is kept.
    bool TakeSpare(FragmentVertices& array, size_t minCapacity, size_t maxCapacity = SIZE_MAX);
    bool TakeSpare(FragmentTriangles& array, size_t minCapacity, size_t maxCapacity = SIZE_MAX);
    // Gives back the kept arrays no extraction took: for when a run's last
    // extraction is over, so the store holds no more than its fragments.
    void ReleaseSpares();

    // Arrays from this size on are kept: smaller ones come from malloc's
    // heap, where the new run's arrays reuse what the dropped ones freed.
    static constexpr size_t kSpareBytes = size_t(64) << 10;
    // Files one fragment under labelId (1 .. slot count), its keys counting
    // the edges of a grid of `grid` voxels. A label outside the slots, a grid
    // other than the run's (or without voxels), keys out of order or
    // repeated, or a triangle naming a vertex the fragment does not hold is a
    // programming error: asserted, nothing filed.
    void Add(FragmentVertices vertexMap, FragmentTriangles triangleList, uint32_t labelId, const glm::ivec3& grid);
    // The same for a fragment sound by construction (the extraction's, whose
    // keys ascend and whose numbers name its vertices as it makes them):
    // only the label and the grid are checked, so filing does not read a
    // large fragment through once more.
    void AddSound(FragmentVertices vertexMap, FragmentTriangles triangleList, uint32_t labelId,
                  const glm::ivec3& grid);

    // The grid the run's keys count edges of; (0, 0, 0) before its first
    // fragment.
    glm::ivec3 GetGrid() const;
    bool GetSplitByID() const { return m_splitByID; }
    uint32_t GetSlotCount() const { return static_cast<uint32_t>(m_counts.size()); }
    // Fragments filed under the label so far; 0 for a label outside the slots.
    int GetFragmentCount(uint32_t labelId) const;
    // The fragments of the label in filing order (same order in both lists).
    const std::vector<FragmentVertices>& GetVertexMaps(uint32_t labelId) const;
    const std::vector<FragmentTriangles>& GetTriangleLists(uint32_t labelId) const;

private:
    mutable std::mutex m_mutex;
    // Per slot (label id - 1); guarded by m_mutex.
    std::vector<std::vector<FragmentTriangles>> m_triangleLists;
    std::vector<std::vector<FragmentVertices>> m_vertexMaps;
    std::vector<int> m_counts;
    bool m_splitByID = false;
    glm::ivec3 m_grid{0}; // guarded by m_mutex
    // Emptied arrays of the fragments the last Reset dropped, by capacity;
    // guarded by m_mutex.
    std::multimap<size_t, FragmentVertices> m_spareVertices;
    std::multimap<size_t, FragmentTriangles> m_spareTriangles;
};
