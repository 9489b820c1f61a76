// Test helper: installs the fake Oculus runtime in a folder the way a vendor
// would ship it, "LibOVRRT64_1.so" with its detached CMS signature beside
// it, signed by a three-certificate chain with the runtime vendor's names
// that the helper generates with OpenSSL, together with a trust store that
// holds only that chain's root. Other ways of signing give the copies the
// loader must refuse. The trust store reaches the loader through its test
// seam while the helper lives.
#pragma once

#include "FakeOVRScript.h"

#include <filesystem>
#include <memory>

namespace LumivoxTest {

enum class RuntimeSigning {
    Trusted,       // the vendor's names, under the trusted root
    OtherChain,    // the same names under a root nobody trusts
    WrongSigner,   // the trusted root, but a leaf with another name
    Unsigned,      // no signature file
    Tampered,      // signed, then changed
};

class FakeRuntimeSigner {
public:
    // Generates the chains and the trust store in `workFolder`.
    explicit FakeRuntimeSigner(const std::filesystem::path& workFolder);
    ~FakeRuntimeSigner();
    FakeRuntimeSigner(const FakeRuntimeSigner&) = delete;
    FakeRuntimeSigner& operator=(const FakeRuntimeSigner&) = delete;

    // Copies `library` into `folder` as the runtime's file name and signs it
    // as asked; returns the installed path.
    std::filesystem::path Install(const std::filesystem::path& library, const std::filesystem::path& folder,
                                  RuntimeSigning signing = RuntimeSigning::Trusted) const;

private:
    struct Chains;
    std::unique_ptr<Chains> m_chains;
};

// The script of the fake runtime the loader has loaded (null while none is).
FakeOVR::Script* LoadedFakeScript();

// The built fake runtimes.
std::filesystem::path FakeRuntimeLibrary();
std::filesystem::path FakeRuntimeLackingAnExport();

} // namespace LumivoxTest
