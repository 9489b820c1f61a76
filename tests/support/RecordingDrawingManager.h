// Test double: a drawing manager that counts the clears it was asked for.
#pragma once

#include "projects/ProjectHost.h"

namespace LumivoxTest {

class RecordingDrawingManager : public IDrawingManager {
public:
    void ClearDrawings() override { ++m_clearCount; }
    int GetClearCount() const { return m_clearCount; }

private:
    int m_clearCount = 0;
};

} // namespace LumivoxTest
