// SB::IFile: the one abstract byte stream that every read and write of the
// engine goes through, on disk, inside a mounted archive or in memory.
//
// Callers do not hold an IFile directly; they hold an SB::FileHandle, which
// shares the stream. A stream has no lock: one thread at a time may use it.
// Seek, Tell, GetSize and Read are const because the position is mutable
// state of the stream.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

namespace SB {

using Path = std::filesystem::path;

class IFile {
public:
    enum MODE : int {
        FILE_READ = 0,
        FILE_WRITE = 1,
        FILE_APPEND = 2,
        FILE_APPEND_PLUS = 3,
        FILE_READ_UPDATE = 4,
        FILE_WRITE_UPDATE = 5,
        FILE_APPEND_UPDATE = 6, // opens (and truncates) like FILE_WRITE_UPDATE
    };

    virtual ~IFile() = default;

    // The stream's bytes when they lie in memory, else null.
    virtual const char* GetPointerConst() const = 0;
    // Writable access to the bytes where the implementation allows it, else null.
    virtual char* GetPointer() = 0;
    // (Re)opens the stream on a file; true on success.
    virtual bool Open(const Path& path, MODE mode) = 0;
    virtual bool Valid() const = 0;
    virtual void Seek(size_t offset) const = 0;
    virtual size_t Tell() const = 0;
    virtual size_t GetSize() const = 0;
    // Reads up to `size` bytes and advances by the bytes read; `*count`
    // receives how many. True only when all `size` bytes were read.
    virtual bool Read(char* buffer, size_t size, size_t* count = nullptr) const = 0;
    // Writes `size` bytes (not characters) taken from a wide buffer.
    virtual bool Write(const wchar_t* data, size_t size) = 0;
    // Writes `size` bytes at the position; true only when all were written.
    virtual bool Write(const char* data, size_t size) = 0;
    virtual void Flush() = 0;
};

using IFilePtr = std::shared_ptr<IFile>;

} // namespace SB
