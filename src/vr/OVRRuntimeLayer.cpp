/*
 * Finds, checks and loads the head-set runtime's shared library with POSIX file calls and dlopen.
 * FindRuntimeDll takes two candidates in turn; each one found is resolved to a full path, copied
 * into sealed memory, checked by VerifyRuntimeSignature and only then loaded, and the first that
 * loads ends the search. The sealed descriptor must stay open until the load is done, because the
 * loader opens the copy through its number. The test trust store and the signature entry point are
 * the state kept between calls.
 */
#include "vr/OVRRuntimeLayer.h"

#include "vr/OvrSignatureModule.h"

#include "foundation/Log.h"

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

// The system library folders the dynamic loader searches after
// LD_LIBRARY_PATH.
constexpr const char* kSystemLibraryFolders[] = {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu",
                                                 "/lib64", "/usr/lib64", "/lib", "/usr/lib", "/usr/local/lib"};

std::string& TestTrustStore()
{
    static std::string file;
    return file;
}

// Accepts regular files only, with links followed. Read permission is not tested here, so a file
// that cannot be opened still ends the search and shows up later as ErrorLibPath.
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
            // The last entry has no colon after it, so the end is clamped to the length. Empty
            // entries are skipped: "/a::/b" gives "/a" and "/b", and start then becomes 7, past
            // the length 6, which ends the loop.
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
        // A short write counts as failure too, since a truncated copy must not go on to the check.
        if (got < 0 || write(memory, buffer, static_cast<size_t>(got)) != got) {
            close(memory);
            return -1;
        }
        size += static_cast<size_t>(got);
    }
    // Sealing comes last because the write seal would refuse the copying above; F_SEAL_SEAL then
    // fixes the set of seals itself.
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
    // mmap refuses a length of zero, so an empty file is left unmapped and ends as
    // ErrorLibSignCheck.
    void* bytes = size > 0 ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, sealed, 0) : nullptr;
    if (size > 0 && bytes == MAP_FAILED)
        return ErrorLibPath;
    const bool trusted = bytes && VerifyRuntimeSignature(path, bytes, size);
    if (bytes)
        munmap(bytes, size);
    if (!trusted)
        return ErrorLibSignCheck;
    // The descriptor path makes the loader read the sealed memory and not the file on disk, which
    // may have changed since.
    const std::string sealedPath = "/proc/self/fd/" + std::to_string(sealed);
    module = dlopen(sealedPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    return module ? Success : ErrorLibLoad;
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
            // A search without a usable hit leaves the code as it was, so a signature refused in
            // the first folder is still what the caller sees.
            if (name.empty() || name.size() >= kMaxPath)
                continue;
        }
        char resolved[PATH_MAX];
        // Links are resolved first, so the signature check is given the target's path and not the
        // link's.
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
    // The module is opened once and kept: OpenSSL stays loaded for good.
    using Verify = decltype(&LumivoxVerifyOvrSignature);
    // Runs once, and a failure is remembered as well: it is logged a single time and every later
    // check returns false.
    static const Verify verify = [] {
        void* module = dlopen(LUMIVOX_OVR_SIGNATURE_MODULE, RTLD_NOW | RTLD_LOCAL);
        auto entry = module ? reinterpret_cast<Verify>(dlsym(module, "LumivoxVerifyOvrSignature")) : nullptr;
        if (!entry) {
            const char* reason = dlerror();
            Print(LOG_ERROR, "The head-set runtime's signature cannot be checked, so no runtime is loaded: %s",
                  reason ? reason : LUMIVOX_OVR_SIGNATURE_MODULE " has no signature check");
        }
        return entry;
    }();
    return verify && verify(path.c_str(), bytes, size, TestTrustStore().c_str());
}

void* LookupSymbol(void* module, const char* name)
{
    // A null handle must not reach dlsym: glibc takes it as RTLD_DEFAULT and would search the
    // program's global symbols.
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
