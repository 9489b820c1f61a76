// ObjectScene: the list of pickable objects of the scene. This is the least
// the projects need until the application core's interactive objects are
// built: the objects in the order they were added; it is to be replaced, not
// wrapped, then.
//
// Ownership: the application core owns the one scene; the scene shares the
// objects with whoever added them.
//
// Thread safety: application thread only.
#pragma once

#include "projects/ProjectHost.h"

#include <algorithm>
#include <memory>
#include <vector>

class ObjectScene : public IObjectScene {
public:
    void AddObject(std::shared_ptr<MVD::PlotHandle> object) override { m_objects.push_back(std::move(object)); }
    bool RemoveObject(const std::shared_ptr<MVD::PlotHandle>& object) override
    {
        const auto found = std::find(m_objects.begin(), m_objects.end(), object);
        if (found == m_objects.end())
            return false;
        m_objects.erase(found);
        return true;
    }
    const std::vector<std::shared_ptr<MVD::PlotHandle>>& GetObjects() const { return m_objects; }

private:
    std::vector<std::shared_ptr<MVD::PlotHandle>> m_objects;
};
