#include "meshes/MeshFragmentStore.h"

#include "foundation/Assert.h"

#include <algorithm>
#include <utility>

void MeshFragmentStore::Reset(bool splitByID)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const size_t slots = splitByID ? kLabelSlots : 1;
    m_triangleLists.clear();
    m_vertexMaps.clear();
    m_counts.clear();
    m_triangleLists.resize(slots);
    m_vertexMaps.resize(slots);
    m_counts.assign(slots, 0);
    m_splitByID = splitByID;
}

void MeshFragmentStore::Add(FragmentVertices vertexMap, FragmentTriangles triangleList, uint32_t labelId)
{
    // The assembly trusts both: a merge of sorted keys, numbers read unchecked.
    bool ascending = true;
    for (size_t i = 1; i < vertexMap.size() && ascending; ++i)
        ascending = vertexMap[i - 1].key < vertexMap[i].key;
    uint32_t highest = 0;
    for (uint32_t number : triangleList)
        highest = std::max(highest, number);
    if (!ascending || triangleList.size() % 3 != 0 || (!triangleList.empty() && highest >= vertexMap.size())) {
        VXASSERT(false,
                 "MeshFragmentStore::Add: a fragment of %zu vertices (keys %s) and %zu triangle corners (highest "
                 "number %u) is not filed",
                 vertexMap.size(), ascending ? "ascending" : "not ascending", triangleList.size(), highest);
        return;
    }
    AddSound(std::move(vertexMap), std::move(triangleList), labelId);
}

void MeshFragmentStore::AddSound(FragmentVertices vertexMap, FragmentTriangles triangleList, uint32_t labelId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (labelId < 1 || labelId > m_counts.size()) {
        VXASSERT(false, "MeshFragmentStore::Add: label %u outside the %zu slots", labelId, m_counts.size());
        return;
    }
    const size_t slot = labelId - 1;
    m_triangleLists[slot].push_back(std::move(triangleList));
    m_vertexMaps[slot].push_back(std::move(vertexMap));
    ++m_counts[slot];
}

int MeshFragmentStore::GetFragmentCount(uint32_t labelId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return labelId >= 1 && labelId <= m_counts.size() ? m_counts[labelId - 1] : 0;
}

const std::vector<FragmentVertices>& MeshFragmentStore::GetVertexMaps(uint32_t labelId) const
{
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
