#include "dvid/CurlLibrary.h"

#include "foundation/Log.h"
#include "foundation/OnDemandLibrary.h"

#include <stdexcept>

namespace {

constexpr const char* kCurlLibrary = "libcurl.so.4";

// The library stays open for the process; it is started once and cleaned up
// when the process's statics go (libcurl counts these calls together with
// those of the request pool's CurlInstance).
struct Loaded {
    CurlFunctions functions;
    bool ok = false;
    std::string error;

    Loaded();
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;
    ~Loaded()
    {
        if (ok)
            functions.curl_global_cleanup();
    }
};

void LoadAll(Loaded& loaded)
{
    void* const curl = OnDemandLibrary::Open(kCurlLibrary, loaded.error);
    if (!curl)
        return;
#define LUMIVOX_CURL_RESOLVE(name)                                                                          \
    loaded.functions.name =                                                                                 \
        reinterpret_cast<decltype(&::name)>(OnDemandLibrary::Find(curl, kCurlLibrary, #name, loaded.error)); \
    if (!loaded.functions.name)                                                                             \
        return;
    LUMIVOX_CURL_FUNCTIONS(LUMIVOX_CURL_RESOLVE)
#undef LUMIVOX_CURL_RESOLVE
    if (const CURLcode code = loaded.functions.curl_global_init(CURL_GLOBAL_ALL); code != CURLE_OK) {
        loaded.error = std::string(kCurlLibrary) + " could not be started: " + loaded.functions.curl_easy_strerror(code);
        return;
    }
    loaded.ok = true;
}

Loaded::Loaded()
{
    LoadAll(*this);
    if (!ok)
        Print(LOG_ERROR, "Nothing can be transferred over HTTP: %s", error.c_str());
}

const Loaded& TheLibrary()
{
    static const Loaded loaded;
    return loaded;
}

} // namespace

const CurlFunctions* LoadCurl(std::string* error)
{
    const Loaded& loaded = TheLibrary();
    if (error)
        *error = loaded.error;
    return loaded.ok ? &loaded.functions : nullptr;
}

const CurlFunctions& Curl()
{
    const Loaded& loaded = TheLibrary();
    if (!loaded.ok)
        throw std::runtime_error("Nothing can be transferred over HTTP: " + loaded.error);
    return loaded.functions;
}
