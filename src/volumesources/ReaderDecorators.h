// Reader decorators: IReader implementations that wrap one to four other
// readers and transform every block read through them (merge channels, pick
// one channel, invert, convert the sample type, scale and shift values). A
// source built this way costs no disk space: everything happens at read
// time, block by block, and nothing is cached.
//
// Every decorator reads its sources at full resolution (a level passed to
// ReadBlock is ignored) and reports voxel dimensions (1, 1, 1): the wrapped
// readers' dimensions are not passed on. Its included-channels list is its
// own and changes nothing it reads; select channels on the source before
// wrapping it, or use ExtractChannel.
//
// Ownership: the wrapped readers are shared (IReaderPtr); a copy of a
// decorator shares them too. The factory functions at the end wrap the
// reader a provider holds (not the provider) and return a new provider, so
// decorators chain: ConvertTo8Bit(Combine2(a, b)).
//
// Thread safety: decorators take no lock and change nothing while reading;
// concurrent reads are as safe as concurrent reads of the wrapped readers.
#pragma once

#include "volumesources/DataProvider.h"

#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>

// The base of every decorator: shapes come from the wrapped (first) reader.
class Operator : public IReader {
public:
    explicit Operator(IReaderPtr reader);
    // Copies share the wrapped reader; the new object's included-channels
    // list starts empty.
    Operator(const Operator& other);
    Operator(Operator&& other) noexcept;
    // Assignment copies the included-channels list too.
    Operator& operator=(const Operator& other);
    Operator& operator=(Operator&& other) noexcept;
    ~Operator() override;

    Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame) override = 0;
    using IReader::ReadBlock;

    glm::ivec3 GetSize() const override;
    int32_t GetFrameCount() const override;
    ProjectIO::DataType GetDataType() const override;
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override;

protected:
    IReaderPtr m_reader;
};

// The channels of two to four sources side by side, the first source's
// first. Shapes, type and arbitrary-read support are the first source's; the
// others must deliver blocks of the same size and component type, with at
// most four channels in all, or the read asserts and returns an invalid
// Raster. The channel count is reported unclamped.
// The generated wrappers reach the combiners through Combine2..4 only.
#ifndef SWIG
template <size_t Sources>
class ChannelCombiner : public Operator {
    static_assert(Sources >= 2 && Sources <= 4, "a combiner takes two to four sources");

public:
    // The first source, then the others in channel order.
    template <typename... Others, typename = std::enable_if_t<sizeof...(Others) == Sources - 1 &&
                                                              (std::is_convertible_v<Others, IReaderPtr> && ...)>>
    ChannelCombiner(IReaderPtr first, Others... others)
        : Operator(std::move(first)), m_others{IReaderPtr(std::move(others))...}
    {
    }
    ChannelCombiner(const ChannelCombiner&) = default;
    ChannelCombiner(ChannelCombiner&&) noexcept = default;
    ChannelCombiner& operator=(const ChannelCombiner&) = default;
    ChannelCombiner& operator=(ChannelCombiner&&) noexcept = default;

    Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame) override;
    using Operator::ReadBlock;
    ProjectIO::Channels GetChannelsCount() const override;

private:
    std::array<IReaderPtr, Sources - 1> m_others; // the second source first
};

using ChannelCombiner2 = ChannelCombiner<2>;
using ChannelCombiner3 = ChannelCombiner<3>;
using ChannelCombiner4 = ChannelCombiner<4>;
extern template class ChannelCombiner<2>;
extern template class ChannelCombiner<3>;
extern template class ChannelCombiner<4>;
#endif


// The base of the one-source decorators: every block read from the source is
// transformed; a failed read's invalid block is passed on untouched.
class BlockTransformer : public Operator {
public:
    using Operator::Operator;

    Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame) override;
    using Operator::ReadBlock;

private:
    virtual Raster Transform(const Raster& block) const = 0;
};

// One channel (index from 0) of the source. An index outside the source's
// channels asserts on read and gives an invalid Raster.
class ChannelExtracter : public BlockTransformer {
public:
    ChannelExtracter(IReaderPtr reader, int channel);

    ProjectIO::Channels GetChannelsCount() const override;

private:
    Raster Transform(const Raster& block) const override;

    int32_t m_channel;
};

// Integer samples become their bitwise complement (max - v), floats 1 - v.
class ColorInverse : public BlockTransformer {
public:
    using BlockTransformer::BlockTransformer;

private:
    Raster Transform(const Raster& block) const override;
};

// The sample-type converters keep the channel count. Integers keep their top
// bits; floats are scaled by 255 or 65535 and truncated, and the low bits are
// stored without clamping; integers become floats in 0..1.
#ifndef SWIG // reached through ConvertTo8Bit, ConvertTo16Bit and ConvertToFloat
template <ProjectIO::DataType Target, Raster (Raster::*Convert)() const>
class SampleTypeConverter : public BlockTransformer {
public:
    using BlockTransformer::BlockTransformer;

    ProjectIO::DataType GetDataType() const override { return Target; }

private:
    Raster Transform(const Raster& block) const override { return (block.*Convert)(); }
};

using ConvertorTo8Bit = SampleTypeConverter<ProjectIO::UINT8, &Raster::ConvertTo8Bit>;
using ConverterTo16Bit = SampleTypeConverter<ProjectIO::UINT16, &Raster::ConvertTo16Bit>;
using ConverterToFloat = SampleTypeConverter<ProjectIO::FLOAT, &Raster::ConvertToFloat>;
#endif

// v * scale + offset in single precision, same type: 8- and 16-bit results
// are clamped to their range, 32-bit ones keep their low 32 bits, floats are
// stored as computed.
class LinearTransform : public BlockTransformer {
public:
    LinearTransform(IReaderPtr reader, float scale, float offset);

private:
    Raster Transform(const Raster& block) const override;

    float m_scale;
    float m_offset;
};

// ---- Factory functions ---------------------------------------------------
// Each wraps the readers of valid providers in a new decorator.

DataProvider Combine2(DataProvider a, DataProvider b);
DataProvider Combine3(DataProvider a, DataProvider b, DataProvider c);
DataProvider Combine4(DataProvider a, DataProvider b, DataProvider c, DataProvider d);
DataProvider ExtractChannel(DataProvider provider, int channel);
DataProvider Invert(DataProvider provider);
DataProvider ConvertTo8Bit(DataProvider provider);
DataProvider ConvertTo16Bit(DataProvider provider);
DataProvider ConvertToFloat(DataProvider provider);
DataProvider ApplyTransform(DataProvider provider, float scale, float offset);
