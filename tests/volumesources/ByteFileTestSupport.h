// Test helpers of the byte-level file writers (CZIWriterForTests,
// LIFWriterForTests): appending little-endian values to a byte buffer,
// damaging a built file in place, and saving it.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace ByteFileTestSupport {

inline void Put(std::vector<uint8_t>& out, const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + size);
}
template <typename T> void PutValue(std::vector<uint8_t>& out, T value) { Put(out, &value, sizeof(T)); }
inline void PutZeros(std::vector<uint8_t>& out, size_t count) { out.insert(out.end(), count, 0); }

// Overwrites the bytes at position with value (to damage a built file; File
// is a writer's record with its `bytes`).
template <typename T, typename File> void Patch(File& file, int64_t position, T value)
{
    std::memcpy(file.bytes.data() + position, &value, sizeof(T));
}

inline void Write(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace ByteFileTestSupport
