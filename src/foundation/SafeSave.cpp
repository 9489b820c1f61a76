#include "foundation/SafeSave.h"

#include "foundation/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace SB {

namespace {

// Pieces of an export are gathered up to this size before they are written.
constexpr size_t kWriterBufferBytes = size_t(1) << 20;

int CreateTruncated(const Path& path)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

bool WriteAll(int fd, std::string_view bytes, std::string& reason)
{
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t step = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0) {
            reason = step < 0 ? std::strerror(errno) : "nothing written";
            return false;
        }
        written += static_cast<size_t>(step);
    }
    return true;
}

// Syncs and closes `fd` (closed in every case): a full disk may only show at
// the sync.
bool SyncAndClose(int fd, std::string& reason)
{
    const bool synced = ::fsync(fd) == 0;
    if (!synced)
        reason = std::strerror(errno);
    const bool closed = ::close(fd) == 0;
    if (synced && !closed)
        reason = std::strerror(errno);
    return synced && closed;
}

// Writes every byte and syncs.
bool WriteAndSync(const Path& path, std::string_view bytes, std::string& reason)
{
    const int fd = CreateTruncated(path);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (!WriteAll(fd, bytes, reason)) {
        ::close(fd);
        return false;
    }
    return SyncAndClose(fd, reason);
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

SafeFileWriter::SafeFileWriter(Path path) : m_path(std::move(path)), m_temporary(m_path)
{
    m_temporary += ".tmp";
}

SafeFileWriter::~SafeFileWriter()
{
    Discard();
}

bool SafeFileWriter::Open(std::string& reason)
{
    Discard();
    m_failure.clear();
    m_fd = CreateTruncated(m_temporary);
    if (m_fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    m_pending = true;
    return true;
}

bool SafeFileWriter::Write(std::string_view bytes)
{
    if (m_fd < 0 || !m_failure.empty())
        return false;
    m_buffer.append(bytes);
    return m_buffer.size() < kWriterBufferBytes || Flush();
}

bool SafeFileWriter::Flush()
{
    if (!m_failure.empty())
        return false;
    std::string reason;
    if (!WriteAll(m_fd, m_buffer, reason)) {
        m_failure = reason;
        return false;
    }
    m_buffer.clear();
    return true;
}

bool SafeFileWriter::Commit(std::string& reason)
{
    if (m_fd < 0) {
        reason = "the file was not opened";
        return false;
    }
    if (!Flush()) {
        reason = m_failure;
        Discard();
        return false;
    }
    const int fd = m_fd;
    m_fd = -1;
    if (!SyncAndClose(fd, reason)) {
        Discard();
        return false;
    }
    std::error_code error;
    std::filesystem::rename(m_temporary, m_path, error);
    if (error) {
        reason = error.message();
        Discard();
        return false;
    }
    m_pending = false;
    SyncSavedFolder(m_path.parent_path());
    return true;
}

void SafeFileWriter::Discard()
{
    m_buffer.clear();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_pending) {
        std::error_code ignored;
        std::filesystem::remove(m_temporary, ignored);
        m_pending = false;
    }
}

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
