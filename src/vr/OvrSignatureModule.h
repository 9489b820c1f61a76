// The check of the head-set runtime's signature (its CMS signature file,
// signed by the vendor's certificate chain), kept in a module of its own
// (lumivox_ovr_signature, signature/OvrSignatureModule.cpp) that the runtime
// loader opens before it loads a runtime. OpenSSL's libcrypto, linked into
// the engine, was loaded and bound (eagerly, every symbol) by every process,
// while only an Oculus head set's start needs it.
#pragma once

#include <cstddef>

// The module's entry point: whether the bytes of the runtime at `path` carry
// a valid signature in `path`.p7s from the vendor's chain, checked against
// the system's trusted roots, or only against those of `trustFile` when it
// is not empty (tests).
extern "C" bool LumivoxVerifyOvrSignature(const char* path, const void* bytes, size_t size, const char* trustFile);
