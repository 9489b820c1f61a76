// Test helper: builds little-endian wire bytes by hand, so that the tests
// hold the encodings against bytes written independently of the code.
#pragma once

#include "foundation/FileHandle.h"
#include "foundation/MemoryFile.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace StateSyncTest {

// Appends go to the end of one string and return the object, so calls chain in wire order. Put
// copies the host's own representation of a value, so little-endian output rests on a
// little-endian host.
class WireBytes {
public:
    // The type of the argument sets the width: Put(2.5) adds eight bytes, a uint8_t adds one.
    template <typename T>
    WireBytes& Put(T value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        char raw[sizeof(T)];
        std::memcpy(raw, &value, sizeof(T));
        m_bytes.append(raw, sizeof(T));
        return *this;
    }
    WireBytes& I32(int32_t v) { return Put(v); }
    WireBytes& U32(uint32_t v) { return Put(v); }
    WireBytes& F32(float v) { return Put(v); }
    WireBytes& Floats(int count, float v)
    {
        for (int i = 0; i < count; ++i)
            Put(v);
        return *this;
    }
    WireBytes& Zeros(size_t count)
    {
        m_bytes.append(count, '\0');
        return *this;
    }
    // Writes a four-byte length, then the characters without a terminator: "ab" becomes 02 00 00
    // 00 61 62.
    WireBytes& Str(const std::string& s)
    {
        I32(static_cast<int32_t>(s.size()));
        m_bytes += s;
        return *this;
    }
    WireBytes& Raw(const std::string& s)
    {
        m_bytes += s;
        return *this;
    }
    const std::string& Bytes() const { return m_bytes; }
    size_t Size() const { return m_bytes.size(); }

private:
    std::string m_bytes;
};

// A readable stream over a copy of the bytes, positioned at 0.
inline SB::FileHandle StreamOf(const std::string& bytes)
{
    // The extra byte keeps the request above zero for an empty string, where malloc could
    // otherwise return null.
    char* copy = static_cast<char*>(std::malloc(bytes.size() + 1));
    if (!bytes.empty())
        std::memcpy(copy, bytes.data(), bytes.size());
    return SB::FileHandle(new SB::MemoryFileAppenable(copy, bytes.size()), SB::Path());
}

inline SB::FileHandle EmptyStream()
{
    return SB::FileHandle(new SB::MemoryFileAppenable(), SB::Path());
}

inline std::string BytesOf(const SB::FileHandle& file)
{
    return std::string(file.GetPointerConst(), file.GetSize());
}

} // namespace StateSyncTest
