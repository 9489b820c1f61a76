// The platform services the Oculus runtime loader needs, in this system's
// own terms: finding the runtime's shared library, checking who signed it,
// loading it and looking up its exports.
//
// The library is "LibOVRRT64_<major>.so". It is looked for in the folder
// named by LIBOVR_DLL_DIR (or the folder the caller prefers), then on the
// dynamic loader's folders (LD_LIBRARY_PATH, then the system library
// folders). Its signature is a detached CMS signature beside it
// ("<library>.p7s"), checked with OpenSSL against the system trust store:
// exactly one signer, whose chain is exactly three certificates (leaf first)
// with the runtime vendor's common names and issuers, and no self-signed
// certificate but the trusted root. The file is read once into a sealed
// memory file; that copy is what is checked and what is loaded, so nothing
// can be swapped in between.
//
// Thread safety: application thread only (the test trust store is a plain
// process-wide value).
#pragma once

#include "vr/OVRTypes.h"

#include <string>

namespace ovr::platform {

// "LibOVRRT64_<major>.so".
std::string RuntimeFileName(int majorVersion);

// The first candidate folder is `preferredFolder`, or LIBOVR_DLL_DIR when
// that is empty, the second the loader's search. Returns the loaded module,
// or null with `code` the last candidate's failure: ErrorLibLoad (not found
// or not loadable), ErrorLibPath (no full path or not readable),
// ErrorLibSignCheck (signature refused). `code` is Success with a module.
void* FindRuntimeDll(int majorVersion, const std::string& preferredFolder, Result& code);

// Checks the detached signature "<path>.p7s" over the `size` bytes at
// `bytes` (the sealed copy of the file at `path`).
bool VerifyRuntimeSignature(const std::string& path, const void* bytes, size_t size);

void* LookupSymbol(void* module, const char* name);
void FreeModule(void* module);

// Test seam: a PEM file of trusted roots used in place of the system trust
// store (empty: the system's again). Deliberately not a setting: who may
// sign the runtime is not the user's configuration.
void SetTrustStoreForTesting(const std::string& caFile);

} // namespace ovr::platform
