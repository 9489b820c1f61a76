// SB::DiskFile: a file on disk behind one C stream, with 64-bit offsets.
//
// A file written far beyond what the page cache should hold (a project of
// many gigabytes) is written behind: at each Flush the bytes added since the
// last one start going to the disk, and all but the last kKeptBytes leave
// the page cache once there. The cache then holds a window of the file
// rather than the whole of it, the memory stays the pages the window takes
// again and again, and what else the cache holds is not pushed out. Bytes
// rewritten in place and reads are not affected (a read of bytes that left
// the cache reads them from the disk).
#pragma once

#include "foundation/IFile.h"

#include <cstdint>
#include <cstdio>

namespace SB {

class DiskFile final : public IFile {
public:
    DiskFile(const Path& path, MODE mode);
    ~DiskFile() override;

    DiskFile(const DiskFile&) = delete;
    DiskFile& operator=(const DiskFile&) = delete;

    // The C mode string of a MODE, or "" for an unknown one.
    static const char* ModeString(int mode);

    const char* GetPointerConst() const override { return nullptr; }
    char* GetPointer() override { return nullptr; }
    // Closes the current stream, if any, before opening the new one.
    bool Open(const Path& path, MODE mode) override;
    bool Valid() const override { return m_file != nullptr; }
    void Seek(size_t offset) const override;
    size_t Tell() const override;
    size_t GetSize() const override;
    bool Read(char* buffer, size_t size, size_t* count = nullptr) const override;
    bool Write(const wchar_t* data, size_t size) override;
    bool Write(const char* data, size_t size) override;
    void Flush() override;

    // The bytes of the end of the file kept in the page cache by Flush.
    static constexpr int64_t kKeptBytes = int64_t(64) << 20;

private:
    void Close();
    // After a Flush that moved the end of what was written.
    void WriteBehind();

    std::FILE* m_file = nullptr;
    bool m_writing = false;
    int64_t m_writtenEnd = 0;  // the furthest byte flushed
    int64_t m_startedEnd = 0;  // up to where the bytes were sent to the disk
    int64_t m_droppedEnd = 0;  // up to where they left the page cache
};

} // namespace SB
