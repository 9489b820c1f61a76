// Test helper: a byte-level writer of small CZI files (file header, metadata,
// uncompressed sub-blocks, directory), with the positions of its segments so
// that tests can damage them.
#pragma once

#include "ByteFileTestSupport.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace CZIWriterForTests {

struct Dimension {
    char name; // 'X', 'Y', 'Z', 'T', 'C', 'S', ...
    int32_t start;
    int32_t size;
    int32_t storedSize = -1; // -1: the size (a full-resolution tile)
};

struct SubBlock {
    std::vector<Dimension> dimensions;
    std::vector<uint8_t> data; // the pixel bytes as stored
    int32_t compression = 0;
    int32_t metadataSize = 0; // bytes of (zero) sub-block metadata
};

// A tile in the positional layout: X, Y, Z, then the time (named "T" when
// frame >= 0, else a scene "S" at 0), then the channel.
inline SubBlock Tile(int32_t x, int32_t y, int32_t w, int32_t h, int32_t channel, std::vector<uint8_t> data,
                     int32_t z = 0, int32_t d = 1, int32_t frame = -1)
{
    SubBlock block;
    block.dimensions = {{'X', x, w}, {'Y', y, h}, {'Z', z, d}, {frame >= 0 ? 'T' : 'S', frame >= 0 ? frame : 0, 1},
                        {'C', channel, 1}};
    block.data = std::move(data);
    return block;
}

inline std::string Metadata(int sizeX, int sizeY, int sizeZ, int sizeC, const std::string& pixelType,
                            const std::string& extra = "")
{
    std::string xml = "<?xml version=\"1.0\"?><ImageDocument><Metadata><Information><Image>";
    xml += "<PixelType>" + pixelType + "</PixelType>";
    xml += "<SizeX>" + std::to_string(sizeX) + "</SizeX><SizeY>" + std::to_string(sizeY) + "</SizeY>";
    xml += "<SizeZ>" + std::to_string(sizeZ) + "</SizeZ>";
    if (sizeC >= 0)
        xml += "<SizeC>" + std::to_string(sizeC) + "</SizeC>";
    xml += "</Image></Information>" + extra + "</Metadata></ImageDocument>";
    return xml;
}

struct CZIFile {
    std::vector<uint8_t> bytes;
    int64_t metadataPosition = 0;
    int64_t directoryPosition = 0;
    std::vector<int64_t> subBlockPositions;
    std::vector<int64_t> entryPositions; // of each directory entry
};

namespace detail {
using ByteFileTestSupport::Put;
using ByteFileTestSupport::PutValue;
using ByteFileTestSupport::PutZeros;
inline void PutSegmentHeader(std::vector<uint8_t>& out, const char* id, int64_t size)
{
    char name[16] = {};
    std::memcpy(name, id, std::min(std::strlen(id), sizeof(name)));
    Put(out, name, sizeof(name));
    PutValue<int64_t>(out, size);
    PutValue<int64_t>(out, size);
}
// The 32-byte fixed part of a directory entry and its dimension entries.
inline void PutEntry(std::vector<uint8_t>& out, const SubBlock& block, int64_t position)
{
    PutValue<int16_t>(out, 0x5644); // "DV"
    PutValue<int32_t>(out, 0);
    PutValue<int64_t>(out, position);
    PutValue<int32_t>(out, 0);
    PutValue<int32_t>(out, block.compression);
    PutValue<uint8_t>(out, 0);
    PutZeros(out, 5);
    PutValue<int32_t>(out, static_cast<int32_t>(block.dimensions.size()));
    for (const Dimension& dimension : block.dimensions) {
        char name[4] = {dimension.name, 0, 0, 0};
        Put(out, name, 4);
        PutValue<int32_t>(out, dimension.start);
        PutValue<int32_t>(out, dimension.size);
        PutValue<float>(out, static_cast<float>(dimension.start));
        PutValue<int32_t>(out, dimension.storedSize >= 0 ? dimension.storedSize : dimension.size);
    }
}
} // namespace detail

// firstSegment replaces the file segment's identifier (to test files that
// start otherwise).
inline CZIFile Build(const std::string& xml, const std::vector<SubBlock>& blocks,
                  const char* firstSegment = "ZISRAWFILE")
{
    using namespace detail;
    CZIFile file;
    std::vector<uint8_t>& out = file.bytes;
    PutSegmentHeader(out, firstSegment, 80);
    const size_t header = out.size();
    PutZeros(out, 80);
    const int32_t major = 1;
    std::memcpy(out.data() + header, &major, 4);

    file.metadataPosition = static_cast<int64_t>(out.size());
    PutSegmentHeader(out, "ZISRAWMETADATA", static_cast<int64_t>(256 + xml.size()));
    PutValue<int32_t>(out, static_cast<int32_t>(xml.size()));
    PutZeros(out, 252);
    Put(out, xml.data(), xml.size());

    for (const SubBlock& block : blocks) {
        file.subBlockPositions.push_back(static_cast<int64_t>(out.size()));
        const size_t size = 256 + block.metadataSize + block.data.size();
        PutSegmentHeader(out, "ZISRAWSUBBLOCK", static_cast<int64_t>(size));
        const size_t start = out.size();
        PutValue<int32_t>(out, block.metadataSize);
        PutValue<int32_t>(out, 0);
        PutValue<int64_t>(out, static_cast<int64_t>(block.data.size()));
        PutEntry(out, block, file.subBlockPositions.back());
        out.resize(start + 256, 0);
        PutZeros(out, static_cast<size_t>(block.metadataSize));
        Put(out, block.data.data(), block.data.size());
    }

    file.directoryPosition = static_cast<int64_t>(out.size());
    PutSegmentHeader(out, "ZISRAWDIRECTORY", 0);
    PutValue<uint32_t>(out, static_cast<uint32_t>(blocks.size()));
    PutZeros(out, 124);
    for (size_t i = 0; i < blocks.size(); ++i) {
        file.entryPositions.push_back(static_cast<int64_t>(out.size()));
        PutEntry(out, blocks[i], file.subBlockPositions[i]);
    }

    std::memcpy(out.data() + header + 52, &file.directoryPosition, 8);
    std::memcpy(out.data() + header + 60, &file.metadataPosition, 8);
    return file;
}

using ByteFileTestSupport::Patch;
using ByteFileTestSupport::Write;

} // namespace CZIWriterForTests
