/*
 * Grows the list of touched triangles and prepares a volume query: the counts are cleared, and in
 * first-contact mode the last answer is handed back before the cache is emptied.
 */
#include "collision/VolumeCollider.h"

#include "collision/MeshInterface.h"

#include <algorithm>
#include <cstring>

namespace Collision {

bool Container::Resize(uint32_t needed)
{
    constexpr uint64_t maxEntries = 0xFFFFFFFFull;
    constexpr uint32_t largestStep = 65536;
    if (uint64_t(m_count) + needed > maxEntries)
        return false;

    uint32_t capacity;
    if (m_capacity == 0) {
        capacity = 2;
    } else {
        const uint32_t grown = m_capacity * m_growthFactor;  // u32 on purpose: a wrap is caught below
        // At 131072 entries doubling gives 262144, but the step limits it to 196608. At 2^31
        // doubling wraps to 0, so the step is added instead, with 2^32 - 1 as the ceiling.
        if (grown <= m_capacity)
            capacity = uint64_t(m_capacity) + largestStep > maxEntries ? uint32_t(maxEntries) : m_capacity + largestStep;
        else
            capacity = std::min<uint64_t>(grown, uint64_t(m_capacity) + largestStep);
    }
    // A request beyond one growth step gets just the room it needs; the check at the top keeps
    // this sum from wrapping.
    capacity = std::max(capacity, m_count + needed);

    std::unique_ptr<uint32_t[]> items(new uint32_t[capacity]);
    if (m_count != 0)
        std::memcpy(items.get(), m_items.get(), size_t(m_count) * sizeof(uint32_t));
    m_items = std::move(items);
    m_capacity = capacity;
    return true;
}

bool VolumeCollider::InitQuery()
{
    Collider::InitQuery();
    m_nbVolumeBoxTests = 0;
    m_nbVolumeTriangleTests = 0;
    return false;
}

bool VolumeCollider::TakeFirstTouched(VolumeCache& cache, uint32_t& triangle)
{
    Container& list = cache.touchedPrimitives;
    const bool any = list.GetNbEntries() != 0;
    // Read first, because the reset below empties the list.
    if (any)
        triangle = list[0];
    ResetForPlainQuery(cache);
    // The list may come from another model; an index past this mesh would
    // read outside it.
    return any && triangle < m_meshInterface->GetNbTriangles();
}

} // namespace Collision
