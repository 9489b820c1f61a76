/*
 * Opens libcurl at run time and hands its functions out as a table. LoadCurl and Curl both go
 * through TheLibrary, whose table LoadAll fills; they differ in how they report a failure,
 * LoadCurl by a null result and Curl by an exception.
 */
#include "dvid/CurlLibrary.h"

#include "foundation/OnDemandLibrary.h"

#include <stdexcept>

namespace {

constexpr const char* kCurlLibrary = "libcurl.so.4";

// The library stays open for the process; it is started once and cleaned up
// when the process's statics go (libcurl counts these calls together with
// those of the request pool's CurlInstance).
bool LoadAll(CurlFunctions& functions, std::string& error)
{
    void* const curl = OnDemandLibrary::Open(kCurlLibrary, error);
    if (!curl)
        return false;
// Looks a function up under its own name and casts it to the type libcurl's header declares. The
// first one not found ends LoadAll before curl_global_init runs.
#define LUMIVOX_CURL_RESOLVE(name)                                                                          \
    functions.name =                                                                                        \
        reinterpret_cast<decltype(&::name)>(OnDemandLibrary::Find(curl, kCurlLibrary, #name, error));       \
    if (!functions.name)                                                                                    \
        return false;
    LUMIVOX_CURL_FUNCTIONS(LUMIVOX_CURL_RESOLVE)
#undef LUMIVOX_CURL_RESOLVE
    if (const CURLcode code = functions.curl_global_init(CURL_GLOBAL_ALL); code != CURLE_OK) {
        error = std::string(kCurlLibrary) + " could not be started: " + functions.curl_easy_strerror(code);
        return false;
    }
    // Reached only once curl_global_init has succeeded, so a failed start leaves no cleanup
    // behind. It holds its own copy of the pointer and does not need the table at exit.
    static const struct CleanUpAtExit {
        decltype(&::curl_global_cleanup) cleanup;
        ~CleanUpAtExit() { cleanup(); }
    } cleanUpAtExit{functions.curl_global_cleanup};
    return true;
}

const OnDemandLibrary::Table<CurlFunctions>& TheLibrary()
{
    return OnDemandLibrary::Table<CurlFunctions>::Get(LoadAll, "Nothing can be transferred over HTTP");
}

} // namespace

const CurlFunctions* LoadCurl(std::string* error)
{
    return TheLibrary().Loaded(error);
}

const CurlFunctions& Curl()
{
    std::string error;
    if (const CurlFunctions* functions = TheLibrary().Loaded(&error))
        return *functions;
    throw std::runtime_error("Nothing can be transferred over HTTP: " + error);
}
