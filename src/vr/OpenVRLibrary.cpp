/*
 * Loads a shared library, looks up its entry points and forwards calls to them. A non-null
 * m_handle means that every entry point was found, so each wrapper tests that one pointer before
 * calling through. Without it the wrappers give fixed answers, and callers need no separate check
 * for a missing runtime.
 */
#include "vr/OpenVRLibrary.h"

#include "foundation/ConfigManager.h"
#include "foundation/Log.h"

#include <dlfcn.h>

namespace {

template <typename Fn>
bool Resolve(void* handle, const char* name, Fn& slot)
{
    slot = reinterpret_cast<Fn>(dlsym(handle, name));
    if (!slot)
        Print(LOG_WARNING, "The VR runtime library has no entry point %s", name);
    return slot != nullptr;
}

} // namespace

OpenVRLibrary::OpenVRLibrary(std::string file) : m_file(std::move(file))
{
    // RTLD_NOW makes a library with unresolved functions fail here rather than at a later call;
    // RTLD_LOCAL keeps its symbols from being used to resolve those of libraries loaded
    // afterwards.
    m_handle = dlopen(m_file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        Print(LOG_WARNING, "Unable to load the VR runtime library %s: %s", m_file.c_str(), dlerror());
        return;
    }
    // Every name is resolved (and each missing one reported) before giving up.
    bool complete = Resolve(m_handle, "VR_InitInternal2", m_initInternal2);
    // Resolve stands to the left of && on purpose: the other way round, the first missing name
    // would short-circuit the lookups after it.
    complete = Resolve(m_handle, "VR_ShutdownInternal", m_shutdownInternal) && complete;
    complete = Resolve(m_handle, "VR_IsInterfaceVersionValid", m_isInterfaceVersionValid) && complete;
    complete = Resolve(m_handle, "VR_GetInitToken", m_getInitToken) && complete;
    complete = Resolve(m_handle, "VR_GetGenericInterface", m_getGenericInterface) && complete;
    complete = Resolve(m_handle, "VR_GetVRInitErrorAsEnglishDescription", m_getInitErrorDescription) && complete;
    if (!complete) {
        dlclose(m_handle);
        // The slots that were found now point into a closed library, and the null handle is what
        // keeps the wrappers from calling them.
        m_handle = nullptr;
    }
}

OpenVRLibrary::~OpenVRLibrary()
{
    if (m_handle)
        dlclose(m_handle);
}

std::shared_ptr<OpenVRLibrary> OpenVRLibrary::FromSettings()
{
    std::string file = ConfigManager::GetStringVariable(kFileSetting);
    if (file.empty())
        file = kDefaultFile;
    return std::make_shared<OpenVRLibrary>(std::move(file));
}

uint32_t OpenVRLibrary::InitInternal2(OpenVRApi::InitError* error, int32_t applicationType, const char* startupInfo)
{
    if (!m_handle) {
        *error = OpenVRApi::kInitErrorLibraryMissing;
        return 0;
    }
    return m_initInternal2(error, applicationType, startupInfo);
}

void OpenVRLibrary::ShutdownInternal()
{
    if (m_handle)
        m_shutdownInternal();
}

bool OpenVRLibrary::IsInterfaceVersionValid(const char* version)
{
    return m_handle && m_isInterfaceVersionValid(version);
}

uint32_t OpenVRLibrary::GetInitToken()
{
    return m_handle ? m_getInitToken() : 0;
}

void* OpenVRLibrary::GetGenericInterface(const char* version, OpenVRApi::InitError* error)
{
    if (!m_handle) {
        *error = OpenVRApi::kInitErrorLibraryMissing;
        return nullptr;
    }
    return m_getGenericInterface(version, error);
}

std::string OpenVRLibrary::GetInitErrorDescription(OpenVRApi::InitError error)
{
    if (!m_handle)
        return "VR runtime library not found: " + m_file;
    // A null text becomes an empty string, since building a std::string from a null pointer is
    // undefined.
    const char* text = m_getInitErrorDescription(error);
    return text ? text : "";
}
