// Run-time loading of a vendor's reading library (ND2, Olympus).
//
// Each vendor layer declares its own table of entry points; VendorFunctions
// loads the library once per process on first use (the path in an
// environment variable alone when it is set, else the usual library names),
// keeps why it could not be loaded, and lets tests install a fake table.
// Thread safety: Get and UnavailableReason may be called from any thread;
// SetForTesting is for tests, between reads.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace VendorLibrary {

// Opens `path` privately; on failure `error` says why and the result is null.
void* Open(const std::string& path, std::string& error);
void Close(void* library);
// The address of `name`, or null with `error` naming the missing call.
void* FindSymbol(void* library, const char* name, const std::string& path, std::string& error);

template <typename Fn>
bool Resolve(void* library, const char* name, Fn& target, const std::string& path, std::string& error)
{
    void* symbol = FindSymbol(library, name, path, error);
    if (!symbol)
        return false;
    target = reinterpret_cast<Fn>(symbol);
    return true;
}

// The library candidates: the environment variable's path alone when it is
// set and not empty, else the default names in order.
std::vector<std::string> Candidates(const char* environmentVariable, const std::vector<std::string>& defaultNames);

template <typename Functions>
class VendorFunctions {
public:
    // Fills a table from the library at a path; false with a reason otherwise.
    using Loader = bool (*)(const std::string& path, Functions& out, std::string& error);

    // `unavailable` begins the reason given when no candidate loads, e.g.
    // "the Nikon ND2 reading library"; `hint` ends it.
    VendorFunctions(const char* environmentVariable, std::vector<std::string> defaultNames, Loader loader,
                    std::string unavailable, std::string hint)
        : m_environmentVariable(environmentVariable), m_defaultNames(std::move(defaultNames)), m_loader(loader),
          m_unavailable(std::move(unavailable)), m_hint(std::move(hint))
    {
    }

    // The installed test table, else the loaded library's, else null.
    const Functions* Get()
    {
        if (const Functions* test = m_testFunctions.load())
            return test;
        Load();
        return m_loaded ? &m_functions : nullptr;
    }

    // Why the library is not available ("" when it is, or a test table is set).
    std::string UnavailableReason()
    {
        if (m_testFunctions.load())
            return {};
        Load();
        return m_reason;
    }

    void SetForTesting(const Functions* functions) { m_testFunctions.store(functions); }

private:
    void Load()
    {
        std::call_once(m_once, [this] {
            std::string errors;
            for (const std::string& candidate : Candidates(m_environmentVariable, m_defaultNames)) {
                std::string error;
                if (m_loader(candidate, m_functions, error)) {
                    m_loaded = true;
                    return;
                }
                errors += (errors.empty() ? "" : "; ") + error;
            }
            m_reason = m_unavailable + " is not available on this system (" + errors + "); set " +
                       m_environmentVariable + " " + m_hint;
        });
    }

    const char* m_environmentVariable;
    std::vector<std::string> m_defaultNames;
    Loader m_loader;
    std::string m_unavailable;
    std::string m_hint;
    std::atomic<const Functions*> m_testFunctions{nullptr};
    std::once_flag m_once;
    Functions m_functions{}; // written once under m_once
    bool m_loaded = false;   // written once under m_once
    std::string m_reason;    // written once under m_once
};

} // namespace VendorLibrary
