// Shared libraries opened on first use instead of being linked.
//
// A library that only some commands need (speech, DICOM, HDF5, HTTP) costs
// every process its loading when it is linked: the loader maps it and its
// own dependencies and resolves their symbols before main. A subsystem that
// opens such a library itself keeps a table of the functions it calls,
// filled through these two calls, and reports the error they give when a
// library or one of its functions is missing.
//
// Thread safety: both may be called from any thread.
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

} // namespace OnDemandLibrary
