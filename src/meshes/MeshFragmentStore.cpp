/*
 * Files the surface fragments of one meshing run in parallel lists per label and recycles the
 * large arrays of the run before. Reset harvests those arrays as spares and sizes the slots, the
 * extraction draws on the spares through TakeSpare, and Add checks a fragment before AddSound
 * files it. The first fragment filed fixes the grid of the run. The methods here share one mutex
 * that is not recursive, so Add does its checks unlocked and leaves the locking to AddSound.
 */
#include "meshes/MeshFragmentStore.h"

#include "foundation/Assert.h"

#include <glm/vector_relational.hpp>

#include <algorithm>
#include <utility>

namespace {

// Moves the arrays of `lists` holding at least MeshFragmentStore::kSpareBytes,
// emptied, into `spares` (by capacity).
template <typename Array>
void KeepSpares(std::vector<std::vector<Array>>& lists, std::multimap<size_t, Array>& spares)
{
    for (std::vector<Array>& list : lists)
        for (Array& array : list)
            if (array.capacity() * sizeof(typename Array::value_type) >= MeshFragmentStore::kSpareBytes) {
                // Clearing keeps the capacity, so the map key is the room a later taker gets. With
                // the limit at 64 KiB, an array of 8-byte vertex keys is kept from 8192 entries
                // on, one of 4-byte triangle numbers from 16384.
                array.clear();
                spares.emplace(array.capacity(), std::move(array));
            }
}

// Best fit by capacity; the caller must hold m_mutex. With spares of 8192 and 20000 entries, a
// request for 10000 to 15000 finds 20000 first, which is above the maximum, and so gets nothing.
template <typename Array>
bool TakeSpareArray(std::multimap<size_t, Array>& spares, Array& array, size_t minCapacity, size_t maxCapacity)
{
    const auto found = spares.lower_bound(minCapacity);
    if (found == spares.end() || found->first > maxCapacity)
        return false;
    array = std::move(found->second);
    spares.erase(found);
    return true;
}

} // namespace

void MeshFragmentStore::Reset(bool splitByID)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const size_t slots = splitByID ? kLabelSlots : 1;
    // Spares nobody took are freed first, so no more than one run's arrays are kept. The lists
    // must be harvested before they are cleared below, or their storage would be freed with them.
    m_spareVertices.clear();
    m_spareTriangles.clear();
    KeepSpares(m_vertexMaps, m_spareVertices);
    KeepSpares(m_triangleLists, m_spareTriangles);
    m_triangleLists.clear();
    m_vertexMaps.clear();
    m_counts.clear();
    m_triangleLists.resize(slots);
    m_vertexMaps.resize(slots);
    m_counts.assign(slots, 0);
    m_splitByID = splitByID;
    // Zero marks a run without fragments: AddSound then accepts whatever valid grid comes first.
    m_grid = glm::ivec3(0);
}

void MeshFragmentStore::Add(FragmentVertices vertexMap, FragmentTriangles triangleList, uint32_t labelId,
                            const glm::ivec3& grid)
{
    // The assembly trusts both: a merge of sorted keys, numbers read unchecked.
    bool ascending = true;
    for (size_t i = 1; i < vertexMap.size() && ascending; ++i)
        ascending = vertexMap[i - 1] < vertexMap[i];
    uint32_t highest = 0;
    for (uint32_t number : triangleList)
        highest = std::max(highest, number);
    // Numbers count from 0, so 3 vertices allow 0 to 2. An empty triangle list also leaves highest
    // at 0, hence the emptiness test, which lets a fragment without vertices or triangles pass.
    if (!ascending || triangleList.size() % 3 != 0 || (!triangleList.empty() && highest >= vertexMap.size())) {
        VXASSERT(false,
                 "MeshFragmentStore::Add: a fragment of %zu vertices (keys %s) and %zu triangle corners (highest "
                 "number %u) is not filed",
                 vertexMap.size(), ascending ? "ascending" : "not ascending", triangleList.size(), highest);
        return;
    }
    AddSound(std::move(vertexMap), std::move(triangleList), labelId, grid);
}

void MeshFragmentStore::AddSound(FragmentVertices vertexMap, FragmentTriangles triangleList, uint32_t labelId,
                                 const glm::ivec3& grid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (labelId < 1 || labelId > m_counts.size()) {
        VXASSERT(false, "MeshFragmentStore::Add: label %u outside the %zu slots", labelId, m_counts.size());
        return;
    }
    // Keys of different grids do not weld; a vertex's position is read from
    // its key in the run's grid.
    if (glm::any(glm::lessThan(grid, glm::ivec3(1))) || (m_grid != glm::ivec3(0) && grid != m_grid)) {
        VXASSERT(false, "MeshFragmentStore::Add: a fragment on a grid of %d x %d x %d in a run on %d x %d x %d",
                 grid.x, grid.y, grid.z, m_grid.x, m_grid.y, m_grid.z);
        return;
    }
    // Set only after both checks, so a refused fragment cannot fix the run's grid.
    m_grid = grid;
    const size_t slot = labelId - 1;
    m_triangleLists[slot].push_back(std::move(triangleList));
    m_vertexMaps[slot].push_back(std::move(vertexMap));
    ++m_counts[slot];
}

bool MeshFragmentStore::TakeSpare(FragmentVertices& array, size_t minCapacity, size_t maxCapacity)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return TakeSpareArray(m_spareVertices, array, minCapacity, maxCapacity);
}

bool MeshFragmentStore::TakeSpare(FragmentTriangles& array, size_t minCapacity, size_t maxCapacity)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return TakeSpareArray(m_spareTriangles, array, minCapacity, maxCapacity);
}

void MeshFragmentStore::ReleaseSpares()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_spareVertices.clear();
    m_spareTriangles.clear();
}

glm::ivec3 MeshFragmentStore::GetGrid() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_grid;
}

int MeshFragmentStore::GetFragmentCount(uint32_t labelId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return labelId >= 1 && labelId <= m_counts.size() ? m_counts[labelId - 1] : 0;
}

const std::vector<FragmentVertices>& MeshFragmentStore::GetVertexMaps(uint32_t labelId) const
{
    // Static, because a reference is returned and must outlive the call.
    static const std::vector<FragmentVertices> kNone;
    std::lock_guard<std::mutex> lock(m_mutex);
    return labelId >= 1 && labelId <= m_vertexMaps.size() ? m_vertexMaps[labelId - 1] : kNone;
}

const std::vector<FragmentTriangles>& MeshFragmentStore::GetTriangleLists(uint32_t labelId) const
{
    static const std::vector<FragmentTriangles> kNone;
    std::lock_guard<std::mutex> lock(m_mutex);
    return labelId >= 1 && labelId <= m_triangleLists.size() ? m_triangleLists[labelId - 1] : kNone;
}
