// The binary encoding of every file, database value and packet that the
// engine writes in its own form.
//
// A value is stored as the little-endian memory image of its kind, with no
// tags, versions or padding: an int32 count in front of strings, vectors and
// maps, a uint64 size in front of embedded files. Writer and reader agree on
// the sequence of kinds, so a record lists its fields once, in one routine
// that serves both directions:
//
//     void SerialiseFields(SB::SerialisationStream& stream, MyRecord& r)
//     {
//         SB::TransferField(stream, r.position);
//         SB::TransferField(stream, r.name);
//     }
//
// declared beside the record (found by argument-dependent lookup), after
// which SB::Serialise, SB::Deserialise and the containers accept the record.
//
// A failed transfer is reported through the assertion of Assert.h with the
// message "IO Error" and the routine goes on with the next value; no result
// reaches the caller. Counts and sizes read from the stream are trusted only
// as far as the bytes left can hold them: a larger or negative one is
// reported, nothing is allocated for it and the stream is moved to its end,
// so that every later value of the same call fails as a short read would.
//
// A SerialisationStream lives for one call (or one scope of its maker) and
// shares the caller's open file and its position. Neither it nor the file
// has a lock: one thread at a time per file.
#pragma once

#include "foundation/FileHandle.h"

#include <glm/fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

class Raster;

namespace SB {

class SerialisationStream {
public:
    static SerialisationStream ForWriting(const FileHandle& file) { return SerialisationStream(file, true); }
    static SerialisationStream ForReading(const FileHandle& file) { return SerialisationStream(file, false); }

    bool IsWriting() const { return m_writing; }
    bool IsReading() const { return m_reading; }
    FileHandle& GetFile() { return m_file; }
    const FileHandle& GetFile() const { return m_file; }

private:
    SerialisationStream(const FileHandle& file, bool writing)
        : m_file(file), m_writing(writing), m_reading(!writing)
    {
    }

    FileHandle m_file;
    bool m_writing;
    bool m_reading;
};

// The encoding of one kind. Specialisations give Write and Read and the
// fewest bytes a value of the kind can take in the stream, which bounds what
// a stored count may claim.
template <typename T, typename Enable = void>
struct Serialiser;

template <typename T>
void Serialise(SerialisationStream& stream, const T& value)
{
    Serialiser<T>::Write(stream, value);
}

template <typename T>
void Deserialise(SerialisationStream& stream, T& value)
{
    Serialiser<T>::Read(stream, value);
}

// Writes or reads one field of a record routine, by the stream's direction.
template <typename T>
void TransferField(SerialisationStream& stream, T& value)
{
    if (stream.IsReading())
        Deserialise(stream, value);
    else
        Serialise(stream, value);
}

// Makes a stream over a copy of `file` for this one call.
template <typename T>
void WriteToFile(const FileHandle& file, const T& value);
template <typename T>
void ReadFromFile(const FileHandle& file, T& value);

namespace detail {

// Writes a container's size as the int32 count. A size that int32 cannot
// hold is reported and the count is capped, so that the stream stays
// readable; returns the number of elements the caller must then write.
size_t WriteCount(SerialisationStream& stream, size_t size);
// Reads an int32 count and accepts it only when `count` values of at least
// `minEncodedSize` bytes each fit in the bytes left. False (reported) when
// the read failed or the count was rejected; the caller then leaves its
// container as it was.
bool ReadCount(SerialisationStream& stream, int& count, size_t minEncodedSize);
// False, reported, when `file` holds no stream.
bool CheckStreamFile(const FileHandle& file);

} // namespace detail

template <typename T>
void WriteToFile(const FileHandle& file, const T& value)
{
    if (!detail::CheckStreamFile(file))
        return;
    SerialisationStream stream = SerialisationStream::ForWriting(file);
    Serialise(stream, value);
}

template <typename T>
void ReadFromFile(const FileHandle& file, T& value)
{
    if (!detail::CheckStreamFile(file))
        return;
    SerialisationStream stream = SerialisationStream::ForReading(file);
    Deserialise(stream, value);
}

// Records: the kind's own SerialiseFields routine, for both directions.
template <typename T, typename Enable>
struct Serialiser {
    static_assert(std::is_class_v<T>, "this kind has no binary encoding");
    // A record whose routine leaves out every field still costs no bytes; one
    // is the safe lower bound for any record that stores something.
    static constexpr size_t kMinEncodedSize = 1;
    static void Write(SerialisationStream& stream, const T& value)
    {
        // The routine only reads the record when the stream writes.
        SerialiseFields(stream, const_cast<T&>(value));
    }
    static void Read(SerialisationStream& stream, T& value) { SerialiseFields(stream, value); }
};

// Fixed-size values: one Read or Write of the value's bytes each; the
// assertion sites live in Serialisation.cpp. Read and Write return whether
// the transfer succeeded, for the containers' counts.
#define SB_DECLARE_SCALAR_SERIALISER(Type)                               \
    template <>                                                          \
    struct Serialiser<Type> {                                            \
        static constexpr size_t kMinEncodedSize = sizeof(Type);          \
        static bool Write(SerialisationStream& stream, const Type& value); \
        static bool Read(SerialisationStream& stream, Type& value);      \
    }

SB_DECLARE_SCALAR_SERIALISER(bool);
SB_DECLARE_SCALAR_SERIALISER(char);
SB_DECLARE_SCALAR_SERIALISER(int8_t);
SB_DECLARE_SCALAR_SERIALISER(uint8_t);
SB_DECLARE_SCALAR_SERIALISER(int16_t);
SB_DECLARE_SCALAR_SERIALISER(uint16_t);
SB_DECLARE_SCALAR_SERIALISER(int32_t);
SB_DECLARE_SCALAR_SERIALISER(uint32_t);
SB_DECLARE_SCALAR_SERIALISER(int64_t);
SB_DECLARE_SCALAR_SERIALISER(uint64_t);
SB_DECLARE_SCALAR_SERIALISER(float);
SB_DECLARE_SCALAR_SERIALISER(double);

#undef SB_DECLARE_SCALAR_SERIALISER

// Enumerations travel as their underlying integer.
template <typename T>
struct Serialiser<T, std::enable_if_t<std::is_enum_v<T>>> {
    using Underlying = std::underlying_type_t<T>;
    static constexpr size_t kMinEncodedSize = sizeof(Underlying);
    static void Write(SerialisationStream& stream, const T& value)
    {
        Serialiser<Underlying>::Write(stream, static_cast<Underlying>(value));
    }
    static void Read(SerialisationStream& stream, T& value)
    {
        Underlying raw = static_cast<Underlying>(value);
        Serialiser<Underlying>::Read(stream, raw);
        value = static_cast<T>(raw);
    }
};

// The int32 byte count, then the bytes as they are. Reading a length that
// the bytes left cannot hold, or whose read failed, yields an empty string.
template <>
struct Serialiser<std::string> {
    static constexpr size_t kMinEncodedSize = 4;
    static void Write(SerialisationStream& stream, const std::string& value);
    static void Read(SerialisationStream& stream, std::string& value);
};

// The int32 element count, then each element. Reading resizes the vector to
// the count (keeping the elements it already had in place) and reads into
// each element.
template <typename T, typename Allocator>
struct Serialiser<std::vector<T, Allocator>> {
    static constexpr size_t kMinEncodedSize = 4;
    static void Write(SerialisationStream& stream, const std::vector<T, Allocator>& value)
    {
        size_t count = detail::WriteCount(stream, value.size());
        for (size_t i = 0; i < count; ++i)
            Serialise<T>(stream, value[i]);
    }
    static void Read(SerialisationStream& stream, std::vector<T, Allocator>& value)
    {
        int count = 0;
        if (!detail::ReadCount(stream, count, Serialiser<T>::kMinEncodedSize))
            return;
        value.resize(static_cast<size_t>(count));
        for (size_t i = 0; i < value.size(); ++i) {
            if constexpr (std::is_same_v<T, bool>) {
                // vector<bool> hands out proxies, not references.
                bool element = value[i];
                Deserialise<bool>(stream, element);
                value[i] = element;
            } else {
                Deserialise<T>(stream, value[i]);
            }
        }
    }
};

// The int32 entry count, then key and value of each entry in the map's
// order. Reading adds or replaces the entries it finds and keeps the others.
template <typename K, typename V, typename Compare, typename Allocator>
struct Serialiser<std::map<K, V, Compare, Allocator>> {
    using Map = std::map<K, V, Compare, Allocator>;
    static constexpr size_t kMinEncodedSize = 4;
    static void Write(SerialisationStream& stream, const Map& value)
    {
        size_t count = detail::WriteCount(stream, value.size());
        auto entry = value.begin();
        for (size_t i = 0; i < count; ++i, ++entry) {
            Serialise<K>(stream, entry->first);
            Serialise<V>(stream, entry->second);
        }
    }
    static void Read(SerialisationStream& stream, Map& value)
    {
        int count = 0;
        if (!detail::ReadCount(stream, count,
                               Serialiser<K>::kMinEncodedSize + Serialiser<V>::kMinEncodedSize))
            return;
        for (int i = 0; i < count; ++i) {
            K key{};
            V mapped{};
            Deserialise<K>(stream, key);
            Deserialise<V>(stream, mapped);
            value.insert_or_assign(std::move(key), std::move(mapped));
        }
    }
};

template <typename A, typename B>
struct Serialiser<std::pair<A, B>> {
    static constexpr size_t kMinEncodedSize = Serialiser<A>::kMinEncodedSize + Serialiser<B>::kMinEncodedSize;
    static void Write(SerialisationStream& stream, const std::pair<A, B>& value)
    {
        Serialise<A>(stream, value.first);
        Serialise<B>(stream, value.second);
    }
    static void Read(SerialisationStream& stream, std::pair<A, B>& value)
    {
        Deserialise<A>(stream, value.first);
        Deserialise<B>(stream, value.second);
    }
};

// Fixed-size arrays: the elements in index order, no count.
template <typename T, size_t N>
struct Serialiser<T[N]> {
    static constexpr size_t kMinEncodedSize = N * Serialiser<T>::kMinEncodedSize;
    static void Write(SerialisationStream& stream, const T (&value)[N])
    {
        for (size_t i = 0; i < N; ++i)
            Serialise<T>(stream, value[i]);
    }
    static void Read(SerialisationStream& stream, T (&value)[N])
    {
        for (size_t i = 0; i < N; ++i)
            Deserialise<T>(stream, value[i]);
    }
};

template <typename T, size_t N>
struct Serialiser<std::array<T, N>> {
    static constexpr size_t kMinEncodedSize = N * Serialiser<T>::kMinEncodedSize;
    static void Write(SerialisationStream& stream, const std::array<T, N>& value)
    {
        for (const T& element : value)
            Serialise<T>(stream, element);
    }
    static void Read(SerialisationStream& stream, std::array<T, N>& value)
    {
        for (T& element : value)
            Deserialise<T>(stream, element);
    }
};

// glm vectors and matrices: their components in memory order (a matrix
// column by column).
#define SB_DECLARE_FIXED_SERIALISER(Type, Size)                           \
    template <>                                                           \
    struct Serialiser<Type> {                                             \
        static constexpr size_t kMinEncodedSize = Size;                   \
        static void Write(SerialisationStream& stream, const Type& value); \
        static void Read(SerialisationStream& stream, Type& value);       \
    }

SB_DECLARE_FIXED_SERIALISER(glm::vec3, 12);
SB_DECLARE_FIXED_SERIALISER(glm::vec4, 16);
SB_DECLARE_FIXED_SERIALISER(glm::ivec4, 16);
SB_DECLARE_FIXED_SERIALISER(glm::mat4, 64);

// A raster: int32 data type, width, height and depth, then its voxel bytes
// exactly as they lie in memory (rows padded to 4 bytes), with no length.
// Reading makes a fresh zero-filled raster of the stored type and size; one
// whose bytes the stream cannot hold reads as an invalid Raster().
SB_DECLARE_FIXED_SERIALISER(::Raster, 16);

// An embedded file: the uint64 size n of the inner file, then its n bytes.
// Reading writes the bytes into the inner file from its start; the inner
// handle must hold an open, writable stream (a memory file). Writing an
// empty handle stores an empty file.
SB_DECLARE_FIXED_SERIALISER(FileHandle, 8);

#undef SB_DECLARE_FIXED_SERIALISER

} // namespace SB
