// Test helpers: in-memory readers over a whole Raster and voxel access.
#pragma once

#include "volumesources/IReader.h"

#include "foundation/RasterTestSupport.h"

#include <glm/common.hpp>
#include <glm/vector_relational.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace ReaderTestSupport {

// A reader over one Raster per frame, with arbitrary reads: the part of a
// box outside the volume reads as zeros. Every read is recorded.
class ArrayReader : public IReader {
public:
    ArrayReader(std::vector<Raster> frames, ProjectIO::DataType type, ProjectIO::Channels channels)
        : m_frames(std::move(frames)), m_type(type), m_channels(channels)
    {
    }

    Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            reads.push_back({offset, size, frame});
        }
        if (throwOnRead)
            throw std::runtime_error(name + ": cannot read");
        if (onRead)
            onRead(name);
        const Raster& source = m_frames.at(static_cast<size_t>(frame));
        Raster block = Raster::ConstructEmpty(source.GetDataType(), size);
        const glm::ivec3 lo = glm::max(offset, glm::ivec3(0));
        const glm::ivec3 hi = glm::min(offset + size, source.GetSize());
        if (glm::all(glm::lessThan(lo, hi)))
            block.Place(source.Crop(lo, hi - lo), lo - offset);
        return block;
    }
    using IReader::ReadBlock;

    glm::ivec3 GetSize() const override { return m_frames.front().GetSize(); }
    int32_t GetFrameCount() const override { return static_cast<int32_t>(m_frames.size()); }
    glm::vec3 GetVoxelDimensions() override { return voxelDimensions; }
    using IReader::GetVoxelDimensions;
    ProjectIO::DataType GetDataType() const override { return m_type; }
    ProjectIO::Channels GetChannelsCount() const override { return m_channels; }
    bool HasSupportOfArbitraryReads() const override { return arbitraryReads; }

    struct Read {
        glm::ivec3 offset;
        glm::ivec3 size;
        int32_t frame;
    };
    std::vector<Read> reads;
    std::string name = "reader";
    std::function<void(const std::string&)> onRead;
    bool throwOnRead = false;
    bool arbitraryReads = true;
    glm::vec3 voxelDimensions{1.0f, 1.0f, 1.0f};

private:
    std::mutex m_mutex;
    std::vector<Raster> m_frames;
    ProjectIO::DataType m_type;
    ProjectIO::Channels m_channels;
};

// The reader's data type and channel count for a Raster type.
inline ProjectIO::DataType DataTypeOf(Raster::DataType type)
{
    return static_cast<ProjectIO::DataType>(Raster::GetComponentKind(type));
}
inline ProjectIO::Channels ChannelsOf(Raster::DataType type)
{
    return static_cast<ProjectIO::Channels>(Raster::GetChannelCount(type));
}

// A one-frame ArrayReader over raster.
inline std::shared_ptr<ArrayReader> MakeReader(const Raster& raster, const std::string& name = "reader")
{
    auto reader = std::make_shared<ArrayReader>(std::vector<Raster>{raster}, DataTypeOf(raster.GetDataType()),
                                                ChannelsOf(raster.GetDataType()));
    reader->name = name;
    return reader;
}

// A raster of the type and size with every component of every voxel set to value.
template <typename T>
Raster Filled(Raster::DataType type, const glm::ivec3& size, T value)
{
    Raster r = Raster::ConstructEmpty(type, size);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                for (uint32_t c = 0; c < Raster::GetChannelCount(type); ++c)
                    RasterTestSupport::Set<T>(r, x, y, z, value, static_cast<int>(c));
    return r;
}

// True when every voxel byte (padding included) is zero.
inline bool AllZero(const Raster& r)
{
    for (uint64_t i = 0; i < r.GetDataSize(); ++i)
        if (r.GetData()[i] != 0)
            return false;
    return true;
}

// Plane z of a frame, whole.
inline Raster WholePlane(IReader& reader, int z, int frame = 0)
{
    const glm::ivec3 size = reader.GetSize();
    return reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(size.x, size.y, 1), frame);
}

} // namespace ReaderTestSupport
