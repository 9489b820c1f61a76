#include "vr/OVRRuntimeLayer.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace ovr::platform {
namespace {

// The limits the runtime's own loader keeps to: folder names are cut to
// 259 characters, paths must stay below 260.
constexpr size_t kMaxFolder = 259;
constexpr size_t kMaxPath = 260;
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

// The system library folders the dynamic loader searches after
// LD_LIBRARY_PATH.
constexpr const char* kSystemLibraryFolders[] = {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu",
                                                 "/lib64", "/usr/lib64", "/lib", "/usr/lib", "/usr/local/lib"};

std::string& TestTrustStore()
{
    static std::string file;
    return file;
}

bool IsReadableFile(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The loader's path search: LD_LIBRARY_PATH, then the system folders.
std::string SearchLibraryPath(const std::string& fileName)
{
    std::vector<std::string> folders;
    if (const char* value = std::getenv("LD_LIBRARY_PATH")) {
        std::string list = value;
        size_t start = 0;
        while (start <= list.size()) {
            const size_t end = std::min(list.find(':', start), list.size());
            if (end > start)
                folders.push_back(list.substr(start, end - start));
            start = end + 1;
        }
    }
    folders.insert(folders.end(), std::begin(kSystemLibraryFolders), std::end(kSystemLibraryFolders));
    for (const std::string& folder : folders) {
        const std::string candidate = folder + "/" + fileName;
        if (IsReadableFile(candidate))
            return candidate;
    }
    return {};
}

// A file descriptor closed at the end of its scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// Copies the open file into a memory file and seals it against every
// change; -1 on failure.
int SealedCopy(int fd, const std::string& name, size_t& size)
{
    const int memory = memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (memory < 0)
        return -1;
    size = 0;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0 || write(memory, buffer, static_cast<size_t>(got)) != got) {
            close(memory);
            return -1;
        }
        size += static_cast<size_t>(got);
    }
    if (fcntl(memory, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        close(memory);
        return -1;
    }
    return memory;
}

// Checks the sealed copy and loads it; the code a candidate ends with.
Result CheckAndLoad(const std::string& path, int sealed, size_t size, void*& module)
{
    module = nullptr;
    void* bytes = size > 0 ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, sealed, 0) : nullptr;
    if (size > 0 && bytes == MAP_FAILED)
        return ErrorLibPath;
    const bool trusted = bytes && VerifyRuntimeSignature(path, bytes, size);
    if (bytes)
        munmap(bytes, size);
    if (!trusted)
        return ErrorLibSignCheck;
    const std::string sealedPath = "/proc/self/fd/" + std::to_string(sealed);
    module = dlopen(sealedPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    return module ? Success : ErrorLibLoad;
}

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

X509_STORE* MakeTrustStore()
{
    X509_STORE* store = X509_STORE_new();
    if (!store)
        return nullptr;
    const std::string& testFile = TestTrustStore();
    const int loaded = testFile.empty() ? X509_STORE_set_default_paths(store)
                                        : X509_STORE_load_file(store, testFile.c_str());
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

std::string RuntimeFileName(int majorVersion)
{
    return "LibOVRRT64_" + std::to_string(majorVersion) + ".so";
}

void* FindRuntimeDll(int majorVersion, const std::string& preferredFolder, Result& code)
{
    code = ErrorLibLoad;
    std::string first = preferredFolder;
    if (first.empty())
        if (const char* value = std::getenv("LIBOVR_DLL_DIR"))
            first = value;
    first = first.substr(0, kMaxFolder);
    if (!first.empty() && first.back() != '/')
        first += '/';
    const std::string fileName = RuntimeFileName(majorVersion);

    for (const std::string& folder : {first, std::string()}) {
        std::string name = folder + fileName;
        if (folder.empty()) {
            name = SearchLibraryPath(fileName);
            if (name.empty() || name.size() >= kMaxPath)
                continue;
        }
        char resolved[PATH_MAX];
        if (!realpath(name.c_str(), resolved) || std::strlen(resolved) >= kMaxPath) {
            code = ErrorLibPath;
            continue;
        }
        const FileDescriptor file(open(resolved, O_RDONLY | O_CLOEXEC));
        size_t size = 0;
        const FileDescriptor sealed(file.Get() >= 0 ? SealedCopy(file.Get(), fileName, size) : -1);
        if (sealed.Get() < 0) {
            code = ErrorLibPath;
            continue;
        }
        void* module = nullptr;
        code = CheckAndLoad(resolved, sealed.Get(), size, module);
        if (module)
            return module;
    }
    return nullptr;
}

bool VerifyRuntimeSignature(const std::string& path, const void* bytes, size_t size)
{
    if (path.empty() || !bytes)
        return false;
    std::ifstream signatureFile(path + ".p7s", std::ios::binary);
    const std::vector<char> signature((std::istreambuf_iterator<char>(signatureFile)),
                                      std::istreambuf_iterator<char>());
    if (signature.empty())
        return false;

    OpenSSLPtr<BIO, BIO_free_all> signatureBio(BIO_new_mem_buf(signature.data(), static_cast<int>(signature.size())));
    OpenSSLPtr<CMS_ContentInfo, CMS_ContentInfo_free> cms(d2i_CMS_bio(signatureBio.get(), nullptr));
    OpenSSLPtr<X509_STORE, X509_STORE_free> store(MakeTrustStore());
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

void* LookupSymbol(void* module, const char* name)
{
    return module && name ? dlsym(module, name) : nullptr;
}

void FreeModule(void* module)
{
    if (module)
        dlclose(module);
}

void SetTrustStoreForTesting(const std::string& caFile)
{
    TestTrustStore() = caFile;
}

} // namespace ovr::platform
