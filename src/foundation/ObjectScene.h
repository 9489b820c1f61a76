// ObjectScene: the list of pickable objects that the tools search for the
// one nearest to a controller. The application core keeps the scene of the
// room; other owners may keep scenes of their own.
//
// Ownership: the scene shares its objects with whoever added them, and its
// per-frame Update drops those that nobody else holds any more, so a scene
// keeps an object alive by itself for at most one frame.
//
// Thread safety: application thread only.
#pragma once

#include "foundation/InteractiveObject.h"

#include <glm/vec3.hpp>

#include <vector>

class ObjectScene {
public:
    // Farther than this from the query point, an object of priority 0 or
    // less is never chosen.
    static constexpr float kSearchDistance = 1000000.0f;

    // Appends the object; an object added twice is listed twice.
    void AddObject(InteractiveObjectPtr object);
    // Removes the first entry of the object, keeping the others' order;
    // false when it is not listed.
    bool RemoveObject(const InteractiveObjectPtr& object);

    // Among the enabled objects that `point` with `radius` hits, in list
    // order: an object replaces the best so far when it is nearer (distance
    // to its position) or has a higher priority. Empty when none is hit.
    InteractiveObjectPtr FindNearestObject(const glm::vec3& point, float radius) const;

    // Drops the entries that only the scene holds; the last entry takes each
    // dropped entry's place, so the order changes.
    void Update();

    const std::vector<InteractiveObjectPtr>& GetObjects() const { return m_objects; }

private:
    std::vector<InteractiveObjectPtr> m_objects;
};
