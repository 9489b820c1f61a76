// NarrationPlayer: plays recorded narrations back. This is the least the
// projects need until the narration subsystem is built: it keeps the
// database of the project it was given, from which the narrations will be
// read; it is to be replaced, not wrapped, by that subsystem.
//
// Ownership: the application core owns the one player.
//
// Thread safety: application thread only.
#pragma once

#include "projects/ProjectHost.h"

class NarrationPlayer : public INarrationPlayer {
public:
    void InjectDB(ProjectIO::DBAccessor db) override { m_db = db; }

private:
    ProjectIO::DBAccessor m_db;
};
