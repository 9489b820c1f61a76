// The runtime signature check behind OvrSignatureModule.h, built as the
// module lumivox_ovr_signature: the only code that calls OpenSSL. It links
// OpenSSL's libcrypto and nothing of the engine.
#include "vr/OvrSignatureModule.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// Common names are read up to this length.
constexpr int kMaxName = 400;

// The runtime vendor's chain, leaf first: (issuer, subject) common names.
struct ExpectedCertificate {
    const char* issuer;
    const char* subject;
};
constexpr ExpectedCertificate kExpectedChain[3] = {
    {"DigiCert SHA2 Assured ID Code Signing CA", "Oculus VR, LLC"},
    {"DigiCert Assured ID Root CA", "DigiCert SHA2 Assured ID Code Signing CA"},
    {"DigiCert Assured ID Root CA", "DigiCert Assured ID Root CA"},
};

std::string CommonName(const X509_NAME* name)
{
    const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index < 0)
        return {};
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0)
        return {};
    std::string text(reinterpret_cast<char*>(utf8), static_cast<size_t>(std::min(length, kMaxName)));
    OPENSSL_free(utf8);
    return text;
}

// The system's trusted roots, or only those of trustFile when one is named.
X509_STORE* MakeTrustStore(const char* trustFile)
{
    X509_STORE* store = X509_STORE_new();
    if (!store)
        return nullptr;
    const int loaded = !trustFile || !*trustFile ? X509_STORE_set_default_paths(store)
                                                 : X509_STORE_load_file(store, trustFile);
    if (loaded != 1) {
        X509_STORE_free(store);
        return nullptr;
    }
    return store;
}

bool ChainMatches(STACK_OF(X509) * chain)
{
    if (sk_X509_num(chain) != 3)
        return false;
    for (int i = 0; i < 3; ++i) {
        X509* certificate = sk_X509_value(chain, i);
        // Only the last one, the root the store trusts, may sign itself.
        const bool selfSigned = X509_check_issued(certificate, certificate) == X509_V_OK;
        if (selfSigned && i != 2)
            return false;
        if (CommonName(X509_get_issuer_name(certificate)) != kExpectedChain[i].issuer ||
            CommonName(X509_get_subject_name(certificate)) != kExpectedChain[i].subject)
            return false;
    }
    return true;
}

template <typename T, void (*Free)(T*)>
struct OpenSSLDeleter {
    void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using OpenSSLPtr = std::unique_ptr<T, OpenSSLDeleter<T, Free>>;

void FreeCertificates(STACK_OF(X509) * certificates)
{
    sk_X509_pop_free(certificates, X509_free);
}

// A stack that holds no references of its own.
void FreeStack(STACK_OF(X509) * certificates)
{
    sk_X509_free(certificates);
}

} // namespace

extern "C" __attribute__((visibility("default"))) bool LumivoxVerifyOvrSignature(const char* path, const void* bytes,
                                                                                size_t size, const char* trustFile)
{
    if (!path || !*path || !bytes)
        return false;
    std::ifstream signatureFile(std::string(path) + ".p7s", std::ios::binary);
    const std::vector<char> signature((std::istreambuf_iterator<char>(signatureFile)),
                                      std::istreambuf_iterator<char>());
    if (signature.empty())
        return false;

    OpenSSLPtr<BIO, BIO_free_all> signatureBio(BIO_new_mem_buf(signature.data(), static_cast<int>(signature.size())));
    OpenSSLPtr<CMS_ContentInfo, CMS_ContentInfo_free> cms(d2i_CMS_bio(signatureBio.get(), nullptr));
    OpenSSLPtr<X509_STORE, X509_STORE_free> store(MakeTrustStore(trustFile));
    if (!cms || !store || sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) != 1)
        return false;
    // The content's signature first; the signer's chain is checked below,
    // where it can be read back certificate by certificate.
    OpenSSLPtr<BIO, BIO_free_all> content(BIO_new_mem_buf(bytes, static_cast<int>(size)));
    if (CMS_verify(cms.get(), nullptr, store.get(), content.get(), nullptr,
                   CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1)
        return false;
    OpenSSLPtr<STACK_OF(X509), FreeStack> signers(CMS_get0_signers(cms.get()));
    OpenSSLPtr<STACK_OF(X509), FreeCertificates> certificates(CMS_get1_certs(cms.get()));
    if (!signers || sk_X509_num(signers.get()) != 1)
        return false;
    X509* leaf = sk_X509_value(signers.get(), 0);

    OpenSSLPtr<X509_STORE_CTX, X509_STORE_CTX_free> context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), store.get(), leaf, certificates.get()) != 1 ||
        X509_verify_cert(context.get()) != 1)
        return false;
    OpenSSLPtr<STACK_OF(X509), FreeCertificates> chain(X509_STORE_CTX_get1_chain(context.get()));
    return chain && ChainMatches(chain.get());
}
