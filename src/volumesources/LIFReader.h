// LIFReader: image volumes from LIF files: a header carrying a UTF-16 XML
// description, then memory blocks of raw image data. The first image
// described gives the geometry, channels (at most 4), sample depth and frame
// count; frame t reads the t-th non-empty memory block.
//
// Inside a block, plane z of channel i starts at (z * channels + i) plane
// sizes: the channels of one slice follow each other. Only whole planes are
// served. A frame without a memory block reads as zeros; so does a plane
// that does not lie inside its block (logged). Sizes, counts and positions
// read from the file are checked against the file and the block before use.
//
// Ownership: shared through IReaderPtr / DataProvider; not copyable (the
// open file and its lock belong to one reader). Thread safety: OpenFile runs
// before any read; ReadBlock may then run on several threads, serialised by
// m_fileMutex.
#pragma once

#include "volumesources/IReader.h"

#include "foundation/FileHandle.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class LIFReader : public IReader {
public:
    LIFReader() = default;
    LIFReader(const LIFReader&) = delete;
    LIFReader& operator=(const LIFReader&) = delete;
    ~LIFReader() override = default;

    // Opens the file and maps its memory blocks. A file that cannot be opened
    // or whose header or description is unusable is logged and leaves the
    // reader empty (size 0, no channels).
    void OpenFile(const std::string& path);

    // One whole plane, offset (0, 0, z) and size (W, H, 1), all channels
    // interleaved. Anything else asserts and gives an invalid Raster.
    Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame) override;
    using IReader::ReadBlock;

    glm::ivec3 GetSize() const override { return m_size; }
    int32_t GetFrameCount() const override { return m_frameCount; }
    // Metres.
    glm::vec3 GetVoxelDimensions() override { return m_voxelDimensions; }
    using IReader::GetVoxelDimensions;
    ProjectIO::DataType GetDataType() const override { return m_dataType; }
    ProjectIO::Channels GetChannelsCount() const override
    {
        return static_cast<ProjectIO::Channels>(m_channelCount);
    }
    bool HasSupportOfArbitraryReads() const override { return false; }

private:
    struct MemoryBlock {
        int64_t position = 0; // of the image data
        int64_t size = 0; // bytes of image data
    };

    // Maps the memory blocks from the current position to the file's end.
    void MapImageBlocks(const std::string& path);
    void Clear();

    ProjectIO::DataType m_dataType = ProjectIO::UINT8;
    int32_t m_channelCount = 0; // 0 to 4
    int32_t m_frameCount = 1;
    glm::ivec3 m_size{0, 0, 0};
    glm::vec3 m_voxelDimensions{0.0f, 0.0f, 0.0f};
    SB::FileHandle m_file;
    int32_t m_version = 0;
    std::map<int32_t, MemoryBlock> m_memoryBlocks; // by the index among non-empty blocks
    std::mutex m_fileMutex; // guards the position of m_file's stream
};
