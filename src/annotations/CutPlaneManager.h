// CutPlaneManager: the cut-plane colour list of a project.
// This is the least the projects need until the annotation tools are built;
// it is to be replaced, not wrapped, when they are.
//
// Ownership: the project holds it through a shared pointer.
//
// Thread safety: application thread only.
#pragma once

class IProjectCore;

class CutPlaneManager {
public:
    explicit CutPlaneManager(IProjectCore* core) : m_core(core) {}

    IProjectCore* GetCore() const { return m_core; }

private:
    IProjectCore* m_core;
};
