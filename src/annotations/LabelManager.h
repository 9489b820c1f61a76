// LabelManager: the text labels of a project.
// This is the least the projects need until the annotation tools are built;
// it is to be replaced, not wrapped, when they are.
//
// Ownership: the project holds it through a shared pointer.
//
// Thread safety: application thread only.
#pragma once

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

private:
    int m_updateCount = 0;
};
