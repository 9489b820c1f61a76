// Test double: a narration player that counts the project databases it was
// given.
#pragma once

#include "projects/ProjectHost.h"

namespace LumivoxTest {

class RecordingNarrationPlayer : public INarrationPlayer {
public:
    void InjectDB(const ProjectIO::DBAccessor& db) override
    {
        (void)db;
        ++m_injectCount;
    }
    int GetInjectCount() const { return m_injectCount; }

private:
    int m_injectCount = 0;
};

} // namespace LumivoxTest
