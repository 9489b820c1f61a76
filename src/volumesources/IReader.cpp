#include "volumesources/IReader.h"

#include "projectstore/ProjectTypes.h"
#include "foundation/Assert.h"
#include "foundation/SizeArithmetic.h"

Raster IReader::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame, int32_t /*level*/)
{
    return ReadBlock(offset, size, frame);
}

glm::vec3 IReader::GetVoxelDimensions(std::string /*unit*/)
{
    return glm::vec3(0.0f);
}

glm::vec3 IReader::GetVoxelDimensions()
{
    return glm::vec3(1.0f);
}

size_t IReader::GetBytesPerVoxel() const
{
    return Raster::GetBytesPerVoxel(ProjectIO::DataTypeAndChannelToRasterType(GetDataType(), GetChannelsCount()));
}

size_t IReader::GetDataSizeForBlock(const glm::ivec3& size) const
{
    // A negative extent holds nothing; it must not wrap into a huge figure
    // that a memory reservation would then wait for forever.
    if (size.x < 0 || size.y < 0 || size.z < 0)
        return 0;
    // A size from a file may ask for more than 64 bits can count: the answer
    // saturates so that no budget grants it.
    const uint64_t width = (static_cast<uint64_t>(size.x) + 3) & ~uint64_t(3);
    return static_cast<size_t>(SB::MultiplySizes(GetBytesPerVoxel(), width, static_cast<uint64_t>(size.y),
                                                 static_cast<uint64_t>(size.z)));
}

int32_t IReader::GetResolutionLayersCount() const
{
    return 1;
}

float IReader::GetSampleMagnitude() const
{
    VXASSERT(false, "Sampling not supported for this reader.");
    return 0.0f;
}

void IReader::SetSampleMagnitude(float /*magnitude*/)
{
    VXASSERT(false, "Sampling not supported for this reader.");
}

std::vector<std::string> IReader::GetChannelNames()
{
    std::vector<std::string> names;
    const int count = static_cast<int>(GetChannelsCount());
    for (int i = 1; i <= count; ++i)
        names.push_back("Channel " + std::to_string(i));
    return names;
}

std::vector<int32_t> IReader::GetIncludedChannels() const
{
    return m_includedChannels;
}

void IReader::SetIncludedChannels(const std::vector<int32_t>& channels)
{
    m_includedChannels = channels;
}

HDF5Reader* IReader::GetNativeHDF5Reader()
{
    return nullptr;
}
