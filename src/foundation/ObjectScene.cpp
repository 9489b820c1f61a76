/*
 * Keeps a flat, unsorted list of shared objects, searched linearly for a pick and pruned by Update
 * through their reference counts.
 */
#include "foundation/ObjectScene.h"

#include <glm/geometric.hpp>

#include <algorithm>

void ObjectScene::AddObject(InteractiveObjectPtr object)
{
    m_objects.push_back(std::move(object));
}

bool ObjectScene::RemoveObject(const InteractiveObjectPtr& object)
{
    const auto found = std::find(m_objects.begin(), m_objects.end(), object);
    if (found == m_objects.end())
        return false;
    m_objects.erase(found);
    return true;
}

InteractiveObjectPtr ObjectScene::FindNearestObject(const glm::vec3& point, float radius) const
{
    const InteractiveObjectPtr* best = nullptr;
    float bestDistance = kSearchDistance;
    int32_t bestPriority = 0;
    for (const InteractiveObjectPtr& object : m_objects) {
        if (!object->m_enabled || !object->Hit(point, radius))
            continue;
        const float distance = glm::distance(point, object->GetPosition());
        // Either test suffices and the winner sets both marks: after priority 5 at distance 10,
        // priority 0 at distance 3 takes over and resets bestPriority to 0, so list order matters.
        if (distance < bestDistance || object->m_priority > bestPriority) {
            best = &object;
            bestDistance = distance;
            bestPriority = object->m_priority;
        }
    }
    return best ? *best : InteractiveObjectPtr();
}

void ObjectScene::Update()
{
    size_t place = 0;
    while (place < m_objects.size()) {
        // After a drop, place stays put, because the entry moved in from the back is still
        // untested.
        if (m_objects[place].use_count() == 1) {
            if (place + 1 < m_objects.size())
                m_objects[place] = std::move(m_objects.back());
            m_objects.pop_back();
        } else {
            ++place;
        }
    }
}
