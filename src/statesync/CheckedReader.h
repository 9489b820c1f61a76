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

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace StateSync {

class CheckedReader {
public:
    // A stream whose bytes lie in memory is read through its pointer, and
    // the stream's position follows when the reader goes (or on SeekTo).
    explicit CheckedReader(const SB::FileHandle& file);
    ~CheckedReader();
    CheckedReader(const CheckedReader&) = delete;
    CheckedReader& operator=(const CheckedReader&) = delete;

    size_t Tell() const { return m_position; }
    size_t Remaining() const { return m_position < m_size ? m_size - m_position : 0; }
    // The stream's bytes when they lie in memory, else null.
    const char* Data() const { return m_data; }
    // Moves back (or on) to a position inside the stream.
    void SeekTo(size_t position);

    // One value's bytes, as they lie in the stream.
    template <typename T>
    bool Read(T& value)
    {
        static_assert(std::is_trivially_copyable_v<T> && !std::is_same_v<T, bool>, "read bools with ReadBool");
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
    const SB::FileHandle& m_file;
    bool m_open = false;
    const char* m_data = nullptr;
    size_t m_size = 0;
    size_t m_position = 0;
};

} // namespace StateSync
