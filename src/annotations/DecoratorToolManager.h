// DecoratorToolManager: the arrows and boxes of a project.
// This is the least the projects need until the annotation tools are built;
// it is to be replaced, not wrapped, when they are.
//
// Ownership: the project holds it through a shared pointer.
//
// Thread safety: application thread only.
#pragma once

#include "projectstore/DBAccessor.h"

class BaseProject;
class GeometryRenderer;
class IProjectCore;

class DecoratorToolManager {
public:
    void SetCore(IProjectCore* core) { m_core = core; }
    IProjectCore* GetCore() const { return m_core; }

    void Update(GeometryRenderer* front, BaseProject* project, float dt)
    {
        (void)front, (void)project, (void)dt;
        ++m_updateCount;
    }
    int GetUpdateCount() const { return m_updateCount; }

    // --- Opening ---
    // Replaces the records with the project's; the records themselves come
    // with the manager's subsystem, so for now the loads are counted.
    void InjectDB(ProjectIO::DBAccessor db)
    {
        (void)db;
        ++m_injectCount;
    }
    int GetInjectCount() const { return m_injectCount; }

private:
    int m_injectCount = 0; // --- Opening ---
    IProjectCore* m_core = nullptr;
    int m_updateCount = 0;
};
