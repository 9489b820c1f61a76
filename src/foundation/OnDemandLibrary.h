// Shared libraries opened on first use instead of being linked.
//
// A library that only some commands need (speech, DICOM, HDF5, HTTP) costs
// every process its loading when it is linked: the loader maps it and its
// own dependencies and resolves their symbols before main. A subsystem that
// opens such a library itself keeps a table of the functions it calls,
// filled through Open, Find and FindVariable by a loader of its own that
// Table runs once per process, and reports the error they give when a
// library or one of its functions is missing.
//
// Thread safety: every call may be made from any thread; the first
// Table::Get runs the loader, the others wait for it and share its outcome.
#pragma once

#include <string>

namespace OnDemandLibrary {

// Opens `soname` privately (its symbols bind only among its own
// dependencies), resolving all of them now. Null on failure; `error`, when
// still empty, then names the library and says why.
void* Open(const char* soname, std::string& error);

// The address of `name` in `library` (opened as `soname`), or null; `error`,
// when still empty, then names it and the library.
void* Find(void* library, const char* soname, const char* name, std::string& error);

// The address of the variable `name` as `library` itself uses it, or null
// as Find. A program that links the library too holds its own copy of the
// variable, which the library then reads and writes instead of its own: that
// copy is found first.
void* FindVariable(void* library, const char* soname, const char* name, std::string& error);

// Logs, as an error, what cannot be done and why.
void LogUnavailable(const char* whatCannotBeDone, const std::string& error);

// One table of functions, filled once per process by `load`, which opens
// the libraries (they stay open for the process) and returns false with
// the reason in `error` when one of them or of their functions is missing;
// the first failure is logged after `whatCannotBeDone`.
template <typename Functions>
class Table {
public:
    using Loader = bool (*)(Functions& functions, std::string& error);

    static const Table& Get(Loader load, const char* whatCannotBeDone)
    {
        static const Table table(load, whatCannotBeDone);
        return table;
    }

    // The table when it was filled; nullptr otherwise, with the reason in
    // `error`.
    const Functions* Loaded(std::string* error = nullptr) const
    {
        if (error)
            *error = m_error;
        return m_ok ? &m_functions : nullptr;
    }
    // The table of a successful load. Only code that runs after one may
    // call through it.
    const Functions& Filled() const { return m_functions; }

private:
    Table(Loader load, const char* whatCannotBeDone) : m_ok(load(m_functions, m_error))
    {
        if (!m_ok)
            LogUnavailable(whatCannotBeDone, m_error);
    }

    Functions m_functions;
    std::string m_error;
    bool m_ok;
};

} // namespace OnDemandLibrary
