// StateSync::CheckedReader: reads what a peer sent or a file stored, from the
// stream's current position, and answers false when the bytes run out or a
// count cannot be true, without raising a dialog: the callers run on the
// frame or tick thread and drop the input. Counts and sizes are trusted only
// as far as the bytes left can hold them, so nothing is allocated for a
// count the input cannot back.
//
// Lives for one read; shares the caller's stream and position. One thread at
// a time per stream.
#pragma once

#include "foundation/FileHandle.h"
#include "foundation/MemoryFile.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

namespace StateSync {

// Calls `work` with `file` as its exact type when that is one of
// foundation's memory streams (final classes, so their queries resolve
// without a virtual call: a server applies every record of every client
// each tick, and each record asks its stream and the world state's blocks
// for their bytes), else with the interface. Only the addresses of the type
// descriptions are compared: a stream they fail to match (another type, or
// a copy of the description from another library) is still served, through
// its interface.
template <typename File, typename Work>
decltype(auto) WithExactStream(File& file, Work&& work)
{
    static_assert(std::is_same_v<std::remove_const_t<File>, SB::IFile>);
    using Appenable = std::conditional_t<std::is_const_v<File>, const SB::MemoryFileAppenable, SB::MemoryFileAppenable>;
    using NoCopy = std::conditional_t<std::is_const_v<File>, const SB::MemoryFileNoCopy, SB::MemoryFileNoCopy>;
    using Owned = std::conditional_t<std::is_const_v<File>, const SB::MemoryFile, SB::MemoryFile>;
    const std::type_info* type = &typeid(file);
    if (type == &typeid(SB::MemoryFileAppenable))
        return work(static_cast<Appenable&>(file));
    if (type == &typeid(SB::MemoryFileNoCopy))
        return work(static_cast<NoCopy&>(file));
    if (type == &typeid(SB::MemoryFile))
        return work(static_cast<Owned&>(file));
    return work(file);
}

class CheckedReader {
public:
    // A stream whose bytes lie in memory is read through its pointer, and
    // the stream's position follows when the reader goes (or on SeekTo).
    explicit CheckedReader(const SB::FileHandle& file) : m_file(&file)
    {
        if (const SB::IFile* stream = file.GetFile().get())
            WithExactStream(*stream, [this](const auto& exact) { Attach(exact); });
    }
    // Reads `bytes` themselves from their start, with no stream to follow:
    // a value measured or checked where it lies.
    explicit CheckedReader(std::string_view bytes) : m_data(bytes.data()), m_size(bytes.size()) {}
    ~CheckedReader()
    {
        if (m_open)
            WithExactStream(*m_file->GetFile(), [this](const auto& exact) { exact.Seek(m_position); });
    }
    CheckedReader(const CheckedReader&) = delete;
    CheckedReader& operator=(const CheckedReader&) = delete;

    size_t Tell() const { return m_position; }
    size_t Remaining() const { return m_position < m_size ? m_size - m_position : 0; }
    // The stream's bytes when they lie in memory, else null.
    const char* Data() const { return m_data; }
    // Moves back (or on) to a position inside the stream.
    void SeekTo(size_t position)
    {
        m_position = position;
        if (!m_data && m_open)
            m_file->Seek(position);
    }

    // One value's bytes, as they lie in the stream.
    template <typename T>
    bool Read(T& value)
    {
        static_assert(std::is_trivially_copyable_v<T> && !std::is_same_v<T, bool>, "read bools with ReadBool");
        if (m_data && sizeof(T) <= Remaining()) {
            std::memcpy(&value, m_data + m_position, sizeof(T));
            m_position += sizeof(T);
            return true;
        }
        return ReadBytes(reinterpret_cast<char*>(&value), sizeof(T));
    }
    // A one-byte bool; any byte but 0 reads as true.
    bool ReadBool(bool& value);
    bool ReadBytes(char* destination, size_t size);
    // Appends `size` bytes to `destination`, once the input holds them.
    bool AppendBytes(std::string& destination, size_t size);
    bool Skip(size_t size);
    // An int32 count of entries of at least `minEntrySize` bytes each;
    // false for a negative count or one the bytes left cannot hold.
    bool ReadCount(int32_t& count, size_t minEntrySize);
    // An int32 length and that many bytes.
    bool ReadString(std::string& value);

private:
    template <typename Stream>
    void Attach(const Stream& stream)
    {
        m_open = stream.Valid();
        if (!m_open)
            return;
        m_data = stream.GetPointerConst();
        m_size = stream.GetSize();
        m_position = stream.Tell();
    }

    // Null for a reader of bytes alone.
    const SB::FileHandle* m_file = nullptr;
    bool m_open = false;
    const char* m_data = nullptr;
    size_t m_size = 0;
    size_t m_position = 0;
};

} // namespace StateSync
