/*
 * Wraps the dynamic loader so that a chain of lookups can share one error text: it is written only
 * while empty, so the first failure survives.
 */
#include "foundation/OnDemandLibrary.h"

#include "foundation/Log.h"

#include <dlfcn.h>

namespace OnDemandLibrary {

void* Open(const char* soname, std::string& error)
{
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!library && error.empty()) {
        // dlerror clears its message when read, so one call serves both the test and the text.
        const char* reason = dlerror();
        error = std::string(soname) + " could not be loaded" + (reason ? std::string(": ") + reason : std::string());
    }
    return library;
}

void* Find(void* library, const char* soname, const char* name, std::string& error)
{
    void* symbol = library ? dlsym(library, name) : nullptr;
    if (!symbol && error.empty())
        error = std::string(soname) + " has no " + name;
    return symbol;
}

void* FindVariable(void* library, const char* soname, const char* name, std::string& error)
{
    // Without this test, a copy held by the program could hide that the library failed to open.
    if (!library)
        return Find(library, soname, name, error);
    if (void* copy = dlsym(RTLD_DEFAULT, name))
        return copy;
    return Find(library, soname, name, error);
}

void LogUnavailable(const char* whatCannotBeDone, const std::string& error)
{
    Print(LOG_ERROR, "%s: %s", whatCannotBeDone, error.c_str());
}

} // namespace OnDemandLibrary
