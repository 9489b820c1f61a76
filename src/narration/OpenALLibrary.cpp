/*
 * Opens the OpenAL shared library at run time and fills a table with its functions. LoadOpenAL
 * gets the table through OnDemandLibrary, with LoadAll as the filler, and publishes it in
 * g_loaded, which LoadedOpenAL reads without opening anything.
 */
#include "narration/OpenALLibrary.h"

#include "foundation/OnDemandLibrary.h"

#include <atomic>

namespace {

constexpr const char* kOpenALLibrary = "libopenal.so.1";

// Set once the library opened with every function.
std::atomic<const OpenALFunctions*> g_loaded{nullptr};

// The library stays open for the process: its contexts and devices live in
// it.
bool LoadAll(OpenALFunctions& functions, std::string& error)
{
    void* const library = OnDemandLibrary::Open(kOpenALLibrary, error);
    if (!library)
        return false;
// The pointer's type comes from the header's declaration of the same name; the first function not
// found ends LoadAll with false.
#define LUMIVOX_OPENAL_RESOLVE(name)                                                                        \
    functions.name =                                                                                        \
        reinterpret_cast<decltype(&::name)>(OnDemandLibrary::Find(library, kOpenALLibrary, #name, error));  \
    if (!functions.name)                                                                                    \
        return false;
    LUMIVOX_OPENAL_FUNCTIONS(LUMIVOX_OPENAL_RESOLVE)
#undef LUMIVOX_OPENAL_RESOLVE
    return true;
}

} // namespace

const OpenALFunctions* LoadOpenAL(std::string* error)
{
    const OpenALFunctions* functions =
        OnDemandLibrary::Table<OpenALFunctions>::Get(LoadAll, "Sound cannot be played or recorded").Loaded(error);
    // A failed load leaves g_loaded null. The release store pairs with the acquire load in
    // LoadedOpenAL, so a thread that sees the pointer also sees the filled table.
    if (functions)
        g_loaded.store(functions, std::memory_order_release);
    return functions;
}

const OpenALFunctions* LoadedOpenAL()
{
    return g_loaded.load(std::memory_order_acquire);
}
