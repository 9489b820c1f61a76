/*
 * Passes volume source calls on to the one reader a provider shares, so results and failures are
 * the reader's own. A provider keeps no state of its own besides the pointer: settings such as the
 * sample magnitude or the included channels land in the reader and show through every copy that
 * shares it. Apart from GetValueMapping, the forwarding methods dereference the pointer without a
 * check, so a provider must hold a reader before they are called.
 */
#include "volumesources/DataProvider.h"

#include <utility>

// The parameter is already this call's own share, so moving it avoids a second change of the
// reference count.
DataProvider::DataProvider(IReaderPtr reader) : m_reader(std::move(reader)) {}

// The provider's own included-channels list is never used, so copying shares
// the reader and nothing else.
DataProvider::DataProvider(const DataProvider& other) : IReader(), m_reader(other.m_reader) {}

// Gives up this provider's share of its old reader, which is destroyed here if no one else holds
// it.
DataProvider& DataProvider::operator=(const DataProvider& other)
{
    m_reader = other.m_reader;
    return *this;
}

DataProvider::~DataProvider() = default;

Raster DataProvider::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame, int32_t level)
{
    return m_reader->ReadBlock(offset, size, frame, level);
}

Raster DataProvider::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame)
{
    return m_reader->ReadBlock(offset, size, frame);
}

glm::ivec3 DataProvider::GetSize() const
{
    return m_reader->GetSize();
}

int32_t DataProvider::GetFrameCount() const
{
    return m_reader->GetFrameCount();
}

glm::vec3 DataProvider::GetVoxelDimensions(std::string unit)
{
    return m_reader->GetVoxelDimensions(std::move(unit));
}

glm::vec3 DataProvider::GetVoxelDimensions()
{
    return m_reader->GetVoxelDimensions();
}

// A const method can call the reader's non-const overload because constness stops at the pointer
// and does not reach the reader.
glm::vec3 DataProvider::GetVoxelDimensions() const
{
    return m_reader->GetVoxelDimensions();
}

ProjectIO::DataType DataProvider::GetDataType() const
{
    return m_reader->GetDataType();
}

ProjectIO::Channels DataProvider::GetChannelsCount() const
{
    return m_reader->GetChannelsCount();
}

bool DataProvider::HasSupportOfArbitraryReads() const
{
    return m_reader->HasSupportOfArbitraryReads();
}

bool DataProvider::HasSupportOfRowBandReads() const
{
    return m_reader->HasSupportOfRowBandReads();
}

bool DataProvider::ReadsRowBandsInOrder() const
{
    return m_reader->ReadsRowBandsInOrder();
}

bool DataProvider::RereadsRowBandsCheaply() const
{
    return m_reader->RereadsRowBandsCheaply();
}

bool DataProvider::ReadRowsInPlace(int32_t z, int32_t frame, int32_t firstRow, int32_t rows,
                                   const RowSpans& spansOfRow)
{
    return m_reader->ReadRowsInPlace(z, frame, firstRow, rows, spansOfRow);
}

size_t DataProvider::GetBytesPerVoxel() const
{
    return m_reader->GetBytesPerVoxel();
}

size_t DataProvider::GetDataSizeForBlock(const glm::ivec3& size) const
{
    return m_reader->GetDataSizeForBlock(size);
}

int32_t DataProvider::GetResolutionLayersCount() const
{
    return m_reader->GetResolutionLayersCount();
}

float DataProvider::GetSampleMagnitude() const
{
    return m_reader->GetSampleMagnitude();
}

void DataProvider::SetSampleMagnitude(float magnitude)
{
    m_reader->SetSampleMagnitude(magnitude);
}

std::vector<std::string> DataProvider::GetChannelNames()
{
    return m_reader->GetChannelNames();
}

std::vector<int32_t> DataProvider::GetIncludedChannels() const
{
    return m_reader->GetIncludedChannels();
}

void DataProvider::SetIncludedChannels(const std::vector<int32_t>& channels)
{
    m_reader->SetIncludedChannels(channels);
}

// Without a reader this gives a default mapping, so an empty provider can be asked too.
IReader::ValueMapping DataProvider::GetValueMapping() const
{
    return m_reader ? m_reader->GetValueMapping() : ValueMapping();
}

HDF5Reader* DataProvider::GetNativeHDF5Reader()
{
    return m_reader->GetNativeHDF5Reader();
}

// Makes the same reader call as the four-argument ReadBlock, so in this class the two are
// interchangeable.
Raster DataProvider::ReadBlockAtResolution(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame,
                                           int32_t level)
{
    return m_reader->ReadBlock(offset, size, frame, level);
}
