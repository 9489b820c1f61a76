/*
 * Creates an off-screen OpenGL 4.5 context through EGL for the tests. The constructor collects
 * candidate displays and tries them in order until one has a current context and loaded GL entry
 * points. Failed attempts add their reasons to one error string, which is cleared on success and
 * otherwise tells why no context could be had. GLTest builds such a context before each test and,
 * afterwards, checks for a leftover GL error before destroying it.
 */
#include "render/GLContextFixture.h"

#include "render/GL.h"
#include "render/GLLoader.h"

// Off-screen only: keep Xlib and its macros out.
#define EGL_NO_X11 1
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace LumivoxTest {

namespace {

// Matches whole words in a space-separated list, because strstr alone would accept a prefix.
// Looking for "EGL_a" in "EGL_ab EGL_a", the first hit is followed by 'b' and skipped, the second
// ends at the terminator and counts. A null list, which EGL returns when a query fails, holds
// nothing. The name must not be empty, as the search advances by its length.
bool HasExtension(const char* list, const char* name)
{
    if (!list)
        return false;
    const size_t length = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += length) {
        const bool startsWord = p == list || p[-1] == ' ';
        const bool endsWord = p[length] == ' ' || p[length] == '\0';
        if (startsWord && endsWord)
            return true;
    }
    return false;
}

std::string Hex(EGLint code)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%04X", static_cast<unsigned>(code));
    return text;
}

struct Candidate {
    EGLDisplay display;
    std::string platform;
};

} // namespace

// Owns the EGL handles. The display is stored only once a context has been created on it, and
// Destroy takes EGL_NO_DISPLAY to mean there is nothing to release.
struct OffscreenGLContext::Impl {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;
    std::string error;
    std::string description;

    // Displays worth trying, best first: Mesa's surfaceless platform, then
    // each EGL device with software devices first.
    std::vector<Candidate> Candidates()
    {
        std::vector<Candidate> candidates;
        // With EGL_NO_DISPLAY this asks for the client extensions, which can be read before any
        // display is initialised.
        const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!getPlatformDisplay) {
            error += "EGL has no eglGetPlatformDisplayEXT; ";
            return candidates;
        }
        if (HasExtension(client, "EGL_MESA_platform_surfaceless")) {
            EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
            if (display != EGL_NO_DISPLAY)
                candidates.push_back({display, "EGL surfaceless"});
        } else {
            error += "EGL_MESA_platform_surfaceless is not offered; ";
        }
        if (HasExtension(client, "EGL_EXT_platform_device")) {
            auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
            auto queryDeviceString =
                reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
            EGLint count = 0;
            // The first call, with no array, only asks for the count. The second fills the array
            // and overwrites the count with the number written, which bounds the loop.
            if (queryDevices && queryDevices(0, nullptr, &count) && count > 0) {
                std::vector<EGLDeviceEXT> devices(static_cast<size_t>(count));
                queryDevices(count, devices.data(), &count);
                // Software devices go straight into the candidates and the others wait here to be
                // appended. With devices A (hardware) and B (software) the order becomes
                // surfaceless, B, A. Without a device string function each device counts as
                // hardware.
                std::vector<Candidate> hardware;
                for (EGLint i = 0; i < count; ++i) {
                    const char* extensions = queryDeviceString ? queryDeviceString(devices[i], EGL_EXTENSIONS) : nullptr;
                    const bool software = HasExtension(extensions, "EGL_MESA_device_software");
                    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr);
                    if (display == EGL_NO_DISPLAY)
                        continue;
                    (software ? candidates : hardware)
                        .push_back({display, software ? "EGL software device" : "EGL device"});
                }
                candidates.insert(candidates.end(), hardware.begin(), hardware.end());
            }
        }
        return candidates;
    }

    // Returns true with the context current and the GL functions loaded. Each failure after
    // initialisation terminates the display and leaves no context behind, so the next candidate
    // starts afresh.
    bool TryDisplay(const Candidate& candidate)
    {
        EGLint major = 0, minor = 0;
        if (!eglInitialize(candidate.display, &major, &minor)) {
            error += candidate.platform + ": eglInitialize failed (" + Hex(eglGetError()) + "); ";
            return false;
        }
        // EGL's default API is OpenGL ES, and the binding belongs to the thread. Destroy releases
        // the thread's state, so the API is bound again for each candidate.
        if (!eglBindAPI(EGL_OPENGL_API)) {
            // The error code is read before eglTerminate, because every EGL call replaces it.
            error += candidate.platform + ": no desktop OpenGL (" + Hex(eglGetError()) + "); ";
            eglTerminate(candidate.display);
            return false;
        }
        const char* extensions = eglQueryString(candidate.display, EGL_EXTENSIONS);
        const bool noConfig = HasExtension(extensions, "EGL_KHR_no_config_context");
        const bool surfaceless = HasExtension(extensions, "EGL_KHR_surfaceless_context");

        EGLConfig config = nullptr;
        // A config can be left out only if the context needs neither a config nor a surface. If
        // either extension is missing, one that supports pbuffers is chosen.
        if (!noConfig || !surfaceless) {
            const EGLint attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                         EGL_NONE};
            EGLint found = 0;
            // eglChooseConfig also succeeds when nothing matches, so the number found is checked
            // as well.
            if (!eglChooseConfig(candidate.display, attributes, &config, 1, &found) || found < 1) {
                error += candidate.platform + ": no OpenGL pbuffer config; ";
                eglTerminate(candidate.display);
                return false;
            }
        }

        struct Profile {
            EGLint mask;
            const char* name;
        };
        // The core profile is tried first, and compatibility only if core is refused.
        for (const Profile profile : {Profile{EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, "core"},
                                      Profile{EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, "compatibility"}}) {
            const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                                         EGL_CONTEXT_OPENGL_PROFILE_MASK, profile.mask, EGL_NONE};
            context = eglCreateContext(candidate.display, config ? config : EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT,
                                       attributes);
            if (context != EGL_NO_CONTEXT)
                break;
            error += candidate.platform + ": no OpenGL 4.5 " + profile.name + " context (" + Hex(eglGetError()) +
                     "); ";
        }
        if (context == EGL_NO_CONTEXT) {
            eglTerminate(candidate.display);
            return false;
        }
        // Without surfaceless support a context needs a surface to become current, and a 1x1
        // pbuffer is enough for that.
        if (!surfaceless) {
            const EGLint attributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
            surface = eglCreatePbufferSurface(candidate.display, config, attributes);
        }
        // Stored before eglMakeCurrent so that Destroy can release everything if this or a later
        // step fails.
        display = candidate.display;
        if (!eglMakeCurrent(display, surface, surface, context)) {
            error += candidate.platform + ": eglMakeCurrent failed (" + Hex(eglGetError()) + "); ";
            Destroy();
            return false;
        }
        // As the application does: the entry points are resolved once the
        // context is current, before the first GL call.
        if (const int loaded = LoadOpenGLFunctions(); loaded != SB::kGLLoadOk) {
            error += candidate.platform + ": the OpenGL loader failed (" + std::to_string(loaded) + "); ";
            Destroy();
            return false;
        }
        description = candidate.platform + ": OpenGL " +
                      reinterpret_cast<const char*>(glGetString(GL_VERSION)) + ", " +
                      reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        return true;
    }

    // Releases the context from the thread first, since EGL only defers the destruction of one
    // that is still current. Resetting the handles makes a second call do nothing.
    void Destroy()
    {
        if (display == EGL_NO_DISPLAY)
            return;
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (surface != EGL_NO_SURFACE)
            eglDestroySurface(display, surface);
        if (context != EGL_NO_CONTEXT)
            eglDestroyContext(display, context);
        eglTerminate(display);
        eglReleaseThread();
        display = EGL_NO_DISPLAY;
        context = EGL_NO_CONTEXT;
        surface = EGL_NO_SURFACE;
    }
};

OffscreenGLContext::OffscreenGLContext() : m_impl(std::make_unique<Impl>())
{
    // Mesa reads this when the display is initialised; a developer who wants
    // the tests on the GPU sets it to 0.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    // Mesa's on-disk shader cache would skip compiling a source it has seen
    // in an earlier run, and with it the compiler's warnings that tests read;
    // it would also write into the user's cache folder.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    // The variables above are set before this first use of EGL. The final 0 passed to setenv keeps
    // a value that is already in the environment.
    for (const Candidate& candidate : m_impl->Candidates()) {
        if (m_impl->TryDisplay(candidate)) {
            m_impl->error.clear();
            return;
        }
    }
    // Reached, for example, when the surfaceless platform is offered but yields no display and
    // there are no devices: no step has recorded a reason then.
    if (m_impl->error.empty())
        m_impl->error = "no EGL display to try";
}

OffscreenGLContext::~OffscreenGLContext()
{
    m_impl->Destroy();
}

bool OffscreenGLContext::Valid() const
{
    // A failed attempt leaves no context, so after construction a context here means that every
    // step of TryDisplay succeeded.
    return m_impl->context != EGL_NO_CONTEXT;
}

const std::string& OffscreenGLContext::Error() const
{
    return m_impl->error;
}

const std::string& OffscreenGLContext::Description() const
{
    return m_impl->description;
}

// A context can be current on only one thread at a time. To move it, call ReleaseCurrent on the
// old thread before calling this on the new one.
bool OffscreenGLContext::MakeCurrent()
{
    return Valid() && eglMakeCurrent(m_impl->display, m_impl->surface, m_impl->surface, m_impl->context);
}

void OffscreenGLContext::ReleaseCurrent()
{
    if (Valid())
        eglMakeCurrent(m_impl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void GLTest::SetUp()
{
    m_context = std::make_unique<OffscreenGLContext>();
    // A fatal failure here skips the test body, but TearDown still runs, which is why it checks
    // the context again.
    ASSERT_TRUE(m_context->Valid()) << "No off-screen OpenGL context: " << m_context->Error();
    RecordProperty("gl_context", m_context->Description());
}

void GLTest::TearDown()
{
    if (m_context && m_context->Valid()) {
        // Read while the context still exists, before the reset below. A test that raises errors
        // on purpose has to drain them itself.
        const GLenum error = glGetError();
        EXPECT_EQ(error, static_cast<GLenum>(GL_NO_ERROR)) << "the test left a GL error pending";
    }
    m_context.reset();
}

} // namespace LumivoxTest
