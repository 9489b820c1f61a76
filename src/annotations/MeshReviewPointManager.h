// MeshReviewPointManager: the review points of a project's reviewed meshes.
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
class IRoomManager;

class MeshReviewPointManager {
public:
    // The meaning of the argument belongs to the review tools; projects pass 1.
    explicit MeshReviewPointManager(int mode) : m_mode(mode) {}

    void Update(GeometryRenderer* front, IRoomManager* room, BaseProject* project)
    {
        (void)front, (void)room, (void)project;
        ++m_updateCount;
    }
    int GetMode() const { return m_mode; }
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
    int m_mode;
    int m_updateCount = 0;
};
