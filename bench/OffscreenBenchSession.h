// What a bench of the application's drawing needs before its first frame: an
// off-screen GL context made current, and the application's resources found
// from a scratch home folder that is removed at the end.
#pragma once

#include "app/ApplicationTestSupport.h"
#include "support/GLContextFixture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <cstdio>

namespace LumivoxBench {

class OffscreenBenchSession {
public:
    OffscreenBenchSession()
    {
        if (!m_context.Valid() || !m_context.MakeCurrent()) {
            std::fprintf(stderr, "no off-screen GL context: %s\n", m_context.Error().c_str());
            return;
        }
        LumivoxTest::UseApplicationResources();
        m_ready = true;
    }
    // False (and said on stderr) without a GL context.
    bool Ready() const { return m_ready; }

private:
    LumivoxTest::OffscreenGLContext m_context;
    LumivoxTest::TempDir m_home;
    LumivoxTest::ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};
    bool m_ready = false;
};

} // namespace LumivoxBench
