// CZIReader: image volumes from CZI files (segments "ZISRAWFILE",
// "ZISRAWDIRECTORY", "ZISRAWSUBBLOCK", "ZISRAWMETADATA"). The metadata XML
// gives the geometry, channels and sample type; every block read walks the
// sub-block directory and places the uncompressed tiles that overlap it.
//
// A directory entry's dimensions are used by position: x, y, z, then the
// channel as the fifth. Tiles are stored bottom row first: a tile's rows land
// mirrored top to bottom within its own box. Compressed tiles are refused
// (logged, their area stays zero); pyramid-level tiles (stored size differing
// from size) are passed over. Sub-blocks that carry a time ("T") dimension
// belong to that frame only; those without one belong to every frame. Every
// size, count and position read from the file is checked against the file
// before use; a broken entry is logged and skipped, a broken directory gives
// an invalid Raster.
//
// Ownership: shared through IReaderPtr / DataProvider; not copyable (the
// open file and its lock belong to one reader). Thread safety: OpenFile runs
// before any read; ReadBlock may then run on several threads, the directory
// walk holding m_fileMutex.
#pragma once

#include "volumesources/IReader.h"

#include "foundation/FileHandle.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CZIReader : public IReader {
public:
    CZIReader() = default;
    CZIReader(const CZIReader&) = delete;
    CZIReader& operator=(const CZIReader&) = delete;
    ~CZIReader() override = default;

    // True when the file header and the metadata were read. A failure is
    // logged and leaves size 0, voxel dimensions 0 and no included channels.
    bool OpenFile(const std::string& path);

    // The included channels interleaved, in list order; an included list of
    // more than 4 channels gives an empty Raster.
    Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame) override;
    using IReader::ReadBlock;

    glm::ivec3 GetSize() const override { return m_size; }
    int32_t GetFrameCount() const override { return m_frameCount; }
    glm::vec3 GetVoxelDimensions() override { return m_voxelDimensions; }
    using IReader::GetVoxelDimensions;
    ProjectIO::DataType GetDataType() const override { return m_dataType; }
    // The included list's length, at most 4.
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override { return false; }
    std::vector<std::string> GetChannelNames() override { return m_channelNames; }

    bool IsTiled() const { return m_tiled; }

private:
    // Reads the metadata XML at the header's metadata position and takes
    // the reader's description from it. False, logged, on a bad segment.
    bool ReadMetadata(const std::string& path);

    std::vector<std::string> m_channelNames;
    int32_t m_channelCount = 1; // at least 1
    int32_t m_frameCount = 1; // 1 or 2
    glm::ivec3 m_size{0, 0, 0};
    glm::vec3 m_voxelDimensions{0.0f, 0.0f, 0.0f};
    ProjectIO::DataType m_dataType = ProjectIO::UINT8;
    bool m_tiled = false;
    std::array<uint8_t, 80> m_fileHeader{}; // the file segment's data, as read
    SB::FileHandle m_file;
    std::mutex m_fileMutex; // guards the position of m_file's stream
};
