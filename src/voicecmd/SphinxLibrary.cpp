#include "voicecmd/SphinxLibrary.h"

#include "foundation/Log.h"
#include "foundation/OnDemandLibrary.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace VoiceCmd {

namespace {

// The library's own messages become notices, one per line: it writes a
// line in several pieces, from the worker as well.
void RouteLibraryLog(void*, err_lvl_t, const char* format, ...)
{
    static std::mutex mutex;
    static std::string pending;
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    std::lock_guard<std::mutex> lock(mutex);
    pending += text;
    for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (!line.empty())
            Print(LOG_INFO, "%s", line.c_str());
    }
}

// The libraries stay open for the process: the recogniser may be made
// again, and the library's log routing lives in them.
bool LoadAll(SphinxFunctions& functions, std::string& error)
{
    constexpr const char* kSphinxbase = "libsphinxbase.so.3";
    constexpr const char* kSphinxad = "libsphinxad.so.3";
    constexpr const char* kPocketsphinx = "libpocketsphinx.so.3";
    void* const sphinxbase = OnDemandLibrary::Open(kSphinxbase, error);
    void* const sphinxad = OnDemandLibrary::Open(kSphinxad, error);
    void* const pocketsphinx = OnDemandLibrary::Open(kPocketsphinx, error);
    if (!error.empty())
        return false;
    const char* const k_sphinxbase = kSphinxbase;
    const char* const k_sphinxad = kSphinxad;
    const char* const k_pocketsphinx = kPocketsphinx;
#define LUMIVOX_SPHINX_RESOLVE(library, name)                                                               \
    functions.name =                                                                                        \
        reinterpret_cast<decltype(&::name)>(OnDemandLibrary::Find(library, k_##library, #name, error));     \
    if (!functions.name)                                                                                    \
        return false;
    LUMIVOX_SPHINX_FUNCTIONS(LUMIVOX_SPHINX_RESOLVE)
#undef LUMIVOX_SPHINX_RESOLVE
    // The library also prints its whole configuration to its log file,
    // which is not wanted beside the routed messages.
    functions.err_set_logfp(nullptr);
    functions.err_set_callback(RouteLibraryLog, nullptr);
    return true;
}

const OnDemandLibrary::Table<SphinxFunctions>& TheLibraries()
{
    return OnDemandLibrary::Table<SphinxFunctions>::Get(LoadAll, "Voice commands cannot be recognised");
}

} // namespace

const SphinxFunctions* LoadSphinx(std::string* error)
{
    return TheLibraries().Loaded(error);
}

const SphinxFunctions& Sphinx()
{
    return TheLibraries().Filled();
}

} // namespace VoiceCmd
