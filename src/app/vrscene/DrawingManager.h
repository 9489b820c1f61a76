// DrawingManager: the freehand drawing strokes in the room. This is the
// least the projects need until the VR scene objects are built: there are no
// strokes yet, so a clear has nothing to remove; it is to be replaced, not
// wrapped, by that subsystem.
//
// Ownership: the application core owns the one manager.
//
// Thread safety: application thread only.
#pragma once

#include "projects/ProjectHost.h"

#include "statesync/DrawingNode.h"

class DrawingManager : public IDrawingManager {
public:
    // One node of a drawing as the world state carries it (dynamic slot 27).
    using DrawingNode = StateSync::DrawingNode;

    void ClearDrawings() override {}
};
