// The in-memory streams:
//  - SB::MemoryFile: an owned copy of a buffer; writes overwrite in place and
//    never grow (an unpacked archive entry).
//  - SB::MemoryFileAppenable: a growable buffer whose capacity doubles to the
//    next power of two (packets, database values, world-state buffers).
//  - SB::MemoryFileNoCopy: a view of a caller-owned buffer, which must outlive
//    the stream.
// A read past the end delivers the bytes up to the end, leaves the position
// there and returns false.
#pragma once

#include "foundation/IFile.h"

namespace SB {

// Shared behaviour of the three memory streams over data, size and position.
class MemoryFileBase : public IFile {
public:
    const char* GetPointerConst() const override { return m_data; }
    char* GetPointer() override { return m_data; }
    bool Open(const Path&, MODE) override { return false; }
    bool Valid() const override { return m_data != nullptr; }
    void Seek(size_t offset) const override { m_position = offset; }
    size_t Tell() const override { return m_position; }
    size_t GetSize() const override { return m_size; }
    bool Read(char* buffer, size_t size, size_t* count = nullptr) const override;
    bool Write(const wchar_t*, size_t) override { return false; }
    // Overwrites in place within the size; writes nothing when it does not fit.
    bool Write(const char* data, size_t size) override;
    void Flush() override {}

protected:
    MemoryFileBase() = default;
    MemoryFileBase(char* data, size_t size) : m_data(data), m_size(size) {}

    char* m_data = nullptr;
    size_t m_size = 0;
    mutable size_t m_position = 0;
};

class MemoryFile final : public MemoryFileBase {
public:
    // Copies `size` bytes of `source`; with a null source the bytes are
    // left uninitialised for the caller to fill through GetPointer.
    MemoryFile(const char* source, size_t size);
    ~MemoryFile() override;

    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
};

class MemoryFileAppenable final : public MemoryFileBase {
public:
    // An empty buffer with a capacity of 50 bytes.
    MemoryFileAppenable();
    // Takes ownership of a buffer from malloc; size and capacity are `size`.
    MemoryFileAppenable(char* mallocBuffer, size_t size);
    ~MemoryFileAppenable() override;

    MemoryFileAppenable(const MemoryFileAppenable&) = delete;
    MemoryFileAppenable& operator=(const MemoryFileAppenable&) = delete;

    // Grows the buffer when the write reaches past the end; on a failed
    // allocation returns false and keeps the old contents.
    bool Write(const char* data, size_t size) override;
    // Makes room for `bytes` in all, so that writing up to that end does not
    // move the buffer again (a body of known length). False, with nothing
    // changed, when the room cannot be allocated.
    bool Reserve(size_t bytes);

    size_t GetCapacity() const { return m_capacity; }

private:
    size_t m_capacity = 0;
};

class MemoryFileNoCopy final : public MemoryFileBase {
public:
    MemoryFileNoCopy(char* data, size_t size) : MemoryFileBase(data, size) {}
    // The caller's bytes are readable but not handed out for writing.
    char* GetPointer() override { return nullptr; }
};

} // namespace SB
