#include "render/GLLoader.h"

#include "foundation/KeptForever.h"

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace SB {

GLFunctionPointer GLEntryPoints[kGLFunctionCount] = {};

namespace {

std::atomic<bool> g_functionsLoaded{false};

using ProcAddressLookup = GLFunctionPointer (*)(const char*);

// Under the leak checker the GL libraries, and the drivers they load, stay
// mapped until the process ends: what a driver keeps for the process is then
// reported under its library's name, which the checker's suppressions list,
// rather than as an unknown module once the display that loaded it closes.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kKeepLoaded = RTLD_NODELETE;
#else
constexpr int kKeepLoaded = 0;
#endif

void KeepDriversLoaded()
{
    if (kKeepLoaded == 0)
        return;
    // Named first and opened after: dlopen must not run inside the walk,
    // which holds the loader's lock.
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* found) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            const std::string suffix = "_dri.so";
            if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                static_cast<std::vector<std::string>*>(found)->push_back(name);
            return 0;
        },
        &drivers);
    for (const std::string& driver : drivers)
        dlopen(driver.c_str(), RTLD_LAZY | RTLD_NOLOAD | kKeepLoaded);
}

// Handles of the system libraries. Deliberately a plain aggregate with no
// destructor: the exit handler, not static destruction, closes them, so that
// objects destroyed later can still ask GLFunctionsLoaded().
struct SystemLibraries {
    std::mutex mutex;
    void* gl = nullptr;
    void* lookupLibrary = nullptr;
    ProcAddressLookup getProcAddress = nullptr;
    bool exitHandlerRegistered = false;
};

SystemLibraries& Libraries()
{
    static SystemLibraries* libraries = SB::KeptForever(new SystemLibraries());
    return *libraries;
}

void CloseSystemLibraries()
{
    SystemLibraries& libraries = Libraries();
    std::lock_guard<std::mutex> lock(libraries.mutex);
    g_functionsLoaded.store(false, std::memory_order_release);
    libraries.getProcAddress = nullptr;
    if (libraries.lookupLibrary)
        dlclose(libraries.lookupLibrary);
    if (libraries.gl)
        dlclose(libraries.gl);
    libraries.lookupLibrary = nullptr;
    libraries.gl = nullptr;
}

void* OpenFirst(std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        // Local binding: the GL symbols must not leak into the global scope,
        // where they would stand in for entry points nobody linked.
        if (void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL | kKeepLoaded))
            return handle;
    }
    return nullptr;
}

bool OpenSystemLibraries()
{
    SystemLibraries& libraries = Libraries();
    std::lock_guard<std::mutex> lock(libraries.mutex);
    if (libraries.gl)
        return true;
    libraries.gl = OpenFirst({"libOpenGL.so.0", "libGL.so.1"});
    if (!libraries.gl)
        return false;

    // The context-dependent lookup. With the vendor-neutral dispatch library
    // both lookups hand out dispatch stubs that serve whichever context is
    // current, EGL or GLX; Mesa's own libraries share one dispatch as well.
    struct Lookup {
        const char* library;
        const char* symbol;
    };
    for (const Lookup lookup : {Lookup{"libEGL.so.1", "eglGetProcAddress"},
                                Lookup{"libGLX.so.0", "glXGetProcAddressARB"},
                                Lookup{"libGL.so.1", "glXGetProcAddressARB"}}) {
        void* handle = dlopen(lookup.library, RTLD_NOW | RTLD_LOCAL | kKeepLoaded);
        if (!handle)
            continue;
        if (void* symbol = dlsym(handle, lookup.symbol)) {
            libraries.lookupLibrary = handle;
            libraries.getProcAddress = reinterpret_cast<ProcAddressLookup>(symbol);
            break;
        }
        dlclose(handle);
    }

    if (!libraries.exitHandlerRegistered) {
        libraries.exitHandlerRegistered = true;
        std::atexit(&CloseSystemLibraries);
    }
    return true;
}

GLFunctionPointer SystemContextLookup(const char* name)
{
    SystemLibraries& libraries = Libraries();
    return libraries.getProcAddress ? libraries.getProcAddress(name) : nullptr;
}

GLFunctionPointer SystemLibraryLookup(const char* name)
{
    SystemLibraries& libraries = Libraries();
    return libraries.gl ? reinterpret_cast<GLFunctionPointer>(dlsym(libraries.gl, name)) : nullptr;
}

} // namespace

bool GLFunctionsLoaded()
{
    return g_functionsLoaded.load(std::memory_order_acquire);
}

const GLLoaderPlatform& SystemGLLoaderPlatform()
{
    static const GLLoaderPlatform platform{&OpenSystemLibraries, &SystemContextLookup, &SystemLibraryLookup};
    return platform;
}

int FindGLFunction(const char* name)
{
    int low = 0, high = kGLFunctionCount;
    while (low < high) {
        const int middle = (low + high) / 2;
        const int order = std::strcmp(GLFunctionNames[middle], name);
        if (order == 0)
            return middle;
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return -1;
}

int ResolveOpenGLFunctions(const GLLoaderPlatform& platform, GLFunctionPointer (&table)[kGLFunctionCount])
{
    if (!platform.OpenLibrary || !platform.OpenLibrary())
        return kGLLoadNoLibrary;

    for (int i = 0; i < kGLFunctionCount; ++i) {
        GLFunctionPointer function = platform.ContextLookup ? platform.ContextLookup(GLFunctionNames[i]) : nullptr;
        // Some context lookups answer only for functions beyond OpenGL 1.1;
        // the library exports the rest.
        if (!function && platform.LibraryLookup)
            function = platform.LibraryLookup(GLFunctionNames[i]);
        table[i] = function;
    }

    static const int getIntegerv = FindGLFunction("glGetIntegerv");
    if (!table[getIntegerv])
        return kGLLoadNoGetIntegerv;
    const auto getInteger = reinterpret_cast<PFNGLGETINTEGERVPROC>(table[getIntegerv]);
    // A context below 3.0 does not know these queries and leaves the values alone.
    GLint major = 0, minor = 0;
    getInteger(GL_MAJOR_VERSION, &major);
    getInteger(GL_MINOR_VERSION, &minor);
    return major < 3 ? kGLLoadVersionBelow3 : kGLLoadOk;
}

} // namespace SB

int LoadOpenGLFunctions()
{
    const int result = SB::ResolveOpenGLFunctions(SB::SystemGLLoaderPlatform(), SB::GLEntryPoints);
    if (result != SB::kGLLoadNoLibrary)
        SB::g_functionsLoaded.store(true, std::memory_order_release);
    SB::KeepDriversLoaded();
    return result;
}
