// NarrationPlayer: plays recorded narrations back. This is the least the
// projects need until the narration subsystem is built: it counts the
// project databases it was given; it is to be replaced, not wrapped, by that
// subsystem.
//
// Ownership: the application core owns the one player.
//
// Thread safety: application thread only.
#pragma once

#include "projects/ProjectHost.h"

class NarrationPlayer : public INarrationPlayer {
public:
    void InjectDB(ProjectIO::DBAccessor db) override
    {
        (void)db;
        ++m_injectCount;
    }
    int GetInjectCount() const { return m_injectCount; }

private:
    int m_injectCount = 0;
};
