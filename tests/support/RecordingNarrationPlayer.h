// Test double: the application's narration player that also counts the
// project databases it was given.
#pragma once

#include "narration/NarrationPlayer.h"

namespace LumivoxTest {

class RecordingNarrationPlayer : public NarrationPlayer {
public:
    using NarrationPlayer::NarrationPlayer;
    void InjectDB(const ProjectIO::DBAccessor& db) override
    {
        NarrationPlayer::InjectDB(db);
        ++m_injectCount;
    }
    int GetInjectCount() const { return m_injectCount; }

private:
    int m_injectCount = 0;
};

} // namespace LumivoxTest
