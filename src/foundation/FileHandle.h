// SB::FileHandle: the value callers hold on an open stream.
//
// Copies share one stream, and therefore its position; the stream is released
// when the last handle goes. Adds typed little-endian reads and writes,
// LZ4-compressed blocks and length-prefixed strings. One thread at a time may
// use the handles of one stream.
#pragma once

#include "foundation/IFile.h"

#include <cstdint>
#include <string>

namespace SB {

class FileHandle {
public:
    FileHandle() = default;
    // Takes ownership of `file`.
    FileHandle(IFile* file, const Path& path);
    FileHandle(IFilePtr file, const Path& path);

    const Path& GetPath() const { return m_path; }
    // False for an empty handle, else the stream's own Valid.
    bool Valid() const;
    const IFilePtr& GetFile() const { return m_file; }

    // Forwarders; they require a handle with a stream.
    const char* GetPointerConst() const { return m_file->GetPointerConst(); }
    char* GetPointer() { return m_file->GetPointer(); }
    bool Open(const Path& path, IFile::MODE mode);
    void Seek(size_t offset) const { m_file->Seek(offset); }
    size_t Tell() const { return m_file->Tell(); }
    size_t GetSize() const { return m_file->GetSize(); }
    bool Read(char* buffer, size_t size, size_t* count = nullptr) const { return m_file->Read(buffer, size, count); }
    bool Write(const wchar_t* data, size_t size) { return m_file->Write(data, size); }
    bool Write(const char* data, size_t size) { return m_file->Write(data, size); }
    void Flush() { m_file->Flush(); }

    // Typed values: one Read or Write of the value's bytes, little-endian.
    bool ReadBool(bool& v) const;
    bool ReadByte(int8_t& v) const { return ReadRaw(v); }
    bool ReadInt16(int16_t& v) const { return ReadRaw(v); }
    bool ReadUInt16(uint16_t& v) const { return ReadRaw(v); }
    bool ReadInt(int32_t& v) const { return ReadRaw(v); }
    bool ReadUInt(uint32_t& v) const { return ReadRaw(v); }
    bool ReadInt64(int64_t& v) const { return ReadRaw(v); }
    bool ReadUInt64(uint64_t& v) const { return ReadRaw(v); }
    bool ReadFloat(float& v) const { return ReadRaw(v); }
    bool ReadDouble(double& v) const { return ReadRaw(v); }
    bool WriteBool(bool v);
    bool WriteByte(int8_t v) { return WriteRaw(v); }
    bool WriteInt16(int16_t v) { return WriteRaw(v); }
    bool WriteUInt16(uint16_t v) { return WriteRaw(v); }
    bool WriteInt(int32_t v) { return WriteRaw(v); }
    bool WriteUInt(uint32_t v) { return WriteRaw(v); }
    bool WriteInt64(int64_t v) { return WriteRaw(v); }
    bool WriteUInt64(uint64_t v) { return WriteRaw(v); }
    bool WriteFloat(float v) { return WriteRaw(v); }
    bool WriteDouble(double v) { return WriteRaw(v); }

    // One LZ4 block: int32 length L then L compressed bytes, or -1 then the
    // raw bytes when compression does not pay. The uncompressed size is not
    // stored; the reader passes it. `size` must be below 0x7E000000.
    bool WriteCompressed(const char* data, size_t size);
    // Restores exactly `size` bytes. A block that does not decode to exactly
    // `size` bytes from exactly L bytes is corrupt and fails. `*count`
    // receives the compressed bytes consumed (or the raw bytes read).
    bool ReadCompressed(char* destination, size_t size, size_t* count = nullptr) const;

    // Writes the bytes of `s` and nothing else (text files).
    bool WriteString(const std::string& s);
    // Reads an int32 length and that many bytes (the serialised string form).
    bool ReadString(std::string& s) const;
    // The whole stream as a string, read from the current position; the
    // position is restored afterwards.
    std::string ReadAsString();

private:
    template <typename T> bool ReadRaw(T& v) const { return m_file->Read(reinterpret_cast<char*>(&v), sizeof(T)); }
    template <typename T> bool WriteRaw(T v) { return m_file->Write(reinterpret_cast<const char*>(&v), sizeof(T)); }

    IFilePtr m_file;
    Path m_path;
};

// Wide paths on this platform are UTF-32; these convert through UTF-8 so that
// any name round-trips whatever the process locale.
Path PathFromWide(const std::wstring& wide);
std::wstring PathToWide(const Path& path);
Path PathFromUtf8(const std::string& utf8);
std::string PathToUtf8(const Path& path);

} // namespace SB
