#include "support/GLContextFixture.h"

#include "render/GL.h"
#include "render/GLContextLoss.h"
#include "render/HeadlessContext.h"
#include "render/SharedGLContext.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <string>

namespace LumivoxTest {

namespace {

std::atomic<int> g_liveContexts{0};

SB::HeadlessContext::Options TestContextOptions()
{
    // Mesa reads this when the display is initialised; a developer who wants
    // the tests on the GPU sets it to 0.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    // Mesa's on-disk shader cache would skip compiling a source it has seen
    // in an earlier run, and with it the compiler's warnings that tests read;
    // it would also write into the user's cache folder. A suite whose tests
    // only draw with the shaders names a cache folder of the build instead.
    if (const char* folder = std::getenv("LUMIVOX_TEST_SHADER_CACHE"); folder && *folder) {
        setenv("MESA_SHADER_CACHE_DIR", folder, 1);
        setenv("MESA_SHADER_CACHE_DISABLE", "false", 1);
    } else {
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    }
    SB::HeadlessContext::Options options;
    options.majorVersion = 4;
    options.minorVersion = 5;
    return options;
}

} // namespace

// Mesa's driver is dri/*_dri.so or libgallium*.
void KeepGLDriverLoaded()
{
    static std::atomic<bool> kept{false};
    if (kept.load())
        return;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const char* name = info->dlpi_name;
            if (name && (std::strstr(name, "_dri.so") || std::strstr(name, "/libgallium"))) {
                // Takes a reference to the loaded library only, marked never to unload.
                if (dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE))
                    kept.store(true);
            }
            return 0;
        },
        nullptr);
}

struct OffscreenGLContext::Impl {
    SB::HeadlessContext context{TestContextOptions()};
};

OffscreenGLContext::OffscreenGLContext() : m_impl(std::make_unique<Impl>())
{
    ++g_liveContexts;
    // As the application's window does: workers may upload through contexts
    // that share this one's objects.
    if (m_impl->context.Valid()) {
        KeepGLDriverLoaded();
        const SB::HeadlessContext* context = &m_impl->context;
        SB::SetSharedGLContextMaker(this, [context] { return context->MakeShared(); });
    }
}

OffscreenGLContext::~OffscreenGLContext()
{
    SB::WithdrawSharedGLContextMaker(this);
    // The process-wide caches must not hand this context's objects to the
    // next one; they are deleted here, in the context that owns them.
    if (m_impl->context.Valid() && m_impl->context.MakeCurrent())
        SB::NotifyContextLost();
    --g_liveContexts;
}

int OffscreenGLContext::LiveCount()
{
    return g_liveContexts.load();
}

bool OffscreenGLContext::Valid() const
{
    return m_impl->context.Valid();
}

const std::string& OffscreenGLContext::Error() const
{
    return m_impl->context.Error();
}

const std::string& OffscreenGLContext::Description() const
{
    return m_impl->context.Description();
}

bool OffscreenGLContext::MakeCurrent()
{
    return m_impl->context.MakeCurrent();
}

void OffscreenGLContext::ReleaseCurrent()
{
    m_impl->context.ReleaseCurrent();
}

void GLTest::SetUp()
{
    m_context = std::make_unique<OffscreenGLContext>();
    ASSERT_TRUE(m_context->Valid()) << "No off-screen OpenGL context: " << m_context->Error();
    RecordProperty("gl_context", m_context->Description());
}

void GLTest::TearDown()
{
    if (m_context && m_context->Valid()) {
        const GLenum error = glGetError();
        EXPECT_EQ(error, static_cast<GLenum>(GL_NO_ERROR)) << "the test left a GL error pending";
    }
    m_context.reset();
}

} // namespace LumivoxTest
