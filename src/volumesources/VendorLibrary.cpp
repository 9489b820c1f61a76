/*
 * Wraps the dynamic loader's calls so that a failure comes back as text, and chooses the library
 * paths that VendorFunctions tries.
 */
#include "volumesources/VendorLibrary.h"

#include <dlfcn.h>

#include <cstdlib>

namespace VendorLibrary {

void* Open(const std::string& path, std::string& error)
{
    // RTLD_NOW makes an unresolved reference fail here rather than at a later call; RTLD_LOCAL
    // keeps the library's symbols out of the lookups of libraries loaded afterwards.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        error = why ? why : (path + ": cannot be loaded");
    }
    return library;
}

void Close(void* library)
{
    if (library)
        dlclose(library);
}

void* FindSymbol(void* library, const char* name, const std::string& path, std::string& error)
{
    void* symbol = dlsym(library, name);
    if (!symbol)
        error = path + " does not provide " + name;
    return symbol;
}

std::vector<std::string> Candidates(const char* environmentVariable, const std::vector<std::string>& defaultNames)
{
    const char* fromEnvironment = std::getenv(environmentVariable);
    if (fromEnvironment && *fromEnvironment)
        return {fromEnvironment};
    return defaultNames;
}

} // namespace VendorLibrary
