// ROIManager: the regions of interest and masks of a project.
// This is the least the projects need until the annotation tools are built;
// it is to be replaced, not wrapped, when they are.
//
// Ownership: the project holds it through a shared pointer.
//
// Thread safety: application thread only.
#pragma once

class BaseProject;
class GeometryRenderer;
class IProjectCore;

class ROIManager {
public:
    ROIManager(IProjectCore* core, bool isAttached) : m_core(core), m_isAttached(isAttached) {}

    void Update(GeometryRenderer* front, BaseProject* project)
    {
        (void)front, (void)project;
        ++m_updateCount;
    }
    IProjectCore* GetCore() const { return m_core; }
    bool GetIsAttached() const { return m_isAttached; }
    int GetUpdateCount() const { return m_updateCount; }

private:
    IProjectCore* m_core;
    bool m_isAttached;
    int m_updateCount = 0;
};
