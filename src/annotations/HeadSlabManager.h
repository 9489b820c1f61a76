// HeadSlabManager: the head-slab state of a project.
// This is the least the projects need until the annotation tools are built;
// it is to be replaced, not wrapped, when they are.
//
// Ownership: the project holds it through a shared pointer.
//
// Thread safety: application thread only.
#pragma once

class BaseProject;

namespace SB {
class VRWorldTransform;
}

class HeadSlabManager {
public:
    // --- Per-frame update (stand-in: counts the calls) ---
    void Update(SB::VRWorldTransform* world, BaseProject* project)
    {
        (void)world, (void)project;
        ++m_updateCount;
    }
    int GetUpdateCount() const { return m_updateCount; }

private:
    int m_updateCount = 0;
};
