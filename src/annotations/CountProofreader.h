// CountProofreader: the proofreading of a project's counting points.
// This is the least the projects need until the annotation tools are built;
// it is to be replaced, not wrapped, when they are.
//
// Ownership: the project holds it through a shared pointer.
//
// Thread safety: application thread only.
#pragma once

class BaseProject;
class GeometryRenderer;
class IRoomManager;

class CountProofreader {
public:
    // Runs while the counting-point manager is in its proofreading state.
    void Update(float dt, GeometryRenderer* front, IRoomManager* room, BaseProject* project)
    {
        (void)dt, (void)front, (void)room, (void)project;
        ++m_updateCount;
    }
    int GetUpdateCount() const { return m_updateCount; }

private:
    int m_updateCount = 0;
};
