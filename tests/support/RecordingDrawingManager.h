// Test double: a drawing manager that counts the clears it was asked for
// and clears nothing. Made without a core, it has no palette textures and
// draws nothing.
#pragma once

#include "app/vrscene/DrawingManager.h"

namespace LumivoxTest {

class RecordingDrawingManager : public DrawingManager {
public:
    RecordingDrawingManager() : DrawingManager(nullptr) {}
    void ClearDrawings() override { ++m_clearCount; }
    int GetClearCount() const { return m_clearCount; }

private:
    int m_clearCount = 0;
};

} // namespace LumivoxTest
