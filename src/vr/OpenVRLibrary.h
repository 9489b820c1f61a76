// OpenVRLibrary: the OpenVR runtime's API library, loaded at run time, and
// its six flat entry points resolved by name. The back end calls the runtime
// only through it. When the file cannot be loaded, or lacks one of the
// entry points, the library answers as a runtime that is not installed:
// InitInternal2 reports kInitErrorLibraryMissing, whose description names
// the file ("VR runtime library not found: <file>"), no interface is valid
// or served, and shutting down does nothing.
//
// The file is the string setting "openVRLibrary" ("libopenvr_api.so" when
// unset or empty), looked up on the loader's search path unless it holds a slash.
//
// Ownership: shared by the back end and its controllers' system interface;
// the library stays mapped while any of them holds it.
//
// Thread safety: application thread only.
#pragma once

#include "vr/OpenVRApi.h"

#include <memory>
#include <string>

class OpenVRLibrary {
public:
    static constexpr const char* kFileSetting = "openVRLibrary";
    static constexpr const char* kDefaultFile = "libopenvr_api.so";

    // Loads `file`; a failure is logged (level W) and leaves the library in
    // its not-installed answers.
    explicit OpenVRLibrary(std::string file);
    ~OpenVRLibrary();
    OpenVRLibrary(const OpenVRLibrary&) = delete;
    OpenVRLibrary& operator=(const OpenVRLibrary&) = delete;

    // The file the setting names.
    static std::shared_ptr<OpenVRLibrary> FromSettings();

    bool IsLoaded() const { return m_handle != nullptr; }
    const std::string& GetFile() const { return m_file; }

    uint32_t InitInternal2(OpenVRApi::InitError* error, int32_t applicationType, const char* startupInfo);
    void ShutdownInternal();
    bool IsInterfaceVersionValid(const char* version);
    uint32_t GetInitToken();
    void* GetGenericInterface(const char* version, OpenVRApi::InitError* error);
    // Never null.
    std::string GetInitErrorDescription(OpenVRApi::InitError error);

private:
    std::string m_file;
    void* m_handle = nullptr;
    OpenVRApi::InitInternal2Fn m_initInternal2 = nullptr;
    OpenVRApi::ShutdownInternalFn m_shutdownInternal = nullptr;
    OpenVRApi::IsInterfaceVersionValidFn m_isInterfaceVersionValid = nullptr;
    OpenVRApi::GetInitTokenFn m_getInitToken = nullptr;
    OpenVRApi::GetGenericInterfaceFn m_getGenericInterface = nullptr;
    OpenVRApi::GetInitErrorDescriptionFn m_getInitErrorDescription = nullptr;
};
