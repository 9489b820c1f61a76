// Test double: the application's room that also records the transforms it
// was asked to move in front of the chair.
#pragma once

#include "app/vrscene/RoomManager.h"

namespace LumivoxTest {

class RecordingRoomManager : public RoomManager {
public:
    void MoveTransformToFrontOfChair(ITransformation* transformation) override
    {
        RoomManager::MoveTransformToFrontOfChair(transformation);
        m_lastMovedTransform = transformation;
        ++m_moveCount;
    }

    ITransformation* GetLastMovedTransform() const { return m_lastMovedTransform; }
    int GetMoveCount() const { return m_moveCount; }

private:
    ITransformation* m_lastMovedTransform = nullptr;
    int m_moveCount = 0;
};

} // namespace LumivoxTest
