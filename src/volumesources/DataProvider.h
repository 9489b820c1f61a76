// DataProvider: the value through which callers hold a volume source. It
// shares one IReader and forwards every operation to it, so providers are
// copied freely (to threads, into decorators, into project backends) while
// the reader itself is never copied.
//
// Ownership: copies share the reader; it is destroyed with its last holder
// (provider, decorator or caller). A default-constructed provider holds
// nothing: ask it only Valid() and GetReader().
//
// Thread safety: a provider never changes after construction except by
// assignment; copies may live on different threads (the count of the shared
// pointer is atomic). Calls are as safe as the held reader's.
#pragma once

#include "volumesources/IReader.h"

class DataProvider : public IReader {
public:
    DataProvider() = default;
    explicit DataProvider(IReaderPtr reader);
    DataProvider(const DataProvider& other);
    DataProvider& operator=(const DataProvider& other);
    ~DataProvider() override;

    bool Valid() const { return m_reader != nullptr; }
    IReaderPtr GetReader() const { return m_reader; }

    Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame, int32_t level) override;
    Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame) override;
    glm::ivec3 GetSize() const override;
    int32_t GetFrameCount() const override;
    glm::vec3 GetVoxelDimensions(std::string unit) override;
    glm::vec3 GetVoxelDimensions() override;
    ProjectIO::DataType GetDataType() const override;
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override;
    bool HasSupportOfRowBandReads() const override;
    bool ReadsRowBandsInOrder() const override;
    bool RereadsRowBandsCheaply() const override;
    bool ReadRowsInPlace(int32_t z, int32_t frame, int32_t firstRow, int32_t rows,
                         const RowSpans& spansOfRow) override;
    size_t GetBytesPerVoxel() const override;
    size_t GetDataSizeForBlock(const glm::ivec3& size) const override;
    int32_t GetResolutionLayersCount() const override;
    float GetSampleMagnitude() const override;
    void SetSampleMagnitude(float magnitude) override;
    std::vector<std::string> GetChannelNames() override;
    std::vector<int32_t> GetIncludedChannels() const override;
    void SetIncludedChannels(const std::vector<int32_t>& channels) override;
    HDF5Reader* GetNativeHDF5Reader() override;
    ValueMapping GetValueMapping() const override;

    // The held reader's level-aware read, under a name of its own.
    virtual Raster ReadBlockAtResolution(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame,
                                         int32_t level);
    // The held reader's voxel dimensions, for callers that hold a const provider.
    virtual glm::vec3 GetVoxelDimensions() const;

private:
    IReaderPtr m_reader;
};
