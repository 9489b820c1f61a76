// LabelManager: the text labels of a project.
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
class LabelTextureFactory;

class LabelManager {
public:
    void Update(BaseProject* project, GeometryRenderer* front, LabelTextureFactory* labels)
    {
        (void)project, (void)front, (void)labels;
        ++m_updateCount;
    }
    int GetUpdateCount() const { return m_updateCount; }

    // --- Opening ---
    // Replaces the labels with the project's, their textures made by
    // `labels`; the labels themselves come with the annotation tools, so for
    // now the loads are counted.
    void InjectDB(ProjectIO::DBAccessor db, LabelTextureFactory* labels)
    {
        (void)db, (void)labels;
        ++m_injectCount;
    }
    int GetInjectCount() const { return m_injectCount; }

private:
    int m_injectCount = 0; // --- Opening ---
    int m_updateCount = 0;
};
