// Test support: an off-screen OpenGL context for GL tests, with no window
// system and no X server.
//
// OffscreenGLContext is the engine's SB::HeadlessContext asking for OpenGL
// 4.5 (core profile, or compatibility where core is refused), with the
// tests' policy on top: unless LIBGL_ALWAYS_SOFTWARE is already set, Mesa is
// asked for its software renderer (llvmpipe), so results do not depend on the
// machine's GPU; its shader cache is switched off, so every compile reports
// afresh, unless LUMIVOX_TEST_SHADER_CACHE names a folder for it (the suites
// that only draw with the shaders, see tests/CMakeLists.txt). GLTest gives each test a fresh context and FAILS the test when none
// can be made: GL tests never skip. Destroying a context empties the
// process-wide caches of GL objects (SB::NotifyContextLost), so every GL
// object a test meets was made in its own context; a suite that keeps one
// context for several suites calls SB::NotifyContextLost itself when it is
// done with it.
//
// Thread safety: a context is used by the thread that created it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace LumivoxTest {

class OffscreenGLContext {
public:
    OffscreenGLContext();
    ~OffscreenGLContext();
    OffscreenGLContext(const OffscreenGLContext&) = delete;
    OffscreenGLContext& operator=(const OffscreenGLContext&) = delete;

    bool Valid() const;
    // Every attempt that failed and why; empty for a valid context.
    const std::string& Error() const;
    // The EGL platform used, the GL version and the renderer.
    const std::string& Description() const;

    bool MakeCurrent();
    void ReleaseCurrent();

    // How many off-screen contexts are alive in the process.
    static int LiveCount();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Keeps the GL driver that the process's current or last context loaded
// mapped until the process ends. EGL unloads the driver with the last context
// of a display, while what it allocated stays referenced from the loaders
// that remain; the leak check would then meet allocations of a library no
// longer mapped, which no suppression by library name can match. Called for
// every valid OffscreenGLContext; a test that makes SB::HeadlessContext
// itself calls it once it has a valid context.
void KeepGLDriverLoaded();

// Base fixture for GL tests: a current context for the test body, and a check
// that the test left no GL error behind.
class GLTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    OffscreenGLContext& Context() { return *m_context; }

private:
    std::unique_ptr<OffscreenGLContext> m_context;
};

} // namespace LumivoxTest
