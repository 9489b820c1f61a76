// Test support for volume projects that draw or run GPU passes: one context
// for the suite with the shipped scheme file read in it, the settings of the
// volume pass, and a fresh recording core and project folder for every test.
//
// Thread safety: the application (GL) thread of the test.
#pragma once

#include "support/RecordingCore.h"
#include "support/TempDir.h"

#include "volumerender/PhantomTestSupport.h"
#include "volumerender/SchemeTablesTestSupport.h"

#include "render/GL.h"

#include <gtest/gtest.h>

#include <memory>

namespace LumivoxTest {

class ProjectPassTest : public ShippedSchemesTest {
protected:
    void SetUp() override
    {
        ShippedSchemesTest::SetUp();
        if (HasFatalFailure())
            return;
        UseVolumePassSettings();
        // The passes draw the volume alone, without the measurements' scale
        // bar in front of it.
        ConfigManager::SetBoolVariable("scaleBar", false);
        m_core = std::make_unique<RecordingCore>();
        m_core->GetVideoMemoryProbe()->SetForceInjected(true);
        m_core->GetVideoMemoryProbe()->SetInjectedTotalKB(uint64_t(2) << 20);
    }

    void TearDown() override
    {
        if (!HasContext())
            return;
        m_core.reset();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "the test left a GL error pending";
    }

    TempDir m_folder;
    std::unique_ptr<RecordingCore> m_core;
};

} // namespace LumivoxTest
