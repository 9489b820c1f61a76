// EmptyReader: a volume of a given shape whose every block is zero. It stands
// in where a source is needed but holds no data (placeholders, tests, the
// frames a live project has not received yet).
//
// Ownership: shared through IReaderPtr / DataProvider like every reader.
// Thread safety: reads touch no state; any number of threads may read at once.
#pragma once

#include "volumesources/IReader.h"

class EmptyReader : public IReader {
public:
    // Size (0, 0, 0), one UINT8 channel, one frame.
    EmptyReader() = default;
    EmptyReader(const glm::ivec3& size, ProjectIO::Channels channels, ProjectIO::DataType dataType,
                int32_t frameCount);
    EmptyReader(const EmptyReader&) = default;
    EmptyReader& operator=(const EmptyReader&) = default;

    // A zero-filled block of the requested size, whatever the offset and frame.
    Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame) override;
    using IReader::ReadBlock;

    glm::ivec3 GetSize() const override { return m_size; }
    int32_t GetFrameCount() const override { return m_frameCount; }
    ProjectIO::DataType GetDataType() const override { return m_dataType; }
    ProjectIO::Channels GetChannelsCount() const override { return m_channels; }
    bool HasSupportOfArbitraryReads() const override { return true; }

private:
    glm::ivec3 m_size{0, 0, 0};
    ProjectIO::Channels m_channels = ProjectIO::SingleChannel;
    ProjectIO::DataType m_dataType = ProjectIO::UINT8;
    int32_t m_frameCount = 1;
};
