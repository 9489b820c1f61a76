/*
 * Answers each block read from the stored voxel type and channel count alone; offset and frame are
 * ignored, so positions outside the volume also give zeros.
 */
#include "volumesources/EmptyReader.h"

#include "projectstore/ProjectTypes.h"

EmptyReader::EmptyReader(const glm::ivec3& size, ProjectIO::Channels channels, ProjectIO::DataType dataType,
                         int32_t frameCount)
    : m_size(size), m_channels(channels), m_dataType(dataType), m_frameCount(frameCount)
{
}

Raster EmptyReader::ReadBlock(const glm::ivec3& /*offset*/, const glm::ivec3& size, int32_t /*frame*/)
{
    return Raster::ConstructEmpty(ProjectIO::DataTypeAndChannelToRasterType(m_dataType, m_channels), size);
}
