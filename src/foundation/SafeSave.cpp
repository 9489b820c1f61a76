#include "foundation/SafeSave.h"

#include "foundation/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace SB {

namespace {

// Writes every byte and syncs: a full disk may only show at the sync.
bool WriteAndSync(const Path& path, std::string_view bytes, std::string& reason)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t step = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0) {
            reason = step < 0 ? std::strerror(errno) : "nothing written";
            ::close(fd);
            return false;
        }
        written += static_cast<size_t>(step);
    }
    const bool synced = ::fsync(fd) == 0;
    if (!synced)
        reason = std::strerror(errno);
    const bool closed = ::close(fd) == 0;
    if (synced && !closed)
        reason = std::strerror(errno);
    return synced && closed;
}

void SyncSavedFolder(const Path& folder)
{
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

bool SaveFileSafely(const Path& path, std::string_view bytes)
{
    Path temporary = path;
    temporary += ".tmp";
    Path backup = path;
    backup += ".bak";

    std::string reason;
    if (!WriteAndSync(temporary, bytes, reason)) {
        Print(LOG_ERROR, "Cannot write %s (%s); %s was not changed", temporary.c_str(), reason.c_str(), path.c_str());
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return false;
    }

    std::error_code error;
    const bool hadOld = std::filesystem::exists(path, error);
    if (hadOld) {
        std::filesystem::rename(path, backup, error);
        if (error) {
            Print(LOG_ERROR, "Cannot rename %s to %s (%s); it was not changed", path.c_str(), backup.c_str(),
                  error.message().c_str());
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return false;
        }
    }
    std::filesystem::rename(temporary, path, error);
    if (error) {
        Print(LOG_ERROR, "Cannot move %s into place (%s); %s was not changed", temporary.c_str(),
              error.message().c_str(), path.c_str());
        std::error_code ignored;
        if (hadOld)
            std::filesystem::rename(backup, path, ignored);
        std::filesystem::remove(temporary, ignored);
        return false;
    }
    if (hadOld)
        std::filesystem::remove(backup, error);
    SyncSavedFolder(path.parent_path());
    return true;
}

} // namespace SB
