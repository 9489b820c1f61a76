// RoomManager: the virtual room around the user. This is the least the
// projects need until the VR scene objects are built: a visibility flag and
// a record of the transforms it was asked to move; it is to be replaced, not
// wrapped, by that subsystem.
//
// Ownership: the application core owns the one room.
//
// Thread safety: application thread only.
#pragma once

#include "projects/ProjectHost.h"

class RoomManager : public IRoomManager {
public:
    bool GetRoomVisibilityState() override { return m_visible; }
    void SetRoomVisibleState(bool visible) override { m_visible = visible; }
    void MoveTransformToFrontOfChair(ITransformation* transformation) override
    {
        m_lastMovedTransform = transformation;
        ++m_moveCount;
    }

    ITransformation* GetLastMovedTransform() const { return m_lastMovedTransform; }
    int GetMoveCount() const { return m_moveCount; }

private:
    bool m_visible = true;
    ITransformation* m_lastMovedTransform = nullptr;
    int m_moveCount = 0;
};
