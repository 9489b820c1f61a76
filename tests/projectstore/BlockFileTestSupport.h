// Test helpers for the block file: assertion capture, byte builders and a
// writer of whole block files.
#pragma once

#include "projectstore/BlockFileFormat.h"
#include "projectstore/BlockIndex.h"
#include "projectstore/BlockRecord.h"

#include "foundation/DiskFile.h"
#include "foundation/FileHandle.h"
#include "foundation/MemoryFile.h"
#include "foundation/MessageBox.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace LumivoxTest {

// Records the text of every assertion dialog while it lives.
class AssertCapture {
public:
    // The handler captures this object's address, so copying is deleted and the object must stay
    // where it was built. Every request is answered with Cancel, letting the code under test run
    // on after an assertion.
    AssertCapture()
    {
        SB::SetMessageBoxHandler([this](const SB::MessageBoxRequest& request) {
            m_texts.push_back(request.text);
            return int(SB::MB_RESULT_CANCEL);
        });
    }
    // Installs an empty handler instead of the one set before, so captures must not overlap: when
    // the first of two ends, the other stops recording.
    ~AssertCapture() { SB::SetMessageBoxHandler({}); }
    AssertCapture(const AssertCapture&) = delete;
    AssertCapture& operator=(const AssertCapture&) = delete;

    size_t Count() const { return m_texts.size(); }
    bool Contains(const std::string& needle) const
    {
        for (const std::string& text : m_texts)
            if (text.find(needle) != std::string::npos)
                return true;
        return false;
    }
    std::string All() const
    {
        std::string all;
        for (const std::string& text : m_texts)
            all += text + "\n---\n";
        return all;
    }
    void Clear() { m_texts.clear(); }

private:
    std::vector<std::string> m_texts;
};

using Bytes = std::vector<uint8_t>;

// Stores the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
inline void AppendU32(Bytes& bytes, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The cast wraps modulo 2^32, so -1 is stored as FF FF FF FF.
inline void AppendI32(Bytes& bytes, int32_t v) { AppendU32(bytes, static_cast<uint32_t>(v)); }
inline void AppendU64(Bytes& bytes, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// `more` must be a different vector, since insert may not take a range from the vector it grows.
inline void AppendBytes(Bytes& bytes, const Bytes& more) { bytes.insert(bytes.end(), more.begin(), more.end()); }
// Overwrites four bytes in place, low byte first. The vector must already reach at + 4, because
// indexing does not grow it.
inline void PutU32(Bytes& bytes, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A growable memory stream, as the writers see a file.
inline SB::FileHandle MemoryStream() { return SB::FileHandle(new SB::MemoryFileAppenable(), SB::Path()); }
// A read-only memory stream over a copy of `bytes`.
inline SB::FileHandle MemoryStream(const Bytes& bytes)
{
    return SB::FileHandle(new SB::MemoryFile(reinterpret_cast<const char*>(bytes.data()), bytes.size()), SB::Path());
}
// Copies the whole buffer from its start, so the result stays valid after the file is gone.
inline Bytes Contents(const SB::FileHandle& file)
{
    const uint8_t* data = reinterpret_cast<const uint8_t*>(file.GetPointerConst());
    return Bytes(data, data + file.GetSize());
}

inline void WriteFileBytes(const SB::Path& path, const Bytes& bytes)
{
    // Binary mode keeps 0x0A bytes unchanged on Windows, and trunc drops an older file's content.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
inline Bytes ReadFileBytes(const SB::Path& path)
{
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators take raw bytes, whereas formatted extraction would skip whitespace.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline SB::FileHandle OpenForReading(const SB::Path& path)
{
    return SB::FileHandle(new SB::DiskFile(path, SB::IFile::FILE_READ), path);
}

// A raster whose bytes follow a pattern: a gradient compresses well, noise
// does not.
inline Raster PatternRaster(Raster::DataType type, const glm::ivec3& size, bool noise, uint32_t seed = 1)
{
    // The seed matters only for noise: two gradients of equal type and size are identical.
    Raster raster = Raster::ConstructEmpty(type, size);
    uint32_t state = seed * 2654435761u + 12345u;
    for (uint64_t i = 0; i < raster.GetDataSize(); ++i) {
        if (noise) {
            state = state * 1664525u + 1013904223u;
            // Takes the top byte because the low bits of such a generator, modulo 2^32, repeat
            // after short periods.
            raster.GetData()[i] = static_cast<uint8_t>(state >> 24);
        } else {
            // Each value lasts 64 bytes and the cast wraps after 16384, so a raster of 1024 bytes
            // runs from 0 to 15.
            raster.GetData()[i] = static_cast<uint8_t>(i / 64);
        }
    }
    return raster;
}

inline bool SameVoxels(const Raster& a, const Raster& b)
{
    // The sizes are compared before memcmp, so it cannot run past the smaller buffer. Two invalid
    // rasters do not count as the same.
    return a.Valid() && b.Valid() && a.GetDataType() == b.GetDataType() && a.GetSize() == b.GetSize() &&
           a.GetDataSize() == b.GetDataSize() && std::memcmp(a.GetData(), b.GetData(), a.GetDataSize()) == 0;
}

} // namespace LumivoxTest
