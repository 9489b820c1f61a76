// Test helper: a byte-level writer of small LIF files (the header with its
// UTF-16 XML description, then memory blocks of version 1 or 2).
#pragma once

#include "ByteFileTestSupport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace LIFWriterForTests {

struct Channel {
    int resolution = 8;
};

// The length is kept as text and goes into the XML unchanged and unescaped, so a test controls the
// exact spelling of the number.
struct Dimension {
    int elements = 1;
    std::string length = "1e-006"; // metres, as the files write it
};

// The XML of one image; timeStamps < 0 leaves the list out.
inline std::string Description(int version, const std::vector<Channel>& channels,
                               const std::vector<Dimension>& dimensions, int timeStamps = -1)
{
    std::string xml = "<LMSDataContainerHeader Version=\"" + std::to_string(version) + "\">";
    xml += "<Element Name=\"Image\"><Data><Image><ImageDescription><Channels>";
    for (const Channel& channel : channels)
        xml += "<ChannelDescription DataType=\"0\" Resolution=\"" + std::to_string(channel.resolution) + "\"/>";
    xml += "</Channels><Dimensions>";
    // DimID is the position in the vector counted from 1, so three dimensions get the ids 1, 2 and
    // 3 and the caller picks an axis by its place.
    int id = 1;
    for (const Dimension& dimension : dimensions)
        xml += "<DimensionDescription DimID=\"" + std::to_string(id++) + "\" NumberOfElements=\"" +
               std::to_string(dimension.elements) + "\" Origin=\"0\" Length=\"" + dimension.length + "\"/>";
    xml += "</Dimensions></ImageDescription>";
    // Zero still writes a TimeStampList element, only without entries; a negative count writes no
    // element at all.
    if (timeStamps >= 0) {
        xml += "<TimeStampList>";
        for (int t = 0; t < timeStamps; ++t)
            xml += "<TimeStamp HighInteger=\"0\" LowInteger=\"" + std::to_string(t) + "\"/>";
        xml += "</TimeStampList>";
    }
    xml += "</Image></Data></Element></LMSDataContainerHeader>";
    return xml;
}

struct MemoryBlock {
    std::string name = "MemBlock_1";
    std::vector<uint8_t> data;
};

namespace detail {
using ByteFileTestSupport::Put;
using ByteFileTestSupport::PutValue;
// ASCII text as UTF-16 little-endian.
inline void PutUtf16(std::vector<uint8_t>& out, const std::string& text)
{
    // Each char gets a zero high byte, which is right for ASCII only. The output is exactly two
    // bytes per char, and the sizes written by Build count on that.
    for (char c : text) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(0);
    }
}
} // namespace detail

struct LIFFile {
    std::vector<uint8_t> bytes;
    std::vector<int64_t> blockPositions; // start of each memory block
};

// The version here only sets the width of the block size field and is not compared with the XML,
// so pass the same number that Description got.
inline LIFFile Build(int version, const std::string& xml, const std::vector<MemoryBlock>& blocks,
                  int32_t testValue = 0x70)
{
    using namespace detail;
    LIFFile file;
    std::vector<uint8_t>& out = file.bytes;
    PutValue<int32_t>(out, testValue);
    // Counts the bytes after this field: one marker byte, the four-byte character count and two
    // bytes per character. An XML text of 100 characters gives 205.
    PutValue<int32_t>(out, static_cast<int32_t>(1 + 4 + 2 * xml.size()));
    PutValue<uint8_t>(out, 0x2A);
    PutValue<int32_t>(out, static_cast<int32_t>(xml.size()));
    PutUtf16(out, xml);
    for (const MemoryBlock& block : blocks) {
        // Taken before the block's first byte is written. The data size field is therefore 9 bytes
        // further on, and with the default ten-character name the data starts at +38 in version 1
        // and at +42 otherwise.
        file.blockPositions.push_back(static_cast<int64_t>(out.size()));
        PutValue<int32_t>(out, 0x70);
        PutValue<int32_t>(out, 0);
        PutValue<uint8_t>(out, 0x2A);
        if (version == 1)
            PutValue<uint32_t>(out, static_cast<uint32_t>(block.data.size()));
        else
            PutValue<int64_t>(out, static_cast<int64_t>(block.data.size()));
        PutValue<uint8_t>(out, 0x2A);
        PutValue<int32_t>(out, static_cast<int32_t>(block.name.size()));
        PutUtf16(out, block.name);
        Put(out, block.data.data(), block.data.size());
    }
    return file;
}

using ByteFileTestSupport::Patch;
using ByteFileTestSupport::Write;

} // namespace LIFWriterForTests
