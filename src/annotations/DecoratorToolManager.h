// DecoratorToolManager: the arrows and boxes of a project.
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

private:
    IProjectCore* m_core = nullptr;
    int m_updateCount = 0;
};
