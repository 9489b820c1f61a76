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

// Pieces of an export are gathered up to this size before they are written;
// a pipe's reader sees them sooner, in pieces of a pipe's size.
constexpr size_t kWriterBufferBytes = size_t(1) << 20;
constexpr size_t kDirectBufferBytes = size_t(64) << 10;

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

// The file a link names (a chain of links followed, a dangling one to where
// it points); any other path as it is.
Path FollowLink(Path path)
{
    std::error_code error;
    if (!std::filesystem::is_symlink(path, error))
        return path;
    Path resolved = std::filesystem::weakly_canonical(path, error);
    return error ? path : resolved;
}

} // namespace

SafeFileWriter::SafeFileWriter(Path path) : m_path(FollowLink(std::move(path))), m_temporary(m_path)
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
    m_direct = false;
    if (m_path.empty() || !m_path.has_filename()) {
        reason = "no file name was given";
        return false;
    }
    struct stat old {};
    const bool exists = ::stat(m_path.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) {
        reason = "it is a folder";
        return false;
    }
    if (exists && !S_ISREG(old.st_mode)) {
        m_fd = ::open(m_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (m_fd < 0) {
            reason = std::strerror(errno);
            return false;
        }
        m_direct = true;
        return true;
    }
    // A file its owner made read-only is not replaced behind their back.
    if (exists && ::access(m_path.c_str(), W_OK) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    m_fd = CreateTruncated(m_temporary);
    if (m_fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    m_pending = true;
    // The replacement is readable by whom the old file was, no more.
    if (exists)
        ::fchmod(m_fd, old.st_mode & 07777);
    return true;
}

bool SafeFileWriter::Write(std::string_view bytes)
{
    if (m_fd < 0 || !m_failure.empty())
        return false;
    if (m_buffer.size() + bytes.size() < (m_direct ? kDirectBufferBytes : kWriterBufferBytes)) {
        m_buffer.append(bytes);
        return true;
    }
    // A large piece goes straight to the file instead of through a copy.
    if (!Flush())
        return false;
    std::string reason;
    if (!WriteAll(m_fd, bytes, reason)) {
        m_failure = reason;
        return false;
    }
    return true;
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
    if (m_direct) {
        // A pipe or a terminal cannot be synced; its close still reports.
        if (::close(fd) != 0) {
            reason = std::strerror(errno);
            return false;
        }
        return true;
    }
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

bool WriteWholeFileSafely(const Path& path, std::string_view bytes, std::string& reason, bool* opened)
{
    SafeFileWriter writer(path);
    const bool created = writer.Open(reason);
    if (opened)
        *opened = created;
    if (!created)
        return false;
    writer.Write(bytes);
    return writer.Commit(reason);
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

    // The backup is a second name for the old file (a copy where the file
    // system has no links), so that the old file stays at its own name until
    // the move replaces it in one step: a reader, or a process killed at any
    // moment, finds the old content or the new one there, never nothing.
    std::error_code error;
    const bool hadOld = std::filesystem::exists(path, error);
    if (hadOld) {
        std::error_code ignored;
        std::filesystem::remove(backup, ignored);
        std::filesystem::create_hard_link(path, backup, error);
        if (error) {
            error.clear();
            std::filesystem::copy_file(path, backup, std::filesystem::copy_options::overwrite_existing, error);
        }
        if (error) {
            Print(LOG_ERROR, "Cannot keep %s as %s (%s); it was not changed", path.c_str(), backup.c_str(),
                  error.message().c_str());
            std::filesystem::remove(temporary, ignored);
            return false;
        }
    }
    std::filesystem::rename(temporary, path, error);
    if (error) {
        Print(LOG_ERROR, "Cannot move %s into place (%s); %s was not changed", temporary.c_str(),
              error.message().c_str(), path.c_str());
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        if (hadOld)
            std::filesystem::remove(backup, ignored);
        return false;
    }
    if (hadOld)
        std::filesystem::remove(backup, error);
    SyncSavedFolder(path.parent_path());
    return true;
}

} // namespace SB
