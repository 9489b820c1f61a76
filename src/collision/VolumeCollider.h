// Collision::VolumeCollider: the base of the colliders that list the triangles
// of a Collision::Model touching a volume (SphereCollider.h, AABBCollider.h),
// and the caches those colliders keep their results in between queries.
//
// Collision::Container is the growable list of touched triangle indices.
// Collision::VolumeCache holds that list and the model it answers for; the
// sphere and box caches add the enlarged ("fat") volume that lets a query in
// all-contacts mode with temporal coherence answer a following query whose
// volume stays inside it from the stored list. A cache names a model only
// while its list is that model's answer for the fat volume; every other query
// that rewrites the list clears the name.
//
// The caches belong to the caller and serve one model at a time; a cache
// shared by several callers must be guarded by them. Colliders are used by one
// thread at a time and only read the model.
#pragma once

#include <cstdint>
#include <memory>

#include <glm/vec3.hpp>

#include "collision/Collider.h"
#include "collision/CollisionAABB.h"

namespace Collision {

// A list of u32 that grows 2, 4, 8, ... 65536 entries, then by 65536 at a time
// (a touched list may reach the triangle count of a large mesh, where doubling
// would waste most of the last step).
class Container {
public:
    Container() = default;
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    // Appends a value, growing first when full. False, and the value dropped,
    // only when the list already holds 2^32 - 1 entries.
    bool Add(uint32_t value)
    {
        if (m_count == m_capacity && !Resize(1))
            return false;
        m_items[m_count++] = value;
        return true;
    }
    // Empties the list and keeps its storage.
    void Reset() { m_count = 0; }
    // Makes room for `needed` more entries; false when the count would pass
    // 2^32 - 1. Running out of memory throws std::bad_alloc.
    bool Resize(uint32_t needed = 1);

    uint32_t GetNbEntries() const { return m_count; }
    uint32_t GetCapacity() const { return m_capacity; }
    uint32_t GetEntry(uint32_t i) const { return m_items[i]; }
    uint32_t operator[](uint32_t i) const { return m_items[i]; }
    const uint32_t* GetEntries() const { return m_items.get(); }

private:
    uint32_t m_capacity = 0;
    uint32_t m_count = 0;
    std::unique_ptr<uint32_t[]> m_items;
    uint32_t m_growthFactor = 2;
};

struct VolumeCache {
    Container touchedPrimitives;
    // The model whose fat-volume answer the list holds; null when none does.
    const Model* model = nullptr;
};

struct SphereCache : VolumeCache {
    glm::vec3 center{0.0f};
    float fatSqRadius = 0.0f;
    // Radius x sqrt(1.1), about 5% more: enough slack for a pointer that
    // moves a little between frames.
    float fatCoeff = 1.1f;
};

struct AABBCache : VolumeCache {
    CollisionAABB fatBox;
    float fatCoeff = 1.1f;  // extents x 1.1
};

class VolumeCollider : public Collider {
public:
    VolumeCollider() = default;

    // Every flag combination works for volumes.
    const char* ValidateSettings() override { return nullptr; }

    uint32_t GetNbVolumeBoxTests() const { return m_nbVolumeBoxTests; }
    uint32_t GetNbVolumeTriangleTests() const { return m_nbVolumeTriangleTests; }

protected:
    // Clears the result flags and both counts.
    bool InitQuery() override;

    // The list of a full query that does not keep a fat volume: the cache no
    // longer answers for one.
    void ResetForPlainQuery(VolumeCache& cache)
    {
        cache.touchedPrimitives.Reset();
        cache.model = nullptr;
    }
    // Temporal coherence in first-contact mode: empties the cache's list and
    // gives its first triangle, to be retested; false when there is none.
    bool TakeFirstTouched(VolumeCache& cache, uint32_t& triangle);
    // A retested triangle still touches: it is the answer, from the cache.
    void KeepFirstTouched(uint32_t triangle)
    {
        AddTouched(triangle);
        m_flags |= TemporalHit;
    }

    void AddTouched(uint32_t triangle)
    {
        m_touchedPrimitives->Add(triangle);
        m_flags |= Contact;
    }

    Container* m_touchedPrimitives = nullptr;
    glm::vec3 m_centerCoeff{0.0f};
    glm::vec3 m_extentsCoeff{0.0f};
    uint32_t m_nbVolumeBoxTests = 0;
    uint32_t m_nbVolumeTriangleTests = 0;
};

} // namespace Collision
