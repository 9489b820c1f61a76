#include "volumesources/Nd2Library.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace Nd2Sdk {

namespace {

const char* const kEnvironmentVariable = "LUMIVOX_ND2_LIBRARY";
const char* const kDefaultNames[] = {"libnd2readsdk-shared.so", "libnd2readsdk.so", "libnd2readsdk-shared.so.1"};

std::atomic<const Functions*> g_testFunctions{nullptr};

struct LoadedLibrary {
    Functions functions;
    bool loaded = false;
    std::string reason;
};

template <typename Fn>
bool Resolve(void* library, const char* name, Fn& target, const std::string& path, std::string& error)
{
    void* symbol = dlsym(library, name);
    if (!symbol) {
        error = path + " does not provide " + name;
        return false;
    }
    target = reinterpret_cast<Fn>(symbol);
    return true;
}

const LoadedLibrary& Loaded()
{
    static LoadedLibrary library;
    static std::once_flag once;
    std::call_once(once, [] {
        std::vector<std::string> candidates;
        const char* fromEnvironment = std::getenv(kEnvironmentVariable);
        if (fromEnvironment && *fromEnvironment)
            candidates.emplace_back(fromEnvironment);
        else
            candidates.assign(std::begin(kDefaultNames), std::end(kDefaultNames));
        std::string errors;
        for (const std::string& candidate : candidates) {
            std::string error;
            if (LoadFunctions(candidate, library.functions, error)) {
                library.loaded = true;
                return;
            }
            errors += (errors.empty() ? "" : "; ") + error;
        }
        library.reason = "the Nikon ND2 reading library is not available on this system (" + errors +
                         "); set " + kEnvironmentVariable + " to the path of libnd2readsdk-shared.so to read ND2 files";
    });
    return library;
}

} // namespace

bool LoadFunctions(const std::string& path, Functions& out, std::string& error)
{
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        error = why ? why : (path + ": cannot be loaded");
        return false;
    }
    Functions functions;
    const bool complete = Resolve(library, "Lim_FileOpenForReadUtf8", functions.FileOpenForReadUtf8, path, error) &&
                          Resolve(library, "Lim_FileGetAttributes", functions.FileGetAttributes, path, error) &&
                          Resolve(library, "Lim_FileGetMetadata", functions.FileGetMetadata, path, error) &&
                          Resolve(library, "Lim_FileFreeString", functions.FileFreeString, path, error) &&
                          Resolve(library, "Lim_FileGetCoordSize", functions.FileGetCoordSize, path, error) &&
                          Resolve(library, "Lim_FileGetCoordInfo", functions.FileGetCoordInfo, path, error) &&
                          Resolve(library, "Lim_InitPicture", functions.InitPicture, path, error) &&
                          Resolve(library, "Lim_FileGetImageData", functions.FileGetImageData, path, error) &&
                          Resolve(library, "Lim_DestroyPicture", functions.DestroyPicture, path, error) &&
                          Resolve(library, "Lim_FileClose", functions.FileClose, path, error);
    if (!complete) {
        dlclose(library);
        return false;
    }
    // The library stays loaded: handles from it may live until the process ends.
    out = functions;
    return true;
}

const Functions* GetFunctions()
{
    if (const Functions* test = g_testFunctions.load())
        return test;
    const LoadedLibrary& library = Loaded();
    return library.loaded ? &library.functions : nullptr;
}

std::string UnavailableReason()
{
    if (g_testFunctions.load())
        return {};
    return Loaded().reason;
}

void SetFunctionsForTesting(const Functions* functions)
{
    g_testFunctions.store(functions);
}

} // namespace Nd2Sdk
