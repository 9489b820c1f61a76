// Test helper: the bytes of the serialisation's little-endian int32 and
// strings, for records files written by hand.
#pragma once

#include <cstdint>
#include <string>

namespace LumivoxTest {

inline std::string Int32(int32_t value)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xff);
    return bytes;
}

// One serialised string: its int32 length, then the bytes.
inline std::string SerialisedText(const std::string& text)
{
    return Int32(static_cast<int32_t>(text.size())) + text;
}

} // namespace LumivoxTest
