#include "foundation/FileMapping.h"

#include "foundation/Assert.h"
#include "foundation/Log.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SB {

namespace {

class Mapping {
public:
    Mapping(void* view, uint64_t length, int fd, std::string path)
        : m_view(view), m_length(length), m_fd(fd), m_path(std::move(path))
    {
    }

    // The deleter of the shared pointer: the file is scratch space of the
    // raster and goes with it.
    void operator()(uint8_t*) const
    {
        if (m_view)
            munmap(m_view, m_length);
        if (m_fd >= 0) {
            // Unlink before giving up the lock, so that no one else can
            // open the file between the two.
            unlink(m_path.c_str());
            close(m_fd);
        }
    }

private:
    void* m_view;
    uint64_t m_length;
    int m_fd;
    std::string m_path;
};

// Logs the failure and gives the file back; a file made by this call is
// removed again so that a failed mapping leaves nothing behind.
std::shared_ptr<uint8_t> Fail(int fd, bool created, const std::string& path, const char* what)
{
    int error = errno;
    Print(LOG_ERROR, "Could not map %s: %s (%s)", path.c_str(), what, std::strerror(error));
    if (created)
        unlink(path.c_str());
    if (fd >= 0)
        close(fd);
    return nullptr;
}

} // namespace

std::shared_ptr<uint8_t> MapFile(const std::string& path, uint64_t length)
{
    if (length == 0 || length > static_cast<uint64_t>(INT64_MAX)) {
        Print(LOG_ERROR, "Could not map %s: invalid length %llu", path.c_str(),
              static_cast<unsigned long long>(length));
        return nullptr;
    }

    bool created = true;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    }
    int error = errno;
    VXASSERT(fd >= 0, "Could not create file mapping object (%d).\n", error);
    if (fd < 0)
        return Fail(fd, false, path, "open failed");

    // The file belongs to one raster: a second mapping of the same file
    // would silently share (and later delete) the first one's voxels.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno;
        VXASSERT(false, "Could not create file mapping object (%d).\n", error);
        return Fail(fd, false, path, "the file is in use by another mapping");
    }

    struct stat info {};
    if (fstat(fd, &info) != 0)
        return Fail(fd, created, path, "fstat failed");
    if (static_cast<uint64_t>(info.st_size) < length) {
        // Reserve the blocks now: a sparse file would turn a full disk into
        // SIGBUS on some later store instead of a failure here.
        int result = posix_fallocate(fd, 0, static_cast<off_t>(length));
        if (result == EINVAL || result == EOPNOTSUPP)
            result = ftruncate(fd, static_cast<off_t>(length)) == 0 ? 0 : errno;
        if (result != 0) {
            errno = result;
            VXASSERT(result == 0, "Could not create file mapping object (%d).\n", result);
            return Fail(fd, created, path, "the file could not be grown");
        }
    }

    void* view = mmap(nullptr, static_cast<size_t>(length), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        error = errno;
        VXASSERT(view != MAP_FAILED, "Could not map view of file (%d).\n", error);
        errno = error;
        return Fail(fd, created, path, "mmap failed");
    }

    return std::shared_ptr<uint8_t>(static_cast<uint8_t*>(view), Mapping(view, length, fd, path));
}

void ReleaseResidentPages(const void* address, uint64_t length)
{
    if (!address || length == 0)
        return;
    static const uintptr_t pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    uintptr_t begin = reinterpret_cast<uintptr_t>(address) & ~(pageSize - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(address) + length + pageSize - 1) & ~(pageSize - 1);
    // MADV_COLD only deactivates the pages: they stay valid and are reclaimed
    // first, dirty file pages by writing them to their file. It never drops
    // contents, unlike MADV_DONTNEED on private memory.
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_COLD);
}

} // namespace SB
