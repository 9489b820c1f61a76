/*
 * Wraps one C stream for reading, writing and seeking, and keeps long written files from filling
 * the page cache. Open resets three offsets that afterwards only move forward. Flush hands the
 * stream's buffer to the system before WriteBehind advances them, because WriteBehind works on the
 * page cache and cannot reach bytes still in the stream.
 */
#include "foundation/DiskFile.h"

#if defined(__linux__)
#include <fcntl.h>
#endif

namespace SB {

DiskFile::DiskFile(const Path& path, MODE mode)
{
    Open(path, mode);
}

DiskFile::~DiskFile()
{
    Close();
}

const char* DiskFile::ModeString(int mode)
{
    switch (mode) {
    case FILE_READ: return "rb";
    case FILE_WRITE: return "wb";
    case FILE_APPEND: return "ab";
    case FILE_APPEND_PLUS: return "a+b";
    case FILE_READ_UPDATE: return "r+b";
    case FILE_WRITE_UPDATE: return "w+b";
    case FILE_APPEND_UPDATE: return "w+b";
    default: return "";
    }
}

void DiskFile::Close()
{
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

bool DiskFile::Open(const Path& path, MODE mode)
{
    // Closing comes first, so an unknown mode or a failed fopen leaves no stream open, not the old
    // one.
    Close();
    const char* modeString = ModeString(mode);
    if (*modeString == '\0')
        return false;
    m_file = std::fopen(path.c_str(), modeString);
    m_writing = mode != FILE_READ;
    // Only what is written from now on is written behind.
    m_writtenEnd = m_startedEnd = m_droppedEnd = m_writing ? static_cast<int64_t>(GetSize()) : 0;
    return m_file != nullptr;
}

void DiskFile::Seek(size_t offset) const
{
    if (m_file)
        fseeko(m_file, static_cast<off_t>(offset), SEEK_SET);
}

size_t DiskFile::Tell() const
{
    if (!m_file)
        return 0;
    off_t position = ftello(m_file);
    return position < 0 ? 0 : static_cast<size_t>(position);
}

size_t DiskFile::GetSize() const
{
    if (!m_file)
        return 0;
    // The position is saved and restored around the jump to the end. That jump also writes out
    // buffered bytes, so they count in the size.
    off_t position = ftello(m_file);
    fseeko(m_file, 0, SEEK_END);
    off_t size = ftello(m_file);
    fseeko(m_file, position, SEEK_SET);
    return size < 0 ? 0 : static_cast<size_t>(size);
}

bool DiskFile::Read(char* buffer, size_t size, size_t* count) const
{
    size_t done = m_file ? std::fread(buffer, 1, size, m_file) : 0;
    if (count)
        *count = done;
    return done == size;
}

bool DiskFile::Write(const wchar_t* data, size_t size)
{
    // The size counts bytes, not wide characters.
    return Write(reinterpret_cast<const char*>(data), size);
}

bool DiskFile::Write(const char* data, size_t size)
{
    if (!m_file)
        return false;
    return std::fwrite(data, 1, size, m_file) == size;
}

void DiskFile::Flush()
{
    if (!m_file)
        return;
    std::fflush(m_file);
    WriteBehind();
}

void DiskFile::WriteBehind()
{
#if defined(__linux__)
    // Sent to the disk and let go of in steps of this many bytes.
    constexpr int64_t kStep = int64_t(32) << 20;
    // A read-only stream gives -1, which is below any stored end, so the next test returns. So
    // does a position moved back to rewrite earlier bytes.
    const off_t position = m_writing ? ftello(m_file) : -1;
    if (position <= m_writtenEnd)
        return;
    m_writtenEnd = position;
    if (m_writtenEnd - m_startedEnd < kStep)
        return;
    const int fd = fileno(m_file);
    // Only advice: where the system does not take it, the cache holds the
    // bytes as it would anyway.
    (void)sync_file_range(fd, m_startedEnd, m_writtenEnd - m_startedEnd, SYNC_FILE_RANGE_WRITE);
    m_startedEnd = m_writtenEnd;
    // With a new file first flushed at 100 MiB, all 100 are sent, dropEnd is 36 MiB and bytes 0 to
    // 36 MiB leave the cache. The wait comes before the advice because dirty pages cannot be
    // dropped.
    const int64_t dropEnd = m_writtenEnd - kKeptBytes;
    if (dropEnd - m_droppedEnd < kStep)
        return;
    // Sent long ago, these bytes are mostly on the disk already.
    (void)sync_file_range(fd, m_droppedEnd, dropEnd - m_droppedEnd,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    (void)posix_fadvise(fd, m_droppedEnd, dropEnd - m_droppedEnd, POSIX_FADV_DONTNEED);
    m_droppedEnd = dropEnd;
#endif
}

} // namespace SB
