/*
 * Generates certificate chains in memory with OpenSSL, writes one chain's root as the loader's
 * trust store, and installs copies of a fake runtime with a detached signature beside them. The
 * constructor does the generating and points the loader at the store, so a signer must exist
 * before the loader checks a copy, and its destructor resets that setting. An installation picks
 * the chain to sign with and may then spoil the result. The free functions at the end name the
 * built fakes and reach the script of the one that is loaded.
 */
#include "FakeRuntimeSigning.h"

#include "vr/OVRLoader.h"
#include "vr/OVRRuntimeLayer.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <fstream>

namespace LumivoxTest {
namespace {

namespace fs = std::filesystem;

struct Certified {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    // Frees what the struct holds, so it is filled in place by reference and must not be copied. A
    // root left empty is fine here, since both calls accept null.
    ~Certified()
    {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
};

// A certificate for `subject`, issued by `issuer` (self-signed when null).
void Certify(Certified& out, const char* subject, const Certified* issuer, bool authority, long serial)
{
    out.key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    // X.509 counts versions from zero, so 2 means version 3, the one that allows the extension
    // added below.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
    X509_set_pubkey(certificate, out.key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(subject), -1, -1, 0);
    X509_set_issuer_name(certificate, issuer ? X509_get_subject_name(issuer->certificate) : name);
    // Verification accepts a certificate as an issuer through this extension, so roots and
    // intermediates carry it and leaves do not.
    if (authority) {
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, issuer ? issuer->certificate : certificate, certificate, nullptr, nullptr, 0);
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, NID_basic_constraints, "critical,CA:TRUE");
        X509_add_ext(certificate, extension, -1);
        X509_EXTENSION_free(extension);
    }
    // Signing comes last because the signature covers the fields and extensions set above.
    X509_sign(certificate, issuer ? issuer->key : out.key, EVP_sha256());
    out.certificate = certificate;
}

// Root, intermediate and leaf with the runtime vendor's names (or another
// leaf name); under another chain's root when given.
struct Chain {
    // With `under`, the chain's own root stays empty: Chain(300, ..., &trusted) makes intermediate
    // 301 and leaf 302 below root 100.
    Chain(long serialBase, const char* leafName, const Chain* under = nullptr)
    {
        if (!under)
            Certify(root, "DigiCert Assured ID Root CA", nullptr, true, serialBase);
        Certify(intermediate, "DigiCert SHA2 Assured ID Code Signing CA", under ? &under->root : &root, true,
                serialBase + 1);
        Certify(leaf, leafName, &intermediate, false, serialBase + 2);
    }
    Certified root, intermediate, leaf;
};

void Sign(const Chain& chain, const fs::path& file)
{
    BIO* content = BIO_new_file(file.c_str(), "rb");
    STACK_OF(X509)* extra = sk_X509_new_null();
    // The signature carries the leaf and the intermediate but no root, which a verifier must find
    // in its own trust store.
    sk_X509_push(extra, chain.intermediate.certificate);
    CMS_ContentInfo* cms =
        CMS_sign(chain.leaf.certificate, chain.leaf.key, extra, content, CMS_BINARY | CMS_DETACHED);
    ASSERT_NE(cms, nullptr);
    BIO* out = BIO_new_file((file.string() + ".p7s").c_str(), "wb");
    EXPECT_EQ(i2d_CMS_bio(out, cms), 1);
    BIO_free(out);
    CMS_ContentInfo_free(cms);
    // Frees the stack alone; the certificate in it still belongs to the chain.
    sk_X509_free(extra);
    BIO_free(content);
}

} // namespace

// `trusted` must be declared before `wrongSigner`, whose construction signs with its root. `other`
// repeats the trusted names with different keys, so names alone cannot tell the two apart.
struct FakeRuntimeSigner::Chains {
    Chain trusted{100, "Oculus VR, LLC"};
    Chain other{200, "Oculus VR, LLC"};
    Chain wrongSigner{300, "Somebody Else, LLC", &trusted};
    fs::path trustStore;
};

FakeRuntimeSigner::FakeRuntimeSigner(const fs::path& workFolder) : m_chains(std::make_unique<Chains>())
{
    m_chains->trustStore = workFolder / "trusted-roots.pem";
    BIO* out = BIO_new_file(m_chains->trustStore.c_str(), "w");
    PEM_write_bio_X509(out, m_chains->trusted.root.certificate);
    BIO_free(out);
    ovr::platform::SetTrustStoreForTesting(m_chains->trustStore.string());
}

FakeRuntimeSigner::~FakeRuntimeSigner()
{
    ovr::platform::SetTrustStoreForTesting({});
}

fs::path FakeRuntimeSigner::Install(const fs::path& library, const fs::path& folder, RuntimeSigning signing) const
{
    fs::create_directories(folder);
    const fs::path installed = folder / ovr::platform::RuntimeFileName(1);
    fs::copy_file(library, installed, fs::copy_options::overwrite_existing);
    switch (signing) {
    case RuntimeSigning::Trusted:
    case RuntimeSigning::Tampered:
        Sign(m_chains->trusted, installed);
        break;
    case RuntimeSigning::OtherChain:
        Sign(m_chains->other, installed);
        break;
    case RuntimeSigning::WrongSigner:
        Sign(m_chains->wrongSigner, installed);
        break;
    case RuntimeSigning::Unsigned:
        // An earlier installation in the same folder may have left a signature; removing an absent
        // file is no error.
        fs::remove(installed.string() + ".p7s");
        break;
    }
    // The bytes are appended after signing, so the signature no longer matches the content.
    if (signing == RuntimeSigning::Tampered)
        std::ofstream(installed, std::ios::binary | std::ios::app) << "tampered";
    return installed;
}

FakeOVR::Script* LoadedFakeScript()
{
    auto script = reinterpret_cast<FakeOVRScriptFunction>(ovr::LookupRuntimeSymbol("fakeovr_Script"));
    return script ? script() : nullptr;
}

fs::path FakeRuntimeLibrary()
{
    return FAKE_OVR_RUNTIME;
}

fs::path FakeRuntimeLackingAnExport()
{
    return FAKE_OVR_RUNTIME_LACKING_EXPORT;
}

} // namespace LumivoxTest
