/*
 * Counts the live instances under one mutex and ties libcurl's global start and clean-up to that
 * count. The constructor that finds the count at 0 starts the library, and the destructor that
 * brings it back to 0 cleans it up.
 */
#include "online/CurlInstance.h"

#include "foundation/Log.h"

#include "dvid/CurlLibrary.h"

#include <mutex>

namespace {

struct CurlGlobal {
    std::mutex mutex;
    int count = 0;          // guarded by mutex
    bool initialized = false; // guarded by mutex
};

CurlGlobal& Global()
{
    static CurlGlobal global;
    return global;
}

} // namespace

CurlInstance::CurlInstance()
{
    CurlGlobal& global = Global();
    std::lock_guard lock(global.mutex);
    if (global.count == 0) {
        Print(LOG_INFO, "Initialize Curl");
        const CurlFunctions* curl = LoadCurl();
        if (!curl || curl->curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
            VXLOG_ERROR("Curl initialization failed");
            if (curl)
                curl->curl_global_cleanup();
            global.initialized = false;
            return;
        }
        global.initialized = true;
    }
    // A failed start has returned above with the count still 0, which is what makes the next
    // constructor try again.
    ++global.count;
    m_counted = true;
}

CurlInstance::~CurlInstance()
{
    CurlGlobal& global = Global();
    std::lock_guard lock(global.mutex);
    // If A failed to start and B then succeeded, A's decrement would take 1 to 0 and clean up
    // under B.
    if (!m_counted || !global.initialized)
        return;
    if (--global.count == 0) {
        Print(LOG_INFO, "Destroy Curl");
        Curl().curl_global_cleanup();
        global.initialized = false;
    }
}

bool CurlInstance::IsInitialized()
{
    CurlGlobal& global = Global();
    std::lock_guard lock(global.mutex);
    return global.initialized;
}

int CurlInstance::GetInstanceCount()
{
    CurlGlobal& global = Global();
    std::lock_guard lock(global.mutex);
    return global.count;
}
