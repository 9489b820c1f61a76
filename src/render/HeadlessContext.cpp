/*
 * Creates an off-screen desktop OpenGL context through EGL, without a window system. The
 * constructor tries the candidate displays in turn: TryDisplay initialises one, creates a context,
 * makes it current, loads the GL entry points and checks the version, and the first success is
 * kept. MakeShared adds contexts on the same display that share its objects. Displays are counted
 * across the process, so each successful InitializeDisplay must be matched by one
 * TerminateDisplay, after the surface and context made on that display are destroyed.
 */
#include "render/HeadlessContext.h"

#include "render/GL.h"
#include "render/GLLoader.h"
#include "render/SharedGLContext.h"

// Off-screen only: keep Xlib and its macros out.
#define EGL_NO_X11 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#undef EGL_NO_X11

#include <dlfcn.h>

#include <type_traits>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace SB {

namespace {

// The EGL entry points, from the system's libEGL, opened once and kept open
// for the life of the process (the OpenGL loader holds it too).
struct EGLEntryPoints {
    // True only when every entry point below was found; the constructor checks it before any of
    // the pointers is called.
    bool loaded = false;
    std::string error;
    PFNEGLGETPROCADDRESSPROC getProcAddress = nullptr;
    PFNEGLQUERYSTRINGPROC queryString = nullptr;
    PFNEGLGETERRORPROC getError = nullptr;
    PFNEGLINITIALIZEPROC initialize = nullptr;
    PFNEGLTERMINATEPROC terminate = nullptr;
    PFNEGLBINDAPIPROC bindAPI = nullptr;
    PFNEGLCHOOSECONFIGPROC chooseConfig = nullptr;
    PFNEGLCREATECONTEXTPROC createContext = nullptr;
    PFNEGLDESTROYCONTEXTPROC destroyContext = nullptr;
    PFNEGLCREATEPBUFFERSURFACEPROC createPbufferSurface = nullptr;
    PFNEGLDESTROYSURFACEPROC destroySurface = nullptr;
    PFNEGLMAKECURRENTPROC makeCurrent = nullptr;
    PFNEGLRELEASETHREADPROC releaseThread = nullptr;
};

// Concurrent first calls wait in call_once until the lookup has ended; after that the table is
// only read. A failed load is not tried again, and its reason stays in `error`.
const EGLEntryPoints& EGL()
{
    static EGLEntryPoints egl;
    static std::once_flag once;
    std::call_once(once, [] {
        // RTLD_NOW resolves the library's symbols here, so a broken installation fails at this
        // point and not at some later call.
        void* library = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* reason = dlerror();
            egl.error = std::string("libEGL.so.1 cannot be opened (") + (reason ? reason : "unknown reason") + ")";
            return;
        }
        bool complete = true;
        // Takes the pointer type of the cast from the slot itself. One missing symbol does not end
        // the search, so the error names each one that is lacking.
        const auto get = [&](auto& slot, const char* name) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(library, name));
            if (!slot) {
                egl.error += std::string(egl.error.empty() ? "" : ", ") + "libEGL.so.1 lacks " + name;
                complete = false;
            }
        };
        get(egl.getProcAddress, "eglGetProcAddress");
        get(egl.queryString, "eglQueryString");
        get(egl.getError, "eglGetError");
        get(egl.initialize, "eglInitialize");
        get(egl.terminate, "eglTerminate");
        get(egl.bindAPI, "eglBindAPI");
        get(egl.chooseConfig, "eglChooseConfig");
        get(egl.createContext, "eglCreateContext");
        get(egl.destroyContext, "eglDestroyContext");
        get(egl.createPbufferSurface, "eglCreatePbufferSurface");
        get(egl.destroySurface, "eglDestroySurface");
        get(egl.makeCurrent, "eglMakeCurrent");
        get(egl.releaseThread, "eglReleaseThread");
        egl.loaded = complete;
    });
    return egl;
}

// Matches whole words of a space-separated list. A longer name that merely begins with the wanted
// one must not count, so both ends of a hit are tested, and a hit that fails is stepped over while
// the search goes on. A null list, as a failed query returns, counts as empty.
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
    // The longest result, 0xFFFFFFFF, takes 10 characters and the terminator. Short codes are
    // padded to four digits: 5 becomes 0x0005.
    char text[16];
    std::snprintf(text, sizeof(text), "0x%04X", static_cast<unsigned>(code));
    return text;
}

struct Candidate {
    EGLDisplay display;
    // Label for the error and description texts; it plays no part in choosing the display.
    std::string platform;
};

// EGL hands out one display per platform and device, and eglTerminate ends
// every context on it, not just the caller's: a display is terminated only
// when the last context that initialised it lets go.
struct DisplayUsers {
    std::mutex mutex;
    // Successful initialisations not yet given back. An entry is erased when it reaches zero, so a
    // stored count is at least 1 between calls.
    std::map<EGLDisplay, int> count; // guarded by mutex
};

// Left to the process: a context held by a static object may end after
// everything else.
DisplayUsers& GetDisplayUsers()
{
    static DisplayUsers* users = new DisplayUsers();
    return *users;
}

// Initialising a display that is already initialised succeeds again, so repeated calls just raise
// the count. The lock covers both the EGL call and the count; otherwise another thread's
// TerminateDisplay could end the display between the two.
bool InitializeDisplay(EGLDisplay display, EGLint* major, EGLint* minor)
{
    DisplayUsers& users = GetDisplayUsers();
    std::lock_guard<std::mutex> lock(users.mutex);
    if (!EGL().initialize(display, major, minor))
        return false;
    ++users.count[display];
    return true;
}

void TerminateDisplay(EGLDisplay display)
{
    DisplayUsers& users = GetDisplayUsers();
    std::lock_guard<std::mutex> lock(users.mutex);
    const auto found = users.count.find(display);
    // With a context and one shared context the count is 2: the first release lowers it to 1 and
    // returns, the second reaches 0 and terminates the display. A display that was never counted
    // is ignored.
    if (found == users.count.end() || --found->second > 0)
        return;
    users.count.erase(found);
    EGL().terminate(display);
}

// A context of the same display that shares a HeadlessContext's objects.
// It holds the display like the context it shares, so either may end first.
class HeadlessSharedContext final : public SharedGLContext {
public:
    // Takes over the context, the surface and one count on the display: the caller must have
    // called InitializeDisplay already, because the destructor gives that count back.
    HeadlessSharedContext(EGLDisplay display, EGLContext context, EGLSurface surface)
        : m_display(display), m_context(context), m_surface(surface)
    {
    }
    ~HeadlessSharedContext() override
    {
        const EGLEntryPoints& egl = EGL();
        // There is no surface when the display supports surfaceless contexts. The display is let
        // go last, since the two destroy calls need it initialised.
        if (m_surface != EGL_NO_SURFACE)
            egl.destroySurface(m_display, m_surface);
        egl.destroyContext(m_display, m_context);
        TerminateDisplay(m_display);
    }
    HeadlessSharedContext(const HeadlessSharedContext&) = delete;
    HeadlessSharedContext& operator=(const HeadlessSharedContext&) = delete;

    // The bound client API is per thread, and a worker's is OpenGL ES until
    // told otherwise; EGL finds the context to release through it too.
    bool MakeCurrent() override
    {
        const EGLEntryPoints& egl = EGL();
        // The same surface serves drawing and reading. When it is EGL_NO_SURFACE the context has
        // no default framebuffer, and rendering has to go to framebuffer objects.
        return egl.bindAPI(EGL_OPENGL_API) && egl.makeCurrent(m_display, m_surface, m_surface, m_context);
    }
    void ReleaseCurrent() override
    {
        const EGLEntryPoints& egl = EGL();
        egl.bindAPI(EGL_OPENGL_API);
        egl.makeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }

private:
    EGLDisplay m_display;
    EGLContext m_context;
    EGLSurface m_surface;
};

} // namespace

struct HeadlessContext::Impl {
    Options options;
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    // Stays EGL_NO_SURFACE where surfaceless contexts are supported; otherwise a 1 x 1 pbuffer
    // that only serves to make the context current.
    EGLSurface surface = EGL_NO_SURFACE;
    // What the context was made with, for the contexts that share it.
    EGLConfig config = nullptr;
    // EGL's bit for the profile that could be created, so that MakeShared asks for the same one.
    EGLint profileMask = 0;
    bool surfaceless = false;
    // Gathers the failures of all candidates, each ended by a semicolon and a space; the
    // constructor clears it on success and trims it on failure.
    std::string error;
    std::string description;
    int major = 0;
    int minor = 0;
    bool core = false;

    std::string Wanted() const
    {
        return "OpenGL " + std::to_string(options.majorVersion) + "." + std::to_string(options.minorVersion);
    }

    // Displays worth trying, best first: Mesa's surfaceless platform, then
    // each EGL device with software devices first.
    std::vector<Candidate> Candidates()
    {
        const EGLEntryPoints& egl = EGL();
        std::vector<Candidate> candidates;
        // Without a display this asks for EGL's client extensions. An EGL that cannot answer
        // returns null, which HasExtension treats as no extensions.
        const char* client = egl.queryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        // Extension functions need not be exported by libEGL, so they are looked up through
        // eglGetProcAddress and may be missing.
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(egl.getProcAddress("eglGetPlatformDisplayEXT"));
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
            auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(egl.getProcAddress("eglQueryDevicesEXT"));
            auto queryDeviceString =
                reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(egl.getProcAddress("eglQueryDeviceStringEXT"));
            EGLint count = 0;
            // The first call asks only for the number of devices; the second fills the array and
            // writes the count again, which then bounds the loop.
            if (queryDevices && queryDevices(0, nullptr, &count) && count > 0) {
                std::vector<EGLDeviceEXT> devices(static_cast<size_t>(count));
                queryDevices(count, devices.data(), &count);
                // Hardware devices wait here and are appended after the loop: a hardware, a
                // software and another hardware device end up in the order second, first, third.
                std::vector<Candidate> hardware;
                for (EGLint i = 0; i < count; ++i) {
                    // Without eglQueryDeviceStringEXT no device can be recognised as software, so
                    // each one is listed as hardware.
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

    // On success the members are set and the context is current on the calling thread. On failure
    // everything made here is released again, so the next candidate starts from unset handles:
    // TerminateDisplay alone does it until `display` is assigned, and Destroy does it from then
    // on.
    bool TryDisplay(const Candidate& candidate)
    {
        const EGLEntryPoints& egl = EGL();
        EGLint eglMajor = 0, eglMinor = 0;
        if (!InitializeDisplay(candidate.display, &eglMajor, &eglMinor)) {
            error += candidate.platform + ": eglInitialize failed (" + Hex(egl.getError()) + "); ";
            return false;
        }
        // eglCreateContext makes a context for the API bound on this thread, which is OpenGL ES by
        // default.
        if (!egl.bindAPI(EGL_OPENGL_API)) {
            error += candidate.platform + ": no desktop OpenGL (" + Hex(egl.getError()) + "); ";
            TerminateDisplay(candidate.display);
            return false;
        }
        const char* extensions = egl.queryString(candidate.display, EGL_EXTENSIONS);
        const bool noConfig = HasExtension(extensions, "EGL_KHR_no_config_context");
        const bool surfaceless = HasExtension(extensions, "EGL_KHR_surfaceless_context");

        // A null config is enough only when a context can be created without one and no pbuffer is
        // needed. If either extension is missing, a config is chosen that supports both desktop
        // OpenGL and pbuffers.
        EGLConfig config = nullptr;
        if (!noConfig || !surfaceless) {
            const EGLint attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                         EGL_NONE};
            EGLint found = 0;
            if (!egl.chooseConfig(candidate.display, attributes, &config, 1, &found) || found < 1) {
                error += candidate.platform + ": no OpenGL pbuffer config; ";
                TerminateDisplay(candidate.display);
                return false;
            }
        }

        struct Profile {
            EGLint mask;
            const char* name;
        };
        // The core profile is tried first; a compatibility profile is tried only when the options
        // allow it and core creation failed.
        std::vector<Profile> profiles{{EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, "core"}};
        if (options.allowCompatibilityProfile)
            profiles.push_back({EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, "compatibility"});
        for (const Profile& profile : profiles) {
            const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,       options.majorVersion,
                                         EGL_CONTEXT_MINOR_VERSION,       options.minorVersion,
                                         EGL_CONTEXT_OPENGL_PROFILE_MASK, profile.mask,
                                         EGL_NONE};
            context = egl.createContext(candidate.display, config ? config : EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT,
                                        attributes);
            if (context != EGL_NO_CONTEXT) {
                profileMask = profile.mask;
                break;
            }
            error += candidate.platform + ": no " + Wanted() + " " + profile.name + " context (" +
                     Hex(egl.getError()) + "); ";
        }
        // `display` is still unset, so Destroy would return at once; the count is given back
        // directly.
        if (context == EGL_NO_CONTEXT) {
            TerminateDisplay(candidate.display);
            return false;
        }
        // If no pbuffer can be made, `surface` stays EGL_NO_SURFACE, eglMakeCurrent below fails on
        // such a display and its failure path releases the context.
        if (!surfaceless) {
            const EGLint attributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
            surface = egl.createPbufferSurface(candidate.display, config, attributes);
        }
        // Assigned before the first step that may call Destroy, which works from these members and
        // does nothing while `display` is unset.
        display = candidate.display;
        this->config = config;
        this->surfaceless = surfaceless;
        if (!egl.makeCurrent(display, surface, surface, context)) {
            error += candidate.platform + ": eglMakeCurrent failed (" + Hex(egl.getError()) + "); ";
            Destroy();
            return false;
        }
        // As the application does: the entry points are resolved once the
        // context is current, before the first GL call.
        if (const int loaded = LoadOpenGLFunctions(); loaded != kGLLoadOk) {
            error += candidate.platform + ": the OpenGL loader failed (" + std::to_string(loaded) + "); ";
            Destroy();
            return false;
        }
        // This local profileMask hides the member of the same name: it receives OpenGL's bits,
        // while the member keeps the EGL bit that MakeShared passes on.
        GLint reportedMajor = 0, reportedMinor = 0, profileMask = 0;
        glGetIntegerv(GL_MAJOR_VERSION, &reportedMajor);
        glGetIntegerv(GL_MINOR_VERSION, &reportedMinor);
        glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profileMask);
        // EGL promises a context compatible with the request, not the
        // version itself; the driver's own answer decides.
        if (reportedMajor < options.majorVersion ||
            (reportedMajor == options.majorVersion && reportedMinor < options.minorVersion)) {
            // The major number decides first: with 4.1 wanted, 4.0 and 3.3 end here, while 4.1 and
            // 4.6 pass.
            error += candidate.platform + ": the context is OpenGL " + std::to_string(reportedMajor) + "." +
                     std::to_string(reportedMinor) + ", below " + Wanted() + "; ";
            Destroy();
            return false;
        }
        major = reportedMajor;
        minor = reportedMinor;
        // Taken from the mask the driver reports, not from the profile that was asked for.
        core = (profileMask & GL_CONTEXT_CORE_PROFILE_BIT) != 0;
        const GLubyte* version = glGetString(GL_VERSION);
        const GLubyte* renderer = glGetString(GL_RENDERER);
        description = candidate.platform + ": OpenGL " + (version ? reinterpret_cast<const char*>(version) : "?") +
                      ", " + (renderer ? reinterpret_cast<const char*>(renderer) : "?");
        return true;
    }

    void Destroy()
    {
        // An unset display means that nothing was kept or that Destroy has already run, so calling
        // it again has no effect.
        if (display == EGL_NO_DISPLAY)
            return;
        const EGLEntryPoints& egl = EGL();
        // The context is released first: EGL only marks a current context or surface for deletion
        // and keeps it until it is no longer current.
        egl.makeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (surface != EGL_NO_SURFACE)
            egl.destroySurface(display, surface);
        if (context != EGL_NO_CONTEXT)
            egl.destroyContext(display, context);
        TerminateDisplay(display);
        // Drops EGL's state for this thread, including the bound client API, which is why
        // TryDisplay binds OpenGL again for each candidate.
        egl.releaseThread();
        display = EGL_NO_DISPLAY;
        context = EGL_NO_CONTEXT;
        surface = EGL_NO_SURFACE;
        major = minor = 0;
        core = false;
    }
};

HeadlessContext::HeadlessContext() : HeadlessContext(Options()) {}

HeadlessContext::HeadlessContext(const Options& options) : m_impl(std::make_unique<Impl>())
{
    m_impl->options = options;
    if (!EGL().loaded) {
        m_impl->error = EGL().error;
        return;
    }
    for (const Candidate& candidate : m_impl->Candidates()) {
        if (m_impl->TryDisplay(candidate)) {
            // Messages left by candidates that failed earlier no longer matter once one works.
            m_impl->error.clear();
            return;
        }
    }
    // The candidate list can be empty without any message, for example when the surfaceless
    // platform is offered but returns no display and there are no devices.
    if (m_impl->error.empty())
        m_impl->error = "no EGL display to try";
    // Without the trailing separator of the last attempt.
    while (!m_impl->error.empty() && (m_impl->error.back() == ' ' || m_impl->error.back() == ';'))
        m_impl->error.pop_back();
}

HeadlessContext::~HeadlessContext()
{
    m_impl->Destroy();
}

bool HeadlessContext::Valid() const
{
    // Each failure in TryDisplay leaves the context at EGL_NO_CONTEXT, so this test alone tells
    // whether construction succeeded.
    return m_impl->context != EGL_NO_CONTEXT;
}

const std::string& HeadlessContext::Error() const
{
    return m_impl->error;
}

const std::string& HeadlessContext::Description() const
{
    return m_impl->description;
}

int HeadlessContext::GetMajorVersion() const
{
    return m_impl->major;
}

int HeadlessContext::GetMinorVersion() const
{
    return m_impl->minor;
}

bool HeadlessContext::IsCoreProfile() const
{
    return m_impl->core;
}

bool HeadlessContext::MakeCurrent()
{
    return Valid() && EGL().makeCurrent(m_impl->display, m_impl->surface, m_impl->surface, m_impl->context);
}

// Repeats the version, profile and config of the first context, since EGL shares objects only
// between compatible contexts. The result is not made current here; the thread that will use it
// calls its MakeCurrent. Each failure undoes the steps taken so far and returns null.
std::unique_ptr<SharedGLContext> HeadlessContext::MakeShared() const
{
    if (!Valid())
        return nullptr;
    const Impl& impl = *m_impl;
    const EGLEntryPoints& egl = EGL();
    EGLint eglMajor = 0, eglMinor = 0;
    // Takes a count of its own on the display, which the returned object gives back when it is
    // destroyed.
    if (!InitializeDisplay(impl.display, &eglMajor, &eglMinor))
        return nullptr;
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,       impl.options.majorVersion,
                                 EGL_CONTEXT_MINOR_VERSION,       impl.options.minorVersion,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, impl.profileMask,
                                 EGL_NONE};
    EGLContext context = EGL_NO_CONTEXT;
    // If the API cannot be bound, creation is skipped and `context` stays EGL_NO_CONTEXT, so both
    // failures leave through the same exit.
    if (egl.bindAPI(EGL_OPENGL_API))
        context = egl.createContext(impl.display, impl.config ? impl.config : EGL_NO_CONFIG_KHR, impl.context,
                                    attributes);
    if (context == EGL_NO_CONTEXT) {
        TerminateDisplay(impl.display);
        return nullptr;
    }
    EGLSurface surface = EGL_NO_SURFACE;
    // The shared context gets its own pbuffer, because a surface cannot be current on two threads
    // at the same time.
    if (!impl.surfaceless) {
        const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        surface = egl.createPbufferSurface(impl.display, impl.config, size);
        if (surface == EGL_NO_SURFACE) {
            egl.destroyContext(impl.display, context);
            TerminateDisplay(impl.display);
            return nullptr;
        }
    }
    return std::make_unique<HeadlessSharedContext>(impl.display, context, surface);
}

void HeadlessContext::ReleaseCurrent()
{
    // Acts on the calling thread only; a context that is current on another thread stays current
    // there.
    if (Valid())
        EGL().makeCurrent(m_impl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

} // namespace SB
